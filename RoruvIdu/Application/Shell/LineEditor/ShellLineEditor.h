// The console line editor behind the shell's standard input: it reads keys
// from the system table's console input, edits one line on the screen in
// insert or overwrite mode, keeps the command history, lists it with F7,
// completes file names with Tab and hands PageUp and PageDown to the
// console logger's scroll-back.
#pragma once

#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Protocol/HiiPackages.h>
#include <Protocol/Shell.h>

// What the editor uses of the running shell. Every member may be NULL,
// which acts as a shell without that service: no history, an insert mode of
// the editor's own, no completion, no scroll-back, no F7 prompt.
typedef struct {
  // The history: SHELL_BUFFER_NODE records (Buffer a pool copy of one line),
  // oldest first. The editor adds and removes nodes; the shell frees what
  // is left at exit.
  LIST_LINK *History;
  // The insert mode, kept by the shell across reads.
  BOOLEAN *InsertMode;
  // The shell's string package, for the F7 page prompt (its string 6).
  EFI_HII_HANDLE HiiHandle;
  // Completion: the current directory, the file search and its free, and
  // the directory test on a full name (EFI_SUCCESS for a directory).
  EFI_SHELL_GET_CUR_DIR GetCurDir;
  EFI_SHELL_FIND_FILES FindFiles;
  EFI_SHELL_FREE_FILE_LIST FreeFileList;
  EFI_STATUS (*PathIsDirectory)(CONST CHAR16 *FullName);
  // Scroll-back: one step of the logger's history view, towards older
  // screens (Forward FALSE) or back towards the live one (TRUE).
  EFI_STATUS (*ScrollHistory)(BOOLEAN Forward);
  // Leaves the scroll-back view: when the logger shows an older screen, the
  // console it replaced is cleared, the live start row is put back and the
  // screen redrawn from the logger's buffers.
  VOID (*EndScrollBack)(VOID);
} SHELL_LINE_EDITOR_SERVICES;

// Copies *Services; NULL unbinds every service.
VOID ShellLineEditorBind(CONST SHELL_LINE_EDITOR_SERVICES *Services);

// Reads one line from the console into Buffer. *BufferSize is the room in
// bytes; on return it is the size of the line in bytes without its
// terminator, and the line is always terminated within the buffer. The line
// holds at most the smaller of half the buffer less one and the screen's
// room after the prompt (its rows but one, less the prompt column) less one
// characters.
//   EFI_INVALID_PARAMETER  BufferSize or Buffer NULL
//   EFI_BUFFER_TOO_SMALL   *BufferSize below 4; it becomes 4
//   EFI_END_OF_FILE        console input has ended: its key event cannot be
//                          waited on, or a key never comes although the event
//                          keeps being signalled
//   other errors           a failing key read
// On every error the line is empty and *BufferSize 0 (4 for a small buffer).
// F7 lists the history and ends the read with an empty line.
EFI_STATUS ShellLineEditorRead(UINTN *BufferSize, CHAR16 *Buffer);
