// What the standard-handle objects share: the member results that several
// tables use, the bound shell's services, the narrowing of UCS-2 text, the
// information record of a file without a name, and the calls that go
// through the bound shell protocol.
#pragma once

#include "ShellStdFiles.h"

// EFI_FILE_INFO without a name: the size GetInfo hands out for the
// in-memory and variable files.
inline constexpr UINTN kStdFileInfoSize = 88;
static_assert(SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) <= kStdFileInfoSize);

inline constexpr CHAR16 kStdFileUnicodeTag = 0xFEFF;

EFI_STATUS EFIAPI StdFileOpenNotFound(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName,
                                      UINT64 OpenMode, UINT64 Attributes);
EFI_STATUS EFIAPI StdFileNothing(EFI_FILE_PROTOCOL *This);
EFI_STATUS EFIAPI StdFileNoReadWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI StdFileNoGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position);
EFI_STATUS EFIAPI StdFileNoSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position);
EFI_STATUS EFIAPI StdFileNoGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize,
                                   VOID *Buffer);
EFI_STATUS EFIAPI StdFileNoSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize,
                                   VOID *Buffer);

// A file table of revision 0x10000 without the asynchronous members.
constexpr EFI_FILE_PROTOCOL StdFileTable(EFI_FILE_OPEN Open, EFI_FILE_CLOSE Close, EFI_FILE_DELETE Delete,
                                         EFI_FILE_READ Read, EFI_FILE_WRITE Write, EFI_FILE_GET_POSITION GetPosition,
                                         EFI_FILE_SET_POSITION SetPosition, EFI_FILE_GET_INFO GetInfo,
                                         EFI_FILE_SET_INFO SetInfo, EFI_FILE_FLUSH Flush) {
  return EFI_FILE_PROTOCOL{EFI_FILE_PROTOCOL_REVISION,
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
                           NULL,
                           NULL,
                           NULL,
                           NULL};
}

// The questions of the bound shell; FALSE without one.
BOOLEAN StdFilesAsciiInputRedirect(VOID);

// Count bytes of Ascii get the low byte of each of the first Count UCS-2
// units at Wide. Wide need not be aligned.
VOID StdFilesNarrow(CHAR8 *Ascii, const VOID *Wide, UINTN Count);

// GetInfo of a file that has a size and nothing else: only the
// file-information type (else EFI_UNSUPPORTED); a record of kStdFileInfoSize
// bytes, zeroed but for Size, FileSize and PhysicalSize.
EFI_STATUS StdFilesFileInfo(const EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer, UINT64 FileSize);

// The file calls of the bound shell protocol, or the file's own members when
// no shell is bound.
EFI_STATUS StdFilesShellRead(SHELL_FILE_HANDLE File, UINTN *Size, VOID *Buffer);
EFI_STATUS StdFilesShellWrite(SHELL_FILE_HANDLE File, UINTN *Size, VOID *Buffer);
EFI_STATUS StdFilesShellSize(SHELL_FILE_HANDLE File, UINT64 *Size);
EFI_STATUS StdFilesShellPosition(SHELL_FILE_HANDLE File, UINT64 *Position);
