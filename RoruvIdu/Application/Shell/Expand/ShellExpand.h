// Command-line expansion: aliases of command words, %name% references to
// shell variables and loop variables, the "^%" escape and the help request;
// with the quote- and caret-aware searches that the dispatcher and the pipe
// runner share, so that every piece of the shell agrees on where a pipe is.
//
// Escapes and quotes: '^' escapes the character after it (an escaped '%'
// neither starts nor ends a reference, an escaped double quote neither opens
// nor closes a quoted part, an escaped '|' is no pipe). A double-quoted part
// protects a '|' and a '%' pair that spans a quote, but not a reference
// wholly inside it.
//
// A pipe line is expanded once, as a whole: every pipe segment has the alias
// of its own first word and its own help request applied here, so the
// dispatcher runs the segments of an expanded line without expanding them
// again (a second pass would resolve "^%" twice and expand values that hold
// "%name%").
#pragma once

#include <Library/BaseLib.h>
#include <Library/ShellCommandLib.h>
#include <Protocol/Shell.h>
#include <Uefi.h>

// What the expansion uses of the shell. Every member may be NULL, which
// acts as a shell without that service (no variables, no aliases, no
// commands, no running script).
typedef struct {
  // NULL Name: the list of all names, each NUL-ended, the list ended by an
  // empty name; otherwise the value, or NULL when unknown. The shell keeps
  // ownership of every string.
  EFI_SHELL_GET_ENV GetEnv;
  // The aliased command text (Volatile is passed as NULL), or NULL.
  EFI_SHELL_GET_ALIAS GetAlias;
  // TRUE when Name is a built-in or dynamic command.
  BOOLEAN (*IsCommand)(CONST CHAR16 *Name);
  // The loop-variable list of the running script (SHELL_ALIAS_NODE entries:
  // Alias the text replaced, such as "%a", CommandString its value), or NULL
  // when no script runs.
  LIST_LINK *(*LoopVariables)(VOID);
} SHELL_EXPAND_SERVICES;

// Copies *Services; NULL unbinds every service.
VOID ShellExpandBind(CONST SHELL_EXPAND_SERVICES *Services);

// Expands the pool string *Line, in this order: blanks and tabs trimmed; the
// first word (up to a blank) of every pipe segment that is no command
// replaced by its alias text; "%name%" of every shell variable replaced,
// names in list order, so a value can bring in a reference that a later
// name replaces; the loop variables likewise; the name-shaped references
// left removed, except a '%' pair that spans a double quote; "^%" made "%";
// "help " put in front of every segment with a word that begins with "-?";
// trimmed again. An occurrence directly after a '^' is never replaced.
// A step that changes the line puts a new pool string in its place and
// frees the old one. The result is always whole: it is sized for every
// replacement, growing as cascaded values need.
//   EFI_INVALID_PARAMETER  Line or *Line NULL (also an assertion); nothing
//                          changed
//   EFI_OUT_OF_RESOURCES   an allocation failed
//   EFI_BUFFER_TOO_SMALL   the line, or an intermediate result, would pass
//                          the string limit of 1,000,000 characters
// On either of the last two *Line is freed and set to NULL: a line that
// cannot be expanded whole is never run.
EFI_STATUS ShellExpandLine(CHAR16 **Line);

// Removes leading and trailing blanks and tabs of *String in place, the
// leading ones by moving the rest forward. NULL String or *String is an
// assertion and EFI_INVALID_PARAMETER; otherwise EFI_SUCCESS.
EFI_STATUS ShellTrimBlanks(CHAR16 **String);

// The first occurrence of Find in String not directly preceded by '^' (with
// CheckEscape; an occurrence at String[0] is taken without looking before
// it), or NULL. NULL String or Find gives NULL; an empty Find gives String.
CHAR16 *ShellFindUnescaped(CONST CHAR16 *String, CONST CHAR16 *Find, BOOLEAN CheckEscape);

// The first character of String found in CharList, stepping over every
// Escape character together with the character after it (never over the
// terminator); the terminating NUL when there is none. NULL String or
// CharList gives NULL.
CHAR16 *ShellFindUnescapedChar(CONST CHAR16 *String, CONST CHAR16 *CharList, CHAR16 Escape);

// The first pipe of Line: a '|' that is not escaped and not inside a pair of
// double quotes (an unclosed quote protects nothing). NULL when there is
// none or Line is NULL. The pipe runner cuts lines here.
CHAR16 *ShellFindPipe(CONST CHAR16 *Line);

// TRUE when ShellFindPipe finds a pipe in Line.
BOOLEAN ShellLineHasPipe(CONST CHAR16 *Line);
