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
#define DRIVER_MODEL_TEST_ROOT_PROTOCOL_GUID                                       \
  {                                                                                \
    0x5C1C8F4E, 0x2B7A, 0x4F0E, { 0x9D, 0x31, 0x6A, 0x44, 0x0B, 0x8E, 0x71, 0x20 } \
  }
// On each child the bus driver makes; what the device drivers bind to.
#define DRIVER_MODEL_TEST_CHILD_PROTOCOL_GUID                                      \
  {                                                                                \
    0x5C1C8F4E, 0x2B7A, 0x4F0E, { 0x9D, 0x31, 0x6A, 0x44, 0x0B, 0x8E, 0x71, 0x21 } \
  }
// The vendor node of the root controller's device path.
#define DRIVER_MODEL_TEST_ROOT_PATH_GUID                                           \
  {                                                                                \
    0x5C1C8F4E, 0x2B7A, 0x4F0E, { 0x9D, 0x31, 0x6A, 0x44, 0x0B, 0x8E, 0x71, 0x22 } \
  }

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

// A test volume's node: the volume the drivers are said to be dispatched
// from.
#define DRIVER_MODEL_TEST_VOLUME_GUID                                              \
  {                                                                                \
    0x5C1C8F4E, 0x2B7A, 0x4F0E, { 0x9D, 0x31, 0x6A, 0x44, 0x0B, 0x8E, 0x71, 0x2F } \
  }

// The paths an image dispatched from a firmware volume has: the file node
// alone as its loaded image's file path, and the volume's node and the
// file node as its loaded image device path.
struct DriverModelImagePaths {
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Volume;
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File;
  EFI_DEVICE_PATH_PROTOCOL End;
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH FileAlone;
  EFI_DEVICE_PATH_PROTOCOL FileEnd;
  VOID *LoaderDevicePath;  // the loader's own instance, put back at unload
};

// Gives the image the paths of a firmware-volume file named FileGuid, so
// that its names come from where a dispatched driver's come from and read
// the same in every build (the runner's own paths end in the build's file
// extension). The loader keeps its own copies of the paths it made; only
// the loaded image device path must be put back before the image goes
// (DriverModelRestoreImage).
inline VOID DriverModelNameImage(EFI_HANDLE ImageHandle, const EFI_GUID &FileGuid, DriverModelImagePaths &Paths) {
  auto FvNode = [](MEDIA_FW_VOL_FILEPATH_DEVICE_PATH &Node, UINT8 SubType, const EFI_GUID &Guid) {
    Node.Header.Type = MEDIA_DEVICE_PATH;
    Node.Header.SubType = SubType;
    SetDevicePathNodeLen(&Node, sizeof(Node));
    Node.FvFileName = Guid;
  };
  FvNode(Paths.Volume, MEDIA_PIWG_FW_VOL_DP, DRIVER_MODEL_TEST_VOLUME_GUID);
  FvNode(Paths.File, MEDIA_PIWG_FW_FILE_DP, FileGuid);
  MakeDevicePathEndNode(&Paths.End);
  FvNode(Paths.FileAlone, MEDIA_PIWG_FW_FILE_DP, FileGuid);
  MakeDevicePathEndNode(&Paths.FileEnd);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Loaded))) {
    Loaded->FilePath = &Paths.FileAlone.Header;
  }
  Paths.LoaderDevicePath = NULL;
  if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, (EFI_GUID *)&gEfiLoadedImageDevicePathProtocolGuid,
                                     &Paths.LoaderDevicePath)) &&
      EFI_ERROR(gBS->ReinstallProtocolInterface(ImageHandle, (EFI_GUID *)&gEfiLoadedImageDevicePathProtocolGuid,
                                                Paths.LoaderDevicePath, &Paths.Volume.Header))) {
    Paths.LoaderDevicePath = NULL;
  }
}

inline VOID DriverModelRestoreImage(EFI_HANDLE ImageHandle, DriverModelImagePaths &Paths) {
  if (Paths.LoaderDevicePath != NULL) {
    gBS->ReinstallProtocolInterface(ImageHandle, (EFI_GUID *)&gEfiLoadedImageDevicePathProtocolGuid,
                                    &Paths.Volume.Header, Paths.LoaderDevicePath);
    Paths.LoaderDevicePath = NULL;
  }
}
