// The read-run loop, and the key notifications that break a running
// command (Ctrl-C) or pause its output (Ctrl-S).
#include "Shell.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "ShellStrings.h"

namespace {

// One line from a standard input that is not the console (a file a parent
// shell redirected): read a character at a time up to the line feed, so the
// rest of the file stays for the next line. FALSE at the end of the input.
BOOLEAN ReadFileLine(SHELL_FILE_HANDLE In, CHAR16 *Line, UINTN Limit) {
  UINTN Length = 0;
  BOOLEAN Any = FALSE;
  for (;;) {
    CHAR16 C = 0;
    UINTN Size = sizeof(C);
    if (EFI_ERROR(gEfiShellProtocol->ReadFile(In, &Size, &C)) || Size != sizeof(C)) {
      break;
    }
    Any = TRUE;
    if (C == u'\n') {
      break;
    }
    if (C == u'\r' || C == 0xFEFF) {
      continue;
    }
    if (Length + 1 < Limit) {
      Line[Length++] = C;
    }
  }
  Line[Length] = 0;
  return Any;
}

}  // namespace

VOID ShellMainLoop(VOID) {
  while (!ExitPending) {
    if (!IsListEmpty(&ShellInfoObject.HandedOutBuffers)) {
      ShellBufferListFree(&ShellInfoObject.HandedOutBuffers);
    }
    ShellInfoObject.PageBreakEnabled = FALSE;
    if (ShellInfoObject.ConsoleInfo != NULL) {
      ConsoleLogResetCounters(ShellInfoObject.ConsoleInfo);
    }

    UINTN Columns = 80;
    UINTN Rows = 25;
    if (EFI_ERROR(gST->ConOut->QueryMode(gST->ConOut, (UINTN)gST->ConOut->Mode->Mode, &Columns, &Rows))) {
      Columns = 80;
      Rows = 25;
    }
    UINTN Size = Columns * Rows * sizeof(CHAR16);
    CHAR16 *Line = (CHAR16 *)PoolAllocZero(Size);
    if (Line == NULL) {
      continue;
    }

    LIST_LINK Saved = ShellInfoObject.HandedOutBuffers;
    InitEmptyList(&ShellInfoObject.HandedOutBuffers);

    const CHAR16 *Cwd = gEfiShellProtocol->GetEnv(u"cwd");
    gST->ConOut->SetCursorPosition(gST->ConOut, 0, (UINTN)gST->ConOut->Mode->CursorRow);
    if (Cwd != NULL && StrLen(Cwd) >= 2) {
      ShellPrintHiiAt(-1, -1, NULL, STR_SHELL_CURDIR, ShellInfoObject.HiiHandle, Cwd);
    } else {
      ShellPrintHiiAt(-1, -1, NULL, STR_SHELL_SHELL, ShellInfoObject.HiiHandle);
    }

    SHELL_FILE_HANDLE In = ShellInfoObject.NewShellParametersProtocol->StdIn;
    EFI_STATUS Status;
    if (In == &ShellStdInFile) {
      // The editor keeps one character for the terminator.
      UINTN Read = Size;
      Status = gEfiShellProtocol->ReadFile(In, &Read, Line);
      if (Status == EFI_END_OF_FILE) {
        // The console input has ended: nothing more will be typed.
        ShellCommandToggleExit(FALSE, 0);
      }
    } else {
      Status = ReadFileLine(In, Line, Size / sizeof(CHAR16)) ? EFI_SUCCESS : EFI_END_OF_FILE;
      if (Status == EFI_END_OF_FILE) {
        // Nothing more will come: leave as an exit would, with success.
        ShellCommandToggleExit(FALSE, 0);
      }
    }
    if (!EFI_ERROR(Status)) {
      gBS->CheckEvent(gEfiShellProtocol->ExecutionBreak);
      ShellRunLine(Line, NULL);
    }
    ShellBufferListRestore(&Saved);
    PoolFree(Line);
  }
}

EFI_STATUS EFIAPI ShellKeyNotify(EFI_KEY_DATA *KeyData) {
  if (KeyData == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Shift = KeyData->KeyState.KeyShiftState;
  const BOOLEAN Ctrl = Shift == (EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED) ||
                       Shift == (EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED);
  if ((KeyData->Key.UnicodeChar == u'c' && Ctrl) || KeyData->Key.UnicodeChar == 0x03) {
    if (ShellProtocolInstance.ExecutionBreak == NULL) {
      return EFI_UNSUPPORTED;
    }
    gBS->SignalEvent(ShellProtocolInstance.ExecutionBreak);
  } else if (KeyData->Key.UnicodeChar == u's' && Ctrl) {
    ShellInfoObject.OutputPaused = TRUE;
  }
  return EFI_SUCCESS;
}
