// Building a script's record: its positional arguments, and its lines read
// whole from the file before the first one runs.
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>

#include "ShellScriptInternal.h"

namespace {

constexpr UINTN kPositionalCount = 10;
// Room for one character past the limit and the terminator: a longer line
// is read to its end but kept only that far, which is enough to refuse it.
constexpr UINTN kReadChars = kShellScriptLineLimit + 2;

CHAR16 *ScriptStrDup(const CHAR16 *String) {
  return static_cast<CHAR16 *>(PoolAllocCopy(StrSize(String), String));
}

EFI_STATUS ScriptKeepLine(SHELL_SCRIPT *Script, const CHAR16 *Text, UINTN LineNumber) {
  SHELL_SCRIPT_LINE *Line = static_cast<SHELL_SCRIPT_LINE *>(PoolAllocZero(sizeof(SHELL_SCRIPT_LINE)));
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Line->LineText = ScriptStrDup(Text);
  if (Line->LineText == NULL) {
    PoolFree(Line);
    return EFI_OUT_OF_RESOURCES;
  }
  Line->LineNumber = LineNumber;
  // Linked at the tail by hand: LinkAtListBack checks the whole list first,
  // which would make loading cost the square of the script's length. The
  // list was made by InitEmptyList and grows only here.
  LIST_LINK *Head = &Script->LineList;
  Line->Link.ForwardLink = Head;
  Line->Link.BackLink = Head->BackLink;
  Head->BackLink->ForwardLink = &Line->Link;
  Head->BackLink = &Line->Link;
  return EFI_SUCCESS;
}

}  // namespace

SHELL_SCRIPT *ShellScriptCreate(const CHAR16 *ScriptPath, const EFI_SHELL_PARAMETERS_PROTOCOL *Parameters) {
  SHELL_SCRIPT *Script = static_cast<SHELL_SCRIPT *>(PoolAllocZero(sizeof(SHELL_SCRIPT)));
  if (Script == NULL) {
    return NULL;
  }
  InitEmptyList(&Script->LineList);
  InitEmptyList(&Script->LoopVariableList);
  Script->ScriptName = ScriptStrDup(ScriptPath);
  if (Script->ScriptName == NULL) {
    ShellScriptFree(Script);
    return NULL;
  }
  const UINTN Argc = Parameters->Argv != NULL ? Parameters->Argc : 0;
  if (Argc == 0) {
    return Script;
  }
  if (Argc > MAX_UINTN / sizeof(CHAR16 *)) {
    ShellScriptFree(Script);
    return NULL;
  }
  Script->Argv = static_cast<CHAR16 **>(PoolAllocZero(Argc * sizeof(CHAR16 *)));
  if (Script->Argv == NULL) {
    ShellScriptFree(Script);
    return NULL;
  }
  // Every slot is freed by count, so the count is set before any is filled.
  Script->Argc = Argc;
  Script->Argv[0] = ScriptStrDup(Script->ScriptName);
  BOOLEAN Failed = Script->Argv[0] == NULL;
  for (UINTN Index = 1; Index < Argc && Index < kPositionalCount && !Failed; Index++) {
    if (Parameters->Argv[Index] != NULL) {
      Script->Argv[Index] = ScriptStrDup(Parameters->Argv[Index]);
      Failed = Script->Argv[Index] == NULL;
    }
  }
  if (Failed) {
    ShellScriptFree(Script);
    return NULL;
  }
  return Script;
}

EFI_STATUS ShellScriptReadLines(SHELL_FILE_HANDLE Handle, SHELL_SCRIPT *Script) {
  CHAR16 *Buffer = static_cast<CHAR16 *>(PoolAllocZero(kReadChars * sizeof(CHAR16)));
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Set by the first read from the file's start, from its byte-order mark.
  BOOLEAN Ascii = FALSE;
  UINTN LineNumber = 0;
  EFI_STATUS Status;
  for (;;) {
    UINTN Size = kReadChars * sizeof(CHAR16);
    // With Truncate the reader always moves on past the line, so every
    // turn of this loop consumes input and the end is always reached.
    Status = ShellFileHandleReadLine(Handle, Buffer, &Size, /* Truncate */ TRUE, &Ascii);
    if (EFI_ERROR(Status) && Status != EFI_END_OF_FILE && Status != EFI_BUFFER_TOO_SMALL) {
      break;
    }
    const BOOLEAN AtEnd = Status == EFI_END_OF_FILE;
    LineNumber++;
    Status = EFI_SUCCESS;
    if (Buffer[0] != u'\0' && Buffer[0] != u'#') {
      Status = ScriptKeepLine(Script, Buffer, LineNumber);
    }
    if (AtEnd || EFI_ERROR(Status)) {
      break;
    }
  }
  PoolFree(Buffer);
  return Status;
}
