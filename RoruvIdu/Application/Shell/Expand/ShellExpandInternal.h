// State and helpers shared by the files of the expansion.
#pragma once

#include "ShellExpand.h"

// The bound services (all NULL until bound).
extern SHELL_EXPAND_SERVICES gShellExpandServices;

// The longest string the expansion hands out, in characters before the
// terminator.
inline constexpr UINTN SHELL_EXPAND_MAX_LENGTH = PcdMaximumUnicodeStringLength;

// Finds the next unescaped Char at or after a position, with the answer of
// the last search kept: the walks over a line ask from positions that only
// move forward, so a cached answer saves rescanning the same text and keeps
// every walk linear. The answers are those of ShellFindUnescaped(Position).
typedef struct {
  CHAR16 Char;
  CONST CHAR16 *From;   // NULL: nothing cached yet
  CONST CHAR16 *Found;  // the answer from From; NULL: none up to the end
} SHELL_EXPAND_FINDER;

VOID ShellExpandFinderInit(SHELL_EXPAND_FINDER *Finder, CHAR16 Char);
CONST CHAR16 *ShellExpandFinderNext(SHELL_EXPAND_FINDER *Finder, CONST CHAR16 *Position);

// The first pipe at or after From, as ShellFindPipe sees the text from
// From on; Quotes is a finder for '"' shared by the searches of one line.
CONST CHAR16 *ShellExpandNextPipe(CONST CHAR16 *From, SHELL_EXPAND_FINDER *Quotes);

// Where the command word of the pipe segment at Start begins: after the
// ASCII-pipe marker (an 'a' followed by a blank or the end, right after the
// '|'; AfterPipe) and the blanks and tabs that follow.
CONST CHAR16 *ShellExpandSegmentBody(CONST CHAR16 *Start, CONST CHAR16 *End, BOOLEAN AfterPipe);

// A pool string built by appending; the first failure sticks in Status and
// every later append does nothing.
typedef struct {
  CHAR16 *Buffer;
  UINTN Length;    // characters, without the terminator
  UINTN Capacity;  // characters, with the terminator
  EFI_STATUS Status;
} SHELL_EXPAND_TEXT;

VOID ShellExpandTextInit(SHELL_EXPAND_TEXT *Text);
// Appends Count characters of Source (which must not lie in Text).
VOID ShellExpandTextAppend(SHELL_EXPAND_TEXT *Text, CONST CHAR16 *Source, UINTN Count);
// Hands the terminated string out (an empty one when nothing was appended)
// and returns EFI_SUCCESS, or frees everything and returns the failure.
EFI_STATUS ShellExpandTextFinish(SHELL_EXPAND_TEXT *Text, CHAR16 **Result);

// StrLen that stops looking after SHELL_EXPAND_MAX_LENGTH characters;
// SHELL_EXPAND_MAX_LENGTH + 1 means the string is too long.
UINTN ShellExpandLength(CONST CHAR16 *String);

// Replaces every occurrence of Find in the pool string *Line by Replace,
// except one directly after a '^' of the line (matches never overlap), into
// a new pool string of exactly the size the result needs; the old one is
// freed. Nothing is allocated when Find does not occur or is empty. On
// failure (EFI_OUT_OF_RESOURCES, or EFI_BUFFER_TOO_SMALL past the string
// limit) *Line is left as it was.
EFI_STATUS ShellExpandReplaceAll(CHAR16 **Line, CONST CHAR16 *Find, CONST CHAR16 *Replace);
