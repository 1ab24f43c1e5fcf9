// What the driver-model test drivers share: the private protocols a root
// controller and its children carry, and small helpers every one of them
// uses. They are test fixtures, so each keeps its state in globals: one
// image, one root controller.
#pragma once

#include <Uefi.h>

#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>

// On the root controller the bus driver's entry makes.
#define DRIVER_MODEL_TEST_ROOT_PROTOCOL_GUID \
  { 0x5C1C8F4E, 0x2B7A, 0x4F0E, { 0x9D, 0x31, 0x6A, 0x44, 0x0B, 0x8E, 0x71, 0x20 } }
// On each child the bus driver makes; what the device drivers bind to.
#define DRIVER_MODEL_TEST_CHILD_PROTOCOL_GUID \
  { 0x5C1C8F4E, 0x2B7A, 0x4F0E, { 0x9D, 0x31, 0x6A, 0x44, 0x0B, 0x8E, 0x71, 0x21 } }
// The vendor node of the root controller's device path.
#define DRIVER_MODEL_TEST_ROOT_PATH_GUID \
  { 0x5C1C8F4E, 0x2B7A, 0x4F0E, { 0x9D, 0x31, 0x6A, 0x44, 0x0B, 0x8E, 0x71, 0x22 } }

inline constexpr EFI_GUID gDriverModelTestRootProtocolGuid = DRIVER_MODEL_TEST_ROOT_PROTOCOL_GUID;
inline constexpr EFI_GUID gDriverModelTestChildProtocolGuid = DRIVER_MODEL_TEST_CHILD_PROTOCOL_GUID;
inline constexpr EFI_GUID gDriverModelTestRootPathGuid = DRIVER_MODEL_TEST_ROOT_PATH_GUID;

typedef struct {
  UINT32 Number;  // the child's controller number
} DRIVER_MODEL_TEST_CHILD_PROTOCOL;

typedef struct {
  UINT32 Signature;
} DRIVER_MODEL_TEST_ROOT_PROTOCOL;

#pragma pack(push, 1)
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
} DRIVER_MODEL_CONTROLLER_NODE;
#pragma pack(pop)
static_assert(sizeof(DRIVER_MODEL_CONTROLLER_NODE) == 8);

// Compares two ASCII language texts.
inline bool DriverModelSameText(const CHAR8 *A, const CHAR8 *B) {
  if (A == nullptr || B == nullptr) {
    return false;
  }
  while (*A != 0 && *A == *B) {
    A++;
    B++;
  }
  return *A == *B;
}

// Makes the image's file path a firmware-volume file node named FileGuid,
// as a driver dispatched from a firmware volume has: its name then comes
// from the volume, and reads the same in every build (the runner's own
// path ends in the build's file extension). The loader keeps its own copy
// of the path it made, so the one replaced needs no freeing here.
inline VOID DriverModelNameImage(EFI_HANDLE ImageHandle, const EFI_GUID &FileGuid) {
  static struct {
    MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File;
    EFI_DEVICE_PATH_PROTOCOL End;
  } Path;
  Path.File.Header.Type = MEDIA_DEVICE_PATH;
  Path.File.Header.SubType = MEDIA_PIWG_FW_FILE_DP;
  SetDevicePathNodeLen(&Path.File, sizeof(Path.File));
  Path.File.FvFileName = FileGuid;
  MakeDevicePathEndNode(&Path.End);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Loaded))) {
    Loaded->FilePath = &Path.File.Header;
  }
}
