// Putting one line's redirections in place and taking them away again.
//
// The plan is checked as a whole before anything is opened, deleted or
// created, so a refused line leaves every file and variable as it was.
// Whatever the opening makes is written into the state the moment it
// exists, so a failure half-way is undone by the same restore as a success.
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "../ArgSplit/ShellArgSplit.h"
#include "../StdFiles/ShellStdFiles.h"
#include "ShellEnvStore.h"
#include "ShellRedirectInternal.h"

namespace {

constexpr UINT64 kWriteMode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// The open of such a name hands out the null file.
BOOLEAN IsNulName(const CHAR16 *Name) {
  return ShellCommandStriColl(Name, u"NUL") == 0 || ShellCommandStriColl(Name, u"NULL") == 0;
}

BOOLEAN SameName(const CHAR16 *A, const CHAR16 *B) {
  return A != NULL && B != NULL && ShellCommandStriColl(A, B) == 0;
}

// An output variable may be one the user could set: not one that only the
// shell sets, not a non-volatile one (which would outlive the line).
EFI_STATUS CheckOutputVariable(const CHAR16 *Name) {
  if (Name == NULL) {
    return EFI_SUCCESS;
  }
  if (ShellEnvIsReadOnly(Name)) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Volatile = TRUE;
  EFI_STATUS Status = ShellEnvIsVolatile(Name, &Volatile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Volatile ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// An append continues the file's kind of text: Unicode after a tag, ASCII
// without one. An empty file takes either.
EFI_STATUS CheckAppend(const SHELL_REDIRECT_STREAM &Stream) {
  if (Stream.File == NULL || !Stream.Append || IsNulName(Stream.File)) {
    return EFI_SUCCESS;
  }
  RedirectFileKind Kind = RedirectFileKind::Missing;
  EFI_STATUS Status = RedirectFileKindOf(Stream.File, &Kind);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if ((Kind == RedirectFileKind::Untagged && !Stream.Ascii) || (Kind == RedirectFileKind::Tagged && Stream.Ascii)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// A directory is no stream of text, empty or not: an output file is deleted
// before it is opened, which would take an empty directory away and leave a
// file in its place.
EFI_STATUS CheckNotDirectory(const SHELL_REDIRECT_STREAM &Stream) {
  if (Stream.File == NULL || IsNulName(Stream.File)) {
    return EFI_SUCCESS;
  }
  // A name that cannot be opened is left to the open that needs it; one
  // that could not be looked at for want of memory could be either.
  SHELL_FILE_HANDLE File = NULL;
  EFI_STATUS Status = gEfiShellProtocol->OpenFileByName(Stream.File, &File, EFI_FILE_MODE_READ);
  if (Status == EFI_OUT_OF_RESOURCES) {
    return Status;
  }
  if (EFI_ERROR(Status) || File == NULL) {
    return EFI_SUCCESS;
  }
  EFI_FILE_INFO *Info = gEfiShellProtocol->GetFileInfo(File);
  gEfiShellProtocol->CloseFile(File);
  // Without its record the target could be either.
  if (Info == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  BOOLEAN Directory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  PoolFree(Info);
  return Directory ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS CheckPlan(const SHELL_REDIRECT_PLAN &Plan, const CHAR16 *Line, const SPLIT_LIST *Pipe) {
  if (SameName(Plan.Err.File, Plan.Out.File) || SameName(Plan.Err.File, Plan.In.File) ||
      SameName(Plan.Out.File, Plan.In.File) || SameName(Plan.Err.Var, Plan.In.Var) ||
      SameName(Plan.Out.Var, Plan.In.Var) || SameName(Plan.Err.Var, Plan.Out.Var)) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Input = Plan.In.File != NULL || Plan.In.Var != NULL;
  BOOLEAN Output = Plan.Out.File != NULL || Plan.Out.Var != NULL;
  BOOLEAN Error = Plan.Err.File != NULL || Plan.Err.Var != NULL;
  if (Pipe != NULL && ((Pipe->SplitStdInput != NULL && Input) || (Pipe->SplitStdOut != NULL && Output))) {
    return EFI_INVALID_PARAMETER;
  }
  const SHELL_REDIRECT_STREAM *Streams[] = {&Plan.Err, &Plan.Out, &Plan.In};
  for (const SHELL_REDIRECT_STREAM *Stream : Streams) {
    if (Stream->File != NULL && Stream->Var != NULL) {
      return EFI_INVALID_PARAMETER;
    }
  }
  EFI_STATUS Status = CheckOutputVariable(Plan.Err.Var);
  if (!EFI_ERROR(Status)) {
    Status = CheckOutputVariable(Plan.Out.Var);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Reconnecting every console would take the redirected ones away
  // under the command.
  if ((Output || Error) && StrStr(Line, u"connect -r") != NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (const SHELL_REDIRECT_STREAM *Stream : Streams) {
    Status = CheckNotDirectory(*Stream);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Status = CheckAppend(Plan.Err);
  if (!EFI_ERROR(Status)) {
    Status = CheckAppend(Plan.Out);
  }
  return Status;
}

// A new pool ">v" + Name, the shell's file name of a variable.
CHAR16 *VariableFileName(const CHAR16 *Name) {
  UINTN Length = StrLen(Name);
  CHAR16 *Path = (CHAR16 *)PoolAlloc((Length + 3) * sizeof(CHAR16));
  if (Path != NULL) {
    Path[0] = u'>';
    Path[1] = u'v';
    MemCopy(Path + 2, Name, (Length + 1) * sizeof(CHAR16));
  }
  return Path;
}

EFI_STATUS OpenVariable(const CHAR16 *Name, UINT64 Mode, SHELL_FILE_HANDLE *File) {
  CHAR16 *Path = VariableFileName(Name);
  if (Path == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = gEfiShellProtocol->OpenFileByName(Path, File, Mode);
  PoolFree(Path);
  return Status;
}

// A stream's handle as opened, and the file under it when it is wrapped.
struct Slot {
  SHELL_FILE_HANDLE *Opened;
  SHELL_FILE_HANDLE *Wrapped;
};

// Wraps *File for ASCII text; the file under the wrapper is remembered so
// the restore can let the shell forget it before the wrapper closes it.
EFI_STATUS WrapAscii(Slot Where) {
  EFI_FILE_PROTOCOL *Wrapper = ShellWrappedFileCreate((EFI_FILE_PROTOCOL *)*Where.Opened);
  if (Wrapper == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Where.Wrapped = *Where.Opened;
  *Where.Opened = Wrapper;
  return EFI_SUCCESS;
}

// An output file: made empty without append, its end found with append, a
// tag at the start of a new Unicode text.
EFI_STATUS OpenOutputFile(const SHELL_REDIRECT_STREAM &Stream, Slot Where) {
  BOOLEAN Nul = IsNulName(Stream.File);
  // A missing file needs no delete, so its failure counts only when the
  // file is still there.
  EFI_STATUS Deleted = EFI_SUCCESS;
  if (!Stream.Append && !Nul) {
    Deleted = gEfiShellProtocol->DeleteFileByName(Stream.File);
  }
  EFI_STATUS Status = gEfiShellProtocol->OpenFileByName(Stream.File, Where.Opened, kWriteMode);
  if (EFI_ERROR(Status)) {
    *Where.Opened = NULL;
    return Status;
  }
  if (*Where.Opened == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Nul) {
    return EFI_SUCCESS;
  }
  UINT64 Size = 0;
  Status = gEfiShellProtocol->GetFileSize(*Where.Opened, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A file the delete could not take would be written over in part.
  if (!Stream.Append && Size != 0) {
    return Deleted == EFI_OUT_OF_RESOURCES ? Deleted : EFI_ACCESS_DENIED;
  }
  if (Size == 0 && !Stream.Ascii) {
    Status = ShellFileWriteUnicodeTag(*Where.Opened);
  } else if (Size != 0) {
    Status = gEfiShellProtocol->SetFilePosition(*Where.Opened, Size);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Stream.Ascii ? WrapAscii(Where) : EFI_SUCCESS;
}

EFI_STATUS OpenOutputVariable(const SHELL_REDIRECT_STREAM &Stream, Slot Where) {
  if (!Stream.Append) {
    EFI_STATUS Status =
        gRT->SetVariable(Stream.Var, (EFI_GUID *)&gShellVariableGuid, kShellEnvVolatile, 0, NULL);
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
      return Status;
    }
    ShellEnvListRemove(Stream.Var);
  }
  return OpenVariable(Stream.Var, kWriteMode, Where.Opened);
}

// An input variable must hold something: a read of nothing answers how
// much is left.
EFI_STATUS OpenInputVariable(const SHELL_REDIRECT_STREAM &Stream, Slot Where) {
  EFI_STATUS Status = OpenVariable(Stream.Var, EFI_FILE_MODE_READ, Where.Opened);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Size = 0;
  Status = gEfiShellProtocol->ReadFile(*Where.Opened, &Size, NULL);
  if (Status == EFI_OUT_OF_RESOURCES) {
    return Status;
  }
  return Status == EFI_BUFFER_TOO_SMALL ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS OpenInputFile(const SHELL_REDIRECT_STREAM &Stream, Slot Where) {
  EFI_STATUS Status = gEfiShellProtocol->OpenFileByName(Stream.File, Where.Opened, EFI_FILE_MODE_READ);
  if (EFI_ERROR(Status)) {
    *Where.Opened = NULL;
    return Status;
  }
  return Stream.Ascii ? WrapAscii(Where) : EFI_SUCCESS;
}

// The text output over File takes the place of *Console; Made records it.
EFI_STATUS PutConsoleOut(SHELL_FILE_HANDLE File, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL **Console, EFI_HANDLE *Handle,
                         EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL **Made) {
  EFI_HANDLE NewHandle = NULL;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = ShellFileConsoleOutCreate(File, *Console, &NewHandle);
  if (Out == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Made = Out;
  *Console = Out;
  *Handle = NewHandle;
  return EFI_SUCCESS;
}

EFI_STATUS PutConsoleIn(SHELL_FILE_HANDLE File, SHELL_REDIRECT_STATE *State) {
  EFI_HANDLE NewHandle = NULL;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = ShellFileConsoleInCreate(File, &NewHandle);
  if (In == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  State->MadeConIn = In;
  State->SystemTable->ConIn = In;
  State->SystemTable->ConsoleInHandle = NewHandle;
  return EFI_SUCCESS;
}

// Opens the targets in their fixed order: error file, output file, output
// variable, error variable, input variable, input file.
EFI_STATUS OpenTargets(const SHELL_REDIRECT_PLAN &Plan, SHELL_REDIRECT_STATE *State) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Params = State->Parameters;
  EFI_SYSTEM_TABLE *Table = State->SystemTable;
  Slot Err = {&State->OpenedStdErr, &State->WrappedStdErr};
  Slot Out = {&State->OpenedStdOut, &State->WrappedStdOut};
  Slot In = {&State->OpenedStdIn, &State->WrappedStdIn};
  EFI_STATUS Status = EFI_SUCCESS;
  if (Plan.Err.File != NULL || Plan.Err.Var != NULL) {
    Status = Plan.Err.File != NULL ? OpenOutputFile(Plan.Err, Err) : OpenOutputVariable(Plan.Err, Err);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Params->StdErr = State->OpenedStdErr;
    Status = PutConsoleOut(State->OpenedStdErr, &Table->StdErr, &Table->StandardErrorHandle, &State->MadeStdErr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Plan.Out.File != NULL || Plan.Out.Var != NULL) {
    Status = Plan.Out.File != NULL ? OpenOutputFile(Plan.Out, Out) : OpenOutputVariable(Plan.Out, Out);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Params->StdOut = State->OpenedStdOut;
    Status = PutConsoleOut(State->OpenedStdOut, &Table->ConOut, &Table->ConsoleOutHandle, &State->MadeConOut);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Plan.In.File != NULL || Plan.In.Var != NULL) {
    Status = Plan.In.Var != NULL ? OpenInputVariable(Plan.In, In) : OpenInputFile(Plan.In, In);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Params->StdIn = State->OpenedStdIn;
    Status = PutConsoleIn(State->OpenedStdIn, State);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Plan.In.File != NULL && Plan.In.Ascii && gShellRedirectServices.AsciiInputRedirect != NULL) {
      *gShellRedirectServices.AsciiInputRedirect = TRUE;
    }
  }
  return EFI_SUCCESS;
}

VOID Save(SHELL_REDIRECT_STATE *State, EFI_SHELL_PARAMETERS_PROTOCOL *Params, EFI_SYSTEM_TABLE *Table) {
  MemZero(State, sizeof(*State));
  State->Parameters = Params;
  State->SystemTable = Table;
  State->SavedStdIn = Params->StdIn;
  State->SavedStdOut = Params->StdOut;
  State->SavedStdErr = Params->StdErr;
  State->SavedConIn = Table->ConIn;
  State->SavedConsoleInHandle = Table->ConsoleInHandle;
  State->SavedConOut = Table->ConOut;
  State->SavedConsoleOutHandle = Table->ConsoleOutHandle;
  State->SavedStdErrOut = Table->StdErr;
  State->SavedStandardErrorHandle = Table->StandardErrorHandle;
  BOOLEAN *Ascii = gShellRedirectServices.AsciiInputRedirect;
  State->SavedAsciiInput = Ascii != NULL ? *Ascii : FALSE;
  State->Active = TRUE;
}

// TRUE when a console or its handle in the table is not the one saved: the
// table's checksum is computed again only then, which most lines (with no
// redirection) never need.
BOOLEAN TableMoved(CONST SHELL_REDIRECT_STATE *State, CONST EFI_SYSTEM_TABLE *Table) {
  return Table->ConIn != State->SavedConIn || Table->ConsoleInHandle != State->SavedConsoleInHandle ||
         Table->ConOut != State->SavedConOut || Table->ConsoleOutHandle != State->SavedConsoleOutHandle ||
         Table->StdErr != State->SavedStdErrOut || Table->StandardErrorHandle != State->SavedStandardErrorHandle;
}

VOID CloseOpened(SHELL_FILE_HANDLE Opened, SHELL_FILE_HANDLE Wrapped) {
  if (Opened == NULL) {
    return;
  }
  // The wrapper closes its file with the file's own member, past the
  // shell's list of open files.
  if (Wrapped != NULL) {
    ShellOpenFileListRemove(Wrapped);
  }
  if (gEfiShellProtocol != NULL) {
    gEfiShellProtocol->CloseFile(Opened);
  } else {
    ((EFI_FILE_PROTOCOL *)Opened)->Close((EFI_FILE_PROTOCOL *)Opened);
  }
}

}  // namespace

EFI_STATUS ShellRedirectApply(CHAR16 *Line, EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, EFI_SYSTEM_TABLE *SystemTable,
                              SHELL_REDIRECT_STATE *State) {
  if (Line == NULL || Parameters == NULL || SystemTable == NULL || State == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Save(State, Parameters, SystemTable);
  if (gShellRedirectServices.AsciiInputRedirect != NULL) {
    *gShellRedirectServices.AsciiInputRedirect = FALSE;
  }
  SPLIT_LIST *Pipe = RedirectInnermostPipe();
  if (Pipe != NULL && Pipe->SplitStdInput != NULL) {
    Parameters->StdIn = Pipe->SplitStdInput;
  }
  if (Pipe != NULL && Pipe->SplitStdOut != NULL) {
    Parameters->StdOut = Pipe->SplitStdOut;
  }
  SHELL_REDIRECT_PLAN Plan;
  EFI_STATUS Status = RedirectParse(Line, &Plan);
  // Only the search reports a repeated operator as EFI_NOT_FOUND; an open
  // that finds no file is just a target that cannot be used.
  BOOLEAN Repeated = Status == EFI_NOT_FOUND;
  BOOLEAN Any = Plan.Err.File != NULL || Plan.Err.Var != NULL || Plan.Out.File != NULL || Plan.Out.Var != NULL ||
                Plan.In.File != NULL || Plan.In.Var != NULL;
  if (!EFI_ERROR(Status) && Any && gEfiShellProtocol == NULL) {
    Status = EFI_UNSUPPORTED;
  }
  if (!EFI_ERROR(Status) && Any) {
    Status = CheckPlan(Plan, Line, Pipe);
  }
  if (!EFI_ERROR(Status) && Any) {
    Status = OpenTargets(Plan, State);
  }
  RedirectPlanFree(&Plan);
  if (TableMoved(State, SystemTable)) {
    ShellSystemTableCrcUpdate(&SystemTable->Hdr);
  }
  if (EFI_ERROR(Status)) {
    RedirectPrint(Repeated ? kShellRedirectStrRedundant : kShellRedirectStrUnable);
  }
  return Status;
}

VOID ShellRedirectRestore(SHELL_REDIRECT_STATE *State) {
  if (State == NULL || !State->Active) {
    return;
  }
  EFI_SYSTEM_TABLE *Table = State->SystemTable;
  const BOOLEAN Moved = TableMoved(State, Table);
  Table->ConIn = State->SavedConIn;
  Table->ConsoleInHandle = State->SavedConsoleInHandle;
  Table->ConOut = State->SavedConOut;
  Table->ConsoleOutHandle = State->SavedConsoleOutHandle;
  Table->StdErr = State->SavedStdErrOut;
  Table->StandardErrorHandle = State->SavedStandardErrorHandle;
  if (Moved) {
    ShellSystemTableCrcUpdate(&Table->Hdr);
  }
  // The consoles write into the files, so they go first.
  if (State->MadeConIn != NULL) {
    ShellFileConsoleInDestroy(State->MadeConIn);
  }
  if (State->MadeConOut != NULL) {
    ShellFileConsoleOutDestroy(State->MadeConOut);
  }
  if (State->MadeStdErr != NULL) {
    ShellFileConsoleOutDestroy(State->MadeStdErr);
  }
  EFI_SHELL_PARAMETERS_PROTOCOL *Params = State->Parameters;
  Params->StdIn = State->SavedStdIn;
  Params->StdOut = State->SavedStdOut;
  Params->StdErr = State->SavedStdErr;
  // Only what this line opened is closed: the ends of a pipe belong to the
  // pipe runner.
  CloseOpened(State->OpenedStdIn, State->WrappedStdIn);
  CloseOpened(State->OpenedStdOut, State->WrappedStdOut);
  CloseOpened(State->OpenedStdErr, State->WrappedStdErr);
  if (gShellRedirectServices.AsciiInputRedirect != NULL) {
    *gShellRedirectServices.AsciiInputRedirect = State->SavedAsciiInput;
  }
  MemZero(State, sizeof(*State));
}
