// Block devices over host image files: each file is one medium of 512-byte
// blocks behind the block I/O protocol, on a handle with the device path of
// a SATA disk or of a USB stick.
#pragma once

#include <Uefi.h>

#include <string>

namespace Host::BlockDevice {

struct DiskOptions {
  // A USB stick: removable media, PciRoot(0x0)/Pci(0x1D,0x0)/USB(N,0x0).
  // Otherwise a fixed disk, PciRoot(0x0)/Pci(0x1F,0x2)/Sata(P,0xFFFF,0x0).
  bool Removable = false;
  // Writes answer EFI_WRITE_PROTECTED. An image file the host does not let
  // us write is read-only whatever this says.
  bool ReadOnly = false;
  // Power of two (or 0 or 1: none) that buffers must be aligned to.
  UINT32 IoAlign = 0;
};

// The first SATA port disks use; the host folders own the ports below it,
// so a disk's path never equals a folder's parent disk.
constexpr UINT16 kFirstSataPort = 8;

// Installs the block I/O protocol and the device path over the image file
// at Path on a new handle. The medium is the whole 512-byte blocks of the
// file; a partial block at its end is not part of it. Returns nullptr, with
// the reason in Problem, when the file cannot be opened, holds no whole
// block, or the options or the handle are refused.
EFI_HANDLE AddDisk(const std::string &Path, std::string &Problem, const DiskOptions &Options = {});

// The runner's "--disk FILE[,ro][,usb][,align=N]": a file name followed by
// options.
EFI_HANDLE AddDiskArgument(const std::string &Argument, std::string &Problem);

// Removable media only: takes the medium out, or puts it back in with a new
// MediaId, and reinstalls the protocol as a driver does on a media change.
// False for a handle that is not a removable disk of this component.
bool SetMediaPresent(EFI_HANDLE Disk, bool Present);

// Uninstalls every disk and closes its file.
void Reset();

}  // namespace Host::BlockDevice
