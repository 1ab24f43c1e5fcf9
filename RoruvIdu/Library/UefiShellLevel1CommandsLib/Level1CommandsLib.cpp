// Registration of the script control command set and the start every
// handler shares.
#include "Level1Internal.h"

#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLevel1CommandsLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>

// Registration publishes the string package, keeps its handle here and hands the command table to
// the shell's command library. The handlers and Level1Parse print their messages through that
// handle, so it has to be set before a command runs. A handler starts with Level1Bind or
// Level1Prepare, which leave a parameters instance bound. The word and line readers below then
// turn missing state into 0, empty text or NULL.
EFI_HII_HANDLE gShellLevel1HiiHandle = NULL;

namespace {

constexpr EFI_GUID kLevel1PackageListGuid = {0xDEC5DAA4, 0x6781, 0x4820, {0x9C, 0x63, 0xA7, 0xB0, 0xE4, 0xF1, 0xDB, 0x31}};

const CHAR16 *EFIAPI Level1ManFileName(VOID) { return u"ShellCommands"; }

// In the order the set registers; only exit leaves its code in "lasterror".
const SHELL_COMMAND_ENTRY kLevel1Commands[] = {
    {u"stall", StallCommandHandler, FALSE, STR_GET_HELP_STALL},
    {u"for", ForCommandHandler, FALSE, STR_GET_HELP_FOR},
    {u"goto", GotoCommandHandler, FALSE, STR_GET_HELP_GOTO},
    {u"if", IfCommandHandler, FALSE, STR_GET_HELP_IF},
    {u"shift", ShiftCommandHandler, FALSE, STR_GET_HELP_SHIFT},
    {u"exit", ExitCommandHandler, TRUE, STR_GET_HELP_EXIT},
    {u"else", ElseCommandHandler, FALSE, STR_GET_HELP_ELSE},
    {u"endif", EndifCommandHandler, FALSE, STR_GET_HELP_ENDIF},
    {u"endfor", EndforCommandHandler, FALSE, STR_GET_HELP_ENDFOR},
};

}  // namespace

VOID Level1Prepare(VOID) {
  EFI_STATUS Prepared = ShellCommandLibPrepare();
  ASSERT_EFI_ERROR(Prepared);
  if (gEfiShellParametersProtocol == NULL) {
    // No command of this image has bound the library yet, so there would
    // be no words to read.
    EFI_STATUS Bound = ShellLibRebind();
    ASSERT_EFI_ERROR(Bound);
  }
}

VOID Level1Bind(VOID) {
  // The rebind is unconditional here, whereas Level1Prepare rebinds only when no parameters
  // instance is bound.
  EFI_STATUS Bound = ShellLibRebind();
  ASSERT_EFI_ERROR(Bound);
  Level1Prepare();
}

SHELL_ARG_PACKAGE *Level1Parse(const CHAR16 *CommandName, const SHELL_OPTION_SPEC *Table, SHELL_STATUS *Status) {
  return ShellCommandParseWords(CommandName, Table, FALSE, gShellLevel1HiiHandle, STR_GEN_PROBLEM, Status);
}

UINTN Level1Argc(VOID) {
  // A missing Argv counts as no words, which lets Level1Argv index the array after its range check
  // alone: with a count of 0 every Index is out of range.
  if (gEfiShellParametersProtocol == NULL || gEfiShellParametersProtocol->Argv == NULL) {
    return 0;
  }
  return gEfiShellParametersProtocol->Argc;
}

const CHAR16 *Level1Argv(UINTN Index) {
  if (Index >= Level1Argc() || gEfiShellParametersProtocol->Argv[Index] == NULL) {
    return u"";
  }
  return gEfiShellParametersProtocol->Argv[Index];
}

SHELL_SCRIPT_LINE *Level1CurrentLine(const SHELL_SCRIPT *Script) {
  // The list head is a bare link, not part of a line record. A CurrentLine computed from it would
  // make LineNumber a read of unrelated memory, so it counts as no line.
  if (Script == NULL || Script->CurrentLine == NULL || &Script->CurrentLine->Link == &Script->LineList) {
    return NULL;
  }
  return Script->CurrentLine;
}

INT32 Level1LineNumber(const SHELL_SCRIPT *Script) {
  const SHELL_SCRIPT_LINE *Line = Level1CurrentLine(Script);
  return Line != NULL ? (INT32)Line->LineNumber : 0;
}

EFI_STATUS ShellLevel1CommandsRegister(EFI_HANDLE ImageHandle) {
  gShellLevel1HiiHandle =
      HiiPublishPackages(&kLevel1PackageListGuid, ImageHandle, Level1CommandsStrings, (const UINT8 *)NULL);
  ASSERT(gShellLevel1HiiHandle != NULL);
  // ASSERT can be compiled out, so the failure is also returned, before any command is registered
  // without its strings.
  if (gShellLevel1HiiHandle == NULL) {
    return EFI_DEVICE_ERROR;
  }
  return ShellCommandRegisterEntries(kLevel1Commands, ARRAY_SIZE(kLevel1Commands), Level1ManFileName, u"",
                                     gShellLevel1HiiHandle);
}

VOID ShellLevel1CommandsUnregister(VOID) {
  if (gShellLevel1HiiHandle != NULL) {
    HiiUnpublishPackages(gShellLevel1HiiHandle);
    // Clearing the handle makes a second call do nothing.
    gShellLevel1HiiHandle = NULL;
  }
}
