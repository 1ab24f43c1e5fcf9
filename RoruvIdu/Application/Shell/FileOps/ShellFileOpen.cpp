// Opening, creating, deleting and closing files by shell name or device
// path.
#include "ShellFileOpsInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <ShellEnvStore.h>

namespace {

constexpr UINT64 kCreateMode = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// The node's path as an aligned NUL-terminated pool string, or NULL.
CHAR16 *NodeText(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  UINTN Chars = (DevicePathNodeLen(Node) - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16);
  auto *Text = (CHAR16 *)PoolAlloc((Chars + 1) * sizeof(CHAR16));
  if (Text != NULL) {
    MemCopy(Text, (const UINT8 *)Node + SIZE_OF_FILEPATH_DEVICE_PATH, Chars * sizeof(CHAR16));
    Text[Chars] = 0;
  }
  return Text;
}

// One element before the last. A file-path device path names directories
// there, so a missing one is made as a directory (never as a regular file
// with the caller's attributes), and one that exists as a regular file is
// refused rather than opened as if it could hold the rest.
EFI_STATUS OpenDirectoryStep(EFI_FILE_PROTOCOL *From, const CHAR16 *Name, UINT64 OpenMode,
                             EFI_FILE_PROTOCOL **Next) {
  EFI_STATUS Status = From->Open(From, Next, (CHAR16 *)Name, OpenMode & ~EFI_FILE_MODE_CREATE, 0);
  if (Status == EFI_NOT_FOUND && (OpenMode & EFI_FILE_MODE_CREATE) != 0) {
    Status = From->Open(From, Next, (CHAR16 *)Name, OpenMode, EFI_FILE_DIRECTORY);
  }
  if (EFI_ERROR(Status)) {
    *Next = NULL;
    return Status;
  }
  if (EfiFileIsDirectory(*Next) != EFI_SUCCESS) {
    EfiFileClose(*Next);
    *Next = NULL;
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

BOOLEAN IsVariableName(const CHAR16 *FileName) { return FileName[0] == u'>' && FileName[1] == u'v'; }

// A file over the shell variable Name; a non-volatile one is only read, and
// one that only the shell sets is never written, as SetEnv refuses it.
EFI_STATUS OpenVariableFile(const CHAR16 *Name, BOOLEAN Writing, SHELL_FILE_HANDLE *FileHandle) {
  if (Writing && ShellEnvIsReadOnly(Name)) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Volatile = TRUE;
  EFI_STATUS Status = ShellEnvIsVolatile(Name, &Volatile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!Volatile && Writing) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *File = ShellEnvVarFileCreate(Name);
  if (File == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *FileHandle = File;
  return EFI_SUCCESS;
}

EFI_STATUS OpenByShellPath(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                           UINT64 Attributes) {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
  EFI_STATUS Status = FileOpsDevicePathFromFilePath(FileName, &DevicePath);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ShellOpenByDevicePath(DevicePath, FileHandle, OpenMode, Attributes);
  PoolFree(DevicePath);
  return Status;
}

}  // namespace

EFI_STATUS ShellOpenByDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle,
                                 UINT64 OpenMode, UINT64 Attributes) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = NULL;
  if (DevicePath == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Rest = (EFI_DEVICE_PATH_PROTOCOL *)DevicePath;
  EFI_HANDLE Device = NULL;
  if (EFI_ERROR(gBS->LocateDevicePath((EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid, &Rest, &Device)) ||
      Device == NULL) {
    return EFI_NOT_FOUND;
  }
  SHELL_FILE_HANDLE Root = NULL;
  EFI_STATUS Status = EfiShellOpenRootByHandle(Device, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const CHAR16 *Registered = ShellOpenFileListPath(Root);
  PoolPtr<CHAR16> RootPath(Registered != NULL ? FileOpsCopy(Registered) : NULL);
  if (Registered != NULL && RootPath.Get() == NULL) {
    EfiShellCloseFile(Root);
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Current = (EFI_FILE_PROTOCOL *)Root;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Rest; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_FILEPATH_DP ||
        DevicePathNodeLen(Node) < SIZE_OF_FILEPATH_DEVICE_PATH) {
      Status = EFI_UNSUPPORTED;
      break;
    }
    CHAR16 *Name = NodeText(Node);
    if (Name == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    EFI_FILE_PROTOCOL *Next = NULL;
    if (IsDevicePathEnd(StepDevicePathNode(Node))) {
      Status = Current->Open(Current, &Next, Name, OpenMode, Attributes);
    } else {
      Status = OpenDirectoryStep(Current, Name, OpenMode, &Next);
    }
    PoolFree(Name);
    if (EFI_ERROR(Status)) {
      break;
    }
    EfiShellCloseFile(Current);
    Current = Next;
  }
  if (EFI_ERROR(Status)) {
    EfiShellCloseFile(Current);
  } else {
    if (RootPath.Get() != NULL && Current != Root) {
      ShellOpenFileListAdd(Current, RootPath.Get());
    }
    *FileHandle = Current;
  }
  return Status;
}

EFI_STATUS EFIAPI EfiShellOpenFileByName(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = NULL;
  if (FileName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Reading = (OpenMode & EFI_FILE_MODE_READ) != 0;
  BOOLEAN Writing = (OpenMode & EFI_FILE_MODE_WRITE) != 0;
  if (StrCompare(FileName, u">i") == 0) {
    if (Writing) {
      return EFI_INVALID_PARAMETER;
    }
    // A shell without its parameters has no input to hand out.
    if (gEfiShellParametersProtocol == NULL || gEfiShellParametersProtocol->StdIn == NULL) {
      return EFI_NOT_FOUND;
    }
    *FileHandle = gEfiShellParametersProtocol->StdIn;
    return EFI_SUCCESS;
  }
  if (StrCompare(FileName, u">o") == 0) {
    if (Reading) {
      return EFI_INVALID_PARAMETER;
    }
    *FileHandle = &ShellStdOutFile;
    return EFI_SUCCESS;
  }
  if (ShellCommandStriColl(FileName, u"NUL") == 0 || ShellCommandStriColl(FileName, u"NULL") == 0) {
    *FileHandle = &ShellNulFile;
    return EFI_SUCCESS;
  }
  if (StrCompare(FileName, u">e") == 0) {
    if (Reading) {
      return EFI_INVALID_PARAMETER;
    }
    *FileHandle = &ShellStdErrFile;
    return EFI_SUCCESS;
  }
  if (IsVariableName(FileName)) {
    return OpenVariableFile(FileName + 2, Writing, FileHandle);
  }
  return OpenByShellPath(FileName, FileHandle, OpenMode, 0);
}

EFI_STATUS EFIAPI EfiShellCreateFile(const CHAR16 *FileName, UINT64 FileAttribs, SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = NULL;
  if (FileName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsVariableName(FileName)) {
    return OpenVariableFile(FileName + 2, /* Writing */ TRUE, FileHandle);
  }
  return OpenByShellPath(FileName, FileHandle, kCreateMode, FileAttribs);
}

EFI_STATUS EFIAPI EfiShellDeleteFileByName(const CHAR16 *FileName) {
  // A missing file is made first so that the delete has a handle; when the
  // delete then fails the new empty file stays.
  SHELL_FILE_HANDLE Handle = NULL;
  EFI_STATUS Status = EfiShellCreateFile(FileName, 0, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ShellOpenFileListRemove(Handle);
  return EfiFileDelete((EFI_FILE_HANDLE)Handle);
}

EFI_STATUS EFIAPI EfiShellCloseFile(SHELL_FILE_HANDLE FileHandle) {
  ShellOpenFileListRemove(FileHandle);
  return EfiFileClose((EFI_FILE_HANDLE)FileHandle);
}
