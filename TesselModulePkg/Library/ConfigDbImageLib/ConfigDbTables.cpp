// The lookups both configuration services share, over a database that
// ConfigDbCheck has passed.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/ByteReader.h>
#include <Library/ConfigDbImageLib.h>
#include <Library/DebugLib.h>

namespace {

// Applies no bound: the offset must come from a field that ConfigDbCheck has validated. The result
// may be unaligned, so integers are read from it with LoadUnaligned.
const UINT8 *At(const PCD_DATABASE_HEADER *Db, UINTN Offset) { return reinterpret_cast<const UINT8 *>(Db) + Offset; }

}  // namespace

// Size of the live database, zero fill included: Length 0x400 and ZeroFillSize 0x100 give 0x500.
UINTN ConfigDbSize(const PCD_DATABASE_HEADER *Db) { return (UINTN)Db->Length + Db->ZeroFillSize; }

// LocalIndex counts from 0 and must be below LocalTokenCount; nothing here tests it.
UINT32 ConfigDbLocalToken(const PCD_DATABASE_HEADER *Db, UINTN LocalIndex) {
  return LoadUnaligned32(At(Db, Db->TokenTableStart + 4 * LocalIndex));
}

// A result of 0 marks a pointer token, whose real size is in the size table.
UINTN ConfigDbDatumSize(UINT32 LocalToken) { return (LocalToken & PCD_DATUM_TYPE_MASK) >> PCD_DATUM_TYPE_SHIFT; }

// Returns a pointer into the database, not a copy. The cast relies on the 4-byte alignment that
// the check demands of GuidTableStart.
const EFI_GUID *ConfigDbGuidAt(const PCD_DATABASE_HEADER *Db, UINTN Index) {
  return reinterpret_cast<const EFI_GUID *>(At(Db, Db->GuidTableStart + 16 * Index));
}

// Read field by field because the record may be unaligned. For PCD_STORAGE_HII_STRING,
// DefaultOffset leads to a 4-byte slot holding a string-table offset, not to the default itself.
HII_VARIABLE_REF ConfigDbHiiRef(const PCD_DATABASE_HEADER *Db, UINT32 LocalToken) {
  HII_VARIABLE_REF Ref;
  const UINT8 *Record = At(Db, ConfigDbOffset(LocalToken));
  Ref.NameOffset = LoadUnaligned32(Record);
  Ref.DefaultOffset = LoadUnaligned32(Record + 4);
  Ref.GuidIndex = LoadUnaligned16(Record + 8);
  Ref.ValueOffset = LoadUnaligned16(Record + 10);
  Ref.WriteAttributes = LoadUnaligned32(Record + 12);
  Ref.VariableFlags = Record[16];
  return Ref;
}

const CHAR16 *ConfigDbVariableName(const PCD_DATABASE_HEADER *Db, const HII_VARIABLE_REF &Ref) {
  return reinterpret_cast<const CHAR16 *>(At(Db, Db->StringTableStart + Ref.NameOffset));
}

PCD_EX_MAP_ENTRY ConfigDbExMapAt(const PCD_DATABASE_HEADER *Db, UINTN Index) {
  const UINT8 *Entry = At(Db, Db->ExMapStart + 8 * Index);
  PCD_EX_MAP_ENTRY Out;
  Out.ExTokenNumber = LoadUnaligned32(Entry);
  Out.TokenNumber = LoadUnaligned16(Entry + 4);
  Out.GuidIndex = LoadUnaligned16(Entry + 6);
  return Out;
}

// The table is an 8-byte count followed by 8-byte ids, so with a count of 2 the ids lie at +8 and
// +16.
BOOLEAN ConfigDbSkuListed(const PCD_DATABASE_HEADER *Db, UINT64 SkuId) {
  UINT64 Count = LoadUnaligned64(At(Db, Db->SkuTableStart));
  for (UINT64 I = 0; I < Count; I++) {
    if (LoadUnaligned64(At(Db, Db->SkuTableStart + 8 + 8 * (UINTN)I)) == SkuId) {
      return TRUE;
    }
  }
  return FALSE;
}

// The index is in UINT16 units, two per pointer token (maximum, then current size). With two
// pointer tokens before LocalIndex it returns 4, which is byte 8 of the size table.
UINTN SizeTableIndexOf(const PCD_DATABASE_HEADER *Db, UINTN LocalIndex) {
  UINTN Pointers = 0;
  for (UINTN I = 0; I < LocalIndex; I++) {
    Pointers += ConfigDbIsPointer(ConfigDbLocalToken(Db, I)) ? 1 : 0;
  }
  return 2 * Pointers;
}

UINTN GetPointerSize(UINTN LocalIndex, UINTN *MaxSize, const PCD_DATABASE_HEADER *Db) {
  UINT32 Token = ConfigDbLocalToken(Db, LocalIndex);
  ASSERT(ConfigDbIsPointer(Token));
  // Repeats the ASSERT's test so that builds without asserts still return zero sizes.
  if (!ConfigDbIsPointer(Token)) {
    *MaxSize = 0;
    return 0;
  }
  const UINT8 *Pair = At(Db, Db->SizeTableStart + 2 * SizeTableIndexOf(Db, LocalIndex));
  *MaxSize = LoadUnaligned16(Pair);
  // A VPD value lies outside the database and SetPointerSize refuses it, so its maximum serves as
  // its size.
  if (ConfigDbStorage(Token) == PCD_STORAGE_VPD) {
    return *MaxSize;
  }
  return LoadUnaligned16(Pair + 2);
}

// FALSE has two causes: a token that cannot be resized leaves *Size alone, while a size that is
// too large replaces it with the maximum. With a maximum of 32, asking for 40 returns FALSE and
// 32.
BOOLEAN SetPointerSize(UINTN LocalIndex, UINTN *Size, PCD_DATABASE_HEADER *Db) {
  UINT32 Token = ConfigDbLocalToken(Db, LocalIndex);
  ASSERT(ConfigDbIsPointer(Token));
  ASSERT(ConfigDbStorage(Token) != PCD_STORAGE_VPD);
  if (!ConfigDbIsPointer(Token) || ConfigDbStorage(Token) == PCD_STORAGE_VPD) {
    return FALSE;
  }
  UINT8 *Pair = reinterpret_cast<UINT8 *>(Db) + Db->SizeTableStart + 2 * SizeTableIndexOf(Db, LocalIndex);
  UINT16 Max = LoadUnaligned16(Pair);
  if (*Size > Max) {
    *Size = Max;
    return FALSE;
  }
  StoreUnaligned16(Pair + 2, (UINT16)*Size);
  return TRUE;
}

UINT32 PiTypeOf(UINT32 LocalToken) {
  switch (ConfigDbDatumSize(LocalToken)) {
    // UINT8 and BOOLEAN share this size; only the BOOLEAN bit tells them apart.
    case 1:
      return (LocalToken & PCD_DATUM_TYPE_BOOLEAN_BIT) != 0 ? EFI_PCD_TYPE_BOOL : EFI_PCD_TYPE_8;
    case 2:
      return EFI_PCD_TYPE_16;
    case 4:
      return EFI_PCD_TYPE_32;
    case 8:
      return EFI_PCD_TYPE_64;
    case 0:
      return EFI_PCD_TYPE_PTR;
    default:
      ASSERT(FALSE);
      return EFI_PCD_TYPE_8;
  }
}

CHAR8 *TokenNameOf(BOOLEAN OnlyTokenSpace, const PCD_DATABASE_HEADER *Db, UINTN LocalIndex,
                   CONFIG_DB_ALLOCATE_ZERO Allocate) {
  if (Db->NameTableStart == 0) {
    return NULL;
  }
  const UINT8 *Entry = At(Db, Db->NameTableStart + 8 * LocalIndex);
  const CHAR8 *Space = reinterpret_cast<const CHAR8 *>(At(Db, Db->StringTableStart + LoadUnaligned32(Entry)));
  const CHAR8 *Token = reinterpret_cast<const CHAR8 *>(At(Db, Db->StringTableStart + LoadUnaligned32(Entry + 4)));
  UINTN SpaceLength = AsciiStrLength(Space);
  if (OnlyTokenSpace) {
    CHAR8 *Copy = static_cast<CHAR8 *>(Allocate(SpaceLength + 1));
    if (Copy != NULL) {
      MemCopy(Copy, Space, SpaceLength + 1);
    }
    return Copy;
  }
  UINTN TokenLength = AsciiStrLength(Token);
  // The 2 extra bytes are the dot and the terminator: lengths 2 and 3 need 7 bytes.
  CHAR8 *Name = static_cast<CHAR8 *>(Allocate(SpaceLength + TokenLength + 2));
  ASSERT(Name != NULL);
  if (Name == NULL) {
    return NULL;
  }
  MemCopy(Name, Space, SpaceLength);
  Name[SpaceLength] = '.';
  // No terminator is copied, so the last byte must already be zero: Allocate has to return zeroed
  // memory.
  MemCopy(Name + SpaceLength + 1, Token, TokenLength);
  return Name;
}

VOID *MemFindGuid(const VOID *Buffer, UINTN Length, const EFI_GUID *Guid) {
  ASSERT(((UINTN)Buffer & 3) == 0);
  ASSERT(Length % sizeof(EFI_GUID) == 0);
  const UINT8 *Bytes = static_cast<const UINT8 *>(Buffer);
  for (UINTN At = 0; At + sizeof(EFI_GUID) <= Length; At += sizeof(EFI_GUID)) {
    if (CompareGuid(reinterpret_cast<const EFI_GUID *>(Bytes + At), Guid)) {
      return const_cast<UINT8 *>(Bytes + At);
    }
  }
  return NULL;
}

BOOLEAN ConfigDbGuidIndexOf(const PCD_DATABASE_HEADER *Db, const EFI_GUID *Guid, UINT16 *GuidIndex) {
  // With no GUIDs the check does not validate GuidTableStart, so it must not be followed.
  if (Db->GuidCount == 0) {
    return FALSE;
  }
  const UINT8 *Table = At(Db, Db->GuidTableStart);
  const UINT8 *Match = static_cast<const UINT8 *>(MemFindGuid(Table, 16 * (UINTN)Db->GuidCount, Guid));
  if (Match == NULL) {
    return FALSE;
  }
  *GuidIndex = (UINT16)((Match - Table) / 16);
  return TRUE;
}

// Returning 0 is unambiguous because the check admits only ex-map token numbers of 1 or more.
// GuidKnown separates an unknown GUID from an unknown number under a known one.
UINTN ExTokenToNumber(const PCD_DATABASE_HEADER *Db, const EFI_GUID *Guid, UINT32 ExTokenNumber,
                      BOOLEAN *GuidKnown) {
  *GuidKnown = FALSE;
  UINT16 GuidIndex = 0;
  if (!ConfigDbGuidIndexOf(Db, Guid, &GuidIndex)) {
    return 0;
  }
  *GuidKnown = TRUE;
  for (UINTN I = 0; I < Db->ExMapCount; I++) {
    PCD_EX_MAP_ENTRY Entry = ConfigDbExMapAt(Db, I);
    if (Entry.GuidIndex == GuidIndex && Entry.ExTokenNumber == ExTokenNumber) {
      return Entry.TokenNumber;
    }
  }
  return 0;
}

// With ex tokens 5 and 9 under Guid, successive calls turn 0 into 5, 5 into 9, and 9 into 0 with
// EFI_NOT_FOUND. A number not in the list also gives EFI_NOT_FOUND but stays unchanged.
EFI_STATUS ConfigDbExMapNext(const PCD_DATABASE_HEADER *Db, const EFI_GUID *Guid, UINTN *TokenNumber) {
  UINT16 GuidIndex = 0;
  if (Db->ExMapCount == 0 || !ConfigDbGuidIndexOf(Db, Guid, &GuidIndex)) {
    return EFI_NOT_FOUND;
  }
  BOOLEAN Found = FALSE;
  for (UINTN I = 0; I < Db->ExMapCount; I++) {
    PCD_EX_MAP_ENTRY Entry = ConfigDbExMapAt(Db, I);
    if (Entry.GuidIndex != GuidIndex) {
      continue;
    }
    if (*TokenNumber == 0 || Found) {
      *TokenNumber = Entry.ExTokenNumber;
      return EFI_SUCCESS;
    }
    Found = Entry.ExTokenNumber == *TokenNumber;
  }
  if (Found) {
    *TokenNumber = 0;
  }
  return EFI_NOT_FOUND;
}

BOOLEAN ConfigDbExMapFind(const PCD_DATABASE_HEADER *Db, const EFI_GUID *Guid, UINTN ExTokenNumber,
                          PCD_EX_MAP_ENTRY *Entry) {
  UINT16 GuidIndex = 0;
  if (Db->ExMapCount == 0 || !ConfigDbGuidIndexOf(Db, Guid, &GuidIndex)) {
    return FALSE;
  }
  for (UINTN I = 0; I < Db->ExMapCount; I++) {
    *Entry = ConfigDbExMapAt(Db, I);
    // An ExTokenNumber of 0 matches the GUID's first entry, which answers whether the GUID has any
    // ex token. After FALSE, *Entry may hold an unrelated entry.
    if (Entry->GuidIndex == GuidIndex && (ExTokenNumber == 0 || Entry->ExTokenNumber == ExTokenNumber)) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS ApplySkuDeltas(PCD_DATABASE_HEADER *Db, UINTN DbSize, const VOID *Image, UINTN ImageLength,
                          UINT64 SkuId) {
  ByteReader Bytes(Image, ImageLength);
  // Images lie in sections that are only 4-byte aligned: fields are read out.
  if (!Bytes.Contains(0, sizeof(PCD_DATABASE_HEADER))) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINT64 Limit = Bytes.Le32(32) < ImageLength ? Bytes.Le32(32) : ImageLength;
  // Records start at the next multiple of 8, so 0x123 becomes 0x128. The step at the loop's end
  // rounds the same way and keeps At aligned.
  UINT64 At = ALIGN_VALUE((UINT64)Bytes.Le32(20), 8);
  while (RangeInside(At, PCD_SKU_RECORD_HEADER_SIZE, Limit)) {
    UINT32 Length = Bytes.Le32(At + 16);
    // The image check refuses these; a bad record is never walked past.
    if (Length < PCD_SKU_RECORD_HEADER_SIZE || !RangeInside(At, Length, Limit)) {
      return EFI_VOLUME_CORRUPTED;
    }
    if (Bytes.Le64(At) == SkuId && Bytes.Le64(At + 8) == 0) {
      // All offsets are tested before the first write, so a bad delta leaves the database
      // untouched.
      for (UINT64 D = At + PCD_SKU_RECORD_HEADER_SIZE; D + 4 <= At + Length; D += 4) {
        if ((Bytes.Le32(D) & 0xFFFFFF) >= DbSize) {
          return EFI_VOLUME_CORRUPTED;
        }
      }
      for (UINT64 D = At + PCD_SKU_RECORD_HEADER_SIZE; D + 4 <= At + Length; D += 4) {
        UINT32 Delta = Bytes.Le32(D);
        // The low 24 bits are the offset and the top byte the new value: 0x5A000120 stores 0x5A at
        // offset 0x120.
        reinterpret_cast<UINT8 *>(Db)[Delta & 0xFFFFFF] = (UINT8)(Delta >> 24);
      }
      // A delta may change a pointer token's current size, never past its
      // maximum, which the room for its value is made for.
      UINT8 *Pair = reinterpret_cast<UINT8 *>(Db) + Db->SizeTableStart;
      // Pair advances only on pointer tokens, in step with SizeTableIndexOf. Reading the token
      // table after the writes relies on CheckDeltaTargets having kept deltas off it.
      for (UINTN I = 0; I < Db->LocalTokenCount; I++) {
        if (ConfigDbIsPointer(ConfigDbLocalToken(Db, I))) {
          if (LoadUnaligned16(Pair + 2) > LoadUnaligned16(Pair)) {
            StoreUnaligned16(Pair + 2, LoadUnaligned16(Pair));
          }
          Pair += 4;
        }
      }
      return EFI_SUCCESS;
    }
    At += ALIGN_VALUE((UINT64)Length, 8);
  }
  // No record matched, and the database is unchanged.
  return EFI_NOT_FOUND;
}
