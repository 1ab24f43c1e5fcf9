// The members other than OutputString: each passes the call on to the
// replaced console and, only when the console did it, brings the history
// along. "-noconsoleout" refuses what would change the screen's text.
#include <Library/DebugLib.h>

#include "ConsoleLogInternal.h"

EFI_STATUS ConsoleLogReset(SHELL_CONSOLE_LOG *Log, BOOLEAN ExtendedVerification) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Log->OldConOut;
  const EFI_STATUS Status = Out->Reset(Out, ExtendedVerification);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A reset console may show a cleared screen of another size; an empty
  // history matches it only from row 0, whatever the verification.
  return ConsoleLogResetBuffers(Log);
}

EFI_STATUS ConsoleLogSetMode(SHELL_CONSOLE_LOG *Log, UINTN ModeNumber) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Log->OldConOut;
  EFI_STATUS Status = Out->SetMode(Out, ModeNumber);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Log->LoggerConOut.Mode = Out->Mode;
  Status = ConsoleLogResetBuffers(Log);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The mode itself has changed; only the screen's text is refused.
  if (ConsoleLogNoConsoleOut()) {
    return EFI_SUCCESS;
  }
  return ConsoleLogClearScreen(Log);
}

EFI_STATUS ConsoleLogSetAttribute(SHELL_CONSOLE_LOG *Log, UINTN Attribute) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Log->OldConOut;
  const EFI_STATUS Status = Out->SetAttribute(Out, Attribute);
  if (!EFI_ERROR(Status)) {
    Log->HistoryMode.Attribute = (INT32)Attribute;
  }
  return Status;
}

EFI_STATUS ConsoleLogClearScreen(SHELL_CONSOLE_LOG *Log) {
  if (ConsoleLogNoConsoleOut()) {
    return EFI_UNSUPPORTED;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Log->OldConOut;
  const EFI_STATUS Status = Out->ClearScreen(Out);
  if (!EFI_ERROR(Status)) {
    ConsoleLogBlankScreen(Log, Out->Mode->Attribute);
  }
  return Status;
}

EFI_STATUS ConsoleLogSetCursorPosition(SHELL_CONSOLE_LOG *Log, UINTN Column, UINTN Row) {
  if (ConsoleLogNoConsoleOut()) {
    return EFI_UNSUPPORTED;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Log->OldConOut;
  const EFI_STATUS Status = Out->SetCursorPosition(Out, Column, Row);
  // A console that accepts a place off its screen must not move the
  // logger's cursor out of the history.
  if (!EFI_ERROR(Status) && ConsoleLogHasHistory(Log) && Column < Log->ColumnsPerScreen &&
      Row < Log->RowsPerScreen) {
    Log->HistoryMode.CursorColumn = (INT32)Column;
    Log->HistoryMode.CursorRow = (INT32)(Row + Log->OriginalStartRow);
  }
  return Status;
}

EFI_STATUS ConsoleLogEnableCursor(SHELL_CONSOLE_LOG *Log, BOOLEAN Visible) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Log->OldConOut;
  const EFI_STATUS Status = Out->EnableCursor(Out, Visible);
  if (!EFI_ERROR(Status)) {
    Log->HistoryMode.CursorVisible = Visible;
  }
  return Status;
}
