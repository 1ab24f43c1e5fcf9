// GetInfo: the file's EFI_FILE_INFO, the volume's EFI_FILE_SYSTEM_INFO and
// its label, each measured first and copied only into a buffer that holds it.
#include "FileInfo.h"

#include "HostNames.h"
#include "Volume.h"

#include <Guid/Guids.h>

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <dirent.h>
#include <unistd.h>

namespace Host::Storage {
namespace {

// Builds information records as byte vectors and copies them out only when the caller's buffer
// holds the whole record. FileGetInfo picks the builder by GUID and ends in InfoCopyOut; directory
// reads use the same FileInfoBuild and InfoCopyOut. File records combine statx data with
// attributes and a creation time kept in extended attributes, where a stored value overrides the
// host's. Volume records use the host's space figures, or the configured capacity less the space
// counted by walking the tree, in the same block size that GrowthBytes uses.
constexpr UINT32 kBlockSize = 512;
constexpr const char *kAttributesName = "user.tessel.attributes";
constexpr const char *kCreatedName = "user.tessel.created";

// Rounds up to whole blocks: 0 stays 0, 1 and 512 give 512, 513 gives 1024.
UINT64 RoundToBlocks(UINT64 Size) { return (Size + kBlockSize - 1) / kBlockSize * kBlockSize; }

// Adds up the rounded sizes of the regular files below DirFd. Folders themselves count nothing,
// links are neither followed nor counted, and an entry that cannot be examined or opened is left
// out. DirFd stays open, but its directory offset is moved.
UINT64 UsedBelow(int DirFd, int Depth) {
  // Deeper than any FAT path can reach: not counted.
  if (Depth > 128) {
    return 0;
  }
  // closedir closes the descriptor given to fdopendir, so the walk takes a copy and the caller
  // keeps its own.
  int Fd = dup(DirFd);
  DIR *Walk = Fd < 0 ? nullptr : fdopendir(Fd);
  if (Walk == nullptr) {
    // A failed fdopendir does not take over the descriptor, so it must be closed here.
    if (Fd >= 0) {
      close(Fd);
    }
    return 0;
  }
  // The copy shares its offset with the caller's descriptor: start over.
  rewinddir(Walk);
  UINT64 Used = 0;
  while (dirent *Entry = readdir(Walk)) {
    if (std::strcmp(Entry->d_name, ".") == 0 || std::strcmp(Entry->d_name, "..") == 0) {
      continue;
    }
    struct stat Info {};
    if (fstatat(DirFd, Entry->d_name, &Info, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if (S_ISREG(Info.st_mode)) {
      Used += RoundToBlocks((UINT64)Info.st_size);
    } else if (S_ISDIR(Info.st_mode)) {
      // O_NOFOLLOW covers an entry that turned into a link since the fstatat above.
      int Child = openat(DirFd, Entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (Child >= 0) {
        Used += UsedBelow(Child, Depth + 1);
        close(Child);
      }
    }
  }
  closedir(Walk);
  return Used;
}

// File times after 2038 must survive the 32-bit build's conversions.
static_assert(sizeof(time_t) == 8, "host time stamps must be 64-bit in every build");

EFI_TIME TimeOf(const struct statx_timestamp &Stamp) {
  return HostTimeToEfi(Stamp.tv_sec, Stamp.tv_nsec);
}

// Adds the name with its terminating null, (length + 1) * 2 bytes. The Header.Size sums in
// SystemInfo and FileInfoBuild count the same bytes, so they must change together.
void AppendName(std::vector<UINT8> &Out, const std::u16string &Name) {
  size_t Start = Out.size();
  Out.resize(Start + (Name.size() + 1) * sizeof(CHAR16));
  std::memcpy(Out.data() + Start, Name.c_str(), (Name.size() + 1) * sizeof(CHAR16));
}

// The volume's root has an empty Path and so is shown with an empty name.
std::u16string ShownName(const File &This) {
  std::u16string Name;
  if (!This.Path.empty()) {
    HostNameToName(This.Path.back(), Name);
  }
  return Name;
}

EFI_STATUS SystemInfo(const Volume &Owner, std::vector<UINT8> &Info) {
  struct statvfs Space {};
  if (fstatvfs(Owner.RootFd, &Space) != 0) {
    return EFI_DEVICE_ERROR;
  }
  EFI_FILE_SYSTEM_INFO Header;
  std::memset(&Header, 0, sizeof(Header));  // the padding after ReadOnly goes out too
  Header.Size = SIZE_OF_EFI_FILE_SYSTEM_INFO + (Owner.Label.size() + 1) * sizeof(CHAR16);
  Header.ReadOnly = Owner.ReadOnly ? TRUE : FALSE;
  Header.VolumeSize = (UINT64)Space.f_blocks * Space.f_frsize;
  // f_bavail leaves out blocks the host reserves for privileged users.
  Header.FreeSpace = (UINT64)Space.f_bavail * Space.f_frsize;
  // A capacity of 0 means no limit is configured and the host's figures stand. Otherwise free
  // space stops at 0, since the unsigned subtraction would wrap if the files already take more
  // than the capacity.
  if (Owner.Capacity != 0) {
    const UINT64 Used = VolumeUsedBytes(Owner.RootFd);
    Header.VolumeSize = Owner.Capacity;
    Header.FreeSpace = Used < Owner.Capacity ? Owner.Capacity - Used : 0;
  }
  Header.BlockSize = kBlockSize;
  // Copies the fixed part only, not sizeof, so that the label lands where the structure's trailing
  // string begins.
  Info.assign((const UINT8 *)&Header, (const UINT8 *)&Header + SIZE_OF_EFI_FILE_SYSTEM_INFO);
  AppendName(Info, Owner.Label);
  return EFI_SUCCESS;
}

}  // namespace

// Converts to local time and clamps the result to the years 1900 to 9999.
EFI_TIME HostTimeToEfi(INT64 Seconds, UINT32 Nanoseconds) {
  EFI_TIME Time{};
  Time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  time_t Stamp = (time_t)Seconds;
  tm Local{};
  // A time localtime_r cannot express also becomes 1 January 1900.
  if (localtime_r(&Stamp, &Local) == nullptr || Local.tm_year + 1900 < 1900) {
    Time.Year = 1900;
    Time.Month = 1;
    Time.Day = 1;
    return Time;
  }
  if (Local.tm_year + 1900 > 9999) {
    Time.Year = 9999;
    Time.Month = 12;
    Time.Day = 31;
    Time.Hour = 23;
    Time.Minute = 59;
    Time.Second = 59;
    return Time;
  }
  // tm counts years from 1900 and months from 0: March 2024 arrives as 124 and 2.
  Time.Year = (UINT16)(Local.tm_year + 1900);
  Time.Month = (UINT8)(Local.tm_mon + 1);
  Time.Day = (UINT8)Local.tm_mday;
  Time.Hour = (UINT8)Local.tm_hour;
  Time.Minute = (UINT8)Local.tm_min;
  // A leap second is shown as the last ordinary one.
  Time.Second = (UINT8)(Local.tm_sec > 59 ? 59 : Local.tm_sec);
  Time.Nanosecond = Nanoseconds <= 999999999 ? Nanoseconds : 0;
  return Time;
}

bool HostModeIsReadOnly(unsigned Mode) { return (Mode & S_IWUSR) == 0; }

// The attribute must be exactly one byte; a missing, unreadable or differently sized one gives the
// default. The mask drops any bit outside kStoredAttributes.
UINT64 StoredAttributesGet(int Fd, bool Directory) {
  UINT8 Stored = 0;
  if (fgetxattr(Fd, kAttributesName, &Stored, sizeof(Stored)) != (ssize_t)sizeof(Stored)) {
    return Directory ? 0 : EFI_FILE_ARCHIVE;
  }
  return Stored & kStoredAttributes;
}

// Time is written only on success. FileInfoBuild relies on this: it fills in the host's time first
// and ignores the result.
bool StoredCreateTimeGet(int Fd, EFI_TIME &Time) {
  EFI_TIME Stored{};
  if (fgetxattr(Fd, kCreatedName, &Stored, sizeof(Stored)) != (ssize_t)sizeof(Stored)) {
    return false;
  }
  Time = Stored;
  return true;
}

bool StoredAttributesSet(int Fd, UINT64 Attributes) {
  const UINT8 Stored = (UINT8)(Attributes & kStoredAttributes);
  return fsetxattr(Fd, kAttributesName, &Stored, sizeof(Stored), 0) == 0;
}

bool StoredCreateTimeSet(int Fd, const EFI_TIME &Time) {
  return fsetxattr(Fd, kCreatedName, &Time, sizeof(Time), 0) == 0;
}

UINT64 VolumeUsedBytes(int RootFd) { return UsedBelow(RootFd, 0); }

// Counts only additional blocks: growing from 100 to 500 bytes needs 0, from 500 to 600 needs 512,
// and shrinking gives 0.
UINT64 GrowthBytes(UINT64 OldSize, UINT64 NewSize) {
  const UINT64 Old = RoundToBlocks(OldSize);
  const UINT64 New = RoundToBlocks(NewSize);
  return New > Old ? New - Old : 0;
}

bool FileInfoBuild(int DirFd, const std::string &HostName, const std::u16string &Shown,
                   std::vector<UINT8> &Info) {
  struct statx Entry {};
  int Flags = AT_SYMLINK_NOFOLLOW | (HostName.empty() ? AT_EMPTY_PATH : 0);
  if (statx(DirFd, HostName.c_str(), Flags, STATX_BASIC_STATS | STATX_BTIME, &Entry) != 0) {
    return false;
  }
  bool Directory = S_ISDIR(Entry.stx_mode);
  // Links, devices, pipes and sockets get no record, so a directory read skips them.
  if (!Directory && !S_ISREG(Entry.stx_mode)) {
    return false;
  }
  EFI_FILE_INFO Header{};
  Header.Size = SIZE_OF_EFI_FILE_INFO + (Shown.size() + 1) * sizeof(CHAR16);
  // A folder's size on the host says nothing an image could use.
  Header.FileSize = Directory ? 0 : Entry.stx_size;
  Header.PhysicalSize =
      Directory ? 0 : (Entry.stx_size + kBlockSize - 1) / kBlockSize * kBlockSize;
  // Not every host file system records a birth time; the modification time stands in for it.
  Header.CreateTime =
      TimeOf((Entry.stx_mask & STATX_BTIME) != 0 ? Entry.stx_btime : Entry.stx_mtime);
  Header.LastAccessTime = TimeOf(Entry.stx_atime);
  Header.ModificationTime = TimeOf(Entry.stx_mtime);
  // The stored attributes are read through a descriptor of the entry
  // itself, which is never a link here.
  int Fd = HostName.empty()
               ? DirFd
               : openat(DirFd, HostName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // An entry that cannot be opened, such as one without read permission, gets the same defaults as
  // one with no stored attributes.
  Header.Attribute =
      (Directory ? EFI_FILE_DIRECTORY : 0) |
      (Fd >= 0 ? StoredAttributesGet(Fd, Directory) : (Directory ? 0 : EFI_FILE_ARCHIVE));
  if (Fd >= 0) {
    StoredCreateTimeGet(Fd, Header.CreateTime);
    // With an empty HostName the descriptor is the caller's and must stay open.
    if (Fd != DirFd) {
      close(Fd);
    }
  }
  // Read-only comes from the host permissions on each call and is not among the stored attributes.
  if (HostModeIsReadOnly(Entry.stx_mode)) {
    Header.Attribute |= EFI_FILE_READ_ONLY;
  }
  Info.assign((const UINT8 *)&Header, (const UINT8 *)&Header + SIZE_OF_EFI_FILE_INFO);
  AppendName(Info, Shown);
  return true;
}

// The size is checked before the pointer, so a caller may ask for the size with a null buffer and
// *BufferSize 0. A file record named A.TXT takes 80 + 12 = 92 bytes; a smaller buffer gets
// EFI_BUFFER_TOO_SMALL and 92.
EFI_STATUS InfoCopyOut(const std::vector<UINT8> &Info, UINTN *BufferSize, VOID *Buffer) {
  if (*BufferSize < Info.size()) {
    *BufferSize = (UINTN)Info.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Buffer, Info.data(), Info.size());
  *BufferSize = (UINTN)Info.size();
  return EFI_SUCCESS;
}

EFI_STATUS FileGetInfo(File &This, const EFI_GUID *InformationType, UINTN *BufferSize,
                       VOID *Buffer) {
  std::vector<UINT8> Info;
  if (*InformationType == gEfiFileInfoGuid) {
    // The descriptor, not the path: the record follows the open entry.
    if (!FileInfoBuild(This.Fd, "", ShownName(This), Info)) {
      return EFI_DEVICE_ERROR;
    }
  } else if (*InformationType == gEfiFileSystemInfoGuid) {
    EFI_STATUS Status = SystemInfo(*This.Owner, Info);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  } else if (*InformationType == gEfiFileSystemVolumeLabelInfoIdGuid) {
    // This record is the label string alone, without a header.
    AppendName(Info, This.Owner->Label);
  } else {
    return EFI_UNSUPPORTED;
  }
  return InfoCopyOut(Info, BufferSize, Buffer);
}

}  // namespace Host::Storage
