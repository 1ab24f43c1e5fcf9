// Read, Write, the position, Flush and Delete of an open handle.
#include "FileInfo.h"
#include "HostNames.h"
#include "Volume.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Host::Storage {
namespace {

// Carries out reads, writes, seeks, flushes and deletion on an open File. For files, Position is
// the only offset: pread and pwrite are given it explicitly, and it moves by the bytes actually
// transferred. For folders, FileRead hands out one record per call from a listing taken at the
// first read, with NextEntry as the cursor; setting position 0 discards that listing. Writes to a
// volume with a capacity are measured against the space in use beforehand. FileDelete ends the
// handle whatever its result.
static_assert(sizeof(off_t) == 8, "host file offsets must be 64-bit in every build");

constexpr UINT64 kEndOfFile = 0xFFFFFFFFFFFFFFFFULL;
// The largest offset a signed 64-bit off_t can hold.
constexpr UINT64 kMaxOffset = (UINT64)INT64_MAX;

// Takes a snapshot, so entries created later do not appear until the listing is restarted. Listed
// is set even if the host listing fails, which then reads as a folder without further entries.
void TakeListing(File &This) {
  This.Listing.clear();
  This.NextEntry = 0;
  This.Listed = true;
  // The root gets no dot entries. ListingInfo depends on that, because it drops the last element
  // of Path for "..".
  if (!This.Path.empty()) {
    This.Listing.push_back(DirEntry{".", u".", true});
    This.Listing.push_back(DirEntry{"..", u"..", true});
  }
  std::vector<DirEntry> Entries;
  if (ListDirectory(This.Fd, Entries)) {
    This.Listing.insert(This.Listing.end(), Entries.begin(), Entries.end());
  }
}

// The record of one listing entry; false when the entry has gone since.
bool ListingInfo(File &This, const DirEntry &Entry, std::vector<UINT8> &Info) {
  if (Entry.HostName == ".") {
    return FileInfoBuild(This.Fd, "", Entry.Name, Info);
  }
  if (Entry.HostName == "..") {
    // The parent is reached from the volume's root by path: for A/B that is A, and for A it is the
    // empty path.
    std::vector<std::string> Parent(This.Path.begin(), This.Path.end() - 1);
    int Fd = OpenFolder(This.Owner->RootFd, Parent);
    if (Fd < 0) {
      return false;
    }
    bool Built = FileInfoBuild(Fd, "", Entry.Name, Info);
    close(Fd);
    return Built;
  }
  return FileInfoBuild(This.Fd, Entry.HostName, Entry.Name, Info);
}

// One EFI_FILE_INFO per call; 0 bytes once the listing is done.
EFI_STATUS DirectoryRead(File &This, UINTN *BufferSize, VOID *Buffer) {
  if (!This.Listed) {
    TakeListing(This);
  }
  while (This.NextEntry < This.Listing.size()) {
    std::vector<UINT8> Info;
    if (!ListingInfo(This, This.Listing[This.NextEntry], Info)) {
      // An entry that has gone, or that has no record, is passed over rather than ending the
      // listing.
      This.NextEntry++;
      continue;
    }
    EFI_STATUS Status = InfoCopyOut(Info, BufferSize, Buffer);
    // The cursor moves only after a successful copy, so a caller told EFI_BUFFER_TOO_SMALL can
    // retry with a larger buffer and get the same entry.
    if (Status == EFI_SUCCESS) {
      This.NextEntry++;
    }
    return Status;
  }
  *BufferSize = 0;
  return EFI_SUCCESS;
}

bool FileSize(const File &This, UINT64 &Size) {
  struct stat Info {};
  if (fstat(This.Fd, &Info) != 0) {
    return false;
  }
  Size = (UINT64)Info.st_size;
  return true;
}

std::string &UnreadableName() {
  static std::string Name;
  return Name;
}

}  // namespace

// From now on, reads of files with this last path component fail, in whatever folder they lie. An
// empty name turns this off.
void SetUnreadableName(const std::string &HostName) { UnreadableName() = HostName; }

EFI_STATUS FileRead(File &This, UINTN *BufferSize, VOID *Buffer) {
  if (This.Directory) {
    return DirectoryRead(This, BufferSize, Buffer);
  }
  // A medium that fails under a reader, after the file opened fine.
  if (!UnreadableName().empty() && !This.Path.empty() && This.Path.back() == UnreadableName()) {
    return EFI_DEVICE_ERROR;
  }
  UINT64 Size = 0;
  if (!FileSize(This, Size)) {
    return EFI_DEVICE_ERROR;
  }
  // A position exactly at the end is allowed and reads 0 bytes; beyond it is an error. The check
  // also keeps the subtraction below from wrapping.
  if (This.Position > Size) {
    return EFI_DEVICE_ERROR;
  }
  UINT64 Wanted = *BufferSize;
  // With 100 bytes in the file and the position at 90, a request for 20 becomes 10.
  if (Wanted > Size - This.Position) {
    Wanted = Size - This.Position;
  }
  UINT64 Done = 0;
  while (Done < Wanted) {
    ssize_t Got = pread(This.Fd, (UINT8 *)Buffer + Done, (size_t)(Wanted - Done),
                        (off_t)(This.Position + Done));
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    // A failure partway returns before Position and *BufferSize are updated, so both keep their
    // old values.
    if (Got < 0) {
      return EFI_DEVICE_ERROR;
    }
    if (Got == 0) {
      break;  // the file shrank under us
    }
    Done += (UINT64)Got;
  }
  This.Position += Done;
  *BufferSize = (UINTN)Done;
  return EFI_SUCCESS;
}

EFI_STATUS FileWrite(File &This, UINTN *BufferSize, const VOID *Buffer) {
  if (This.Directory) {
    return EFI_UNSUPPORTED;
  }
  if (This.Owner->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (!This.Writable) {
    return EFI_ACCESS_DENIED;
  }
  UINT64 Wanted = *BufferSize;
  // FileSetPosition accepts any value, so the end of the write is checked here. The first
  // comparison keeps the subtraction in the second from wrapping.
  if (This.Position > kMaxOffset || Wanted > kMaxOffset - This.Position) {
    *BufferSize = 0;
    return EFI_VOLUME_FULL;
  }
  if (This.Owner->Capacity != 0 && Wanted != 0) {
    // A write that does not fit writes nothing, so a full volume never
    // leaves half a block behind.
    struct stat Now {};
    if (fstat(This.Fd, &Now) != 0) {
      *BufferSize = 0;
      return EFI_DEVICE_ERROR;
    }
    // Growth runs from the current size to the end of the write. With a capacity of 10240 and 9728
    // in use, extending a 500-byte file to 1100 bytes needs 1024 more where 512 remain, so it is
    // refused. Overwriting existing blocks needs 0 and passes even on a full volume.
    const UINT64 Growth = GrowthBytes((UINT64)Now.st_size, This.Position + Wanted);
    const UINT64 Used = VolumeUsedBytes(This.Owner->RootFd);
    if (Growth != 0 && (Used > This.Owner->Capacity || Growth > This.Owner->Capacity - Used)) {
      *BufferSize = 0;
      return EFI_VOLUME_FULL;
    }
  }
  UINT64 Done = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  while (Done < Wanted) {
    ssize_t Put = pwrite(This.Fd, (const UINT8 *)Buffer + Done, (size_t)(Wanted - Done),
                         (off_t)(This.Position + Done));
    if (Put < 0 && errno == EINTR) {
      continue;
    }
    if (Put <= 0) {
      // A full disk is worth telling apart; anything else is the device's.
      bool Full = Put == 0 || StatusFromErrno(errno) == EFI_VOLUME_FULL;
      Status = Full ? EFI_VOLUME_FULL : EFI_DEVICE_ERROR;
      break;
    }
    Done += (UINT64)Put;
  }
  // Runs after a failed write too: the bytes already written are reported along with the error
  // status, and the position stands behind them.
  This.Position += Done;
  *BufferSize = (UINTN)Done;
  return Status;
}

EFI_STATUS FileGetPosition(File &This, UINT64 *Position) {
  if (This.Directory) {
    return EFI_UNSUPPORTED;
  }
  *Position = This.Position;
  return EFI_SUCCESS;
}

EFI_STATUS FileSetPosition(File &This, UINT64 Position) {
  if (This.Directory) {
    // Only a restart of the listing is meaningful.
    if (Position != 0) {
      return EFI_UNSUPPORTED;
    }
    // The next read takes a fresh listing and resets NextEntry.
    This.Listed = false;
    return EFI_SUCCESS;
  }
  // The all-ones position means the current end of the file. Other values are stored unchecked:
  // beyond the end a read fails, while a write extends the file.
  if (Position == kEndOfFile) {
    UINT64 Size = 0;
    if (!FileSize(This, Size)) {
      return EFI_DEVICE_ERROR;
    }
    Position = Size;
  }
  This.Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS FileFlush(File &This) {
  if (This.Owner->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (!This.Writable) {
    return EFI_ACCESS_DENIED;
  }
  return fsync(This.Fd) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Frees This on every path, so the caller must not use the handle afterwards, even when the
// deletion failed.
EFI_STATUS FileDelete(File *This) {
  bool Deleted = false;
  if (!This->Path.empty() && This->Writable && !This->Owner->ReadOnly) {
    std::vector<std::string> FolderPath(This->Path.begin(), This->Path.end() - 1);
    // A reference into This, valid only until FileFree below.
    const std::string &Name = This->Path.back();
    int Folder = OpenFolder(This->Owner->RootFd, FolderPath);
    struct stat Mine {}, There {};
    // Only the entry this handle has open: if the name now stands for
    // another one, it is left alone. A read-only file stays, as on FAT.
    if (Folder >= 0 && fstat(This->Fd, &Mine) == 0 &&
        fstatat(Folder, Name.c_str(), &There, AT_SYMLINK_NOFOLLOW) == 0 &&
        Mine.st_dev == There.st_dev && Mine.st_ino == There.st_ino &&
        (This->Directory || !HostModeIsReadOnly(There.st_mode))) {
      // AT_REMOVEDIR is required for folders, and the host removes only empty ones.
      Deleted = unlinkat(Folder, Name.c_str(), This->Directory ? AT_REMOVEDIR : 0) == 0;
    }
    if (Folder >= 0) {
      close(Folder);
    }
  }
  FileFree(This);
  // The failure code is a warning, so EFI_ERROR does not catch it; a caller must compare against
  // EFI_SUCCESS.
  return Deleted ? EFI_SUCCESS : EFI_WARN_DELETE_FAILURE;
}

}  // namespace Host::Storage
