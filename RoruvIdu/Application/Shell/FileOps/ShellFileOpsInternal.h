// Helpers shared by the files of the shell's file members.
#pragma once

#include "ShellFileOps.h"

#include <Protocol/SimpleFileSystem.h>
#include <ShellStdFiles.h>

// A pool copy of Text, or NULL.
CHAR16 *FileOpsCopy(const CHAR16 *Text);
// A pool copy of the first Length characters of Text, terminated, or NULL.
CHAR16 *FileOpsCopyN(const CHAR16 *Text, UINTN Length);
// The first ':' of Text, or NULL.
const CHAR16 *FileOpsFirstColon(const CHAR16 *Text);
// A new zeroed list head with an empty list, or NULL.
EFI_SHELL_FILE_INFO *FileOpsListNew(VOID);
// Unlinks and frees every entry of Head and Head itself.
VOID FileOpsListFree(EFI_SHELL_FILE_INFO *Head);
// The device path of a shell path, in new pool: EFI_NOT_FOUND when the path
// leads to no file system, EFI_OUT_OF_RESOURCES when memory runs out.
EFI_STATUS FileOpsDevicePathFromFilePath(const CHAR16 *Path, EFI_DEVICE_PATH_PROTOCOL **DevicePath);
// Opens the root of the file system DevicePath leads to.
EFI_STATUS FileOpsOpenRoot(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_FILE_PROTOCOL **Root);

// A new entry with Source's names, status and information and the given
// handle, or NULL.
EFI_SHELL_FILE_INFO *FileOpsEntryCopy(const EFI_SHELL_FILE_INFO *Source, SHELL_FILE_HANDLE Handle);
