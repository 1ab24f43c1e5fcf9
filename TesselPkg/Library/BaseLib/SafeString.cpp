// Bounded lengths, copies and appends. Every check comes before the first
// write, so a failed call leaves the destination as it was.
#include "BaseLibInternal.h"

// Counts units before the terminator and reads at most MaxSize of them, so a result equal to
// MaxSize means no terminator was found within the bound. The copy and append routines depend on
// that: they pass their available room as MaxSize and treat a result that fills it as a source
// that does not fit. A null pointer measures as 0, which lets the appends measure Destination
// before their own null checks.
UINTN StrnLenS(const CHAR16 *String, UINTN MaxSize) {
  ASSERT(((UINTN) String & 0x00000001) == 0);
  if (String == NULL || MaxSize == 0) {
    return 0;
  }
  UINTN Length = 0;
  // The bound is tested before the read, so the unit at MaxSize is never touched.
  while (Length < MaxSize && WideAt(String, Length) != 0) {
    Length++;
  }
  return Length;
}

// The byte counterpart of StrnLenS, with the same meaning for a result equal to MaxSize. It has no
// alignment assertion because single bytes can stand at any address.
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize) {
  if (String == NULL || MaxSize == 0) {
    return 0;
  }
  UINTN Length = 0;
  while (Length < MaxSize && String[Length] != 0) {
    Length++;
  }
  return Length;
}

// Sizes are in bytes and the ranges are half-open, so neighbours do not overlap: with Base1 at
// 0x1000, Size1 0x10 and Base2 at 0x1010, the distance 0x10 is not below 0x10. Equal bases count
// as overlap whatever the sizes.
BOOLEAN InternalSafeStringIsOverlap(const VOID *Base1, UINTN Size1, const VOID *Base2, UINTN Size2) {
  // Distances, not end addresses: an end address can wrap.
  uintptr_t First = (uintptr_t)Base1;
  uintptr_t Second = (uintptr_t)Base2;
  if (First == Second) {
    return TRUE;
  }
  if (First < Second) {
    // Only the lower range can reach the higher one, so the distance is held against the size of
    // whichever range starts first: Size1 here, Size2 below.
    return (Second - First) < Size1 ? TRUE : FALSE;
  }
  return (First - Second) < Size2 ? TRUE : FALSE;
}

// Turns counts of units into bytes and inverts the answer, so TRUE means the strings are apart.
// Callers include the terminator in SourceCount.
BOOLEAN InternalSafeStringNoStrOverlap(const CHAR16 *Destination, UINTN DestMax,
                                       const CHAR16 *Source, UINTN SourceCount) {
  // Both counts are at most the string limit here, so the byte sizes fit.
  return InternalSafeStringIsOverlap(Destination, DestMax * sizeof(CHAR16), Source,
                                     SourceCount * sizeof(CHAR16))
             ? FALSE
             : TRUE;
}

namespace {

// Writes Count units of Source (fewer when Source ends first) and a NUL.
void WideCopyTerminated(CHAR16 *Destination, const CHAR16 *Source, UINTN Count) {
  // No capacity is checked here: the caller must have shown that Destination holds Count + 1 units
  // and is apart from Source. Index leaves the loop at the first unit not copied, which is where
  // the NUL belongs.
  UINTN Index = 0;
  for (; Index < Count && WideAt(Source, Index) != 0; Index++) {
    WideStore(Destination, Index, WideAt(Source, Index));
  }
  WideStore(Destination, Index, 0);
}

}  // namespace

// Copies the whole string or nothing; a source that does not fit is refused, not cut.
RETURN_STATUS StrCopyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  ASSERT(((UINTN) Destination & 0x00000001) == 0);
  ASSERT(((UINTN) Source & 0x00000001) == 0);

  SAFE_STRING_CONSTRAINT_CHECK(Destination != ((void *) 0), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Source != ((void *) 0), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength),
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax != 0, RETURN_INVALID_PARAMETER);

  // With DestMax 4, "abc" measures 3 and passes the next check, while "abcd" measures 4 and is
  // refused because no unit would be left for the NUL.
  UINTN SourceLen = StrnLenS(Source, DestMax);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax > SourceLen, RETURN_BUFFER_TOO_SMALL);
  SAFE_STRING_CHECK(InternalSafeStringNoStrOverlap(Destination, DestMax, (CHAR16 *)Source, SourceLen + 1),
                    "InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1)",
                    RETURN_ACCESS_DENIED);

  WideCopyTerminated(Destination, Source, SourceLen);
  return RETURN_SUCCESS;
}

// Copies at most Length units and always terminates on success. With DestMax 4 and source
// "abcdef", Length 3 gives "abc", but Length 5 measures 4 units and returns
// RETURN_BUFFER_TOO_SMALL. A Length of 0 passes the same checks and stores an empty string.
RETURN_STATUS StrnCopyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  ASSERT(((UINTN) Destination & 0x00000001) == 0);
  ASSERT(((UINTN) Source & 0x00000001) == 0);

  SAFE_STRING_CONSTRAINT_CHECK(Destination != ((void *) 0), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Source != ((void *) 0), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength),
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Length <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength),
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax != 0, RETURN_INVALID_PARAMETER);

  UINTN SourceLen = StrnLenS(Source, MIN(DestMax, Length));
  // A Length below DestMax always fits: the copy is cut at Length.
  if (Length >= DestMax) {
    SAFE_STRING_CONSTRAINT_CHECK(DestMax > SourceLen, RETURN_BUFFER_TOO_SMALL);
  }
  SourceLen = MIN(SourceLen, Length);
  // SourceLen + 1 also covers the unit after a cut. With Length 3 on "abcdef", a Destination
  // starting at Source + 3 is denied although only three units are copied.
  SAFE_STRING_CHECK(InternalSafeStringNoStrOverlap(Destination, DestMax, (CHAR16 *)Source, SourceLen + 1),
                    "InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1)",
                    RETURN_ACCESS_DENIED);

  WideCopyTerminated(Destination, Source, SourceLen);
  return RETURN_SUCCESS;
}

// Finds the end of the existing string, then applies the rules of StrCopyS to the space that
// remains. Destination must already hold a terminated string.
RETURN_STATUS StrAppendS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  ASSERT(((UINTN) Destination & 0x00000001) == 0);
  ASSERT(((UINTN) Source & 0x00000001) == 0);

  // Measured before the checks, but never beyond the limit: a DestMax above
  // it is refused below, whatever the destination holds.
  UINTN DestLen = StrnLenS(Destination, MIN(DestMax, _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength));

  SAFE_STRING_CONSTRAINT_CHECK(Destination != ((void *) 0), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Source != ((void *) 0), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength),
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax != 0, RETURN_INVALID_PARAMETER);

  // Cannot wrap, since DestLen is at most DestMax. The room includes the NUL: DestMax 8 holding
  // "abc" leaves 5, so at most 4 units can be added. Zero means Destination has no terminator
  // within DestMax.
  UINTN CopyLen = DestMax - DestLen;
  SAFE_STRING_CONSTRAINT_CHECK(CopyLen != 0, RETURN_BAD_BUFFER_SIZE);

  UINTN SourceLen = StrnLenS(Source, CopyLen);
  SAFE_STRING_CONSTRAINT_CHECK(CopyLen > SourceLen, RETURN_BUFFER_TOO_SMALL);
  // The whole destination counts, not only its free tail.
  SAFE_STRING_CHECK(InternalSafeStringNoStrOverlap(Destination, DestMax, (CHAR16 *)Source, SourceLen + 1),
                    "InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1)",
                    RETURN_ACCESS_DENIED);

  // The first unit written replaces the old terminator, or rewrites it when Source is empty.
  WideCopyTerminated(Destination + DestLen, Source, SourceLen);
  return RETURN_SUCCESS;
}

// Combines the room calculation of StrAppendS with the cut of StrnCopyS: DestMax 8 holding "abc",
// with source "wxyz" and Length 2, ends as "abcwx".
RETURN_STATUS StrnAppendS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  ASSERT(((UINTN) Destination & 0x00000001) == 0);
  ASSERT(((UINTN) Source & 0x00000001) == 0);

  UINTN DestLen = StrnLenS(Destination, MIN(DestMax, _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength));

  SAFE_STRING_CONSTRAINT_CHECK(Destination != ((void *) 0), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Source != ((void *) 0), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength),
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Length <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength),
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax != 0, RETURN_INVALID_PARAMETER);

  UINTN CopyLen = DestMax - DestLen;
  SAFE_STRING_CONSTRAINT_CHECK(CopyLen != 0, RETURN_BAD_BUFFER_SIZE);

  UINTN SourceLen = StrnLenS(Source, MIN(CopyLen, Length));
  // A Length below the room leaves space for the NUL however long Source is. Otherwise Source
  // itself must end within the room.
  if (Length >= CopyLen) {
    SAFE_STRING_CONSTRAINT_CHECK(CopyLen > SourceLen, RETURN_BUFFER_TOO_SMALL);
  }
  SourceLen = MIN(SourceLen, Length);
  SAFE_STRING_CHECK(InternalSafeStringNoStrOverlap(Destination, DestMax, (CHAR16 *)Source, SourceLen + 1),
                    "InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1)",
                    RETURN_ACCESS_DENIED);

  WideCopyTerminated(Destination + DestLen, Source, SourceLen);
  return RETURN_SUCCESS;
}

// Each source byte becomes one 16-bit unit, so DestMax counts units of Destination and also bounds
// the scan of Source in bytes.
RETURN_STATUS AsciiStrWidenS(const CHAR8 *Source, CHAR16 *Destination, UINTN DestMax) {
  ASSERT(((UINTN) Destination & 0x00000001) == 0);

  SAFE_STRING_CONSTRAINT_CHECK(Destination != ((void *) 0), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Source != ((void *) 0), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength),
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax != 0, RETURN_INVALID_PARAMETER);

  UINTN SourceLen = AsciiStrnLenS(Source, DestMax);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax > SourceLen, RETURN_BUFFER_TOO_SMALL);
  // The two sizes scale differently: Destination takes two bytes for each unit, Source one byte
  // for each character plus its NUL.
  SAFE_STRING_CHECK(!InternalSafeStringIsOverlap(Destination, DestMax * sizeof(CHAR16), (void *)Source, SourceLen + 1),
                    "!InternalSafeStringIsOverlap (Destination, DestMax * sizeof(CHAR16), (void *)Source, SourceLen + 1)",
                    RETURN_ACCESS_DENIED);

  UINTN Index = 0;
  for (; Index < SourceLen; Index++) {
    // The cast through UINT8 prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    WideStore(Destination, Index, (CHAR16)(UINT8)Source[Index]);
  }
  WideStore(Destination, Index, 0);
  return RETURN_SUCCESS;
}
