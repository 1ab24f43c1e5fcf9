// The interactive command set (alias, cls, echo, getmtc, help, pause,
// touch, type, ver): its string package and registration, as the shell's
// start-up calls them.
#pragma once

#include <Uefi.h>

// Publishes the set's strings against ImageHandle and registers its
// commands and the built-in alias "cat".
EFI_STATUS ShellLevel3CommandsRegister(EFI_HANDLE ImageHandle);
// Removes the set's strings.
VOID ShellLevel3CommandsUnregister(VOID);

// Prints a command's help: with PrintCommandText one line "name - text",
// else the sections asked for. The help text's status.
EFI_STATUS ShellPrintCommandHelp(const CHAR16 *CommandName, const CHAR16 *Sections, BOOLEAN PrintCommandText);
