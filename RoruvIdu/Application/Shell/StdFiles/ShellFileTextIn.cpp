// A console input over a file: programs that read keys through the system
// table read the characters of the redirection source instead.
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "ShellStdFilesInternal.h"

namespace {

constexpr UINT32 kTextInSignature = SIGNATURE_32('s', 'f', 't', 'i');

struct SHELL_FILE_TEXT_IN {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In;
  UINT32 Signature;
  SHELL_FILE_HANDLE File;
  EFI_HANDLE Handle;
  // Bytes still to be read, up to End, the file's size when the interface
  // was made: a command that appends to its own input still comes to an end.
  UINT64 Remaining;
  UINT64 End;
  // Nothing was read yet and the file stood at its start, where a Unicode
  // file (and an ASCII one through its wrapper) reads the tag first.
  BOOLEAN AtStart;
};
static_assert(offsetof(SHELL_FILE_TEXT_IN, In) == 0, "the protocol members come first");

SHELL_FILE_TEXT_IN *Record(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This) { return (SHELL_FILE_TEXT_IN *)This; }

// After a read of Size bytes. The file's position tells exactly what is
// left, whether it counts one byte a character (an ASCII file behind its
// wrapper) or two; without one the current redirection's kind says it.
VOID TextInCount(SHELL_FILE_TEXT_IN *Text, UINTN Size, BOOLEAN WasTag) {
  UINT64 Position = 0;
  if (!EFI_ERROR(StdFilesShellPosition(Text->File, &Position))) {
    Text->Remaining = Position < Text->End ? Text->End - Position : 0;
    return;
  }
  BOOLEAN Ascii = StdFilesAsciiInputRedirect();
  if (Ascii && WasTag) {
    return;
  }
  UINT64 Used = Ascii ? (Size + 1) / 2 : Size;
  Text->Remaining = Text->Remaining > Used ? Text->Remaining - Used : 0;
}

EFI_STATUS TextInReadKey(SHELL_FILE_TEXT_IN *Text, EFI_INPUT_KEY *Key) {
  for (;;) {
    if (Text->Remaining == 0) {
      return EFI_END_OF_FILE;
    }
    UINT8 Bytes[2] = {0, 0};
    UINTN Size = sizeof(Bytes);
    EFI_STATUS Status = StdFilesShellRead(Text->File, &Size, Bytes);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Size == 0) {
      Text->Remaining = 0;
      return EFI_END_OF_FILE;
    }
    CHAR16 Char = (CHAR16)(Bytes[0] | (Bytes[1] << 8));
    BOOLEAN Tag = Text->AtStart && Size == sizeof(Bytes) && Char == kStdFileUnicodeTag;
    Text->AtStart = FALSE;
    TextInCount(Text, Size, Tag);
    if (Tag) {
      continue;
    }
    Key->ScanCode = 0;
    Key->UnicodeChar = Char;
    return EFI_SUCCESS;
  }
}

EFI_STATUS EFIAPI TextInReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI TextInReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  if (This == NULL || Key == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return TextInReadKey(Record(This), Key);
}

// A file always has its next character, or its end, to report: waiting for a
// key never blocks.
VOID EFIAPI TextInWaitNotify(EFI_EVENT Event, VOID *) { gBS->SignalEvent(Event); }

}  // namespace

EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ShellFileConsoleInCreate(SHELL_FILE_HANDLE File, EFI_HANDLE *Handle) {
  if (File == NULL || Handle == NULL) {
    return NULL;
  }
  UINT64 Size = 0;
  UINT64 Position = 0;
  if (EFI_ERROR(StdFilesShellSize(File, &Size)) || EFI_ERROR(StdFilesShellPosition(File, &Position))) {
    return NULL;
  }
  PoolPtr<SHELL_FILE_TEXT_IN> Text((SHELL_FILE_TEXT_IN *)PoolAllocZero(sizeof(SHELL_FILE_TEXT_IN)));
  if (Text.Get() == NULL) {
    return NULL;
  }
  Text->In.Reset = TextInReset;
  Text->In.ReadKeyStroke = TextInReadKeyStroke;
  Text->Signature = kTextInSignature;
  Text->File = File;
  Text->End = Size;
  Text->Remaining = Size > Position ? Size - Position : 0;
  Text->AtStart = Position == 0;
  EFI_STATUS Status =
      gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, TextInWaitNotify, Text.Get(), &Text->In.WaitForKey);
  if (EFI_ERROR(Status)) {
    return NULL;
  }
  // Closed before the record goes, should the install fail.
  EventOwner WaitForKey(Text->In.WaitForKey);
  Text->Handle = NULL;
  Status = gBS->InstallProtocolInterface(&Text->Handle, (EFI_GUID *)&gEfiSimpleTextInProtocolGuid,
                                         EFI_NATIVE_INTERFACE, &Text->In);
  if (EFI_ERROR(Status)) {
    return NULL;
  }
  WaitForKey.Release();
  *Handle = Text->Handle;
  return &Text.Release()->In;
}

EFI_STATUS ShellFileConsoleInDestroy(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Interface) {
  // The member is checked before the signature, which lies past the end of
  // a foreign interface.
  if (Interface == NULL || Interface->ReadKeyStroke != TextInReadKeyStroke ||
      Record(Interface)->Signature != kTextInSignature) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_FILE_TEXT_IN *Text = Record(Interface);
  EFI_STATUS Status =
      gBS->UninstallProtocolInterface(Text->Handle, (EFI_GUID *)&gEfiSimpleTextInProtocolGuid, &Text->In);
  if (EFI_ERROR(Status)) {
    // Still in the database: freeing it would leave a dangling interface.
    return Status;
  }
  Status = gBS->CloseEvent(Text->In.WaitForKey);
  Text->Signature = 0;
  PoolFree(Text);
  return Status;
}
