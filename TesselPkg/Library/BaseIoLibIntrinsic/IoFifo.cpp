// FIFO transfers between one port and a buffer: a repeated string
// instruction, or single accesses when IoFifoSevUnrollNeeded says string
// instructions are unusable. The buffer may be unaligned, so the single-access
// loop moves items through byte copies.
#include <Library/IoLib.h>

#if defined(TESSEL_HOST)
#include <HostMachine.h>
#endif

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

#if defined(TESSEL_HOST)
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
#else
VOID IoFifoReadString(UINTN Port, UINTN Count, UINT8 *Buffer, UINTN Size) {
  UINT16 PortNumber = (UINT16)Port;
  switch (Size) {
    case 1:
      __asm__ __volatile__("cld\n\trep insb"
                           : "+D"(Buffer), "+c"(Count)
                           : "d"(PortNumber)
                           : "memory");
      break;
    case 2:
      __asm__ __volatile__("cld\n\trep insw"
                           : "+D"(Buffer), "+c"(Count)
                           : "d"(PortNumber)
                           : "memory");
      break;
    default:
      __asm__ __volatile__("cld\n\trep insl"
                           : "+D"(Buffer), "+c"(Count)
                           : "d"(PortNumber)
                           : "memory");
      break;
  }
}

VOID IoFifoWriteString(UINTN Port, UINTN Count, const UINT8 *Buffer, UINTN Size) {
  UINT16 PortNumber = (UINT16)Port;
  switch (Size) {
    case 1:
      __asm__ __volatile__("cld\n\trep outsb"
                           : "+S"(Buffer), "+c"(Count)
                           : "d"(PortNumber)
                           : "memory");
      break;
    case 2:
      __asm__ __volatile__("cld\n\trep outsw"
                           : "+S"(Buffer), "+c"(Count)
                           : "d"(PortNumber)
                           : "memory");
      break;
    default:
      __asm__ __volatile__("cld\n\trep outsl"
                           : "+S"(Buffer), "+c"(Count)
                           : "d"(PortNumber)
                           : "memory");
      break;
  }
}
#endif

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
