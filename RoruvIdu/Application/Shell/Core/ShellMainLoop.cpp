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

// How a line read from an inherited standard input came out.
enum class LineRead { Line, TooLong, End };

// One line from a standard input that is not this shell's console: a file
// a parent shell redirected is read a character at a time up to the line
// feed, so the rest of it stays for the next line; a parent's console,
// which gives whole lines only, is read as one line. A line longer than the
// buffer is read to its end and reported, never run cut.
LineRead ReadFileLine(SHELL_FILE_HANDLE In, CHAR16 *Line, UINTN Limit) {
  UINTN Length = 0;
  BOOLEAN Any = FALSE;
  BOOLEAN Cut = FALSE;
  for (;;) {
    CHAR16 C = 0;
    UINTN Size = sizeof(C);
    EFI_STATUS Status = gEfiShellProtocol->ReadFile(In, &Size, &C);
    if (Status == EFI_BUFFER_TOO_SMALL && !Any) {
      UINTN Whole = (Limit - 1) * sizeof(CHAR16);
      Status = gEfiShellProtocol->ReadFile(In, &Whole, Line);
      if (EFI_ERROR(Status)) {
        Line[0] = 0;
        return LineRead::End;
      }
      Line[Whole / sizeof(CHAR16)] = 0;
      return LineRead::Line;
    }
    if (EFI_ERROR(Status) || Size != sizeof(C)) {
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
    } else {
      Cut = TRUE;
    }
  }
  Line[Length] = 0;
  return !Any ? LineRead::End : Cut ? LineRead::TooLong : LineRead::Line;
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
    // A mode that reports nothing usable, or a size that would not fit,
    // gets the smallest standard screen's.
    if (EFI_ERROR(gST->ConOut->QueryMode(gST->ConOut, (UINTN)gST->ConOut->Mode->Mode, &Columns, &Rows)) ||
        Columns == 0 || Rows == 0 || Columns > 1000 || Rows > 1000) {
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
      LineRead Read = ReadFileLine(In, Line, Size / sizeof(CHAR16));
      Status = Read == LineRead::Line ? EFI_SUCCESS : EFI_BAD_BUFFER_SIZE;
      if (Read == LineRead::End) {
        // Nothing more will come: leave as an exit would, with success.
        Status = EFI_END_OF_FILE;
        ShellCommandToggleExit(FALSE, 0);
      } else if (Read == LineRead::TooLong) {
        ShellPrintHiiAt(-1, -1, NULL, STR_SHELL_ERROR, ShellInfoObject.HiiHandle, EFI_BAD_BUFFER_SIZE);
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
