// The boot-option command bcfg: its string package and registration, as
// the debug set's start-up step calls them.
#pragma once

#include <Uefi.h>

// Publishes the command's strings against ImageHandle (once) and registers
// "bcfg" under Profile. EFI_DEVICE_ERROR, nothing registered, when the
// strings cannot be published; else the registration's status.
EFI_STATUS BcfgCommandRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, const CHAR16 *Profile);
// Removes the command's strings.
VOID BcfgCommandUnregister(VOID);
