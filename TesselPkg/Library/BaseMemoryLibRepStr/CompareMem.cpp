// Comparison and the all-zero test.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemoryLibInternal.h"

// Compares two buffers byte by byte, and tests one buffer for being all zero. Both functions
// settle a zero Length first, then report NULL pointers and ranges that fail MemRangeFits, and
// only then read memory.
INTN MemCompare(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  // Comes before the NULL tests, so two NULL pointers, or any pointers with no length, compare
  // equal without an assertion.
  if (Length == 0 || DestinationBuffer == SourceBuffer) {
    return 0;
  }
  if (DestinationBuffer == NULL) {
    ASSERT_TEXT(FALSE, "DestinationBuffer != ((void *) 0)");
    return 0;
  }
  if (SourceBuffer == NULL) {
    ASSERT_TEXT(FALSE, "SourceBuffer != ((void *) 0)");
    return 0;
  }
  BOOLEAN DestinationFits = MemRangeFits(DestinationBuffer, Length);
  ASSERT_TEXT(DestinationFits,
              "(Length - 1) <= (" DEBUG_MAX_ADDRESS_TEXT " - (UINTN)DestinationBuffer)");
  BOOLEAN SourceFits = MemRangeFits(SourceBuffer, Length);
  ASSERT_TEXT(SourceFits, "(Length - 1) <= (" DEBUG_MAX_ADDRESS_TEXT " - (UINTN)SourceBuffer)");
  // Decided only after both checks, so that two bad ranges are both reported.
  if (!DestinationFits || !SourceFits) {
    return 0;
  }
  const UINT8 *Destination = (const UINT8 *)DestinationBuffer;
  const UINT8 *Source = (const UINT8 *)SourceBuffer;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Destination[Index] != Source[Index]) {
      // Widened before subtracting, so 0x00 against 0xFF gives -255.
      return (INTN)Destination[Index] - (INTN)Source[Index];
    }
  }
  return 0;
}

BOOLEAN MemIsAllZero(const VOID *Buffer, UINTN Length) {
  if (Length == 0) {
    // An empty range counts as zero even when Buffer is NULL.
    return TRUE;
  }
  if (Buffer == NULL) {
    ASSERT_TEXT(FALSE, "Buffer != ((void *) 0)");
    return FALSE;
  }
  BOOLEAN Fits = MemRangeFits(Buffer, Length);
  ASSERT_TEXT(Fits, "(Length - 1) <= (" DEBUG_MAX_ADDRESS_TEXT " - (UINTN)Buffer)");
  if (!Fits) {
    return FALSE;
  }
  const UINT8 *Bytes = (const UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Bytes[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}
