// Title, status and prompt bars, the menu and the control keys of the
// full-screen editors.
#include "EditorBars.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

// Draws and runs the screen parts around an editor's text: the title on the first row, the status
// line and the prompts that share the last row, the function and control keys, help, and the
// scaling of pointer movement. State sits in module-wide variables, so an editor starts with
// EditorBarsSetup and ends with EditorBarsRelease. StatusBarPost only stores a message;
// StatusBarDraw paints it later and clears both status flags. A question overwrites the last row,
// so PromptBarQuestion sets StatusRedrawWanted to have the status line painted again. Bar text,
// help and answers are printed through EditorPutText, which clips them.
BOOLEAN StatusRedrawWanted = FALSE;
BOOLEAN StatusPosted = FALSE;
CHAR16 *StatusText = NULL;
CHAR16 *PromptAnswer = NULL;
const EDITOR_MENU_COMMAND *CtrlKeyTable = NULL;
BOOLEAN PointerDrawWanted = FALSE;
BOOLEAN PointerActed = FALSE;

namespace {

CHAR16 *TitleText = NULL;
CHAR16 *PromptText = NULL;
// Longest answer in characters, without the terminator; PromptAnswer is allocated one character
// larger.
UINTN PromptCapacity = 0;
EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *PromptInput = NULL;
// A pool copy owned here, unlike CtrlKeyTable, which only points at the caller's array and needs
// that array to outlive the bars.
EDITOR_KEY_COMMAND *MainMenuRows = NULL;
UINTN MainMenuCount = 0;

constexpr UINTN kBlankChunk = 199;
// The path test can fail for every name (no current directory, a broken
// volume); the search for a free name gives up after this many.
constexpr UINTN kMaxFreeNameTries = 10000;

// Takes ownership of Value. The old string is freed before the slot is set, so Value must not
// point into it.
VOID ReplaceString(CHAR16 **Slot, CHAR16 *Value) {
  if (*Slot != NULL) {
    PoolFree(*Slot);
  }
  *Slot = Value;
}

// Saves the console attribute and switches to inverse video; the
// destructor puts the saved attribute back.
class InverseVideo {
 public:
  InverseVideo() : Saved_((UINTN)gST->ConOut->Mode->Attribute) {
    gST->ConOut->SetAttribute(gST->ConOut, EditorInverse(Saved_));
  }
  ~InverseVideo() { gST->ConOut->SetAttribute(gST->ConOut, Saved_); }
  // A copy would put the attribute back a second time, at the wrong moment.
  InverseVideo(const InverseVideo &) = delete;
  InverseVideo &operator=(const InverseVideo &) = delete;

 private:
  UINTN Saved_;
};

// Appends formatted text to *Line, freeing the old string; *Line stays
// NULL once memory ran out.
VOID EFIAPI AppendFormat(CHAR16 **Line, const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  CHAR16 *Joined = StrJoinFormatV(*Line, Format, Marker);
  VA_END(Marker);
  // The join reads the old string, so that one is freed only now.
  ReplaceString(Line, Joined);
}

VOID PutString(UINTN Column, UINTN Row, const CHAR16 *Text, UINTN Columns, UINTN Rows) {
  if (Text != NULL) {
    EditorPutText(Column, Row, Text, StrLen(Text), Columns, Rows);
  }
}

}  // namespace

// Swaps the low three bits of each half: 0x1E gives 0x60 | 0x01 = 0x61. Swapping again gives 0x16,
// not 0x1E, so callers keep the original attribute instead of inverting back.
UINTN EditorInverse(UINTN Attribute) { return ((Attribute & 7) << 4) | ((Attribute >> 4) & 7); }

VOID EditorPutText(UINTN Column, UINTN Row, const CHAR16 *Text, UINTN Length, UINTN Columns, UINTN Rows) {
  // Cells count from 1. Letting 0 through would make the subtractions below wrap around.
  if (Column == 0 || Row == 0 || Column > Columns || Row > Rows) {
    return;
  }
  // With 80 columns, text at column 61 has room for 20 characters, or 19 on the last row.
  UINTN Room = Columns - Column + 1;
  if (Row == Rows) {
    Room--;
  }
  if (Length > Room) {
    Length = Room;
  }
  // The shell's print routine reads colour marks such as "%H" even in the
  // text it is given, so every "%" goes out as "^%".
  CHAR16 Chunk[2 * kBlankChunk + 1];
  for (UINTN Done = 0; Done < Length;) {
    UINTN Count = Length - Done < kBlankChunk ? Length - Done : kBlankChunk;
    UINTN Put = 0;
    for (UINTN I = 0; I < Count; I++) {
      CHAR16 Char = Text[Done + I];
      if (Char == u'%') {
        // The escape can double a chunk, which is why the buffer holds twice kBlankChunk plus the
        // terminator.
        Chunk[Put++] = u'^';
      }
      // One blank per control character keeps one cell per source character, which the column sum
      // below relies on.
      Chunk[Put++] = Char < 0x20 ? u' ' : Char;
    }
    Chunk[Put] = u'\0';
    // The print routine counts cells from 0. Done counts source characters, not the added "^"
    // marks: a 250-character text at column 1 continues at cell 199.
    ShellPrintAt((INT32)(Column - 1 + Done), (INT32)(Row - 1), u"%s", Chunk);
    Done += Count;
  }
}

VOID BlankScreenRow(UINTN Row, UINTN Columns, UINTN Rows) {
  if (Row == 0) {
    Row = 1;
  }
  CHAR16 Blanks[kBlankChunk];
  for (UINTN I = 0; I < kBlankChunk; I++) {
    Blanks[I] = u' ';
  }
  // The last row stays one cell short, as in EditorPutText; the test for 0 columns keeps the
  // subtraction from wrapping.
  UINTN Width = Row == Rows && Columns > 0 ? Columns - 1 : Columns;
  // A 240-column row goes out as 199 blanks and then 41.
  for (UINTN Column = 1; Column <= Width; Column += kBlankChunk) {
    UINTN Count = Width - Column + 1 < kBlankChunk ? Width - Column + 1 : kBlankChunk;
    EditorPutText(Column, Row, Blanks, Count, Columns, Rows);
  }
}

// A NULL title ends in EFI_OUT_OF_RESOURCES too, because EditorDuplicate returns NULL for it.
EFI_STATUS TitleBarSetup(const CHAR16 *Title) {
  ReplaceString(&TitleText, NULL);
  TitleText = EditorDuplicate(Title);
  return TitleText == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

VOID TitleBarRelease(VOID) { ReplaceString(&TitleText, NULL); }

EFI_STATUS TitleBarDraw(const CHAR16 *Name, UINT32 Kind, BOOLEAN ReadOnly, BOOLEAN Modified, UINTN Columns, UINTN Rows,
                        UINTN Offset, UINTN Size) {
  InverseVideo Inverse;
  BlankScreenRow(1, Columns, Rows);
  CHAR16 *Line = StrJoinFormat(NULL, u"%s", TitleText != NULL ? TitleText : u"");
  if (TitleText != NULL) {
    AppendFormat(&Line, u" ");
  }
  if (Name != NULL && Line != NULL) {
    const CHAR16 *Shown = Name;
    // Shown ends up behind the last backslash, so only the file name is displayed, not its
    // directory.
    for (const CHAR16 *Walk = Name; *Walk != u'\0'; Walk++) {
      if (*Walk == u'\\') {
        Shown = Walk + 1;
      }
    }
    // The name field is always 23 columns wide.
    CHAR16 Field[24];
    UINTN Length = StrLen(Shown);
    // A 25-character name becomes its first 17 characters, "..." and three blanks. The seven
    // characters copied second include the terminator, which fills Field exactly. A name of 20 is
    // shown whole.
    if (Length > 20) {
      MemCopy(Field, Shown, 17 * sizeof(CHAR16));
      MemCopy(Field + 17, u"...   ", 7 * sizeof(CHAR16));
    } else {
      MemCopy(Field, Shown, Length * sizeof(CHAR16));
      for (UINTN I = Length; I < 23; I++) {
        Field[I] = u' ';
      }
      Field[23] = u'\0';
    }
    AppendFormat(&Line, u"%s", Field);
    // Encoding and read-only mark, or offset and size, depend on Kind; any other value adds
    // neither.
    if (Kind == kTitleAscii || Kind == kTitleUnicode) {
      AppendFormat(&Line, u"%s%s", Kind == kTitleAscii ? u"     ASCII     " : u"     UNICODE   ",
                   ReadOnly ? u"ReadOnly   " : u"           ");
    } else if (Kind == kTitleDisk || Kind == kTitleMemory) {
      AppendFormat(&Line, u"Offset %X | Size %X", Offset, Size);
    }
    if (Modified) {
      AppendFormat(&Line, u"Modified");
    }
  }
  PutString(1, 1, Line, Columns, Rows);
  if (Line != NULL) {
    PoolFree(Line);
  }
  return EFI_SUCCESS;
}

// The post sets StatusPosted again, so the first StatusBarDraw paints the row.
EFI_STATUS StatusBarSetup(VOID) {
  StatusRedrawWanted = TRUE;
  StatusPosted = FALSE;
  return StatusBarPost(u"");
}

// The old text is freed before the copy is made, so Message must not be StatusText itself. If the
// copy fails, the flag stays set and the bar is drawn with an empty message.
EFI_STATUS StatusBarPost(const CHAR16 *Message) {
  StatusPosted = TRUE;
  ReplaceString(&StatusText, NULL);
  StatusText = EditorDuplicate(Message);
  return StatusText == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

VOID StatusBarRelease(VOID) { ReplaceString(&StatusText, NULL); }

VOID StatusBarPostCommandError(EFI_STATUS Status) {
  // The test looks at the stored text, not at StatusPosted, so text left from before the command
  // also holds the generic message back.
  if (EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES && (StatusText == NULL || StatusText[0] == u'\0')) {
    StatusBarPost(u"Disk Error. Try Again");
  }
}

EFI_STATUS StatusBarDraw(UINTN Rows, UINTN Columns, UINTN Row, UINTN Column, BOOLEAN InsertOn) {
  if (!StatusPosted) {
    if (!StatusRedrawWanted) {
      return EFI_SUCCESS;
    }
    // A redraw with nothing newly posted empties the text, so a message disappears at the next
    // redraw that brings none of its own.
    StatusBarPost(u"");
  }
  gST->ConOut->EnableCursor(gST->ConOut, FALSE);
  {
    // The enclosing block ends before the cursor is switched on again, so the normal attribute is
    // back by then.
    InverseVideo Inverse;
    BlankScreenRow(Rows, Columns, Rows);
    const CHAR16 *Message = StatusText != NULL ? StatusText : u"";
    CHAR16 *Line = Row == (UINTN)-1 || Column == (UINTN)-1
                       ? StrJoinFormat(NULL, u"  %s", Message)
                       : StrJoinFormat(NULL, u" %d,%d       %s", Row, Column, Message);
    // A long message stops where the mode mark starts.
    if (Line != NULL && Columns > 20) {
      EditorPutText(1, Rows, Line, StrLen(Line) < Columns - 20 ? StrLen(Line) : Columns - 20, Columns, Rows);
    }
    if (Line != NULL) {
      PoolFree(Line);
    }
    if (Columns > 20) {
      // The mark is 20 characters long. On 80 columns it fills columns 60 to 79, the last cell
      // EditorPutText allows on this row. The message may reach column 60, and the mark, drawn
      // later, covers that cell. A new mark text must keep this length.
      CHAR16 *Mark = StrJoinFormat(NULL, u"|%s|   Help: Ctrl-E", InsertOn ? u"INS" : u"OVR");
      PutString(Columns - 20, Rows, Mark, Columns, Rows);
      if (Mark != NULL) {
        PoolFree(Mark);
      }
    }
  }
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  // With both flags cleared, further calls return at once until something is posted or a redraw is
  // asked for.
  StatusRedrawWanted = FALSE;
  StatusPosted = FALSE;
  return EFI_SUCCESS;
}

VOID PromptBarReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input) {
  PromptBarRelease();
  PromptCapacity = 0;
  PromptInput = Input;
}

EFI_STATUS PromptBarSetPrompt(const CHAR16 *Prompt) {
  ReplaceString(&PromptText, NULL);
  // The added blank separates the prompt from the answer, and PromptBarEcho counts it as part of
  // the prompt's length.
  PromptText = StrJoinFormat(NULL, u"%s ", Prompt);
  return PromptText == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS PromptBarSetCapacity(UINTN Capacity) {
  ReplaceString(&PromptAnswer, NULL);
  PromptCapacity = Capacity;
  // Zeroed memory makes the answer an empty string from the start, so it can be echoed or read
  // before a key arrives.
  PromptAnswer = (CHAR16 *)PoolAllocZero((Capacity + 1) * sizeof(CHAR16));
  return PromptAnswer == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

VOID PromptBarRelease(VOID) {
  ReplaceString(&PromptText, NULL);
  ReplaceString(&PromptAnswer, NULL);
}

EFI_STATUS EditorReadKey(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input, EFI_KEY_DATA *Key) {
  for (;;) {
    UINTN Index = 0;
    if (EFI_ERROR(gBS->WaitForEvent(1, &Input->WaitForKeyEx, &Index))) {
      return EFI_NOT_READY;
    }
    // The event can be signalled without a complete key to read; the loop then waits again instead
    // of failing.
    if (!EFI_ERROR(Input->ReadKeyStrokeEx(Input, Key))) {
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS EditorReadKeyOrPointer(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input, EFI_SIMPLE_POINTER_PROTOCOL *Pointer,
                                  VOID (*OnPointer)(VOID), EFI_KEY_DATA *Key) {
  if (Pointer == NULL || Pointer->WaitForInput == NULL) {
    return EditorReadKey(Input, Key);
  }
  for (;;) {
    // The order fixes the meaning of Index: 0 is the key, 1 the pointer. The key comes first, so
    // it wins when both are signalled.
    EFI_EVENT Events[2] = {Input->WaitForKeyEx, Pointer->WaitForInput};
    UINTN Index = 0;
    if (EFI_ERROR(gBS->WaitForEvent(2, Events, &Index))) {
      return EFI_NOT_READY;
    }
    if (Index == 1) {
      // OnPointer is handed no data and has to read the device itself.
      OnPointer();
      continue;
    }
    if (!EFI_ERROR(Input->ReadKeyStrokeEx(Input, Key))) {
      return EFI_SUCCESS;
    }
  }
}

BOOLEAN EditorKeyHasModifier(const EFI_KEY_DATA &Key) {
  UINT32 Shift = Key.KeyState.KeyShiftState;
  // The valid bit alone means that no modifier is held; without it the other bits tell nothing.
  return (Shift & EFI_SHIFT_STATE_VALID) != 0 && Shift != EFI_SHIFT_STATE_VALID;
}

BOOLEAN EditorKeyIsCtrlW(const EFI_KEY_DATA &Key) {
  UINT32 Shift = Key.KeyState.KeyShiftState;
  // The valid bit is the highest one, so a value up to it reports no modifier. Ctrl-W then has to
  // arrive as the control character 0x17, the 23rd letter. That is a character, not the scan code
  // kScanEsc of the same value.
  if (Shift <= EFI_SHIFT_STATE_VALID) {
    return Key.Key.ScanCode == 0 && Key.Key.UnicodeChar == 0x17;
  }
  const UINT32 Ctrl = EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED;
  UINT32 Held = Shift & ~EFI_SHIFT_STATE_VALID;
  // With modifiers reported, the letter itself arrives. Ctrl must be the only one held, and
  // setting bit 0x20 makes "W" and "w" equal.
  return (Held & Ctrl) != 0 && (Held & ~Ctrl) == 0 && (Key.Key.UnicodeChar | 0x20) == u'w';
}

VOID EditorShowHelp(EFI_HII_HANDLE Hii, const EFI_STRING_ID *Ids, UINTN Count, BOOLEAN BlankRows,
                    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input, UINTN Columns, UINTN Rows) {
  UINTN Row = 2;
  for (UINTN Index = 0; Index < Count; Index++) {
    // Keeps the last row free: on 25 rows, help fills rows 2 to 24 and further strings are
    // dropped.
    if (Row + 1 > Rows) {
      break;
    }
    PoolPtr<CHAR16> Text(HiiFetchString(Hii, Ids[Index], NULL));
    if (Text.Get() != NULL) {
      UINTN Length = StrLen(Text.Get());
      // Line ends would otherwise be drawn as blanks behind the text.
      while (Length > 0 && (Text[Length - 1] == u'\r' || Text[Length - 1] == u'\n')) {
        Length--;
      }
      UINTN Saved = (UINTN)gST->ConOut->Mode->Attribute;
      // Only the foreground changes; the high half keeps the background the screen already has.
      gST->ConOut->SetAttribute(gST->ConOut, (Saved & 0xF0) | EFI_YELLOW);
      if (BlankRows) {
        BlankScreenRow(Row, Columns, Rows);
      }
      EditorPutText(1, Row, Text.Get(), Length, Columns, Rows);
      gST->ConOut->SetAttribute(gST->ConOut, Saved);
    }
    // A string that cannot be fetched still takes its row, so the rows below keep their places.
    Row++;
  }
  for (;;) {
    EFI_KEY_DATA Key;
    if (EFI_ERROR(EditorReadKey(Input, &Key)) || EditorKeyIsCtrlW(Key)) {
      break;
    }
  }
}

EFI_STATUS EditorOpenConsole(UINTN MinColumns, UINTN *Mode, UINTN *Attribute, UINTN *Columns, UINTN *Rows,
                             EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL **Input) {
  *Attribute = (UINTN)gST->ConOut->Mode->Attribute;
  *Mode = (UINTN)gST->ConOut->Mode->Mode;
  UINTN ModeColumns = 0;
  UINTN ModeRows = 0;
  // Mode and attribute are already stored here, so they are set even when this fails; the size is
  // stored only once it is accepted.
  if (EFI_ERROR(gST->ConOut->QueryMode(gST->ConOut, *Mode, &ModeColumns, &ModeRows)) || ModeRows < 3 ||
      ModeColumns < MinColumns) {
    return EFI_UNSUPPORTED;
  }
  *Columns = ModeColumns;
  *Rows = ModeRows;
  if (EFI_ERROR(gBS->HandleProtocol(gST->ConsoleInHandle, const_cast<EFI_GUID *>(&gEfiSimpleTextInputExProtocolGuid),
                                    (VOID **)Input)) ||
      *Input == NULL) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

CHAR16 *EditorSavePrompt(const CHAR16 *Path) {
  CHAR16 Shown[50];
  const UINTN NameLength = StrLen(Path);
  // A path of 49 characters is shown whole. One of 60 keeps 46 and gets "..." from the format,
  // again 49 in all, so the buffer of 50 suffices.
  const UINTN Kept = NameLength > 49 ? 46 : NameLength;
  MemCopy(Shown, Path, Kept * sizeof(CHAR16));
  Shown[Kept] = u'\0';
  return StrJoinFormat(NULL, NameLength > 49 ? u"File to Save: [%s...]" : u"File to Save: [%s]", Shown);
}

// A failure leaves the earlier pieces set up. EditorBarsRelease can follow a half-finished setup,
// since each release accepts a piece that is NULL.
EFI_STATUS EditorBarsSetup(const CHAR16 *Title, const EDITOR_KEY_COMMAND *Menu, const EDITOR_MENU_COMMAND *CtrlKeys,
                           EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input, EFI_HII_HANDLE Hii,
                           const EDITOR_BARS_FAILURE &Failure) {
  if (EFI_ERROR(TitleBarSetup(Title))) {
    ShellPrintHiiAt(-1, -1, NULL, Failure.Title, Hii);
    return EFI_OUT_OF_RESOURCES;
  }
  CtrlKeyTable = CtrlKeys;
  if (EFI_ERROR(MainMenuLoad(Menu))) {
    ShellPrintHiiAt(-1, -1, NULL, Failure.Menu, Hii);
    return EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(StatusBarSetup())) {
    ShellPrintHiiAt(-1, -1, NULL, Failure.Status, Hii);
    return EFI_OUT_OF_RESOURCES;
  }
  PromptBarReset(Input);
  return EFI_SUCCESS;
}

VOID EditorBarsRelease(VOID) {
  TitleBarRelease();
  MainMenuRelease();
  StatusBarRelease();
  PromptBarRelease();
  CtrlKeyTable = NULL;
}

BOOLEAN EditorSameName(const CHAR16 *A, const CHAR16 *B) {
  return (A == NULL && B == NULL) || (A != NULL && B != NULL && StrCompare(A, B) == 0);
}

CHAR16 *EditorDuplicate(const CHAR16 *Text) {
  return Text != NULL ? (CHAR16 *)PoolAllocCopy(StrSize(Text), Text) : NULL;
}

EFI_STATUS PromptBarAskText(const CHAR16 *Prompt, UINTN Capacity, UINTN Rows, UINTN Columns, CHAR16 **Answer) {
  *Answer = NULL;
  do {
    // Each round replaces PromptAnswer, and so does any later question, which is why the caller
    // gets a copy. Esc leaves the loop as an error.
    EFI_STATUS Status = PromptBarQuestion(Prompt, Capacity, Rows, Columns);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  } while (PromptAnswer[0] == u'\0');
  *Answer = EditorDuplicate(PromptAnswer);
  return *Answer != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

VOID EditorRestoreConsole(UINTN Mode, UINTN Attribute) {
  if ((UINTN)gST->ConOut->Mode->Mode != Mode) {
    gST->ConOut->SetMode(gST->ConOut, Mode);
  }
  // The attribute goes first because ClearScreen fills the screen with the current background.
  gST->ConOut->SetAttribute(gST->ConOut, Attribute);
  gST->ConOut->ClearScreen(gST->ConOut);
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);
}

VOID PromptBarEcho(UINTN Columns, UINTN Rows) {
  if (PromptText == NULL || PromptAnswer == NULL) {
    return;
  }
  UINTN PromptLength = StrLen(PromptText);
  // At least one cell must remain for the answer, or the field width below would be zero or wrap.
  if (Columns < PromptLength + 2) {
    return;
  }
  // With 80 columns and a prompt of 20, the field is 59 cells wide, columns 21 to 79. An answer of
  // 65 characters then skips its first 6.
  UINTN Field = Columns - 1 - PromptLength;
  UINTN Length = StrLen(PromptAnswer);
  // Only the end of a long answer fits, so that is what shows.
  UINTN Skip = Length > Field ? Length - Field : 0;
  gST->ConOut->EnableCursor(gST->ConOut, FALSE);
  UINTN Shown = Length - Skip;
  EditorPutText(PromptLength + 1, Rows, PromptAnswer + Skip, Shown, Columns, Rows);
  // Blanks the rest of the field, which wipes the character a backspace removed.
  for (UINTN Column = PromptLength + 1 + Shown; Column < PromptLength + 1 + Field; Column++) {
    EditorPutText(Column, Rows, u" ", 1, Columns, Rows);
  }
  // Cursor cells count from 0, so this is the cell right behind the last character shown.
  gST->ConOut->SetCursorPosition(gST->ConOut, PromptLength + Shown, Rows - 1);
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);
}

EFI_STATUS PromptBarAsk(UINTN Rows, UINTN Columns) {
  if (PromptInput == NULL || PromptAnswer == NULL || PromptText == NULL) {
    return EFI_NOT_READY;
  }
  UINTN SavedAttribute = (UINTN)gST->ConOut->Mode->Attribute;
  UINTN SavedColumn = (UINTN)gST->ConOut->Mode->CursorColumn;
  UINTN SavedRow = (UINTN)gST->ConOut->Mode->CursorRow;
  gST->ConOut->SetAttribute(gST->ConOut, EditorInverse(SavedAttribute));
  BlankScreenRow(Rows, Columns, Rows);
  PutString(1, Rows, PromptText, Columns, Rows);
  UINTN PromptLength = StrLen(PromptText);
  if (PromptLength < Columns) {
    gST->ConOut->SetCursorPosition(gST->ConOut, PromptLength, Rows - 1);
  }
  // The wording of the prompt selects the mode: with "Yes/No" in it, the first printable key is
  // the answer, without echo or Enter. Changing or translating that text changes how the question
  // behaves.
  const BOOLEAN OneKey = StrStr(PromptText, u"Yes/No") != NULL;
  if (OneKey) {
    gST->ConOut->SetCursorPosition(gST->ConOut, SavedColumn, SavedRow);
    gST->ConOut->SetAttribute(gST->ConOut, SavedAttribute);
  }
  UINTN Length = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (;;) {
    EFI_KEY_DATA Key;
    if (EFI_ERROR(EditorReadKey(PromptInput, &Key))) {
      PromptAnswer[0] = u'\0';
      Status = EFI_NOT_READY;
      break;
    }
    // Keys with a modifier are ignored, Esc and Enter included.
    if (EditorKeyHasModifier(Key)) {
      continue;
    }
    // Must come before the general scan code test, which would drop Esc like any other special
    // key.
    if (Key.Key.ScanCode == kScanEsc) {
      PromptAnswer[0] = u'\0';
      Status = EFI_NOT_READY;
      break;
    }
    CHAR16 Char = Key.Key.UnicodeChar;
    if (Key.Key.ScanCode != 0) {
      continue;
    }
    if (Char == 0x0D || Char == 0x0A) {
      PromptAnswer[Length] = u'\0';
      break;
    }
    if (Char == 0x08) {
      if (Length > 0) {
        PromptAnswer[--Length] = u'\0';
        if (!OneKey) {
          PromptBarEcho(Columns, Rows);
        }
      }
      continue;
    }
    // DEL (0x7F) has no glyph: it is not taken as part of an answer.
    if (Char >= 0x20 && Char < 0x7F) {
      // A full answer ignores further characters but still takes Backspace and Enter; the slot
      // kept back holds the terminator.
      if (Length >= PromptCapacity) {
        continue;
      }
      PromptAnswer[Length++] = Char;
      PromptAnswer[Length] = u'\0';
      if (OneKey) {
        break;
      }
      PromptBarEcho(Columns, Rows);
    }
  }
  gST->ConOut->SetCursorPosition(gST->ConOut, SavedColumn, SavedRow);
  gST->ConOut->SetAttribute(gST->ConOut, SavedAttribute);
  return Status;
}

EFI_STATUS PromptBarQuestion(const CHAR16 *Prompt, UINTN Capacity, UINTN Rows, UINTN Columns) {
  EFI_STATUS Status = PromptBarSetPrompt(Prompt);
  if (!EFI_ERROR(Status)) {
    Status = PromptBarSetCapacity(Capacity);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = PromptBarAsk(Rows, Columns);
  // Set after Esc or an error as well, since the prompt may be covering the status line. A failure
  // before the asking has drawn nothing and returns earlier.
  StatusRedrawWanted = TRUE;
  return Status;
}

CHAR16 PromptBarChoice(const CHAR16 *Prompt, const CHAR16 *Choices, EFI_STATUS *Status, UINTN Rows, UINTN Columns) {
  for (;;) {
    *Status = PromptBarQuestion(Prompt, 1, Rows, Columns);
    // Esc is no failure for the caller: it becomes 0 with EFI_SUCCESS. An input that can deliver
    // no key ends up the same way.
    if (*Status == EFI_NOT_READY) {
      *Status = EFI_SUCCESS;
      return 0;
    }
    if (EFI_ERROR(*Status)) {
      return 0;
    }
    // Setting bit 0x20 turns "Y" (0x59) into "y" (0x79), so Choices must be in lower case. An
    // empty answer becomes a blank and is normally asked again.
    CHAR16 Answer = PromptAnswer[0] | 0x20;
    for (const CHAR16 *Walk = Choices; *Walk != u'\0'; Walk++) {
      if (Answer == *Walk) {
        return Answer;
      }
    }
  }
}

EFI_STATUS MainMenuLoad(const EDITOR_KEY_COMMAND *Rows) {
  MainMenuRelease();
  UINTN Count = 0;
  while (Rows[Count].Command != NULL) {
    Count++;
  }
  // The extra row is the closing one with the NULL command, so the copy is a complete list too.
  MainMenuRows = (EDITOR_KEY_COMMAND *)PoolAllocCopy((Count + 1) * sizeof(EDITOR_KEY_COMMAND), Rows);
  if (MainMenuRows == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  MainMenuCount = Count;
  return EFI_SUCCESS;
}

VOID MainMenuRelease(VOID) {
  if (MainMenuRows != NULL) {
    PoolFree(MainMenuRows);
  }
  MainMenuRows = NULL;
  MainMenuCount = 0;
}

EFI_STATUS MainMenuRunFunctionKey(const EFI_KEY_DATA &Key) {
  // F1 selects row 0 and F3 (0x0D) row 2. A scan code below F1 becomes the largest index, which
  // the range test rejects.
  UINTN Index = Key.Key.ScanCode >= kScanF1 ? (UINTN)(Key.Key.ScanCode - kScanF1) : (UINTN)-1;
  if (MainMenuRows == NULL || Index >= MainMenuCount) {
    StatusBarPost(u"Unknown Command");
    // An unknown key counts as handled, so its message is not taken for a failed command.
    return EFI_SUCCESS;
  }
  return MainMenuRows[Index].Command();
}

EFI_STATUS CtrlKeyRun(const EFI_KEY_DATA &Key) {
  UINTN Code = 0;
  UINT32 Shift = Key.KeyState.KeyShiftState;
  CHAR16 Char = Key.Key.UnicodeChar;
  if (Shift <= EFI_SHIFT_STATE_VALID) {
    // Without modifiers, the control character is itself the slot number. Backspace, Tab and Enter
    // arrive as 8, 9 and 13, so commands in those slots answer to these keys as well.
    if (Key.Key.ScanCode != 0 || Char == 0 || Char > 0x1A) {
      return EFI_NOT_FOUND;
    }
    Code = Char;
  } else {
    const UINT32 Ctrl = EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED;
    UINT32 Held = Shift & ~EFI_SHIFT_STATE_VALID;
    if ((Held & Ctrl) == 0 || (Held & ~Ctrl) != 0) {
      return EFI_NOT_FOUND;
    }
    if (Char >= u'a' && Char <= u'z') {
      // Ctrl-S gives 0x73 - 0x61 + 1 = 19, the same slot as the bare control character 0x13.
      Code = Char - u'a' + 1;
    } else if (Char >= u'A' && Char <= u'Z') {
      Code = Char - u'A' + 1;
    } else {
      return EFI_NOT_FOUND;
    }
  }
  if (CtrlKeyTable == NULL || CtrlKeyTable[Code] == NULL) {
    return EFI_NOT_FOUND;
  }
  // The command's status is dropped, so a command has to post its own message.
  CtrlKeyTable[Code]();
  return EFI_SUCCESS;
}

CHAR16 *NextFreeFileName(const CHAR16 *Extension) {
  for (UINTN N = 0; N < kMaxFreeNameTries; N++) {
    CHAR16 *Name = StrJoinFormat(NULL, u"NewFile%d.%s", N, Extension);
    if (Name == NULL) {
      return NULL;
    }
    // Only a clear "not found" makes a name free; any other error moves on to the next number. The
    // caller frees the returned name.
    if (ShellPathExists(Name) == EFI_NOT_FOUND) {
      return Name;
    }
    PoolFree(Name);
  }
  return NULL;
}

BOOLEAN FileNameAcceptable(const CHAR16 *Name) {
  if (Name == NULL || Name[0] == u'\0') {
    return FALSE;
  }
  const CHAR16 *Last = Name;
  for (const CHAR16 *Walk = Name; *Walk != u'\0'; Walk++) {
    CHAR16 Char = *Walk;
    if (Char < 0x20 || Char == u'"' || Char == u'*' || Char == u'/' || Char == u'<' || Char == u'>' || Char == u'?' ||
        Char == u'|') {
      return FALSE;
    }
    if (Char == u'\\' || Char == u':') {
      // Only the part behind the last "\" or ":" is measured: "fs0:\a.txt" leaves 5 characters,
      // while "fs0:" leaves none and is refused.
      Last = Walk + 1;
    }
  }
  UINTN Length = StrLen(Last);
  return Length >= 1 && Length <= 255;
}

// The pointer on the console input handle, else the first handle of all
// that carry one; NULL when there is none.
EFI_SIMPLE_POINTER_PROTOCOL *EditFindPointer(VOID) {
  EFI_GUID *Guid = const_cast<EFI_GUID *>(&gEfiSimplePointerProtocolGuid);
  VOID *Found = NULL;
  if (gST->ConsoleInHandle != NULL && !EFI_ERROR(gBS->HandleProtocol(gST->ConsoleInHandle, Guid, &Found)) &&
      Found != NULL) {
    return (EFI_SIMPLE_POINTER_PROTOCOL *)Found;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, Guid, NULL, &Count, &Handles))) {
    return NULL;
  }
  Found = NULL;
  for (UINTN Index = 0; Index < Count && Found == NULL; Index++) {
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], Guid, &Found))) {
      Found = NULL;
    }
  }
  // Frees the handle array that LocateHandleBuffer allocated; the protocol found belongs to its
  // driver and stays valid.
  PoolFree(Handles);
  return (EFI_SIMPLE_POINTER_PROTOCOL *)Found;
}

// Whole cells of movement in Accum plus Move; the rest stays in Accum. A
// device that reports no resolution moves nothing: there is no scale.
INT64 EditPointerCells(INT64 &Accum, INT32 Move, UINTN Cells, UINT64 Resolution) {
  if (Resolution == 0 || Cells == 0) {
    return 0;
  }
  const UINT64 kMaxResolution = 0x7FFFFFFF;
  // With 80 cells and a resolution of 8 the divisor is 400. A move of 12 scales to 960, which
  // returns 2 cells and leaves 160 / 80 = 2 in Accum. Division truncates toward zero, so -12 gives
  // -2 and -2. The cap keeps the product within 64 bits.
  INT64 Divisor = (INT64)(Resolution > kMaxResolution ? kMaxResolution : Resolution) * 50;
  Accum += Move;
  INT64 Scaled = Accum * (INT64)Cells;
  Accum = (Scaled % Divisor) / (INT64)Cells;
  return Scaled / Divisor;
}

// Snapshot must run before Step changes anything, so that Refresh can compare. PointerActed is set
// only while Refresh runs, which lets EditorPointerDrawDue tell a pointer report from a key.
VOID EditorPointerReport(VOID (*Snapshot)(VOID), VOID (*Step)(VOID), VOID (*Refresh)(VOID)) {
  Snapshot();
  Step();
  PointerActed = TRUE;
  PointerDrawWanted = TRUE;
  Refresh();
  PointerActed = FALSE;
}

BOOLEAN EditorPointerDrawDue(BOOLEAN HasPointer, BOOLEAN Unmoved) {
  if (!HasPointer || !PointerDrawWanted) {
    return FALSE;
  }
  PointerDrawWanted = FALSE;
  // The wish is used up even when the answer is FALSE. An unmoved pointer is still redrawn after a
  // key, since that refresh may have painted over its cell.
  return !(Unmoved && PointerActed);
}

UINTN EditorClamp(INT64 Value, UINTN Low, UINTN High) {
  // Compares as signed numbers, so -3 yields Low rather than wrapping to a huge value. Low must
  // not exceed High.
  return Value < (INT64)Low ? Low : Value > (INT64)High ? High : (UINTN)Value;
}

UINTN EditorPointerLastRow(UINTN Rows) { return Rows > 3 ? Rows - 1 : 2; }
