// Loaded image protocol.
#pragma once

#include <Uefi/UefiSpec.h>

#define EFI_LOADED_IMAGE_PROTOCOL_GUID \
  { 0x5B1B31A1, 0x9562, 0x11D2, { 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }
inline constexpr EFI_GUID gEfiLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;

#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x1000

typedef struct {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  struct _EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  // Counts bytes, not characters, and bounds what may be read through LoadOptions. Ten CHAR16
  // characters with their null make 22.
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_IMAGE_UNLOAD Unload;
} EFI_LOADED_IMAGE_PROTOCOL;
EFI_SIZE(EFI_LOADED_IMAGE_PROTOCOL, 96, 64);
EFI_LAYOUT(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize, 48, 24);
// With 4-byte pointers ImageBase ends at 36; the UINT64 needs 8-byte alignment, so four bytes of
// padding put ImageSize at 40.
EFI_LAYOUT(EFI_LOADED_IMAGE_PROTOCOL, ImageSize, 72, 40);
EFI_LAYOUT(EFI_LOADED_IMAGE_PROTOCOL, Unload, 88, 56);

typedef EFI_LOADED_IMAGE_PROTOCOL EFI_LOADED_IMAGE;
