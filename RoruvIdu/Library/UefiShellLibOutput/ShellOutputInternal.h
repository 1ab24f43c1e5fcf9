// State shared by the files of the output library.
#pragma once

#include <Library/ShellOutputLib.h>

// The shell this library is bound to (all NULL when unbound).
extern SHELL_OUTPUT_BINDING gShellOutputBinding;

// Two-character colour escapes and the text attribute each stands for over
// Background; FALSE for a character that is not an escape.
BOOLEAN ShellOutputEscapeAttribute(CHAR16 Letter, UINTN Original, UINTN *Attribute);
