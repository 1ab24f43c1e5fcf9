// The constant file objects behind the standard handles of a root shell:
// console input through the line editor, console output, the error console
// and the null file.
#include "Shell.h"

#include <Library/UefiBootServicesTableLib.h>

// Builds four file objects from small handlers, so that code written for files can read the
// console, write to it or discard its output. The objects hold no state: the handlers ignore the
// file they are called on, and the writers look up the console in gST at every call, so a console
// replaced there takes effect at once. Both writers pass through WriteText.
EFI_STATUS ShellLineEditorRead(UINTN *BufferSize, CHAR16 *Buffer);

namespace {

EFI_STATUS EFIAPI NotFoundOpen(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, CHAR16 *, UINT64, UINT64) {
  return EFI_NOT_FOUND;
}
// Serves as close, delete and flush. The objects are static, so closing one releases nothing and
// it stays usable.
EFI_STATUS EFIAPI Nothing(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI NoReadWrite(EFI_FILE_PROTOCOL *, UINTN *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoGetPosition(EFI_FILE_PROTOCOL *, UINT64 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoSetPosition(EFI_FILE_PROTOCOL *, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoGetInfo(EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoSetInfo(EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN, VOID *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI StdInRead(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == NULL || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return ShellLineEditorRead(BufferSize, (CHAR16 *)Buffer);
}

// The caller's bytes go out as text in pieces that are always terminated,
// so a buffer without a NUL of its own is never read past its size.
EFI_STATUS WriteText(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, UINTN *BufferSize, const VOID *Buffer) {
  // A NULL buffer is accepted when the size is 0, and then nothing is printed.
  if (BufferSize == NULL || (Buffer == NULL && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Out == NULL) {
    return EFI_UNSUPPORTED;
  }
  const CHAR16 *Text = (const CHAR16 *)Buffer;
  // The size is in bytes and an odd last byte is dropped: 7 bytes give 3 characters.
  UINTN Count = *BufferSize / sizeof(CHAR16);
  UINTN At = 0;
  // A byte order mark at the very start is skipped rather than printed.
  if (Count > 0 && Text[0] == 0xFEFF) {
    At = 1;
  }
  CHAR16 Piece[128];
  while (At < Count && Text[At] != 0) {
    UINTN Used = 0;
    // One slot stays free for the terminator, so a piece holds at most 127 characters; 300
    // characters go out as 127, 127 and 46. A NUL in the text ends the output even if the size
    // reaches further.
    while (At < Count && Text[At] != 0 && Used + 1 < ARRAY_SIZE(Piece)) {
      Piece[Used++] = Text[At++];
    }
    Piece[Used] = 0;
    EFI_STATUS Status = Out->OutputString(Out, Piece);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StdOutWrite(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *Buffer) {
  // The option silences standard output only; StdErrWrite does not look at it.
  if (ShellOptionSet(kShellOptNoConsoleOut)) {
    return EFI_UNSUPPORTED;
  }
  return WriteText(gST->ConOut, BufferSize, Buffer);
}

EFI_STATUS EFIAPI StdErrWrite(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *Buffer) {
  return WriteText(gST->StdErr, BufferSize, Buffer);
}

// Success with a size of 0 is how a file reports its end, so a reader sees an empty file.
EFI_STATUS EFIAPI NulRead(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *) {
  if (BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *BufferSize = 0;
  return EFI_SUCCESS;
}
// The size is left as it came, so the caller sees all its bytes as written.
EFI_STATUS EFIAPI NulWrite(EFI_FILE_PROTOCOL *, UINTN *, VOID *) { return EFI_SUCCESS; }

// The initializers follow the member order of EFI_FILE_PROTOCOL. The four NULLs at the end are the
// Ex members, which belong to the protocol's second revision, not the one given here.
constexpr EFI_FILE_PROTOCOL FileObject(EFI_FILE_READ Read, EFI_FILE_WRITE Write) {
  return EFI_FILE_PROTOCOL{0x10000,       NotFoundOpen,  Nothing,   Nothing, Read, Write, NoGetPosition,
                           NoSetPosition, NoGetInfo,     NoSetInfo, Nothing, NULL, NULL,  NULL,
                           NULL};
}

}  // namespace

EFI_FILE_PROTOCOL ShellStdInFile = FileObject(StdInRead, NoReadWrite);
EFI_FILE_PROTOCOL ShellStdOutFile = FileObject(NoReadWrite, StdOutWrite);
EFI_FILE_PROTOCOL ShellStdErrFile = FileObject(NoReadWrite, StdErrWrite);
EFI_FILE_PROTOCOL ShellNulFile = FileObject(NulRead, NulWrite);
