// Driver diagnostics and driver diagnostics 2: tests a driver runs on the
// controllers it manages. The first takes ISO 639-2 language codes, the
// second RFC 4646 tags; the members are the same.
#pragma once

#include <Uefi.h>

#define EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID                                       \
  {                                                                                \
    0x0784924F, 0xE296, 0x11D4, { 0x9A, 0x49, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } \
  }
#define EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID                                      \
  {                                                                                \
    0x4D330321, 0x025F, 0x4AAC, { 0x90, 0xD8, 0x5E, 0xD9, 0x00, 0x17, 0x3B, 0x63 } \
  }
inline constexpr EFI_GUID gEfiDriverDiagnosticsProtocolGuid = EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiDriverDiagnostics2ProtocolGuid = EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID;

typedef enum {
  EfiDriverDiagnosticTypeStandard = 0,
  EfiDriverDiagnosticTypeExtended = 1,
  EfiDriverDiagnosticTypeManufacturing = 2,
  EfiDriverDiagnosticTypeCancel = 3,
  EfiDriverDiagnosticTypeMaximum
} EFI_DRIVER_DIAGNOSTIC_TYPE;

typedef struct _EFI_DRIVER_DIAGNOSTICS2_PROTOCOL EFI_DRIVER_DIAGNOSTICS2_PROTOCOL;

// Buffer (and ErrorType) are the driver's answer; Buffer is pool memory the
// caller frees.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_DIAGNOSTICS2_RUN_DIAGNOSTICS)(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *This,
                                                                    EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                                                    EFI_DRIVER_DIAGNOSTIC_TYPE DiagnosticType,
                                                                    CHAR8 *Language, EFI_GUID **ErrorType,
                                                                    UINTN *BufferSize, CHAR16 **Buffer);

struct _EFI_DRIVER_DIAGNOSTICS2_PROTOCOL {
  EFI_DRIVER_DIAGNOSTICS2_RUN_DIAGNOSTICS RunDiagnostics;
  CHAR8 *SupportedLanguages;
};
EFI_SIZE(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL, 16, 8);
EFI_LAYOUT(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL, SupportedLanguages, 8, 4);

typedef EFI_DRIVER_DIAGNOSTICS2_PROTOCOL EFI_DRIVER_DIAGNOSTICS_PROTOCOL;
