// HII package formats (UEFI 2.x, "HII Packages"): the package list header,
// the generic package header and the string package with its string blocks.
// Everything here is stored byte-packed in images and in the database, so
// readers go through a bounds-checked reader and never cast into a buffer.
#pragma once

#include <Uefi/UefiBaseType.h>

typedef VOID *EFI_HII_HANDLE;
typedef CHAR16 *EFI_STRING;
typedef UINT16 EFI_STRING_ID;
typedef UINT16 EFI_IMAGE_ID;
typedef UINT8 EFI_ANIMATION_ID;

// Package list header; PackageLength counts the header, every package and
// the end package.
#pragma pack(push, 1)
typedef struct {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;
} EFI_HII_PACKAGE_LIST_HEADER;
#pragma pack(pop)
EFI_SIZE(EFI_HII_PACKAGE_LIST_HEADER, 20, 20);
EFI_LAYOUT(EFI_HII_PACKAGE_LIST_HEADER, PackageLength, 16, 16);

// Every package starts with a 24-bit length (header included) and a type.
typedef struct {
  UINT32 Length : 24;
  UINT32 Type : 8;
} EFI_HII_PACKAGE_HEADER;
EFI_SIZE(EFI_HII_PACKAGE_HEADER, 4, 4);

#define EFI_HII_PACKAGE_TYPE_ALL 0x00
#define EFI_HII_PACKAGE_TYPE_GUID 0x01
#define EFI_HII_PACKAGE_FORMS 0x02
#define EFI_HII_PACKAGE_STRINGS 0x04
#define EFI_HII_PACKAGE_FONTS 0x05
#define EFI_HII_PACKAGE_IMAGES 0x06
#define EFI_HII_PACKAGE_SIMPLE_FONTS 0x07
#define EFI_HII_PACKAGE_DEVICE_PATH 0x08
#define EFI_HII_PACKAGE_KEYBOARD_LAYOUT 0x09
#define EFI_HII_PACKAGE_ANIMATIONS 0x0A
#define EFI_HII_PACKAGE_END 0xDF
#define EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN 0xE0
#define EFI_HII_PACKAGE_TYPE_SYSTEM_END 0xFF

// String package header. Language (a NUL-terminated ASCII tag, optionally
// followed by ";"-separated secondary languages) follows LanguageName and
// is counted in HdrSize; StringInfoOffset is where the first string block
// begins, from the start of the package.
#pragma pack(push, 1)
typedef struct {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;
  CHAR8 Language[1];
} EFI_HII_STRING_PACKAGE_HDR;
#pragma pack(pop)
EFI_SIZE(EFI_HII_STRING_PACKAGE_HDR, 47, 47);
EFI_LAYOUT(EFI_HII_STRING_PACKAGE_HDR, HdrSize, 4, 4);
EFI_LAYOUT(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset, 8, 8);
EFI_LAYOUT(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow, 12, 12);
EFI_LAYOUT(EFI_HII_STRING_PACKAGE_HDR, LanguageName, 44, 44);
EFI_LAYOUT(EFI_HII_STRING_PACKAGE_HDR, Language, 46, 46);
// Bytes of the fixed part, before Language.
#define EFI_HII_STRING_PACKAGE_HDR_FIXED_SIZE 46

// String block types. String ids start at 1 and are given out in block
// order: a string block takes one id (or StringCount ids), a duplicate one,
// a skip SkipCount; extended blocks and the end block take none.
#define EFI_HII_SIBT_END 0x00
#define EFI_HII_SIBT_STRING_SCSU 0x10
#define EFI_HII_SIBT_STRING_SCSU_FONT 0x11
#define EFI_HII_SIBT_STRINGS_SCSU 0x12
#define EFI_HII_SIBT_STRINGS_SCSU_FONT 0x13
#define EFI_HII_SIBT_STRING_UCS2 0x14
#define EFI_HII_SIBT_STRING_UCS2_FONT 0x15
#define EFI_HII_SIBT_STRINGS_UCS2 0x16
#define EFI_HII_SIBT_STRINGS_UCS2_FONT 0x17
#define EFI_HII_SIBT_DUPLICATE 0x20
#define EFI_HII_SIBT_SKIP2 0x21
#define EFI_HII_SIBT_SKIP1 0x22
#define EFI_HII_SIBT_EXT1 0x30
#define EFI_HII_SIBT_EXT2 0x31
#define EFI_HII_SIBT_EXT4 0x32
#define EFI_HII_SIBT_FONT 0x40

// Font description passed with strings; the stand-in keeps no fonts.
typedef UINT32 EFI_HII_FONT_STYLE;
#pragma pack(push, 1)
typedef struct {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;
  CHAR16 FontName[1];
} EFI_FONT_INFO;
#pragma pack(pop)
EFI_SIZE(EFI_FONT_INFO, 8, 8);
