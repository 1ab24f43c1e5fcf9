// The configuration database image: one generated image per phase, in a raw
// section of its owner's file. The first Length bytes are the database
// (header, data, tables); behind them, up to ImageLength, the SKU delta
// records. A live database is Length + ZeroFillSize bytes: the image's
// first Length bytes, then zeros.
//
//   0             80                                   Length   ImageLength
//   +-------------+------------------------------------+---------+
//   | header      | data and tables (at the header's   | SKU     |
//   |             | offsets, in the generator's order) | records |
//   +-------------+------------------------------------+---------+
#pragma once

#include <Uefi.h>

#define PCD_DATABASE_SIGNATURE_GUID {0x3C7D193C, 0x682C, 0x4C14, {0xA6, 0x8F, 0x55, 0x2D, 0xEA, 0x4F, 0x43, 0x7E}}
// The GUID HOB that carries the early database (and, at the end of the
// early phase, the whole early image).
#define PCD_DATABASE_HOB_GUID {0xEA296D92, 0x0B69, 0x423C, {0x8C, 0x28, 0x33, 0xB4, 0xE0, 0xA9, 0x12, 0x68}}
// The token space of this tree's own tokens.
#define TESSEL_MODULE_PKG_TOKEN_SPACE_GUID \
  {0xA1AFF049, 0xFDEB, 0x442A, {0xB3, 0x20, 0x13, 0xAB, 0x4C, 0xB7, 0x2B, 0xBC}}
inline constexpr EFI_GUID gEfiTesselModulePkgTokenSpaceGuid = TESSEL_MODULE_PKG_TOKEN_SPACE_GUID;

#define PCD_DATABASE_FORMAT_VERSION 7

// Ex tokens of that space that the services themselves read.
#define PCD_EX_DEFAULT_STORE_ID 0x30004U
#define PCD_EX_DEFAULT_STORE_BUFFER 0x30005U
#define PCD_EX_VPD_BASE_ADDRESS 0x30006U

typedef struct {
  EFI_GUID Signature;
  UINT32 FormatVersion;
  UINT32 Length;
  UINT64 ActiveSkuId;
  UINT32 ImageLength;
  UINT32 ZeroFillSize;
  UINT32 TokenTableStart;
  UINT32 ExMapStart;
  UINT32 GuidTableStart;
  UINT32 StringTableStart;
  UINT32 SizeTableStart;
  UINT32 SkuTableStart;
  UINT32 NameTableStart;
  UINT16 LocalTokenCount;
  UINT16 ExMapCount;
  UINT16 GuidCount;
  UINT8 Reserved[6];
} PCD_DATABASE_HEADER;

static_assert(sizeof(PCD_DATABASE_HEADER) == 80);
static_assert(__builtin_offsetof(PCD_DATABASE_HEADER, FormatVersion) == 16);
static_assert(__builtin_offsetof(PCD_DATABASE_HEADER, Length) == 20);
static_assert(__builtin_offsetof(PCD_DATABASE_HEADER, ActiveSkuId) == 24);
static_assert(__builtin_offsetof(PCD_DATABASE_HEADER, ImageLength) == 32);
static_assert(__builtin_offsetof(PCD_DATABASE_HEADER, ZeroFillSize) == 36);
static_assert(__builtin_offsetof(PCD_DATABASE_HEADER, TokenTableStart) == 40);
static_assert(__builtin_offsetof(PCD_DATABASE_HEADER, NameTableStart) == 64);
static_assert(__builtin_offsetof(PCD_DATABASE_HEADER, LocalTokenCount) == 68);
static_assert(__builtin_offsetof(PCD_DATABASE_HEADER, ExMapCount) == 70);
static_assert(__builtin_offsetof(PCD_DATABASE_HEADER, GuidCount) == 72);

// A local token: where its datum is, its type and how it is stored.
#define PCD_TOKEN_OFFSET_MASK 0x20EFFFFFU
#define PCD_DATUM_TYPE_SHIFT 24
#define PCD_DATUM_TYPE_MASK 0x0F000000U
#define PCD_DATUM_TYPE_POINTER 0U
#define PCD_DATUM_TYPE_BOOLEAN_BIT 0x00100000U
#define PCD_STORAGE_MASK 0xD0000000U
#define PCD_STORAGE_PLAIN 0x00000000U
#define PCD_STORAGE_STRING 0x10000000U
#define PCD_STORAGE_VPD 0x40000000U
#define PCD_STORAGE_HII 0x80000000U
#define PCD_STORAGE_HII_STRING 0x90000000U

// An ex-map entry: (GUID, ex token number) to a token number.
typedef struct {
  UINT32 ExTokenNumber;
  UINT16 TokenNumber;
  UINT16 GuidIndex;
} PCD_EX_MAP_ENTRY;
static_assert(sizeof(PCD_EX_MAP_ENTRY) == 8);

// The record an HII token's offset points to.
typedef struct {
  UINT32 NameOffset;
  UINT32 DefaultOffset;
  UINT16 GuidIndex;
  UINT16 ValueOffset;
  UINT32 WriteAttributes;
  UINT8 VariableFlags;
} HII_VARIABLE_REF;
static_assert(__builtin_offsetof(HII_VARIABLE_REF, GuidIndex) == 8);
static_assert(__builtin_offsetof(HII_VARIABLE_REF, ValueOffset) == 10);
static_assert(__builtin_offsetof(HII_VARIABLE_REF, WriteAttributes) == 12);
static_assert(__builtin_offsetof(HII_VARIABLE_REF, VariableFlags) == 16);
// The bytes of a record that are read.
#define HII_VARIABLE_REF_READ_SIZE 17
#define HII_VARIABLE_FLAG_LOCK 0x01

// A SKU delta record: SkuId, base SKU, Length (with these 20 bytes), then
// UINT32 deltas (bits 0-23 database offset, bits 24-31 the byte).
#define PCD_SKU_RECORD_HEADER_SIZE 20

// PI token information.
typedef enum {
  EFI_PCD_TYPE_8,
  EFI_PCD_TYPE_16,
  EFI_PCD_TYPE_32,
  EFI_PCD_TYPE_64,
  EFI_PCD_TYPE_BOOL,
  EFI_PCD_TYPE_PTR
} EFI_PCD_TYPE;

typedef struct {
  EFI_PCD_TYPE PcdType;
  UINTN PcdSize;
  CHAR8 *PcdName;
} EFI_PCD_INFO;
