// One read: the key loop and the editing keys, with the redraw of the
// changed tail of the line.
#include <Library/BaseMemoryLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "ShellLineEditorInternal.h"

SHELL_LINE_EDITOR_SERVICES gLineEditServices = {};

namespace {

// The insert mode when the shell keeps none.
BOOLEAN mOwnInsertMode = TRUE;

BOOLEAN *LineEditInsertMode(VOID) {
  return gLineEditServices.InsertMode != NULL ? gLineEditServices.InsertMode : &mOwnInsertMode;
}

// The screen's size, and the line's room on it: the rows but one from the
// prompt on, so that the line and the cursor after it always fit.
VOID LineEditMeasure(LINE_EDIT *Edit, UINTN BufferSize) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  UINTN Columns = 0;
  UINTN Rows = 0;
  if (EFI_ERROR(Out->QueryMode(Out, (UINTN)Out->Mode->Mode, &Columns, &Rows)) || Columns == 0 || Rows == 0) {
    Columns = 80;
    Rows = 25;
  }
  Edit->Columns = Columns;
  Edit->Rows = Rows;
  INT32 Column = Out->Mode->CursorColumn;
  INT32 Row = Out->Mode->CursorRow;
  Edit->PromptColumn = Column < 0 ? 0 : (UINTN)Column >= Columns ? Columns - 1 : (UINTN)Column;
  Edit->LineRow = Row < 0 ? 0 : (UINTN)Row >= Rows ? (INTN)(Rows - 1) : (INTN)Row;
  Edit->EditColumn = Edit->PromptColumn;
  Edit->EditRow = (UINTN)Edit->LineRow;

  UINTN Room = MAX_UINTN;
  if (Rows - 1 <= MAX_UINTN / Columns) {
    Room = (Rows - 1) * Columns;
  }
  Room = Room > Edit->PromptColumn ? Room - Edit->PromptColumn : 0;
  UINTN Limit = BufferSize / sizeof(CHAR16);
  Edit->LineLimit = Limit < Room ? Limit : Room;
  if (Edit->LineLimit == 0) {
    // Room for the terminator alone: keys are read, nothing can be typed.
    Edit->LineLimit = 1;
  }
}

// Waits for a key and reads it; EFI_NOT_READY only waits again, as long as
// the input can still bring one.
EFI_STATUS LineEditReadKey(EFI_INPUT_KEY *Key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = gST->ConIn;
  if (In == NULL) {
    return EFI_END_OF_FILE;
  }
  for (UINTN Idle = 0; Idle < kLineEditIdleWakeupsMax; Idle++) {
    UINTN Index = 0;
    if (EFI_ERROR(gBS->WaitForEvent(1, &In->WaitForKey, &Index))) {
      return EFI_END_OF_FILE;
    }
    EFI_STATUS Status = In->ReadKeyStroke(In, Key);
    if (Status != EFI_NOT_READY) {
      return Status;
    }
  }
  return EFI_END_OF_FILE;
}

VOID LineEditRedrawNow(LINE_EDIT *Edit) {
  if (!Edit->Redraw) {
    return;
  }
  UINTN From = Edit->RedrawFrom < Edit->LineLength ? Edit->RedrawFrom : Edit->LineLength;
  LineEditPlaceCursor(Edit, From);
  LineEditOutput(Edit->LineBuffer + From, Edit->LineLength - From);
  LineEditBlanks(Edit->BlankCount);
  Edit->WrittenCount = Edit->LineLength - From + Edit->BlankCount;
  // The console wraps as soon as the last column is written, so the cursor
  // now stands just past the last cell written; past the last row the
  // screen has scrolled by the difference.
  UINTN End = Edit->PromptColumn + From + Edit->WrittenCount;
  INTN EndRow = Edit->LineRow + (INTN)(End / Edit->Columns);
  if (EndRow > (INTN)Edit->Rows - 1) {
    Edit->LineRow -= EndRow - ((INTN)Edit->Rows - 1);
    EndRow = (INTN)Edit->Rows - 1;
  }
  Edit->EditColumn = End % Edit->Columns;
  Edit->EditRow = (UINTN)EndRow;
  Edit->Redraw = FALSE;
  Edit->BlankCount = 0;
}

VOID LineEditType(LINE_EDIT *Edit, CHAR16 Char) {
  BOOLEAN Insert = *LineEditInsertMode();
  BOOLEAN Full = Edit->LineLength + 1 >= Edit->LineLimit;
  // A full line can still be typed over, never grown.
  if (Full && (Insert || Edit->CursorIndex == Edit->LineLength)) {
    return;
  }
  CHAR16 *At = Edit->LineBuffer + Edit->CursorIndex;
  if (Insert) {
    MemCopy(At + 1, At, (Edit->LineLength - Edit->CursorIndex) * sizeof(CHAR16));
    Edit->LineLength++;
  } else if (Edit->CursorIndex == Edit->LineLength) {
    Edit->LineLength++;
  }
  *At = Char;
  Edit->LineBuffer[Edit->LineLength] = 0;
  LineEditMarkRedraw(Edit, Edit->CursorIndex, 0);
  Edit->CursorIndex++;
}

// Takes out the character at Index, which is before the end.
VOID LineEditRemoveAt(LINE_EDIT *Edit, UINTN Index) {
  CHAR16 *At = Edit->LineBuffer + Index;
  MemCopy(At, At + 1, (Edit->LineLength - Index - 1) * sizeof(CHAR16));
  Edit->LineLength--;
  Edit->LineBuffer[Edit->LineLength] = 0;
  LineEditMarkRedraw(Edit, Index, 1);
}

VOID LineEditClear(LINE_EDIT *Edit) {
  LineEditMarkRedraw(Edit, 0, Edit->LineLength);
  MemZero(Edit->LineBuffer, Edit->LineLength * sizeof(CHAR16));
  Edit->LineLength = 0;
  Edit->CursorIndex = 0;
}

enum class KeyOutcome { Edit, Done, ListDone };

KeyOutcome LineEditScanKey(LINE_EDIT *Edit, UINT16 ScanCode) {
  switch (ScanCode) {
    case kScanUp:
    case kScanDown:
      LineEditHistoryStep(Edit, /* Older */ ScanCode == kScanUp);
      break;
    case kScanRight:
      if (Edit->CursorIndex < Edit->LineLength) {
        Edit->CursorIndex++;
      }
      break;
    case kScanLeft:
      if (Edit->CursorIndex > 0) {
        Edit->CursorIndex--;
      }
      break;
    case kScanHome:
      Edit->CursorIndex = 0;
      break;
    case kScanEnd:
      Edit->CursorIndex = Edit->LineLength;
      break;
    case kScanInsert:
      *LineEditInsertMode() = !*LineEditInsertMode();
      break;
    case kScanDelete:
      if (Edit->CursorIndex < Edit->LineLength) {
        LineEditRemoveAt(Edit, Edit->CursorIndex);
      }
      break;
    case kScanF7:
      LineEditHistoryList(Edit);
      return KeyOutcome::ListDone;
    case kScanEsc:
      LineEditClear(Edit);
      break;
    default:
      break;
  }
  return KeyOutcome::Edit;
}

KeyOutcome LineEditKey(LINE_EDIT *Edit, const EFI_INPUT_KEY &Key) {
  // Any key but Tab ends a completion.
  if (Key.UnicodeChar != CHAR_TAB) {
    LineEditCompletionEnd(Edit);
  }
  switch (Key.UnicodeChar) {
    case CHAR_CARRIAGE_RETURN:
      // Through the shell's printing, as every other end of a prompt line,
      // so the output that follows starts on a fresh row.
      LineEditPlaceCursor(Edit, Edit->LineLength);
      ShellPrintAt(-1, -1, u"%N\n");
      return KeyOutcome::Done;
    case CHAR_TAB:
      LineEditComplete(Edit);
      return KeyOutcome::Edit;
    case CHAR_BACKSPACE:
      if (Edit->CursorIndex > 0) {
        Edit->CursorIndex--;
        LineEditRemoveAt(Edit, Edit->CursorIndex);
      }
      return KeyOutcome::Edit;
    case CHAR_NULL:
      return LineEditScanKey(Edit, Key.ScanCode);
    default:
      break;
  }
  if (Key.UnicodeChar >= 0x20) {
    LineEditType(Edit, Key.UnicodeChar);
  }
  return KeyOutcome::Edit;
}

// PageUp and PageDown page the logger's history; the first other key goes
// back to the live screen before it does anything else. TRUE when Key was
// a scroll-back key.
BOOLEAN LineEditScrollBack(LINE_EDIT *Edit, const EFI_INPUT_KEY &Key) {
  BOOLEAN Paging = Key.UnicodeChar == CHAR_NULL && (Key.ScanCode == kScanPageUp || Key.ScanCode == kScanPageDown);
  if (Paging && gLineEditServices.ScrollHistory != NULL) {
    gLineEditServices.ScrollHistory(/* Forward */ Key.ScanCode == kScanPageDown);
    Edit->InScrollBack = TRUE;
    return TRUE;
  }
  if (Edit->InScrollBack) {
    if (gLineEditServices.EndScrollBack != NULL) {
      gLineEditServices.EndScrollBack();
    }
    Edit->InScrollBack = FALSE;
  }
  return FALSE;
}

}  // namespace

VOID ShellLineEditorBind(CONST SHELL_LINE_EDITOR_SERVICES *Services) {
  if (Services == NULL) {
    gLineEditServices = SHELL_LINE_EDITOR_SERVICES{};
    return;
  }
  gLineEditServices = *Services;
}

VOID LineEditPlaceCursor(LINE_EDIT *Edit, UINTN Index) {
  UINTN Cell = Edit->PromptColumn + Index;
  INTN Row = Edit->LineRow + (INTN)(Cell / Edit->Columns);
  if (Row < 0) {
    Row = 0;
  } else if (Row > (INTN)Edit->Rows - 1) {
    Row = (INTN)Edit->Rows - 1;
  }
  Edit->EditColumn = Cell % Edit->Columns;
  Edit->EditRow = (UINTN)Row;
  gST->ConOut->SetCursorPosition(gST->ConOut, Edit->EditColumn, Edit->EditRow);
}

VOID LineEditMarkRedraw(LINE_EDIT *Edit, UINTN Index, UINTN Blanks) {
  if (!Edit->Redraw || Index < Edit->RedrawFrom) {
    Edit->RedrawFrom = Index;
  }
  if (Blanks > Edit->BlankCount) {
    Edit->BlankCount = Blanks;
  }
  Edit->Redraw = TRUE;
}

VOID LineEditReplaceTail(LINE_EDIT *Edit, UINTN Start, CONST CHAR16 *Text, UINTN Count) {
  if (Start > Edit->LineLength) {
    Start = Edit->LineLength;
  }
  UINTN Room = Edit->LineLimit - 1 > Start ? Edit->LineLimit - 1 - Start : 0;
  UINTN Copied = Count < Room ? Count : Room;
  UINTN OldLength = Edit->LineLength;
  MemCopy(Edit->LineBuffer + Start, Text, Copied * sizeof(CHAR16));
  UINTN NewLength = Start + Copied;
  if (OldLength > NewLength) {
    MemZero(Edit->LineBuffer + NewLength, (OldLength - NewLength) * sizeof(CHAR16));
  }
  Edit->LineBuffer[NewLength] = 0;
  Edit->LineLength = NewLength;
  Edit->CursorIndex = NewLength;
  LineEditMarkRedraw(Edit, Start, OldLength > NewLength ? OldLength - NewLength : 0);
}

VOID LineEditOutput(CONST CHAR16 *Text, UINTN Count) {
  // Typed text goes out as it is: no colour escapes, no length limit.
  CHAR16 Piece[128];
  while (Count > 0) {
    UINTN Used = Count < ARRAY_SIZE(Piece) - 1 ? Count : ARRAY_SIZE(Piece) - 1;
    MemCopy(Piece, Text, Used * sizeof(CHAR16));
    Piece[Used] = 0;
    gST->ConOut->OutputString(gST->ConOut, Piece);
    Text += Used;
    Count -= Used;
  }
}

VOID LineEditBlanks(UINTN Count) {
  CHAR16 Piece[128];
  MemFill16(Piece, sizeof(Piece), u' ');
  while (Count > 0) {
    UINTN Used = Count < ARRAY_SIZE(Piece) - 1 ? Count : ARRAY_SIZE(Piece) - 1;
    Piece[Used] = 0;
    gST->ConOut->OutputString(gST->ConOut, Piece);
    Piece[Used] = u' ';
    Count -= Used;
  }
}

EFI_STATUS ShellLineEditorRead(UINTN *BufferSize, CHAR16 *Buffer) {
  if (BufferSize == NULL || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (*BufferSize < 2 * sizeof(CHAR16)) {
    *BufferSize = 2 * sizeof(CHAR16);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (gST->ConOut == NULL || gST->ConOut->Mode == NULL) {
    Buffer[0] = 0;
    *BufferSize = 0;
    return EFI_UNSUPPORTED;
  }
  LINE_EDIT Edit = {};
  Edit.LineBuffer = Buffer;
  LineEditMeasure(&Edit, *BufferSize);
  Edit.HistoryCursor = gLineEditServices.History;
  MemZero(Buffer, Edit.LineLimit * sizeof(CHAR16));

  EFI_STATUS Status = EFI_SUCCESS;
  KeyOutcome Outcome = KeyOutcome::Edit;
  while (Outcome == KeyOutcome::Edit) {
    EFI_INPUT_KEY Key = {};
    Status = LineEditReadKey(&Key);
    if (EFI_ERROR(Status)) {
      break;
    }
    if (LineEditScrollBack(&Edit, Key)) {
      continue;
    }
    Outcome = LineEditKey(&Edit, Key);
    if (Outcome == KeyOutcome::Edit) {
      LineEditRedrawNow(&Edit);
      LineEditPlaceCursor(&Edit, Edit.CursorIndex);
    }
  }
  LineEditCompletionEnd(&Edit);
  if (EFI_ERROR(Status) || Outcome == KeyOutcome::ListDone) {
    MemZero(Buffer, Edit.LineLimit * sizeof(CHAR16));
    *BufferSize = 0;
    return Status;
  }
  LineEditHistoryRemember(Buffer, Edit.LineLength);
  *BufferSize = Edit.LineLength * sizeof(CHAR16);
  return EFI_SUCCESS;
}
