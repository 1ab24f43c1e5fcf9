// The network command set (ping, ifconfig): its string package and
// registration, as the shell's start-up calls them.
#pragma once

#include <Uefi.h>

// Publishes the set's strings against ImageHandle and registers its
// commands under the profile "network1". When the strings cannot be
// published neither command is registered and the status is an error.
EFI_STATUS ShellNetwork1CommandsRegister(EFI_HANDLE ImageHandle);
// Removes the set's strings.
VOID ShellNetwork1CommandsUnregister(VOID);
