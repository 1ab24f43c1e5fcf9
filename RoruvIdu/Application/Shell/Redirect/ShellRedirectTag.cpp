// The Unicode tag (FF FE) at the start of a redirection target: read to
// decide whether an append keeps the file's kind of text, written at the
// start of a new Unicode target.
#include <Library/ShellLib.h>

#include "ShellRedirectInternal.h"

namespace {

constexpr UINT8 kTag[2] = {0xFF, 0xFE};

// Got is the count of bytes really read: a file of the single byte FF gives 1 and is Untagged,
// since half a tag is none.
RedirectFileKind KindOfStart(const UINT8 *Bytes, UINTN Got) {
  if (Got == 0) {
    return RedirectFileKind::Empty;
  }
  return Got == sizeof(kTag) && Bytes[0] == kTag[0] && Bytes[1] == kTag[1] ? RedirectFileKind::Tagged
                                                                         : RedirectFileKind::Untagged;
}

}  // namespace

EFI_STATUS RedirectFileKindOf(const CHAR16 *Name, RedirectFileKind *Kind) {
  *Kind = RedirectFileKind::Missing;
  if (gEfiShellProtocol == NULL) {
    return EFI_UNSUPPORTED;
  }
  SHELL_FILE_HANDLE File = NULL;
  EFI_STATUS Status = gEfiShellProtocol->OpenFileByName(Name, &File, EFI_FILE_MODE_READ);
  // A missing file is an answer, not a failure: the caller gets EFI_SUCCESS with Kind still
  // Missing. On other open errors Kind also stays Missing, so the status must be looked at first.
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 Position = 0;
  // The position is put back below only if it was both learned and changed here.
  BOOLEAN Moved = !EFI_ERROR(gEfiShellProtocol->GetFilePosition(File, &Position)) &&
                  !EFI_ERROR(gEfiShellProtocol->SetFilePosition(File, 0));
  UINT8 Bytes[sizeof(kTag)] = {0, 0};
  UINTN Got = sizeof(Bytes);
  Status = gEfiShellProtocol->ReadFile(File, &Got, Bytes);
  // A start that cannot be read is no tag.
  *Kind = EFI_ERROR(Status) ? RedirectFileKind::Untagged : KindOfStart(Bytes, Got > sizeof(Bytes) ? 0 : Got);
  if (Moved) {
    gEfiShellProtocol->SetFilePosition(File, Position);
  }
  gEfiShellProtocol->CloseFile(File);
  return EFI_SUCCESS;
}

// Empty and Untagged files both give EFI_BUFFER_TOO_SMALL; only a missing one gives EFI_NOT_FOUND.
EFI_STATUS ShellFileHasUnicodeTag(const CHAR16 *FileName) {
  if (FileName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  RedirectFileKind Kind = RedirectFileKind::Missing;
  EFI_STATUS Status = RedirectFileKindOf(FileName, &Kind);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Kind == RedirectFileKind::Missing) {
    return EFI_NOT_FOUND;
  }
  return Kind == RedirectFileKind::Tagged ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

EFI_STATUS ShellFileWriteUnicodeTag(SHELL_FILE_HANDLE Handle) {
  if (Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (gEfiShellProtocol == NULL) {
    return EFI_UNSUPPORTED;
  }
  // WriteFile takes a non-const buffer, so it gets a copy of kTag.
  UINT8 Bytes[sizeof(kTag)] = {kTag[0], kTag[1]};
  UINTN Size = sizeof(Bytes);
  EFI_STATUS Status = gEfiShellProtocol->WriteFile(Handle, &Size, Bytes);
  // A write that succeeds but takes fewer than two bytes would leave half a tag, so it counts as a
  // device error.
  if (!EFI_ERROR(Status) && Size != sizeof(Bytes)) {
    return EFI_DEVICE_ERROR;
  }
  return Status;
}
