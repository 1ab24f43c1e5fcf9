// The constant files behind the standard handles of a root shell: console
// input through the line editor, console output, the error console and the
// null file, and the binding to the shell they ask.
#include <Library/UefiBootServicesTableLib.h>

#include "ShellStdFilesInternal.h"

namespace {

SHELL_STD_FILES_SERVICES mServices = {NULL, NULL, NULL};

BOOLEAN ConsoleOutDisabled(VOID) { return mServices.ConsoleOutDisabled != NULL && mServices.ConsoleOutDisabled(); }

// The caller's size is the length of the text: it goes out in pieces that
// are always terminated, so a buffer without a NUL of its own is never read
// past, and a 0 unit inside it (which OutputString cannot carry) is passed
// over instead of cutting off what follows.
EFI_STATUS ConsoleWrite(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, const UINTN *BufferSize, const VOID *Buffer,
                        BOOLEAN SkipTag) {
  if (BufferSize == NULL || (Buffer == NULL && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Out == NULL || Out->OutputString == NULL) {
    return EFI_UNSUPPORTED;
  }
  const UINT8 *Bytes = (const UINT8 *)Buffer;
  UINTN Count = *BufferSize / sizeof(CHAR16);
  UINTN At = 0;
  CHAR16 Piece[128];
  UINTN Used = 0;
  while (At < Count) {
    CHAR16 Unit = (CHAR16)(Bytes[2 * At] | (Bytes[2 * At + 1] << 8));
    if (!(Unit == 0 || (SkipTag && At == 0 && Unit == kStdFileUnicodeTag))) {
      Piece[Used++] = Unit;
    }
    At++;
    if (Used + 1 == ARRAY_SIZE(Piece) || (At == Count && Used > 0)) {
      Piece[Used] = 0;
      Used = 0;
      EFI_STATUS Status = Out->OutputString(Out, Piece);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StdInRead(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == NULL || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (mServices.LineEditorRead == NULL) {
    return EFI_UNSUPPORTED;
  }
  return mServices.LineEditorRead(BufferSize, (CHAR16 *)Buffer);
}

EFI_STATUS EFIAPI StdOutWrite(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *Buffer) {
  if (ConsoleOutDisabled()) {
    return EFI_UNSUPPORTED;
  }
  return ConsoleWrite(gST != NULL ? gST->ConOut : NULL, BufferSize, Buffer, /* SkipTag */ TRUE);
}

EFI_STATUS EFIAPI StdErrWrite(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *Buffer) {
  return ConsoleWrite(gST != NULL ? gST->StdErr : NULL, BufferSize, Buffer, /* SkipTag */ FALSE);
}

EFI_STATUS EFIAPI NulRead(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *) {
  if (BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *BufferSize = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NulWrite(EFI_FILE_PROTOCOL *, UINTN *, VOID *) { return EFI_SUCCESS; }

constexpr EFI_FILE_PROTOCOL ConstantFile(EFI_FILE_READ Read, EFI_FILE_WRITE Write) {
  return StdFileTable(StdFileOpenNotFound, StdFileNothing, StdFileNothing, Read, Write, StdFileNoGetPosition,
                      StdFileNoSetPosition, StdFileNoGetInfo, StdFileNoSetInfo, StdFileNothing);
}

}  // namespace

constinit EFI_FILE_PROTOCOL ShellStdInFile = ConstantFile(StdInRead, StdFileNoReadWrite);
constinit EFI_FILE_PROTOCOL ShellStdOutFile = ConstantFile(StdFileNoReadWrite, StdOutWrite);
constinit EFI_FILE_PROTOCOL ShellStdErrFile = ConstantFile(StdFileNoReadWrite, StdErrWrite);
constinit EFI_FILE_PROTOCOL ShellNulFile = ConstantFile(NulRead, NulWrite);

VOID ShellStdFilesBind(const SHELL_STD_FILES_SERVICES *Services) {
  if (Services == NULL) {
    mServices = SHELL_STD_FILES_SERVICES{NULL, NULL, NULL};
    return;
  }
  mServices = *Services;
}

BOOLEAN StdFilesAsciiInputRedirect(VOID) {
  return mServices.AsciiInputRedirect != NULL && mServices.AsciiInputRedirect();
}
