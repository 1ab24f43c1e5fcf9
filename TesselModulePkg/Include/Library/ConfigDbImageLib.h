// Reading configuration database images and live databases: the one check
// that makes every later access safe, and the table lookups both phases
// share.
//
// ConfigDbCheck reads its input only through the checked reader. Every
// other function here works on a database that passed it (and on its live
// copy, whose tables do not change shape), so it reads fields in place.
#pragma once

#include <Uefi.h>
#include <Guid/ConfigDbImage.h>

// What ConfigDbCheck is given.
enum class ConfigDbForm : UINT8 {
  // A whole image, as the generator wrote it: at least ImageLength bytes.
  Image,
  // A live database: at least Length + ZeroFillSize bytes, no SKU records.
  Database,
};

// Checks the bytes completely: header, every table inside the database,
// every token's datum, record, string and size-table pair inside it, names
// terminated, ex-map entries naming ex tokens of this database (token
// numbers FirstToken + 1 .. FirstToken + LocalTokenCount) and known GUIDs,
// and (for an image) every SKU record and delta offset. EFI_SUCCESS, or
// EFI_VOLUME_CORRUPTED with *Problem naming the first fault.
EFI_STATUS ConfigDbCheck(const VOID *Bytes, UINTN Size, ConfigDbForm Form, UINTN FirstToken,
                         const CHAR8 **Problem);

// Bytes of the live database: Length + ZeroFillSize.
UINTN ConfigDbSize(const PCD_DATABASE_HEADER *Db);

// The local token of local index LocalIndex (0-based).
UINT32 ConfigDbLocalToken(const PCD_DATABASE_HEADER *Db, UINTN LocalIndex);
// Its datum size by type (1, 2, 4, 8; 0 for pointer tokens).
UINTN ConfigDbDatumSize(UINT32 LocalToken);
inline BOOLEAN ConfigDbIsPointer(UINT32 LocalToken) {
  return (LocalToken & PCD_DATUM_TYPE_MASK) == (PCD_DATUM_TYPE_POINTER << PCD_DATUM_TYPE_SHIFT);
}
inline UINT32 ConfigDbStorage(UINT32 LocalToken) { return LocalToken & PCD_STORAGE_MASK; }
inline BOOLEAN ConfigDbIsHii(UINT32 LocalToken) {
  return ConfigDbStorage(LocalToken) == PCD_STORAGE_HII || ConfigDbStorage(LocalToken) == PCD_STORAGE_HII_STRING;
}
inline UINT32 ConfigDbOffset(UINT32 LocalToken) { return LocalToken & PCD_TOKEN_OFFSET_MASK; }

// The GUID of GUID-table entry Index, the name of an HII record, the record.
const EFI_GUID *ConfigDbGuidAt(const PCD_DATABASE_HEADER *Db, UINTN Index);
const CHAR16 *ConfigDbVariableName(const PCD_DATABASE_HEADER *Db, const HII_VARIABLE_REF &Ref);
HII_VARIABLE_REF ConfigDbHiiRef(const PCD_DATABASE_HEADER *Db, UINT32 LocalToken);
// Ex-map entry Index, and the SKU-id table.
PCD_EX_MAP_ENTRY ConfigDbExMapAt(const PCD_DATABASE_HEADER *Db, UINTN Index);
BOOLEAN ConfigDbSkuListed(const PCD_DATABASE_HEADER *Db, UINT64 SkuId);

// UINT16 index of the size pair of local index LocalIndex: 2 x the pointer
// tokens before it.
UINTN SizeTableIndexOf(const PCD_DATABASE_HEADER *Db, UINTN LocalIndex);
// The token's current size (its MaxSize for VPD tokens); *MaxSize its
// maximum. A token that is no pointer is an assertion (0 returned).
UINTN GetPointerSize(UINTN LocalIndex, UINTN *MaxSize, const PCD_DATABASE_HEADER *Db);
// Sets the current size to *Size when it is at most MaxSize (TRUE); else
// *Size becomes MaxSize (FALSE). No pointer, or a VPD token: assertion.
BOOLEAN SetPointerSize(UINTN LocalIndex, UINTN *Size, PCD_DATABASE_HEADER *Db);
// The PI type of a local token; an unknown datum type is an assertion.
UINT32 PiTypeOf(UINT32 LocalToken);

// The pool a phase allocates zeroed blocks from.
typedef VOID *(*CONFIG_DB_ALLOCATE_ZERO)(UINTN Size);
// "Space.Token" (or only the space's name) in a new block; NULL without a
// name table or when the block cannot be had (an assertion for the full
// name).
CHAR8 *TokenNameOf(BOOLEAN OnlyTokenSpace, const PCD_DATABASE_HEADER *Db, UINTN LocalIndex,
                   CONFIG_DB_ALLOCATE_ZERO Allocate);

// The first GUID-sized step of Buffer equal to Guid. Buffer 4-aligned and
// Length a multiple of 16 (assertions).
VOID *MemFindGuid(const VOID *Buffer, UINTN Length, const EFI_GUID *Guid);

// *GuidIndex becomes the GUID-table index of Guid in Db; FALSE when the
// table does not hold it.
BOOLEAN ConfigDbGuidIndexOf(const PCD_DATABASE_HEADER *Db, const EFI_GUID *Guid, UINT16 *GuidIndex);

// The token number that the ex map gives (Guid, ExTokenNumber); 0 when the
// pair is not mapped. *GuidKnown tells whether the GUID table holds Guid.
UINTN ExTokenToNumber(const PCD_DATABASE_HEADER *Db, const EFI_GUID *Guid, UINT32 ExTokenNumber,
                      BOOLEAN *GuidKnown);

// The next ex token of Guid in Db's map after *TokenNumber (0: the first);
// at the end *TokenNumber becomes 0. EFI_NOT_FOUND at the end or when the
// map lacks Guid.
EFI_STATUS ConfigDbExMapNext(const PCD_DATABASE_HEADER *Db, const EFI_GUID *Guid, UINTN *TokenNumber);

// *Entry becomes the ex-map entry of (Guid, ExTokenNumber) in Db, or for
// ExTokenNumber 0 the first entry of Guid's space; FALSE when there is none.
BOOLEAN ConfigDbExMapFind(const PCD_DATABASE_HEADER *Db, const EFI_GUID *Guid, UINTN ExTokenNumber,
                          PCD_EX_MAP_ENTRY *Entry);

// Applies the first record of SkuId with base 0 from Image (checked as an
// image) to Db, which holds DbSize bytes. EFI_NOT_FOUND without one;
// EFI_VOLUME_CORRUPTED when a delta lies outside the database.
EFI_STATUS ApplySkuDeltas(PCD_DATABASE_HEADER *Db, UINTN DbSize, const VOID *Image, UINTN ImageLength,
                          UINT64 SkuId);
