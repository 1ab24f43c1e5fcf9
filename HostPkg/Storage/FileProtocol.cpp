// The EFIAPI members of the simple file system and file protocols: each
// checks the handle and the pointers it needs, then calls the operation.
#include "Volume.h"

#include <Guid/Guids.h>

#include <fcntl.h>
#include <unistd.h>
#include <unordered_set>

namespace Host::Storage {
namespace {

// Every live handle and volume. A pointer that is not here (closed, freed,
// or never ours) is refused instead of being used.
std::unordered_set<File *> &LiveFiles() {
  // Built at the first call, so a handle made during static initialisation elsewhere still finds
  // the set ready.
  static std::unordered_set<File *> Files;
  return Files;
}

std::unordered_set<Volume *> &LiveVolumes() {
  static std::unordered_set<Volume *> Volumes;
  return Volumes;
}

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  Volume *Owner = VolumeFromProtocol(This);
  if (Owner == nullptr || Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return VolumeOpenRoot(*Owner, Root);
}

EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName,
                       UINT64 OpenMode, UINT64 Attributes) {
  File *Handle = FileFromProtocol(This);
  if (Handle == nullptr || NewHandle == nullptr || FileName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileOpen(*Handle, NewHandle, FileName, OpenMode, Attributes);
}

// Close drops the handle from the live set, so a second Close of the same pointer returns
// EFI_INVALID_PARAMETER rather than freeing twice, as long as no new handle has been given that
// address.
EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This) {
  File *Handle = FileFromProtocol(This);
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FileFree(Handle);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL *This) {
  File *Handle = FileFromProtocol(This);
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileDelete(Handle);
}

EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  File *Handle = FileFromProtocol(This);
  // A null Buffer is accepted only with a size of 0, where there is nothing to copy. The order of
  // the tests matters: BufferSize is checked for null before it is read.
  if (Handle == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  return FileRead(*Handle, BufferSize, Buffer);
}

EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  File *Handle = FileFromProtocol(This);
  if (Handle == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  return FileWrite(*Handle, BufferSize, Buffer);
}

EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  File *Handle = FileFromProtocol(This);
  if (Handle == nullptr || Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileGetPosition(*Handle, Position);
}

EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  File *Handle = FileFromProtocol(This);
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileSetPosition(*Handle, Position);
}

EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize,
                          VOID *Buffer) {
  File *Handle = FileFromProtocol(This);
  // Buffer is not checked here, so a null one reaches FileGetInfo; callers of this protocol
  // commonly pass null with a size of 0 to learn how much room a record needs.
  if (Handle == nullptr || InformationType == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileGetInfo(*Handle, InformationType, BufferSize, Buffer);
}

EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize,
                          VOID *Buffer) {
  File *Handle = FileFromProtocol(This);
  // BufferSize arrives by value and is judged in FileSetInfo, since the least size depends on the
  // information type. A null Buffer is refused before the type is looked at, even for a type that
  // would give EFI_UNSUPPORTED.
  if (Handle == nullptr || InformationType == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileSetInfo(*Handle, InformationType, BufferSize, Buffer);
}

EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL *This) {
  File *Handle = FileFromProtocol(This);
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileFlush(*Handle);
}

// Revision 1 of the file protocol: the asynchronous forms are not offered.
EFI_STATUS EFIAPI OpenEx(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName,
                         UINT64 OpenMode, UINT64 Attributes, EFI_FILE_IO_TOKEN *Token) {
  // Neither the handle nor Token is looked at, so NewHandle stays untouched and no event in the
  // token is signalled.
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI TokenUnsupported(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token) {
  return EFI_UNSUPPORTED;
}

}  // namespace

// The initialisers are positional and must follow the member order of EFI_FILE_PROTOCOL. The last
// three slots, the token forms of read, write and flush, share one function because their
// signatures are the same. FileNew copies this table into each handle.
constexpr EFI_FILE_PROTOCOL kFileProtocol = {
    EFI_FILE_PROTOCOL_REVISION,
    Open,
    Close,
    Delete,
    Read,
    Write,
    GetPosition,
    SetPosition,
    GetInfo,
    SetInfo,
    Flush,
    OpenEx,
    TokenUnsupported,
    TokenUnsupported,
    TokenUnsupported,
};

constexpr EFI_SIMPLE_FILE_SYSTEM_PROTOCOL kSimpleFileSystemProtocol = {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION,
    OpenVolume,
};

Volume *VolumeFromProtocol(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol) {
  // The cast holds only while Protocol sits at the very start of Volume, and the same goes for
  // File below. The result is just an address to look up: nothing is read through it until the set
  // confirms it.
  auto *Candidate = (Volume *)Protocol;
  return LiveVolumes().count(Candidate) != 0 ? Candidate : nullptr;
}

File *FileFromProtocol(EFI_FILE_PROTOCOL *Protocol) {
  auto *Candidate = (File *)Protocol;
  return LiveFiles().count(Candidate) != 0 ? Candidate : nullptr;
}

// The volume is registered before its maker fills it in. Dropping the returned pointer runs the
// destructor, which takes it out of the set again, so a setup that fails halfway needs no extra
// cleanup.
std::unique_ptr<Volume> VolumeNew() {
  auto Made = std::make_unique<Volume>();
  Made->Protocol = kSimpleFileSystemProtocol;
  LiveVolumes().insert(Made.get());
  return Made;
}

Volume::~Volume() {
  // FileFree erases the handle from Files, which would invalidate a running iterator, so each pass
  // starts again from begin(). The handles must go while the volume is still whole, because
  // FileFree reaches Files through Owner.
  while (!Files.empty()) {
    FileFree(*Files.begin());
  }
  LiveVolumes().erase(this);
  if (RootFd >= 0) {
    close(RootFd);
  }
}

// Takes over Fd, which is closed when the handle is freed. The raw pointer is owned through
// Owner.Files: it lives until FileFree or the end of the volume. Path holds host names from the
// volume's root down, and an empty one means the root itself.
File *FileNew(Volume &Owner, std::vector<std::string> Path, bool Directory, bool Writable,
              int Fd) {
  auto *Made = new File;
  Made->Protocol = kFileProtocol;
  Made->Owner = &Owner;
  Made->Path = std::move(Path);
  Made->Directory = Directory;
  Made->Writable = Writable;
  Made->Fd = Fd;
  Owner.Files.insert(Made);
  LiveFiles().insert(Made);
  return Made;
}

File::~File() {
  if (Fd >= 0) {
    close(Fd);
  }
}

// Both sets are cleared before the delete, as the second erase still reads Owner from the handle.
// The volume must therefore outlive its handles.
void FileFree(File *Handle) {
  LiveFiles().erase(Handle);
  Handle->Owner->Files.erase(Handle);
  delete Handle;
}

EFI_STATUS VolumeOpenRoot(Volume &Owner, EFI_FILE_PROTOCOL **Root) {
  // Each root handle gets its own descriptor, so closing it leaves RootFd open for later path
  // lookups. Duplicates share one file offset with RootFd, so moving it through one is seen by the
  // others.
  int Fd = fcntl(Owner.RootFd, F_DUPFD_CLOEXEC, 0);
  if (Fd < 0) {
    return EFI_DEVICE_ERROR;
  }
  *Root = &FileNew(Owner, {}, /* Directory */ true, /* Writable */ !Owner.ReadOnly, Fd)->Protocol;
  return EFI_SUCCESS;
}

}  // namespace Host::Storage
