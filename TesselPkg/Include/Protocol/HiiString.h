// HII string protocol (UEFI 2.x, "EFI HII String Protocol"): strings of the
// string packages in the HII database, by package list, id and language.
#pragma once

#include <Protocol/HiiPackages.h>

#define EFI_HII_STRING_PROTOCOL_GUID \
  { 0x0FD96974, 0x23AA, 0x4CDC, { 0xB9, 0xCB, 0x98, 0xD1, 0x77, 0x50, 0x32, 0x2A } }
inline constexpr EFI_GUID gEfiHiiStringProtocolGuid = EFI_HII_STRING_PROTOCOL_GUID;

typedef struct _EFI_HII_STRING_PROTOCOL EFI_HII_STRING_PROTOCOL;

// A new id in PackageList, holding String in Language (whose package is
// created, named LanguageName, when the list has none) and reserved in the
// other languages.
typedef EFI_STATUS(EFIAPI *EFI_HII_NEW_STRING)(const EFI_HII_STRING_PROTOCOL *This,
                                               EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId,
                                               const CHAR8 *Language, const CHAR16 *LanguageName,
                                               const EFI_STRING String,
                                               const EFI_FONT_INFO *StringFontInfo);
// EFI_NOT_FOUND (no such id or list), EFI_INVALID_LANGUAGE (no such
// language in the list), EFI_BUFFER_TOO_SMALL (*StringSize set, in bytes
// with the terminator).
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_STRING)(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language,
                                               EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                               EFI_STRING String, UINTN *StringSize,
                                               EFI_FONT_INFO **StringFontInfo);
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_STRING)(const EFI_HII_STRING_PROTOCOL *This,
                                               EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                               const CHAR8 *Language, const EFI_STRING String,
                                               const EFI_FONT_INFO *StringFontInfo);
// The primary languages of the list's string packages, ";"-separated.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_LANGUAGES)(const EFI_HII_STRING_PROTOCOL *This,
                                                  EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                                                  UINTN *LanguagesSize);
// The secondary languages of the package whose primary language is
// PrimaryLanguage.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_2ND_LANGUAGES)(const EFI_HII_STRING_PROTOCOL *This,
                                                      EFI_HII_HANDLE PackageList,
                                                      const CHAR8 *PrimaryLanguage,
                                                      CHAR8 *SecondaryLanguages,
                                                      UINTN *SecondaryLanguagesSize);

struct _EFI_HII_STRING_PROTOCOL {
  EFI_HII_NEW_STRING NewString;
  EFI_HII_GET_STRING GetString;
  EFI_HII_SET_STRING SetString;
  EFI_HII_GET_LANGUAGES GetLanguages;
  EFI_HII_GET_2ND_LANGUAGES GetSecondaryLanguages;
};
EFI_SIZE(EFI_HII_STRING_PROTOCOL, 40, 20);
EFI_LAYOUT(EFI_HII_STRING_PROTOCOL, GetLanguages, 24, 12);
