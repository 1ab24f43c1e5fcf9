// The output side of the shell library: printing with the shell's colour
// escapes, writing to the shell's standard output, the break test, hex dumps
// and the answer prompts.
//
// Colour escapes, read in the text after formatting: "%N" the attribute in
// force when the call began, "%E" yellow, "%H" bright white, "%B" light
// blue, "%V" light green, each over the starting background; "^%" is a
// literal "%". One call formats at most 7999 characters.
#pragma once

#include <Protocol/HiiPackages.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleFileSystem.h>
#include <Uefi.h>

// What the output side uses of the shell it is bound to. The binding code
// of the shell library fills it; every member may be NULL.
typedef struct {
  // A shell of this revision: writes go through Shell->WriteFile to
  // Parameters->StdOut, the break is Shell->ExecutionBreak. Both are needed.
  EFI_SHELL_PROTOCOL *Shell;
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters;
  // An older shell: its standard-output file, its count of redirections in
  // force (read at every write) and its break query.
  EFI_FILE_PROTOCOL *OldStdOut;
  const UINTN *OldRedirectionCount;
  BOOLEAN(EFIAPI *OldBreakRequested)(VOID);
} SHELL_OUTPUT_BINDING;

// Copies Binding (NULL unbinds everything).
VOID ShellOutputBind(const SHELL_OUTPUT_BINDING *Binding);

// Answer types of ShellPromptAnswer; a value above 5 acts as YesNo.
typedef enum {
  ShellPromptYesNo = 0,
  ShellPromptYesNoCancel = 1,
  ShellPromptFreeform = 2,
  ShellPromptQuitContinue = 3,
  ShellPromptYesNoAllCancel = 4,
  ShellPromptEnterContinue = 5,
} SHELL_PROMPT_TYPE;

// The 32-bit answer codes handed out in pool.
typedef enum {
  ShellPromptResponseYes = 0,
  ShellPromptResponseNo = 1,
  ShellPromptResponseCancel = 2,
  ShellPromptResponseQuit = 3,
  ShellPromptResponseContinue = 4,
  ShellPromptResponseAll = 5,
  ShellPromptResponseMax = 6,  // no answer yet
} SHELL_PROMPT_RESPONSE;

// Col and Row of -1 print at the cursor; otherwise the cursor is moved
// there first. Returns the status of the last write (EFI_SUCCESS when
// nothing was written), EFI_OUT_OF_RESOURCES when the work buffers cannot
// be had, EFI_BUFFER_TOO_SMALL when the format itself passes 7999
// characters, EFI_INVALID_PARAMETER for a NULL Format.
EFI_STATUS ShellPrintAtMarker(INT32 Col, INT32 Row, const CHAR16 *Format, VA_LIST Marker);
EFI_STATUS EFIAPI ShellPrintAt(INT32 Col, INT32 Row, const CHAR16 *Format, ...);

// Prints string StringId of HiiHandle (in Language, or the best language
// when NULL) as the format; EFI_DEVICE_ERROR, with nothing printed, when the
// string is missing.
EFI_STATUS EFIAPI ShellPrintHiiAt(INT32 Col, INT32 Row, const CHAR8 *Language, EFI_STRING_ID StringId,
                                  EFI_HII_HANDLE HiiHandle, ...);

// Writes String, without its terminator, to the shell's standard output.
// EFI_UNSUPPORTED (after an assertion) when no shell is bound.
EFI_STATUS ShellWriteToStdOut(const CHAR16 *String);

// TRUE when the user has asked the running command to stop. Asking does not
// take the request back: every later poll sees it too, until the shell
// clears it before its next command line.
BOOLEAN ShellBreakRequested(VOID);

// Rows of 16 bytes: Indent blanks, the offset, the bytes in hexadecimal and
// as characters.
VOID ShellHexDump(UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *Data);

// One row of a hex dump: the Count (at most SHELL_HEX_DUMP_ROW_BYTES) bytes
// as two upper-case digits and a blank each ('-' after the eighth) into Hex,
// and as characters into Text, where bytes from 0x20 to HighestShown stand
// for themselves and others are '.'. Both come back terminated.
#define SHELL_HEX_DUMP_ROW_BYTES 16
VOID ShellHexDumpRow(const UINT8 *Bytes, UINTN Count, UINT8 HighestShown, CHAR8 Hex[SHELL_HEX_DUMP_ROW_BYTES * 3 + 1],
                     CHAR8 Text[SHELL_HEX_DUMP_ROW_BYTES + 1]);

// Prints Prompt (may be NULL) and reads keys from the console input until
// the answer of Type is given. Response (may be NULL) receives a pool UINT32
// answer code, or for ShellPromptFreeform a pool string of the typed text.
// EFI_ABORTED on a break (no answer, except the text typed so far for
// ShellPromptFreeform), or the status of a failing key read.
EFI_STATUS ShellPromptAnswer(UINTN Type, const CHAR16 *Prompt, VOID **Response);
EFI_STATUS ShellPromptAnswerHii(UINTN Type, EFI_STRING_ID StringId, EFI_HII_HANDLE HiiHandle, VOID **Response);

// Copies Source to Destination (DestinationSize bytes, zeroed first),
// putting Replace where Find occurs, except, with SkipAfterCaret, right
// after a '^'. EFI_INVALID_PARAMETER for a NULL argument, an empty Find or
// an empty Source; EFI_BUFFER_TOO_SMALL when the result does not fit.
EFI_STATUS ShellCopyReplacing(const CHAR16 *Source, CHAR16 *Destination, UINTN DestinationSize, const CHAR16 *Find,
                              const CHAR16 *Replace, BOOLEAN SkipAfterCaret);

// Standard-format ("-sfo") records: the table name, then per field a comma
// and the field between double quotes, then CR LF. Inside a field '^' and
// '"' are written as "^^" and "^\"", the escapes the reader undoes, so any
// text survives the trip. A record is written whole, as it stands: the
// colour escapes of the print calls are not read in it.
typedef struct {
  CHAR16 *Text;     // pool, the record so far
  UINTN Length;     // characters in Text
  UINTN Capacity;   // characters Text has room for
  BOOLEAN Failed;   // an append ran out of pool
} SHELL_SFO_RECORD;

// A formatted field is cut at this many characters, terminator included.
#define SHELL_SFO_FORMAT_CHARS 128

// Starts Record with Table.
VOID ShellSfoBegin(SHELL_SFO_RECORD *Record, const CHAR16 *Table);
// Adds Value (NULL adds an empty field).
VOID ShellSfoAddField(SHELL_SFO_RECORD *Record, const CHAR16 *Value);
// Adds the text Format gives, for numbers and times; never pass outside
// text as Format.
VOID EFIAPI ShellSfoAddFieldFormat(SHELL_SFO_RECORD *Record, const CHAR16 *Format, ...);
// Writes the record to standard output and frees it: the write's status,
// or EFI_OUT_OF_RESOURCES (nothing written) when the record could not be
// built.
EFI_STATUS ShellSfoEnd(SHELL_SFO_RECORD *Record);
// The first record of every standard-format output: ShellCommand,"name".
EFI_STATUS ShellSfoWriteCommand(const CHAR16 *CommandName);
