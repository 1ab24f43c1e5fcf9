// A device driver for the driver-model tests, built twice:
//
//   DriverModelDevice     version 0x20; component name 2 (en-US) and driver
//                         configuration 2; an HII configuration handle of
//                         its own (a vendor device path, HII configuration
//                         access, and a package list holding that path in a
//                         device-path package); it can be unloaded.
//   DriverModelDeviceOld  version 0x08 (DRIVER_MODEL_DEVICE_OLD); component
//                         name (eng) and driver configuration only.
//
// Both bind to the children of the bus driver. ForceDefaults answers with
// the action whose number is the default type (0 to 3), so a caller's every
// action path can be driven; SetOptions asks for none; OptionsValid passes
// for child 0 and fails for child 1.
#include "../DriverModelBus/DriverModelTest.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/LoadedImage.h>

namespace {

#if defined(DRIVER_MODEL_DEVICE_OLD)
// A constant and not a macro test at each use, so both builds compile the same code and choose
// languages, names and protocols through it.
constexpr bool kOld = true;
constexpr UINT32 kVersion = 0x08;
#else
constexpr bool kOld = false;
// Higher versions are tried first when drivers compete for a controller. With both builds loaded,
// 0x20 is offered a child before 0x08.
constexpr UINT32 kVersion = 0x20;
#endif

EFI_HANDLE gImage = NULL;
// Global because the firmware points into it for as long as the image is loaded. It also holds the
// loader's own path, which DeviceUnload puts back.
DriverModelImagePaths gPaths;

// Probes with the by-driver open that DeviceStart makes, so a child held by another driver or
// already started here gives that open's error. The remaining path is ignored, as this driver
// makes no children.
EFI_STATUS EFIAPI DeviceSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Child = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, (EFI_GUID *)&gDriverModelTestChildProtocolGuid, &Child,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Ends the probe so that DeviceStart can open the protocol afresh. It is not reached when the
  // open failed, so a running driver's open is left alone.
  gBS->CloseProtocol(Controller, (EFI_GUID *)&gDriverModelTestChildProtocolGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

// The by-driver open of the child protocol is what makes this driver the child's manager, and it
// decides the result.
EFI_STATUS EFIAPI DeviceStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Child = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, (EFI_GUID *)&gDriverModelTestChildProtocolGuid, &Child,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(Status)) {
    VOID *Path = NULL;
    // A plain get, which claims nothing and keeps no other user out. The outcome does not affect
    // the start.
    gBS->OpenProtocol(Controller, (EFI_GUID *)&gEfiDevicePathProtocolGuid, &Path, This->DriverBindingHandle, Controller,
                      EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  }
  return Status;
}

// Closes what DeviceStart opened. The child protocol goes last and gives the result, because that
// open marks the controller as managed.
EFI_STATUS EFIAPI DeviceStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
  gBS->CloseProtocol(Controller, (EFI_GUID *)&gEfiDevicePathProtocolGuid, This->DriverBindingHandle, Controller);
  return gBS->CloseProtocol(Controller, (EFI_GUID *)&gDriverModelTestChildProtocolGuid, This->DriverBindingHandle,
                            Controller);
}

EFI_DRIVER_BINDING_PROTOCOL gBinding = {DeviceSupported, DeviceStart, DeviceStop, kVersion, NULL, NULL};

CHAR8 kLanguages[] = "en-US";
CHAR8 kIsoLanguages[] = "eng";

// Compares the request with the table's whole language string. That works because each build lists
// a single language; a second one in the list would need real parsing here.
EFI_STATUS EFIAPI NameDriver(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name) {
  if (Language == NULL || Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!DriverModelSameText(Language, This->SupportedLanguages)) {
    return EFI_UNSUPPORTED;
  }
  *Name = (CHAR16 *)(kOld ? u"Driver Model Test Device (old)" : u"Driver Model Test Device");
  return EFI_SUCCESS;
}

// Refuses every controller, so a caller gets this driver's name but no controller names from it.
EFI_STATUS EFIAPI NameController(EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE, EFI_HANDLE, CHAR8 *, CHAR16 **) {
  return EFI_UNSUPPORTED;
}

// One table serves both builds. The entry point installs it under the older or newer component
// name GUID, and kOld picks the matching language form.
EFI_COMPONENT_NAME2_PROTOCOL gName = {NameDriver, NameController, kOld ? kIsoLanguages : kLanguages};

EFI_STATUS EFIAPI ConfigSetOptions(EFI_DRIVER_CONFIGURATION2_PROTOCOL *, EFI_HANDLE Controller, EFI_HANDLE,
                                   CHAR8 *Language, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *Action) {
  if (Language == NULL || Action == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Action = EfiDriverConfigurationActionNone;
  return Controller == NULL ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

// Reads the child's number from the protocol the bus driver installed, so Controller must be the
// child's handle. The root does not carry that protocol and gives EFI_UNSUPPORTED.
EFI_STATUS EFIAPI ConfigOptionsValid(EFI_DRIVER_CONFIGURATION2_PROTOCOL *, EFI_HANDLE Controller, EFI_HANDLE) {
  if (Controller == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  DRIVER_MODEL_TEST_CHILD_PROTOCOL *Child = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Controller, (EFI_GUID *)&gDriverModelTestChildProtocolGuid, (VOID **)&Child))) {
    return EFI_UNSUPPORTED;
  }
  return Child->Number == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI ConfigForceDefaults(EFI_DRIVER_CONFIGURATION2_PROTOCOL *, EFI_HANDLE Controller, EFI_HANDLE,
                                      UINT32 DefaultType, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *Action) {
  if (Controller == NULL || Action == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The actions run from 0 to 3, so this bound keeps the cast below within the enumeration. Type 2
  // returns action 2; type 4 is refused and *Action is left alone.
  if (DefaultType > EfiDriverConfigurationActionRestartPlatform) {
    return EFI_UNSUPPORTED;
  }
  *Action = (EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED)DefaultType;
  return EFI_SUCCESS;
}

EFI_DRIVER_CONFIGURATION2_PROTOCOL gConfig = {ConfigSetOptions, ConfigOptionsValid, ConfigForceDefaults,
                                              kOld ? kIsoLanguages : kLanguages};

// The HII configuration handle: a device of its own, as a driver's setup
// pages sit on, with the package list that names it.
#define DRIVER_MODEL_TEST_HII_PATH_GUID                                            \
  {                                                                                \
    0x5C1C8F4E, 0x2B7A, 0x4F0E, { 0x9D, 0x31, 0x6A, 0x44, 0x0B, 0x8E, 0x71, 0x23 } \
  }
#define DRIVER_MODEL_TEST_PACKAGE_LIST_GUID                                        \
  {                                                                                \
    0x5C1C8F4E, 0x2B7A, 0x4F0E, { 0x9D, 0x31, 0x6A, 0x44, 0x0B, 0x8E, 0x71, 0x24 } \
  }

#pragma pack(push, 1)
// Packed because the structures below form one byte stream, in which a reader steps from package
// to package by length. Padding would put the next header in the wrong place.
struct HiiPath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// 20 bytes of list header, 4 of package header, 24 of path (a 20-byte vendor node and a 4-byte end
// node) and 4 of end package, 52 in all.
struct HiiPackageList {
  EFI_HII_PACKAGE_LIST_HEADER Header;
  EFI_HII_PACKAGE_HEADER PathPackage;
  HiiPath Path;
  EFI_HII_PACKAGE_HEADER End;
};
#pragma pack(pop)

HiiPath gHiiPath;
HiiPackageList gPackages;
EFI_HANDLE gHiiHandle = NULL;
EFI_HII_HANDLE gHiiPackages = NULL;
// Set by HiiSetUp if the platform has the database. DeviceUnload uses it only when gHiiPackages is
// set, which implies that it was found.
EFI_HII_DATABASE_PROTOCOL *gHiiDatabase = NULL;

// These handlers hold no settings. They exist so that the handle carries a complete configuration
// access protocol.
EFI_STATUS EFIAPI AccessExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const EFI_STRING, EFI_STRING *, EFI_STRING *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI AccessRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const EFI_STRING, EFI_STRING *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI AccessCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                                 VOID *, EFI_BROWSER_ACTION_REQUEST *) {
  return EFI_UNSUPPORTED;
}
EFI_HII_CONFIG_ACCESS_PROTOCOL gAccess = {AccessExtract, AccessRoute, AccessCallback};

// Creates the handle before the package list, because the list is registered against it. The newer
// build calls this as the last step of its entry point.
EFI_STATUS HiiSetUp() {
  gHiiPath.Vendor.Header.Type = HARDWARE_DEVICE_PATH;
  gHiiPath.Vendor.Header.SubType = HW_VENDOR_DP;
  SetDevicePathNodeLen(&gHiiPath.Vendor, sizeof(gHiiPath.Vendor));
  gHiiPath.Vendor.Guid = DRIVER_MODEL_TEST_HII_PATH_GUID;
  MakeDevicePathEndNode(&gHiiPath.End);
  EFI_STATUS Status =
      gBS->InstallMultipleProtocolInterfaces(&gHiiHandle, (EFI_GUID *)&gEfiDevicePathProtocolGuid, &gHiiPath,
                                             (EFI_GUID *)&gEfiHiiConfigAccessProtocolGuid, &gAccess, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->LocateProtocol((EFI_GUID *)&gEfiHiiDatabaseProtocolGuid, NULL, (VOID **)&gHiiDatabase);
  if (EFI_ERROR(Status)) {
    return EFI_SUCCESS;  // a platform without HII: the handle alone
  }
  gPackages.Header.PackageListGuid = DRIVER_MODEL_TEST_PACKAGE_LIST_GUID;
  gPackages.Header.PackageLength = sizeof(gPackages);
  // A package's length includes its own header, so this is 4 + 24 = 28 bytes. The list length
  // above likewise covers everything, from the header to the end package.
  gPackages.PathPackage.Length = sizeof(gPackages.PathPackage) + sizeof(gPackages.Path);
  gPackages.PathPackage.Type = EFI_HII_PACKAGE_DEVICE_PATH;
  // Copies the path installed on gHiiHandle, so a reader of the package list finds the same device
  // path as on the handle. gHiiPath must be filled in by now.
  gPackages.Path = gHiiPath;
  gPackages.End.Length = sizeof(gPackages.End);
  gPackages.End.Type = EFI_HII_PACKAGE_END;
  return gHiiDatabase->NewPackageList(gHiiDatabase, &gPackages.Header, gHiiHandle, &gHiiPackages);
}

// Stops the driver on every controller it manages, then takes its
// protocols away; the image handle goes with the image.
EFI_STATUS EFIAPI DeviceUnload(EFI_HANDLE ImageHandle) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  // Fails when no child exists, and then there is nothing to disconnect.
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gDriverModelTestChildProtocolGuid, NULL, &Count,
                                         &Handles))) {
    for (UINTN Index = 0; Index < Count; Index++) {
      // Naming the image handle limits the disconnect to this driver; others stay on the
      // controller. The list holds every child, including those this driver does not manage, so
      // single results are not used.
      gBS->DisconnectController(Handles[Index], ImageHandle, NULL);
    }
    PoolFree(Handles);
  }
  // Must list the same interfaces the newer build installed. On failure it returns with the HII
  // parts still in place, since the image stays loaded.
  EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
      ImageHandle, (EFI_GUID *)&gEfiDriverBindingProtocolGuid, &gBinding, (EFI_GUID *)&gEfiComponentName2ProtocolGuid,
      &gName, (EFI_GUID *)&gEfiDriverConfiguration2ProtocolGuid, &gConfig, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (gHiiPackages != NULL) {
    // The package list goes before the handle it is registered against.
    gHiiDatabase->RemovePackageList(gHiiDatabase, gHiiPackages);
    gHiiPackages = NULL;
  }
  if (gHiiHandle != NULL) {
    gBS->UninstallMultipleProtocolInterfaces(gHiiHandle, (EFI_GUID *)&gEfiDevicePathProtocolGuid, &gHiiPath,
                                             (EFI_GUID *)&gEfiHiiConfigAccessProtocolGuid, &gAccess, NULL);
    gHiiHandle = NULL;
  }
  // Done last: the path now installed lies in gPaths, inside the image about to be removed, so the
  // loader's own path has to be back before the memory goes.
  DriverModelRestoreImage(ImageHandle, gPaths);
  return EFI_SUCCESS;
}

}  // namespace

// Gives the image its file paths, then publishes the protocols its build calls for. The older
// build stops there; the newer one adds an unload function and the HII handle.
EFI_IMAGE_ENTRY
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  DevicePathLibConstructor(ImageHandle, SystemTable);
  gImage = ImageHandle;
  // The last byte depends on the build, so the two drivers appear as different files of the same
  // volume.
  DriverModelNameImage(ImageHandle,
                       {0x5C1C8F4E, 0x2B7A, 0x4F0E, {0x9D, 0x31, 0x6A, 0x44, 0x0B, 0x8E, 0x71, kOld ? 0x32 : 0x31}},
                       gPaths);
  gBinding.ImageHandle = ImageHandle;
  gBinding.DriverBindingHandle = ImageHandle;
  // The same two tables go under the older GUIDs, with the "eng" language already chosen by kOld.
  // This build sets no unload function.
  if (kOld) {
    return gBS->InstallMultipleProtocolInterfaces(&ImageHandle, (EFI_GUID *)&gEfiDriverBindingProtocolGuid, &gBinding,
                                                  (EFI_GUID *)&gEfiComponentNameProtocolGuid, &gName,
                                                  (EFI_GUID *)&gEfiDriverConfigurationProtocolGuid, &gConfig, NULL);
  }
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &ImageHandle, (EFI_GUID *)&gEfiDriverBindingProtocolGuid, &gBinding, (EFI_GUID *)&gEfiComponentName2ProtocolGuid,
      &gName, (EFI_GUID *)&gEfiDriverConfiguration2ProtocolGuid, &gConfig, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Loaded))) {
    // Set once the protocols are installed, since DeviceUnload begins its removal with them. It
    // copes with HII parts that were not made by testing for NULL.
    Loaded->Unload = DeviceUnload;
  }
  return HiiSetUp();
}
