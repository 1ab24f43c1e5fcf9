// EDID discovered and EDID active protocols (UEFI 2.x, "EDID Protocols"):
// the display identification block a graphics controller read from its
// display, and the one in use.
#pragma once

#include <Uefi.h>

#define EFI_EDID_DISCOVERED_PROTOCOL_GUID \
  { 0x1C0C34F6, 0xD380, 0x41FA, { 0xA0, 0x49, 0x8A, 0xD0, 0x6C, 0x1A, 0x66, 0xAA } }
#define EFI_EDID_ACTIVE_PROTOCOL_GUID \
  { 0xBD8C1056, 0x9F36, 0x44EC, { 0x92, 0xA8, 0xA6, 0x33, 0x7F, 0x81, 0x79, 0x86 } }
#define EFI_EDID_OVERRIDE_PROTOCOL_GUID \
  { 0x48ECB431, 0xFB72, 0x45C0, { 0xA9, 0x22, 0xF4, 0x58, 0xFE, 0x04, 0x0B, 0xD5 } }
inline constexpr EFI_GUID gEfiEdidDiscoveredProtocolGuid = EFI_EDID_DISCOVERED_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiEdidActiveProtocolGuid = EFI_EDID_ACTIVE_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiEdidOverrideProtocolGuid = EFI_EDID_OVERRIDE_PROTOCOL_GUID;

// Both protocols share this layout; Edid is NULL when SizeOfEdid is 0.
typedef struct {
  UINT32 SizeOfEdid;
  UINT8 *Edid;
} EFI_EDID_DISCOVERED_PROTOCOL;
EFI_SIZE(EFI_EDID_DISCOVERED_PROTOCOL, 16, 8);
EFI_LAYOUT(EFI_EDID_DISCOVERED_PROTOCOL, Edid, 8, 4);
typedef EFI_EDID_DISCOVERED_PROTOCOL EFI_EDID_ACTIVE_PROTOCOL;
