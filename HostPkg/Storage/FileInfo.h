// EFI_FILE_INFO records of host entries, shared by GetInfo and directory
// reads.
#pragma once

#include <Uefi.h>

#include <string>
#include <vector>

namespace Host::Storage {

// The record of the entry HostName in the folder DirFd, or of DirFd itself
// when HostName is empty, under the name Shown. False when the entry is gone.
bool FileInfoBuild(int DirFd, const std::string &HostName, const std::u16string &Shown,
                   std::vector<UINT8> &Info);

// Copies a record made above into a caller's buffer, or gives the size it
// needs: EFI_BUFFER_TOO_SMALL with *BufferSize set.
EFI_STATUS InfoCopyOut(const std::vector<UINT8> &Info, UINTN *BufferSize, VOID *Buffer);

// A host time stamp as FAT keeps one: local time, zone unspecified, within
// the years EFI_TIME can hold.
EFI_TIME HostTimeToEfi(INT64 Seconds, UINT32 Nanoseconds);

// True when the host entry's permissions make it read-only to its owner,
// which is what the read-only attribute shows.
bool HostModeIsReadOnly(unsigned Mode);

}  // namespace Host::Storage
