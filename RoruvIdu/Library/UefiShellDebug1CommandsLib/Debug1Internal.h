// Shared pieces of the debug command set: its string package, the common
// start of every handler and the handlers themselves.
#pragma once

#include <Uefi.h>

#include <Library/ShellArgsLib.h>
#include <Library/ShellCommandLib.h>

#include "Debug1CommandsStrings.h"

extern EFI_HII_HANDLE gShellDebug1HiiHandle;

// Rebinds the library and parses the command's words. On a rejected word
// the unknown-flag message is printed, *Status set and NULL returned; a
// command without words gives an empty package.
SHELL_ARG_PACKAGE *Debug1Parse(const CHAR16 *CommandName, const SHELL_OPTION_SPEC *Table, BOOLEAN AlwaysAllowNumbers,
                               SHELL_STATUS *Status);
