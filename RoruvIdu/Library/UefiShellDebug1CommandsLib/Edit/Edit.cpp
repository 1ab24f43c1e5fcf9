// edit [file]: the full-screen text editor, its key loop and its commands.
#include "TextEditor.h"

#include "../Debug1Internal.h"
#include "../EditorBars.h"

#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Shell.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

// EditSetup has the console's mode and attribute stored in these two, and EditRelease hands them
// back when the editor closes.
UINTN SavedMode = 0;
UINTN SavedAttribute = 0;
// EditCmdExit raises this, and EditRun looks at it after each key. EditSetup clears it, so an
// earlier session cannot end a new one.
BOOLEAN ExitWanted = FALSE;

TEXT_EDITOR_FILE &File() { return MainEditor.File; }
UINTN Rows() { return MainEditor.ScreenRows; }
UINTN Columns() { return MainEditor.ScreenColumns; }

const SHELL_OPTION_SPEC kNoOptions[] = {{NULL, OptionKindEnd}};

// The answer is left in PromptAnswer. EFI_NOT_READY stands for a cancelled prompt, which the
// commands turn into success so that it is not reported as an error.
EFI_STATUS Ask(const CHAR16 *Prompt, UINTN Capacity) { return PromptBarQuestion(Prompt, Capacity, Rows(), Columns()); }

// Callers take a return of 0 as no choice made and then pass on *Status, which tells a plain
// cancel from a failure.
CHAR16 AskChoice(const CHAR16 *Prompt, const CHAR16 *Choices, EFI_STATUS *Status) {
  return PromptBarChoice(Prompt, Choices, Status, Rows(), Columns());
}

// A pool copy of the prompt bar's answer.
CHAR16 *TakeAnswer(VOID) { return EditorDuplicate(PromptAnswer); }

// FileBufferLineAt counts from the cursor's line, so the distance is signed: going from row 8 to
// row 5 asks for -3. The column is held to one past the text, so column 20 becomes 6 on a line of
// five characters.
VOID MoveToRow(UINTN Row) {
  EDIT_TEXT_LINE *Line = FileBufferLineAt((INTN)Row - (INTN)File().TextPos.Row);
  if (Line == NULL) {
    return;
  }
  UINTN Column = File().TextPos.Column;
  FileBufferMoveTo(Row, Column > Line->Length + 1 ? Line->Length + 1 : Column);
}

// Joins the line after the cursor's line onto it; the joined line takes
// the terminator of the line that went, as the text between them is gone.
EFI_STATUS JoinNextLine(VOID) {
  TEXT_EDITOR_FILE &F = File();
  EDIT_TEXT_LINE *Next = FileBufferLineAt(1);
  // On the last line there is nothing to join, so Delete at the very end of the text changes
  // nothing and is no error.
  if (Next == NULL) {
    return EFI_SUCCESS;
  }
  // The text is appended before the next line is unlinked, so a failed append leaves that line in
  // the list. Its terminator must also be read before EditLineFree releases it.
  if (EFI_ERROR(LineAppendLine(F.CursorLine, Next))) {
    return EFI_OUT_OF_RESOURCES;
  }
  F.CursorLine->LineEnd = Next->LineEnd;
  UnlinkListEntry(&Next->Link);
  EditLineFree(Next);
  F.LineCount--;
  F.Modified = TRUE;
  TextRedrawWanted = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EditCursorKey(UINT16 ScanCode) {
  TEXT_EDITOR_FILE &F = File();
  // On a 25-row screen a page is 23 rows. The fallback of 1 keeps a page from being zero rows on a
  // tiny screen.
  const UINTN Page = Rows() > 2 ? Rows() - 2 : 1;
  switch (ScanCode) {
    case SCAN_UP:
      if (F.TextPos.Row > 1) {
        MoveToRow(F.TextPos.Row - 1);
      }
      break;
    case SCAN_DOWN:
      if (F.TextPos.Row < F.LineCount) {
        MoveToRow(F.TextPos.Row + 1);
      }
      break;
    case SCAN_RIGHT:
      FileBufferCursorRight();
      break;
    case SCAN_LEFT:
      FileBufferCursorLeft();
      break;
    case SCAN_HOME:
      FileBufferMoveTo(F.TextPos.Row, 1);
      break;
    case SCAN_END:
      FileBufferMoveTo(F.TextPos.Row, F.CursorLine->Length + 1);
      break;
    case SCAN_INSERT:
      F.InsertOn = !F.InsertOn;
      break;
    case SCAN_DELETE:
      if (F.ReadOnly) {
        StatusBarPost(u"Read Only File Can Not Be Modified");
      } else if (F.TextPos.Column <= F.CursorLine->Length) {
        LineRemoveChar(F.CursorLine, F.TextPos.Column);
        F.Modified = TRUE;
        LineRedrawWanted = TRUE;
      } else {
        return JoinNextLine();
      }
      break;
    case SCAN_PAGE_UP:
      // Comparing first keeps the unsigned subtraction from wrapping: from row 10 with a page of
      // 23 the cursor goes to row 1.
      MoveToRow(F.TextPos.Row > Page ? F.TextPos.Row - Page : 1);
      break;
    case SCAN_PAGE_DOWN:
      // This relies on the row not exceeding LineCount. At row 90 of 100 only 10 rows are left,
      // less than a page of 23, so the cursor goes to row 100.
      MoveToRow(F.LineCount - F.TextPos.Row >= Page ? F.TextPos.Row + Page : F.LineCount);
      break;
    default:
      break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EditCharKey(CHAR16 Char) {
  TEXT_EDITOR_FILE &F = File();
  // This test comes before the character is looked at, so in a read-only file every character key
  // gets this message, even one that would otherwise be ignored.
  if (F.ReadOnly) {
    StatusBarPost(u"Read Only File Can Not Be Modified");
    return EFI_SUCCESS;
  }
  EDIT_TEXT_LINE *Line = F.CursorLine;
  if (Char == 0x00 || Char == 0x09) {
    return EFI_SUCCESS;
  }
  if (Char == 0x08) {
    if (F.TextPos.Column > 1) {
      // Backspace at column 5 removes the character in column 4, and the cursor then steps onto
      // column 4.
      LineRemoveChar(Line, F.TextPos.Column - 1);
      FileBufferCursorLeft();
      F.Modified = TRUE;
      LineRedrawWanted = TRUE;
    } else if (F.TextPos.Row > 1) {
      EDIT_TEXT_LINE *Previous = FileBufferLineAt(-1);
      // JoinNextLine works on the cursor's line, so the cursor first moves to the end of the
      // previous line. That is also where the two texts meet, so it needs no move afterwards.
      FileBufferMoveTo(F.TextPos.Row - 1, Previous->Length + 1);
      return JoinNextLine();
    }
    return EFI_SUCCESS;
  }
  if (Char == 0x0A || Char == 0x0D) {
    // Enter at column 4 of "abcdef" gives a Cut of 3: "abc" stays and "def" becomes the new line.
    // At column 1 the whole text moves down and an empty line stays behind.
    const UINTN Cut = F.TextPos.Column - 1;
    // The tail is copied before the line is shortened, so a failed allocation leaves the text
    // whole.
    EDIT_TEXT_LINE *Tail = EditLineNew(Line->Text + Cut, Line->Length - Cut, kLineEndNone);
    if (Tail == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    EditLineErase(Line, Cut, Line->Length - Cut);
    // Linking at the back of the following link puts the tail right after
    // the cursor's line.
    LinkAtListBack(GetNodeAfter(F.LineList, &Line->Link), &Tail->Link);
    F.LineCount++;
    FileBufferMoveTo(F.TextPos.Row + 1, 1);
    F.Modified = TRUE;
    TextRedrawWanted = TRUE;
    return EFI_SUCCESS;
  }
  if (Char >= 0x20 && Char <= 0x7F) {
    const UINTN Index = F.TextPos.Column - 1;
    // Overwriting needs a character to replace. With insert off on "abc" at column 4, Index is 3,
    // equal to the length, so the character is inserted after all.
    if (F.InsertOn || Index >= Line->Length) {
      if (!EditLineInsert(Line, Index, &Char, 1)) {
        return EFI_SUCCESS;
      }
    } else {
      Line->Text[Index] = Char;
    }
    FileBufferCursorRight();
    F.Modified = TRUE;
    LineRedrawWanted = TRUE;
    return EFI_SUCCESS;
  }
  StatusBarPost(u"Unknown Command");
  return EFI_SUCCESS;
}

EFI_STATUS EditDispatch(const EFI_KEY_DATA &Key) {
  // The Ctrl table has to be tried first, because the modifier test below turns away the keys that
  // carry one.
  if (CtrlKeyRun(Key) == EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  if (EditorKeyHasModifier(Key)) {
    StatusBarPost(u"Unknown Command");
    return EFI_SUCCESS;
  }
  const UINT16 Scan = Key.Key.ScanCode;
  // Function keys have scan codes above SCAN_PAGE_DOWN, so they must be picked out before the next
  // test refuses that range.
  if (Scan >= kScanF1 && Scan <= kScanF12) {
    return MainMenuRunFunctionKey(Key);
  }
  if (Scan > SCAN_PAGE_DOWN) {
    StatusBarPost(u"Unknown Command");
    return EFI_SUCCESS;
  }
  // A key with a scan code is a movement or editing key; SCAN_NULL means that the key carries a
  // character instead.
  if (Scan != SCAN_NULL) {
    return EditCursorKey(Scan);
  }
  return EditCharKey(Key.Key.UnicodeChar);
}

// One cell of the text area drawn afresh in Attribute: a blank, then the
// character of the text at that place if there is one.
VOID EditPointerCell(const EDIT_POSITION &At, UINTN Attribute) {
  const TEXT_EDITOR_FILE &F = File();
  // The first and last screen rows are kept out: with 25 rows only rows 2 to 24 are drawn, so the
  // pointer cannot paint over the bars.
  if (At.Row < 2 || At.Column < 1 || At.Row + 1 > Rows() || At.Column > Columns()) {
    return;
  }
  gST->ConOut->SetAttribute(gST->ConOut, Attribute);
  EditorPutText(At.Column, At.Row, u" ", 1, Columns(), Rows());
  // Screen row 2 shows the first visible text row. With the view starting at text row 10, screen
  // row 5 is 5 + 10 - 2 = 13.
  const UINTN TextRow = At.Row + F.ViewOrigin.Row - 2;
  const UINTN TextColumn = At.Column + F.ViewOrigin.Column - 1;
  if (F.CursorLine == NULL || TextRow < 1 || TextRow > F.LineCount) {
    return;
  }
  const EDIT_TEXT_LINE *Line = FileBufferLineAt((INTN)TextRow - (INTN)F.TextPos.Row);
  // Behind the end of a line the blank drawn above is the whole cell.
  if (Line != NULL && TextColumn <= Line->Length) {
    EditorPutText(At.Column, At.Row, Line->Text + TextColumn - 1, 1, Columns(), Rows());
  }
}

// The pointer shows as its cell in inverse video; the cell it left gets
// its normal look back.
VOID EditPointerDraw(VOID) {
  const TEXT_EDITOR_FILE &F = File();
  if (!EditorPointerDrawDue(MainEditor.Pointer != NULL, F.PointerPos == FileBufferBackup.PointerPos)) {
    return;
  }
  // The current attribute is read before either cell changes it, and it is set again afterwards so
  // that later output keeps its colours.
  const UINTN Normal = (UINTN)gST->ConOut->Mode->Attribute;
  // The old cell goes first, so if both positions are the same cell the inverse look is what
  // remains.
  EditPointerCell(FileBufferBackup.PointerPos, Normal);
  EditPointerCell(F.PointerPos, EditorInverse(Normal));
  gST->ConOut->SetAttribute(gST->ConOut, Normal);
  // Drawing the cells moved the console's own cursor, so it is put back at the text position.
  FileBufferPlaceCursor();
}

VOID EditRefresh(VOID) {
  TEXT_EDITOR_FILE &F = File();
  gBS->Stall(50);
  const TEXT_EDITOR_FILE &Old = FileBufferBackup;
  // FileBufferBackup holds the state from the last snapshot, and a bar is redrawn only when a
  // field it shows differs from it or a redraw is forced. A change copied into the snapshot before
  // this runs is therefore no longer noticed here.
  if (ScreenRedrawWanted || !EditorSameName(F.PathName, Old.PathName) || F.Encoding != Old.Encoding || F.Modified != Old.Modified ||
      F.ReadOnly != Old.ReadOnly) {
    TitleBarDraw(F.PathName, F.Encoding, F.ReadOnly, F.Modified, Columns(), Rows(), 0, 0);
    FileBufferPlaceCursor();
  }
  if (!(F.TextPos == Old.TextPos) || F.InsertOn != Old.InsertOn || ScreenRedrawWanted || StatusRedrawWanted) {
    StatusBarDraw(Rows(), Columns(), F.TextPos.Row, F.TextPos.Column, F.InsertOn);
    FileBufferPlaceCursor();
  }
  FileBufferDraw();
  // The pointer is drawn after the text, which would otherwise paint over its cell.
  EditPointerDraw();
  // The full-redraw flag is dropped last because both bar tests above still read it.
  ScreenRedrawWanted = FALSE;
}

EFI_STATUS EditCmdGoToLine(VOID) {
  EFI_STATUS Status = Ask(u"Go To Line: ", 6);
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  // An empty answer comes with a success status, so returning Status covers both cases and leaves
  // the cursor where it is.
  if (EFI_ERROR(Status) || PromptAnswer[0] == u'\0') {
    return Status;
  }
  UINTN Line = ShellStrToValue(PromptAnswer);
  // Lines count from 1, so 0 is refused along with anything behind the last line.
  if (Line == 0 || Line > File().LineCount) {
    StatusBarPost(u"No Such Line");
    return EFI_SUCCESS;
  }
  FileBufferMoveTo(Line, 1);
  return EFI_SUCCESS;
}

EFI_STATUS EditSaveTo(const CHAR16 *Name) {
  // The flag is raised even for unchanged text, so FileBufferWrite never starts here from a buffer
  // marked as unmodified.
  File().Modified = TRUE;
  return FileBufferWrite(Name);
}

EFI_STATUS EditCmdSave(VOID) {
  TEXT_EDITOR_FILE &F = File();
  // A long name shows as its first 46 characters.
  CHAR16 *Prompt = EditorSavePrompt(F.PathName);
  if (Prompt == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = Ask(Prompt, 100);
  PoolFree(Prompt);
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // An empty answer means saving under the current name.
  const CHAR16 *Chosen = PromptAnswer[0] == u'\0' ? F.PathName : PromptAnswer;
  if (Chosen == NULL) {
    // No answer and no name yet: nothing names the file.
    StatusBarPost(u"Invalid File Name");
    return EFI_SUCCESS;
  }
  // Chosen points at the shared prompt answer or at the buffer's own name. The copy keeps the name
  // steady through the overwrite question and the write.
  PoolPtr<CHAR16> Name(EditorDuplicate(Chosen));
  if (Name.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!FileNameAcceptable(Name.Get())) {
    StatusBarPost(u"Invalid File Name");
    return EFI_SUCCESS;
  }
  const CHAR16 *Given = Name.Get();
  // The comparison ignores case, so "A.TXT" counts as the open file "a.txt" and is written without
  // an overwrite question. The comparison function takes pointers to the strings, hence the extra
  // variable.
  if (StrOrderNoCase(&Given, &F.PathName) == 0) {
    if (F.ReadOnly) {
      StatusBarPost(u"Access Denied");
      return EFI_SUCCESS;
    }
    return EditSaveTo(Name.Get());
  }
  // Only a clear "not found" skips the checks below; any other result goes on to the open, which
  // reports the trouble.
  if (ShellPathExists(Name.Get()) == EFI_NOT_FOUND) {
    return EditSaveTo(Name.Get());
  }
  {
    // The handle and its information are scoped to this block, so they are gone before the
    // question is asked and the file is written.
    ShellFileOwner Existing;
    if (EFI_ERROR(ShellOpenPath(Name.Get(), Existing.Out(), EFI_FILE_MODE_READ))) {
      StatusBarPost(u"Open Failed");
      return EFI_SUCCESS;
    }
    PoolPtr<EFI_FILE_INFO> Info(ShellHandleInfo(Existing.Get()));
    if (Info.Get() == NULL) {
      StatusBarPost(u"Access Denied");
      return EFI_SUCCESS;
    }
    if ((Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
      StatusBarPost(u"Access Denied - Read Only");
      return EFI_SUCCESS;
    }
  }
  CHAR16 Answer = AskChoice(u"File exists. Overwrite (Yes/No/Cancel) ? ", u"ync", &Status);
  // Any answer but y leaves the existing file alone and returns what the prompt reported.
  return Answer == u'y' ? EditSaveTo(Name.Get()) : Status;
}

EFI_STATUS EditCmdExit(VOID) {
  if (!File().Modified) {
    ExitWanted = TRUE;
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  CHAR16 Answer = AskChoice(u"File modified. Save (Yes/No/Cancel) ? ", u"ync", &Status);
  if (Answer == u'y') {
    Status = FileBufferWrite(File().PathName);
    // A failed write leaves ExitWanted unset, so the editor stays open with the text still in it.
    // Cancel keeps it open the same way.
    if (!EFI_ERROR(Status)) {
      ExitWanted = TRUE;
    }
  } else if (Answer == u'n') {
    ExitWanted = TRUE;
  }
  return Status;
}

EFI_STATUS AskFindNext(BOOLEAN *Again) {
  EFI_STATUS Status = EFI_SUCCESS;
  *Again = AskChoice(u"Find Next (Yes/No) ?", u"yn", &Status) == u'y';
  return Status;
}

// The string to look for, in Text; Text stays empty when there is none to
// look for (Esc, an empty answer, or the error returned).
EFI_STATUS AskSearchText(PoolPtr<CHAR16> &Text) {
  EFI_STATUS Status = Ask(u"Enter Search String: ", 40);
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status) || PromptAnswer[0] == u'\0') {
    return Status;
  }
  // The text is copied out because the following prompts put their answers into the same
  // PromptAnswer.
  Text.Reset(TakeAnswer());
  return Text.Get() == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EditCmdSearch(VOID) {
  PoolPtr<CHAR16> Text;
  EFI_STATUS Status = AskSearchText(Text);
  // Text is tested rather than Status, since a cancelled or empty prompt is a success without a
  // string.
  if (Text.Get() == NULL) {
    return Status;
  }
  // The first search may match right at the cursor, later ones start behind the match. With "ab"
  // found at column 5 the next search starts at column 7, so overlapping matches are passed over.
  for (UINTN Offset = 0;; Offset = StrLen(Text.Get())) {
    FileBufferSnapshot();
    if (FileBufferFind(Text.Get(), Offset) != EFI_SUCCESS) {
      StatusBarPost(u"Search String Not Found");
      return EFI_SUCCESS;
    }
    BOOLEAN Again = FALSE;
    Status = AskFindNext(&Again);
    if (EFI_ERROR(Status) || !Again) {
      return Status;
    }
  }
}

// Replaces Length characters at the 0-based Index of Line.
BOOLEAN ReplaceAt(EDIT_TEXT_LINE *Line, UINTN Index, UINTN Length, const CHAR16 *With, UINTN WithLength) {
  // Room is reserved before anything is erased, so a failed allocation leaves the line as it was.
  // Putting 5 characters in place of 2 in a line of 10 reserves 13.
  if (WithLength > Length && !EditLineReserve(Line, Line->Length - Length + WithLength)) {
    return FALSE;
  }
  EditLineErase(Line, Index, Length);
  return EditLineInsert(Line, Index, With, WithLength);
}

// Works from the cursor to the end of the file without wrapping round. Text must not be empty:
// with an empty With as well, At would never advance. AskSearchText ensures this by refusing an
// empty answer.
EFI_STATUS ReplaceAll(const CHAR16 *Text, const CHAR16 *With) {
  TEXT_EDITOR_FILE &F = File();
  const UINTN Length = StrLen(Text);
  const UINTN WithLength = StrLen(With);
  // Only the cursor's line starts in the middle; the loop header resets Start to 0 for each line
  // after it.
  UINTN Start = F.TextPos.Column - 1;
  for (LIST_LINK *Link = &F.CursorLine->Link; !NodeIsListHead(F.LineList, Link);
       Link = GetNodeAfter(F.LineList, Link), Start = 0) {
    EDIT_TEXT_LINE *Line = EditLineOf(Link);
    // The length test guards the unsigned subtraction on lines shorter than Text. Both are worked
    // out again each round because a replacement changes the line's length.
    for (UINTN At = Start; Line->Length >= Length && At <= Line->Length - Length;) {
      if (MemCompare(Line->Text + At, Text, Length * sizeof(CHAR16)) != 0) {
        At++;
        continue;
      }
      if (!ReplaceAt(Line, At, Length, With, WithLength)) {
        return EFI_OUT_OF_RESOURCES;
      }
      // Stepping over the new text keeps it from being matched again. Replacing "a" with "aa" in
      // "aXa" ends as "aaXaa" instead of growing without end.
      At += WithLength;
    }
  }
  F.Modified = TRUE;
  TextRedrawWanted = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EditCmdReplace(VOID) {
  TEXT_EDITOR_FILE &F = File();
  PoolPtr<CHAR16> Text;
  EFI_STATUS Status = AskSearchText(Text);
  if (Text.Get() == NULL) {
    return Status;
  }
  Status = Ask(u"Replace With: ", 40);
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  // Unlike the search string, an empty replacement is accepted and deletes the text found.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPtr<CHAR16> With(TakeAnswer());
  if (With.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINTN Length = StrLen(Text.Get());
  const UINTN WithLength = StrLen(With.Get());
  for (UINTN Offset = 0;;) {
    FileBufferSnapshot();
    if (FileBufferFind(Text.Get(), Offset) != EFI_SUCCESS) {
      StatusBarPost(u"Search String Not Found");
      return EFI_SUCCESS;
    }
    CHAR16 Answer = AskChoice(u"Replace (Yes/No/All/Cancel) ?", u"ynac", &Status);
    if (Answer == 0 || Answer == u'c') {
      return Status;
    }
    if (Answer == u'n') {
      BOOLEAN Again = FALSE;
      Status = AskFindNext(&Again);
      if (EFI_ERROR(Status) || !Again) {
        return Status;
      }
      // The occurrence was kept, so the search goes on behind its full length.
      Offset = Length;
      continue;
    }
    // The test waits for a yes or an all, so a read-only file can still be stepped through with
    // this command.
    if (F.ReadOnly) {
      StatusBarPost(u"Read Only File Can Not Be Modified");
      return EFI_SUCCESS;
    }
    if (Answer == u'a') {
      return ReplaceAll(Text.Get(), With.Get());
    }
    // FileBufferFind left the cursor on the first character of the match, so the cursor gives the
    // place to replace.
    if (!ReplaceAt(F.CursorLine, F.TextPos.Column - 1, Length, With.Get(), WithLength)) {
      return EFI_OUT_OF_RESOURCES;
    }
    F.Modified = TRUE;
    // The title is drawn here because the next round's snapshot would copy the raised Modified
    // flag, and EditRefresh would then see no change to show.
    TitleBarDraw(F.PathName, F.Encoding, F.ReadOnly, F.Modified, Columns(), Rows(), 0, 0);
    TextRedrawWanted = TRUE;
    // The text is drawn at once so that the replacement is visible while the next question is
    // asked.
    FileBufferDraw();
    BOOLEAN Again = FALSE;
    Status = AskFindNext(&Again);
    if (EFI_ERROR(Status) || !Again) {
      return Status;
    }
    // Past the inserted text; with nothing inserted the next occurrence
    // may start right at the cursor.
    Offset = WithLength;
  }
}

EFI_STATUS EditCmdOpen(VOID) {
  TEXT_EDITOR_FILE &F = File();
  EFI_STATUS Status = EFI_SUCCESS;
  if (F.Modified) {
    CHAR16 Answer = AskChoice(u"File modified. Save (Yes/No/Cancel) ? ", u"ync", &Status);
    // Cancel or no choice gives up the whole command. An n goes on without saving, and a failed
    // save stops before another file is loaded.
    if (Answer == 0 || Answer == u'c') {
      return Status;
    }
    if (Answer == u'y') {
      Status = FileBufferWrite(F.PathName);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      TitleBarDraw(F.PathName, F.Encoding, F.ReadOnly, F.Modified, Columns(), Rows(), 0, 0);
    }
  }
  PoolPtr<CHAR16> Name;
  Status = PromptBarAskText(u"File Name to Open: ", 100, Rows(), Columns(), Name.Out());
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!FileNameAcceptable(Name.Get())) {
    FileBufferLoad(F.PathName, /* Quiet */ TRUE);
    StatusBarPost(u"Invalid File Name");
    return EFI_SUCCESS;
  }
  Status = FileBufferLoad(Name.Get(), /* Quiet */ FALSE);
  if (EFI_ERROR(Status)) {
    // The previous file is loaded again so that the editor does not stay on the failed one. The
    // result of this second load is not kept, so Status still holds the first error.
    FileBufferLoad(F.PathName, /* Quiet */ TRUE);
    // Running out of memory is passed on unchanged because EditRun ends the editor on it. Other
    // errors become one load error, after which editing continues.
    return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EditCmdFileType(VOID) {
  TEXT_EDITOR_FILE &F = File();
  if (F.ReadOnly) {
    StatusBarPost(u"Read Only File Can Not Be Modified");
    return EFI_SUCCESS;
  }
  // Only the encoding field flips here, not the text. Setting Modified makes the exit and open
  // commands offer to save the change.
  F.Encoding = F.Encoding == kEncodingAscii ? kEncodingUnicode : kEncodingAscii;
  F.Modified = TRUE;
  return EFI_SUCCESS;
}

const EFI_STRING_ID kHelpRows[] = {
    STR_EDIT_HELP_TITLE, STR_EDIT_HELP_BLANK, STR_EDIT_HELP_HEAD,   STR_EDIT_HELP_RULE,    STR_EDIT_HELP_GO,
    STR_EDIT_HELP_SAVE,  STR_EDIT_HELP_EXIT,  STR_EDIT_HELP_SEARCH, STR_EDIT_HELP_REPLACE, STR_EDIT_HELP_CUT,
    STR_EDIT_HELP_PASTE, STR_EDIT_HELP_OPEN,  STR_EDIT_HELP_TYPE,   STR_EDIT_HELP_BLANK,   STR_EDIT_HELP_EXIT_HINT,
    STR_EDIT_HELP_BLANK, STR_EDIT_HELP_BLANK, STR_EDIT_HELP_BLANK,  STR_EDIT_HELP_BLANK,   STR_EDIT_HELP_BLANK,
    STR_EDIT_HELP_BLANK, STR_EDIT_HELP_BLANK, STR_EDIT_HELP_RULE,
};

EFI_STATUS EditCmdHelp(VOID) {
  EditorShowHelp(gShellDebug1HiiHandle, kHelpRows, sizeof(kHelpRows) / sizeof(kHelpRows[0]), FALSE,
                 MainEditor.TextInputEx, Columns(), Rows());
  FileBufferPlaceCursor();
  // The help was drawn over the text, so the text area has to be painted again.
  TextRedrawWanted = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EditCmdTakeLine(VOID) { return FileBufferTakeLine(); }
EFI_STATUS EditCmdPutLine(VOID) { return FileBufferPutLine(); }

// The file type command fills two neighbouring slots, and the entry with a NULL function closes
// the table.
constexpr EDITOR_KEY_COMMAND kEditMenu[] = {
    {STR_EDIT_HELP_GO, 0, EditCmdGoToLine},
    {STR_EDIT_HELP_SAVE, 0, EditCmdSave},
    {STR_EDIT_HELP_EXIT, 0, EditCmdExit},
    {STR_EDIT_HELP_SEARCH, 0, EditCmdSearch},
    {STR_EDIT_HELP_REPLACE, 0, EditCmdReplace},
    {STR_EDIT_HELP_CUT, 0, EditCmdTakeLine},
    {STR_EDIT_HELP_PASTE, 0, EditCmdPutLine},
    {STR_EDIT_HELP_OPEN, 0, EditCmdOpen},
    {STR_EDIT_HELP_TYPE, 0, EditCmdFileType},
    {STR_EDIT_HELP_TYPE, 0, EditCmdFileType},
    {0, 0, NULL},
};

// The index is the letter's place in the alphabet, with slot 0 unused: E is 5 and S is 19. Leaving
// out a single NULL would shift every later key to the wrong command.
constexpr EDITOR_MENU_COMMAND kEditCtrlKeys[kCtrlKeySlots] = {
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    EditCmdHelp,  // -, A..E
    EditCmdSearch,
    EditCmdGoToLine,
    NULL,
    NULL,
    NULL,
    EditCmdTakeLine,  // F..K
    NULL,
    NULL,
    NULL,
    EditCmdOpen,
    NULL,
    EditCmdExit,  // L..Q
    EditCmdReplace,
    EditCmdSave,
    EditCmdFileType,
    EditCmdPutLine,
    NULL,
    NULL,  // R..W
    NULL,
    NULL,
    NULL,  // X..Z
};

// With no current directory the editor works in the root of the first
// volume the "path" variable names.
VOID EditEnsureCurrentDirectory(VOID) {
  if (gEfiShellProtocol == NULL || gEfiShellProtocol->GetCurDir(NULL) != NULL) {
    return;
  }
  const CHAR16 *Path = ShellQueryEnv(u"path");
  if (Path == NULL) {
    return;
  }
  UINTN Colon = 0;
  // The scan ends at the first entry of the list, so if that entry has no colon no directory is
  // set.
  while (Path[Colon] != u'\0' && Path[Colon] != u';' && Path[Colon] != u':') {
    Colon++;
  }
  if (Path[Colon] != u':' || Colon == 0) {
    return;
  }
  // For "FS0:\efi" Colon is 3, and "FS0:\" with its NUL takes 6 characters, which is Colon + 3.
  // The zeroed buffer supplies the NUL.
  CHAR16 *Root = (CHAR16 *)PoolAllocZero((Colon + 3) * sizeof(CHAR16));
  if (Root == NULL) {
    return;
  }
  MemCopy(Root, Path, (Colon + 1) * sizeof(CHAR16));
  Root[Colon + 1] = u'\\';
  gEfiShellProtocol->SetCurDir(NULL, Root);
  PoolFree(Root);
}

SHELL_STATUS ShellStatusOf(EFI_STATUS Status) {
  // Shell codes are EFI codes without the top error bit, so EFI_INVALID_PARAMETER becomes 2.
  // Warnings do not count as errors and end as success.
  return EFI_ERROR(Status) ? (SHELL_STATUS)(Status & ~MAX_BIT) : SHELL_SUCCESS;
}

// One pointer report: the pointer moves by whole cells within the text
// rows, and a left click puts the cursor under it.
VOID EditPointerStep(VOID) {
  EFI_SIMPLE_POINTER_PROTOCOL *Pointer = MainEditor.Pointer;
  EFI_SIMPLE_POINTER_STATE State = {};
  if (Pointer == NULL || Pointer->Mode == NULL || EFI_ERROR(Pointer->GetState(Pointer, &State))) {
    return;
  }
  TEXT_EDITOR_FILE &F = File();
  // The accumulators live in MainEditor between reports, so that movements too small for a whole
  // cell can add up.
  INT64 Dx = EditPointerCells(MainEditor.PointerAccumX, State.RelativeMovementX, Columns(),
                              Pointer->Mode->ResolutionX);
  INT64 Dy = EditPointerCells(MainEditor.PointerAccumY, State.RelativeMovementY, Rows(),
                              Pointer->Mode->ResolutionY);
  // The sums are signed, so a large move to the left or upwards goes below the minimum and is
  // clamped instead of wrapping. Rows start at 2, below the title bar.
  F.PointerPos.Column = EditorClamp((INT64)F.PointerPos.Column + Dx, 1, Columns());
  F.PointerPos.Row = EditorClamp((INT64)F.PointerPos.Row + Dy, 2, EditorPointerLastRow(Rows()));
  if (State.LeftButton && F.CursorLine != NULL) {
    // The cursor's screen row and text row give the offset between the two. With the cursor on
    // screen row 4 at text row 20, a click on screen row 10 means text row 26.
    UINTN Row = F.PointerPos.Row + F.TextPos.Row - F.ScreenPos.Row;
    Row = Row < 1 ? 1 : Row > F.LineCount ? F.LineCount : Row;
    EDIT_TEXT_LINE *Line = FileBufferLineAt((INTN)Row - (INTN)F.TextPos.Row);
    if (Line != NULL) {
      UINTN Column = F.PointerPos.Column + F.ViewOrigin.Column - 1;
      FileBufferMoveTo(Row, Column > Line->Length + 1 ? Line->Length + 1 : Column);
      // The row and column may have been pulled back to the text, so the pointer is moved to where
      // the cursor really landed.
      F.PointerPos = F.ScreenPos;
    }
  }
}

// One pointer report: moved or clicked, then the screen brought up to date.
VOID EditPointerReport(VOID) { EditorPointerReport(FileBufferSnapshot, EditPointerStep, EditRefresh); }

// The next key, taking pointer reports on the way.
EFI_STATUS EditNextKey(EFI_KEY_DATA *Key) {
  return EditorReadKeyOrPointer(MainEditor.TextInputEx, MainEditor.Pointer, EditPointerReport, Key);
}

// Sets up the bars and the buffer. On failure the message naming the
// failed piece has been printed.
EFI_STATUS EditSetup(VOID) {
  // Cleared before anything else, as the calls below fill in its fields and nothing from an
  // earlier session may remain.
  MemZero(&MainEditor, sizeof(MainEditor));
  EFI_STATUS Status = EditorOpenConsole(22, &SavedMode, &SavedAttribute, &MainEditor.ScreenColumns,
                                        &MainEditor.ScreenRows, &MainEditor.TextInputEx);
  MainEditor.Colors = SavedAttribute;
  if (EFI_ERROR(Status)) {
    return Status;
  }
  MainEditor.Pointer = EditFindPointer();
  Status = EditorBarsSetup(u"UEFI EDIT", kEditMenu, kEditCtrlKeys, MainEditor.TextInputEx, gShellDebug1HiiHandle,
                           {STR_EDIT_INIT_TITLE, STR_EDIT_INIT_MENU, STR_EDIT_INIT_STATUS});
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (EFI_ERROR(FileBufferInit())) {
    ShellPrintHiiAt(-1, -1, NULL, STR_EDIT_INIT_BUFFER, gShellDebug1HiiHandle);
    return EFI_OUT_OF_RESOURCES;
  }
  gST->ConOut->ClearScreen(gST->ConOut);
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  // Everything counts as changed for the first refresh, so both bars are drawn although the
  // snapshot below equals the buffer.
  ScreenRedrawWanted = TRUE;
  ExitWanted = FALSE;
  FileBufferSnapshot();
  return EFI_SUCCESS;
}

// EditCommandHandler also calls this after a failed setup, so it can run when only some of the
// pieces were made.
VOID EditRelease(VOID) {
  EditorBarsRelease();
  FileBufferCleanup();
  EditorRestoreConsole(SavedMode, SavedAttribute);
}

EFI_STATUS EditRun(const CHAR16 *Name) {
  if (Name != NULL) {
    FileBufferSetName(Name);
  }
  // Without a name the path already in the buffer is used. A failed load here ends the command,
  // while the same failure from the open command leaves the editor running.
  EFI_STATUS Status = FileBufferLoad(File().PathName, /* Quiet */ FALSE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EditRefresh();
  for (;;) {
    // The snapshot has to precede the wait for a key, because EditRefresh finds out what the
    // command changed by comparing against it.
    FileBufferSnapshot();
    EFI_KEY_DATA Key;
    // With no more keys to come the loop could not be left in the usual way, so it ends here.
    if (EFI_ERROR(EditNextKey(&Key))) {
      StatusBarPost(u"Console input closed");
      return EFI_ABORTED;
    }
    // Forces the status bar to be drawn after every key, even when neither the position nor the
    // insert mode changed, so that a newly posted message appears.
    StatusRedrawWanted = TRUE;
    Status = EditDispatch(Key);
    StatusBarPostCommandError(Status);
    EditRefresh();
    // Other errors are only posted in the status bar and the loop goes on. Running out of memory
    // ends the editor without asking about unsaved changes.
    if (Status == EFI_OUT_OF_RESOURCES || ExitWanted) {
      return Status;
    }
  }
}

}  // namespace

SHELL_STATUS EFIAPI EditCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;
  SHELL_STATUS Result = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Debug1Parse(u"edit", kNoOptions, FALSE, &Result);
  if (Package == NULL) {
    return Result;
  }
  // The command's own name is position 0, so a count of 2 is one file name and anything above is
  // too many.
  if (ShellArgsPositionalCount(Package) > 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_EDIT_TOO_MANY, gShellDebug1HiiHandle, u"edit");
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  // Done before a file is loaded, so that a relative name has a directory to start from.
  EditEnsureCurrentDirectory();
  EFI_STATUS Status = EditSetup();
  if (EFI_ERROR(Status)) {
    // The console is restored first, so that the message lands on the normal screen and is not
    // wiped with the editor's.
    EditRelease();
    ShellPrintHiiAt(-1, -1, NULL, STR_EDIT_INIT_FAILED, gShellDebug1HiiHandle);
    ShellArgsFree(Package);
    return ShellStatusOf(Status);
  }
  Status = EditRun(ShellArgsPositional(Package, 1));
  // The file name handed to EditRun comes from the package, so the package is freed only once the
  // editor has finished.
  ShellArgsFree(Package);
  PoolPtr<CHAR16> Message;
  if (Status != EFI_OUT_OF_RESOURCES && StatusText != NULL) {
    // The message is copied before EditRelease takes down the bars it was posted to, and printed
    // once the console is back. After running out of memory no copy is tried and a fixed message
    // is used.
    Message.Reset(EditorDuplicate(StatusText));
  }
  EditRelease();
  if (Status == EFI_OUT_OF_RESOURCES) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_OUT_MEM, gShellDebug1HiiHandle, u"edit");
  } else if (EFI_ERROR(Status)) {
    if (Message.Get() != NULL && Message[0] != u'\0') {
      ShellPrintHiiAt(-1, -1, NULL, STR_EDIT_ERROR, gShellDebug1HiiHandle, Message.Get());
    } else {
      ShellPrintHiiAt(-1, -1, NULL, STR_EDIT_UNKNOWN_ERROR, gShellDebug1HiiHandle);
    }
  }
  // A start or an end on an error is reported as that error, so that a
  // script can tell.
  return ShellStatusOf(Status);
}
