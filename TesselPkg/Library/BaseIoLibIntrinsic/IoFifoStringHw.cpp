// FIFO string transfers: the repeated string instructions.
#include <Library/IoLib.h>

#include "IoLibInternal.h"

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
