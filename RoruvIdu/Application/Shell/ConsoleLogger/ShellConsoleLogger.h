// The console logger: the console output the system table carries while the
// shell runs. Every call is passed on to the console it replaced; on the way
// it keeps a scroll-back history of several screens of characters and
// attributes, pages long output, waits while the user has paused output
// with Ctrl-S and refuses output when the shell runs with "-noconsoleout".
//
// The history is a grid of RowsPerScreen x ScreenCount rows. The real
// screen shows the rows from OriginalStartRow on; while the user scrolls
// back, the screen shows the rows from CurrentStartRow instead:
//
//   row 0                 +----------------+
//                         |  older output  |
//   CurrentStartRow   --> |................|  shown while scrolled back
//   OriginalStartRow  --> +----------------+  top of the real screen
//                         |  live screen   |  (RowsPerScreen rows)
//   last row          --> +----------------+
//
// The history wraps and scrolls exactly as the console does (a console
// wraps as soon as its last column is written), so that drawing the screen
// from the history gives back what the user saw.
#pragma once

#include <Protocol/HiiPackages.h>
#include <Protocol/SimpleTextOut.h>
#include <Uefi.h>

#define SHELL_CONSOLE_LOG_SIGNATURE 0x44506F63u  // "coPD"

typedef struct _SHELL_CONSOLE_LOG SHELL_CONSOLE_LOG;

struct _SHELL_CONSOLE_LOG {
  UINT32 Signature;
  // The interface in the system table; the record is found from it.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL LoggerConOut;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *OldConOut;
  EFI_HANDLE ReplacedConOutHandle;
  UINTN ScreenCount;
  // RowsPerScreen x ScreenCount rows of ColumnsPerScreen + 2 characters;
  // the two spare places of a row are always 0.
  CHAR16 *Buffer;
  UINTN BufferSize;
  UINTN OriginalStartRow;
  UINTN CurrentStartRow;
  UINTN RowsPerScreen;
  UINTN ColumnsPerScreen;
  // One attribute per cell: RowsPerScreen x ScreenCount x ColumnsPerScreen.
  INT32 *Attributes;
  UINTN AttribSize;
  // The logger's own cursor; CursorRow is a history row.
  EFI_SIMPLE_TEXT_OUTPUT_MODE HistoryMode;
  // FALSE after the user quit at a page break, until the next prompt.
  BOOLEAN OutputEnabled;
  UINTN PageRowCount;
};

// What the logger uses of the running shell. The pointers point at the
// shell's own state, which may come into being after the logger (the
// string package and the break event are made later in start-up), so the
// logger reads through them at every use. Every member may be NULL: no
// paging, no pause, console output on, no break event, no prompt text.
typedef struct {
  // Paging on; the logger clears it while it shows its prompt.
  BOOLEAN *PageBreakEnabled;
  // Set by the Ctrl-S notification; the logger clears it and waits.
  BOOLEAN *OutputPaused;
  // TRUE when the shell was started with "-noconsoleout".
  BOOLEAN (*NoConsoleOut)(VOID);
  // The shell protocol's ExecutionBreak event.
  EFI_EVENT *ExecutionBreak;
  // The shell's string package and the id of its page-break prompt.
  EFI_HII_HANDLE *HiiHandle;
  EFI_STRING_ID PagePromptId;
} SHELL_CONSOLE_LOG_SERVICES;

// Copies *Services; NULL unbinds every service.
VOID ConsoleLogBind(const SHELL_CONSOLE_LOG_SERVICES *Services);

// Puts a logger in place of the system table's console output: a new pool
// record over gST->ConOut keeping ScreenCount screens, its interface
// installed on ImageHandle and put into the system table (ConsoleOutHandle
// becomes ImageHandle; header CRC recomputed). Output starts enabled.
//   EFI_INVALID_PARAMETER  no console output, ScreenCount 0 or NULL out
//   EFI_OUT_OF_RESOURCES   no pool for the record or the history
//   otherwise the failing status of QueryMode or of the installation
// On failure nothing is changed and *ConsoleInfo is NULL.
EFI_STATUS ConsoleLogInstall(EFI_HANDLE ImageHandle, UINTN ScreenCount, SHELL_CONSOLE_LOG **ConsoleInfo);

// Puts the replaced console back into the system table (CRC recomputed),
// takes the interface off ImageHandle and frees the record. A NULL record or
// one without saved console is an assertion and EFI_INVALID_PARAMETER.
EFI_STATUS ConsoleLogUninstall(EFI_HANDLE ImageHandle, SHELL_CONSOLE_LOG *ConsoleInfo);

// Before every prompt of the main loop: output enabled again, no rows
// counted towards the next page break.
VOID ConsoleLogResetCounters(SHELL_CONSOLE_LOG *ConsoleInfo);

// Rebuilds the history empty for the replaced console's current mode: the
// geometry is asked of the console, both start rows become 0 and the
// logger's cursor and attribute are the console's. The failing QueryMode
// status, EFI_BAD_BUFFER_SIZE for a geometry whose sizes cannot be counted,
// or EFI_OUT_OF_RESOURCES; the history is then empty and stays unused
// until a rebuild succeeds.
EFI_STATUS ConsoleLogResetBuffers(SHELL_CONSOLE_LOG *ConsoleInfo);

// Draws the screen from the history rows from CurrentStartRow on. When not
// scrolled back, the logger's attribute and cursor are restored and the
// status of showing the cursor is returned; while scrolled back only the
// console's attribute is restored (the cursor stays hidden).
// EFI_INVALID_PARAMETER for a NULL record, EFI_NOT_READY without a history.
EFI_STATUS ConsoleLogRedraw(SHELL_CONSOLE_LOG *ConsoleInfo);

// PageDown (Forward) or PageUp: half a screen towards the live screen or
// back into the history, as far as the history goes; the screen is cleared
// and drawn again. A step of 0 rows does nothing (EFI_SUCCESS); a console
// that fails to clear leaves the view where it was and its status is
// returned. Output must only follow once the view is back on the live
// screen (Forward until CurrentStartRow equals OriginalStartRow, or a
// ClearScreen).
EFI_STATUS ConsoleLogScrollHistory(BOOLEAN Forward, SHELL_CONSOLE_LOG *ConsoleInfo);
