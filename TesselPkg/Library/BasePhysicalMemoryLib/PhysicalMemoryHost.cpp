// Host build: the platform's memory model decides what may be touched.
#include <HostMachine.h>

#include "PhysicalMemoryInternal.h"

BOOLEAN PhysicalMemoryCopyIn(UINT64 Address, VOID *Buffer, UINTN Length) {
  return HostMachineMemoryRead(Address, Buffer, Length) == 0;
}

BOOLEAN PhysicalMemoryCopyOut(UINT64 Address, const VOID *Buffer, UINTN Length) {
  return HostMachineMemoryWrite(Address, Buffer, Length) == 0;
}
