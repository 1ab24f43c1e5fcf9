// Firmware builds: memory is identity-mapped, so the address is the pointer.
#include <Library/BaseMemoryLib.h>

#include "PhysicalMemoryInternal.h"

BOOLEAN PhysicalMemoryCopyIn(UINT64 Address, VOID *Buffer, UINTN Length) {
  MemCopy(Buffer, (const VOID *)(UINTN)Address, Length);
  return TRUE;
}

BOOLEAN PhysicalMemoryCopyOut(UINT64 Address, const VOID *Buffer, UINTN Length) {
  MemCopy((VOID *)(UINTN)Address, Buffer, Length);
  return TRUE;
}
