// What the phase before the driver phase leaves, for runs of driver-phase
// images: a HOB list from a file (the one the DXE-loader stand-in of a QEMU
// boot dumps, rebuilt as bytes), and a firmware volume whose files' raw
// sections come from host files.
#pragma once

#include <Uefi.h>

#include <string>

namespace Host {
namespace HandOff {

// Reads a HOB list from Path, checks it (a PHIT first, every HOB's length a
// non-zero multiple of 8 inside the file, an end HOB) and installs it as the
// HOB-list configuration table. FALSE with Problem when it cannot be used.
bool LoadHobListFile(const std::string &Path, std::string &Problem);

// Spec is GUID=PATH: the file named GUID of the volume holds PATH's bytes
// as its raw section. The first call installs the volume's firmware-volume
// protocol on a handle of its own.
bool AddVolumeFile(const std::string &Spec, std::string &Problem);

// The volume's handle (NULL while no file was added): the device that the
// images loaded from the volume come from.
EFI_HANDLE VolumeHandle();

void Reset();

}  // namespace HandOff
}  // namespace Host
