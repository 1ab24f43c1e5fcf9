// Driver supported EFI version protocol (UEFI 2.x): the UEFI revision a
// driver was written for.
#pragma once

#include <Uefi.h>

#define EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID \
  { 0x5C198761, 0x16A8, 0x4E69, { 0x97, 0x2C, 0x89, 0xD6, 0x79, 0x54, 0xF8, 0x1D } }
inline constexpr EFI_GUID gEfiDriverSupportedEfiVersionProtocolGuid = EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID;

typedef struct {
  UINT32 Length;           // Size of this structure in bytes.
  UINT32 FirmwareVersion;  // Major in the upper 16 bits, minor in the lower.
} EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL;
EFI_SIZE(EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL, 8, 8);
