// The script runner: a script's lifetime from its file to its pop off the
// script stack, and the loop that runs its lines.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "../ArgSplit/ShellArgSplit.h"
#include "ShellScriptInternal.h"

SHELL_SCRIPT_SERVICES gShellScriptServices = {};

namespace {

// The runner's two work buffers, owned for one script's run.
struct ScriptBuffers {
  PoolPtr<CHAR16> Line;
  PoolPtr<CHAR16> Scratch;
};

BOOLEAN ScriptPastEnd(const SHELL_SCRIPT *Script) {
  return Script->CurrentLine == NULL || &Script->CurrentLine->Link == &Script->LineList;
}

// The line of Link, NULL at the head. The runner steps by the links
// themselves: the list operations check the whole list on every call, which
// would make each line cost the script's length.
SHELL_SCRIPT_LINE *ScriptLineOf(const SHELL_SCRIPT *Script, LIST_LINK *Link) {
  return Link == NULL || Link == &Script->LineList ? NULL : BASE_CR(Link, SHELL_SCRIPT_LINE, Link);
}

// TRUE when no further script may start inside the running ones.
BOOLEAN ScriptNestingFull() {
  UINTN Depth = 0;
  for (LIST_LINK *L = GetFirstNode(&ShellScriptStack); !NodeIsListHead(&ShellScriptStack, L);
       L = GetNodeAfter(&ShellScriptStack, L)) {
    if (++Depth >= kShellScriptNestingLimit) {
      return TRUE;
    }
  }
  return FALSE;
}

// "lasterror" and "debuglasterror" as the dispatcher writes them.
VOID ScriptStoreLastError(UINT64 Code) {
  if (gShellScriptServices.SetEnv == NULL) {
    return;
  }
  CHAR16 Text[50];
  static_assert(sizeof(Text) == 100);
  WideBufPrint(Text, sizeof(Text), u"0x%Lx", Code);
  gShellScriptServices.SetEnv(u"debuglasterror", Text, TRUE);
  gShellScriptServices.SetEnv(u"lasterror", Text, TRUE);
}

const CHAR16 *ScriptSkipBlanks(const CHAR16 *Text) {
  while (*Text == u' ' || *Text == u'\t') {
    Text++;
  }
  return Text;
}

// Runs the prepared text of one line: a label or an empty line runs
// nothing; '@' keeps the line from being echoed and leaves the echo state
// as it was, unless the line itself is the switch; any other line is
// echoed (prompt, then the text with its leading blanks) while echo is on.
EFI_STATUS ScriptRunPrepared(const CHAR16 *Prepared) {
  const CHAR16 *Text = ScriptSkipBlanks(Prepared);
  if (*Text == u':' || *Text == u'\0') {
    return EFI_SUCCESS;
  }
  if (*Text == u'@') {
    const BOOLEAN Before = EchoOn;
    EchoOn = FALSE;
    EFI_STATUS Status = gShellScriptServices.RunLine(Text + 1, NULL);
    if (StrCompare(Text, u"@echo -off") != 0 && StrCompare(Text, u"@echo -on") != 0) {
      EchoOn = Before;
    }
    return Status;
  }
  if (EchoOn) {
    if (gShellScriptServices.PrintPrompt != NULL) {
      gShellScriptServices.PrintPrompt();
    }
    ShellPrintAt(-1, -1, u"%s\r\n", Prepared);
  }
  return gShellScriptServices.RunLine(Text, NULL);
}

// One line, with the handed-out buffers of the shell scoped to it. A line
// that cannot be prepared whole is reported here and never runs.
EFI_STATUS ScriptRunLine(SHELL_SCRIPT *Script, SHELL_SCRIPT_LINE *Line, ScriptBuffers &Buffers) {
  LIST_LINK *Handed = gShellScriptServices.HandedOutBuffers;
  const BOOLEAN Scoped = Handed != NULL && gShellScriptServices.BufferListRestore != NULL;
  LIST_LINK Saved = {};
  if (Scoped) {
    // The members still point at the head, so the head's two links are
    // all that needs keeping.
    Saved = *Handed;
    InitEmptyList(Handed);
  }
  EFI_STATUS Status =
      ShellScriptPrepareLine(Line->LineText, Script->Argv, Script->Argc, Buffers.Line.Get(), Buffers.Scratch.Get());
  if (EFI_ERROR(Status)) {
    if (gShellScriptServices.ReportLineError != NULL) {
      gShellScriptServices.ReportLineError(Status, Line->LineNumber);
    }
    ScriptStoreLastError(Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_BAD_BUFFER_SIZE);
  } else {
    Status = ScriptRunPrepared(Buffers.Line.Get());
  }
  if (Scoped) {
    gShellScriptServices.BufferListRestore(&Saved);
  }
  return Status;
}

VOID ScriptRunLines(SHELL_SCRIPT *Script, ScriptBuffers &Buffers) {
  Script->CurrentLine = ScriptLineOf(Script, GetFirstNode(&Script->LineList));
  while (!ScriptPastEnd(Script)) {
    SHELL_SCRIPT_LINE *Line = Script->CurrentLine;
    const EFI_STATUS Status = ScriptRunLine(Script, Line, Buffers);
    if (ExitPending && ShellCommandGetScriptExit()) {
      // "exit /b": this script ends, its callers go on with the code left
      // in "lasterror".
      ScriptStoreLastError(PendingExitCode);
      ShellCommandToggleExit(FALSE, 0);
      return;
    }
    // A break stays requested until the prompt's next line, so the scripts
    // that called this one stop after their running line too.
    if (EFI_ERROR(Status) || ExitPending || ShellBreakRequested()) {
      return;
    }
    if (Script->CurrentLine != Line) {
      // A control command moved the script; it goes on from there as it is.
      continue;
    }
    Script->CurrentLine = ScriptLineOf(Script, Line->Link.ForwardLink);
    if (Script->CurrentLine != NULL) {
      Script->CurrentLine->RestartPending = TRUE;
    }
  }
}

// Builds the record, reads the file into it and puts it on the stack. On
// failure nothing is left behind.
EFI_STATUS ScriptStart(const CHAR16 *ScriptPath, SHELL_FILE_HANDLE File,
                       const EFI_SHELL_PARAMETERS_PROTOCOL *Parameters) {
  SHELL_SCRIPT *Script = ShellScriptCreate(ScriptPath, Parameters);
  if (Script == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ShellScriptReadLines(File, Script);
  if (!EFI_ERROR(Status)) {
    Status = ShellScriptStackPush(Script);
  }
  if (EFI_ERROR(Status)) {
    ShellScriptFree(Script);
  }
  return Status;
}

EFI_STATUS ScriptExecute(const CHAR16 *ScriptPath, EFI_SHELL_PARAMETERS_PROTOCOL *Parameters) {
  SHELL_FILE_HANDLE File = NULL;
  EFI_STATUS Status = ShellOpenPath(ScriptPath, &File, EFI_FILE_MODE_READ);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ASSERT(!ShellCommandGetScriptExit());
  const BOOLEAN EchoBefore = EchoOn;
  Status = ScriptStart(ScriptPath, File, Parameters);
  // The whole file is in memory now; a nested script opens its own.
  ShellHandleClose(&File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SHELL_SCRIPT *Script = ShellScriptStackTop();
  {
    ScriptBuffers Buffers;
    Buffers.Line.Reset(static_cast<CHAR16 *>(PoolAllocZero(kShellScriptBufferSize)));
    Buffers.Scratch.Reset(static_cast<CHAR16 *>(PoolAllocZero(kShellScriptBufferSize)));
    if (Buffers.Line.Get() == NULL || Buffers.Scratch.Get() == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      ScriptRunLines(Script, Buffers);
    }
  }
  // Nested scripts pop themselves, so this one is on top again.
  ASSERT(ShellScriptStackTop() == Script);
  ShellScriptStackPop();
  if (ShellScriptStackTop() == NULL) {
    EchoOn = EchoBefore;
  }
  return Status;
}

}  // namespace

VOID ShellScriptBind(const SHELL_SCRIPT_SERVICES *Services) {
  gShellScriptServices = Services != NULL ? *Services : SHELL_SCRIPT_SERVICES{};
}

EFI_STATUS ShellRunScript(const CHAR16 *ScriptPath, const CHAR16 *CmdLine,
                          EFI_SHELL_PARAMETERS_PROTOCOL *Parameters) {
  ASSERT(Parameters != NULL);
  if (Parameters == NULL || ScriptPath == NULL || EFI_ERROR(ShellPathIsFile(ScriptPath))) {
    return EFI_INVALID_PARAMETER;
  }
  if (gShellScriptServices.RunLine == NULL) {
    return EFI_NOT_READY;
  }
  if (ScriptNestingFull()) {
    // Refused before anything of it exists: the line that named it fails,
    // which ends the innermost running script, and its callers go on.
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 **SavedArgv = NULL;
  UINTN SavedArgc = 0;
  // Quotes stay on the words, so an argument reaches the script's lines as
  // it was written.
  EFI_STATUS Status =
      ShellParamsReplaceArgs(Parameters, CmdLine, /* StripQuotes */ FALSE, &SavedArgv, &SavedArgc);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ScriptExecute(ScriptPath, Parameters);
  ShellParamsRestoreArgs(Parameters, &SavedArgv, &SavedArgc);
  return Status;
}
