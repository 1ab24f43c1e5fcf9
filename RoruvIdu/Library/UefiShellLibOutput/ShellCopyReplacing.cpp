// Copying a string while replacing every occurrence of one text by another.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

#include "ShellOutputInternal.h"

EFI_STATUS ShellCopyReplacing(const CHAR16 *Source, CHAR16 *Destination, UINTN DestinationSize, const CHAR16 *Find,
                              const CHAR16 *Replace, BOOLEAN SkipAfterCaret) {
  if (Source == NULL || Destination == NULL || Find == NULL || Replace == NULL || *Find == u'\0' ||
      *Source == u'\0') {
    return EFI_INVALID_PARAMETER;
  }
  // Replace may lie inside Destination, which is zeroed below.
  const UINTN ReplaceLength = StrLen(Replace);
  CHAR16 *ReplaceCopy = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Replace), Replace));
  if (ReplaceCopy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  MemZero(Destination, DestinationSize);

  const UINTN FindLength = StrLen(Find);
  // Characters that fit with the terminator; Length < Capacity holds
  // throughout, so the sums below cannot wrap.
  const UINTN Capacity = DestinationSize / sizeof(CHAR16);
  UINTN Length = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (const CHAR16 *Walk = Source; *Walk != u'\0';) {
    const BOOLEAN AfterCaret = Walk != Source && Walk[-1] == u'^';
    const BOOLEAN Match = StrCompareN(Walk, Find, FindLength) == 0 && !(SkipAfterCaret && AfterCaret);
    const CHAR16 *Piece = Match ? ReplaceCopy : Walk;
    const UINTN PieceLength = Match ? ReplaceLength : 1;
    if (Length + PieceLength + 1 > Capacity) {
      Status = EFI_BUFFER_TOO_SMALL;
      break;
    }
    MemCopy(Destination + Length, Piece, PieceLength * sizeof(CHAR16));
    Length += PieceLength;
    Walk += Match ? FindLength : 1;
  }
  PoolFree(ReplaceCopy);
  return Status;
}
