// The road of one command line: cleaned, expanded, classified by its first
// word, run, recorded in "lasterror", reported when it failed, and the
// standard handles, arguments and current directory put back afterwards.
#include "Shell.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ShellDynamicCommand.h>

#include "../ArgSplit/ShellArgSplit.h"
#include "../Expand/ShellExpand.h"
#include "../Redirect/ShellRedirect.h"
#include "ShellStrings.h"

namespace {

const CHAR16 *const kControlWords[] = {u"for", u"endfor", u"if", u"else", u"endif", u"goto"};

// Cuts the line at its first '#' that no '^' escapes; quotes do not protect
// a '#'.
VOID CutComment(CHAR16 *Line) {
  for (CHAR16 *C = Line; *C != 0; C++) {
    if (C[0] == u'^' && C[1] == u'#') {
      C++;
    } else if (*C == u'#') {
      *C = 0;
      return;
    }
  }
}

// A copy of Line in which every "^#" has become "#": a built-in command
// sees the character the user escaped.
CHAR16 *WithoutCommentEscapes(const CHAR16 *Line) {
  CHAR16 *Copy = (CHAR16 *)PoolAllocCopy(StrSize(Line), Line);
  if (Copy == NULL) {
    return NULL;
  }
  CHAR16 *To = Copy;
  for (const CHAR16 *From = Copy; *From != 0; From++) {
    if (From[0] == u'^' && From[1] == u'#') {
      continue;
    }
    *To++ = *From;
  }
  *To = 0;
  return Copy;
}

VOID ReportNotFound(const CHAR16 *Word) {
  ShellPrintHiiAt(-1, -1, NULL, STR_SHELL_NOT_FOUND, ShellInfoObject.HiiHandle, Word);
  ShellRecordLastError(SHELL_NOT_FOUND);
}

VOID ReportError(EFI_STATUS Status) {
  SHELL_SCRIPT *Script = ShellScriptStackTop();
  if (Script != NULL && Script->CurrentLine != NULL &&
      &Script->CurrentLine->Link != &Script->LineList) {
    ShellPrintHiiAt(-1, -1, NULL, STR_SHELL_ERROR_SCRIPT, ShellInfoObject.HiiHandle, Status,
                    (INT32)Script->CurrentLine->LineNumber);
  } else {
    ShellPrintHiiAt(-1, -1, NULL, STR_SHELL_ERROR, ShellInfoObject.HiiHandle, Status);
  }
}

// Inside a script only an abort, or the failure of a control word, stops
// the script; any other failure of a command is its own business, seen in
// its messages and in "lasterror".
EFI_STATUS ScriptResult(const CHAR16 *Word, EFI_STATUS Status) {
  if (ShellScriptStackTop() != NULL && !ShellIsScriptControlWord(Word) && Status != EFI_ABORTED) {
    return EFI_SUCCESS;
  }
  return Status;
}

// A built-in or dynamic command, with the line split into its words.
EFI_STATUS RunBuiltin(const CHAR16 *Line, const CHAR16 *Word, EFI_STATUS *CommandStatus) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Params = ShellInfoObject.NewShellParametersProtocol;
  CHAR16 *Copy = WithoutCommentEscapes(Line);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 **SavedArgv = NULL;
  UINTN SavedArgc = 0;
  EFI_STATUS Status = ShellParamsReplaceArgs(Params, Copy, TRUE, &SavedArgv, &SavedArgc);
  PoolFree(Copy);
  if (EFI_ERROR(Status)) {
    // A line that cannot be split into words (an unclosed quote) fails as
    // its command would have: a script goes on past it unless it was one
    // of the script's control words. Either way the user is told; a script
    // that goes on is told here, as no report follows.
    const EFI_STATUS Result = ScriptResult(Word, Status);
    if (!EFI_ERROR(Result)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_SHELL_ERROR, ShellInfoObject.HiiHandle, Status);
    }
    return Result;
  }
  const CHAR16 *Name = Params->Argc > 0 && Params->Argv[0] != NULL ? Params->Argv[0] : Word;
  SHELL_STATUS Result = SHELL_SUCCESS;
  BOOLEAN Affects = FALSE;
  Status = EFI_SUCCESS;
  SHELL_COMMAND_NODE *Node = ShellCommandFind(Name);
  if (Node != NULL) {
    Result = Node->Handler(NULL, gST);
    Affects = Node->AffectsLastError;
  } else {
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = ShellDynamicCommandLookup(Name);
    if (Dynamic != NULL) {
      Result = Dynamic->Handler(Dynamic, gST, gEfiShellParametersProtocol, gEfiShellProtocol);
      // Another image's command, like an application, always leaves its
      // result behind.
      Affects = TRUE;
    } else {
      Status = EFI_NOT_FOUND;
    }
  }
  if (!EFI_ERROR(Status)) {
    if (CommandStatus != NULL) {
      *CommandStatus = ShellCommandStatusOf(Result);
    }
    if (Affects) {
      ShellRecordLastError(Result);
    }
    BOOLEAN Control = ShellIsScriptControlWord(Word);
    if (ExitPending) {
      Status = (EFI_STATUS)Result;
    } else if (Result != SHELL_SUCCESS && Control) {
      Status = EFI_ABORTED;
    } else if (Result == SHELL_ABORTED && ShellScriptStackTop() != NULL) {
      Status = EFI_ABORTED;
    }
  }
  ShellParamsRestoreArgs(Params, &SavedArgv, &SavedArgc);
  return ScriptResult(Word, Status);
}

// A script or an application: its path is found again now, and a file
// that went away since the word was classified, or a directory, is
// reported as not found instead of being run.
EFI_STATUS RunFile(SHELL_WORD_KIND Kind, const CHAR16 *Line, const CHAR16 *Word, EFI_STATUS *CommandStatus,
                   BOOLEAN *Reported) {
  PoolPtr<CHAR16> Owned;
  if (StrStr(Word, u":") != NULL && !EFI_ERROR(ShellPathIsFile(Word))) {
    Owned.Reset((CHAR16 *)PoolAllocCopy(StrSize(Word), Word));
  } else {
    Owned.Reset(ShellLocateFileTryExtensions(Word));
  }
  CHAR16 *Path = Owned.Get();
  if (Path == NULL || !EFI_ERROR(ShellPathIsDirectory(Path))) {
    ReportNotFound(Word);
    *Reported = TRUE;
    return EFI_SUCCESS;
  }
  EFI_STATUS Status;
  if (Kind == WordImage) {
    EFI_DEVICE_PATH_PROTOCOL *DevicePath = gEfiShellProtocol->GetDevicePathFromFilePath(Path);
    if (DevicePath == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      EFI_STATUS ExitStatus = EFI_SUCCESS;
      Status = ShellStartImage(DevicePath, Line, &ExitStatus);
      PoolFree(DevicePath);
      UINT64 Code = (UINT64)(EFI_ERROR(Status) ? Status : ExitStatus) & 0xFFFFFFFFu;
      // A failed image is an error to whoever asked, in the same form as a
      // failed built-in command.
      if (CommandStatus != NULL) {
        *CommandStatus = ShellCommandStatusOf(Code);
      }
      ShellRecordLastError(Code);
    }
  } else {
    PoolPtr<CHAR16> Full(ShellMakeFullPath(Path));
    Status = ShellRunScript(Full.Get() != NULL ? Full.Get() : Path, Line, ShellInfoObject.NewShellParametersProtocol);
  }
  return Status;
}

EFI_STATUS RunOne(CHAR16 *Line, EFI_STATUS *CommandStatus) {
  UINTN WordSize = StrSize(Line);
  PoolPtr<CHAR16> Owned((CHAR16 *)PoolAllocZero(WordSize));
  CHAR16 *Word = Owned.Get();
  if (Word == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Walker = Line;
  if (EFI_ERROR(ShellParamsNextToken(&Walker, Word, WordSize, TRUE))) {
    ReportNotFound(u"");
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  SHELL_WORD_KIND Kind = ShellClassifyWord(Word);
  if (Kind == WordDriveChange) {
    Status = gEfiShellProtocol->SetCurDir(NULL, Word);
    if (EFI_ERROR(Status)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_SHELL_INVALID_MAPPING, ShellInfoObject.HiiHandle, Word);
    }
  } else if (Kind == WordUnknown) {
    ReportNotFound(Word);
  } else if (ShellInfoObject.NewShellParametersProtocol == NULL) {
    Status = EFI_INVALID_PARAMETER;
    ReportError(Status);
  } else {
    EFI_SHELL_PARAMETERS_PROTOCOL *Params = ShellInfoObject.NewShellParametersProtocol;
    // The redirections are cut off the line and put in place; whatever
    // happens after, everything they changed goes back.
    SHELL_REDIRECT_STATE Redirect;
    MemZero(&Redirect, sizeof(Redirect));
    if (gST->ConIn == NULL || gST->ConOut == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_SHELL_REDIRECT_ERROR, ShellInfoObject.HiiHandle);
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      Status = ShellRedirectApply(Line, Params, gST, &Redirect);
      if (EFI_ERROR(Status)) {
        ReportError(Status);
      } else {
        ShellTrimBlanks(&Line);
        BOOLEAN Reported = FALSE;
        Status = Kind == WordBuiltin ? RunBuiltin(Line, Word, CommandStatus)
                                     : RunFile(Kind, Line, Word, CommandStatus, &Reported);
        if (EFI_ERROR(Status) && !Reported) {
          ReportError(Status);
        }
      }
    }
    ShellRedirectRestore(&Redirect);
  }
  return Status;
}

// Every segment of a pipe line but the last must begin with a command
// that exists.
EFI_STATUS CheckPipeSegments(const CHAR16 *Line) {
  const CHAR16 *Walk = Line;
  for (;;) {
    const CHAR16 *Bar = ShellFindPipe(Walk);
    if (Bar == NULL) {
      return EFI_SUCCESS;
    }
    UINTN Length = (UINTN)(Bar - Walk);
    PoolPtr<CHAR16> Segment((CHAR16 *)PoolAllocZero((Length + 1) * sizeof(CHAR16)));
    if (Segment.Get() == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    MemCopy(Segment.Get(), Walk, Length * sizeof(CHAR16));
    PoolPtr<CHAR16> Word((CHAR16 *)PoolAllocZero((Length + 1) * sizeof(CHAR16)));
    if (Word.Get() == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    CHAR16 *Walker = Segment.Get();
    if (!EFI_ERROR(ShellParamsNextToken(&Walker, Word.Get(), (Length + 1) * sizeof(CHAR16), TRUE)) &&
        ShellClassifyWord(Word.Get()) == WordUnknown) {
      ReportNotFound(Word.Get());
      return EFI_NOT_FOUND;
    }
    Walk = Bar + 1;
    if (Walk[0] == u'a' && (Walk[1] == u' ' || Walk[1] == 0)) {
      Walk++;
    }
  }
}

VOID ForgetVanishedCurrentDirectory(VOID) {
  const CHAR16 *Cwd = gEfiShellProtocol->GetCurDir(NULL);
  if (Cwd != NULL && EFI_ERROR(ShellPathExists(Cwd))) {
    ShellInternalSetEnv(u"cwd", NULL, TRUE);
    ShellCurrentMap = NULL;
  }
}

}  // namespace

EFI_STATUS ShellCommandStatusOf(UINT64 Status) {
  UINT64 Low = Status & 0xFFFFFFFFu;
  return Low == 0 ? EFI_SUCCESS : ENCODE_ERROR(Low);
}

EFI_STATUS ShellRecordLastError(UINT64 Code) {
  CHAR16 Text[19];
  static_assert(sizeof(Text) == 38);
  WideBufPrint(Text, sizeof(Text), u"0x%Lx", Code & 0xFFFFFFFFu);
  ShellInternalSetEnv(u"debuglasterror", Text, TRUE);
  ShellInternalSetEnv(u"lasterror", Text, TRUE);
  return EFI_SUCCESS;
}

BOOLEAN ShellIsScriptControlWord(const CHAR16 *Word) {
  if (Word == NULL) {
    return FALSE;
  }
  // The control words are plain ASCII: a first character that differs
  // with case folded rules a word out without the collation call.
  const CHAR16 First = Word[0] >= u'A' && Word[0] <= u'Z' ? Word[0] + (u'a' - u'A') : Word[0];
  for (const CHAR16 *Control : kControlWords) {
    if ((First >= 0x80 || First == Control[0]) && ShellCommandStriColl(Word, Control) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

SHELL_WORD_KIND ShellClassifyWord(const CHAR16 *Word) {
  if (ShellCommandTableContains(Word)) {
    return WordBuiltin;
  }
  UINTN Length = StrLen(Word);
  if (Length > 0 && Word[Length - 1] == u':') {
    BOOLEAN Blank = StrStr(Word, u" ") != NULL;
    const CHAR16 *FirstColon = StrStr(Word, u":");
    return !Blank && FirstColon == &Word[Length - 1] ? WordDriveChange : WordUnknown;
  }
  CHAR16 *Path = ShellLocateFileTryExtensions(Word);
  if (Path == NULL) {
    return WordUnknown;
  }
  UINTN PathLength = StrLen(Path);
  const CHAR16 *Tail = &Path[PathLength > 4 ? PathLength - 4 : 0];
  const CHAR16 *Nsh = u".NSH";
  SHELL_WORD_KIND Kind = PathLength > 4 && StrOrderNoCase(&Tail, &Nsh) == 0 ? WordScript : WordImage;
  PoolFree(Path);
  return Kind;
}

EFI_STATUS ShellRunLineEx(const CHAR16 *CmdLine, EFI_STATUS *CommandStatus, BOOLEAN Expanded) {
  ASSERT(CmdLine != NULL);
  if (CmdLine == NULL || *CmdLine == 0) {
    return EFI_SUCCESS;
  }
  PoolPtr<CHAR16> Owned((CHAR16 *)PoolAllocCopy(StrSize(CmdLine), CmdLine));
  CHAR16 *Line = Owned.Get();
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  ShellTrimBlanks(&Line);
  if (!Expanded) {
    CutComment(Line);
    ShellTrimBlanks(&Line);
    if (*Line == 0) {
      return EFI_SUCCESS;
    }
    // The expansion frees the line it is given and hands back its own.
    Line = Owned.Release();
    EFI_STATUS Status = ShellExpandLine(&Line);
    Owned.Reset(Line);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  EFI_STATUS Status;
  if (ShellLineHasPipe(Line)) {
    Status = CheckPipeSegments(Line);
    if (!EFI_ERROR(Status)) {
      Status = ShellRunPipe(Line);
      if (EFI_ERROR(Status)) {
        ShellPrintHiiAt(-1, -1, NULL, STR_SHELL_INVALID_PIPE, ShellInfoObject.HiiHandle, Line);
      }
    }
  } else {
    Status = RunOne(Line, CommandStatus);
  }
  ForgetVanishedCurrentDirectory();
  return Status;
}

EFI_STATUS ShellRunLine(const CHAR16 *CmdLine, EFI_STATUS *CommandStatus) {
  return ShellRunLineEx(CmdLine, CommandStatus, FALSE);
}
