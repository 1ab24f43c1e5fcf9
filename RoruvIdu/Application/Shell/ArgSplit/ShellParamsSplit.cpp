// Argument vectors of the shell parameters protocol: splitting a line into
// one, and swapping the vector of an instance for the life of one command.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "ShellArgSplit.h"

namespace {

BOOLEAN ShellParamsIsTrimmed(CHAR16 Char) { return Char == u' ' || Char == u'\t'; }

// Blanks and tabs off both ends, in place.
VOID ShellParamsTrim(CHAR16 *Line) {
  UINTN Length = StrLen(Line);
  while (Length > 0 && ShellParamsIsTrimmed(Line[Length - 1])) {
    Length--;
  }
  UINTN Lead = 0;
  while (Lead < Length && ShellParamsIsTrimmed(Line[Lead])) {
    Lead++;
  }
  for (UINTN Index = Lead; Index < Length; Index++) {
    Line[Index - Lead] = Line[Index];
  }
  Line[Length - Lead] = u'\0';
}

BOOLEAN ShellParamsMoreWords(const CHAR16 *Walker) { return Walker != NULL && *Walker != u'\0'; }

// The words of a trimmed line, read as the filling pass will read them: the
// quote handling does not move word boundaries, so both passes agree. Only
// the boundaries count here, so the reader is given room for no character
// and copies none: the word's end is found in the line either way.
UINTN ShellParamsCountWords(CHAR16 *Line, CHAR16 *Word) {
  UINTN Count = 0;
  CHAR16 *Walker = Line;
  while (ShellParamsMoreWords(Walker)) {
    if (EFI_ERROR(ShellParamsNextToken(&Walker, Word, sizeof(CHAR16), TRUE))) {
      break;
    }
    Count++;
  }
  return Count;
}

EFI_STATUS ShellParamsFill(CHAR16 *Line, CHAR16 *Word, UINTN WordSize, BOOLEAN StripQuotes, UINTN Count,
                           CHAR16 **Argv, UINTN *Argc) {
  CHAR16 *Walker = Line;
  while (ShellParamsMoreWords(Walker)) {
    // The reader ends the word it copies, and only that much is copied on.
    if (EFI_ERROR(ShellParamsNextToken(&Walker, Word, WordSize, StripQuotes))) {
      return EFI_INVALID_PARAMETER;
    }
    // Cannot happen while both passes agree; it keeps the array in bounds
    // if they ever do not.
    ASSERT(*Argc < Count);
    if (*Argc >= Count) {
      return EFI_INVALID_PARAMETER;
    }
    CHAR16 *Copy = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Word), Word));
    if (Copy == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Argv[(*Argc)++] = Copy;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ShellParamsSplitCommandLine(const CHAR16 *CommandLine, BOOLEAN StripQuotes, CHAR16 ***Argv,
                                       UINTN *Argc) {
  ASSERT(Argv != nullptr);
  ASSERT(Argc != nullptr);
  if (Argv == NULL || Argc == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Argv = NULL;
  *Argc = 0;
  if (CommandLine == NULL || *CommandLine == u'\0') {
    return EFI_SUCCESS;
  }
  UINTN LineSize = StrSize(CommandLine);
  PoolPtr<CHAR16> Line(static_cast<CHAR16 *>(PoolAllocCopy(LineSize, CommandLine)));
  if (Line.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  ShellParamsTrim(Line.Get());
  // No word is longer than the line it came from.
  PoolPtr<CHAR16> Word(static_cast<CHAR16 *>(PoolAllocZero(LineSize)));
  if (Word.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Count = ShellParamsCountWords(Line.Get(), Word.Get());
  if (Count > 0) {
    *Argv = static_cast<CHAR16 **>(PoolAllocZero(Count * sizeof(CHAR16 *)));
    if (*Argv == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  if (!EFI_ERROR(Status)) {
    // Run even for Count 0: a first word with an unclosed quote must still
    // be reported.
    Status = ShellParamsFill(Line.Get(), Word.Get(), LineSize, StripQuotes, Count, *Argv, Argc);
  }
  ASSERT(Count >= *Argc);
  return Status;
}

VOID ShellParamsFreeArgv(CHAR16 **Argv, UINTN Argc) {
  if (Argv == NULL) {
    return;
  }
  for (UINTN Index = 0; Index < Argc; Index++) {
    if (Argv[Index] != NULL) {
      PoolFree(Argv[Index]);
    }
  }
  PoolFree(Argv);
}

VOID ShellParamsRestoreArgs(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, CHAR16 ***SavedArgv,
                            UINTN *SavedArgc) {
  ASSERT(ShellParameters != nullptr);
  ASSERT(SavedArgv != nullptr);
  ASSERT(SavedArgc != nullptr);
  if (ShellParameters == NULL || SavedArgv == NULL || SavedArgc == NULL) {
    return;
  }
  ShellParamsFreeArgv(ShellParameters->Argv, ShellParameters->Argc);
  ShellParameters->Argv = *SavedArgv;
  ShellParameters->Argc = *SavedArgc;
  *SavedArgv = NULL;
  *SavedArgc = 0;
}

EFI_STATUS ShellParamsReplaceArgs(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, const CHAR16 *CommandLine,
                                  BOOLEAN StripQuotes, CHAR16 ***SavedArgv, UINTN *SavedArgc) {
  if (ShellParameters == NULL || SavedArgv == NULL || SavedArgc == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 **NewArgv = NULL;
  UINTN NewArgc = 0;
  EFI_STATUS Status = ShellParamsSplitCommandLine(CommandLine, StripQuotes, &NewArgv, &NewArgc);
  if (EFI_ERROR(Status)) {
    ShellParamsFreeArgv(NewArgv, NewArgc);
    return Status;
  }
  *SavedArgv = ShellParameters->Argv;
  *SavedArgc = ShellParameters->Argc;
  ShellParameters->Argv = NewArgv;
  ShellParameters->Argc = NewArgc;
  return EFI_SUCCESS;
}

VOID ShellSystemTableCrcUpdate(EFI_TABLE_HEADER *TableHeader) {
  ASSERT(TableHeader != nullptr);
  ASSERT(gBS != nullptr);
  if (TableHeader == NULL || gBS == NULL) {
    return;
  }
  UINT32 Crc = 0;
  TableHeader->CRC32 = 0;
  gBS->CalculateCrc32(TableHeader, TableHeader->HeaderSize, &Crc);
  TableHeader->CRC32 = Crc;
}
