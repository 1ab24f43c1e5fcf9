// Command-line words and the argument vectors of the shell parameters
// protocol: the word reader, the splitter built on it, the putting back of a
// saved vector, and the CRC refresh after a change of the system table.
//
// Word syntax: words are separated by blanks only (a tab belongs to a word);
// a double quote opens a quoted part, which may sit inside a word, up to the
// next unescaped double quote; '^' escapes the character after it. In a word
// handed out every '^' is removed and its follower kept as it is; double
// quotes are removed only when StripQuotes is TRUE.
#pragma once

#include <Protocol/ShellParameters.h>
#include <Uefi.h>

// Copies the next word at *Walker into Buffer (BufferSize in bytes, at most
// BufferSize / 2 - 1 characters kept, always terminated) and moves *Walker
// to the blank or NUL after the word.
//   EFI_INVALID_PARAMETER  Walker, *Walker or Buffer NULL, or BufferSize
//                          below one character; or only blanks left, in
//                          which case *Walker becomes NULL
//   EFI_NOT_FOUND          a quoted part has no closing quote; *Walker
//                          becomes NULL
EFI_STATUS ShellParamsNextToken(CHAR16 **Walker, CHAR16 *Buffer, UINTN BufferSize, BOOLEAN StripQuotes);

// Builds a new vector of pool strings from CommandLine. A NULL or blank line
// gives *Argc 0 and *Argv NULL. On EFI_OUT_OF_RESOURCES, or
// EFI_INVALID_PARAMETER for a word that cannot be read (an unclosed quote),
// the words stored so far stay in *Argv with their count in *Argc, and the
// caller frees them (ShellParamsFreeArgv). NULL Argv or Argc is an assertion
// and EFI_INVALID_PARAMETER.
EFI_STATUS ShellParamsSplitCommandLine(const CHAR16 *CommandLine, BOOLEAN StripQuotes, CHAR16 ***Argv,
                                       UINTN *Argc);

// Frees Argc strings of Argv and Argv itself; NULL entries and a NULL Argv
// are skipped.
VOID ShellParamsFreeArgv(CHAR16 **Argv, UINTN Argc);

// Frees the instance's current vector, puts *SavedArgv and *SavedArgc in its
// place and clears the saved pair (NULL and 0), so the vector handed to a
// command never outlives it. Any NULL pointer is an assertion and changes
// nothing.
VOID ShellParamsRestoreArgs(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, CHAR16 ***SavedArgv,
                            UINTN *SavedArgc);

// Replaces the instance's vector with the words of CommandLine and hands the
// old vector out through *SavedArgv and *SavedArgc for a later
// ShellParamsRestoreArgs. On failure the instance and the saved pair are
// unchanged and no pool is kept. NULL ShellParameters, SavedArgv or
// SavedArgc is EFI_INVALID_PARAMETER.
EFI_STATUS ShellParamsReplaceArgs(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, const CHAR16 *CommandLine,
                                  BOOLEAN StripQuotes, CHAR16 ***SavedArgv, UINTN *SavedArgc);

// Sets the header's CRC to 0, then to the CRC-32 of HeaderSize bytes of the
// table, through gBS->CalculateCrc32. A NULL header or gBS is an assertion
// and changes nothing.
VOID ShellSystemTableCrcUpdate(EFI_TABLE_HEADER *TableHeader);
