// One handle carries the three device-path protocols for the whole run.
#include "DevicePathInternal.h"

#include <Host/Services.h>

namespace Host::DevicePath {
namespace {
// Installs the utilities, to-text and from-text protocols together and keeps the handle, so
// repeated Install calls return it without installing twice. A failed install leaves it null, and
// the next call tries again.
EFI_HANDLE gHandle = nullptr;
}

EFI_HANDLE Install() {
  if (gHandle != nullptr) {
    return gHandle;
  }
  EFI_GUID Utilities = gEfiDevicePathUtilitiesProtocolGuid;
  EFI_GUID ToText = gEfiDevicePathToTextProtocolGuid;
  EFI_GUID FromText = gEfiDevicePathFromTextProtocolGuid;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Bs::InstallMultipleProtocolInterfaces(
      &Handle, &Utilities, const_cast<EFI_DEVICE_PATH_UTILITIES_PROTOCOL *>(&kUtilitiesProtocol),
      &ToText, const_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(&kToTextProtocol), &FromText,
      const_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *>(&kFromTextProtocol), nullptr);
  if (!EFI_ERROR(Status)) {
    gHandle = Handle;
  }
  return gHandle;
}

// Forgets the handle without uninstalling; the next Install asks for a new one.
void Reset() { gHandle = nullptr; }

}  // namespace Host::DevicePath
