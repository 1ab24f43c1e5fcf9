// MemCopy: forward in 8-byte words, or backward byte by byte when the source
// lies below an overlapping destination.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemoryLibInternal.h"

// Copies a block whose source and destination may overlap. The ranges are checked first, and a
// failed check leaves memory unchanged; the addresses then decide the direction of the copy. Every
// path returns DestinationBuffer.
VOID *MemCopy(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  if (Length == 0) {
    return DestinationBuffer;
  }
  BOOLEAN DestinationFits = MemRangeFits(DestinationBuffer, Length);
  ASSERT_TEXT(DestinationFits,
              "(Length - 1) <= (" DEBUG_MAX_ADDRESS_TEXT " - (UINTN)DestinationBuffer)");
  BOOLEAN SourceFits = MemRangeFits(SourceBuffer, Length);
  ASSERT_TEXT(SourceFits, "(Length - 1) <= (" DEBUG_MAX_ADDRESS_TEXT " - (UINTN)SourceBuffer)");
  if (!DestinationFits || !SourceFits || DestinationBuffer == SourceBuffer) {
    return DestinationBuffer;
  }

  UINT8 *Destination = (UINT8 *)DestinationBuffer;
  const UINT8 *Source = (const UINT8 *)SourceBuffer;
  UINTN DestinationAddress = (UINTN)DestinationBuffer;
  UINTN SourceAddress = (UINTN)SourceBuffer;
  // Source 100, destination 104 and Length 8 end at 107 and so overlap; a forward copy would
  // overwrite bytes 104 to 107 before reading them.
  if (SourceAddress < DestinationAddress && SourceAddress + (Length - 1) >= DestinationAddress) {
    for (UINTN Index = Length; Index > 0; Index--) {
      Destination[Index - 1] = Source[Index - 1];
    }
    return DestinationBuffer;
  }

  // A Length of 20 gives two words, and the last loop copies bytes 16 to 19. Going forward also
  // suits a destination below an overlapping source, since its writes stay behind the reads.
  UINTN Words = Length / sizeof(UINT64);
  for (UINTN Index = 0; Index < Words; Index++) {
    ((MEM_UNALIGNED_WORD *)Destination)[Index] = ((const MEM_UNALIGNED_WORD *)Source)[Index];
  }
  for (UINTN Index = Words * sizeof(UINT64); Index < Length; Index++) {
    Destination[Index] = Source[Index];
  }
  return DestinationBuffer;
}
