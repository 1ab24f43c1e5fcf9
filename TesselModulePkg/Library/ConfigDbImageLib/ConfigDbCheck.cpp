// The whole check of a configuration database, done once where the bytes
// come in, so that no later access needs a bound of its own: the services
// index tables, follow token offsets and apply SKU deltas at offsets that
// this check has placed inside the database.
#include <Library/ByteReader.h>
#include <Library/ConfigDbImageLib.h>

namespace {

constexpr EFI_GUID kSignature = PCD_DATABASE_SIGNATURE_GUID;

// The live database as the check sees it: the stored bytes up to Stored,
// zeros from there to Size.
struct DbView {
  ByteReader Bytes;
  UINT64 Stored;
  UINT64 Size;

  BOOLEAN Inside(UINT64 Offset, UINT64 Length) const { return RangeInside(Offset, Length, Size); }
  // A UINT32 of the live database; the zero fill reads as 0.
  UINT32 Le32(UINT64 Offset) const { return Offset + 4 <= Stored ? Bytes.Le32(Offset) : 0; }
  UINT16 Le16(UINT64 Offset) const { return Offset + 2 <= Stored ? Bytes.Le16(Offset) : 0; }
};

struct Checker {
  DbView Db;
  const CHAR8 *Problem = NULL;
  UINT32 StringTable = 0;

  BOOLEAN Fail(const CHAR8 *Text) {
    if (Problem == NULL) {
      Problem = Text;
    }
    return FALSE;
  }

  // A table of Count entries of Width bytes at Start, inside the stored part.
  BOOLEAN Table(UINT64 Start, UINT64 Count, UINT64 Width, const CHAR8 *Text) {
    UINT64 Bytes = 0;
    if (Start < sizeof(PCD_DATABASE_HEADER) || !MultiplyWithoutWrap(Count, Width, &Bytes) ||
        !RangeInside(Start, Bytes, Db.Stored)) {
      return Fail(Text);
    }
    return TRUE;
  }

  // A NUL-terminated string of Width-byte characters at string-table
  // offset Offset, inside the stored part.
  BOOLEAN Terminated(UINT64 Offset, UINTN Width, const CHAR8 *Text) {
    UINT64 At = 0;
    if (!AddWithoutWrap(StringTable, Offset, &At)) {
      return Fail(Text);
    }
    for (; RangeInside(At, Width, Db.Stored); At += Width) {
      if ((Width == 1 ? Db.Bytes.Le8(At) : Db.Bytes.Le16(At)) == 0) {
        return TRUE;
      }
    }
    return Fail(Text);
  }

  // Size bytes at string-table offset Offset, inside the live database.
  BOOLEAN StringRoom(UINT64 Offset, UINT64 Size, const CHAR8 *Text) {
    UINT64 At = 0;
    if (!AddWithoutWrap(StringTable, Offset, &At) || !Db.Inside(At, Size)) {
      return Fail(Text);
    }
    return TRUE;
  }
};

BOOLEAN DatumTypeKnown(UINT32 Type) { return Type == 0 || Type == 1 || Type == 2 || Type == 4 || Type == 8; }

BOOLEAN StorageKnown(UINT32 Storage) {
  return Storage == PCD_STORAGE_PLAIN || Storage == PCD_STORAGE_STRING || Storage == PCD_STORAGE_VPD ||
         Storage == PCD_STORAGE_HII || Storage == PCD_STORAGE_HII_STRING;
}

// Checks one token; MaxSize is its size-table maximum (pointer tokens) or
// its datum size.
BOOLEAN CheckToken(Checker &C, const PCD_DATABASE_HEADER &H, UINT32 Token, UINT64 Size) {
  UINT32 Offset = Token & PCD_TOKEN_OFFSET_MASK;
  UINT32 Storage = Token & PCD_STORAGE_MASK;
  // Bit 29 would land in the offset: no generated image sets it.
  if ((Token & 0x20000000U) != 0 || Offset < sizeof(PCD_DATABASE_HEADER)) {
    return C.Fail("a token's offset lies outside the data");
  }
  switch (Storage) {
    case PCD_STORAGE_PLAIN:
      return C.Db.Inside(Offset, Size) || C.Fail("a token's datum lies outside the database");
    case PCD_STORAGE_STRING:
      if (!C.Db.Inside(Offset, 4)) {
        return C.Fail("a string token's slot lies outside the database");
      }
      return C.StringRoom(C.Db.Le32(Offset), Size, "a string token's value lies outside the database");
    case PCD_STORAGE_VPD:
      return C.Db.Inside(Offset, 4) || C.Fail("a VPD token's slot lies outside the database");
    default: {
      if (!C.Db.Inside(Offset, HII_VARIABLE_REF_READ_SIZE)) {
        return C.Fail("an HII token's record lies outside the database");
      }
      UINT32 Name = C.Db.Le32(Offset);
      UINT32 Default = C.Db.Le32(Offset + 4);
      UINT16 Guid = C.Db.Le16(Offset + 8);
      if (Guid >= H.GuidCount) {
        return C.Fail("an HII token names a GUID the table lacks");
      }
      if (!C.Terminated(Name, 2, "an HII token's variable name is not terminated")) {
        return FALSE;
      }
      if (Storage == PCD_STORAGE_HII_STRING) {
        if (!C.Db.Inside(Default, 4)) {
          return C.Fail("an HII token's default lies outside the database");
        }
        return C.StringRoom(C.Db.Le32(Default), Size, "an HII token's default lies outside the database");
      }
      return C.Db.Inside(Default, Size) || C.Fail("an HII token's default lies outside the database");
    }
  }
}

BOOLEAN CheckTokens(Checker &C, const PCD_DATABASE_HEADER &H) {
  if (!C.Table(H.TokenTableStart, H.LocalTokenCount, 4, "the token table lies outside the database")) {
    return FALSE;
  }
  UINT64 Pointers = 0;
  for (UINTN I = 0; I < H.LocalTokenCount; I++) {
    Pointers += ((C.Db.Bytes.Le32(H.TokenTableStart + 4 * I) & PCD_DATUM_TYPE_MASK) == 0) ? 1 : 0;
  }
  if (Pointers != 0 && !C.Table(H.SizeTableStart, Pointers, 4, "the size table lies outside the database")) {
    return FALSE;
  }
  UINT64 Pair = 0;
  for (UINTN I = 0; I < H.LocalTokenCount; I++) {
    UINT32 Token = C.Db.Bytes.Le32(H.TokenTableStart + 4 * I);
    UINT32 Type = (Token & PCD_DATUM_TYPE_MASK) >> PCD_DATUM_TYPE_SHIFT;
    UINT32 Storage = Token & PCD_STORAGE_MASK;
    if (!DatumTypeKnown(Type)) {
      return C.Fail("a token has an unknown datum type");
    }
    if (!StorageKnown(Storage)) {
      return C.Fail("a token has an unknown storage kind");
    }
    if ((Token & PCD_DATUM_TYPE_BOOLEAN_BIT) != 0 && Type != 1) {
      return C.Fail("a BOOLEAN token is not one byte");
    }
    UINT64 Size = Type;
    if (Type == 0) {
      UINT16 Max = C.Db.Bytes.Le16(H.SizeTableStart + 4 * Pair);
      UINT16 Current = C.Db.Bytes.Le16(H.SizeTableStart + 4 * Pair + 2);
      Pair++;
      if (Current > Max) {
        return C.Fail("a pointer token's size is above its maximum");
      }
      Size = Max;
    }
    if (!CheckToken(C, H, Token, Size)) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN CheckExMap(Checker &C, const PCD_DATABASE_HEADER &H, UINTN FirstToken) {
  if (H.ExMapCount > H.LocalTokenCount) {
    return C.Fail("the ex map has more entries than the database has tokens");
  }
  if (H.ExMapCount != 0 && !C.Table(H.ExMapStart, H.ExMapCount, 8, "the ex map lies outside the database")) {
    return FALSE;
  }
  // Ex tokens are the last ExMapCount local tokens.
  UINT64 FirstEx = FirstToken + H.LocalTokenCount - H.ExMapCount + 1;
  UINT64 LastEx = FirstToken + H.LocalTokenCount;
  for (UINTN I = 0; I < H.ExMapCount; I++) {
    UINT16 Number = C.Db.Bytes.Le16(H.ExMapStart + 8 * I + 4);
    UINT16 Guid = C.Db.Bytes.Le16(H.ExMapStart + 8 * I + 6);
    if (Number < FirstEx || Number > LastEx) {
      return C.Fail("an ex-map entry names no ex token of this database");
    }
    if (Guid >= H.GuidCount) {
      return C.Fail("an ex-map entry names a GUID the table lacks");
    }
  }
  return TRUE;
}

BOOLEAN CheckTables(Checker &C, const PCD_DATABASE_HEADER &H) {
  if (H.GuidCount != 0 &&
      (!C.Table(H.GuidTableStart, H.GuidCount, 16, "the GUID table lies outside the database") ||
       (H.GuidTableStart & 3) != 0)) {
    return C.Fail("the GUID table is not 4-byte aligned");
  }
  if (H.StringTableStart < sizeof(PCD_DATABASE_HEADER) || H.StringTableStart > C.Db.Stored) {
    return C.Fail("the string table lies outside the database");
  }
  UINT64 Skus = C.Db.Bytes.Le64(H.SkuTableStart);
  if (!C.Table(H.SkuTableStart, 1, 8, "the SKU table lies outside the database") ||
      Skus > C.Db.Stored || !C.Table((UINT64)H.SkuTableStart + 8, Skus, 8, "the SKU table lies outside the database")) {
    return C.Fail("the SKU table lies outside the database");
  }
  if (H.NameTableStart != 0) {
    if (!C.Table(H.NameTableStart, H.LocalTokenCount, 8, "the name table lies outside the database")) {
      return FALSE;
    }
    for (UINTN I = 0; I < H.LocalTokenCount; I++) {
      if (!C.Terminated(C.Db.Bytes.Le32(H.NameTableStart + 8 * I), 1, "a token's name is not terminated") ||
          !C.Terminated(C.Db.Bytes.Le32(H.NameTableStart + 8 * I + 4), 1, "a token's name is not terminated")) {
        return FALSE;
      }
    }
  }
  return TRUE;
}

BOOLEAN CheckSkuRecords(Checker &C, const ByteReader &Image, const PCD_DATABASE_HEADER &H) {
  UINT64 At = 0;
  if (!AlignUpWithoutWrap(H.Length, 8, &At)) {
    return C.Fail("a SKU record is cut short");
  }
  while (At < H.ImageLength) {
    if (!RangeInside(At, PCD_SKU_RECORD_HEADER_SIZE, H.ImageLength)) {
      return C.Fail("a SKU record is cut short");
    }
    UINT32 Length = Image.Le32(At + 16);
    // A length below the header would never move on to the next record.
    if (Length < PCD_SKU_RECORD_HEADER_SIZE || (Length - PCD_SKU_RECORD_HEADER_SIZE) % 4 != 0 ||
        !RangeInside(At, Length, H.ImageLength)) {
      return C.Fail("a SKU record has a bad length");
    }
    for (UINT64 D = At + PCD_SKU_RECORD_HEADER_SIZE; D < At + Length; D += 4) {
      if ((Image.Le32(D) & 0xFFFFFF) >= C.Db.Size) {
        return C.Fail("a SKU delta lies outside the database");
      }
    }
    AlignUpWithoutWrap(At + Length, 8, &At);
  }
  return TRUE;
}

// --- What may be written ---------------------------------------------------
//
// Sets, HII reads and SKU deltas write into the live database. None of them
// may land on what the services only read (the header, the tables, a
// token's record or slot, a name, a size-table maximum): that would undo
// this check after the fact.

// Length of the NUL-terminated string of Width-byte characters at At,
// terminator included (already known to be terminated).
UINT64 TerminatedLength(const Checker &C, UINT64 At, UINTN Width) {
  UINT64 Length = 0;
  while (RangeInside(At + Length, Width, C.Db.Stored) &&
         (Width == 1 ? C.Db.Bytes.Le8(At + Length) : C.Db.Bytes.Le16(At + Length)) != 0) {
    Length += Width;
  }
  return Length + Width;
}

BOOLEAN Overlaps(UINT64 A, UINT64 LengthA, UINT64 B, UINT64 LengthB) { return RangesOverlap(A, LengthA, B, LengthB); }

// Does [Start, Start + Length) touch anything that is only read?
BOOLEAN TouchesReadOnly(const Checker &C, const PCD_DATABASE_HEADER &H, UINT64 Start, UINT64 Length) {
  const UINT64 Skus = C.Db.Bytes.Le64(H.SkuTableStart);
  const UINT64 Fixed[][2] = {
      {0, sizeof(PCD_DATABASE_HEADER)},
      {H.TokenTableStart, 4ULL * H.LocalTokenCount},
      {H.ExMapStart, 8ULL * H.ExMapCount},
      {H.GuidTableStart, 16ULL * H.GuidCount},
      {H.SkuTableStart, 8 + 8 * Skus},
      {H.NameTableStart, H.NameTableStart == 0 ? 0 : 8ULL * H.LocalTokenCount},
  };
  for (const auto &R : Fixed) {
    if (Overlaps(Start, Length, R[0], R[1])) {
      return TRUE;
    }
  }
  UINT64 Pair = 0;
  for (UINTN I = 0; I < H.LocalTokenCount; I++) {
    UINT32 Token = C.Db.Bytes.Le32(H.TokenTableStart + 4 * I);
    UINT32 Offset = Token & PCD_TOKEN_OFFSET_MASK;
    UINT32 Storage = Token & PCD_STORAGE_MASK;
    if ((Token & PCD_DATUM_TYPE_MASK) == 0) {
      // The maximum of the pair; the current size after it may change.
      if (Overlaps(Start, Length, H.SizeTableStart + 4 * Pair, 2)) {
        return TRUE;
      }
      Pair++;
    }
    if ((Storage == PCD_STORAGE_STRING || Storage == PCD_STORAGE_VPD) && Overlaps(Start, Length, Offset, 4)) {
      return TRUE;
    }
    if (Storage == PCD_STORAGE_HII || Storage == PCD_STORAGE_HII_STRING) {
      UINT64 Name = (UINT64)C.StringTable + C.Db.Le32(Offset);
      if (Overlaps(Start, Length, Offset, HII_VARIABLE_REF_READ_SIZE) ||
          Overlaps(Start, Length, Name, TerminatedLength(C, Name, 2)) ||
          (Storage == PCD_STORAGE_HII_STRING && Overlaps(Start, Length, C.Db.Le32(Offset + 4), 4))) {
        return TRUE;
      }
    }
    if (H.NameTableStart != 0) {
      for (UINTN Half = 0; Half < 2; Half++) {
        UINT64 Name = (UINT64)C.StringTable + C.Db.Bytes.Le32(H.NameTableStart + 8 * I + 4 * Half);
        if (Overlaps(Start, Length, Name, TerminatedLength(C, Name, 1))) {
          return TRUE;
        }
      }
    }
  }
  return FALSE;
}

// Does [Start, Start + Length) touch a pointer token's current size? Only
// its own sets (and SKU deltas, which are clamped) may change one: a value
// written over it would let a size pass its maximum.
BOOLEAN TouchesCurrentSize(const Checker &C, const PCD_DATABASE_HEADER &H, UINT64 Start, UINT64 Length) {
  UINT64 Pair = 0;
  for (UINTN I = 0; I < H.LocalTokenCount; I++) {
    if ((C.Db.Bytes.Le32(H.TokenTableStart + 4 * I) & PCD_DATUM_TYPE_MASK) == 0) {
      if (Overlaps(Start, Length, H.SizeTableStart + 4 * Pair + 2, 2)) {
        return TRUE;
      }
      Pair++;
    }
  }
  return FALSE;
}

BOOLEAN CheckWrites(Checker &C, const PCD_DATABASE_HEADER &H) {
  UINT64 Pair = 0;
  for (UINTN I = 0; I < H.LocalTokenCount; I++) {
    UINT32 Token = C.Db.Bytes.Le32(H.TokenTableStart + 4 * I);
    UINT32 Offset = Token & PCD_TOKEN_OFFSET_MASK;
    UINT32 Storage = Token & PCD_STORAGE_MASK;
    UINT64 Size = (Token & PCD_DATUM_TYPE_MASK) >> PCD_DATUM_TYPE_SHIFT;
    if (Size == 0) {
      // Sets change the current size, the half after the maximum.
      if (TouchesReadOnly(C, H, H.SizeTableStart + 4 * Pair + 2, 2)) {
        return C.Fail("a token's value lies on the database's own tables");
      }
      Size = C.Db.Bytes.Le16(H.SizeTableStart + 4 * Pair);
      Pair++;
    }
    UINT64 At = Offset;
    if (Storage == PCD_STORAGE_VPD) {
      continue;  // written nowhere: outside the database
    }
    if (Storage == PCD_STORAGE_STRING) {
      At = (UINT64)C.StringTable + C.Db.Le32(Offset);
    } else if (Storage == PCD_STORAGE_HII) {
      At = C.Db.Le32(Offset + 4);
    } else if (Storage == PCD_STORAGE_HII_STRING) {
      At = (UINT64)C.StringTable + C.Db.Le32(C.Db.Le32(Offset + 4));
    }
    if (TouchesReadOnly(C, H, At, Size) || TouchesCurrentSize(C, H, At, Size)) {
      return C.Fail("a token's value lies on the database's own tables");
    }
  }
  return TRUE;
}

BOOLEAN CheckDeltaTargets(Checker &C, const ByteReader &Image, const PCD_DATABASE_HEADER &H) {
  UINT64 At = 0;
  AlignUpWithoutWrap(H.Length, 8, &At);
  while (At < H.ImageLength) {
    UINT32 Length = Image.Le32(At + 16);
    for (UINT64 D = At + PCD_SKU_RECORD_HEADER_SIZE; D < At + Length; D += 4) {
      if (TouchesReadOnly(C, H, Image.Le32(D) & 0xFFFFFF, 1)) {
        return C.Fail("a SKU delta lies on the database's own tables");
      }
    }
    AlignUpWithoutWrap(At + Length, 8, &At);
  }
  return TRUE;
}

}  // namespace

EFI_STATUS ConfigDbCheck(const VOID *Bytes, UINTN Size, ConfigDbForm Form, UINTN FirstToken,
                         const CHAR8 **Problem) {
  ByteReader Image(Bytes, Size);
  PCD_DATABASE_HEADER H;
  const CHAR8 *Local = NULL;
  const CHAR8 **Out = Problem != NULL ? Problem : &Local;
  *Out = NULL;
  if (!Image.Read(0, H)) {
    *Out = "the image is shorter than its header";
    return EFI_VOLUME_CORRUPTED;
  }
  if (__builtin_memcmp(&H.Signature, &kSignature, sizeof(EFI_GUID)) != 0) {
    *Out = "the image has no database signature";
    return EFI_VOLUME_CORRUPTED;
  }
  if (H.FormatVersion != PCD_DATABASE_FORMAT_VERSION) {
    *Out = "the image has another format version";
    return EFI_VOLUME_CORRUPTED;
  }
  UINT64 DbSize = (UINT64)H.Length + H.ZeroFillSize;
  // SKU deltas address 24 bits: no database of ours is larger.
  if (H.Length < sizeof(PCD_DATABASE_HEADER) || DbSize > 0x1000000) {
    *Out = "the database has a bad length";
    return EFI_VOLUME_CORRUPTED;
  }
  if (Form == ConfigDbForm::Image) {
    if (H.ImageLength < H.Length || H.ImageLength > Size) {
      *Out = "the image is shorter than it says";
      return EFI_VOLUME_CORRUPTED;
    }
  } else if (DbSize > Size) {
    *Out = "the database is shorter than it says";
    return EFI_VOLUME_CORRUPTED;
  }
  Checker C;
  // An image stores its first Length bytes; a live database all of them,
  // the zero fill holding what was set there.
  UINT64 Stored = Form == ConfigDbForm::Image ? H.Length : DbSize;
  C.Db = {Image.Sub(0, Stored), Stored, DbSize};
  C.StringTable = H.StringTableStart;
  BOOLEAN Sound = CheckTables(C, H) && CheckTokens(C, H) && CheckExMap(C, H, FirstToken) && CheckWrites(C, H) &&
                  (Form == ConfigDbForm::Database || (CheckSkuRecords(C, Image, H) && CheckDeltaTargets(C, Image, H)));
  if (!Sound) {
    *Out = C.Problem;
    return EFI_VOLUME_CORRUPTED;
  }
  return EFI_SUCCESS;
}
