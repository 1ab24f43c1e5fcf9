// The member results several file tables share, the narrowing of text, the
// information record of the nameless files, and the calls through the bound
// shell protocol.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/FileHandleLib.h>
#include <Library/ShellLib.h>

#include "ShellStdFilesInternal.h"

// *NewHandle is left as it was, so a caller must go by the status and not by the pointer.
EFI_STATUS EFIAPI StdFileOpenNotFound(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, CHAR16 *, UINT64, UINT64) {
  return EFI_NOT_FOUND;
}
// Close, Delete and Flush have the same signature, so one function can fill those slots. As the
// memory file's Delete it frees nothing; that file still needs its Close.
EFI_STATUS EFIAPI StdFileNothing(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }
// Fits both the Read and the Write slot. The size is left alone, so after a refusal it is no count
// of bytes moved.
EFI_STATUS EFIAPI StdFileNoReadWrite(EFI_FILE_PROTOCOL *, UINTN *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI StdFileNoGetPosition(EFI_FILE_PROTOCOL *, UINT64 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI StdFileNoSetPosition(EFI_FILE_PROTOCOL *, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI StdFileNoGetInfo(EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI StdFileNoSetInfo(EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN, VOID *) { return EFI_UNSUPPORTED; }

// Count is in characters, so Wide must hold 2 * Count bytes; no terminator is added. The units
// 0x0041 and 0x20AC, stored as 41 00 AC 20, give the bytes 41 and AC.
VOID StdFilesNarrow(CHAR8 *Ascii, const VOID *Wide, UINTN Count) {
  // The low byte of a little-endian unit comes first.
  const UINT8 *Bytes = (const UINT8 *)Wide;
  for (UINTN Index = 0; Index < Count; Index++) {
    Ascii[Index] = (CHAR8)Bytes[2 * Index];
  }
}

EFI_STATUS StdFilesFileInfo(const EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer, UINT64 FileSize) {
  if (InformationType == NULL || BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!CompareGuid(InformationType, &gEfiFileInfoGuid)) {
    return EFI_UNSUPPORTED;
  }
  // The size is answered before the buffer is looked at, so a caller can
  // ask with none.
  if (*BufferSize < kStdFileInfoSize) {
    *BufferSize = kStdFileInfoSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The cleared record also ends in an empty name: the static_assert on kStdFileInfoSize keeps
  // room for its terminator.
  MemZero(Buffer, kStdFileInfoSize);
  EFI_FILE_INFO *Info = (EFI_FILE_INFO *)Buffer;
  Info->Size = kStdFileInfoSize;
  Info->FileSize = FileSize;
  Info->PhysicalSize = FileSize;
  *BufferSize = kStdFileInfoSize;
  return EFI_SUCCESS;
}

// The protocol pointer is looked at on every call, so a shell bound or unbound later counts from
// the next read. A shell without this member is passed over too, and the file itself is read.
EFI_STATUS StdFilesShellRead(SHELL_FILE_HANDLE File, UINTN *Size, VOID *Buffer) {
  if (gEfiShellProtocol != NULL && gEfiShellProtocol->ReadFile != NULL) {
    return gEfiShellProtocol->ReadFile(File, Size, Buffer);
  }
  return EfiFileRead((EFI_FILE_HANDLE)File, Size, Buffer);
}

EFI_STATUS StdFilesShellWrite(SHELL_FILE_HANDLE File, UINTN *Size, VOID *Buffer) {
  if (gEfiShellProtocol != NULL && gEfiShellProtocol->WriteFile != NULL) {
    return gEfiShellProtocol->WriteFile(File, Size, Buffer);
  }
  return EfiFileWrite((EFI_FILE_HANDLE)File, Size, Buffer);
}

EFI_STATUS StdFilesShellSize(SHELL_FILE_HANDLE File, UINT64 *Size) {
  if (gEfiShellProtocol != NULL && gEfiShellProtocol->GetFileSize != NULL) {
    return gEfiShellProtocol->GetFileSize(File, Size);
  }
  return EfiFileGetSize((EFI_FILE_HANDLE)File, Size);
}

EFI_STATUS StdFilesShellPosition(SHELL_FILE_HANDLE File, UINT64 *Position) {
  if (gEfiShellProtocol != NULL && gEfiShellProtocol->GetFilePosition != NULL) {
    return gEfiShellProtocol->GetFilePosition(File, Position);
  }
  return EfiFileGetPosition((EFI_FILE_HANDLE)File, Position);
}
