// SetInfo: renames, size changes, time stamps and the read-only attribute of
// a file, and the volume's label. The record is checked whole, every change
// it asks for is checked against the rules, and only then is anything done.
#include "FileInfo.h"
#include "HostNames.h"
#include "Paths.h"
#include "Volume.h"

#include <Guid/Guids.h>
#include <Host/Runtime.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Host::Storage {
namespace {

constexpr UINT64 kMaxOffset = (UINT64)INT64_MAX;

// A UCS-2 name that must end within Size bytes of Bytes (which need not be
// aligned).
bool ReadName(const UINT8 *Bytes, UINT64 Size, std::u16string &Name) {
  Name.clear();
  for (UINT64 Offset = 0; Offset + sizeof(CHAR16) <= Size; Offset += sizeof(CHAR16)) {
    CHAR16 C;
    std::memcpy(&C, Bytes + Offset, sizeof(C));
    if (C == 0) {
      return true;
    }
    Name.push_back(C);
  }
  return false;
}

bool IsZero(const EFI_TIME &Time) {
  static const EFI_TIME Zero{};
  return std::memcmp(&Time, &Zero, sizeof(Time)) == 0;
}

bool SameMoment(const EFI_TIME &A, const EFI_TIME &B) {
  return A.Year == B.Year && A.Month == B.Month && A.Day == B.Day && A.Hour == B.Hour &&
         A.Minute == B.Minute && A.Second == B.Second && A.Nanosecond == B.Nanosecond;
}

// The host time stamp for a time an image gives, which is local time.
timespec EfiTimeToHost(const EFI_TIME &Time) {
  tm Local{};
  Local.tm_year = Time.Year - 1900;
  Local.tm_mon = Time.Month - 1;
  Local.tm_mday = Time.Day;
  Local.tm_hour = Time.Hour;
  Local.tm_min = Time.Minute;
  Local.tm_sec = Time.Second;
  Local.tm_isdst = -1;
  return timespec{mktime(&Local), (long)Time.Nanosecond};
}

// Where a rename would put the file: a folder and a host name in it.
struct RenameTarget {
  std::vector<std::string> Folder;
  std::string HostName;
};

bool HasPrefix(const std::vector<std::string> &Path, const std::vector<std::string> &Prefix) {
  return Path.size() >= Prefix.size() && std::equal(Prefix.begin(), Prefix.end(), Path.begin());
}

// A new name is a name in the same folder, or a path: from the root with a
// leading '\', otherwise from the file's folder.
EFI_STATUS RenameCheck(const File &This, const std::u16string &NewName, RenameTarget &Target) {
  ParsedPath Parsed;
  EFI_STATUS Status = PathParse(NewName.c_str(), Parsed);
  if (EFI_ERROR(Status) || Parsed.Components.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Final = Parsed.Components.back();
  Parsed.Components.pop_back();
  if (!IsFatName(Final) || !NameToHostName(Final, Target.HostName) ||
      Target.HostName.size() > NAME_MAX) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<std::string> Parent(This.Path.begin(), This.Path.end() - 1);
  ResolvedPath Folder;
  Status = PathResolve(*This.Owner, Parent, /* StartIsDirectory */ true, Parsed, Folder);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!Folder.Found || !Folder.Directory) {
    return EFI_NOT_FOUND;
  }
  Target.Folder = Folder.Path;
  // A folder cannot move into itself.
  if (This.Directory && HasPrefix(Target.Folder, This.Path)) {
    return EFI_ACCESS_DENIED;
  }
  int Fd = OpenFolder(This.Owner->RootFd, Target.Folder);
  if (Fd < 0) {
    return StatusFromErrno(errno);
  }
  DirEntry Existing;
  bool Taken = FindEntry(Fd, Final, Existing);
  close(Fd);
  if (Taken) {
    // The same entry under another case is a rename to itself.
    std::vector<std::string> ExistingPath = Target.Folder;
    ExistingPath.push_back(Existing.HostName);
    if (ExistingPath != This.Path) {
      return EFI_ACCESS_DENIED;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS RenameDo(File &This, const RenameTarget &Target) {
  std::vector<std::string> OldPath = This.Path;
  std::vector<std::string> OldFolder(OldPath.begin(), OldPath.end() - 1);
  if (OldFolder == Target.Folder && OldPath.back() == Target.HostName) {
    return EFI_SUCCESS;
  }
  int From = OpenFolder(This.Owner->RootFd, OldFolder);
  int To = OpenFolder(This.Owner->RootFd, Target.Folder);
  int Result = -1;
  int Error = errno;
  if (From >= 0 && To >= 0) {
    // NOREPLACE: a name that exists but is not shown is not overwritten.
    Result = renameat2(From, OldPath.back().c_str(), To, Target.HostName.c_str(),
                       RENAME_NOREPLACE);
    Error = errno;
  }
  if (From >= 0) {
    close(From);
  }
  if (To >= 0) {
    close(To);
  }
  if (Result != 0) {
    return StatusFromErrno(Error);
  }
  // Every handle at or below the old place follows it.
  std::vector<std::string> NewPath = Target.Folder;
  NewPath.push_back(Target.HostName);
  for (File *Other : This.Owner->Files) {
    if (HasPrefix(Other->Path, OldPath)) {
      std::vector<std::string> Moved = NewPath;
      Moved.insert(Moved.end(), Other->Path.begin() + OldPath.size(), Other->Path.end());
      Other->Path = std::move(Moved);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS SetFileInfo(File &This, UINTN BufferSize, const UINT8 *Buffer) {
  if (BufferSize < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  EFI_FILE_INFO New;
  std::memcpy(&New, Buffer, SIZE_OF_EFI_FILE_INFO);
  std::u16string NewName;
  if (New.Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) || New.Size > BufferSize ||
      !ReadName(Buffer + SIZE_OF_EFI_FILE_INFO, New.Size - SIZE_OF_EFI_FILE_INFO, NewName)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if ((New.Attribute & ~EFI_FILE_VALID_ATTR) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  for (const EFI_TIME *Time : {&New.CreateTime, &New.LastAccessTime, &New.ModificationTime}) {
    if (!IsZero(*Time) && !Host::Runtime::TimeIsValid(*Time)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (This.Owner->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  struct statx Now {};
  if (statx(This.Fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &Now) != 0) {
    return EFI_DEVICE_ERROR;
  }

  // What the record asks to change. A time of all zeroes, or the one the
  // file has, is no change; a folder's size is always 0.
  if (((New.Attribute & EFI_FILE_DIRECTORY) != 0) != This.Directory) {
    return EFI_ACCESS_DENIED;
  }
  if (This.Directory && New.FileSize != 0) {
    return EFI_ACCESS_DENIED;
  }
  std::u16string OldName;
  if (!This.Path.empty()) {
    HostNameToName(This.Path.back(), OldName);
  }
  bool Rename = NewName != OldName;
  bool Resize = !This.Directory && New.FileSize != Now.stx_size;
  EFI_TIME Accessed = HostTimeToEfi(Now.stx_atime.tv_sec, Now.stx_atime.tv_nsec);
  EFI_TIME Modified = HostTimeToEfi(Now.stx_mtime.tv_sec, Now.stx_mtime.tv_nsec);
  bool Access = !IsZero(New.LastAccessTime) && !SameMoment(New.LastAccessTime, Accessed);
  bool Modify = !IsZero(New.ModificationTime) && !SameMoment(New.ModificationTime, Modified);
  bool ReadOnly = (New.Attribute & EFI_FILE_READ_ONLY) != 0;
  bool Protect = ReadOnly != HostModeIsReadOnly(Now.stx_mode);
  std::vector<UINT8> Shown;
  if (!FileInfoBuild(This.Fd, "", OldName, Shown)) {
    return EFI_DEVICE_ERROR;
  }
  EFI_FILE_INFO Current;
  std::memcpy(&Current, Shown.data(), SIZE_OF_EFI_FILE_INFO);
  bool Flags = (New.Attribute & kStoredAttributes) != (Current.Attribute & kStoredAttributes);
  bool Create = !IsZero(New.CreateTime) && !SameMoment(New.CreateTime, Current.CreateTime);

  if (Rename && This.Path.empty()) {
    return EFI_ACCESS_DENIED;  // the root has no name to change
  }
  // A handle opened for reading may change the attributes, nothing else.
  if (!This.Writable && (Rename || Resize || Access || Modify || Create)) {
    return EFI_ACCESS_DENIED;
  }
  if (Resize && New.FileSize > kMaxOffset) {
    return EFI_VOLUME_FULL;
  }
  if (Resize && This.Owner->Capacity != 0) {
    const UINT64 Growth = GrowthBytes(Now.stx_size, New.FileSize);
    const UINT64 Used = VolumeUsedBytes(This.Owner->RootFd);
    if (Growth != 0 && (Used > This.Owner->Capacity || Growth > This.Owner->Capacity - Used)) {
      return EFI_VOLUME_FULL;
    }
  }
  RenameTarget Target;
  if (Rename) {
    EFI_STATUS Status = RenameCheck(This, NewName, Target);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }

  if (Resize && ftruncate(This.Fd, (off_t)New.FileSize) != 0) {
    EFI_STATUS Status = StatusFromErrno(errno);
    return Status == EFI_VOLUME_FULL ? Status : EFI_DEVICE_ERROR;
  }
  if (Access || Modify) {
    timespec Times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (Access) {
      Times[0] = EfiTimeToHost(New.LastAccessTime);
    }
    if (Modify) {
      Times[1] = EfiTimeToHost(New.ModificationTime);
    }
    if (futimens(This.Fd, Times) != 0) {
      return EFI_DEVICE_ERROR;
    }
  }
  if (Rename) {
    EFI_STATUS Status = RenameDo(This, Target);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Read-only goes last when it is set and first when it is cleared, so the
  // host lets the stored attributes change in between.
  mode_t Mode = Now.stx_mode & 07777;
  if (Protect && !ReadOnly && fchmod(This.Fd, Mode | S_IWUSR) != 0) {
    return EFI_DEVICE_ERROR;
  }
  if (Flags && !StoredAttributesSet(This.Fd, New.Attribute)) {
    return errno == ENOTSUP ? EFI_UNSUPPORTED : EFI_DEVICE_ERROR;
  }
  if (Create && !StoredCreateTimeSet(This.Fd, New.CreateTime)) {
    return errno == ENOTSUP ? EFI_UNSUPPORTED : EFI_DEVICE_ERROR;
  }
  if (Protect && ReadOnly && fchmod(This.Fd, Mode & ~0222) != 0) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS SetLabel(Volume &Owner, const UINT8 *Bytes, UINT64 Size) {
  std::u16string Label;
  if (!ReadName(Bytes, Size, Label)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (Owner.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (Label.size() > kMaxNameChars) {
    return EFI_INVALID_PARAMETER;
  }
  Owner.Label = Label;
  return EFI_SUCCESS;
}

// Of a file system record only the label can be changed.
EFI_STATUS SetSystemInfo(Volume &Owner, UINTN BufferSize, const UINT8 *Buffer) {
  if (BufferSize < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT64 Size;
  std::memcpy(&Size, Buffer, sizeof(Size));
  if (Size < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16) || Size > BufferSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return SetLabel(Owner, Buffer + SIZE_OF_EFI_FILE_SYSTEM_INFO,
                  Size - SIZE_OF_EFI_FILE_SYSTEM_INFO);
}

}  // namespace

EFI_STATUS FileSetInfo(File &This, const EFI_GUID *InformationType, UINTN BufferSize,
                       const VOID *Buffer) {
  const auto *Bytes = (const UINT8 *)Buffer;
  if (*InformationType == gEfiFileInfoGuid) {
    return SetFileInfo(This, BufferSize, Bytes);
  }
  if (*InformationType == gEfiFileSystemInfoGuid) {
    return SetSystemInfo(*This.Owner, BufferSize, Bytes);
  }
  if (*InformationType == gEfiFileSystemVolumeLabelInfoIdGuid) {
    if (BufferSize < sizeof(CHAR16)) {
      return EFI_BAD_BUFFER_SIZE;
    }
    return SetLabel(*This.Owner, Bytes, BufferSize);
  }
  return EFI_UNSUPPORTED;
}

}  // namespace Host::Storage
