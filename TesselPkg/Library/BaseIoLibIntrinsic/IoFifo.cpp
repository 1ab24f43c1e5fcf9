// FIFO transfers between one port and a buffer: a repeated string
// instruction, or single accesses when IoFifoSevUnrollNeeded says string
// instructions are unusable. The buffer may be unaligned, so the single-access
// loop moves items through byte copies.
#include <Library/IoLib.h>

#include "IoLibInternal.h"

namespace {

UINT32 IoFifoReadItem(UINTN Port, UINTN Size) {
  switch (Size) {
    case 1:
      return IoRead8(Port);
    case 2:
      return IoRead16(Port);
    default:
      return IoRead32(Port);
  }
}

VOID IoFifoWriteItem(UINTN Port, UINTN Size, UINT32 Value) {
  switch (Size) {
    case 1:
      IoWrite8(Port, (UINT8)Value);
      break;
    case 2:
      IoWrite16(Port, (UINT16)Value);
      break;
    default:
      IoWrite32(Port, Value);
      break;
  }
}

VOID IoFifoReadUnrolled(UINTN Port, UINTN Count, UINT8 *Buffer, UINTN Size) {
  for (UINTN Item = 0; Item < Count; Item++, Buffer += Size) {
    UINT32 Value = IoFifoReadItem(Port, Size);
    for (UINTN Byte = 0; Byte < Size; Byte++) {
      Buffer[Byte] = (UINT8)(Value >> (8 * Byte));
    }
  }
}

VOID IoFifoWriteUnrolled(UINTN Port, UINTN Count, const UINT8 *Buffer, UINTN Size) {
  for (UINTN Item = 0; Item < Count; Item++, Buffer += Size) {
    UINT32 Value = 0;
    for (UINTN Byte = 0; Byte < Size; Byte++) {
      Value |= (UINT32)Buffer[Byte] << (8 * Byte);
    }
    IoFifoWriteItem(Port, Size, Value);
  }
}

VOID IoFifoRead(UINTN Port, UINTN Count, VOID *Buffer, UINTN Size) {
  if (Count == 0) {
    return;
  }
  if (IoFifoSevUnrollNeeded()) {
    IoFifoReadUnrolled(Port, Count, (UINT8 *)Buffer, Size);
  } else {
    IoFifoReadString(Port, Count, (UINT8 *)Buffer, Size);
  }
}

VOID IoFifoWrite(UINTN Port, UINTN Count, const VOID *Buffer, UINTN Size) {
  if (Count == 0) {
    return;
  }
  if (IoFifoSevUnrollNeeded()) {
    IoFifoWriteUnrolled(Port, Count, (const UINT8 *)Buffer, Size);
  } else {
    IoFifoWriteString(Port, Count, (const UINT8 *)Buffer, Size);
  }
}

}  // namespace

VOID PortReadFifo8(UINTN Port, UINTN Count, VOID *Buffer) { IoFifoRead(Port, Count, Buffer, 1); }
VOID PortReadFifo16(UINTN Port, UINTN Count, VOID *Buffer) { IoFifoRead(Port, Count, Buffer, 2); }
VOID PortReadFifo32(UINTN Port, UINTN Count, VOID *Buffer) { IoFifoRead(Port, Count, Buffer, 4); }

VOID PortWriteFifo8(UINTN Port, UINTN Count, const VOID *Buffer) {
  IoFifoWrite(Port, Count, Buffer, 1);
}
VOID PortWriteFifo16(UINTN Port, UINTN Count, const VOID *Buffer) {
  IoFifoWrite(Port, Count, Buffer, 2);
}
VOID PortWriteFifo32(UINTN Port, UINTN Count, const VOID *Buffer) {
  IoFifoWrite(Port, Count, Buffer, 4);
}
