// The screen furniture both full-screen editors share: the title bar on
// the first row, the status bar and the prompt bar on the last, the
// function-key menu and the control-key table. Only one editor runs at a
// time, so each is a single module-wide instance that the running editor
// sets up at its start and releases at its exit.
#pragma once

#include <Uefi.h>

#include <Library/HiiLib.h>
#include <Protocol/SimplePointer.h>
#include <Protocol/SimpleTextInEx.h>

typedef EFI_STATUS (*EDITOR_MENU_COMMAND)(VOID);

// One menu row; a list ends with a row whose command is NULL.
struct EDITOR_KEY_COMMAND {
  UINT16 NameToken;
  UINT16 KeyToken;
  EDITOR_MENU_COMMAND Command;
};

// Slot n (1..26) holds the command of Ctrl plus the n-th letter.
inline constexpr UINTN kCtrlKeySlots = 27;

// Title kinds: the text editor's encodings, the hex editor's ranges.
inline constexpr UINT32 kTitleAscii = 1;
inline constexpr UINT32 kTitleUnicode = 2;
inline constexpr UINT32 kTitleDisk = 3;
inline constexpr UINT32 kTitleMemory = 4;

inline constexpr UINT16 kScanEsc = 0x17;
inline constexpr UINT16 kScanF1 = 0x0B;
inline constexpr UINT16 kScanF12 = 0x16;

extern BOOLEAN StatusRedrawWanted;
extern BOOLEAN StatusPosted;
extern CHAR16 *StatusText;
extern CHAR16 *PromptAnswer;
extern const EDITOR_MENU_COMMAND *CtrlKeyTable;
// The pointer's cell wants drawing; the refresh under way follows a
// pointer report rather than a key.
extern BOOLEAN PointerDrawWanted;
extern BOOLEAN PointerActed;

// The console attribute with foreground and background swapped (the
// background loses its bright bit).
UINTN EditorInverse(UINTN Attribute);
// Prints Length characters of Text at the 1-based cell (Column, Row),
// clipped so nothing passes the row's end (the last row stops one column
// short, so the console never scrolls). Characters the console cannot show
// in a cell of their own (below 0x20) are drawn as blanks.
VOID EditorPutText(UINTN Column, UINTN Row, const CHAR16 *Text, UINTN Length, UINTN Columns, UINTN Rows);

EFI_STATUS TitleBarSetup(const CHAR16 *Title);
EFI_STATUS TitleBarDraw(const CHAR16 *Name, UINT32 Kind, BOOLEAN ReadOnly, BOOLEAN Modified, UINTN Columns, UINTN Rows,
                        UINTN Offset, UINTN Size);
VOID TitleBarRelease(VOID);

EFI_STATUS StatusBarSetup(VOID);
EFI_STATUS StatusBarPost(const CHAR16 *Message);
// Row or Column (UINTN)-1: no position is shown.
EFI_STATUS StatusBarDraw(UINTN Rows, UINTN Columns, UINTN Row, UINTN Column, BOOLEAN InsertOn);
VOID StatusBarRelease(VOID);
// After a command: an error that posted no message of its own gets the
// generic one; running out of memory ends the editor and is told then.
VOID StatusBarPostCommandError(EFI_STATUS Status);

// Forgets prompt and answer and reads keys from Input from now on.
VOID PromptBarReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input);
EFI_STATUS PromptBarSetPrompt(const CHAR16 *Prompt);
EFI_STATUS PromptBarSetCapacity(UINTN Capacity);
// EFI_SUCCESS with the answer in PromptAnswer; EFI_NOT_READY for Esc (the
// answer is then empty); EFI_NOT_READY too when no key can ever come.
EFI_STATUS PromptBarAsk(UINTN Rows, UINTN Columns);
VOID PromptBarEcho(UINTN Columns, UINTN Rows);
VOID PromptBarRelease(VOID);
// Sets prompt and capacity and asks: the usual way a command asks.
EFI_STATUS PromptBarQuestion(const CHAR16 *Prompt, UINTN Capacity, UINTN Rows, UINTN Columns);
// Asks until the answer is not empty and stores a pool copy of it in
// *Answer. EFI_NOT_READY for Esc; EFI_OUT_OF_RESOURCES when no copy can
// be made.
EFI_STATUS PromptBarAskText(const CHAR16 *Prompt, UINTN Capacity, UINTN Rows, UINTN Columns, CHAR16 **Answer);
// A one-key question: the lower-case letter of the answer among Choices,
// or 0 for Esc (with *Status EFI_SUCCESS) or an error. Any other key asks
// again.
CHAR16 PromptBarChoice(const CHAR16 *Prompt, const CHAR16 *Choices, EFI_STATUS *Status, UINTN Rows, UINTN Columns);

// The failure message of each piece EditorBarsSetup sets up.
struct EDITOR_BARS_FAILURE {
  EFI_STRING_ID Title;
  EFI_STRING_ID Menu;
  EFI_STRING_ID Status;
};
// Sets up the title, menu, status and prompt bars and the control-key
// table. On failure the message naming the failed piece has been printed.
EFI_STATUS EditorBarsSetup(const CHAR16 *Title, const EDITOR_KEY_COMMAND *Menu, const EDITOR_MENU_COMMAND *CtrlKeys,
                           EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input, EFI_HII_HANDLE Hii,
                           const EDITOR_BARS_FAILURE &Failure);
VOID EditorBarsRelease(VOID);

EFI_STATUS MainMenuLoad(const EDITOR_KEY_COMMAND *Rows);
EFI_STATUS MainMenuRunFunctionKey(const EFI_KEY_DATA &Key);
VOID MainMenuRelease(VOID);

// EFI_SUCCESS when a command ran (whatever it returned), EFI_NOT_FOUND when
// the key is no control key or its slot is empty.
EFI_STATUS CtrlKeyRun(const EFI_KEY_DATA &Key);
// TRUE when the key carries a valid shift state that shows a modifier.
BOOLEAN EditorKeyHasModifier(const EFI_KEY_DATA &Key);
// Ctrl-W, the key that leaves the help screen.
BOOLEAN EditorKeyIsCtrlW(const EFI_KEY_DATA &Key);

// Draws the help rows in yellow from the second screen row on (with
// BlankRows, each row cleared first) and waits for Ctrl-W or the end of
// the input.
VOID EditorShowHelp(EFI_HII_HANDLE Hii, const EFI_STRING_ID *Ids, UINTN Count, BOOLEAN BlankRows,
                    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input, UINTN Columns, UINTN Rows);
// Puts back the console mode and attribute an editor found at its start,
// and leaves a clear screen with the cursor on.
VOID EditorRestoreConsole(UINTN Mode, UINTN Attribute);
// Notes the console's mode and attribute (for EditorRestoreConsole) and
// its size, and finds its extended input. EFI_UNSUPPORTED when the screen
// has fewer than three rows or MinColumns columns, or there is no such
// input.
EFI_STATUS EditorOpenConsole(UINTN MinColumns, UINTN *Mode, UINTN *Attribute, UINTN *Columns, UINTN *Rows,
                             EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL **Input);
// "File to Save: [Path]", the path cut to 46 characters and "..." when
// longer than 49; NULL when memory runs out.
CHAR16 *EditorSavePrompt(const CHAR16 *Path);

// Both names missing, or both there and equal.
BOOLEAN EditorSameName(const CHAR16 *A, const CHAR16 *B);
// A pool copy of Text; NULL for NULL or when memory runs out.
CHAR16 *EditorDuplicate(const CHAR16 *Text);

VOID BlankScreenRow(UINTN Row, UINTN Columns, UINTN Rows);
// "NewFile%d.%s" for the first n (below 10000) whose name does not exist;
// NULL when none is found or memory runs out.
CHAR16 *NextFreeFileName(const CHAR16 *Extension);
BOOLEAN FileNameAcceptable(const CHAR16 *Name);

// Waits for a key on Input and reads it. EFI_NOT_READY when none can come.
EFI_STATUS EditorReadKey(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input, EFI_KEY_DATA *Key);
// The same, handing each pointer report that comes first to OnPointer;
// without a pointer it is EditorReadKey.
EFI_STATUS EditorReadKeyOrPointer(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input, EFI_SIMPLE_POINTER_PROTOCOL *Pointer,
                                  VOID (*OnPointer)(VOID), EFI_KEY_DATA *Key);

// The pointer on the console input handle, else the first handle of all
// that carry one; NULL when there is none.
EFI_SIMPLE_POINTER_PROTOCOL *EditFindPointer(VOID);
// Whole cells (of Cells across the screen) in Accum plus Move; the rest
// stays in Accum. A device that reports no resolution moves nothing.
INT64 EditPointerCells(INT64 &Accum, INT32 Move, UINTN Cells, UINT64 Resolution);
// Value brought into Low..High.
UINTN EditorClamp(INT64 Value, UINTN Low, UINTN High);
// The last row the pointer may reach: the one above the status bar (the
// second row on a screen too small for that).
UINTN EditorPointerLastRow(UINTN Rows);
// One pointer report: Snapshot notes the screen's state, Step applies the
// report, and Refresh brings the screen up to date.
VOID EditorPointerReport(VOID (*Snapshot)(VOID), VOID (*Step)(VOID), VOID (*Refresh)(VOID));
// Whether the pointer's cell is to be drawn now (the wish to draw it is
// then used up): not without a pointer or a wish, nor after a report that
// left the pointer (Unmoved) where it was.
BOOLEAN EditorPointerDrawDue(BOOLEAN HasPointer, BOOLEAN Unmoved);
