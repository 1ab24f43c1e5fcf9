// Reading and setting tokens of both databases, callbacks, enumeration,
// token information and the SKU choice.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "ConfigDbService.h"

// Resolves a token number, or a GUID with its own number, to one of two databases and a local
// index, then reads or writes the value where its storage kind keeps it. Requests by GUID become
// token numbers first and then share the path of plain ones. A set is validated, announced to the
// token's callbacks and only then stored under the lock. Every function works on mPcdDatabase,
// which the start must have filled before any of them runs. Enumeration, token information and the
// SKU choice use the same counts and maps.
CONFIG_DB_DRIVER_STATE mPcdDatabase;

namespace {


// Where a token lives: its database and its zero-based index there. Locate fills it, and leaves it
// untouched when it returns FALSE.
struct Place {
  PCD_DATABASE_HEADER *Db;
  UINTN Index;
};

UINT8 *Base(PCD_DATABASE_HEADER *Db) { return reinterpret_cast<UINT8 *>(Db); }

// The database and local index of a token number; FALSE for 0 and for
// numbers past the last token.
BOOLEAN Locate(UINTN TokenNumber, Place &P) {
  if (TokenNumber == 0 || TokenNumber > mPcdDatabase.Total) {
    return FALSE;
  }
  // Numbers start at 1 and indexes at 0. With 10 early tokens, number 10 is early index 9 and
  // number 11 is driver index 0.
  if (TokenNumber <= mPcdDatabase.EarlyCount) {
    P = {mPcdDatabase.PeiDb, TokenNumber - 1};
  } else {
    P = {mPcdDatabase.DxeDb, TokenNumber - mPcdDatabase.EarlyCount - 1};
  }
  return TRUE;
}

// Plain tokens come before mapped ones in each database, so two ranges are enough. With EarlyCount
// 10, EarlyPlain 7 and DriverPlain 4, numbers 7 and 11 are plain while 8 and 15 are mapped.
BOOLEAN IsPlainNumber(UINTN TokenNumber) {
  return (TokenNumber >= 1 && TokenNumber <= mPcdDatabase.EarlyPlain) ||
         (TokenNumber > mPcdDatabase.EarlyCount && TokenNumber <= mPcdDatabase.EarlyCount + mPcdDatabase.DriverPlain);
}

UINTN SizeOf(const Place &P) {
  UINT32 Token = ConfigDbLocalToken(P.Db, P.Index);
  if (!ConfigDbIsPointer(Token)) {
    return ConfigDbDatumSize(Token);
  }
  UINTN Max = 0;
  // For a pointer token this is the current size, which a set can change; the maximum is fetched
  // only because the call delivers it.
  return GetPointerSize(P.Index, &Max, P.Db);
}

VOID *PoolZero(UINTN Size) { return PoolAllocZero(Size); }

// The default value's place of an HII token.
UINT8 *HiiDefault(const Place &P, const HII_VARIABLE_REF &Ref) {
  UINT8 *Default = Base(P.Db) + Ref.DefaultOffset;
  // With string storage, the default's slot holds a 32-bit offset into the string table instead of
  // the value, so one more step is needed.
  if (ConfigDbStorage(ConfigDbLocalToken(P.Db, P.Index)) == PCD_STORAGE_HII_STRING) {
    Default = Base(P.Db) + P.Db->StringTableStart + LoadUnaligned32(Default);
  }
  return Default;
}

// One vendor GUID can cover many variables and one name can occur under several GUIDs, so both
// must match.
BOOLEAN SameVariable(const Place &P, const HII_VARIABLE_REF &Ref, const CHAR16 *Name, const EFI_GUID *Guid) {
  return CompareGuid(ConfigDbGuidAt(P.Db, Ref.GuidIndex), Guid) && StrCompare(ConfigDbVariableName(P.Db, Ref), Name) == 0;
}

// The default image of a variable: every HII token of it, at its offset.
// With no Buffer, only the size.
VOID BuildDefaultVariable(UINT8 *Buffer, UINTN *Size, const CHAR16 *Name, const EFI_GUID *Guid) {
  for (UINTN Number = 1; Number <= mPcdDatabase.Total; Number++) {
    Place P;
    // The result needs no test, because Number stays within 1 to Total.
    Locate(Number, P);
    UINT32 Token = ConfigDbLocalToken(P.Db, P.Index);
    if (!ConfigDbIsHii(Token)) {
      continue;
    }
    HII_VARIABLE_REF Ref = ConfigDbHiiRef(P.Db, Token);
    if (!SameVariable(P, Ref, Name, Guid)) {
      continue;
    }
    UINTN TokenSize = SizeOf(P);
    // The size only grows. Tokens of 4 bytes at offset 0 and 2 bytes at offset 8 give 10, and
    // bytes 4 to 7 keep what the caller's buffer held, which is zero.
    if (Ref.ValueOffset + TokenSize > *Size) {
      *Size = Ref.ValueOffset + TokenSize;
    }
    if (Buffer != NULL) {
      MemCopy(Buffer + Ref.ValueOffset, HiiDefault(P, Ref), TokenSize);
    }
  }
}

// SetVariable replaces a variable as a whole, so the token's bytes are merged into the current
// contents, or into a default image when the variable does not exist, before everything is written
// back.
EFI_STATUS WriteVariable(const Place &P, const VOID *Data, UINTN Size) {
  HII_VARIABLE_REF Ref = ConfigDbHiiRef(P.Db, ConfigDbLocalToken(P.Db, P.Index));
  const CHAR16 *Name = ConfigDbVariableName(P.Db, Ref);
  EFI_GUID Guid;
  GuidCopy(&Guid, ConfigDbGuidAt(P.Db, Ref.GuidIndex));
  UINTN Existing = 0;
  UINT32 Attributes = 0;
  // A probe with size 0: EFI_BUFFER_TOO_SMALL means the variable exists and Existing now holds its
  // size, and EFI_NOT_FOUND means it must be built. Other results go back to the caller.
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), &Guid, NULL, &Existing, NULL);
  UINT8 *Buffer = NULL;
  UINTN Length = 0;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // The variable may grow but is not cut. With 4 existing bytes and a 2-byte value at offset 8,
    // Length is 10 and the gap is zero.
    Length = Existing > Ref.ValueOffset + Size ? Existing : Ref.ValueOffset + Size;
    Buffer = static_cast<UINT8 *>(PoolAllocZero(Length));
    ASSERT(Buffer != NULL);
    if (Buffer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), &Guid, &Attributes, &Existing, Buffer);
    ASSERT_EFI_ERROR(Status);
    // Written back with no attributes, the variable would be deleted.
    if (EFI_ERROR(Status)) {
      PoolFree(Buffer);
      return Status;
    }
    // Zero means the token names no attributes of its own, so those just read from the variable
    // are kept.
    if (Ref.WriteAttributes != 0) {
      Attributes = Ref.WriteAttributes;
    }
  } else if (Status == EFI_NOT_FOUND) {
    // The first pass only measures; the second, at the buffer's allocation, fills it. Defaults of
    // other tokens in the same variable are stored too, so they do not become zeros when this one
    // token is set.
    BuildDefaultVariable(NULL, &Length, Name, &Guid);
    if (Length < Ref.ValueOffset + Size) {
      Length = Ref.ValueOffset + Size;
    }
    Buffer = static_cast<UINT8 *>(PoolAllocZero(Length));
    ASSERT(Buffer != NULL);
    if (Buffer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    BuildDefaultVariable(Buffer, &Length, Name, &Guid);
    Attributes = Ref.WriteAttributes != 0 ? Ref.WriteAttributes
                                         : (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                            EFI_VARIABLE_RUNTIME_ACCESS);
  } else {
    return Status;
  }
  // Comes after the old contents or the defaults are in place, so the new value wins over them.
  MemCopy(Buffer + Ref.ValueOffset, Data, Size);
  Status = gRT->SetVariable(const_cast<CHAR16 *>(Name), &Guid, Attributes, Length, Buffer);
  PoolFree(Buffer);
  return Status;
}

// Runs without the lock and before the value is stored, so a callback can use the services and
// still read the old value. TokenNumber must lie within 1 to Total, because it indexes the table
// directly.
VOID DriverInvokeCallbacks(UINTN ExTokenNumber, const EFI_GUID *Guid, UINTN TokenNumber, VOID *Data, UINTN Size) {
  LIST_LINK *Head = &mPcdDatabase.Callbacks[TokenNumber - 1];
  for (LIST_LINK *Node = GetFirstNode(Head); !NodeIsListHead(Head, Node);) {
    // Valid because Link is the first member of FnTableEntry.
    FnTableEntry *Entry = reinterpret_cast<FnTableEntry *>(Node);
    Node = GetNodeAfter(Head, Node);  // a callback may cancel itself
    // A callback hears the number the setter used: the one within the token space for a set by
    // GUID, otherwise the token number.
    Entry->Function(Guid, Guid != NULL ? ExTokenNumber : TokenNumber, Data, Size);
  }
}

// The set, refused before any callback hears of it when the size or the
// storage cannot take it; Guid and ExTokenNumber for a set by GUID.
EFI_STATUS SetToken(UINTN TokenNumber, VOID *Data, UINTN *Size, const EFI_GUID *Guid, UINTN ExTokenNumber) {
  Place P;
  ASSERT(TokenNumber <= mPcdDatabase.Total);
  if (!Locate(TokenNumber, P)) {
    return EFI_NOT_FOUND;
  }
  UINT32 Token = ConfigDbLocalToken(P.Db, P.Index);
  if (ConfigDbIsPointer(Token)) {
    UINTN Max = 0;
    GetPointerSize(P.Index, &Max, P.Db);
    // An oversized pointer value is refused and the caller learns the limit: with a maximum of 16,
    // a *Size of 20 comes back as 16. Other types must match their size exactly.
    if (*Size > Max) {
      *Size = Max;
      return EFI_INVALID_PARAMETER;
    }
  } else if (*Size != ConfigDbDatumSize(Token)) {
    return EFI_INVALID_PARAMETER;
  }
  // VPD values are read from their own area and cannot be set through this service.
  if (ConfigDbStorage(Token) == PCD_STORAGE_VPD) {
    ASSERT(ConfigDbStorage(Token) != PCD_STORAGE_VPD);
    return EFI_INVALID_PARAMETER;
  }
  // A mapped token that is set by its plain number falls through both branches, so its callbacks
  // are not called.
  if (Guid != NULL) {
    DriverInvokeCallbacks(ExTokenNumber, Guid, TokenNumber, Data, *Size);
  } else if (IsPlainNumber(TokenNumber)) {
    DriverInvokeCallbacks(0, NULL, TokenNumber, Data, *Size);
  }

  // Taken only after the callbacks have returned, because registering, cancelling and getting take
  // this same lock.
  TplLockAcquire(&mPcdDatabase.Lock);
  EFI_STATUS Status = EFI_SUCCESS;
  UINT8 *At = Base(P.Db) + ConfigDbOffset(Token);
  if (ConfigDbIsHii(Token)) {
    // The new size is recorded before the write, so that a default image built by WriteVariable
    // already measures this token at that size.
    if (ConfigDbIsPointer(Token) && !SetPointerSize(P.Index, Size, P.Db)) {
      Status = EFI_INVALID_PARAMETER;
    } else {
      Status = WriteVariable(P, Data, *Size);
    }
  } else {
    if (ConfigDbStorage(Token) == PCD_STORAGE_STRING) {
      // The slot keeps its string table offset; only the bytes it leads to are replaced.
      At = Base(P.Db) + P.Db->StringTableStart + LoadUnaligned32(At);
    }
    // When the size is refused, the stored value stays as it was.
    if (ConfigDbIsPointer(Token) && !SetPointerSize(P.Index, Size, P.Db)) {
      Status = EFI_INVALID_PARAMETER;
    } else {
      MemCopy(At, Data, *Size);
    }
  }
  TplLockRelease(&mPcdDatabase.Lock);
  return Status;
}

EFI_STATUS InfoOf(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  Place P;
  // Callers pass a number from IsPlainNumber or from a map entry, so the result is not tested.
  Locate(TokenNumber, P);
  PcdInfo->PcdType = (EFI_PCD_TYPE)PiTypeOf(ConfigDbLocalToken(P.Db, P.Index));
  PcdInfo->PcdSize = SizeOf(P);
  PcdInfo->PcdName = TokenNameOf(FALSE, P.Db, P.Index, PoolZero);
  return EFI_SUCCESS;
}

EFI_STATUS InfoInMap(PCD_DATABASE_HEADER *Db, const EFI_GUID *Guid, UINTN ExTokenNumber, EFI_PCD_INFO *PcdInfo) {
  PCD_EX_MAP_ENTRY Entry;
  if (!ConfigDbExMapFind(Db, Guid, ExTokenNumber, &Entry)) {
    return EFI_NOT_FOUND;
  }
  // Number 0 asks about the token space itself, so the answer has size 0 and the name that
  // TokenNameOf gives when called with TRUE.
  if (ExTokenNumber == 0) {
    Place P;
    Locate(Entry.TokenNumber, P);
    *PcdInfo = {EFI_PCD_TYPE_8, 0, TokenNameOf(TRUE, P.Db, P.Index, PoolZero)};
    return EFI_SUCCESS;
  }
  return InfoOf(Entry.TokenNumber, PcdInfo);
}

}  // namespace

UINTN DxePcdGetSize(UINTN TokenNumber) {
  ASSERT_TEXT(TokenNumber <= mPcdDatabase.Total, "TokenNumber + 1 < mPcdTotalTokenCount + 1");
  Place P;
  // Number 0 passes the assertion above but is no token, so it gets size 0 just like an unknown
  // number.
  return Locate(TokenNumber, P) ? SizeOf(P) : 0;
}

// Returns a pointer to the value in place, not a copy: into a database, or into the VPD area. The
// caller must not free it, and a later set or SKU change can alter what it shows.
VOID *DriverGetWorker(UINTN GetSize, UINTN TokenNumber) {
  ASSERT_TEXT(TokenNumber > 0, "TokenNumber > 0");
  ASSERT_TEXT(TokenNumber <= mPcdDatabase.Total, "TokenNumber + 1 < mPcdTotalTokenCount + 1");
  Place P;
  if (!Locate(TokenNumber, P)) {
    return NULL;
  }
  ASSERT_TEXT((GetSize == SizeOf(P)) || (GetSize == 0),
              "(GetSize == DxePcdGetSize (TokenNumber + 1)) || (GetSize == 0)");
  TplLockAcquire(&mPcdDatabase.Lock);
  UINT32 Token = ConfigDbLocalToken(P.Db, P.Index);
  UINT8 *At = Base(P.Db) + ConfigDbOffset(Token);
  VOID *Value = NULL;
  switch (ConfigDbStorage(Token)) {
    case PCD_STORAGE_PLAIN:
      Value = At;
      break;
    case PCD_STORAGE_STRING:
      Value = Base(P.Db) + P.Db->StringTableStart + LoadUnaligned32(At);
      break;
    case PCD_STORAGE_VPD:
      ASSERT_TEXT(mPcdDatabase.VpdBase != 0, "mVpdBaseAddress != 0");
      if (mPcdDatabase.VpdBase != 0) {
        // A VPD slot holds an offset from the VPD base, not an address.
        Value = (VOID *)(UINTN)(mPcdDatabase.VpdBase + LoadUnaligned32(At));
      }
      break;
    default: {
      HII_VARIABLE_REF Ref = ConfigDbHiiRef(P.Db, Token);
      UINT8 *Default = HiiDefault(P, Ref);
      // Each early exit below therefore returns the default: variable absent, read failed or no
      // memory.
      Value = Default;
      EFI_GUID Guid;
      GuidCopy(&Guid, ConfigDbGuidAt(P.Db, Ref.GuidIndex));
      CHAR16 *Name = const_cast<CHAR16 *>(ConfigDbVariableName(P.Db, Ref));
      UINTN Size = 0;
      EFI_STATUS Status = gRT->GetVariable(Name, &Guid, NULL, &Size, NULL);
      if (Status == EFI_NOT_FOUND) {
        break;
      }
      ASSERT_TEXT(Status == EFI_BUFFER_TOO_SMALL, "Status == ((RETURN_STATUS)(0x8000000000000000ULL | (14)))");
      if (Status != EFI_BUFFER_TOO_SMALL) {
        break;
      }
      UINT8 *Buffer = static_cast<UINT8 *>(PoolAlloc(Size));
      ASSERT(Buffer != NULL);
      if (Buffer == NULL) {
        break;
      }
      Status = gRT->GetVariable(Name, &Guid, NULL, &Size, Buffer);
      ASSERT_TEXT(Status == EFI_SUCCESS, "Status == 0");
      // A pointer token (GetSize 0) takes what the variable holds of its
      // current size, as the early phase does.
      if (Status == EFI_SUCCESS && Size >= GetSize + Ref.ValueOffset) {
        // With GetSize 0, a current size of 16, a 10-byte variable and offset 8, Copy starts at 16
        // and is cut to 2. A fixed-size token is not cut, because the test above already ensured
        // that its bytes are present.
        UINTN Copy = GetSize == 0 ? SizeOf(P) : GetSize;
        if (Copy > Size - Ref.ValueOffset) {
          Copy = Size - Ref.ValueOffset;
        }
        // The variable's bytes overwrite the default in the database, so the returned pointer
        // stays valid once Buffer is freed. If the variable is missing later, a get returns these
        // bytes.
        MemCopy(Default, Buffer + Ref.ValueOffset, Copy);
      }
      PoolFree(Buffer);
      break;
    }
  }
  TplLockRelease(&mPcdDatabase.Lock);
  return Value;
}

EFI_STATUS DriverSetWorker(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsPointer) {
  return SetToken(TokenNumber, Data, Size, NULL, 0);
}

EFI_STATUS DriverSetByGuid(UINTN ExTokenNumber, const EFI_GUID *Guid, VOID *Data, UINTN *Size, BOOLEAN IsPointer) {
  UINTN TokenNumber = DriverExToNumber(Guid, ExTokenNumber);
  if (TokenNumber == 0) {
    return EFI_NOT_FOUND;
  }
  // Guid and its number travel along so that the callbacks are told the pair the caller used.
  return SetToken(TokenNumber, Data, Size, Guid, ExTokenNumber);
}

UINTN DriverExToNumber(const EFI_GUID *Guid, UINTN ExTokenNumber) {
  // The range is tested before the cast to 32 bits: 0x100000001 would otherwise become 1 and name
  // another token.
  if (Guid == NULL || ExTokenNumber > MAX_UINT32) {
    return 0;
  }
  BOOLEAN Known = FALSE;
  // The early map is asked first, so a pair present in both databases means the early token. Both
  // maps hold joint token numbers, so nothing has to be added to a driver result.
  if (mPcdDatabase.PeiDb->LocalTokenCount != 0) {
    UINTN Number = ExTokenToNumber(mPcdDatabase.PeiDb, Guid, (UINT32)ExTokenNumber, &Known);
    if (Number != 0) {
      return Number;
    }
  }
  UINTN Number = ExTokenToNumber(mPcdDatabase.DxeDb, Guid, (UINT32)ExTokenNumber, &Known);
  // Asserted only after both maps have failed. Where assertions are compiled out, the caller
  // receives 0 for an unknown pair.
  ASSERT_TEXT(Known || Number != 0, "MatchGuid != ((void *) 0)");
  ASSERT(Number != 0);
  return Number;
}

namespace {

// The list a callback of (Guid, TokenNumber) goes on; NULL without a
// callback or for a number outside the tokens, which would index past the
// callback table.
LIST_LINK *CallbackListOf(const EFI_GUID *Guid, UINTN TokenNumber, PCD_PPI_CALLBACK Callback) {
  if (Callback == NULL) {
    return NULL;
  }
  if (Guid != NULL) {
    TokenNumber = DriverExToNumber(Guid, TokenNumber);
  }
  // Zero also stands for a GUID pair that was not found. The list belongs to the token, so
  // registrations by GUID and by number for the same token share it.
  if (TokenNumber == 0 || TokenNumber > mPcdDatabase.Total) {
    return NULL;
  }
  return &mPcdDatabase.Callbacks[TokenNumber - 1];
}

// Callback's entry on Head (the lock held), or NULL.
LIST_LINK *CallbackEntryOn(LIST_LINK *Head, PCD_PPI_CALLBACK Callback) {
  for (LIST_LINK *Node = GetFirstNode(Head); !NodeIsListHead(Head, Node); Node = GetNodeAfter(Head, Node)) {
    if (reinterpret_cast<FnTableEntry *>(Node)->Function == Callback) {
      return Node;
    }
  }
  return NULL;
}

}  // namespace

EFI_STATUS DriverCallbackRegister(const EFI_GUID *Guid, UINTN TokenNumber, PCD_PPI_CALLBACK Callback) {
  LIST_LINK *Head = CallbackListOf(Guid, TokenNumber, Callback);
  if (Head == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The search and the insertion happen under one hold, so two registrations cannot both miss and
  // add the same function twice.
  TplLockAcquire(&mPcdDatabase.Lock);
  // Registering again succeeds without a second entry, so a single cancel is enough to remove a
  // callback.
  if (CallbackEntryOn(Head, Callback) != NULL) {
    TplLockRelease(&mPcdDatabase.Lock);
    return EFI_SUCCESS;
  }
  auto *Entry = static_cast<FnTableEntry *>(PoolAlloc(sizeof(FnTableEntry)));
  ASSERT_TEXT(Entry != NULL, "FnTableEntry != ((void *) 0)");
  if (Entry == NULL) {
    TplLockRelease(&mPcdDatabase.Lock);
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->Function = Callback;
  // Added at the back, so callbacks run in the order of their registration.
  LinkAtListBack(Head, &Entry->Link);
  TplLockRelease(&mPcdDatabase.Lock);
  return EFI_SUCCESS;
}

EFI_STATUS DriverCallbackCancel(const EFI_GUID *Guid, UINTN TokenNumber, PCD_PPI_CALLBACK Callback) {
  LIST_LINK *Head = CallbackListOf(Guid, TokenNumber, Callback);
  if (Head == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  TplLockAcquire(&mPcdDatabase.Lock);
  LIST_LINK *Node = CallbackEntryOn(Head, Callback);
  if (Node != NULL) {
    UnlinkListEntry(Node);
    PoolFree(Node);
  }
  TplLockRelease(&mPcdDatabase.Lock);
  // Node may already be freed here; it is only compared with NULL, not followed.
  return Node != NULL ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS DriverGetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber) {
  if (Guid != NULL) {
    EFI_STATUS Status = EFI_NOT_FOUND;
    if (mPcdDatabase.PeiDb->LocalTokenCount != 0) {
      // With a GUID the walk is over the numbers of that token space. The driver's map is asked
      // only when the early one yields no next number.
      Status = ConfigDbExMapNext(mPcdDatabase.PeiDb, Guid, TokenNumber);
    }
    if (Status != EFI_SUCCESS) {
      Status = ConfigDbExMapNext(mPcdDatabase.DxeDb, Guid, TokenNumber);
    }
    return Status;
  }
  // With EarlyCount 10, EarlyPlain 7 and DriverPlain 4, DriverFirst is 11 and DriverLast 14. The
  // walk goes 0 to 1, jumps from 7 to 11 over the mapped tokens, and ends at 14 with *TokenNumber
  // reset to 0. Starting from 8 gives EFI_NOT_FOUND and leaves the number alone.
  const UINTN EarlyLast = mPcdDatabase.EarlyPlain;
  const UINTN DriverFirst = mPcdDatabase.EarlyCount + 1;
  const UINTN DriverLast = mPcdDatabase.EarlyCount + mPcdDatabase.DriverPlain;
  UINTN Next;
  if (*TokenNumber < EarlyLast) {
    Next = *TokenNumber + 1;
  } else if (*TokenNumber == EarlyLast || (*TokenNumber >= DriverFirst && *TokenNumber < DriverLast)) {
    Next = *TokenNumber == EarlyLast ? DriverFirst : *TokenNumber + 1;
    // Happens when the driver database has no plain token: DriverLast is then one below
    // DriverFirst, and the walk ends after the early tokens.
    if (Next > DriverLast) {
      Next = 0;
    }
  } else {
    // The second test matters when the driver has no plain tokens. DriverLast then equals
    // EarlyCount, which may be a mapped early token and not the end of the walk.
    if (*TokenNumber == DriverLast && DriverLast >= DriverFirst) {
      *TokenNumber = 0;
    }
    return EFI_NOT_FOUND;
  }
  *TokenNumber = Next;
  return Next == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS DriverGetNextTokenSpace(const EFI_GUID **Guid) {
  ASSERT_TEXT(Guid != NULL, "Guid != ((void *) 0)");
  if (Guid == NULL || (mPcdDatabase.PeiDb->ExMapCount == 0 && mPcdDatabase.DxeDb->ExMapCount == 0)) {
    return EFI_NOT_FOUND;
  }
  // Filled on the first request only. The entries point at GUIDs inside the databases, which stay
  // at their addresses because a SKU change rewrites them in place.
  if (!mPcdDatabase.SpaceCacheFilled) {
    PCD_DATABASE_HEADER *Dbs[] = {mPcdDatabase.PeiDb, mPcdDatabase.DxeDb};
    for (PCD_DATABASE_HEADER *Db : Dbs) {
      for (UINTN I = 0; I < Db->ExMapCount; I++) {
        const EFI_GUID *Space = ConfigDbGuidAt(Db, ConfigDbExMapAt(Db, I).GuidIndex);
        BOOLEAN Seen = FALSE;
        for (UINTN J = 0; J < mPcdDatabase.SpaceCount && !Seen; J++) {
          Seen = CompareGuid(mPcdDatabase.SpaceCache[J], Space);
        }
        // Many tokens share a space, so only its first appearance is kept: entries of spaces A, A
        // and B give a count of 2.
        if (!Seen) {
          mPcdDatabase.SpaceCache[mPcdDatabase.SpaceCount++] = Space;
        }
      }
    }
    mPcdDatabase.SpaceCacheFilled = TRUE;
  }
  // NULL starts the walk. Slot 0 is filled, because the test at the top ensures at least one map
  // entry.
  if (*Guid == NULL) {
    *Guid = mPcdDatabase.SpaceCache[0];
    return EFI_SUCCESS;
  }
  for (UINTN I = 0; I < mPcdDatabase.SpaceCount; I++) {
    // Compared by content, so the caller may pass its own copy of a GUID. After the last space
    // *Guid becomes NULL, ready for a new walk; an unknown GUID is left as it is.
    if (CompareGuid(mPcdDatabase.SpaceCache[I], *Guid)) {
      if (I + 1 < mPcdDatabase.SpaceCount) {
        *Guid = mPcdDatabase.SpaceCache[I + 1];
        return EFI_SUCCESS;
      }
      *Guid = NULL;
      return EFI_NOT_FOUND;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS DriverGetInfo(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  ASSERT(PcdInfo != NULL);
  if (PcdInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Guid == NULL) {
    // Number 0 without a GUID stands for the space of plain tokens, which has no name to report.
    if (TokenNumber == 0) {
      *PcdInfo = {EFI_PCD_TYPE_8, 0, NULL};
      return EFI_SUCCESS;
    }
    return IsPlainNumber(TokenNumber) ? InfoOf(TokenNumber, PcdInfo) : EFI_NOT_FOUND;
  }
  // Same precedence as in DriverExToNumber, so the information describes the token that a get or
  // set by GUID would reach.
  if (mPcdDatabase.PeiDb->LocalTokenCount != 0 &&
      InfoInMap(mPcdDatabase.PeiDb, Guid, TokenNumber, PcdInfo) == EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  return InfoInMap(mPcdDatabase.DxeDb, Guid, TokenNumber, PcdInfo);
}

// The SKU's records applied: with UpdateEarly, the early database's from
// the whole image the early phase left when it chose no SKU, then the
// driver database's from its own image; both or neither. The whole early
// image was checked against its own tables, not the early database's, so
// its deltas go to a copy first and land only when the copy is as sound as
// the database was.
EFI_STATUS UpdateBothDatabases(UINT64 SkuId, BOOLEAN UpdateEarly) {
  PCD_DATABASE_HEADER *Copy = NULL;
  UINTN Size = ConfigDbSize(mPcdDatabase.PeiDb);
  // Without a whole early image there are no early records to apply, and Copy stays NULL.
  if (UpdateEarly && mPcdDatabase.FullEarlyImage != NULL) {
    Copy = static_cast<PCD_DATABASE_HEADER *>(PoolAllocCopy(Size, mPcdDatabase.PeiDb));
    if (Copy == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS Status = ApplySkuDeltas(Copy, Size, mPcdDatabase.FullEarlyImage, mPcdDatabase.FullEarlyImageSize, SkuId);
    if (Status == EFI_SUCCESS && EFI_ERROR(ConfigDbCheck(Copy, Size, ConfigDbForm::Database, 0, NULL))) {
      Status = EFI_VOLUME_CORRUPTED;
    }
    if (Status != EFI_SUCCESS) {
      PoolFree(Copy);
      return Status;
    }
  }
  // Checks every delta before it stores one: a refusal changes nothing.
  EFI_STATUS Status = ApplySkuDeltas(mPcdDatabase.DxeDb, mPcdDatabase.DxeDbSize, mPcdDatabase.OwnImage,
                                     mPcdDatabase.OwnImageSize, SkuId);
  if (Copy != NULL) {
    if (Status == EFI_SUCCESS) {
      // The last step is a plain copy that cannot fail, so once the driver database has changed
      // the early one follows. The contents move, not the pointer, because PeiDb is HOB memory and
      // callers may hold addresses inside it.
      MemCopy(mPcdDatabase.PeiDb, Copy, Size);
    }
    PoolFree(Copy);
  }
  return Status;
}

VOID DriverSetSku(UINTN SkuId) {
  PCD_DATABASE_HEADER *Db = mPcdDatabase.DxeDb;
  DEBUG((DEBUG_INFO, "ConfigDbService - SkuId 0x%lx is to be set.\n", (UINT64)SkuId));
  // Choosing the active SKU again is harmless, and that includes 0 while none has been chosen.
  if (SkuId == Db->ActiveSkuId) {
    DEBUG((DEBUG_INFO, "ConfigDbService - SkuId is same to current system Sku.\n"));
    return;
  }
  // The SKU moves from 0 to one other value and then stays, whether the early phase or an earlier
  // call chose it.
  if (Db->ActiveSkuId != 0) {
    DEBUG((DEBUG_ERROR, "ConfigDbService - The SKU Id could be changed only once."));
    DEBUG((DEBUG_ERROR,
           "ConfigDbService - The SKU Id was set to 0x%lx already, it could not be set to 0x%lx any more.",
           Db->ActiveSkuId, (UINT64)SkuId));
    ASSERT(FALSE);
    return;
  }
  if (!ConfigDbSkuListed(Db, SkuId)) {
    DEBUG((DEBUG_ERROR, "ConfigDbService - Invalid input SkuId, the default SKU Id will be still used.\n"));
    return;
  }
  DEBUG((DEBUG_INFO, "ConfigDbService - SkuId is found in SkuId table.\n"));
  // Held across both updates, so gets and sets that take the lock do not meet a half-applied SKU.
  TplLockAcquire(&mPcdDatabase.Lock);
  EFI_STATUS Status = UpdateBothDatabases(SkuId, TRUE);
  // Recorded only on success. After a failure the id is still 0, so another SKU can be tried.
  if (Status == EFI_SUCCESS) {
    Db->ActiveSkuId = SkuId;
  }
  TplLockRelease(&mPcdDatabase.Lock);
  if (Status == EFI_SUCCESS) {
    DEBUG((DEBUG_INFO, "ConfigDbService - Set current SKU Id to 0x%lx.\n", (UINT64)SkuId));
    return;
  }
  DEBUG((DEBUG_ERROR, "ConfigDbService - Invalid input SkuId, the default SKU Id will be still used.\n"));
}
