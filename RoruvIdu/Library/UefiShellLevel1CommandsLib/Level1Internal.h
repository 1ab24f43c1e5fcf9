// Shared pieces of the script control command set: its string package, the
// common start of every handler, the walks over a running script's lines
// that move it between the lines of a block, and the loop variables.
#pragma once

#include <Uefi.h>

#include <Library/ShellArgsLib.h>
#include <Library/ShellCommandLib.h>

#include "Level1CommandsStrings.h"

extern EFI_HII_HANDLE gShellLevel1HiiHandle;

// ---------------------------------------------------------------------------
// Handler starts
// ---------------------------------------------------------------------------
// Rebinds the shell library and prepares the command library, as the
// commands that parse their words do first.
VOID Level1Bind(VOID);
// Only prepares the command library: the commands that read the words of
// the bound parameters instance directly.
VOID Level1Prepare(VOID);
// Parses the words of the bound parameters instance. On a rejected word the
// unknown-flag message is printed, *Status set and NULL returned; a command
// without words gives an empty package.
SHELL_ARG_PACKAGE *Level1Parse(const CHAR16 *CommandName, const SHELL_OPTION_SPEC *Table, SHELL_STATUS *Status);
// The words of the line that runs, straight from the bound parameters
// instance; 0 words when none is bound. A word that is missing reads as
// empty text, never NULL.
UINTN Level1Argc(VOID);
const CHAR16 *Level1Argv(UINTN Index);
// The running script's current line; NULL when Script is NULL or stands
// before its first line or past its last.
SHELL_SCRIPT_LINE *Level1CurrentLine(const SHELL_SCRIPT *Script);
// The number of that line, 0 when there is none, in the form the
// "Line: %d" messages print.
INT32 Level1LineNumber(const SHELL_SCRIPT *Script);

// ---------------------------------------------------------------------------
// Block moves
// ---------------------------------------------------------------------------
// The direction of a walk over a script's lines: GetNodeAfter or
// GetNodeBefore.
typedef LIST_LINK *(*SCRIPT_WALK)(const LIST_LINK *List, const LIST_LINK *Node);

// Walks from the line after (or before) Script's current line to the line
// that closes the block it stands in: every OpenTag line met opens a
// block, every CloseTag line closes one. Without a Label the target is the
// CloseTag line that closes the current block (the count starts at 1);
// with a Label the target is a line whose first word is Label while no
// block opened during the walk is open (the count starts at 0). Words
// compare without regard to case. With WrapAround a second pass walks from
// the script's first line (last, walking back) up to the line the search
// began at, keeping the count. On the target, unless FindOnly, CurrentLine
// becomes the target or, with MovePast, the line the walk reaches after it
// (NULL past the end). FALSE when nothing was found or Script is NULL.
BOOLEAN ScriptSeekTag(SCRIPT_WALK Walk, const CHAR16 *CloseTag, const CHAR16 *OpenTag, const CHAR16 *Label,
                      SHELL_SCRIPT *Script, BOOLEAN MovePast, BOOLEAN FindOnly, BOOLEAN WrapAround);

// Whether the current line, an endif line, closes an if above it: the
// answer the backward search for its if would give, read from the script's
// matched blocks. FALSE when that cannot be told so (the line's word is not
// "endif", or out of pool), and then the search is made.
BOOLEAN IfEndifClosesKnown(SHELL_SCRIPT *Script, BOOLEAN *Closes);

// ---------------------------------------------------------------------------
// Loop variables (the script's LoopVariableList; names compare exactly)
// ---------------------------------------------------------------------------
BOOLEAN LoopVariableFind(const CHAR16 *Name, LIST_LINK *List);
// Replaces the value of Name, or adds Name at the end of the list.
// EFI_OUT_OF_RESOURCES leaves the list as it was.
EFI_STATUS LoopVariableSet(const CHAR16 *Name, const CHAR16 *Value, LIST_LINK *List);
// Unlinks and frees Name's entry; FALSE when there was none.
BOOLEAN LoopVariableRemove(const CHAR16 *Name, LIST_LINK *List);

// ---------------------------------------------------------------------------
// The numbers of "for %a run (start end [step])"
// ---------------------------------------------------------------------------
// TRUE when Text starts a number the range accepts: an optional '-', then a
// decimal digit, and at most six characters before the next blank when more
// text follows (the blank must stand within the first seven characters).
BOOLEAN ForNumberTextValid(const CHAR16 *Text);
// The number at Text up to the first blank, decimal or else hexadecimal;
// (UINTN)-1 when it is neither.
UINTN ForNumberValue(const CHAR16 *Text);

// ---------------------------------------------------------------------------
// Handlers
// ---------------------------------------------------------------------------
SHELL_STATUS EFIAPI StallCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ForCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI GotoCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI IfCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ShiftCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ExitCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ElseCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EndifCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EndforCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
