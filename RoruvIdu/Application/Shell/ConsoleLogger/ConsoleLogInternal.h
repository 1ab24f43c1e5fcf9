// What the logger's files share: the bound services, the record behind an
// interface, the history operations and the ordinary functions behind the
// protocol members.
#pragma once

#include "ShellConsoleLogger.h"

extern SHELL_CONSOLE_LOG_SERVICES gConsoleLogServices;

// The record behind an interface the logger handed out; NULL (after the
// signature assertion) when This is NULL or not a logger's.
SHELL_CONSOLE_LOG *ConsoleLogFromInterface(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);

BOOLEAN ConsoleLogNoConsoleOut(VOID);

// TRUE when the record holds a usable history (a rebuild succeeded).
BOOLEAN ConsoleLogHasHistory(const SHELL_CONSOLE_LOG *Log);

// Adds Text to the history at the logger's cursor, as the console has just
// shown it. Nothing happens without a history.
VOID ConsoleLogAppend(SHELL_CONSOLE_LOG *Log, const CHAR16 *Text);

// The screen after the console cleared it: the history rows of the real
// screen and below become blanks of Attribute, the view returns to the live
// screen and the cursor goes to its top left cell.
VOID ConsoleLogBlankScreen(SHELL_CONSOLE_LOG *Log, INT32 Attribute);

// Prints Text on the replaced console and, when that succeeds, adds it to
// the history; the status of the print.
EFI_STATUS ConsoleLogOutputSplit(SHELL_CONSOLE_LOG *Log, CHAR16 *Text);

// The members, as ordinary functions over the record.
EFI_STATUS ConsoleLogReset(SHELL_CONSOLE_LOG *Log, BOOLEAN ExtendedVerification);
EFI_STATUS ConsoleLogOutputString(SHELL_CONSOLE_LOG *Log, CHAR16 *String);
EFI_STATUS ConsoleLogSetMode(SHELL_CONSOLE_LOG *Log, UINTN ModeNumber);
EFI_STATUS ConsoleLogSetAttribute(SHELL_CONSOLE_LOG *Log, UINTN Attribute);
EFI_STATUS ConsoleLogClearScreen(SHELL_CONSOLE_LOG *Log);
EFI_STATUS ConsoleLogSetCursorPosition(SHELL_CONSOLE_LOG *Log, UINTN Column, UINTN Row);
EFI_STATUS ConsoleLogEnableCursor(SHELL_CONSOLE_LOG *Log, BOOLEAN Visible);
