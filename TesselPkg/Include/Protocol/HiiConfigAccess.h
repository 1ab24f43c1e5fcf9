// HII configuration access: how the forms world reads and writes a driver's
// settings. Its presence marks a handle as configurable through HII.
#pragma once

#include <Uefi.h>

#include <Protocol/HiiPackages.h>

// Declares the table of calls through which a driver's settings are read and changed. A caller
// finds the table by its GUID and hands it back as This on each call, which is how an
// implementation knows which driver instance is meant. ExtractConfig and RouteConfig carry
// settings as text strings, one reading and one writing, while Callback carries one question's
// value together with an action.
#define EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID                                        \
  {                                                                                \
    0x330D4706, 0xF2A0, 0x4E4F, { 0xA3, 0x69, 0xB6, 0x6F, 0xA8, 0xD5, 0x43, 0x85 } \
  }
inline constexpr EFI_GUID gEfiHiiConfigAccessProtocolGuid = EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID;

typedef UINTN EFI_BROWSER_ACTION;
typedef UINTN EFI_BROWSER_ACTION_REQUEST;
typedef UINT16 EFI_QUESTION_ID;

typedef struct _EFI_HII_CONFIG_ACCESS_PROTOCOL EFI_HII_CONFIG_ACCESS_PROTOCOL;

// EFI_STRING is CHAR16 *, so const here fixes the pointer and not the characters; the type does
// not stop a callee from writing into Request.
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_EXTRACT_CONFIG)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                          const EFI_STRING Request, EFI_STRING *Progress,
                                                          EFI_STRING *Results);
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_ROUTE_CONFIG)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                        const EFI_STRING Configuration, EFI_STRING *Progress);
// Value points at the question's value (an EFI_IFR_TYPE_VALUE of Type).
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_FORM_CALLBACK)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                         EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                                         UINT8 Type, VOID *Value,
                                                         EFI_BROWSER_ACTION_REQUEST *ActionRequest);

struct _EFI_HII_CONFIG_ACCESS_PROTOCOL {
  EFI_HII_ACCESS_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_ACCESS_ROUTE_CONFIG RouteConfig;
  EFI_HII_ACCESS_FORM_CALLBACK Callback;
};
// Three function pointers: 3 * 8 = 24 bytes with 64-bit pointers, 3 * 4 = 12 with 32-bit ones.
EFI_SIZE(EFI_HII_CONFIG_ACCESS_PROTOCOL, 24, 12);
