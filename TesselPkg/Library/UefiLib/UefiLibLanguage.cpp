// The choice of a language among those a package or a driver supports.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLibServices.h>

namespace {

constexpr UINTN kIso639CodeLength = 3;

UINTN LanguageTagLength(const CHAR8 *Tag) {
  UINTN Length = 0;
  while (Tag[Length] != '\0' && Tag[Length] != ';') {
    Length++;
  }
  return Length;
}

// The supported entry that begins with the first Length characters of
// Candidate, and its length; NULL when there is none.
const CHAR8 *LanguageFindEntry(const CHAR8 *Supported, BOOLEAN Iso639, const CHAR8 *Candidate,
                               UINTN Length, UINTN &EntryLength) {
  const CHAR8 *Entry = Supported;
  while (*Entry != '\0') {
    if (Iso639) {
      // A trailing fragment shorter than a code is no entry.
      if (AsciiStrnLenS(Entry, kIso639CodeLength) < kIso639CodeLength) {
        return NULL;
      }
      EntryLength = kIso639CodeLength;
    } else {
      while (*Entry == ';') {
        Entry++;
      }
      EntryLength = LanguageTagLength(Entry);
      if (EntryLength == 0) {
        return NULL;
      }
    }
    if (EntryLength >= Length && AsciiStrCompareN(Entry, Candidate, Length) == 0) {
      return Entry;
    }
    Entry += EntryLength;
  }
  return NULL;
}

CHAR8 *LanguageCopy(const CHAR8 *Entry, UINTN Length) {
  CHAR8 *Copy = (CHAR8 *)PoolAlloc(Length + 1);
  if (Copy == NULL) {
    return NULL;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    Copy[Index] = Entry[Index];
  }
  Copy[Length] = '\0';
  return Copy;
}

}  // namespace

CHAR8 *PickBestLanguageV(const CHAR8 *SupportedLanguages, BOOLEAN Iso639Language, VA_LIST Candidates) {
  ASSERT_TEXT(SupportedLanguages != NULL, "SupportedLanguages != ((void *) 0)");
  if (SupportedLanguages == NULL) {
    return NULL;
  }
  for (const CHAR8 *Candidate = VA_ARG(Candidates, const CHAR8 *); Candidate != NULL;
       Candidate = VA_ARG(Candidates, const CHAR8 *)) {
    UINTN Length;
    if (Iso639Language) {
      Length = AsciiStrnLenS(Candidate, kIso639CodeLength);
    } else {
      Length = LanguageTagLength(Candidate);
    }
    // Each round either ends or shortens Length, so this loop is bounded by
    // the candidate's length.
    while (Length != 0) {
      UINTN EntryLength = 0;
      const CHAR8 *Entry =
          LanguageFindEntry(SupportedLanguages, Iso639Language, Candidate, Length, EntryLength);
      if (Entry != NULL) {
        return LanguageCopy(Entry, EntryLength);
      }
      if (Iso639Language) {
        break;
      }
      // 'en-US-x' is retried as 'en-US', then 'en'.
      do {
        Length--;
      } while (Length != 0 && Candidate[Length] != '-');
    }
  }
  return NULL;
}

CHAR8 *EFIAPI PickBestLanguage(const CHAR8 *SupportedLanguages, UINTN Iso639Language, ...) {
  VA_LIST Candidates;
  VA_START(Candidates, Iso639Language);
  CHAR8 *Best = PickBestLanguageV(SupportedLanguages, Iso639Language != 0, Candidates);
  VA_END(Candidates);
  return Best;
}
