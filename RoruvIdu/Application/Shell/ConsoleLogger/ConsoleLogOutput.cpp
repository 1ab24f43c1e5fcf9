// OutputString: the Ctrl-S pause, the page break and the printing of text
// on the replaced console with the history brought along.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextInEx.h>

#include "ConsoleLogInternal.h"

namespace {

BOOLEAN IsCtrlS(const EFI_KEY_DATA &Key) {
  const UINT32 Shift = Key.KeyState.KeyShiftState;
  return Key.Key.UnicodeChar == u's' && (Shift == (EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED) ||
                                          Shift == (EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED));
}

// While the user has paused output: wait for a key and go on, unless the
// key is Ctrl-S again. The key that paused output is usually the first one
// read here, which is why Ctrl-S keeps waiting rather than resuming.
VOID ConsoleLogWaitWhilePaused(VOID) {
  BOOLEAN *Paused = gConsoleLogServices.OutputPaused;
  if (Paused == NULL || !*Paused || gST->ConsoleInHandle == NULL) {
    return;
  }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InEx = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(gST->ConsoleInHandle, const_cast<EFI_GUID *>(&gEfiSimpleTextInputExProtocolGuid),
                                    reinterpret_cast<VOID **>(&InEx))) ||
      InEx == NULL) {
    return;
  }
  while (*Paused) {
    *Paused = FALSE;
    UINTN Index = 0;
    EFI_STATUS Status = gBS->WaitForEvent(1, &InEx->WaitForKeyEx, &Index);
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status)) {
      return;
    }
    EFI_KEY_DATA Key = {};
    Status = InEx->ReadKeyStrokeEx(InEx, &Key);
    if (EFI_ERROR(Status)) {
      return;
    }
    if (IsCtrlS(Key)) {
      *Paused = TRUE;
    }
  }
}

// TRUE when the break event was signalled; the test takes the signal back.
BOOLEAN ConsoleLogBreakPending(VOID) {
  EFI_EVENT *Break = gConsoleLogServices.ExecutionBreak;
  return Break != NULL && *Break != NULL && gBS->CheckEvent(*Break) == EFI_SUCCESS;
}

VOID ConsoleLogSignalBreak(VOID) {
  EFI_EVENT *Break = gConsoleLogServices.ExecutionBreak;
  if (Break != NULL && *Break != NULL) {
    gBS->SignalEvent(*Break);
  }
}

// The page-break prompt. TRUE to print the next page; FALSE when the user
// quit, with output refused until the next prompt and the running command
// told to stop. A Ctrl-C at the prompt quits too, whether the prompt saw
// the break itself (and gave no answer) or took the Ctrl-C key as "any
// other key" while its notification signalled the break.
BOOLEAN ConsoleLogPageBreak(SHELL_CONSOLE_LOG *Log) {
  BOOLEAN *PageBreak = gConsoleLogServices.PageBreakEnabled;
  EFI_HII_HANDLE HiiHandle = gConsoleLogServices.HiiHandle != NULL ? *gConsoleLogServices.HiiHandle : NULL;
  // The prompt itself is printed through this logger and must not page.
  *PageBreak = FALSE;
  PoolPtr<VOID> Response;
  // Before the shell's strings are published the question is asked without
  // its text.
  const EFI_STATUS Status =
      HiiHandle != NULL
          ? ShellPromptAnswerHii(ShellPromptQuitContinue, gConsoleLogServices.PagePromptId, HiiHandle, Response.Out())
          : ShellPromptAnswer(ShellPromptQuitContinue, NULL, Response.Out());
  *PageBreak = TRUE;
  UINT32 Answer = ShellPromptResponseMax;
  if (!EFI_ERROR(Status) && Response.Get() != NULL) {
    Answer = *static_cast<UINT32 *>(Response.Get());
  }
  ASSERT(Answer == ShellPromptResponseQuit || Answer == ShellPromptResponseContinue ||
         Answer == ShellPromptResponseMax);
  const BOOLEAN Broken = ConsoleLogBreakPending();
  if (Answer == ShellPromptResponseContinue && !Broken) {
    Log->PageRowCount = 0;
    return TRUE;
  }
  Log->OutputEnabled = FALSE;
  ConsoleLogSignalBreak();
  return FALSE;
}

// Prints Text[Start, End) through the split output.
EFI_STATUS ConsoleLogPrintPiece(SHELL_CONSOLE_LOG *Log, CHAR16 *Text, UINTN Start, UINTN End) {
  const CHAR16 After = Text[End];
  Text[End] = 0;
  const EFI_STATUS Status = ConsoleLogOutputSplit(Log, Text + Start);
  Text[End] = After;
  return Status;
}

// Prints String a screen row at a time, counting the rows as the console
// will show them (it wraps as soon as its last column is written), and
// stops for the page-break prompt whenever a screen's worth, less the
// prompt's own row, has gone by.
EFI_STATUS ConsoleLogPrintPaged(SHELL_CONSOLE_LOG *Log, const CHAR16 *String) {
  const UINTN Rows = Log->RowsPerScreen;
  const UINTN Columns = Log->ColumnsPerScreen;
  if (Rows < 2 || Columns == 0) {
    return ConsoleLogOutputSplit(Log, const_cast<CHAR16 *>(String));
  }
  const UINTN Length = StrLen(String);
  CHAR16 *Text = static_cast<CHAR16 *>(PoolAllocCopy((Length + 1) * sizeof(CHAR16), String));
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  const INT32 Cursor = Log->OldConOut->Mode->CursorColumn;
  UINTN Column = Cursor > 0 && (UINTN)Cursor < Columns ? (UINTN)Cursor : 0;
  UINTN Start = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Length; Index++) {
    BOOLEAN RowDone = FALSE;
    switch (Text[Index]) {
      case CHAR_LINEFEED:
        RowDone = TRUE;
        break;
      case CHAR_CARRIAGE_RETURN:
        Column = 0;
        break;
      case CHAR_BACKSPACE:
        if (Column > 0) {
          Column--;
        }
        break;
      default:
        if (Text[Index] >= 0x20 && ++Column == Columns) {
          Column = 0;
          RowDone = TRUE;
        }
        break;
    }
    if (RowDone) {
      Status = ConsoleLogPrintPiece(Log, Text, Start, Index + 1);
      Start = Index + 1;
      if (EFI_ERROR(Status)) {
        break;
      }
      if (Status != EFI_SUCCESS) {
        Result = Status;
      }
      Log->PageRowCount++;
    }
    if (Log->PageRowCount >= Rows - 1 && !ConsoleLogPageBreak(Log)) {
      Status = EFI_DEVICE_ERROR;
      break;
    }
  }
  if (!EFI_ERROR(Status) && Start < Length) {
    Status = ConsoleLogPrintPiece(Log, Text, Start, Length);
    if (!EFI_ERROR(Status) && Status != EFI_SUCCESS) {
      Result = Status;
    }
  }
  PoolFree(Text);
  return EFI_ERROR(Status) ? Status : Result;
}

}  // namespace

EFI_STATUS ConsoleLogOutputSplit(SHELL_CONSOLE_LOG *Log, CHAR16 *Text) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Log->OldConOut;
  const EFI_STATUS Status = Out->OutputString(Out, Text);
  if (!EFI_ERROR(Status)) {
    ConsoleLogAppend(Log, Text);
  }
  return Status;
}

EFI_STATUS ConsoleLogOutputString(SHELL_CONSOLE_LOG *Log, CHAR16 *String) {
  if (ConsoleLogNoConsoleOut()) {
    return EFI_UNSUPPORTED;
  }
  ConsoleLogWaitWhilePaused();
  if (!Log->OutputEnabled) {
    return EFI_DEVICE_ERROR;
  }
  BOOLEAN *PageBreak = gConsoleLogServices.PageBreakEnabled;
  if (PageBreak == NULL || !*PageBreak) {
    return ConsoleLogOutputSplit(Log, String);
  }
  return ConsoleLogPrintPaged(Log, String);
}
