// pause [-q]
#include "Level3Internal.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>

// Holds a running script at a quit-or-continue prompt and turns a quit, a failed read or a missing
// answer into an exit request plus SHELL_ABORTED. Level3Parse has to come first, since it rebinds
// the library before the shell protocol is used, and the package it returns is freed on every
// later way out.
SHELL_STATUS EFIAPI PauseCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static const SHELL_OPTION_SPEC kPauseOptions[] = {{u"-q", OptionFlag}, {NULL, OptionKindEnd}};
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level3Parse(u"pause", kPauseOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  if (!gEfiShellProtocol->BatchIsActive()) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_SCRIPT, gShellLevel3HiiHandle, u"pause");
    ShellArgsFree(Package);
    return SHELL_UNSUPPORTED;
  }
  if (ShellArgsPositionalCount(Package) > 1) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"pause");
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  VOID *Answer = NULL;
  EFI_STATUS Read = ShellArgsHasFlag(Package, u"-q")
                        ? ShellPromptAnswer(ShellPromptQuitContinue, NULL, &Answer)
                        : ShellPromptAnswerHii(ShellPromptQuitContinue, STR_PAUSE_PROMPT, gShellLevel3HiiHandle,
                                               &Answer);
  // Decided before the buffer is freed, because the answer is read out of it.
  BOOLEAN Quit = EFI_ERROR(Read) || Answer == NULL || *(UINT32 *)Answer == ShellPromptResponseQuit;
  if (Answer != NULL) {
    PoolFree(Answer);
  }
  if (Quit) {
    ShellCommandToggleExit(TRUE, 0);
    Status = SHELL_ABORTED;
  }
  ShellArgsFree(Package);
  return Status;
}
