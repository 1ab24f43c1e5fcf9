// The text editor's file buffer: reading a file into lines, writing them
// back byte for byte, the cursor and the view, and drawing the text area.
#include "TextEditor.h"

#include "../Debug1FileIo.h"
#include "../EditorBars.h"

#include <Protocol/SimpleFileSystem.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Shell.h>

// Turns a file's bytes into a linked list of EDIT_TEXT_LINE records, lets the user move and edit
// within that list, and turns it back into bytes on saving. All functions share MainEditor.File:
// FileBufferInit must run first, and a successful FileBufferLoad must set CursorLine before the
// cursor, cut and paste functions use it. Cursor moves go through FileBufferMoveTo, which keeps
// the text position, screen position, view origin and CursorLine in step. Changes raise redraw
// flags, and FileBufferDraw repaints when a flag is set or the view origin differs from the one in
// FileBufferBackup.
TEXT_EDITOR_STATE MainEditor;
// Holds the state of the last snapshot for comparison while drawing. It owns only its own PathName
// copy; its LineList and line pointers stay NULL.
TEXT_EDITOR_FILE FileBufferBackup;
// Asks FileBufferDraw for all text rows, while LineRedrawWanted asks for the cursor's row alone.
// FileBufferDraw clears these two after painting but leaves ScreenRedrawWanted as it is.
BOOLEAN TextRedrawWanted = FALSE;
BOOLEAN LineRedrawWanted = FALSE;
BOOLEAN ScreenRedrawWanted = FALSE;

namespace {

TEXT_EDITOR_FILE &File() { return MainEditor.File; }

constexpr UINTN kWriteCacheSize = 0x200000;
// Every character of the text takes a CHAR16 in memory; a file is read
// only while that stays well inside what the build can address.
constexpr UINT64 kMaxFileSize = MAX_UINTN / 8;

VOID PostCount(const CHAR16 *Format, UINTN Count) {
  CHAR16 *Message = StrJoinFormat(NULL, Format, Count);
  // If the message can't be built, an empty one is posted, so a load or save doesn't fail over its
  // report.
  StatusBarPost(Message != NULL ? Message : u"");
  if (Message != NULL) {
    PoolFree(Message);
  }
}

// Cuts Text into lines at the end of the list.
EFI_STATUS FileBufferSplitLines(const CHAR16 *Text, UINTN Length) {
  UINTN Start = 0;
  BOOLEAN EndedWithTerminator = FALSE;
  while (Start < Length) {
    UINTN End = Start;
    while (End < Length && Text[End] != 0x0D && Text[End] != 0x0A) {
      End++;
    }
    UINT32 LineEnd = kLineEndNone;
    UINTN Next = End;
    if (End < Length) {
      // Two different terminator characters in a row count as one ending, two equal ones as two.
      // So CR LF ends one line, LF LF ends two, and LF CR LF is read as an LF CR ending followed
      // by an empty line ending in LF.
      BOOLEAN Pair = End + 1 < Length && (Text[End + 1] == 0x0D || Text[End + 1] == 0x0A) && Text[End + 1] != Text[End];
      if (Text[End] == 0x0D) {
        LineEnd = Pair ? kLineEndCrLf : kLineEndCr;
      } else {
        LineEnd = Pair ? kLineEndLfCr : kLineEndLf;
      }
      Next = End + (Pair ? 2 : 1);
    }
    EDIT_TEXT_LINE *Line = EditLineNew(Text + Start, End - Start, LineEnd);
    if (Line == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    LinkAtListBack(File().LineList, &Line->Link);
    File().LineCount++;
    if (File().FirstLine == NULL) {
      File().FirstLine = Line;
    }
    EndedWithTerminator = LineEnd != kLineEndNone;
    Start = Next;
  }
  // Text that ends in a terminator gets one more empty line after it. "a" LF becomes "a" and "",
  // and since the writer puts no terminator after the last line, saving gives "a" LF again. Empty
  // input adds no line here.
  if (EndedWithTerminator && FileBufferNewLine() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// Probes a name that does not exist yet: only a file that could be made
// is accepted, and nothing stays on disk until the first save.
EFI_STATUS FileBufferProbeNew(const CHAR16 *Name) {
  SHELL_FILE_HANDLE Handle = NULL;
  EFI_STATUS Status = ShellOpenPath(Name, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
  if (EFI_ERROR(Status)) {
    if (Status == EFI_WRITE_PROTECTED || Status == EFI_ACCESS_DENIED || Status == EFI_NO_MEDIA ||
        Status == EFI_MEDIA_CHANGED) {
      StatusBarPost(u"Access Denied");
    } else if (Status == EFI_VOLUME_CORRUPTED || Status == EFI_VOLUME_FULL || Status == EFI_DEVICE_ERROR) {
      StatusBarPost(u"Disk Error");
    } else {
      StatusBarPost(u"Invalid File Name or Current-working-directory");
    }
    return Status;
  }
  Status = ShellHandleDelete(&Handle);
  // EFI_WARN_DELETE_FAILURE is a warning, which EFI_ERROR does not count as a failure, so it has
  // to be turned into an error by hand to be refused below.
  if (Status == EFI_WARN_DELETE_FAILURE) {
    Status = EFI_ACCESS_DENIED;
  }
  if (EFI_ERROR(Status)) {
    StatusBarPost(u"Access Denied");
    return Status;
  }
  return EFI_SUCCESS;
}

VOID FileBufferTakeName(const CHAR16 *Name) {
  if (File().PathName == NULL || StrCompare(File().PathName, Name) != 0) {
    FileBufferSetName(Name);
  }
}

// Bytes on their way to the file, written out in large pieces.
struct WriteCache {
  SHELL_FILE_HANDLE Handle;
  UINT8 *Bytes;
  UINTN Used;
  EFI_STATUS Status;
};

VOID CacheFlush(WriteCache &Cache) {
  // The first write error is kept and later writes are skipped. Used is still reset, so callers
  // can go on adding characters without overrunning the buffer and check Status once at the end.
  if (!EFI_ERROR(Cache.Status)) {
    Cache.Status = Debug1WriteAll(Cache.Handle, Cache.Bytes, Cache.Used);
  }
  Cache.Used = 0;
}

VOID CachePutChar(WriteCache &Cache, CHAR16 Char, UINT32 Encoding) {
  // Room for two bytes is required in both encodings, so a UNICODE character is never split
  // between two flushes.
  if (Cache.Used + 2 > kWriteCacheSize) {
    CacheFlush(Cache);
  }
  // The low byte goes first, which makes 0xFEFF come out as FF FE, the mark FileBufferLoad looks
  // for. In ASCII only the low byte is written, the reverse of the widening done on load.
  Cache.Bytes[Cache.Used++] = (UINT8)Char;
  if (Encoding == kEncodingUnicode) {
    Cache.Bytes[Cache.Used++] = (UINT8)(Char >> 8);
  }
}

// Writes the text into the open file: the mark of a UNICODE buffer, then
// every line with its own terminator (a line without one takes the kind of
// the line before it, CR LF before the first); the last line gets none.
EFI_STATUS FileBufferWriteText(SHELL_FILE_HANDLE Handle, VOID *Context) {
  UINTN *Lines = static_cast<UINTN *>(Context);
  WriteCache Cache{Handle, (UINT8 *)PoolAllocZero(kWriteCacheSize), 0, EFI_SUCCESS};
  if (Cache.Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINT32 Encoding = File().Encoding;
  if (Encoding == kEncodingUnicode) {
    CachePutChar(Cache, 0xFEFF, Encoding);
  }
  // Kind carries over from line to line, so a line made in the editor with kLineEndNone follows
  // the style of the text above it.
  UINT32 Kind = kLineEndCrLf;
  *Lines = 0;
  for (LIST_LINK *Link = GetFirstNode(File().LineList); !NodeIsListHead(File().LineList, Link);
       Link = GetNodeAfter(File().LineList, Link)) {
    const EDIT_TEXT_LINE *Line = EditLineOf(Link);
    if (Line->LineEnd != kLineEndNone) {
      Kind = Line->LineEnd;
    }
    for (UINTN I = 0; I < Line->Length; I++) {
      CachePutChar(Cache, Line->Text[I], Encoding);
    }
    (*Lines)++;
    // Stopping before the terminator of the last line matches FileBufferSplitLines, which
    // represents a final terminator as an extra empty line. That empty line is included in the
    // count.
    if (NodeIsListHead(File().LineList, GetNodeAfter(File().LineList, Link))) {
      break;
    }
    // The three tests together emit each kind in its own order: LF gives 0A, LF CR gives 0A 0D, CR
    // gives 0D, and CR LF skips this first test and gives 0D 0A.
    if (Kind == kLineEndLf || Kind == kLineEndLfCr) {
      CachePutChar(Cache, 0x0A, Encoding);
    }
    if (Kind != kLineEndLf) {
      CachePutChar(Cache, 0x0D, Encoding);
    }
    if (Kind == kLineEndCrLf) {
      CachePutChar(Cache, 0x0A, Encoding);
    }
  }
  CacheFlush(Cache);
  PoolFree(Cache.Bytes);
  return Cache.Status;
}

BOOLEAN InView(UINTN Value, UINTN Origin, UINTN Span) { return Value >= Origin && Value < Origin + Span; }

}  // namespace

EDIT_TEXT_LINE *EditLineOf(LIST_LINK *Link) {
  // Steps back from the embedded Link to the start of its record. The list head is not inside a
  // line, so callers must rule it out with NodeIsListHead or IsListEmpty first.
  EDIT_TEXT_LINE *Line = (EDIT_TEXT_LINE *)((UINT8 *)Link - OFFSET_OF(EDIT_TEXT_LINE, Link));
  ASSERT(Line->Signature == kEditLineSignature);
  return Line;
}

EDIT_TEXT_LINE *EditLineNew(const CHAR16 *Text, UINTN Length, UINT32 LineEnd) {
  EDIT_TEXT_LINE *Line = (EDIT_TEXT_LINE *)PoolAllocZero(sizeof(EDIT_TEXT_LINE));
  if (Line == NULL) {
    return NULL;
  }
  // Keeps (Length + 1) * sizeof(CHAR16) from wrapping round to a small allocation.
  if (Length >= MAX_UINTN / sizeof(CHAR16) - 1) {
    PoolFree(Line);
    return NULL;
  }
  // The extra character is the closing NUL, already zero from the allocation. Capacity does not
  // count it.
  Line->Text = (CHAR16 *)PoolAllocZero((Length + 1) * sizeof(CHAR16));
  if (Line->Text == NULL) {
    PoolFree(Line);
    return NULL;
  }
  if (Length > 0) {
    MemCopy(Line->Text, Text, Length * sizeof(CHAR16));
  }
  Line->Signature = kEditLineSignature;
  Line->Length = Length;
  Line->Capacity = Length;
  Line->LineEnd = LineEnd;
  return Line;
}

VOID EditLineFree(EDIT_TEXT_LINE *Line) {
  if (Line != NULL) {
    PoolFree(Line->Text);
    PoolFree(Line);
  }
}

BOOLEAN EditLineReserve(EDIT_TEXT_LINE *Line, UINTN Capacity) {
  if (Capacity <= Line->Capacity) {
    return TRUE;
  }
  if (Capacity >= MAX_UINTN / sizeof(CHAR16) - 1) {
    return FALSE;
  }
  // The result goes into a local first, so that on failure Line->Text still points at the old
  // block and Capacity still matches it.
  CHAR16 *Text =
      (CHAR16 *)PoolRealloc((Line->Capacity + 1) * sizeof(CHAR16), (Capacity + 1) * sizeof(CHAR16), Line->Text);
  if (Text == NULL) {
    return FALSE;
  }
  Line->Text = Text;
  Line->Capacity = Capacity;
  return TRUE;
}

// Index must not exceed Length, or the size of the tail wraps. Chars must not point into this
// line's own text, since growing may move that text and shifting the tail overwrites it.
BOOLEAN EditLineInsert(EDIT_TEXT_LINE *Line, UINTN Index, const CHAR16 *Chars, UINTN Count) {
  // Written as a subtraction so that Length + Count below cannot wrap.
  if (Count > MAX_UINTN / 4 - Line->Length) {
    return FALSE;
  }
  if (Line->Length + Count > Line->Capacity) {
    // Grows by at least 8 characters so that typing does not reallocate on each key. A full line
    // of 5 grows to 13 for one more character, but to 25 when 20 are inserted.
    UINTN Grown = Line->Capacity + 8 > Line->Length + Count ? Line->Capacity + 8 : Line->Length + Count;
    if (!EditLineReserve(Line, Grown)) {
      return FALSE;
    }
  }
  // The tail must move before the new characters overwrite it. Source and destination can overlap,
  // so this relies on MemCopy coping with overlap. The NUL is not moved but written again below.
  MemCopy(Line->Text + Index + Count, Line->Text + Index, (Line->Length - Index) * sizeof(CHAR16));
  MemCopy(Line->Text + Index, Chars, Count * sizeof(CHAR16));
  Line->Length += Count;
  Line->Text[Line->Length] = u'\0';
  return TRUE;
}

VOID EditLineErase(EDIT_TEXT_LINE *Line, UINTN Index, UINTN Count) {
  if (Index >= Line->Length) {
    return;
  }
  // Clips the count to what is left: with Length 5, Index 3 and Count 9, only 2 characters go.
  // Capacity stays, so the freed room serves later inserts.
  if (Count > Line->Length - Index) {
    Count = Line->Length - Index;
  }
  MemCopy(Line->Text + Index, Line->Text + Index + Count, (Line->Length - Index - Count) * sizeof(CHAR16));
  Line->Length -= Count;
  Line->Text[Line->Length] = u'\0';
}

VOID LineRemoveChar(EDIT_TEXT_LINE *Line, UINTN Column) {
  // Column 0 is ignored here, and a column past the text is ignored by EditLineErase.
  if (Column >= 1) {
    EditLineErase(Line, Column - 1, 1);
  }
}

EFI_STATUS LineAppendLine(EDIT_TEXT_LINE *Line, const EDIT_TEXT_LINE *Other) {
  if (Other->Length == 0) {
    return EFI_SUCCESS;
  }
  // Reserving the exact total first means the insert finds enough room and does not add its own
  // spare. Only the text is joined; Line keeps its own LineEnd.
  if (!EditLineReserve(Line, Line->Length + Other->Length)) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EditLineInsert(Line, Line->Length, Other->Text, Other->Length) ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS FileBufferInit(VOID) {
  TEXT_EDITOR_FILE &F = File();
  MemZero(&F, sizeof(F));
  MemZero(&FileBufferBackup, sizeof(FileBufferBackup));
  F.Encoding = kEncodingUnicode;
  F.InsertOn = TRUE;
  F.ScreenPos = {2, 1};
  F.TextPos = {1, 1};
  F.PointerPos = {2, 1};
  F.ViewOrigin = {1, 1};
  // The copy is taken while PathName and LineList are still NULL. Copied later, both structures
  // would hold the same name and FileBufferCleanup would free it twice.
  FileBufferBackup = F;
  F.PathName = NextFreeFileName(u"txt");
  F.LineList = (LIST_LINK *)PoolAllocZero(sizeof(LIST_LINK));
  if (F.PathName == NULL || F.LineList == NULL) {
    return EFI_LOAD_ERROR;
  }
  InitEmptyList(F.LineList);
  return EFI_SUCCESS;
}

VOID FileBufferCleanup(VOID) {
  TEXT_EDITOR_FILE &F = File();
  if (F.LineList != NULL) {
    // The lines must go before the list head they are linked to is freed.
    FileBufferDropLines();
    PoolFree(F.LineList);
  }
  if (F.PathName != NULL) {
    PoolFree(F.PathName);
  }
  if (FileBufferBackup.PathName != NULL) {
    PoolFree(FileBufferBackup.PathName);
  }
  EditLineFree(MainEditor.ClipLine);
  MainEditor.ClipLine = NULL;
  // Clearing the pointers means a second call finds nothing left to free.
  MemZero(&F, sizeof(F));
  MemZero(&FileBufferBackup, sizeof(FileBufferBackup));
}

EFI_STATUS FileBufferSetName(const CHAR16 *Name) {
  if (!FileNameAcceptable(Name)) {
    return EFI_INVALID_PARAMETER;
  }
  // The copy is made before the old name is freed, so running out of memory leaves the old name in
  // place, and Name may even be the current PathName.
  CHAR16 *Copy = EditorDuplicate(Name);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (File().PathName != NULL) {
    PoolFree(File().PathName);
  }
  File().PathName = Copy;
  return EFI_SUCCESS;
}

// Empties the list but keeps its head for reuse. FirstLine and CursorLine are cleared because they
// pointed at freed lines. The clipboard line is not in the list and survives.
VOID FileBufferDropLines(VOID) {
  TEXT_EDITOR_FILE &F = File();
  while (F.LineList != NULL && !IsListEmpty(F.LineList)) {
    EDIT_TEXT_LINE *Line = EditLineOf(GetFirstNode(F.LineList));
    UnlinkListEntry(&Line->Link);
    EditLineFree(Line);
  }
  F.FirstLine = NULL;
  F.CursorLine = NULL;
  F.LineCount = 0;
}

// Appends an empty line at the end of the text. CursorLine and Modified are left to the caller.
EDIT_TEXT_LINE *FileBufferNewLine(VOID) {
  EDIT_TEXT_LINE *Line = EditLineNew(NULL, 0, kLineEndNone);
  if (Line == NULL) {
    return NULL;
  }
  LinkAtListBack(File().LineList, &Line->Link);
  File().LineCount++;
  if (File().FirstLine == NULL) {
    File().FirstLine = Line;
  }
  return Line;
}

// The file is read and decoded before the present lines are dropped, so a failure to open, read or
// decode it leaves the old text in place. If splitting runs out of memory after that, the buffer
// is left with no lines and a NULL CursorLine.
EFI_STATUS FileBufferLoad(const CHAR16 *Name, BOOLEAN Quiet) {
  TEXT_EDITOR_FILE &F = File();
  SHELL_FILE_HANDLE Handle = NULL;
  EFI_STATUS Status = ShellOpenPath(Name, &Handle, EFI_FILE_MODE_READ);
  PoolPtr<CHAR16> Text;
  UINTN TextLength = 0;
  if (!EFI_ERROR(Status)) {
    ShellFileOwner Owner(Handle);
    if (Handle == NULL) {
      StatusBarPost(u"Disk Error");
      return EFI_LOAD_ERROR;
    }
    PoolPtr<EFI_FILE_INFO> Info(ShellHandleInfo(Handle));
    if (Info.Get() == NULL) {
      StatusBarPost(u"Read File Failed");
      return EFI_LOAD_ERROR;
    }
    if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      StatusBarPost(u"Directory Can Not Be Edited");
      return EFI_INVALID_PARAMETER;
    }
    BOOLEAN ReadOnly = (Info->Attribute & EFI_FILE_READ_ONLY) != 0;
    UINT8 *Bytes = NULL;
    UINTN Size = 0;
    if (EFI_ERROR(Debug1ReadWholeFile(Handle, kMaxFileSize, &Bytes, &Size))) {
      StatusBarPost(u"Read File Failed");
      return EFI_LOAD_ERROR;
    }
    PoolPtr<UINT8> Data(Bytes);
    UINT32 Encoding = kEncodingAscii;
    const BOOLEAN Marked = Size >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xFE;
    // After the two-byte mark each character takes two bytes, so an odd size cannot be valid
    // UNICODE text.
    if (Marked && Size % 2 != 0) {
      StatusBarPost(u"File Format Wrong");
      return EFI_LOAD_ERROR;
    }
    // Leaves out the mark: 8 marked bytes hold 3 characters, and a file of just the mark holds
    // none.
    TextLength = Marked ? Size / 2 - 1 : Size;
    Text.Reset((CHAR16 *)PoolAllocZero((TextLength + 1) * sizeof(CHAR16)));
    if (Text.Get() == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Marked) {
      Encoding = kEncodingUnicode;
      for (UINTN I = 0; I < TextLength; I++) {
        Text.Get()[I] = (CHAR16)(Bytes[2 + 2 * I] | (Bytes[3 + 2 * I] << 8));
      }
    } else {
      for (UINTN I = 0; I < TextLength; I++) {
        Text.Get()[I] = Bytes[I];
      }
    }
    F.Encoding = Encoding;
    F.ReadOnly = ReadOnly;
  } else if (Status == EFI_NOT_FOUND) {
    // For a new name Text stays NULL and TextLength 0, so the splitting below makes no lines.
    // Encoding keeps the value it had.
    Status = FileBufferProbeNew(Name);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    F.ReadOnly = FALSE;
  } else {
    StatusBarPost(u"Read File Failed");
    return EFI_LOAD_ERROR;
  }
  FileBufferTakeName(Name);
  FileBufferDropLines();
  F.Modified = FALSE;
  Status = FileBufferSplitLines(Text.Get(), TextLength);
  if (EFI_ERROR(Status)) {
    FileBufferDropLines();
    return Status;
  }
  F.ScreenPos = {2, 1};
  F.ViewOrigin = {1, 1};
  F.TextPos = {1, 1};
  F.PointerPos = {2, 1};
  if (!Quiet) {
    PostCount(u"%d Lines Read", F.LineCount);
  }
  // An empty file still needs one line for the cursor to stand on. It is added after the message,
  // which therefore reports 0 lines.
  if (F.LineCount == 0 && FileBufferNewLine() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  F.CursorLine = F.FirstLine;
  F.Modified = FALSE;
  TextRedrawWanted = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS FileBufferWrite(const CHAR16 *Name) {
  TEXT_EDITOR_FILE &F = File();
  // Both early returns apply only to saving under the current name. Under another name the text is
  // written even if unmodified or read-only, and the buffer then takes that name and stops being
  // read-only.
  if (F.PathName != NULL && StrCompare(Name, F.PathName) == 0) {
    if (!F.Modified) {
      return EFI_SUCCESS;
    }
    if (F.ReadOnly) {
      StatusBarPost(u"Read Only File Can Not Be Saved");
      return EFI_SUCCESS;
    }
  }
  UINTN Lines = 0;
  Debug1ReplaceStep Step = Debug1ReplaceStep::Create;
  // FileBufferWriteText is handed over as the callback that produces the contents, and it reports
  // its line count through Lines. Step tells which stage failed, so the message can fit it.
  EFI_STATUS Status = Debug1ReplaceFile(Name, FileBufferWriteText, &Lines, &Step);
  if (EFI_ERROR(Status)) {
    if (Step == Debug1ReplaceStep::Directory) {
      StatusBarPost(u"Directory Can Not Be Saved");
    } else if (Step == Debug1ReplaceStep::Create) {
      StatusBarPost(u"Create File Failed");
    } else if (Status == EFI_OUT_OF_RESOURCES) {
      return Status;
    } else {
      StatusBarPost(u"Write File Failed");
    }
    return EFI_LOAD_ERROR;
  }
  F.Modified = FALSE;
  PostCount(u"%d Lines Written", Lines);
  FileBufferTakeName(Name);
  F.ReadOnly = FALSE;
  return EFI_SUCCESS;
}

// Walks from CursorLine, forward for a positive Offset and back for a negative one, and returns
// NULL past either end. The cost grows with the distance, not with the size of the file.
EDIT_TEXT_LINE *FileBufferLineAt(INTN Offset) {
  TEXT_EDITOR_FILE &F = File();
  if (F.CursorLine == NULL) {
    return NULL;
  }
  LIST_LINK *Link = &F.CursorLine->Link;
  for (; Offset > 0; Offset--) {
    Link = GetNodeAfter(F.LineList, Link);
    if (NodeIsListHead(F.LineList, Link)) {
      return NULL;
    }
  }
  for (; Offset < 0; Offset++) {
    Link = GetNodeBefore(F.LineList, Link);
    if (NodeIsListHead(F.LineList, Link)) {
      return NULL;
    }
  }
  return EditLineOf(Link);
}

// Row and Column are 1-based and must name an existing place, because the positions are stored
// before the line is looked up. The screen position is settled first, and the view origin is then
// derived from it.
VOID FileBufferMoveTo(UINTN Row, UINTN Column) {
  TEXT_EDITOR_FILE &F = File();
  const UINTN Rows = MainEditor.ScreenRows;
  const UINTN Columns = MainEditor.ScreenColumns;
  // The title and status rows hold no text, so 25 screen rows show 23 lines.
  const UINTN Shown = Rows > 2 ? Rows - 2 : 1;
  if (InView(Row, F.ViewOrigin.Row, Shown)) {
    F.ScreenPos.Row = Row - F.ViewOrigin.Row + 2;
  } else if (Row < F.ViewOrigin.Row && Row + 1 < F.ScreenPos.Row) {
    F.ScreenPos.Row = Row + 1;
  }
  // Taken before TextPos.Row changes, since CursorLine still stands for the old row. A caller that
  // has already replaced CursorLine passes the same row and gets a distance of 0.
  INTN Delta = (INTN)Row - (INTN)F.TextPos.Row;
  F.TextPos.Row = Row;
  // For a row below the view the screen row is unchanged, so moving to row 30 from screen row 24
  // gives origin 8.
  F.ViewOrigin.Row = Row + 2 - F.ScreenPos.Row;
  if (InView(Column, F.ViewOrigin.Column, Columns)) {
    F.ScreenPos.Column = Column - F.ViewOrigin.Column + 1;
  } else if (Column >= F.ViewOrigin.Column + Columns) {
    // Past the right edge, the cursor goes to the last screen column: column 100 on 80 columns
    // gives origin 21.
    F.ScreenPos.Column = Columns;
  } else if (Column < F.ScreenPos.Column) {
    F.ScreenPos.Column = Column;
  }
  F.TextPos.Column = Column;
  F.ViewOrigin.Column = Column + 1 - F.ScreenPos.Column;
  EDIT_TEXT_LINE *Line = FileBufferLineAt(Delta);
  if (Line != NULL) {
    F.CursorLine = Line;
  }
}

VOID FileBufferCursorRight(VOID) {
  TEXT_EDITOR_FILE &F = File();
  // The cursor may stand one past the last character, so a line of 3 allows columns 1 to 4. From
  // column 4 the next step goes to the following line, if there is one.
  if (F.TextPos.Column <= F.CursorLine->Length) {
    FileBufferMoveTo(F.TextPos.Row, F.TextPos.Column + 1);
  } else if (FileBufferLineAt(1) != NULL) {
    FileBufferMoveTo(F.TextPos.Row + 1, 1);
  }
}

VOID FileBufferCursorLeft(VOID) {
  TEXT_EDITOR_FILE &F = File();
  if (F.TextPos.Column > 1) {
    FileBufferMoveTo(F.TextPos.Row, F.TextPos.Column - 1);
  } else if (EDIT_TEXT_LINE *Previous = FileBufferLineAt(-1)) {
    FileBufferMoveTo(F.TextPos.Row - 1, Previous->Length + 1);
  }
}

// Searches from the cursor to the end of the text without wrapping round, and a match must lie
// within one line. Offset 0 accepts a match at the cursor, 1 starts just after it. With no match
// the cursor stays put.
EFI_STATUS FileBufferFind(const CHAR16 *Text, UINTN Offset) {
  TEXT_EDITOR_FILE &F = File();
  const UINTN Length = StrLen(Text);
  if (Length == 0 || F.CursorLine == NULL) {
    return EFI_NOT_FOUND;
  }
  UINTN Row = F.TextPos.Row;
  UINTN Start = F.TextPos.Column - 1 + Offset;
  for (LIST_LINK *Link = &F.CursorLine->Link; !NodeIsListHead(F.LineList, Link);
       Link = GetNodeAfter(F.LineList, Link), Row++, Start = 0) {
    const EDIT_TEXT_LINE *Line = EditLineOf(Link);
    if (Start > Line->Length) {
      Start = Line->Length;
    }
    // The length test comes first because the subtraction would wrap on a line shorter than the
    // search text.
    for (UINTN At = Start; Line->Length >= Length && At <= Line->Length - Length; At++) {
      if (MemCompare(Line->Text + At, Text, Length * sizeof(CHAR16)) == 0) {
        FileBufferMoveTo(Row, At + 1);
        TextRedrawWanted = TRUE;
        FileBufferDraw();
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS FileBufferTakeLine(VOID) {
  TEXT_EDITOR_FILE &F = File();
  if (F.ReadOnly) {
    StatusBarPost(u"Read Only File Can Not Be Modified");
    EditLineFree(MainEditor.ClipLine);
    MainEditor.ClipLine = NULL;
    return EFI_SUCCESS;
  }
  EDIT_TEXT_LINE *Line = F.CursorLine;
  const BOOLEAN Last = FileBufferLineAt(1) == NULL;
  if (Last && Line->Length == 0) {
    StatusBarPost(u"Nothing to Cut");
    return EFI_SUCCESS;
  }
  // Cutting the last line first adds an empty one after it, so the list never becomes empty and
  // Next below is a real line, not the list head.
  if (Last && FileBufferNewLine() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EDIT_TEXT_LINE *Next = EditLineOf(GetNodeAfter(F.LineList, &Line->Link));
  UnlinkListEntry(&Line->Link);
  F.LineCount--;
  if (F.FirstLine == Line) {
    F.FirstLine = Next;
  }
  F.CursorLine = Next;
  EditLineFree(MainEditor.ClipLine);
  // The cut line itself moves to the clipboard without a copy, and MainEditor owns it from here
  // on.
  MainEditor.ClipLine = Line;
  // The row number stays; the line under it is now the one that followed.
  FileBufferMoveTo(F.TextPos.Row, 1);
  F.Modified = TRUE;
  TextRedrawWanted = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS FileBufferPutLine(VOID) {
  TEXT_EDITOR_FILE &F = File();
  const EDIT_TEXT_LINE *Clip = MainEditor.ClipLine;
  if (Clip == NULL) {
    StatusBarPost(u"No Line to Paste");
    return EFI_SUCCESS;
  }
  if (F.ReadOnly) {
    StatusBarPost(u"Read Only File Can Not Be Modified");
    return EFI_SUCCESS;
  }
  // A copy is pasted, so the clipboard line stays available for more pastes.
  EDIT_TEXT_LINE *Line = EditLineNew(Clip->Text, Clip->Length, Clip->LineEnd);
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Linking at the back of the cursor's link puts the new line above it.
  LinkAtListBack(&F.CursorLine->Link, &Line->Link);
  F.LineCount++;
  if (F.FirstLine == F.CursorLine) {
    F.FirstLine = Line;
  }
  // The new line takes over the cursor's row number, so CursorLine must change before
  // FileBufferMoveTo, which then sees a distance of 0.
  F.CursorLine = Line;
  FileBufferMoveTo(F.TextPos.Row, 1);
  F.Modified = TRUE;
  TextRedrawWanted = TRUE;
  return EFI_SUCCESS;
}

// Until this stores a new ViewOrigin, FileBufferDraw goes on treating the view as moved and
// repaints all the text. The name is duplicated so that each structure frees its own.
VOID FileBufferSnapshot(VOID) {
  TEXT_EDITOR_FILE &F = File();
  if (FileBufferBackup.PathName != NULL) {
    PoolFree(FileBufferBackup.PathName);
  }
  FileBufferBackup.PathName = EditorDuplicate(F.PathName);
  FileBufferBackup.PointerPos = F.PointerPos;
  FileBufferBackup.TextPos = F.TextPos;
  FileBufferBackup.Encoding = F.Encoding;
  FileBufferBackup.ViewOrigin = F.ViewOrigin;
  FileBufferBackup.Modified = F.Modified;
  FileBufferBackup.InsertOn = F.InsertOn;
  FileBufferBackup.ReadOnly = F.ReadOnly;
}

VOID LineDraw(const EDIT_TEXT_LINE *Line, UINTN ScreenRow) {
  const UINTN Columns = MainEditor.ScreenColumns;
  const UINTN From = File().ViewOrigin.Column - 1;
  // With view column 21, a line of 50 characters shows 30. A line that ends left of the view shows
  // none, without the subtraction wrapping.
  UINTN Count = Line->Length > From ? Line->Length - From : 0;
  if (Count > Columns) {
    Count = Columns;
  }
  EditorPutText(1, ScreenRow, Line->Text + From, Count, Columns, MainEditor.ScreenRows);
  // Spaces overwrite whatever an earlier, longer line left on the rest of the row.
  for (UINTN Column = Count + 1; Column <= Columns; Column++) {
    EditorPutText(Column, ScreenRow, u" ", 1, Columns, MainEditor.ScreenRows);
  }
}

VOID FileBufferPlaceCursor(VOID) {
  const TEXT_EDITOR_FILE &F = File();
  // The console counts cells from 0, the editor from 1.
  gST->ConOut->SetCursorPosition(gST->ConOut, F.ScreenPos.Column - 1, F.ScreenPos.Row - 1);
}

EFI_STATUS FileBufferDraw(VOID) {
  TEXT_EDITOR_FILE &F = File();
  const BOOLEAN ViewMoved = !(F.ViewOrigin == FileBufferBackup.ViewOrigin);
  if (!ScreenRedrawWanted && !TextRedrawWanted && !LineRedrawWanted && !ViewMoved) {
    FileBufferPlaceCursor();
    return EFI_SUCCESS;
  }
  if (F.LineCount == 0 || F.CursorLine == NULL) {
    FileBufferPlaceCursor();
    return EFI_SUCCESS;
  }
  gST->ConOut->EnableCursor(gST->ConOut, FALSE);
  const UINTN Rows = MainEditor.ScreenRows;
  // A whole redraw covers the line too, so it wins when both are asked.
  if (LineRedrawWanted && !ViewMoved && !TextRedrawWanted && !ScreenRedrawWanted) {
    BlankScreenRow(F.ScreenPos.Row, MainEditor.ScreenColumns, Rows);
    LineDraw(F.CursorLine, F.ScreenPos.Row);
  } else {
    // Finds the top visible line relative to the cursor: origin 8 with the cursor on row 30 walks
    // back 22 lines. The casts make that difference signed.
    EDIT_TEXT_LINE *Line = FileBufferLineAt((INTN)F.ViewOrigin.Row - (INTN)F.TextPos.Row);
    if (Line == NULL) {
      gST->ConOut->EnableCursor(gST->ConOut, TRUE);
      return EFI_LOAD_ERROR;
    }
    UINTN Row = 2;
    for (LIST_LINK *Link = &Line->Link; Row + 1 <= Rows && !NodeIsListHead(F.LineList, Link);
         Link = GetNodeAfter(F.LineList, Link), Row++) {
      LineDraw(EditLineOf(Link), Row);
    }
    // Rows after the end of the text are blanked up to Rows - 1, leaving the bottom row to the
    // status bar.
    for (; Row + 1 <= Rows; Row++) {
      BlankScreenRow(Row, MainEditor.ScreenColumns, Rows);
    }
  }
  FileBufferPlaceCursor();
  TextRedrawWanted = FALSE;
  LineRedrawWanted = FALSE;
  // The rows just drawn may have covered the pointer's cell.
  PointerDrawWanted = TRUE;
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  return EFI_SUCCESS;
}
