// The state of one read and the pieces of the editor that share it.
//
// The line is laid out on the screen from the prompt on, wrapping at the
// last column:
//
//   row LineRow:      <prompt ......>[0][1][2] ... [Columns - PromptColumn - 1]
//   row LineRow + 1:  [..] [..] ...
//
// Character Index stands at the linear cell PromptColumn + Index counted from
// column 0 of LineRow. The cursor's cell (EditColumn, EditRow) is worked out
// from that whenever it is placed, and LineRow moves up when printing past
// the last screen row scrolls the console, so the cursor and the text never
// drift apart.
#pragma once

#include "ShellLineEditor.h"

#include <Protocol/SimpleTextIn.h>

// The shell's "%NPress ENTER to continue:%E".
constexpr EFI_STRING_ID kLineEditStrEnterToContinue = 6;
// The history keeps this many lines; older ones are dropped.
constexpr UINTN kLineEditHistoryMax = 32;
// Key events signalled this many times in a row with no key behind them
// mean an input that has ended (a finished file under a console input): a
// live console signals only when a key is there.
constexpr UINTN kLineEditIdleWakeupsMax = 4096;

// Scan codes the editor acts on.
enum : UINT16 {
  kScanUp = 0x01,
  kScanDown = 0x02,
  kScanRight = 0x03,
  kScanLeft = 0x04,
  kScanHome = 0x05,
  kScanEnd = 0x06,
  kScanInsert = 0x07,
  kScanDelete = 0x08,
  kScanPageUp = 0x09,
  kScanPageDown = 0x0A,
  kScanF7 = 0x11,
  kScanEsc = 0x17,
};

typedef struct {
  CHAR16 *LineBuffer;  // the caller's buffer, which holds the line as it is edited
  UINTN LineLimit;     // characters the line may use, its terminator included
  UINTN LineLength;
  UINTN CursorIndex;
  UINTN Columns;
  UINTN Rows;
  UINTN PromptColumn;
  INTN LineRow;  // the row the line starts on
  // The console cursor's cell as the editor last left it: where the read
  // began, then where the last redraw ended or the cursor was placed.
  UINTN EditColumn;
  UINTN EditRow;
  // The next redraw: from RedrawFrom (Redraw TRUE) to the end, then
  // BlankCount blanks over what the line no longer holds.
  BOOLEAN Redraw;
  UINTN RedrawFrom;
  UINTN BlankCount;
  UINTN WrittenCount;  // cells the last redraw wrote, its blanks included
  LIST_LINK *HistoryCursor;
  EFI_SHELL_FILE_INFO *TabCompleteList;
  EFI_SHELL_FILE_INFO *Completion;
  UINTN CompletionStart;
  BOOLEAN InScrollBack;
} LINE_EDIT;

extern SHELL_LINE_EDITOR_SERVICES gLineEditServices;

// Screen.
VOID LineEditPlaceCursor(LINE_EDIT *Edit, UINTN Index);
VOID LineEditOutput(CONST CHAR16 *Text, UINTN Count);
VOID LineEditBlanks(UINTN Count);
// Marks the line for a redraw from Index, with Blanks cells blanked after
// its new end (taken together with any redraw already pending).
VOID LineEditMarkRedraw(LINE_EDIT *Edit, UINTN Index, UINTN Blanks);
// Puts Text (Count characters, cut to the line's room) in place of the
// line from Start on and marks the redraw.
VOID LineEditReplaceTail(LINE_EDIT *Edit, UINTN Start, CONST CHAR16 *Text, UINTN Count);

// History.
VOID LineEditHistoryStep(LINE_EDIT *Edit, BOOLEAN Older);
VOID LineEditHistoryList(LINE_EDIT *Edit);
VOID LineEditHistoryRemember(CONST CHAR16 *Line, UINTN Length);

// Completion.
VOID LineEditComplete(LINE_EDIT *Edit);
VOID LineEditCompletionEnd(LINE_EDIT *Edit);
// The pattern FindFiles is given for the last word of Line, in pool, sized
// from its parts; NULL when out of pool. *CompletionStart receives where
// the completed name goes in the line.
CHAR16 *LineEditCompletionPattern(CONST CHAR16 *Line, UINTN Length, CONST CHAR16 *CurDir, UINTN *CompletionStart);
