// The last place a page is looked for: the strings of an application's
// package list. The image is loaded only to reach that list, never started,
// and everything the search registers goes again before it returns.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/HiiDatabase.h>

#include "ShellHelpInternal.h"

namespace {

// The string ids a package list can give out; 0 is no string and 0xFFFF
// is kept back.
constexpr EFI_STRING_ID kLastStringId = 0xFFFE;

// The device path of the handle the package list is registered on: the
// database wants a driver handle, and this one stands for the Shell.
struct HelpVendorPath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
static_assert(offsetof(HelpVendorPath, End) == 20);
static_assert(sizeof(HelpVendorPath) == 24);

HelpVendorPath mVendorPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {(UINT8)sizeof(VENDOR_DEVICE_PATH), 0}}, gShellHelpVendorGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {(UINT8)END_DEVICE_PATH_LENGTH, 0}},
};

// Every string of the list in id order until one is a page for Command.
// A missing id ends the walk.
EFI_STATUS SearchStrings(EFI_HII_HANDLE Hii, const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText) {
  for (UINTN Id = 1; Id <= kLastStringId; Id++) {
    CHAR16 *Text = HiiFetchString(Hii, (EFI_STRING_ID)Id, NULL);
    if (Text == NULL) {
      return EFI_NOT_FOUND;
    }
    EFI_STATUS Status = ShellHelpReadText(Text, Command, Sections, HelpText);
    PoolFree(Text);
    if (!EFI_ERROR(Status) || Status == EFI_OUT_OF_RESOURCES) {
      return Status;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS SearchPackageList(const EFI_HII_PACKAGE_LIST_HEADER *List, const CHAR16 *Command,
                             const CHAR16 *Sections, CHAR16 **HelpText) {
  EFI_HII_DATABASE_PROTOCOL *Database = NULL;
  EFI_STATUS Status = gBS->LocateProtocol((EFI_GUID *)&gEfiHiiDatabaseProtocolGuid, NULL, (VOID **)&Database);
  if (EFI_ERROR(Status) || Database == NULL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  EFI_HANDLE Handle = NULL;
  Status = gBS->InstallProtocolInterface(&Handle, (EFI_GUID *)&gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &mVendorPath);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HII_HANDLE Hii = NULL;
  Status = Database->NewPackageList(Database, List, Handle, &Hii);
  if (!EFI_ERROR(Status)) {
    Status = SearchStrings(Hii, Command, Sections, HelpText);
  } else {
    Hii = NULL;
  }
  gBS->UninstallProtocolInterface(Handle, (EFI_GUID *)&gEfiDevicePathProtocolGuid, &mVendorPath);
  if (Hii != NULL) {
    Database->RemovePackageList(Database, Hii);
  }
  return Status;
}

}  // namespace

EFI_STATUS ShellHelpSearchImage(const CHAR16 *ManFileName, const CHAR16 *Command, const CHAR16 *Sections,
                                CHAR16 **HelpText) {
  *HelpText = NULL;
  if (*ManFileName == 0 || gEfiShellProtocol == NULL) {
    return EFI_NOT_FOUND;
  }
  CHAR16 *FileName = ShellHelpFileName(ManFileName, u".efi", u".man");
  if (FileName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Found = ShellLocateFile(FileName);
  PoolFree(FileName);
  if (Found == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = gEfiShellProtocol->GetDevicePathFromFilePath(Found);
  PoolFree(Found);
  if (Path == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = gBS->LoadImage(/* BootPolicy */ FALSE, gImageHandle, Path, NULL, 0, &Image);
  PoolFree(Path);
  if (EFI_ERROR(Status)) {
    // A refused image may still have been loaded, to be started never.
    if (Status == EFI_SECURITY_VIOLATION && Image != NULL) {
      gBS->UnloadImage(Image);
    }
    return Status;
  }
  EFI_HII_PACKAGE_LIST_HEADER *List = NULL;
  Status = gBS->HandleProtocol(Image, (EFI_GUID *)&gEfiHiiPackageListProtocolGuid, (VOID **)&List);
  if (!EFI_ERROR(Status) && List == NULL) {
    Status = EFI_NOT_FOUND;
  }
  if (!EFI_ERROR(Status)) {
    Status = SearchPackageList(List, Command, Sections, HelpText);
  }
  // The search's own result stands, whatever the unloading answers.
  gBS->UnloadImage(Image);
  if (EFI_ERROR(Status) && *HelpText != NULL) {
    PoolFree(*HelpText);
    *HelpText = NULL;
  }
  return Status;
}
