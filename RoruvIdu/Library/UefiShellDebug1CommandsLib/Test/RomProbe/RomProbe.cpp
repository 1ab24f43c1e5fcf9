// The driver that the option-ROM tests put in their ROM files. It needs
// nothing but the system table, so the same source serves every build:
//   at its entry    prints "RomProbe: started as NAME" (NAME: the file path
//                   it was loaded under, "file[index]" for a ROM image)
//   on a connect    prints "RomProbe NAME: asked to connect" once, at the
//                   first Supported call of its driver binding, and binds
//                   to nothing
#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

namespace {

EFI_SYSTEM_TABLE *gSt;
const CHAR16 *gName = u"(no name)";
BOOLEAN gAsked;

void Print(const CHAR16 *Text) { gSt->ConOut->OutputString(gSt->ConOut, (CHAR16 *)Text); }

EFI_STATUS EFIAPI ProbeSupported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
  if (!gAsked) {
    gAsked = TRUE;
    Print(u"RomProbe ");
    Print(gName);
    Print(u": asked to connect\r\n");
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ProbeStart(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ProbeStop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) { return EFI_SUCCESS; }

EFI_DRIVER_BINDING_PROTOCOL gBinding = {ProbeSupported, ProbeStart, ProbeStop, 0x10, NULL, NULL};

}  // namespace

EFI_IMAGE_ENTRY
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gSt = SystemTable;
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (!EFI_ERROR(SystemTable->BootServices->HandleProtocol(ImageHandle, &LoadedImageGuid, (VOID **)&Loaded)) &&
      Loaded->FilePath != NULL && Loaded->FilePath->Type == MEDIA_DEVICE_PATH &&
      Loaded->FilePath->SubType == MEDIA_FILEPATH_DP) {
    gName = (const CHAR16 *)((const UINT8 *)Loaded->FilePath + 4);
  }
  Print(u"RomProbe: started as ");
  Print(gName);
  Print(u"\r\n");
  gBinding.ImageHandle = ImageHandle;
  gBinding.DriverBindingHandle = ImageHandle;
  EFI_GUID BindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
  EFI_HANDLE Handle = ImageHandle;
  return SystemTable->BootServices->InstallProtocolInterface(&Handle, &BindingGuid, EFI_NATIVE_INTERFACE, &gBinding);
}
