// Matching a command's words against its option table, building the
// package of parsed items.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

#include "ShellArgsInternal.h"

namespace {

// Every command accepts these two, whatever its table says.
constexpr SHELL_OPTION_SPEC mAlwaysAccepted[] = {
    {u"-?", OptionFlag},
    {u"-b", OptionFlag},
};

// StrSize counts the terminator, so the copy is complete. Returns NULL when the pool is exhausted,
// which callers must check.
CHAR16 *StrPoolCopy(const CHAR16 *String) { return (CHAR16 *)PoolAllocCopy(StrSize(String), String); }

// OutOfResources is kept apart from None so that a failed prefix comparison is not reported to the
// user as an unknown flag.
enum class RowMatch { None, Found, OutOfResources };

// The first row of Table matching Word, in row order.
RowMatch FindRow(const SHELL_OPTION_SPEC *Table, const CHAR16 *Word, SHELL_OPTION_KIND *Kind) {
  // These rows come before the table and match by exact case, while table rows ignore case.
  for (const SHELL_OPTION_SPEC &Row : mAlwaysAccepted) {
    if (StrCompare(Word, Row.Name) == 0) {
      *Kind = Row.Kind;
      return RowMatch::Found;
    }
  }
  // Either a NULL name or OptionKindEnd ends the table, and a NULL table simply has no rows. Since
  // the first match wins, a prefix row hides later rows that begin with the same text.
  for (; Table != NULL && Table->Name != NULL && Table->Kind != OptionKindEnd; Table++) {
    BOOLEAN Matches;
    if (Table->Kind == OptionPrefix) {
      BOOLEAN OutOfResources = FALSE;
      Matches = ShellArgsHasPrefix(Word, Table->Name, &OutOfResources);
      if (OutOfResources) {
        return RowMatch::OutOfResources;
      }
    } else {
      Matches = ShellArgsEqualNoCase(Word, Table->Name);
    }
    if (Matches) {
      *Kind = Table->Kind;
      return RowMatch::Found;
    }
  }
  return RowMatch::None;
}

// The option still waiting for its value words.
struct Pending {
  // Owned here and not yet in the package, so an error path has to free it separately.
  SHELL_ARG_ITEM *Item = NULL;
  UINTN Expected = 0;  // MAX_UINTN for a list
  UINTN ValueSize = 0; // bytes of Item->Value, terminator included
};

// AppendValue never counts this value down, so a list option stays open until another option or
// the end of the line closes it.
constexpr UINTN kUnlimited = MAX_UINTN;

// Also closes an option that received fewer words than it expects; with none at all its Value
// stays NULL. Does nothing harmful when no option is waiting.
VOID LinkPending(SHELL_ARG_PACKAGE *Package, Pending *Wait) {
  if (Wait->Item != NULL) {
    LinkAtListFront(Package, &Wait->Item->Link);
  }
  *Wait = Pending{};
}

// Appends Word to the pending value, one blank after any earlier word.
BOOLEAN AppendValue(Pending *Wait, const CHAR16 *Word) {
  UINTN WordBytes = StrLen(Word) * sizeof(CHAR16);
  UINTN Old = Wait->ValueSize;
  // The first word brings the terminator, a later one the blank before it.
  UINTN Extra = WordBytes + sizeof(CHAR16);
  if (Old > MAX_UINTN - Extra) {
    return FALSE;
  }
  // Item->Value is replaced only after success, so on failure the item still holds its earlier
  // pointer for ShellArgItemFree.
  CHAR16 *Value = (CHAR16 *)PoolRealloc(Old, Old + Extra, Wait->Item->Value);
  if (Value == NULL) {
    return FALSE;
  }
  // Index of the old terminator, which the blank overwrites. With "ab" stored, Old is 6 bytes and
  // Length is 2; adding "cd" puts the blank at 2, the word at 3 and the new terminator at 5, for
  // 12 bytes in all.
  UINTN Length = Old == 0 ? 0 : Old / sizeof(CHAR16) - 1;
  if (Old != 0) {
    Value[Length++] = u' ';
  }
  MemCopy(&Value[Length], Word, WordBytes);
  Value[Length + WordBytes / sizeof(CHAR16)] = 0;
  Wait->Item->Value = Value;
  Wait->ValueSize = Old + Extra;
  if (Wait->Expected != kUnlimited) {
    Wait->Expected--;
  }
  return TRUE;
}

// Zero means the option is complete as typed, as with flags and with prefixes, whose value is part
// of the word itself.
UINTN ValuesExpected(SHELL_OPTION_KIND Kind) {
  switch (Kind) {
    case OptionValue:
    case OptionTimestamp:
      return 1;
    case OptionTwoValues:
      return 2;
    case OptionValueList:
      return kUnlimited;
    default:
      return 0;
  }
}

// Takes ownership of Name and Value even when it fails: the owning pointers free both on the early
// return, so callers must not free them again.
SHELL_ARG_ITEM *NewItem(CHAR16 *Name, SHELL_OPTION_KIND Kind, CHAR16 *Value, UINTN Position) {
  PoolPtr<CHAR16> OwnedName(Name);
  PoolPtr<CHAR16> OwnedValue(Value);
  SHELL_ARG_ITEM *Item = (SHELL_ARG_ITEM *)PoolAllocZero(sizeof(SHELL_ARG_ITEM));
  if (Item == NULL) {
    return NULL;
  }
  Item->Name = OwnedName.Release();
  Item->Kind = Kind;
  Item->Value = OwnedValue.Release();
  Item->Position = Position;
  return Item;
}

// A positional '^' protects a word that would otherwise read as a flag.
const CHAR16 *PositionalText(const CHAR16 *Word) {
  if (Word[0] == u'^' && (Word[1] == u'+' || Word[1] == u'-' || Word[1] == u'/')) {
    return Word + 1;
  }
  return Word;
}

enum class WordResult { Done, UnknownFlag, OutOfResources };

// Tries the word as a known option, then as a value for the waiting option, then as an unknown
// flag, and last as a positional word. The order matters: a known option is never swallowed as a
// value, not even by a list.
WordResult TakeWord(const SHELL_OPTION_SPEC *Table, SHELL_ARG_PACKAGE *Package, Pending *Wait,
                    UINTN *NextPosition, const CHAR16 *Word, BOOLEAN AlwaysAllowNumbers) {
  SHELL_OPTION_KIND Kind = OptionFlag;
  switch (FindRow(Table, Word, &Kind)) {
    case RowMatch::OutOfResources:
      return WordResult::OutOfResources;
    case RowMatch::Found: {
      // Linked before the new option, which keeps the package in strict reverse order of the line.
      LinkPending(Package, Wait);
      CHAR16 *Name = StrPoolCopy(Word);
      SHELL_ARG_ITEM *Item = Name == NULL ? NULL : NewItem(Name, Kind, NULL, MAX_UINTN);
      if (Item == NULL) {
        return WordResult::OutOfResources;
      }
      UINTN Expected = ValuesExpected(Kind);
      if (Expected == 0) {
        LinkAtListFront(Package, &Item->Link);
      } else {
        Wait->Item = Item;
        Wait->Expected = Expected;
      }
      return WordResult::Done;
    }
    case RowMatch::None:
      break;
  }

  // A word such as -5 can be a value only when AlwaysAllowNumbers is set; a timestamp option also
  // lets time forms pass the number check. Values are stored as typed, with any '^' kept.
  if (Wait->Item != NULL &&
      !ShellArgsLooksLikeFlag(Word, AlwaysAllowNumbers, /* TimeNumbers */ Wait->Item->Kind == OptionTimestamp)) {
    if (!AppendValue(Wait, Word)) {
      return WordResult::OutOfResources;
    }
    if (Wait->Expected == 0) {
      LinkPending(Package, Wait);
    }
    return WordResult::Done;
  }

  if (ShellArgsLooksLikeFlag(Word, AlwaysAllowNumbers, /* TimeNumbers */ FALSE)) {
    return WordResult::UnknownFlag;
  }
  // The flag check above saw the word with its '^', so "^-x" passes as positional and is stored as
  // "-x".
  CHAR16 *Value = StrPoolCopy(PositionalText(Word));
  SHELL_ARG_ITEM *Item = Value == NULL ? NULL : NewItem(NULL, OptionPositional, Value, *NextPosition);
  if (Item == NULL) {
    return WordResult::OutOfResources;
  }
  (*NextPosition)++;
  // Only positional words use up a position: in "touch -r a b" the name is 0, a is 1 and b is 2.
  LinkAtListFront(Package, &Item->Link);
  return WordResult::Done;
}

}  // namespace

// On success the caller owns *Package and frees it with ShellArgsFree; on failure it is NULL. An
// unknown flag gives EFI_VOLUME_CORRUPTED and, if ProblemParam is given, a pool copy of the word
// that the caller must free.
EFI_STATUS ShellArgsParseArgv(BOOLEAN AutoPageBreak, const SHELL_OPTION_SPEC *OptionTable,
                              SHELL_ARG_PACKAGE **Package, CHAR16 **ProblemParam, CHAR16 **Argv, UINTN Argc,
                              BOOLEAN AlwaysAllowNumbers, EFI_SHELL_PROTOCOL *Shell) {
  ASSERT(Argv != ((void *) 0));
  ASSERT(Package != ((void *) 0));
  if (Package == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Package = NULL;
  if (Argv == NULL && Argc != 0) {
    return EFI_INVALID_PARAMETER;
  }

  SHELL_ARG_PACKAGE *Head = (SHELL_ARG_PACKAGE *)PoolAllocZero(sizeof(SHELL_ARG_PACKAGE));
  if (Head == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  InitEmptyList(Head);

  Pending Wait;
  UINTN NextPosition = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Argc; Index++) {
    const CHAR16 *Word = Argv[Index];
    if (Word == NULL) {
      continue;
    }
    WordResult Result = TakeWord(OptionTable, Head, &Wait, &NextPosition, Word, AlwaysAllowNumbers);
    if (Result == WordResult::Done) {
      continue;
    }
    // Stays the result if copying the unknown word fails, so EFI_VOLUME_CORRUPTED is returned only
    // once the copy exists.
    Status = EFI_OUT_OF_RESOURCES;
    if (Result == WordResult::UnknownFlag) {
      CHAR16 *Copy = StrPoolCopy(Word);
      if (Copy != NULL) {
        if (ProblemParam != NULL) {
          *ProblemParam = Copy;
        } else {
          PoolFree(Copy);
        }
        Status = EFI_VOLUME_CORRUPTED;
      }
    }
    break;
  }

  if (EFI_ERROR(Status)) {
    // The waiting item is on no list, so ShellArgsFree would not reach it.
    if (Wait.Item != NULL) {
      ShellArgItemFree(Wait.Item);
    }
    ShellArgsFree(Head);
    return Status;
  }
  // An option at the end of the line may still be waiting for values; without this step it would
  // be lost.
  LinkPending(Head, &Wait);

  if (AutoPageBreak && Shell != NULL && Shell->EnablePageBreak != NULL && ShellArgsHasFlag(Head, u"-b")) {
    Shell->EnablePageBreak();
  }
  *Package = Head;
  return EFI_SUCCESS;
}

// With no words at all the result is success and a NULL package, which the query functions and
// ShellArgsFree accept.
EFI_STATUS ShellArgsParseParameters(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, EFI_SHELL_PROTOCOL *Shell,
                                    const SHELL_OPTION_SPEC *OptionTable, SHELL_ARG_PACKAGE **Package,
                                    CHAR16 **ProblemParam, BOOLEAN AlwaysAllowNumbers) {
  ASSERT(Parameters != ((void *) 0));
  ASSERT(Package != ((void *) 0));
  if (Parameters == NULL || Package == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Parameters->Argc == 0) {
    *Package = NULL;
    return EFI_SUCCESS;
  }
  return ShellArgsParseArgv(/* AutoPageBreak */ TRUE, OptionTable, Package, ProblemParam, Parameters->Argv,
                            Parameters->Argc, AlwaysAllowNumbers, Shell);
}
