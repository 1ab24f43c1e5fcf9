// EFI_FILE_INFO records of host entries, shared by GetInfo and directory
// reads.
#pragma once

#include <Protocol/SimpleFileSystem.h>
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

// The attributes FAT keeps and a host folder does not (hidden, system,
// archive) and a creation time an image set, kept in extended attributes of
// the host entry so that they last from run to run. An entry never given
// any has the archive bit when it is a file and its host birth time.
constexpr UINT64 kStoredAttributes = EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_ARCHIVE;
UINT64 StoredAttributesGet(int Fd, bool Directory);
bool StoredCreateTimeGet(int Fd, EFI_TIME &Time);
// False with errno set when the host refuses.
bool StoredAttributesSet(int Fd, UINT64 Attributes);
bool StoredCreateTimeSet(int Fd, const EFI_TIME &Time);

// The bytes the files of a volume take, counted in whole blocks, and the
// room a file of OldSize growing to NewSize needs more.
UINT64 VolumeUsedBytes(int RootFd);
UINT64 GrowthBytes(UINT64 OldSize, UINT64 NewSize);

}  // namespace Host::Storage
