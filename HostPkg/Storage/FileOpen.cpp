// Open: resolve the path from the handle (or the root), then open or create
// the entry through folder descriptors, never following a link.
#include "FileInfo.h"
#include "HostNames.h"
#include "Paths.h"
#include "Volume.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Host::Storage {
namespace {

constexpr UINT64 kRead = EFI_FILE_MODE_READ;
constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// Closes a descriptor at the end of a scope unless it was handed out.
class FdOwner {
 public:
  explicit FdOwner(int Fd) : Fd_(Fd) {}
  ~FdOwner() {
    if (Fd_ >= 0) {
      close(Fd_);
    }
  }
  FdOwner(const FdOwner &) = delete;
  FdOwner &operator=(const FdOwner &) = delete;
  int Get() const { return Fd_; }
  int Release() {
    int Fd = Fd_;
    Fd_ = -1;
    return Fd;
  }

 private:
  int Fd_;
};

EFI_STATUS OpenExisting(Volume &Owner, const ResolvedPath &Found, bool Write,
                        EFI_FILE_PROTOCOL **NewHandle) {
  std::vector<std::string> FolderPath = Found.Path;
  std::string Name;
  if (!FolderPath.empty()) {
    Name = FolderPath.back();
    FolderPath.pop_back();
  }
  FdOwner Folder(OpenFolder(Owner.RootFd, FolderPath));
  if (Folder.Get() < 0) {
    return StatusFromErrno(errno);
  }
  if (Name.empty()) {
    *NewHandle = &FileNew(Owner, {}, /* Directory */ true, Write, Folder.Release())->Protocol;
    return EFI_SUCCESS;
  }
  struct stat Info {};
  if (fstatat(Folder.Get(), Name.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0) {
    return StatusFromErrno(errno);
  }
  if (Found.Directory ? !S_ISDIR(Info.st_mode) : !S_ISREG(Info.st_mode)) {
    return EFI_NOT_FOUND;  // replaced by something else since it was listed
  }
  // The permission bits decide, not the host's answer to open(): a
  // privileged host user could write a file its owner made read-only.
  if (Write && !Found.Directory && HostModeIsReadOnly(Info.st_mode)) {
    return EFI_ACCESS_DENIED;
  }
  int Flags = O_NOFOLLOW | O_CLOEXEC;
  if (Found.Directory) {
    Flags |= O_RDONLY | O_DIRECTORY;
  } else {
    // Should a pipe take the file's place after the check, opening it must
    // not wait for a writer.
    Flags |= (Write ? O_RDWR : O_RDONLY) | O_NONBLOCK;
  }
  int Fd = openat(Folder.Get(), Name.c_str(), Flags);
  if (Fd < 0) {
    return StatusFromErrno(errno);
  }
  *NewHandle = &FileNew(Owner, Found.Path, Found.Directory, Write, Fd)->Protocol;
  return EFI_SUCCESS;
}

EFI_STATUS CreateEntry(Volume &Owner, const ResolvedPath &Where, UINT64 Attributes,
                       EFI_FILE_PROTOCOL **NewHandle) {
  std::string HostName;
  if (!IsFatName(Where.Missing) || !NameToHostName(Where.Missing, HostName) ||
      HostName.size() > NAME_MAX) {
    return EFI_INVALID_PARAMETER;
  }
  FdOwner Folder(OpenFolder(Owner.RootFd, Where.Path));
  if (Folder.Get() < 0) {
    return StatusFromErrno(errno);
  }
  bool Directory = (Attributes & EFI_FILE_DIRECTORY) != 0;
  int Fd = -1;
  // O_EXCL and mkdir refuse a name that exists though it is not shown (a
  // link, say), so creating never writes through one.
  if (Directory) {
    if (mkdirat(Folder.Get(), HostName.c_str(), 0777) != 0) {
      return StatusFromErrno(errno);
    }
    Fd = openat(Folder.Get(), HostName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } else {
    Fd = openat(Folder.Get(), HostName.c_str(),
                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  }
  if (Fd < 0) {
    return StatusFromErrno(errno);
  }
  if ((Attributes & EFI_FILE_READ_ONLY) != 0) {
    struct stat Info {};
    if (fstat(Fd, &Info) == 0) {
      fchmod(Fd, Info.st_mode & 07555);
    }
  }
  std::vector<std::string> Path = Where.Path;
  Path.push_back(HostName);
  *NewHandle = &FileNew(Owner, std::move(Path), Directory, /* Writable */ true, Fd)->Protocol;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS FileOpen(File &This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                    UINT64 OpenMode, UINT64 Attributes) {
  if (OpenMode != kRead && OpenMode != kReadWrite && OpenMode != kCreate) {
    return EFI_INVALID_PARAMETER;
  }
  bool Creating = OpenMode == kCreate;
  if (Creating && (Attributes & ~EFI_FILE_VALID_ATTR) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  ParsedPath Parsed;
  EFI_STATUS Status = PathParse(FileName, Parsed);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Volume &Owner = *This.Owner;
  bool Write = (OpenMode & EFI_FILE_MODE_WRITE) != 0;
  if (Write && Owner.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  ResolvedPath Resolved;
  Status = PathResolve(Owner, This.Path, This.Directory, Parsed, Resolved);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Resolved.Found) {
    return OpenExisting(Owner, Resolved, Write, NewHandle);
  }
  if (!Creating) {
    return EFI_NOT_FOUND;
  }
  return CreateEntry(Owner, Resolved, Attributes, NewHandle);
}

}  // namespace Host::Storage
