// The debug command set (memory, variables, block devices, text modes and
// file tools): its string package and registration, as the shell's
// start-up calls them.
#pragma once

#include <Uefi.h>

// Publishes the set's strings against ImageHandle, registers its commands
// and the built-in alias "mem", then the boot-option group.
EFI_STATUS ShellDebug1CommandsRegister(EFI_HANDLE ImageHandle);
// Removes the set's strings and the boot-option group's.
VOID ShellDebug1CommandsUnregister(VOID);
