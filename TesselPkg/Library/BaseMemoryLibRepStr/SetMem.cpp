// Fills and zeroing.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemoryLibInternal.h"

// Fills memory with a byte, a 16-bit value or zeros, and hands Buffer back on every path. A zero
// Length returns before any check. Otherwise the arguments are checked first: a failed check
// raises its assertion and, when that returns, leaves the memory untouched.
VOID *MemFill(VOID *Buffer, UINTN Length, UINT8 Value) {
  if (Length == 0) {
    return Buffer;
  }
  BOOLEAN Fits = MemRangeFits(Buffer, Length);
  ASSERT_TEXT(Fits, "(Length - 1) <= (" DEBUG_MAX_ADDRESS_TEXT " - (UINTN)Buffer)");
  if (!Fits) {
    return Buffer;
  }
  UINT8 *Bytes = (UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = Value;
  }
  return Buffer;
}

VOID *MemFill16(VOID *Buffer, UINTN Length, UINT16 Value) {
  if (Length == 0) {
    return Buffer;
  }
  if (Buffer == NULL) {
    ASSERT_TEXT(FALSE, "Buffer != ((void *) 0)");
    return Buffer;
  }
  BOOLEAN Fits = MemRangeFits(Buffer, Length);
  ASSERT_TEXT(Fits, "(Length - 1) <= (" DEBUG_MAX_ADDRESS_TEXT " - (UINTN)Buffer)");
  // Length counts bytes, not units, so it has to be even as well. Each broken condition asserts by
  // itself before the shared exit.
  BOOLEAN Aligned = ((UINTN)Buffer & (sizeof(Value) - 1)) == 0;
  ASSERT_TEXT(Aligned, "(((UINTN)Buffer) & (sizeof (Value) - 1)) == 0");
  BOOLEAN Even = (Length & (sizeof(Value) - 1)) == 0;
  ASSERT_TEXT(Even, "(Length & (sizeof (Value) - 1)) == 0");
  if (!Fits || !Aligned || !Even) {
    return Buffer;
  }
  UINT16 *Units = (UINT16 *)Buffer;
  for (UINTN Index = 0; Index < Length / sizeof(Value); Index++) {
    Units[Index] = Value;
  }
  return Buffer;
}

VOID *MemZero(VOID *Buffer, UINTN Length) {
  if (Length == 0) {
    return Buffer;
  }
  if (Buffer == NULL) {
    ASSERT_TEXT(FALSE, "Buffer != ((void *) 0)");
    return Buffer;
  }
  // For a Buffer of 0 the + 1 would wrap the limit to 0, so NULL has to be turned away first.
  BOOLEAN Fits = Length <= MAX_ADDRESS - (UINTN)Buffer + 1;
  ASSERT_TEXT(Fits, "Length <= (" DEBUG_MAX_ADDRESS_TEXT " - (UINTN)Buffer + 1)");
  if (!Fits) {
    return Buffer;
  }
  UINT8 *Bytes = (UINT8 *)Buffer;
  // A Length of 13 gives one 8-byte word, then five single bytes at 8 to 12.
  UINTN Words = Length / sizeof(UINT64);
  for (UINTN Index = 0; Index < Words; Index++) {
    ((MEM_UNALIGNED_WORD *)Bytes)[Index] = 0;
  }
  for (UINTN Index = Words * sizeof(UINT64); Index < Length; Index++) {
    Bytes[Index] = 0;
  }
  return Buffer;
}
