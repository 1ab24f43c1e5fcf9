// An xAPIC register is one aligned 32-bit access that the compiler must
// neither merge nor drop.
#include "ApicMmio.h"

UINT32 ApicMmioRead32(UINTN Address) { return *(volatile UINT32 *)Address; }

VOID ApicMmioWrite32(UINTN Address, UINT32 Value) { *(volatile UINT32 *)Address = Value; }
