// Shared pieces of the network command set: its string package and the
// handlers.
#pragma once

#include <Uefi.h>

#include <Library/ShellArgsLib.h>
#include <Library/ShellCommandLib.h>

#include "Network1CommandsStrings.h"

extern EFI_HII_HANDLE gShellNetwork1HiiHandle;

// The start both handlers share: the shell's libraries bound to this run
// and the command's words parsed, numbers always allowed. NULL with
// *Status set when the command cannot go on; an unknown option has been
// reported.
SHELL_ARG_PACKAGE *Network1Parse(const CHAR16 *CommandName, const SHELL_OPTION_SPEC *Table, SHELL_STATUS *Status);

SHELL_STATUS EFIAPI PingCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI IfconfigCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
