// FIFO string transfers in host builds, over the machine model's ports.
#include <Library/IoLib.h>

#include <HostMachine.h>

#include "IoLibInternal.h"

namespace {

template <typename T>
void IoFifoStoreItem(UINT8 *Buffer, T Value) {
  for (UINTN Byte = 0; Byte < sizeof(T); Byte++) {
    Buffer[Byte] = (UINT8)(Value >> (8 * Byte));
  }
}

template <typename T>
T IoFifoLoadItem(const UINT8 *Buffer) {
  T Value = 0;
  for (UINTN Byte = 0; Byte < sizeof(T); Byte++) {
    Value = (T)(Value | ((T)Buffer[Byte] << (8 * Byte)));
  }
  return Value;
}

}  // namespace

// The machine model has no string transfer of its own; the host stands in
// for "rep ins/outs" with the same sequence of accesses of the item size.
VOID IoFifoReadString(UINTN Port, UINTN Count, UINT8 *Buffer, UINTN Size) {
  for (UINTN Item = 0; Item < Count; Item++, Buffer += Size) {
    switch (Size) {
      case 1:
        Buffer[0] = HostMachineIoRead8((UINT16)Port);
        break;
      case 2:
        IoFifoStoreItem<UINT16>(Buffer, HostMachineIoRead16((UINT16)Port));
        break;
      default:
        IoFifoStoreItem<UINT32>(Buffer, HostMachineIoRead32((UINT16)Port));
        break;
    }
  }
}

VOID IoFifoWriteString(UINTN Port, UINTN Count, const UINT8 *Buffer, UINTN Size) {
  for (UINTN Item = 0; Item < Count; Item++, Buffer += Size) {
    switch (Size) {
      case 1:
        HostMachineIoWrite8((UINT16)Port, Buffer[0]);
        break;
      case 2:
        HostMachineIoWrite16((UINT16)Port, IoFifoLoadItem<UINT16>(Buffer));
        break;
      default:
        HostMachineIoWrite32((UINT16)Port, IoFifoLoadItem<UINT32>(Buffer));
        break;
    }
  }
}
