// parse [file] table column [-i instance] [-s instance]: one column of the
// standard-format records that another command wrote, from a file or from
// redirected or piped standard input.
#include "Level2SystemInternal.h"
#include "SfoField.h"

#include <Library/BaseLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>

namespace {

const SHELL_OPTION_SPEC kParseOptions[] = {{u"-i", OptionValue}, {u"-s", OptionValue}, {NULL, OptionKindEnd}};

constexpr UINTN kAllInstances = 0;

BOOLEAN StartsWith(const CHAR16 *Line, const CHAR16 *Prefix) {
  UINTN Length = StrLen(Prefix);
  return StrCompareN(Line, Prefix, Length) == 0;
}

// Standard input counts only when it is redirected or a pipe: those files
// know their position. The console's does not, and reading it would run
// the line editor, so parse at the prompt would wait for typed text and
// swallow it.
BOOLEAN StdInInUse(SHELL_FILE_HANDLE *Handle) {
  SHELL_FILE_HANDLE StdIn = NULL;
  if (EFI_ERROR(ShellOpenPath(u">i", &StdIn, EFI_FILE_MODE_READ)) || StdIn == NULL) {
    return FALSE;
  }
  UINT64 Position = 0;
  if (EFI_ERROR(ShellHandleGetPosition(StdIn, &Position))) {
    return FALSE;
  }
  CHAR16 First = 0;
  UINTN Size = sizeof(First);
  EFI_STATUS Read = ShellHandleRead(StdIn, &Size, &First);
  ShellHandleSetPosition(StdIn, Position);
  if (EFI_ERROR(Read) || Size != sizeof(First)) {
    return FALSE;
  }
  *Handle = StdIn;
  return TRUE;
}

// Prints column Column of Line; FALSE when the line has no such column.
BOOLEAN PrintColumn(CHAR16 *Line, UINTN Column) {
  CHAR16 *Value = NULL;
  if (!SfoFieldAt(Line, Column, &Value)) {
    return FALSE;
  }
  ShellPrintAt(-1, -1, u"%s\r\n", Value);
  return TRUE;
}

SHELL_STATUS ParseRecords(SHELL_FILE_HANDLE File, BOOLEAN FromStdIn, const CHAR16 *Table, UINTN Column,
                          UINTN TableInstance, UINTN CommandInstance) {
  BOOLEAN Ascii = FALSE;
  UINTN Commands = 0;
  while (Commands < CommandInstance) {
    PoolPtr<CHAR16> Line(ShellFileHandleReadLineAlloc(File, &Ascii));
    if (Line.Get() == NULL || (FromStdIn && Line[0] == 0)) {
      return SHELL_SUCCESS;
    }
    if (StartsWith(Line.Get(), u"ShellCommand,")) {
      Commands++;
    }
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  UINTN Rows = 0;
  for (;;) {
    PoolPtr<CHAR16> Line(ShellFileHandleReadLineAlloc(File, &Ascii));
    if (Line.Get() == NULL || Line[0] == 0 || StartsWith(Line.Get(), u"ShellCommand,")) {
      break;
    }
    if (!StartsWith(Line.Get(), Table)) {
      continue;
    }
    Rows++;
    if (TableInstance != kAllInstances && Rows != TableInstance) {
      continue;
    }
    // A missing column is reported for each row that lacks it; the rows
    // after it are still read.
    if (!PrintColumn(Line.Get(), Column)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_VALUE, gShellLevel2HiiHandle, u"parse", u"Column Index");
      Status = SHELL_INVALID_PARAMETER;
    }
  }
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI ParseCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level2Parse(u"parse", kParseOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  SHELL_FILE_HANDLE StdIn = NULL;
  BOOLEAN FromStdIn = StdInInUse(&StdIn);
  UINTN Wanted = FromStdIn ? 3 : 4;
  UINTN Words = ShellArgsPositionalCount(Package);
  if (Words < Wanted) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellLevel2HiiHandle, u"parse");
    Status = SHELL_INVALID_PARAMETER;
  } else if (Words > Wanted) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel2HiiHandle, u"parse");
    Status = SHELL_INVALID_PARAMETER;
  } else {
    const CHAR16 *FileName = FromStdIn ? u">i" : ShellArgsPositional(Package, 1);
    const CHAR16 *Table = ShellArgsPositional(Package, Wanted - 2);
    UINTN Column = ShellStrToValue(ShellArgsPositional(Package, Wanted - 1));
    const CHAR16 *TableWord = ShellArgsFlagValue(Package, u"-i");
    const CHAR16 *CommandWord = ShellArgsFlagValue(Package, u"-s");
    UINTN TableInstance = TableWord != NULL ? ShellStrToValue(TableWord) : kAllInstances;
    UINTN CommandInstance = CommandWord != NULL ? ShellStrToValue(CommandWord) : 1;
    SHELL_FILE_HANDLE File = StdIn;
    ShellFileOwner Opened;
    if (!FromStdIn) {
      if (EFI_ERROR(ShellOpenPath(FileName, &File, EFI_FILE_MODE_READ)) || File == NULL) {
        File = NULL;
      } else {
        Opened.Reset(File);
      }
    }
    if (File == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellLevel2HiiHandle, u"parse", FileName);
      Status = SHELL_NOT_FOUND;
    } else if (!FromStdIn && EfiFileIsDirectory((EFI_FILE_HANDLE)File) == EFI_SUCCESS) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NOT_A_FILE, gShellLevel2HiiHandle, u"parse", FileName);
      Status = SHELL_NOT_FOUND;
    } else {
      Status = ParseRecords(File, FromStdIn, Table, Column, TableInstance, CommandInstance);
    }
  }
  ShellArgsFree(Package);
  return Status;
}
