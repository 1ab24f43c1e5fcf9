// What the library's own tests reach beyond its public interface.
#pragma once

#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>

extern EFI_DEVICE_PATH_UTILITIES_PROTOCOL *mDevicePathLibDevicePathUtilities;
extern EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *mDevicePathLibToText;
