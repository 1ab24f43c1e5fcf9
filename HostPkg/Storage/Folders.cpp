// The folders of a run, each installed on its own handle.
#include <Host/Platform.h>
#include <Host/Services.h>
#include <Host/Storage.h>
#include <Protocol/DevicePath.h>

#include "Volume.h"

#include <cstdio>

namespace Host::Storage {
namespace {

// The protocol database keeps pointers to the GUIDs it is given: these live
// as long as the run.
EFI_GUID gDevicePathGuid = gEfiDevicePathProtocolGuid;
EFI_GUID gSimpleFileSystemGuid = gEfiSimpleFileSystemProtocolGuid;

std::vector<std::unique_ptr<Volume>> &Volumes() {
  static std::vector<std::unique_ptr<Volume>> Added;
  return Added;
}

}  // namespace

EFI_HANDLE AddFolder(const std::string &HostDir, std::string &Problem,
                     const FolderOptions &Options) {
  std::unique_ptr<Volume> Made =
      VolumeCreate(HostDir, (UINT32)Volumes().size(), Options, Problem);
  if (Made == nullptr) {
    return nullptr;
  }
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Bs::InstallMultipleProtocolInterfaces(
      &Handle, &gDevicePathGuid, (VOID *)Made->DevicePath.data(), &gSimpleFileSystemGuid,
      (VOID *)&Made->Protocol, (VOID *)nullptr);
  if (EFI_ERROR(Status)) {
    Problem = "cannot install the file system of " + HostDir + " (status 0x" +
              [&] {
                char Text[24];
                std::snprintf(Text, sizeof(Text), "%llx", (unsigned long long)Status);
                return std::string(Text);
              }() +
              ")";
    return nullptr;
  }
  Made->Handle = Handle;
  Volumes().push_back(std::move(Made));
  return Handle;
}

void Reset() {
  for (const std::unique_ptr<Volume> &Added : Volumes()) {
    if (Added->Handle != nullptr) {
      Bs::UninstallMultipleProtocolInterfaces(Added->Handle, &gDevicePathGuid,
                                              (VOID *)Added->DevicePath.data(),
                                              &gSimpleFileSystemGuid, (VOID *)&Added->Protocol,
                                              (VOID *)nullptr);
    }
  }
  // Freeing a volume closes the handles images left open on it.
  Volumes().clear();
}

}  // namespace Host::Storage
