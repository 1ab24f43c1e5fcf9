// HII font protocol (UEFI 2.x): renders strings with the fonts of the HII
// database. The host platform only installs it so that it can be located.
#pragma once

#include <Protocol/HiiPackages.h>

// Declares the calls that turn text into pixels: a string given directly, a string named by
// package list and id, or a single glyph, plus a query for font information. The drawing
// structures are only named and never defined, so the header fixes the call signatures and the
// table layout without tying its users to a pixel format. The image protocol's header includes
// this one and reuses EFI_IMAGE_OUTPUT.
#define EFI_HII_FONT_PROTOCOL_GUID \
  { 0xE9CA4775, 0x8657, 0x47FC, { 0x97, 0xE7, 0x7E, 0xD6, 0x5A, 0x08, 0x43, 0x24 } }
inline constexpr EFI_GUID gEfiHiiFontProtocolGuid = EFI_HII_FONT_PROTOCOL_GUID;

typedef struct _EFI_HII_FONT_PROTOCOL EFI_HII_FONT_PROTOCOL;
typedef UINT32 EFI_HII_OUT_FLAGS;
// An untyped pointer, so the compiler accepts other pointers in its place.
typedef VOID *EFI_FONT_HANDLE;
// Drawing structures of the rendering calls; nothing here looks inside them.
typedef struct _EFI_FONT_DISPLAY_INFO EFI_FONT_DISPLAY_INFO;
// Passed as a pointer to a pointer in the drawing calls, which lets the callee hand back an image
// as well as draw into one the caller supplies.
typedef struct _EFI_IMAGE_OUTPUT EFI_IMAGE_OUTPUT;
typedef struct _EFI_HII_ROW_INFO EFI_HII_ROW_INFO;

typedef EFI_STATUS(EFIAPI *EFI_HII_STRING_TO_IMAGE)(const EFI_HII_FONT_PROTOCOL *This,
                                                    EFI_HII_OUT_FLAGS Flags, const EFI_STRING String,
                                                    const EFI_FONT_DISPLAY_INFO *StringInfo,
                                                    EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY,
                                                    EFI_HII_ROW_INFO **RowInfoArray,
                                                    UINTN *RowInfoArraySize, UINTN *ColumnInfoArray);
// Differs from StringToImage only in how the text is found: PackageList, StringId and Language
// replace the String pointer.
typedef EFI_STATUS(EFIAPI *EFI_HII_STRING_ID_TO_IMAGE)(
    const EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags, EFI_HII_HANDLE PackageList,
    EFI_STRING_ID StringId, const CHAR8 *Language, const EFI_FONT_DISPLAY_INFO *StringInfo,
    EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY, EFI_HII_ROW_INFO **RowInfoArray,
    UINTN *RowInfoArraySize, UINTN *ColumnInfoArray);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_GLYPH)(const EFI_HII_FONT_PROTOCOL *This, const CHAR16 Char,
                                              const EFI_FONT_DISPLAY_INFO *StringInfo,
                                              EFI_IMAGE_OUTPUT **Blt, UINTN *Baseline);
// FontHandle is passed by address, so the callee can update it and a caller can carry it from one
// call to the next. StringInfoOut likewise returns a pointer, not a filled caller structure.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_FONT_INFO)(const EFI_HII_FONT_PROTOCOL *This,
                                                  EFI_FONT_HANDLE *FontHandle,
                                                  const EFI_FONT_DISPLAY_INFO *StringInfoIn,
                                                  EFI_FONT_DISPLAY_INFO **StringInfoOut,
                                                  const EFI_STRING String);

struct _EFI_HII_FONT_PROTOCOL {
  EFI_HII_STRING_TO_IMAGE StringToImage;
  EFI_HII_STRING_ID_TO_IMAGE StringIdToImage;
  EFI_HII_GET_GLYPH GetGlyph;
  EFI_HII_GET_FONT_INFO GetFontInfo;
};
// Four pointers, 4 * 8 = 32 or 4 * 4 = 16 bytes.
EFI_SIZE(EFI_HII_FONT_PROTOCOL, 32, 16);
