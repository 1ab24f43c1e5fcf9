// The script control command set (stall, for, goto, if, shift, exit, else,
// endif, endfor): its string package and registration, as the shell's
// start-up calls them.
#pragma once

#include <Uefi.h>

// Publishes the set's strings against ImageHandle and registers its
// commands in the set's order.
EFI_STATUS ShellLevel1CommandsRegister(EFI_HANDLE ImageHandle);
// Removes the set's strings.
VOID ShellLevel1CommandsUnregister(VOID);
