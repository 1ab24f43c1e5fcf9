// The storage component: host folders offered to images as simple file
// systems with FAT-like rules (case-insensitive names, the characters FAT
// forbids refused, no links), each on a handle with a SATA disk partition's
// device path.
#pragma once

#include <Uefi.h>

#include <string>

namespace Host::Storage {

// The controller a folder's disk hangs on, which decides its device path
// (and so its consistent name and whether a shell calls it removable):
//   Sata   PciRoot(0x0)/Pci(0x1F,0x2)/Sata(N,0xFFFF,0x0)/HD(1,GPT,...)
//   Scsi   PciRoot(0x0)/Pci(0x3,0x0)/Scsi(N,0x0)/HD(1,GPT,...)
//   Usb    PciRoot(0x0)/Pci(0x1D,0x0)/USB(N,0x0)/HD(1,GPT,...)
//   CdRom  PciRoot(0x0)/Pci(0x1F,0x2)/Sata(N,0xFFFF,0x0)/CDROM(0x0,...)
enum class FolderBus { Sata, Scsi, Usb, CdRom };

struct FolderOptions {
  bool ReadOnly = false;  // every change answers EFI_WRITE_PROTECTED
  std::u16string Label;   // volume label; empty: the folder's own name
  // The volume's size: its files may take this many bytes, counted in
  // 512-byte blocks, and a write past it answers EFI_VOLUME_FULL. 0: the
  // host volume's own size and free space.
  UINT64 Capacity = 0;
  FolderBus Bus = FolderBus::Sata;
};

// Reads a --fs word, DIR[,ro][,size=BYTES][,label=TEXT], into the folder
// and its options. False, with the reason in Problem, for a word it cannot
// use.
bool ParseFolderSpec(const std::string &Spec, std::string &HostDir, FolderOptions &Options,
                     std::string &Problem);

// From now on every read of a file named HostName, in any folder, answers
// EFI_DEVICE_ERROR; "" ends that. A reset ends it too.
void SetUnreadableName(const std::string &HostName);

// Installs the simple file system protocol and a device path
//   PciRoot(0x0)/Pci(0x1F,0x2)/Sata(N,0xFFFF,0x0)/HD(1,GPT,<GUID of N>,0x800,<sectors>)
// on a new handle, N counting the folders added since the last Reset from 0.
// Returns nullptr, with the reason in Problem, when HostDir is not a folder
// that can be read or the handle cannot be installed.
EFI_HANDLE AddFolder(const std::string &HostDir, std::string &Problem,
                     const FolderOptions &Options = {});

// The bus named by a runner word (sata, scsi, usb, cdrom); false for any
// other word.
bool FolderBusFromName(const std::string &Name, FolderBus &Bus);

}  // namespace Host::Storage
