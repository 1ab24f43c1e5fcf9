// Shared pieces of the network command set: its string package and the
// handlers.
#pragma once

#include <Uefi.h>

#include <Library/ShellArgsLib.h>
#include <Library/ShellCommandLib.h>

#include "Network1CommandsStrings.h"

extern EFI_HII_HANDLE gShellNetwork1HiiHandle;

SHELL_STATUS EFIAPI PingCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI IfconfigCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
