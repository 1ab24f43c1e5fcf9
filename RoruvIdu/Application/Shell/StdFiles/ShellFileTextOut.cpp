// A console output over a file: programs that print through the system
// table write into the redirection target instead.
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "ShellStdFilesInternal.h"

namespace {

// Builds a text output protocol that turns printed strings into writes on a shell file handle.
// Creation fills a pool record and its mode copy, then installs the protocol on a new handle;
// destruction takes the returned interface, uninstalls it and frees both blocks. Screen operations
// leave the file alone, and mode queries go to the replaced console, which must stay valid as long
// as the record is used. The file handle is borrowed and is not closed here.
constexpr UINT32 kTextOutSignature = SIGNATURE_32('s', 'f', 't', 'o');

struct SHELL_FILE_TEXT_OUT {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out;
  UINT32 Signature;
  // Owned by the record and freed with it; Out.Mode points to the same block.
  EFI_SIMPLE_TEXT_OUTPUT_MODE *Mode;
  SHELL_FILE_HANDLE File;
  EFI_HANDLE Handle;
  // Borrowed, and may be NULL, in which case mode queries are unsupported.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Replaced;
};
static_assert(offsetof(SHELL_FILE_TEXT_OUT, Out) == 0, "the protocol members come first");

// Works only for the Out member of such a record; the cast itself checks nothing.
SHELL_FILE_TEXT_OUT *Record(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) { return (SHELL_FILE_TEXT_OUT *)This; }

EFI_STATUS EFIAPI TextOutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI TextOutOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  if (This == NULL || String == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The scan stops one unit past the limit, so a longer or unterminated string is refused: with a
  // limit of 10, a result of 10 passes and 11 fails.
  UINTN Length = StrnLenS(String, PcdMaximumUnicodeStringLength + 1);
  if (Length > PcdMaximumUnicodeStringLength) {
    return EFI_INVALID_PARAMETER;
  }
  // Bytes, without the terminator: "ab" writes 4. An empty string succeeds without touching the
  // file.
  UINTN Size = Length * sizeof(CHAR16);
  if (Size == 0) {
    return EFI_SUCCESS;
  }
  return StdFilesShellWrite(Record(This)->File, &Size, String);
}

EFI_STATUS EFIAPI TextOutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI TextOutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns,
                                   UINTN *Rows) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Replaced = Record(This)->Replaced;
  if (Replaced == NULL || Replaced->QueryMode == NULL) {
    return EFI_UNSUPPORTED;
  }
  // The replaced console gets its own interface as This, since it could not use this record.
  return Replaced->QueryMode(Replaced, ModeNumber, Columns, Rows);
}

// Changing the mode is refused, while the calls below report success and leave the mode copy as it
// was.
EFI_STATUS EFIAPI TextOutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI TextOutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI TextOutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI TextOutSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI TextOutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

constexpr EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL kTextOutTable = {
    TextOutReset,        TextOutOutputString, TextOutTestString,        TextOutQueryMode,    TextOutSetMode,
    TextOutSetAttribute, TextOutClearScreen,  TextOutSetCursorPosition, TextOutEnableCursor, NULL};

// Also takes a half-built record, whose Mode is still NULL when its allocation failed.
VOID TextOutFree(SHELL_FILE_TEXT_OUT *Record) {
  if (Record->Mode != NULL) {
    PoolFree(Record->Mode);
  }
  PoolFree(Record);
}

}  // namespace

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ShellFileConsoleOutCreate(SHELL_FILE_HANDLE File,
                                                           EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Replaced,
                                                           EFI_HANDLE *Handle) {
  if (File == NULL || Handle == NULL) {
    return NULL;
  }
  SHELL_FILE_TEXT_OUT *Text = (SHELL_FILE_TEXT_OUT *)PoolAllocZero(sizeof(SHELL_FILE_TEXT_OUT));
  if (Text == NULL) {
    return NULL;
  }
  Text->Out = kTextOutTable;
  Text->Signature = kTextOutSignature;
  Text->File = File;
  Text->Replaced = Replaced;
  // A private copy, so a program that changes the mode record it is shown
  // does not change the console's own.
  Text->Mode = (EFI_SIMPLE_TEXT_OUTPUT_MODE *)PoolAllocZero(sizeof(EFI_SIMPLE_TEXT_OUTPUT_MODE));
  if (Text->Mode == NULL) {
    TextOutFree(Text);
    return NULL;
  }
  // Copied once, so later changes to the console's mode do not show here. With nothing to copy,
  // the fields stay zero from the allocation.
  if (Replaced != NULL && Replaced->Mode != NULL) {
    *Text->Mode = *Replaced->Mode;
  }
  // Set before the install, which makes the interface visible to others.
  Text->Out.Mode = Text->Mode;
  Text->Handle = NULL;
  EFI_STATUS Status = gBS->InstallProtocolInterface(&Text->Handle, (EFI_GUID *)&gEfiSimpleTextOutProtocolGuid,
                                                    EFI_NATIVE_INTERFACE, &Text->Out);
  if (EFI_ERROR(Status)) {
    TextOutFree(Text);
    return NULL;
  }
  *Handle = Text->Handle;
  return &Text->Out;
}

EFI_STATUS ShellFileConsoleOutDestroy(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Interface) {
  // The member is checked before the signature, which lies past the end of
  // a foreign interface.
  if (Interface == NULL || Interface->OutputString != TextOutOutputString ||
      Record(Interface)->Signature != kTextOutSignature) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_FILE_TEXT_OUT *Text = Record(Interface);
  EFI_STATUS Status =
      gBS->UninstallProtocolInterface(Text->Handle, (EFI_GUID *)&gEfiSimpleTextOutProtocolGuid, &Text->Out);
  if (EFI_ERROR(Status)) {
    // Still in the database: freeing it would leave a dangling interface.
    return Status;
  }
  Text->Signature = 0;
  TextOutFree(Text);
  return EFI_SUCCESS;
}
