// The shell's file members: shell paths to device paths and back, opening
// and creating files by shell name (with the pseudo-names of the standard
// handles and of shell variables), file lists and the wild-card search.
//
// Every EfiShell<Member> has the exact type of its member of
// EFI_SHELL_PROTOCOL. Map names, current directories and the standard input
// come from the bound shell (gEfiShellProtocol, gEfiShellParametersProtocol);
// name comparisons go through ShellCollation.
#pragma once

#include <Uefi.h>

#include <Protocol/DevicePath.h>
#include <Protocol/Shell.h>

// A new list entry: Info copied (NULL stays NULL), FileName a copy of Name,
// FullName BasePath (NULL: none) followed by Name, canonicalised; Handle as
// given, Status EFI_SUCCESS, Link not linked. NULL when memory runs out
// (nothing kept) or Name is NULL.
EFI_SHELL_FILE_INFO *ShellFileInfoCreate(const CHAR16 *BasePath, const CHAR16 *Name, SHELL_FILE_HANDLE Handle,
                                         const EFI_FILE_INFO *Info);
// Frees Info and both names, closes Handle through CloseFile when it is not
// NULL, and frees Entry. The entry must not be linked. NULL does nothing.
VOID ShellFileInfoFree(EFI_SHELL_FILE_INFO *Entry);

// Opens the file DevicePath names, node by node from its volume's root.
// Nodes before the last are directories: each is opened without the create
// bit and, when it is missing and OpenMode has the create bit, created as a
// directory; an existing one that is not a directory ends the walk with
// EFI_NOT_FOUND. The last node is opened with OpenMode and Attributes.
// EFI_INVALID_PARAMETER for a NULL FileHandle or DevicePath, EFI_NOT_FOUND
// without a file system under DevicePath, EFI_UNSUPPORTED for a node that is
// not a file-path node, else the first failing open's status. *FileHandle is
// NULL on every failure.
EFI_STATUS ShellOpenByDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle,
                                 UINT64 OpenMode, UINT64 Attributes);

EFI_DEVICE_PATH_PROTOCOL *EFIAPI EfiShellGetDevicePathFromFilePath(const CHAR16 *Path);
CHAR16 *EFIAPI EfiShellGetFilePathFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);
EFI_STATUS EFIAPI EfiShellOpenRootByHandle(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI EfiShellOpenRoot(EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle);

EFI_STATUS EFIAPI EfiShellOpenFileByName(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode);
EFI_STATUS EFIAPI EfiShellCreateFile(const CHAR16 *FileName, UINT64 FileAttribs, SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI EfiShellDeleteFileByName(const CHAR16 *FileName);
EFI_STATUS EFIAPI EfiShellCloseFile(SHELL_FILE_HANDLE FileHandle);

EFI_STATUS EFIAPI EfiShellFindFilesInDir(SHELL_FILE_HANDLE FileDirHandle, EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI EfiShellFindFiles(const CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI EfiShellOpenFileList(CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI EfiShellFreeFileList(EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI EfiShellRemoveDupInFileList(EFI_SHELL_FILE_INFO **FileList);
