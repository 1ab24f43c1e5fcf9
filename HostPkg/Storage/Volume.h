// The storage component's own types: a volume over one host folder and the
// file handles opened on it. The protocol structure is the first member of
// each, so the pointer an image passes back leads to the object, once the
// registry of live objects has confirmed it is one of ours.
#pragma once

#include "HostNames.h"

#include <Host/Storage.h>
#include <Protocol/SimpleFileSystem.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Host::Storage {

struct File;

struct Volume {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
  std::string Root;  // the host folder, absolute and without links
  int RootFd = -1;
  UINT32 Index = 0;
  bool ReadOnly = false;
  UINT64 Capacity = 0;  // bytes the files may take; 0: the host's own space
  std::u16string Label;
  std::vector<UINT8> DevicePath;
  std::set<File *> Files;  // handles open on this volume
  EFI_HANDLE Handle = nullptr;

  Volume() = default;
  Volume(const Volume &) = delete;
  Volume &operator=(const Volume &) = delete;
  ~Volume();  // closes every handle still open on it
};

struct File {
  EFI_FILE_PROTOCOL Protocol;
  Volume *Owner = nullptr;
  // Host names of the components from the root to this file; empty for the
  // root itself. Never text an image gave: every name was found in a listing
  // or checked as a new FAT name.
  std::vector<std::string> Path;
  bool Directory = false;
  bool Writable = false;  // opened with EFI_FILE_MODE_WRITE
  int Fd = -1;
  UINT64 Position = 0;  // files only
  // Directory reads walk a listing taken at position 0; "." and ".." lead
  // it except at the root.
  std::vector<DirEntry> Listing;
  size_t NextEntry = 0;
  bool Listed = false;

  File() = default;
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  ~File();
};

// An empty volume with its protocol table, registered as live.
std::unique_ptr<Volume> VolumeNew();

// Makes a volume over HostDir without installing it anywhere. Returns
// nullptr with the reason in Problem when HostDir is not a readable folder.
std::unique_ptr<Volume> VolumeCreate(const std::string &HostDir, UINT32 Index,
                                     const FolderOptions &Options, std::string &Problem);

// The device path AddFolder installs, for a volume of SizeInSectors.
std::vector<UINT8> VolumeDevicePath(UINT32 Index, UINT64 SizeInSectors,
                                    FolderBus Bus = FolderBus::Sata);

// Installs, for the USB disk whose partition has FolderPath, the USB device
// it sits on (UsbParent.cpp); false when the path holds no USB node or the
// handle cannot be installed. UsbParentsReset uninstalls all of them.
bool UsbParentAdd(const std::vector<UINT8> &FolderPath);
void UsbParentsReset();

// The volume or file behind a protocol pointer, or nullptr when it is not a
// live one of ours (closed, foreign, or NULL).
Volume *VolumeFromProtocol(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol);
File *FileFromProtocol(EFI_FILE_PROTOCOL *Protocol);

// Opens a new handle on the root directory.
EFI_STATUS VolumeOpenRoot(Volume &Owner, EFI_FILE_PROTOCOL **Root);

// A new handle, registered as live; Close frees it.
File *FileNew(Volume &Owner, std::vector<std::string> Path, bool Directory, bool Writable,
              int Fd);
void FileFree(File *Handle);

// The operations of EFI_FILE_PROTOCOL, after the members checked This.
EFI_STATUS FileOpen(File &This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                    UINT64 OpenMode, UINT64 Attributes);
EFI_STATUS FileRead(File &This, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS FileWrite(File &This, UINTN *BufferSize, const VOID *Buffer);
EFI_STATUS FileGetPosition(File &This, UINT64 *Position);
EFI_STATUS FileSetPosition(File &This, UINT64 Position);
EFI_STATUS FileDelete(File *This);  // frees This
EFI_STATUS FileFlush(File &This);
EFI_STATUS FileGetInfo(File &This, const EFI_GUID *InformationType, UINTN *BufferSize,
                       VOID *Buffer);
EFI_STATUS FileSetInfo(File &This, const EFI_GUID *InformationType, UINTN BufferSize,
                       const VOID *Buffer);

// The protocol tables, built once.
extern const EFI_FILE_PROTOCOL kFileProtocol;
extern const EFI_SIMPLE_FILE_SYSTEM_PROTOCOL kSimpleFileSystemProtocol;

}  // namespace Host::Storage
