// The folders of a run, each installed on its own handle.
#include <Host/Platform.h>
#include <Host/Services.h>
#include <Host/Storage.h>
#include <Protocol/DevicePath.h>

#include "Volume.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace Host::Storage {
namespace {

// The protocol database keeps pointers to the GUIDs it is given: these live
// as long as the run.
EFI_GUID gDevicePathGuid = gEfiDevicePathProtocolGuid;
EFI_GUID gSimpleFileSystemGuid = gEfiSimpleFileSystemProtocolGuid;

// Owns the volumes for the run. Growing the vector moves only the pointers, so the addresses given
// to the protocol database stay valid.
std::vector<std::unique_ptr<Volume>> &Volumes() {
  static std::vector<std::unique_ptr<Volume>> Added;
  return Added;
}

}  // namespace

// On failure this returns null with the reason in Problem, and the volume made so far is freed. It
// joins Volumes() only after every install has succeeded.
EFI_HANDLE AddFolder(const std::string &HostDir, std::string &Problem,
                     const FolderOptions &Options) {
  // The number passed is the count of volumes already added: 0 for the first, 1 for the second. A
  // failed call does not use one up.
  std::unique_ptr<Volume> Made =
      VolumeCreate(HostDir, (UINT32)Volumes().size(), Options, Problem);
  if (Made == nullptr) {
    return nullptr;
  }
  EFI_HANDLE Handle = nullptr;
  // A null Handle asks for a new one to be created. The database keeps pointers into the volume,
  // so DevicePath must not be resized while they are installed.
  EFI_STATUS Status = Bs::InstallMultipleProtocolInterfaces(
      &Handle, &gDevicePathGuid, (VOID *)Made->DevicePath.data(), &gSimpleFileSystemGuid,
      (VOID *)&Made->Protocol, (VOID *)nullptr);
  if (EFI_ERROR(Status)) {
    Problem = "cannot install the file system of " + HostDir + " (status 0x" +
              [&] {
                // A 64-bit status takes at most 16 hex digits and a terminator, so 24 characters
                // are enough.
                char Text[24];
                std::snprintf(Text, sizeof(Text), "%llx", (unsigned long long)Status);
                return std::string(Text);
              }() +
              ")";
    return nullptr;
  }
  Made->Handle = Handle;
  if (Options.Bus == FolderBus::Usb && !UsbParentAdd(Made->DevicePath)) {
    Problem = "cannot install the USB device of " + HostDir;
    // The interfaces must be withdrawn before the return frees Made, or the database would point
    // at freed memory.
    Bs::UninstallMultipleProtocolInterfaces(Handle, &gDevicePathGuid,
                                            (VOID *)Made->DevicePath.data(), &gSimpleFileSystemGuid,
                                            (VOID *)&Made->Protocol, (VOID *)nullptr);
    return nullptr;
  }
  Volumes().push_back(std::move(Made));
  return Handle;
}

// Splits "dir,ro,size=0x1000" into the folder "dir", ReadOnly set and a Capacity of 4096. On
// false, HostDir and Options may already be partly filled in.
bool ParseFolderSpec(const std::string &Spec, std::string &HostDir, FolderOptions &Options,
                     std::string &Problem) {
  Options = {};
  // A folder whose own name holds a comma is taken whole.
  struct stat Info {};
  if (stat(Spec.c_str(), &Info) == 0 || Spec.find(',') == std::string::npos) {
    HostDir = Spec;
    return true;
  }
  size_t Comma = Spec.find(',');
  HostDir = Spec.substr(0, Comma);
  while (Comma != std::string::npos) {
    size_t Next = Spec.find(',', Comma + 1);
    // For "d,ro,size=5" the first comma is at 1 and the next at 4, so the word is the 2 characters
    // from 2, "ro". A trailing comma yields an empty word, which is refused as unknown.
    std::string Word =
        Spec.substr(Comma + 1, Next == std::string::npos ? std::string::npos : Next - Comma - 1);
    Comma = Next;
    if (Word == "ro") {
      Options.ReadOnly = true;
    } else if (Word.rfind("size=", 0) == 0) {
      char *End = nullptr;
      const std::string Number = Word.substr(5);
      unsigned long long Value = std::strtoull(Number.c_str(), &End, 0);
      // Base 0 also takes hex and octal, so "010" means 8. The minus test is needed because
      // strtoull turns "-1" into a huge value instead of failing.
      if (Number.empty() || *End != '\0' || Value == 0 || Number[0] == '-') {
        Problem = "--fs: a size is a number of bytes above 0, not '" + Number + "'";
        return false;
      }
      Options.Capacity = Value;
    } else if (Word.rfind("label=", 0) == 0) {
      // A repeated label replaces the earlier one. A label cannot hold a comma: "label=a,b" leaves
      // "b" to be refused as an option.
      Options.Label.clear();
      for (unsigned char C : Word.substr(6)) {
        if (C >= 0x80) {
          Problem = "--fs: a label is ASCII text";
          return false;
        }
        Options.Label.push_back((char16_t)C);
      }
    } else {
      Problem = "--fs: unknown option '" + Word + "' (ro, size=BYTES, label=TEXT)";
      return false;
    }
  }
  return true;
}

// The interfaces are uninstalled while the volumes still exist, since the calls pass pointers into
// them; only then is the list cleared.
void Reset() {
  UsbParentsReset();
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
  SetUnreadableName("");
}

}  // namespace Host::Storage
