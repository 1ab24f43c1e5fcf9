// Reads and writes of memory by physical address, for the tools that show
// or change memory a user names (memory dumps, register editors, firmware
// tables found by address). In the firmware builds they are plain copies;
// the host build goes to the platform's model of memory, where any address
// the platform does not hold fails instead of faulting.
#pragma once

#include <Uefi.h>

// Copies Length bytes at physical Address into Buffer. EFI_SUCCESS;
// EFI_INVALID_PARAMETER when Buffer is NULL with a Length;
// EFI_UNSUPPORTED when the range wraps or passes what this build can
// address; EFI_ACCESS_DENIED (nothing copied) when the memory cannot be
// read. A Length of 0 succeeds without touching memory.
EFI_STATUS PhysicalMemoryRead(EFI_PHYSICAL_ADDRESS Address, VOID *Buffer, UINTN Length);

// Copies Length bytes from Buffer to physical Address, with the same
// results as PhysicalMemoryRead (EFI_ACCESS_DENIED: the memory cannot be
// written, and nothing was).
EFI_STATUS PhysicalMemoryWrite(EFI_PHYSICAL_ADDRESS Address, const VOID *Buffer, UINTN Length);
