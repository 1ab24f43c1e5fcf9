// Reading and setting tokens of the early database, callbacks, enumeration
// and token information.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiMemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/ReadOnlyVariable2.h>

#include "ConfigDbEarly.h"

// Serves reads, sets, callbacks, enumeration and token information from the live database HOB.
// Token numbers count from 1 while table indexes count from 0, so the code subtracts 1 when it
// goes to a table; number 0 stands for no token. A GUID and Ex number are first turned into a
// local number, after which both kinds share the same path. A read resolves the token's storage
// type to an address. A set is checked first, then announced to the token's callbacks, and stored
// last.
PCD_PPI_CALLBACK *EarlyCallbackSlots(VOID);

namespace {

const EFI_GUID kReadOnlyVariableGuid = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID;

UINT8 *Base(PCD_DATABASE_HEADER *Db) { return reinterpret_cast<UINT8 *>(Db); }

// Numbers from 1 up to this count are plain and the ones above it are Ex tokens. With 100 local
// tokens and 30 map entries, 1 to 70 are plain.
UINTN PlainCount(const PCD_DATABASE_HEADER *Db) { return (UINTN)Db->LocalTokenCount - Db->ExMapCount; }

// The database when TokenNumber names one of its tokens; NULL (after an
// assertion) otherwise. Number 0 names none: its local index would be -1.
PCD_DATABASE_HEADER *DatabaseFor(UINTN TokenNumber) {
  PCD_DATABASE_HEADER *Db = EarlyDatabase();
  if (Db == NULL) {
    return NULL;
  }
  ASSERT_TEXT(TokenNumber <= Db->LocalTokenCount, "TokenNumber + 1 < (LocalTokenCount + 1)");
  ASSERT(TokenNumber > 0);
  if (TokenNumber == 0 || TokenNumber > Db->LocalTokenCount) {
    return NULL;
  }
  return Db;
}

// Gives this phase's zeroing allocator the shape TokenNameOf takes as its last argument.
VOID *AllocatePoolFor(UINTN Size) { return EarlyAllocateZeroPool(Size); }

// Overlays the variable's value on the default when the variable holds it.
VOID OverlayVariable(PCD_DATABASE_HEADER *Db, UINTN Index, const HII_VARIABLE_REF &Ref, UINT8 *Default,
                     UINTN GetSize) {
  EFI_PEI_READ_ONLY_VARIABLE2_PPI *Variables = NULL;
  EFI_STATUS Status = EarlyLocatePpi(&kReadOnlyVariableGuid, 0, NULL, (VOID **)&Variables);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  const CHAR16 *Name = ConfigDbVariableName(Db, Ref);
  const EFI_GUID *Guid = ConfigDbGuidAt(Db, Ref.GuidIndex);
  UINTN Size = 0;
  // A first call with size 0 asks for the variable's length. An answer other than "buffer too
  // small" means there is nothing to overlay, and the default stays as it is.
  Status = Variables->GetVariable(Variables, Name, Guid, NULL, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return;
  }
  UINT8 *Buffer = static_cast<UINT8 *>(EarlyAllocatePool(Size));
  ASSERT(Buffer != NULL);
  if (Buffer == NULL) {
    return;
  }
  Status = Variables->GetVariable(Variables, Name, Guid, NULL, &Size, Buffer);
  ASSERT_EFI_ERROR(Status);
  // The variable must reach the end of the value: 4 bytes at offset 8 need at least 12. A GetSize
  // of 0 just requires the variable to reach ValueOffset.
  if (EFI_ERROR(Status) || Size < GetSize + Ref.ValueOffset) {
    return;
  }
  UINTN Copy = GetSize;
  // A pointer token may be read with GetSize 0, so its current size is looked up instead of
  // relying on the argument.
  if (ConfigDbIsPointer(ConfigDbLocalToken(Db, Index))) {
    UINTN Max = 0;
    Copy = GetPointerSize(Index, &Max, Db);
  }
  // Cuts the copy to what the variable holds past the offset. With 10 bytes in the variable,
  // offset 4 and a pointer size of 8, 6 bytes are copied and the default's last 2 remain.
  if (Copy > Size - Ref.ValueOffset) {
    Copy = Size - Ref.ValueOffset;
  }
  MemCopy(Default, Buffer + Ref.ValueOffset, Copy);
}

// Reads the base from a token of this same database, so that token must not itself live in VPD
// storage: EarlyGetWorker would call back here without end. An unreadable token gives 0, which the
// caller takes as no base.
UINT64 VpdBase() {
  UINT64 Base = 0;
  const VOID *At = EarlyGetWorker(EarlyExToNumber(&gEfiTesselModulePkgTokenSpaceGuid, PCD_EX_VPD_BASE_ADDRESS),
                                  sizeof(UINT64));
  if (At != NULL) {
    MemCopy(&Base, At, sizeof(Base));
  }
  return Base;
}

VOID EarlyInvokeCallbacks(UINTN ExTokenNumber, const EFI_GUID *Guid, UINTN TokenNumber, VOID *Data, UINTN Size) {
  PCD_PPI_CALLBACK *Slots = EarlyCallbackSlots();
  if (Slots == NULL) {
    return;
  }
  // Each token owns eight neighbouring slots; token 3 has slots 16 to 23.
  PCD_PPI_CALLBACK *Token = Slots + (TokenNumber - 1) * CONFIG_DB_CALLBACK_SLOTS;
  for (UINTN I = 0; I < CONFIG_DB_CALLBACK_SLOTS; I++) {
    // Cancelling leaves gaps, so the loop looks at all eight slots instead of stopping at the
    // first NULL. A callback may cancel itself while it runs, as that just clears its slot.
    if (Token[I] != NULL) {
      Token[I](Guid, Guid != NULL ? ExTokenNumber : TokenNumber, Data, Size);
    }
  }
}

// The set's refusals, before any callback hears of it: a size the token
// cannot take (a pointer's is clamped to its maximum), or a storage the
// early phase cannot write.
EFI_STATUS SetCheck(PCD_DATABASE_HEADER *Db, UINTN TokenNumber, UINTN *Size) {
  UINTN Index = TokenNumber - 1;
  UINT32 Token = ConfigDbLocalToken(Db, Index);
  if (ConfigDbIsPointer(Token)) {
    UINTN Max = 0;
    GetPointerSize(Index, &Max, Db);
    // An oversized request reports the limit back: 20 bytes for a maximum of 16 sets *Size to 16
    // and fails, so nothing is stored.
    if (*Size > Max) {
      *Size = Max;
      return EFI_INVALID_PARAMETER;
    }
  } else if (*Size != ConfigDbDatumSize(Token)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Storage = ConfigDbStorage(Token);
  if (Storage == PCD_STORAGE_VPD || ConfigDbIsHii(Token)) {
    ASSERT(Storage != PCD_STORAGE_VPD && !ConfigDbIsHii(Token));
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Store(PCD_DATABASE_HEADER *Db, UINTN TokenNumber, const VOID *Data, UINTN *Size) {
  UINTN Index = TokenNumber - 1;
  UINT32 Token = ConfigDbLocalToken(Db, Index);
  UINT8 *At = Base(Db) + ConfigDbOffset(Token);
  // A string token's own field holds a 32-bit offset into the string table, not the text, so one
  // more step leads to the bytes to overwrite.
  if (ConfigDbStorage(Token) == PCD_STORAGE_STRING) {
    At = Base(Db) + Db->StringTableStart + LoadUnaligned32(At);
  }
  if (ConfigDbIsPointer(Token)) {
    // The new length is recorded before data moves, so a refusal leaves the old value in place.
    if (!SetPointerSize(Index, Size, Db)) {
      return EFI_INVALID_PARAMETER;
    }
    MemCopy(At, Data, *Size);
    return EFI_SUCCESS;
  }
  MemCopy(At, Data, *Size);
  return EFI_SUCCESS;
}

}  // namespace

UINTN PeiPcdGetSize(UINTN TokenNumber) {
  PCD_DATABASE_HEADER *Db = DatabaseFor(TokenNumber);
  if (Db == NULL) {
    return 0;
  }
  UINT32 Token = ConfigDbLocalToken(Db, TokenNumber - 1);
  if (!ConfigDbIsPointer(Token)) {
    return ConfigDbDatumSize(Token);
  }
  UINTN Max = 0;
  return GetPointerSize(TokenNumber - 1, &Max, Db);
}

// For plain and string storage the result points into the database HOB itself, so it goes stale
// when the HOB list moves.
VOID *EarlyGetWorker(UINTN TokenNumber, UINTN GetSize) {
  PCD_DATABASE_HEADER *Db = DatabaseFor(TokenNumber);
  if (Db == NULL) {
    return NULL;
  }
  // Scalar reads pass their width, which must equal the token's size; pointer reads may pass 0 to
  // skip the comparison.
  ASSERT_TEXT((GetSize == PeiPcdGetSize(TokenNumber)) || (GetSize == 0),
              "(GetSize == PeiPcdGetSize(TokenNumber + 1)) || (GetSize == 0)");
  UINTN Index = TokenNumber - 1;
  UINT32 Token = ConfigDbLocalToken(Db, Index);
  UINT8 *At = Base(Db) + ConfigDbOffset(Token);
  switch (ConfigDbStorage(Token)) {
    case PCD_STORAGE_PLAIN:
      return At;
    case PCD_STORAGE_STRING:
      return Base(Db) + Db->StringTableStart + LoadUnaligned32(At);
    case PCD_STORAGE_VPD: {
      UINT64 VpdBaseAddress = VpdBase();
      ASSERT_TEXT(VpdBaseAddress != 0, "VpdBaseAddress != 0");
      if (VpdBaseAddress == 0) {
        return NULL;
      }
      // The token's field holds an offset from the VPD base, so the value is read in place and not
      // copied.
      return (VOID *)(UINTN)(VpdBaseAddress + LoadUnaligned32(At));
    }
    // What is left is HII storage, where the value belongs to a variable and the database holds
    // the default. The overlay writes over that default, so the same address serves whether or not
    // the variable exists.
    default: {
      HII_VARIABLE_REF Ref = ConfigDbHiiRef(Db, Token);
      UINT8 *Default = Base(Db) + Ref.DefaultOffset;
      if (ConfigDbStorage(Token) == PCD_STORAGE_HII_STRING) {
        Default = Base(Db) + Db->StringTableStart + LoadUnaligned32(Default);
      }
      OverlayVariable(Db, Index, Ref, Default, GetSize);
      return Default;
    }
  }
}

EFI_STATUS EarlySetWorker(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsPointer) {
  PCD_DATABASE_HEADER *Db = DatabaseFor(TokenNumber);
  if (Db == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = SetCheck(Db, TokenNumber, Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // An Ex token set by its local number gets no callbacks here; EarlySetByGuid calls them with the
  // GUID and Ex number. They run before Store, so a callback that reads the token still sees the
  // old value.
  if (TokenNumber <= PlainCount(Db)) {
    EarlyInvokeCallbacks(0, NULL, TokenNumber, Data, *Size);
  }
  return Store(Db, TokenNumber, Data, Size);
}

EFI_STATUS EarlySetByGuid(UINTN ExTokenNumber, const EFI_GUID *Guid, VOID *Data, UINTN *Size, BOOLEAN IsPointer) {
  UINTN TokenNumber = EarlyExToNumber(Guid, ExTokenNumber);
  if (TokenNumber == 0) {
    return EFI_NOT_FOUND;
  }
  PCD_DATABASE_HEADER *Db = DatabaseFor(TokenNumber);
  if (Db == NULL) {
    return EFI_NOT_FOUND;
  }
  // Checked before the callbacks run, so none hears of a value that is
  // then refused.
  EFI_STATUS Status = SetCheck(Db, TokenNumber, Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EarlyInvokeCallbacks(ExTokenNumber, Guid, TokenNumber, Data, *Size);
  return Store(Db, TokenNumber, Data, Size);
}

UINTN EarlyExToNumber(const EFI_GUID *Guid, UINTN ExTokenNumber) {
  PCD_DATABASE_HEADER *Db = EarlyDatabase();
  // The range test precedes the cast to 32 bits, which would otherwise turn 0x100000001 into Ex
  // number 1. Callers take 0 as not found.
  if (Db == NULL || Guid == NULL || ExTokenNumber > MAX_UINT32) {
    return 0;
  }
  BOOLEAN Known = FALSE;
  UINTN Number = ExTokenToNumber(Db, Guid, (UINT32)ExTokenNumber, &Known);
  ASSERT_TEXT(Known, "MatchGuid != ((void *) 0)");
  return Number;
}

EFI_STATUS EarlyCallbackWorker(BOOLEAN Register, PCD_PPI_CALLBACK Callback, const EFI_GUID *Guid,
                               UINTN TokenNumber) {
  PCD_DATABASE_HEADER *Db = EarlyDatabase();
  PCD_PPI_CALLBACK *Slots = EarlyCallbackSlots();
  if (Db == NULL || Slots == NULL) {
    return EFI_NOT_FOUND;
  }
  if (Guid != NULL) {
    TokenNumber = EarlyExToNumber(Guid, TokenNumber);
    if (TokenNumber == 0) {
      return EFI_NOT_FOUND;
    }
  } else {
    ASSERT_TEXT(TokenNumber <= PlainCount(Db), "TokenNumber + 1 < (PeiNexTokenNumber + 1)");
    // A number past the plain tokens would index past the callback slots.
    if (TokenNumber == 0 || TokenNumber > PlainCount(Db)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  UINT32 Token = ConfigDbLocalToken(Db, TokenNumber - 1);
  ASSERT(!ConfigDbIsHii(Token) && ConfigDbStorage(Token) != PCD_STORAGE_VPD);
  // Sets to HII and VPD tokens are refused in SetCheck, so a callback on one would never be
  // called.
  if (ConfigDbIsHii(Token) || ConfigDbStorage(Token) == PCD_STORAGE_VPD) {
    return EFI_INVALID_PARAMETER;
  }
  PCD_PPI_CALLBACK *Own = Slots + (TokenNumber - 1) * CONFIG_DB_CALLBACK_SLOTS;
  // One loop serves both directions: registering looks for a free slot, cancelling for the
  // callback itself. A callback registered twice takes two slots and needs two cancels; a ninth
  // registration finds no room.
  PCD_PPI_CALLBACK Find = Register ? NULL : Callback;
  for (UINTN I = 0; I < CONFIG_DB_CALLBACK_SLOTS; I++) {
    if (Own[I] == Find) {
      Own[I] = Register ? Callback : NULL;
      return EFI_SUCCESS;
    }
  }
  return Register ? EFI_OUT_OF_RESOURCES : EFI_INVALID_PARAMETER;
}

EFI_STATUS EarlyGetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber) {
  PCD_DATABASE_HEADER *Db = EarlyDatabase();
  if (Db == NULL) {
    return EFI_NOT_FOUND;
  }
  // Starting from 0 with three plain tokens, the calls give 1, 2 and 3, then reset the number to 0
  // and return EFI_NOT_FOUND.
  if (Guid == NULL) {
    UINTN Last = PlainCount(Db);
    if (*TokenNumber > Last) {
      return EFI_NOT_FOUND;
    }
    (*TokenNumber)++;
    if (*TokenNumber > Last) {
      *TokenNumber = 0;
      return EFI_NOT_FOUND;
    }
    return EFI_SUCCESS;
  }
  return ConfigDbExMapNext(Db, Guid, TokenNumber);
}

EFI_STATUS EarlyGetNextTokenSpace(const EFI_GUID **Guid) {
  ASSERT_TEXT(Guid != NULL, "Guid != ((void *) 0)");
  PCD_DATABASE_HEADER *Db = EarlyDatabase();
  if (Guid == NULL || Db == NULL || Db->ExMapCount == 0) {
    return EFI_NOT_FOUND;
  }
  if (*Guid == NULL) {
    *Guid = ConfigDbGuidAt(Db, ConfigDbExMapAt(Db, 0).GuidIndex);
    return EFI_SUCCESS;
  }
  UINT16 GuidIndex = 0;
  if (!ConfigDbGuidIndexOf(Db, *Guid, &GuidIndex)) {
    return EFI_NOT_FOUND;
  }
  UINTN I = 0;
  while (I < Db->ExMapCount && ConfigDbExMapAt(Db, I).GuidIndex != GuidIndex) {
    I++;
  }
  if (I == Db->ExMapCount) {
    return EFI_NOT_FOUND;
  }
  // Token spaces come in the order of their first map entry, so a GUID index already seen further
  // up is skipped. With indexes 2, 2, 0, 2, 1 the walk gives 2, 0, 1, then sets *Guid to NULL and
  // fails.
  for (I++; I < Db->ExMapCount; I++) {
    UINT16 Candidate = ConfigDbExMapAt(Db, I).GuidIndex;
    BOOLEAN Earlier = FALSE;
    for (UINTN J = 0; J < I && !Earlier; J++) {
      Earlier = ConfigDbExMapAt(Db, J).GuidIndex == Candidate;
    }
    if (!Earlier) {
      *Guid = ConfigDbGuidAt(Db, Candidate);
      return EFI_SUCCESS;
    }
  }
  *Guid = NULL;
  return EFI_NOT_FOUND;
}

EFI_STATUS EarlyGetInfo(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  ASSERT(PcdInfo != NULL);
  PCD_DATABASE_HEADER *Db = EarlyDatabase();
  if (PcdInfo == NULL || Db == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Guid == NULL) {
    if (TokenNumber > PlainCount(Db)) {
      return EFI_NOT_FOUND;
    }
    if (TokenNumber == 0) {
      *PcdInfo = {EFI_PCD_TYPE_8, 0, NULL};
      return EFI_SUCCESS;
    }
  } else {
    PCD_EX_MAP_ENTRY Entry;
    if (!ConfigDbExMapFind(Db, Guid, TokenNumber, &Entry)) {
      return EFI_NOT_FOUND;
    }
    // Number 0 with a GUID asks about the token space itself; the entry found merely leads to its
    // name.
    if (TokenNumber == 0) {
      *PcdInfo = {EFI_PCD_TYPE_8, 0, TokenNameOf(TRUE, Db, Entry.TokenNumber - 1, AllocatePoolFor)};
      return EFI_SUCCESS;
    }
    // The token table is indexed by local number, so the Ex number has to be replaced before the
    // lookups below.
    TokenNumber = Entry.TokenNumber;
  }
  PcdInfo->PcdType = (EFI_PCD_TYPE)PiTypeOf(ConfigDbLocalToken(Db, TokenNumber - 1));
  PcdInfo->PcdSize = PeiPcdGetSize(TokenNumber);
  PcdInfo->PcdName = TokenNameOf(FALSE, Db, TokenNumber - 1, AllocatePoolFor);
  return EFI_SUCCESS;
}
