// Shell paths to device paths and back, and the roots of volumes.
#include "ShellFileOpsInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

namespace {

constexpr UINTN kLongestNodeBytes = 0x10000 - SIZE_OF_FILEPATH_DEVICE_PATH;

// The file-system handle DevicePath leads to; *Rest (when given) is the
// part of the path after the file system's own.
EFI_STATUS LocateFileSystem(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE *Handle,
                            const EFI_DEVICE_PATH_PROTOCOL **Rest) {
  if (DevicePath == NULL) {
    return EFI_NOT_FOUND;
  }
  auto *Walk = (EFI_DEVICE_PATH_PROTOCOL *)DevicePath;
  EFI_STATUS Status =
      gBS->LocateDevicePath((EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid, &Walk, Handle);
  if (EFI_ERROR(Status) || *Handle == NULL) {
    return EFI_NOT_FOUND;
  }
  if (Rest != NULL) {
    *Rest = Walk;
  }
  return EFI_SUCCESS;
}

// The path text of a file-path node as a new pool string: the node's
// characters up to its first NUL, never past its length.
CHAR16 *FilePathNodeText(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  UINTN Length = DevicePathNodeLen(Node);
  UINTN Chars = (Length - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16);
  auto *Text = (CHAR16 *)PoolAlloc((Chars + 1) * sizeof(CHAR16));
  if (Text == NULL) {
    return NULL;
  }
  // The node may sit at any byte offset.
  MemCopy(Text, (const UINT8 *)Node + SIZE_OF_FILEPATH_DEVICE_PATH, Chars * sizeof(CHAR16));
  Text[Chars] = 0;
  return Text;
}

// MapName followed by the texts of the file-path nodes from Rest on; NULL
// for a node of another kind or when memory runs out.
CHAR16 *JoinFileNodes(const CHAR16 *MapName, const EFI_DEVICE_PATH_PROTOCOL *Rest) {
  PoolPtr<CHAR16> Result(FileOpsCopy(MapName));
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Rest; Result.Get() != NULL && !IsDevicePathEnd(Node);
       Node = StepDevicePathNode(Node)) {
    if (DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_FILEPATH_DP ||
        DevicePathNodeLen(Node) < SIZE_OF_FILEPATH_DEVICE_PATH) {
      return NULL;
    }
    PoolPtr<CHAR16> Text(FilePathNodeText(Node));
    if (Text.Get() == NULL) {
      return NULL;
    }
    UINTN Length = StrLen(Result.Get());
    BOOLEAN Separate = (Length == 0 || Result[Length - 1] != u'\\') && Text[0] != u'\\';
    Result.Reset(StrJoinFormat(Result.Get(), Separate ? u"\\%s" : u"%s", Text.Get()));
  }
  return Result.Release();
}

// Path ("fs0:\x", "fs0:") made of a map name and the path on its volume.
// EFI_NOT_FOUND for a map name that leads to no file system or a path no
// device path node can hold.
EFI_STATUS DevicePathOfMappedPath(const CHAR16 *Path, EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  *DevicePath = NULL;
  const CHAR16 *Colon = FileOpsFirstColon(Path);
  UINTN NameLength = (UINTN)(Colon - Path) + 1;
  auto *MapName = (CHAR16 *)PoolAlloc((NameLength + 1) * sizeof(CHAR16));
  if (MapName == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  MemCopy(MapName, Path, NameLength * sizeof(CHAR16));
  MapName[NameLength] = 0;
  const EFI_DEVICE_PATH_PROTOCOL *MapPath = gEfiShellProtocol->GetDevicePathFromMap(MapName);
  PoolFree(MapName);
  EFI_HANDLE Handle = NULL;
  if (MapPath == NULL || EFI_ERROR(LocateFileSystem(MapPath, &Handle, NULL))) {
    return EFI_NOT_FOUND;
  }
  // One character after the map name ("fs0:\", and so "fs0:x" too) names
  // the root; so does nothing at all.
  const CHAR16 *Rest = Colon + 1;
  if (StrLen(Rest) <= 1) {
    Rest = u"\\";
  }
  // A node's length is 16 bits: no node holds a longer name, and a node for
  // a shorter one fails to build only for want of memory.
  if (StrSize(Rest) >= kLongestNodeBytes) {
    return EFI_NOT_FOUND;
  }
  *DevicePath = BuildFileDevicePath(Handle, Rest);
  return *DevicePath != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

}  // namespace

EFI_STATUS FileOpsOpenRoot(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_FILE_PROTOCOL **Root) {
  EFI_HANDLE Handle = NULL;
  if (EFI_ERROR(LocateFileSystem(DevicePath, &Handle, NULL))) {
    return EFI_NOT_FOUND;
  }
  return EfiShellOpenRootByHandle(Handle, (SHELL_FILE_HANDLE *)Root);
}

EFI_STATUS FileOpsDevicePathFromFilePath(const CHAR16 *Path, EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  *DevicePath = NULL;
  if (Path == NULL || gEfiShellProtocol == NULL) {
    return EFI_NOT_FOUND;
  }
  if (FileOpsFirstColon(Path) != NULL) {
    return DevicePathOfMappedPath(Path, DevicePath);
  }
  const CHAR16 *Cwd = gEfiShellProtocol->GetCurDir(NULL);
  if (Cwd == NULL) {
    return EFI_NOT_FOUND;
  }
  UINTN CwdLength = StrLen(Cwd);
  // A part this long fits no node; shorter parts join unless memory runs
  // out.
  if (CwdLength >= kLongestNodeBytes || StrLen(Path) >= kLongestNodeBytes) {
    return EFI_NOT_FOUND;
  }
  CHAR16 *Base = StrJoinFormat(NULL, CwdLength > 0 && Cwd[CwdLength - 1] == u'\\' ? u"%s" : u"%s\\", Cwd);
  if (Base == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (*Path == u'\\') {
    while (PathDropLastElement(Base)) {
    }
    Path++;
  }
  CHAR16 *Full = StrJoinFormat(NULL, u"%s%s", Base, Path);
  PoolFree(Base);
  if (Full == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A current directory without a map name has nothing to stand on.
  EFI_STATUS Status = FileOpsFirstColon(Full) != NULL ? DevicePathOfMappedPath(Full, DevicePath) : EFI_NOT_FOUND;
  PoolFree(Full);
  return Status;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI EfiShellGetDevicePathFromFilePath(const CHAR16 *Path) {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
  FileOpsDevicePathFromFilePath(Path, &DevicePath);
  return DevicePath;
}

CHAR16 *EFIAPI EfiShellGetFilePathFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == NULL) {
    return NULL;
  }
  EFI_HANDLE Handle = NULL;
  const EFI_DEVICE_PATH_PROTOCOL *Rest = NULL;
  if (EFI_ERROR(LocateFileSystem(Path, &Handle, &Rest))) {
    return NULL;
  }
  for (LIST_LINK *Link = GetFirstNode(&ShellMapList); !NodeIsListHead(&ShellMapList, Link);
       Link = GetNodeAfter(&ShellMapList, Link)) {
    auto *Map = BASE_CR(Link, SHELL_MAP_NODE, Link);
    EFI_HANDLE MapHandle = NULL;
    if (Map->MapName == NULL || EFI_ERROR(LocateFileSystem(Map->DevicePath, &MapHandle, NULL)) ||
        MapHandle != Handle) {
      continue;
    }
    CHAR16 *Result = JoinFileNodes(Map->MapName, Rest);
    if (Result == NULL || *Result != 0) {
      return Result;
    }
    PoolFree(Result);
  }
  return NULL;
}

EFI_STATUS EFIAPI EfiShellOpenRootByHandle(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = NULL;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = NULL;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
  if (DeviceHandle == NULL ||
      EFI_ERROR(gBS->HandleProtocol(DeviceHandle, (EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume)) ||
      EFI_ERROR(gBS->HandleProtocol(DeviceHandle, (EFI_GUID *)&gEfiDevicePathProtocolGuid, (VOID **)&DevicePath)) ||
      Volume == NULL || DevicePath == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_FILE_PROTOCOL *Root = NULL;
  EFI_STATUS Status = Volume->OpenVolume(Volume, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The member moves its own pointer only; the protocol's path is another
  // driver's memory and stays as it is.
  EFI_DEVICE_PATH_PROTOCOL *Walk = DevicePath;
  const CHAR16 *MapNames = gEfiShellProtocol != NULL ? gEfiShellProtocol->GetMapFromDevicePath(&Walk) : NULL;
  if (MapNames != NULL) {
    ShellOpenFileListAdd(Root, MapNames);
  }
  *FileHandle = Root;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EfiShellOpenRoot(EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = NULL;
  return FileOpsOpenRoot(DevicePath, (EFI_FILE_PROTOCOL **)FileHandle);
}
