// Reading one command line from the console: printable keys are typed at
// the end of the line, Backspace takes the last one back, Esc empties the
// line and Enter ends it.
#include "Shell.h"

#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

VOID Echo(const CHAR16 *Text) { gST->ConOut->OutputString(gST->ConOut, (CHAR16 *)Text); }

}  // namespace

// *BufferSize is the room in bytes; the line comes back terminated, with
// its size without the terminator in *BufferSize.
EFI_STATUS ShellLineEditorRead(UINTN *BufferSize, CHAR16 *Buffer) {
  UINTN Limit = *BufferSize / sizeof(CHAR16);
  if (Limit == 0) {
    return EFI_BUFFER_TOO_SMALL;
  }
  UINTN Length = 0;
  Buffer[0] = 0;
  for (;;) {
    UINTN Index = 0;
    gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
    EFI_INPUT_KEY Key;
    EFI_STATUS Status = gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
    if (Status == EFI_NOT_READY) {
      continue;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      ShellPrintAt(-1, -1, u"%N\n");
      break;
    }
    if (Key.UnicodeChar == CHAR_BACKSPACE) {
      if (Length > 0) {
        Buffer[--Length] = 0;
        Echo(u"\b \b");
      }
      continue;
    }
    if (Key.UnicodeChar == 0 && Key.ScanCode == SCAN_ESC) {
      while (Length > 0) {
        Buffer[--Length] = 0;
        Echo(u"\b \b");
      }
      continue;
    }
    if (Key.UnicodeChar < 32 || Length + 1 >= Limit) {
      continue;
    }
    Buffer[Length++] = Key.UnicodeChar;
    Buffer[Length] = 0;
    CHAR16 One[2] = {Key.UnicodeChar, 0};
    Echo(One);
  }
  *BufferSize = Length * sizeof(CHAR16);
  return EFI_SUCCESS;
}
