// Driver configuration and driver configuration 2: a driver's own option
// screens and defaults for the controllers it manages. The first takes ISO
// 639-2 language codes, the second RFC 4646 tags; the members are the same.
#pragma once

#include <Uefi.h>

// The two GUIDs lead to the same structure layout, so the GUID an interface was found under is the
// one clue to its language format. English is "eng" under the first and "en" or "en-US" under the
// second.
#define EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID                                     \
  {                                                                                \
    0x107A772B, 0xD5E1, 0x11D4, { 0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } \
  }
#define EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID                                    \
  {                                                                                \
    0xBFD7DC1D, 0x24F1, 0x40D9, { 0x82, 0xE7, 0x2E, 0x09, 0xBB, 0x6B, 0x4E, 0xBE } \
  }
inline constexpr EFI_GUID gEfiDriverConfigurationProtocolGuid = EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiDriverConfiguration2ProtocolGuid = EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID;

// What the caller must do once options changed.
typedef enum {
  EfiDriverConfigurationActionNone = 0,
  EfiDriverConfigurationActionStopController = 1,
  EfiDriverConfigurationActionRestartController = 2,
  EfiDriverConfigurationActionRestartPlatform = 3,
  // One past the last action, for range checks; it is not an action itself.
  EfiDriverConfigurationActionMaximum
} EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED;

// Values for the DefaultType argument of ForceDefaults.
#define EFI_DRIVER_CONFIGURATION_SAFE_DEFAULTS 0x00000000
#define EFI_DRIVER_CONFIGURATION_MANUFACTURING_DEFAULTS 0x00000001

typedef struct _EFI_DRIVER_CONFIGURATION2_PROTOCOL EFI_DRIVER_CONFIGURATION2_PROTOCOL;

// A NULL ChildHandle means the controller itself rather than one of its children. On success the
// caller still has to carry out *ActionRequired, or the new options may not take effect.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_CONFIGURATION2_SET_OPTIONS)(
    EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, CHAR8 *Language,
    EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired);
// The answer is the status itself; no output argument carries it.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_CONFIGURATION2_OPTIONS_VALID)(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This,
                                                                    EFI_HANDLE ControllerHandle,
                                                                    EFI_HANDLE ChildHandle);
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_CONFIGURATION2_FORCE_DEFAULTS)(
    EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, UINT32 DefaultType,
    EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired);

struct _EFI_DRIVER_CONFIGURATION2_PROTOCOL {
  EFI_DRIVER_CONFIGURATION2_SET_OPTIONS SetOptions;
  EFI_DRIVER_CONFIGURATION2_OPTIONS_VALID OptionsValid;
  EFI_DRIVER_CONFIGURATION2_FORCE_DEFAULTS ForceDefaults;
  // The list format follows the GUID too: three-letter codes run together, as in "engfra", or tags
  // split by semicolons, as in "en;fr". Code that walks it must pick the matching step.
  CHAR8 *SupportedLanguages;
};
EFI_SIZE(EFI_DRIVER_CONFIGURATION2_PROTOCOL, 32, 16);
// Three function pointers come before it: 3 * 8 = 24 and 3 * 4 = 12.
EFI_LAYOUT(EFI_DRIVER_CONFIGURATION2_PROTOCOL, SupportedLanguages, 24, 12);

// An alias, so the compiler will not notice when one protocol's interface is used as the other's.
typedef EFI_DRIVER_CONFIGURATION2_PROTOCOL EFI_DRIVER_CONFIGURATION_PROTOCOL;
