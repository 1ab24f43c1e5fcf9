// The scroll-back history: building it for a console mode, adding printed
// text to it, blanking it with the screen and drawing the screen from it.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

#include "ConsoleLogInternal.h"

namespace {

UINTN HistoryRows(const SHELL_CONSOLE_LOG *Log) { return Log->RowsPerScreen * Log->ScreenCount; }

// Characters of one history row: the columns and two spare places, which
// give a drawn run room for its terminator.
UINTN RowWidth(const SHELL_CONSOLE_LOG *Log) { return Log->ColumnsPerScreen + 2; }

BOOLEAN Multiply(UINTN A, UINTN B, UINTN *Product) { return !__builtin_mul_overflow(A, B, Product); }

VOID BlankRow(SHELL_CONSOLE_LOG *Log, UINTN Row, INT32 Attribute) {
  const UINTN Columns = Log->ColumnsPerScreen;
  MemFill16(Log->Buffer + Row * RowWidth(Log), Columns * sizeof(CHAR16), u' ');
  INT32 *Cells = Log->Attributes + Row * Columns;
  for (UINTN Column = 0; Column < Columns; Column++) {
    Cells[Column] = Attribute;
  }
}

// A line feed at the logger's cursor. Below the last row the cursor moves
// down, taking the screen's top row along once the cursor passes the
// screen's bottom; on the last row every row moves up one, the oldest
// is lost and the last row starts blank.
VOID HistoryLineFeed(SHELL_CONSOLE_LOG *Log) {
  const UINTN Last = HistoryRows(Log) - 1;
  const UINTN Row = (UINTN)Log->HistoryMode.CursorRow;
  if (Row < Last) {
    // Output only arrives on the live screen: whoever scrolled back must
    // draw the live screen again first.
    ASSERT(Log->OriginalStartRow == Log->CurrentStartRow);
    if (Row + 1 == Log->OriginalStartRow + Log->RowsPerScreen) {
      Log->OriginalStartRow++;
      Log->CurrentStartRow++;
    }
    Log->HistoryMode.CursorRow++;
    return;
  }
  ASSERT(Row == Last);
  const UINTN Columns = Log->ColumnsPerScreen;
  const UINTN Width = RowWidth(Log);
  MemCopy(Log->Attributes, Log->Attributes + Columns, Last * Columns * sizeof(INT32));
  MemCopy(Log->Buffer, Log->Buffer + Width, Last * Width * sizeof(CHAR16));
  BlankRow(Log, Last, Log->HistoryMode.Attribute);
  Log->HistoryMode.CursorRow = (INT32)Last;
}

// One shown character at the logger's cursor, wrapping as the console does
// when the last column has been written.
VOID HistoryPut(SHELL_CONSOLE_LOG *Log, CHAR16 Character) {
  const UINTN Columns = Log->ColumnsPerScreen;
  const INT32 Row = Log->HistoryMode.CursorRow;
  const INT32 Column = Log->HistoryMode.CursorColumn;
  if (Row < 0 || (UINTN)Row >= HistoryRows(Log) || Column < 0 || (UINTN)Column >= Columns) {
    ASSERT_TEXT(FALSE, "history cursor inside the history");
    return;
  }
  Log->Buffer[(UINTN)Row * RowWidth(Log) + (UINTN)Column] = Character;
  Log->Attributes[(UINTN)Row * Columns + (UINTN)Column] = Log->HistoryMode.Attribute;
  if ((UINTN)++Log->HistoryMode.CursorColumn == Columns) {
    Log->HistoryMode.CursorColumn = 0;
    HistoryLineFeed(Log);
  }
}

VOID FreeHistory(SHELL_CONSOLE_LOG *Log) {
  if (Log->Buffer != NULL) {
    PoolFree(Log->Buffer);
  }
  if (Log->Attributes != NULL) {
    PoolFree(Log->Attributes);
  }
  Log->Buffer = NULL;
  Log->Attributes = NULL;
  Log->BufferSize = 0;
  Log->AttribSize = 0;
  Log->RowsPerScreen = 0;
  Log->ColumnsPerScreen = 0;
  Log->OriginalStartRow = 0;
  Log->CurrentStartRow = 0;
}

}  // namespace

BOOLEAN ConsoleLogHasHistory(const SHELL_CONSOLE_LOG *Log) {
  return Log->Buffer != NULL && Log->Attributes != NULL && Log->RowsPerScreen != 0 && Log->ColumnsPerScreen != 0;
}

EFI_STATUS ConsoleLogResetBuffers(SHELL_CONSOLE_LOG *ConsoleInfo) {
  if (ConsoleInfo == NULL || ConsoleInfo->OldConOut == NULL || ConsoleInfo->OldConOut->Mode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_CONSOLE_LOG *Log = ConsoleInfo;
  FreeHistory(Log);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Log->OldConOut;
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_STATUS Status = Out->QueryMode(Out, (UINTN)Out->Mode->Mode, &Columns, &Rows);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Measure everything before allocating; the logger's cursor row must fit
  // its INT32 field.
  UINTN TotalRows = 0;
  UINTN Characters = 0;
  UINTN BufferSize = 0;
  UINTN Cells = 0;
  UINTN AttribSize = 0;
  if (Columns == 0 || Rows == 0 || Log->ScreenCount == 0 || Columns > MAX_UINTN - 2 ||
      !Multiply(Rows, Log->ScreenCount, &TotalRows) || TotalRows > (UINTN)MAX_INT32 ||
      !Multiply(TotalRows, Columns + 2, &Characters) || !Multiply(Characters, sizeof(CHAR16), &BufferSize) ||
      !Multiply(TotalRows, Columns, &Cells) || !Multiply(Cells, sizeof(INT32), &AttribSize)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  PoolPtr<CHAR16> Buffer(static_cast<CHAR16 *>(PoolAllocZero(BufferSize)));
  PoolPtr<INT32> Attributes(Buffer.Get() == NULL ? NULL : static_cast<INT32 *>(PoolAllocZero(AttribSize)));
  if (Attributes.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Log->Buffer = Buffer.Release();
  Log->BufferSize = BufferSize;
  Log->Attributes = Attributes.Release();
  Log->AttribSize = AttribSize;
  Log->RowsPerScreen = Rows;
  Log->ColumnsPerScreen = Columns;
  // An empty history starts at the top of the screen, so the console's
  // cursor row is also a history row.
  Log->HistoryMode = *Out->Mode;
  if (Log->HistoryMode.CursorRow < 0 || (UINTN)Log->HistoryMode.CursorRow >= Rows) {
    Log->HistoryMode.CursorRow = 0;
  }
  if (Log->HistoryMode.CursorColumn < 0 || (UINTN)Log->HistoryMode.CursorColumn >= Columns) {
    Log->HistoryMode.CursorColumn = 0;
  }
  return EFI_SUCCESS;
}

VOID ConsoleLogAppend(SHELL_CONSOLE_LOG *Log, const CHAR16 *Text) {
  if (!ConsoleLogHasHistory(Log) || Text == NULL) {
    return;
  }
  for (; *Text != 0; Text++) {
    switch (*Text) {
      case CHAR_LINEFEED:
        HistoryLineFeed(Log);
        break;
      case CHAR_CARRIAGE_RETURN:
        Log->HistoryMode.CursorColumn = 0;
        break;
      case CHAR_BACKSPACE:
        if (Log->HistoryMode.CursorColumn >= 1) {
          Log->HistoryMode.CursorColumn--;
        }
        break;
      default:
        // Other control characters take no cell on the console either.
        if (*Text >= 0x20) {
          HistoryPut(Log, *Text);
        }
        break;
    }
  }
}

VOID ConsoleLogBlankScreen(SHELL_CONSOLE_LOG *Log, INT32 Attribute) {
  if (!ConsoleLogHasHistory(Log)) {
    return;
  }
  // The real screen shows the rows from OriginalStartRow on, whether or not
  // the user had scrolled back; the rows below it are as empty as the rows
  // of the screen itself. Older rows stay for scrolling back.
  const UINTN Total = HistoryRows(Log);
  for (UINTN Row = Log->OriginalStartRow; Row < Total; Row++) {
    BlankRow(Log, Row, Attribute);
  }
  Log->CurrentStartRow = Log->OriginalStartRow;
  Log->HistoryMode.CursorColumn = 0;
  Log->HistoryMode.CursorRow = (INT32)Log->OriginalStartRow;
}

EFI_STATUS ConsoleLogRedraw(SHELL_CONSOLE_LOG *ConsoleInfo) {
  if (ConsoleInfo == NULL || ConsoleInfo->OldConOut == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_CONSOLE_LOG *Log = ConsoleInfo;
  if (!ConsoleLogHasHistory(Log)) {
    return EFI_NOT_READY;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Log->OldConOut;
  const UINTN Saved = (UINTN)Out->Mode->Attribute;
  Out->EnableCursor(Out, FALSE);
  Out->SetCursorPosition(Out, 0, 0);
  const UINTN Columns = Log->ColumnsPerScreen;
  for (UINTN ScreenRow = 0; ScreenRow < Log->RowsPerScreen; ScreenRow++) {
    const UINTN Row = Log->CurrentStartRow + ScreenRow;
    CHAR16 *Characters = Log->Buffer + Row * RowWidth(Log);
    const INT32 *Cells = Log->Attributes + Row * Columns;
    // The last cell of the screen would scroll the console.
    const UINTN End = ScreenRow + 1 == Log->RowsPerScreen ? Columns - 1 : Columns;
    UINTN Column = 0;
    while (Column < End) {
      if (Characters[Column] == 0) {
        Column++;
        continue;
      }
      UINTN RunEnd = Column + 1;
      while (RunEnd < End && Characters[RunEnd] != 0 && Cells[RunEnd] == Cells[Column]) {
        RunEnd++;
      }
      Out->SetAttribute(Out, (UINTN)Cells[Column]);
      Out->SetCursorPosition(Out, Column, ScreenRow);
      // RunEnd is at most the first spare place of the row.
      const CHAR16 After = Characters[RunEnd];
      Characters[RunEnd] = 0;
      const EFI_STATUS Status = Out->OutputString(Out, Characters + Column);
      Characters[RunEnd] = After;
      ASSERT(!EFI_ERROR(Status));
      Column = RunEnd;
    }
  }
  if (Log->CurrentStartRow != Log->OriginalStartRow) {
    Out->SetAttribute(Out, Saved);
    return EFI_SUCCESS;
  }
  const EFI_SIMPLE_TEXT_OUTPUT_MODE &Mode = Log->HistoryMode;
  const UINTN HistoryRow = (UINTN)Mode.CursorRow;
  const UINTN CursorRow = HistoryRow >= Log->OriginalStartRow ? HistoryRow - Log->OriginalStartRow : 0;
  Out->SetAttribute(Out, (UINTN)Mode.Attribute);
  Out->SetCursorPosition(Out, (UINTN)Mode.CursorColumn, CursorRow);
  return Out->EnableCursor(Out, Mode.CursorVisible);
}

EFI_STATUS ConsoleLogScrollHistory(BOOLEAN Forward, SHELL_CONSOLE_LOG *ConsoleInfo) {
  if (ConsoleInfo == NULL || ConsoleInfo->OldConOut == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_CONSOLE_LOG *Log = ConsoleInfo;
  UINTN Step = Log->RowsPerScreen / 2;
  const UINTN Room = Forward ? Log->OriginalStartRow - Log->CurrentStartRow : Log->CurrentStartRow;
  if (Step > Room) {
    Step = Room;
  }
  if (Step == 0) {
    return EFI_SUCCESS;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Log->OldConOut;
  const EFI_STATUS Status = Out->ClearScreen(Out);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Log->CurrentStartRow = Forward ? Log->CurrentStartRow + Step : Log->CurrentStartRow - Step;
  return ConsoleLogRedraw(Log);
}
