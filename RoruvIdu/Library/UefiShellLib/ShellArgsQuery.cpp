// Questions a command asks its package, and the package's freeing.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SortLib.h>

#include "ShellArgsInternal.h"

namespace {

// The first item (so the last occurrence on the line) that KeyString names.
const SHELL_ARG_ITEM *FindOption(const SHELL_ARG_PACKAGE *Package, const CHAR16 *KeyString) {
  if (Package == NULL || KeyString == NULL) {
    return NULL;
  }
  for (LIST_LINK *Link = GetFirstNode(Package); !NodeIsListHead(Package, Link);
       Link = GetNodeAfter(Package, Link)) {
    const SHELL_ARG_ITEM *Item = ShellArgItemFromLink(Link);
    // Positional words have no name and can never match a key.
    if (Item->Name == NULL) {
      continue;
    }
    BOOLEAN Matches;
    // A prefix option keeps the whole word as typed, so the key is compared with its beginning
    // only.
    if (Item->Kind == OptionPrefix) {
      BOOLEAN OutOfResources = FALSE;
      Matches = ShellArgsHasPrefix(Item->Name, KeyString, &OutOfResources);
    } else {
      Matches = ShellArgsEqualNoCase(Item->Name, KeyString);
    }
    if (Matches) {
      return Item;
    }
  }
  return NULL;
}

}  // namespace

// Zero from the comparer means equal. It is given the addresses of the string pointers, not the
// strings themselves.
BOOLEAN ShellArgsEqualNoCase(const CHAR16 *First, const CHAR16 *Second) {
  return StrOrderNoCase(&First, &Second) == 0;
}

// OutOfResources is written only on failure, so the caller must set it to FALSE beforehand.
BOOLEAN ShellArgsHasPrefix(const CHAR16 *Word, const CHAR16 *Prefix, BOOLEAN *OutOfResources) {
  UINTN Length = StrLen(Prefix);
  // An exact match, which includes an empty prefix, is settled here without allocating.
  if (StrCompareN(Word, Prefix, Length) == 0) {
    return TRUE;
  }
  // Also guarantees that the copy loop below stays inside Word.
  if (StrnLenS(Word, Length) < Length) {
    return FALSE;
  }
  // The collation compares whole strings: compare the word's beginning as
  // a string of its own.
  PoolPtr<CHAR16> Start((CHAR16 *)PoolAlloc((Length + 1) * sizeof(CHAR16)));
  if (Start.Get() == NULL) {
    *OutOfResources = TRUE;
    return FALSE;
  }
  // For the word "-SZ20" and prefix "-sz", Length is 3 and Start becomes "-SZ", which then equals
  // the prefix without regard to case.
  for (UINTN Index = 0; Index < Length; Index++) {
    Start[Index] = Word[Index];
  }
  Start[Length] = 0;
  return ShellArgsEqualNoCase(Start.Get(), Prefix);
}

VOID ShellArgItemFree(SHELL_ARG_ITEM *Item) {
  if (Item->Name != NULL) {
    PoolFree(Item->Name);
  }
  if (Item->Value != NULL) {
    PoolFree(Item->Value);
  }
  PoolFree(Item);
}

BOOLEAN ShellArgsHasFlag(const SHELL_ARG_PACKAGE *Package, const CHAR16 *KeyString) {
  return FindOption(Package, KeyString) != NULL;
}

// The text belongs to the package and is valid only until ShellArgsFree. NULL means the option is
// absent or was given without a value, so ShellArgsHasFlag is needed to tell the two apart.
const CHAR16 *ShellArgsFlagValue(const SHELL_ARG_PACKAGE *Package, const CHAR16 *KeyString) {
  const SHELL_ARG_ITEM *Item = FindOption(Package, KeyString);
  if (Item == NULL) {
    return NULL;
  }
  if (Item->Kind == OptionPrefix) {
    // The value is what follows the key in the typed word: "-sz20" asked for with "-sz" gives
    // "20".
    return Item->Name + StrLen(KeyString);
  }
  return Item->Value;
}

// Searches by stored position, because the list runs backwards and has options mixed in. An index
// past the last word gives NULL, and the returned text belongs to the package.
const CHAR16 *ShellArgsPositional(const SHELL_ARG_PACKAGE *Package, UINTN Index) {
  if (Package == NULL) {
    return NULL;
  }
  for (LIST_LINK *Link = GetFirstNode(Package); !NodeIsListHead(Package, Link);
       Link = GetNodeAfter(Package, Link)) {
    const SHELL_ARG_ITEM *Item = ShellArgItemFromLink(Link);
    if (Item->Name == NULL && Item->Position == Index) {
      return Item->Value;
    }
  }
  return NULL;
}

// The count includes the command's own name, which is why handlers that need a file test for less
// than 2.
UINTN ShellArgsPositionalCount(const SHELL_ARG_PACKAGE *Package) {
  if (Package == NULL) {
    return 0;
  }
  UINTN Count = 0;
  for (LIST_LINK *Link = GetFirstNode(Package); !NodeIsListHead(Package, Link);
       Link = GetNodeAfter(Package, Link)) {
    if (ShellArgItemFromLink(Link)->Name == NULL) {
      Count++;
    }
  }
  return Count;
}

VOID ShellArgsFree(SHELL_ARG_PACKAGE *Package) {
  if (Package == NULL) {
    return;
  }
  // Each item is unlinked before it is freed, since its link lives inside the record. Texts handed
  // out by the queries become invalid here.
  while (!IsListEmpty(Package)) {
    LIST_LINK *Link = GetFirstNode(Package);
    UnlinkListEntry(Link);
    ShellArgItemFree(ShellArgItemFromLink(Link));
  }
  PoolFree(Package);
}
