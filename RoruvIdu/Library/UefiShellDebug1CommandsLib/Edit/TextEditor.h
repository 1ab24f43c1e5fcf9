// The text editor's model: its file buffer (the text as a list of lines,
// the cursor and the view) and the state of the running editor.
//
//   row 1            title bar
//   rows 2 .. S - 1  the text, lines ViewOrigin.Row onward, columns
//                    ViewOrigin.Column onward
//   row S            status bar, or the prompt bar while a question is asked
#pragma once

#include <Protocol/SimplePointer.h>
#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Protocol/SimpleTextInEx.h>

inline constexpr UINTN kEditLineSignature = 0x6C6C6565;  // "eell"

inline constexpr UINT32 kEncodingAscii = 1;
inline constexpr UINT32 kEncodingUnicode = 2;

// A line's terminator in the file.
inline constexpr UINT32 kLineEndNone = 0;
inline constexpr UINT32 kLineEndLf = 1;
inline constexpr UINT32 kLineEndCr = 2;
inline constexpr UINT32 kLineEndCrLf = 3;
inline constexpr UINT32 kLineEndLfCr = 4;

// One line. Text holds Length characters (any value, NUL included: every
// operation goes by Length) and a NUL after them, in room for Capacity.
struct EDIT_TEXT_LINE {
  UINTN Signature;
  CHAR16 *Text;
  UINTN Length;
  UINTN Capacity;
  UINT32 LineEnd;
  LIST_LINK Link;
};

struct EDIT_POSITION {
  UINTN Row;
  UINTN Column;
  bool operator==(const EDIT_POSITION &) const = default;
};

// Invariants: TextPos.Row is the place of CursorLine in the list;
// 1 <= TextPos.Column <= CursorLine->Length + 1; ScreenPos = TextPos -
// ViewOrigin + (2, 1); after a load there is always at least one line.
struct TEXT_EDITOR_FILE {
  CHAR16 *PathName;
  UINT32 Encoding;
  LIST_LINK *LineList;
  EDIT_TEXT_LINE *FirstLine;
  UINTN LineCount;
  EDIT_POSITION ScreenPos;
  EDIT_POSITION TextPos;
  EDIT_POSITION PointerPos;
  EDIT_POSITION ViewOrigin;
  BOOLEAN Modified;
  BOOLEAN InsertOn;
  BOOLEAN ReadOnly;
  EDIT_TEXT_LINE *CursorLine;
};

struct TEXT_EDITOR_STATE {
  TEXT_EDITOR_FILE File;
  UINTN Colors;
  UINTN ScreenRows;
  UINTN ScreenColumns;
  EDIT_TEXT_LINE *ClipLine;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInputEx;
  // The console's pointer (NULL without one) and the movement not yet
  // worth a whole cell. The remainders stay below the divisor, so 64 bits
  // never overflow whatever the device reports.
  EFI_SIMPLE_POINTER_PROTOCOL *Pointer;
  INT64 PointerAccumX;
  INT64 PointerAccumY;
};

extern TEXT_EDITOR_STATE MainEditor;
extern TEXT_EDITOR_FILE FileBufferBackup;
extern BOOLEAN TextRedrawWanted;
extern BOOLEAN LineRedrawWanted;
extern BOOLEAN ScreenRedrawWanted;

// The line record behind a list link (its signature checked).
EDIT_TEXT_LINE *EditLineOf(LIST_LINK *Link);
// A new unlinked line holding Length characters of Text (Text may be NULL
// when Length is 0); NULL when memory runs out.
EDIT_TEXT_LINE *EditLineNew(const CHAR16 *Text, UINTN Length, UINT32 LineEnd);
VOID EditLineFree(EDIT_TEXT_LINE *Line);
// Makes room for at least Capacity characters; FALSE when memory runs out
// (the line is then unchanged).
BOOLEAN EditLineReserve(EDIT_TEXT_LINE *Line, UINTN Capacity);
// Inserts Count characters at the 0-based Index (at most Length).
BOOLEAN EditLineInsert(EDIT_TEXT_LINE *Line, UINTN Index, const CHAR16 *Chars, UINTN Count);
// Removes Count characters from the 0-based Index.
VOID EditLineErase(EDIT_TEXT_LINE *Line, UINTN Index, UINTN Count);
// Removes the character at the 1-based Column.
VOID LineRemoveChar(EDIT_TEXT_LINE *Line, UINTN Column);
// Appends Other's text to Line; Other is left as it was.
EFI_STATUS LineAppendLine(EDIT_TEXT_LINE *Line, const EDIT_TEXT_LINE *Other);

EFI_STATUS FileBufferInit(VOID);
VOID FileBufferCleanup(VOID);
EFI_STATUS FileBufferLoad(const CHAR16 *Name, BOOLEAN Quiet);
EFI_STATUS FileBufferWrite(const CHAR16 *Name);
EFI_STATUS FileBufferSetName(const CHAR16 *Name);
VOID FileBufferDropLines(VOID);
EDIT_TEXT_LINE *FileBufferNewLine(VOID);
VOID FileBufferMoveTo(UINTN Row, UINTN Column);
EDIT_TEXT_LINE *FileBufferLineAt(INTN Offset);
VOID FileBufferCursorRight(VOID);
VOID FileBufferCursorLeft(VOID);
EFI_STATUS FileBufferFind(const CHAR16 *Text, UINTN Offset);
EFI_STATUS FileBufferTakeLine(VOID);
EFI_STATUS FileBufferPutLine(VOID);
VOID FileBufferSnapshot(VOID);
EFI_STATUS FileBufferDraw(VOID);
VOID FileBufferPlaceCursor(VOID);
VOID LineDraw(const EDIT_TEXT_LINE *Line, UINTN ScreenRow);
