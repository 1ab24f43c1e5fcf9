// Unbounded wide and ASCII strings: measuring, comparing, searching.
#include "BaseLibInternal.h"

// Null is asserted and then measured as 0. The scan has no bound of its own, so the string must be
// terminated; StrSize and the assertions in the comparisons below rely on this walk.
UINTN StrLen(const CHAR16 *String) {
  ASSERT(String != ((void *) 0));
  if (String == NULL) {
    return 0;
  }
  ASSERT(((UINTN) String & 0x00000001) == 0);

  UINTN Length = 0;
  for (; WideAt(String, Length) != 0; Length++) {
    // Every character past the limit asserts, as a debugger would see them
    // one by one; the count still comes back exact.
    ASSERT(Length < _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength);
  }
  return Length;
}

// Bytes including the terminator: "ab" gives (2 + 1) * 2 = 6, and null gives 2 because StrLen
// returns 0 for it.
UINTN StrSize(const CHAR16 *String) { return (StrLen(String) + 1) * sizeof(*String); }

INTN StrCompare(const CHAR16 *FirstString, const CHAR16 *SecondString) {
  // Both measured in full first: this is what validates them.
  ASSERT(StrSize (FirstString) != 0);
  ASSERT(StrSize (SecondString) != 0);
  if (FirstString == NULL || SecondString == NULL) {
    return 0;
  }
  UINTN Index = 0;
  // Testing one string for its end is enough, because a terminator in the other differs from a
  // nonzero unit and stops the loop too.
  while (WideAt(FirstString, Index) != 0 && WideAt(FirstString, Index) == WideAt(SecondString, Index)) {
    Index++;
  }
  // Units are widened before subtracting, so the sign follows their unsigned order. A prefix sorts
  // first, since its 0 meets a nonzero unit.
  return (INTN)WideAt(FirstString, Index) - (INTN)WideAt(SecondString, Index);
}

// A Length of 0 compares equal before either pointer is examined. Otherwise both strings must be
// terminated, even when Length is short, because they are measured in full.
INTN StrCompareN(const CHAR16 *FirstString, const CHAR16 *SecondString, UINTN Length) {
  if (Length == 0) {
    return 0;
  }
  ASSERT(StrSize (FirstString) != 0);
  ASSERT(StrSize (SecondString) != 0);
  ASSERT(Length <= _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength);
  if (FirstString == NULL || SecondString == NULL) {
    return 0;
  }
  // Stops at the Length-th character at the latest.
  UINTN Index = 0;
  // Index stays on the last unit allowed, so the final subtraction decides it: "abcd" and "abcx"
  // with Length 3 stop at index 2 and give 0.
  while (Index + 1 < Length && WideAt(FirstString, Index) != 0 &&
         WideAt(FirstString, Index) == WideAt(SecondString, Index)) {
    Index++;
  }
  return (INTN)WideAt(FirstString, Index) - (INTN)WideAt(SecondString, Index);
}

INTN InternalStrCompareN(const CHAR16 *FirstString, const CHAR16 *SecondString, UINTN Length) {
  return StrCompareN(FirstString, SecondString, Length);
}

// Returns a pointer into String, not a copy, or NULL when there is no match. An empty SearchString
// matches at the start.
CHAR16 *StrStr(const CHAR16 *String, const CHAR16 *SearchString) {
  ASSERT(StrSize (String) != 0);
  ASSERT(StrSize (SearchString) != 0);
  if (String == NULL || SearchString == NULL) {
    return NULL;
  }
  if (WideAt(SearchString, 0) == 0) {
    return const_cast<CHAR16 *>(String);
  }
  for (UINTN Start = 0; WideAt(String, Start) != 0; Start++) {
    UINTN Matched = 0;
    // The terminator of String mismatches a nonzero search unit, so a partial match at the tail
    // cannot run past the end.
    while (WideAt(SearchString, Matched) != 0 && WideAt(String, Start + Matched) == WideAt(SearchString, Matched)) {
      Matched++;
    }
    if (WideAt(SearchString, Matched) == 0) {
      return const_cast<CHAR16 *>(String + Start);
    }
  }
  return NULL;
}

UINTN AsciiStrLength(const CHAR8 *String) {
  ASSERT(String != ((void *) 0));
  if (String == NULL) {
    return 0;
  }
  UINTN Length = 0;
  for (; String[Length] != 0; Length++) {
    // Length is an index here, so a string of exactly the limit passes and the next character
    // asserts.
    ASSERT(Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);
  }
  return Length;
}

UINTN AsciiStrSize(const CHAR8 *String) { return AsciiStrLength(String) + 1; }

INTN AsciiStrCompareN(const CHAR8 *FirstString, const CHAR8 *SecondString, UINTN Length) {
  if (Length == 0) {
    return 0;
  }
  ASSERT(AsciiStrSize (FirstString) != 0);
  ASSERT(AsciiStrSize (SecondString) != 0);
  ASSERT(Length <= _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);
  if (FirstString == NULL || SecondString == NULL) {
    return 0;
  }
  // Stopping while Length is still 1 leaves both pointers on the last character allowed, which the
  // return then compares.
  while (*FirstString != 0 && *FirstString == *SecondString && Length > 1) {
    FirstString++;
    SecondString++;
    Length--;
  }
  // CHAR8 is signed: bytes of 0x80 and above order first, on purpose.
  return (INTN)(INT8)*FirstString - (INTN)(INT8)*SecondString;
}

INTN AsciiStrCompare(const CHAR8 *FirstString, const CHAR8 *SecondString) {
  ASSERT(AsciiStrSize (FirstString) != 0);
  ASSERT(AsciiStrSize (SecondString) != 0);
  if (FirstString == NULL || SecondString == NULL) {
    return 0;
  }
  while (*FirstString != 0 && *FirstString == *SecondString) {
    FirstString++;
    SecondString++;
  }
  return (INTN)(INT8)*FirstString - (INTN)(INT8)*SecondString;
}
