// Range checks shared by the memory routines.
#pragma once

#include <Base.h>

// TRUE when [Buffer, Buffer + Length) with Length > 0 stays below the top of
// the address space.
inline BOOLEAN MemRangeFits(const VOID *Buffer, UINTN Length) {
  return Length - 1 <= MAX_ADDRESS - (UINTN)Buffer ? TRUE : FALSE;
}

// An 8-byte word at any alignment.
typedef UINT64 __attribute__((aligned(1), may_alias)) MEM_UNALIGNED_WORD;
