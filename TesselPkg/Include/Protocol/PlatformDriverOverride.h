// Platform driver override protocol: the platform's own choice of drivers for
// a controller, consulted by ConnectController before any other. Its GUID is
// declared beside the driver binding protocol.
#pragma once

#include <Protocol/DriverBinding.h>

typedef struct _EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL;

// *DriverImageHandle is NULL for the first driver and the previous answer for
// the next; EFI_NOT_FOUND after the last.
typedef EFI_STATUS(EFIAPI *EFI_PLATFORM_DRIVER_OVERRIDE_GET_DRIVER)(
    IN EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL *This, IN EFI_HANDLE ControllerHandle,
    IN OUT EFI_HANDLE *DriverImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_PLATFORM_DRIVER_OVERRIDE_GET_DRIVER_PATH)(
    IN EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL *This, IN EFI_HANDLE ControllerHandle,
    IN OUT EFI_DEVICE_PATH_PROTOCOL **DriverImagePath);
typedef EFI_STATUS(EFIAPI *EFI_PLATFORM_DRIVER_OVERRIDE_DRIVER_LOADED)(
    IN EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL *This, IN EFI_HANDLE ControllerHandle,
    IN EFI_DEVICE_PATH_PROTOCOL *DriverImagePath, IN EFI_HANDLE DriverImageHandle);

struct _EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL {
  EFI_PLATFORM_DRIVER_OVERRIDE_GET_DRIVER GetDriver;
  EFI_PLATFORM_DRIVER_OVERRIDE_GET_DRIVER_PATH GetDriverPath;
  EFI_PLATFORM_DRIVER_OVERRIDE_DRIVER_LOADED DriverLoaded;
};
EFI_SIZE(EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL, 24, 12);
EFI_LAYOUT(EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL, DriverLoaded, 16, 8);
