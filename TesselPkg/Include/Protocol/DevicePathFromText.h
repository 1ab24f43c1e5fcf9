// Device path from text protocol (UEFI 2.x, "Device Path Display Format"):
// the node or path that a text names, as new pool that the caller frees.
// NULL when the text is not understood or memory runs out.
#pragma once

#include <Protocol/DevicePath.h>

#define EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID \
  { 0x05C99A21, 0xC70F, 0x4AD2, { 0x8A, 0x5F, 0x35, 0xDF, 0x33, 0x43, 0xF5, 0x1E } }
inline constexpr EFI_GUID gEfiDevicePathFromTextProtocolGuid =
    EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID;

typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_FROM_TEXT_NODE)(
    const CHAR16 *TextDeviceNode);
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_FROM_TEXT_PATH)(
    const CHAR16 *TextDevicePath);

typedef struct {
  EFI_DEVICE_PATH_FROM_TEXT_NODE ConvertTextToDeviceNode;
  EFI_DEVICE_PATH_FROM_TEXT_PATH ConvertTextToDevicePath;
} EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL;
EFI_SIZE(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL, 16, 8);
