// The protocol's GetDeviceName: the name a device's drivers give it, else
// the name its parent's drivers give it as their child, else the text of
// its device path.
#include "Shell.h"

#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName.h>

namespace {

// The name Driver gives Controller (with Child, when given) in the best of
// its languages for Language; NULL when it has none.
CHAR16 *NameFrom(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language) {
  struct {
    const EFI_GUID *Guid;
    BOOLEAN Iso639;
  } Kinds[] = {{&gEfiComponentName2ProtocolGuid, FALSE}, {&gEfiComponentNameProtocolGuid, TRUE}};
  for (const auto &Kind : Kinds) {
    EFI_COMPONENT_NAME2_PROTOCOL *Names = NULL;
    if (EFI_ERROR(gBS->OpenProtocol(Driver, (EFI_GUID *)Kind.Guid, (VOID **)&Names, gImageHandle, NULL,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
        Names == NULL) {
      continue;
    }
    CHAR8 *Best = Kind.Iso639 ? HandleDbPickIso639Language(Names->SupportedLanguages, Language)
                              : HandleDbPickLanguage(Names->SupportedLanguages, Language);
    if (Best == NULL) {
      continue;
    }
    CHAR16 *Name = NULL;
    EFI_STATUS Status = Names->GetControllerName(Names, Controller, Child, Best, &Name);
    PoolFree(Best);
    if (!EFI_ERROR(Status) && Name != NULL) {
      return Name;
    }
  }
  return NULL;
}

// The first name any driver of Controller gives it (with Child).
CHAR16 *NameFromDrivers(EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language) {
  UINTN Count = 0;
  EFI_HANDLE *Drivers = NULL;
  if (EFI_ERROR(HandleDbRelatedHandles(NULL, Controller, RelationDriverBinding | RelationDeviceDriver, &Count,
                                       &Drivers))) {
    return NULL;
  }
  CHAR16 *Name = NULL;
  for (UINTN I = 0; I < Count && Name == NULL; I++) {
    Name = NameFrom(Drivers[I], Controller, Child, Language);
  }
  if (Drivers != NULL) {
    PoolFree(Drivers);
  }
  return Name;
}

}  // namespace

EFI_STATUS EFIAPI ShellGetDeviceName(EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, CHAR8 *Language,
                                     CHAR16 **BestDeviceName) {
  if (BestDeviceName == NULL || DeviceHandle == NULL ||
      (Flags & (EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH)) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *BestDeviceName = NULL;
  if ((Flags & EFI_DEVICE_NAME_USE_COMPONENT_NAME) != 0) {
    const CHAR16 *Name = NameFromDrivers(DeviceHandle, NULL, Language);
    if (Name == NULL) {
      UINTN Count = 0;
      EFI_HANDLE *Parents = NULL;
      if (!EFI_ERROR(HandleDbRelatedHandles(NULL, DeviceHandle, RelationParentController, &Count, &Parents))) {
        for (UINTN P = 0; P < Count && Name == NULL; P++) {
          Name = NameFromDrivers(Parents[P], DeviceHandle, Language);
        }
      }
      if (Parents != NULL) {
        PoolFree(Parents);
      }
    }
    if (Name != NULL) {
      // The driver's own string: the caller gets a copy.
      *BestDeviceName = (CHAR16 *)PoolAllocCopy(StrSize(Name), Name);
      return *BestDeviceName != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    }
  }
  if ((Flags & EFI_DEVICE_NAME_USE_DEVICE_PATH) != 0) {
    EFI_DEVICE_PATH_PROTOCOL *Path = HandleDevicePath(DeviceHandle);
    if (Path != NULL) {
      *BestDeviceName = DevicePathAsText(Path, TRUE, TRUE);
      return *BestDeviceName != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_NOT_FOUND;
}
