// What the files of the Image component share: host images (shared
// objects) and the few device-path operations the image services need.
#pragma once

#include <Uefi.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Host::Images::Internal {

// ---------------------------------------------------------------------------
// Host images
// ---------------------------------------------------------------------------
struct HostImage {
  void *Library = nullptr;  // dlopen handle
  std::string File;         // the private copy it was opened from
  void *Entry = nullptr;
  void *Base = nullptr;
  UINT64 Size = 0;
  UINT16 Subsystem = 0;
};

// The file starts with the ELF magic.
bool HostImageIsElf(const UINT8 *Data, size_t Size);
// Checks the ELF header: EFI_LOAD_ERROR when truncated, EFI_UNSUPPORTED
// for another class, byte order, machine or a file that is not a shared
// object.
EFI_STATUS HostImageCheck(const UINT8 *Data, size_t Size, std::string &Problem);
// Writes the file to a private temporary copy and opens it, so no two
// loads share globals.
EFI_STATUS HostImageLoad(const UINT8 *Data, size_t Size, HostImage &Out, std::string &Problem);
// Closes the library and deletes its copy.
void HostImageUnload(HostImage &Image);

// The address range of the program itself, for the firmware image.
void HostProgramRange(void *&Base, UINT64 &Size);

// ---------------------------------------------------------------------------
// Device paths
// ---------------------------------------------------------------------------
// Bytes of the path up to and including its end node; 0 when a node is
// shorter than its header or the path runs past a sane length.
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);
// A pool copy of a well-formed path; NULL for NULL, a malformed path or no
// memory (Status tells which).
EFI_DEVICE_PATH_PROTOCOL *DevicePathPoolCopy(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                             EFI_STATUS &Status);
// The file name the file-path nodes of Path spell, joined with
// backslashes. False when Path holds any other node before its end.
bool DevicePathFileName(const EFI_DEVICE_PATH_PROTOCOL *Path, std::u16string &Name);
// A path of one file-path node naming Name, and the end node.
std::vector<UINT8> DevicePathForFile(const std::u16string &Name);
// UCS-2 to UTF-8, for messages.
std::string Utf8(const std::u16string &Text);

}  // namespace Host::Images::Internal
