// The driver-model command set (connect, devices, openinfo, disconnect,
// reconnect, unload, drvdiag, dh, drivers, devtree, drvcfg): its string
// package and registration, as the shell's start-up calls them.
#pragma once

#include <Uefi.h>

// Publishes the set's strings against ImageHandle and registers its
// commands under the profile "Driver1".
EFI_STATUS ShellDriver1CommandsRegister(EFI_HANDLE ImageHandle);
// Removes the set's strings.
VOID ShellDriver1CommandsUnregister(VOID);
