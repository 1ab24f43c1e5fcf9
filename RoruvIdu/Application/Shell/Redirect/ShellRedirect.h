// Pipes and redirection: the twenty redirection operators of a command line,
// cut off the line, checked, opened and put in place of the standard handles
// of the shell's parameters instance and of the system table's consoles for
// the time the command runs; and the pipe runner, which runs the left side of
// a '|' into an in-memory file and the right side with that file as its
// input.
//
// The operators, each found with one blank before and one after it:
//
//   standard output   >  1>  >>  1>>    (Unicode text, a 0xFEFF tag first)
//                     >a 1>a >>a 1>>a   (ASCII text, no tag)
//                     >v 1>v >>v 1>>v   (into a shell variable)
//   standard error    2>  2>>  2>a  2>v  2>>v
//   standard input    <  <a  <v
//
// A name matching "NUL" (or "NULL") drops what is written to it.
#pragma once

#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Protocol/HiiPackages.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

// One active pipe, on the shell's list of pipes with the innermost first.
// While the left side runs, SplitStdOut collects its output and SplitStdInput
// is the input the whole pipe line was given (NULL at the outermost level);
// while the right side runs, SplitStdInput is the collected output and
// SplitStdOut is NULL.
typedef struct {
  LIST_LINK Link;
  SHELL_FILE_HANDLE SplitStdOut;
  SHELL_FILE_HANDLE SplitStdInput;
} SPLIT_LIST;

// The shell's own texts this code prints (the ids of the shell's string
// package are fixed).
inline constexpr EFI_STRING_ID kShellRedirectStrInvalidPipe = 13;  // "Invalid use of pipe (|)."
inline constexpr EFI_STRING_ID kShellRedirectStrUnable = 14;       // "Unable to redirect file."
inline constexpr EFI_STRING_ID kShellRedirectStrRedundant = 15;    // "Redundant redirection specified."

// What redirection and pipes use of the running shell. Every member may be
// NULL: no line runner makes ShellRunPipe answer EFI_UNSUPPORTED, no list
// of pipes means none is active (and ShellRunPipe is EFI_UNSUPPORTED), no
// flag or printer means nothing is set or printed.
typedef struct {
  // Runs one side of a pipe line. The pipe runner calls it with a NULL
  // CommandStatus and Expanded TRUE: the whole line was expanded once
  // before it was cut.
  EFI_STATUS (*RunLine)(const CHAR16 *Line, EFI_STATUS *CommandStatus, BOOLEAN Expanded);
  // The shell's list of SPLIT_LIST records, innermost first.
  LIST_LINK *SplitList;
  // Set while "<a" is in force, FALSE otherwise.
  BOOLEAN *AsciiInputRedirect;
  // Where the shell keeps its string package's handle (read at every print).
  EFI_HII_HANDLE *HiiHandle;
  // Prints a string of that package; called as (-1, -1, NULL, Id, Handle).
  EFI_STATUS(EFIAPI *PrintHii)(INT32 Col, INT32 Row, const CHAR8 *Language, EFI_STRING_ID StringId,
                               EFI_HII_HANDLE HiiHandle, ...);
} SHELL_REDIRECT_SERVICES;

// Copies *Services; NULL unbinds every service.
VOID ShellRedirectBind(const SHELL_REDIRECT_SERVICES *Services);

// What one command line's redirection changed: the handles and consoles as
// they were before, and what it made, which ShellRedirectRestore gives back.
// Zero it, or let ShellRedirectApply fill it; nothing in it is for the
// caller to change.
typedef struct {
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters;
  EFI_SYSTEM_TABLE *SystemTable;
  SHELL_FILE_HANDLE SavedStdIn;
  SHELL_FILE_HANDLE SavedStdOut;
  SHELL_FILE_HANDLE SavedStdErr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *SavedConIn;
  EFI_HANDLE SavedConsoleInHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *SavedConOut;
  EFI_HANDLE SavedConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *SavedStdErrOut;
  EFI_HANDLE SavedStandardErrorHandle;
  BOOLEAN SavedAsciiInput;
  // Opened by this line (closed again by the restore), and the file under
  // each that is an ASCII wrapper.
  SHELL_FILE_HANDLE OpenedStdIn;
  SHELL_FILE_HANDLE OpenedStdOut;
  SHELL_FILE_HANDLE OpenedStdErr;
  SHELL_FILE_HANDLE WrappedStdIn;
  SHELL_FILE_HANDLE WrappedStdOut;
  SHELL_FILE_HANDLE WrappedStdErr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *MadeConIn;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *MadeConOut;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *MadeStdErr;
  BOOLEAN Active;
} SHELL_REDIRECT_STATE;

// The redirection step of one command line. Saves the standard handles of
// Parameters and the consoles of SystemTable in *State, puts the active
// pipe's ends in place, cuts Line (a writable string) at its first operator
// (every word after it belongs to the redirections), checks the operators
// and their targets, opens the targets and puts them in place: the handle
// in Parameters, a text console over it in SystemTable (its CRC-32 made
// again). On an error the message (redundant operator, or unable to
// redirect) has been printed and the command must not run; in every case
// ShellRedirectRestore(State) must follow.
//   EFI_SUCCESS            nothing, or every redirection, in place
//   EFI_NOT_FOUND          an operator given twice (or an input that an
//                          open does not find)
//   EFI_INVALID_PARAMETER  a bad combination or target, including a
//                          variable that only the shell sets, a
//                          non-volatile one, or an empty input variable
//   EFI_OUT_OF_RESOURCES   memory ran out
//   EFI_UNSUPPORTED        a redirection without a bound shell protocol
//   other                  the failing open's (or variable store's) status
// NULL Line, Parameters, SystemTable or State is EFI_INVALID_PARAMETER
// with nothing changed.
EFI_STATUS ShellRedirectApply(CHAR16 *Line, EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, EFI_SYSTEM_TABLE *SystemTable,
                              SHELL_REDIRECT_STATE *State);

// Puts back everything ShellRedirectApply changed: the consoles (with the
// table's CRC-32), the three handles, the "<a" flag; uninstalls the consoles
// it made and closes the files it opened (never an end of the pipe, which
// its runner closes). State is zeroed; a second call does nothing.
VOID ShellRedirectRestore(SHELL_REDIRECT_STATE *State);

// Runs a line holding a pipe: the text before the first pipe with its
// output collected in an in-memory file (ASCII when the text after the pipe
// starts with "a" and a blank), then the text after it with that file as
// its input; further pipes in that text chain the same way. A pipe line met
// while an enclosing pipe still collects output (a script with a pipe, run
// on the left side of one) is refused with EFI_UNSUPPORTED before anything
// is made. EFI_INVALID_PARAMETER for an empty side; the left side's error,
// else the right side's result.
EFI_STATUS ShellRunPipe(const CHAR16 *Line);

// The target name in Text, the text after an operator: leading blanks
// skipped, then either the text between double quotes or the text up to
// the next blank. The end is overwritten with NUL. NULL for a NULL Text or
// an empty name.
CHAR16 *ShellRedirectTrimFileName(CHAR16 *Text);
// As ShellRedirectTrimFileName, but a name starting with '%' loses it and
// ends at the next '%'.
CHAR16 *ShellRedirectTrimVarName(CHAR16 *Text);

// EFI_SUCCESS when the named file starts with the bytes FF FE; else
// EFI_BUFFER_TOO_SMALL (also when two bytes cannot be read); an open's error
// as it comes. The file is opened for reading through gEfiShellProtocol and
// closed again.
EFI_STATUS ShellFileHasUnicodeTag(const CHAR16 *FileName);
// Writes FF FE through gEfiShellProtocol's WriteFile; a short write is
// EFI_DEVICE_ERROR.
EFI_STATUS ShellFileWriteUnicodeTag(SHELL_FILE_HANDLE Handle);
