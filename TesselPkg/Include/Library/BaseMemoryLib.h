// Byte-memory routines. A range must not run past the top of the address
// space; that, and a NULL pointer where one is not allowed, is an assertion.
#pragma once

#include <Base.h>

// Correct for overlapping ranges. Returns Destination.
VOID *MemCopy(VOID *Destination, const VOID *Source, UINTN Length);
// Returns Buffer.
VOID *MemFill(VOID *Buffer, UINTN Length, UINT8 Value);
// Length in bytes, even; Buffer 2-byte aligned. Returns Buffer.
VOID *MemFill16(VOID *Buffer, UINTN Length, UINT16 Value);
VOID *MemZero(VOID *Buffer, UINTN Length);
// 0 when equal (or Length 0, or the same pointer), else the first differing
// Destination byte minus the Source byte, both unsigned.
INTN MemCompare(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);
// TRUE when every byte of the range is zero (and for Length 0).
BOOLEAN MemIsAllZero(const VOID *Buffer, UINTN Length);

