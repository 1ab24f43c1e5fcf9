// shift: the running script's arguments move down one place; %0 is gone.
#include "Level1Internal.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/ShellOutputLib.h>

// Frees the first argument and moves the remaining pointers down without copying their text. A
// script left with one argument is refused, so shifting never empties the list.
SHELL_STATUS EFIAPI ShiftCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  Level1Prepare();
  SHELL_SCRIPT *Script = ShellScriptStackTop();
  if (Script == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_SCRIPT, gShellLevel1HiiHandle, u"shift");
    return SHELL_UNSUPPORTED;
  }
  if (Script->Argv == NULL || Script->Argc < 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellLevel1HiiHandle, u"shift");
    return SHELL_UNSUPPORTED;
  }
  if (Script->Argv[0] != NULL) {
    PoolFree(Script->Argv[0]);
  }
  for (UINTN Index = 0; Index + 1 < Script->Argc; Index++) {
    Script->Argv[Index] = Script->Argv[Index + 1];
  }
  // The last pointer now also sits one place lower; with three words a b c the array becomes b c
  // NULL and Argc 2.
  Script->Argv[Script->Argc - 1] = NULL;
  Script->Argc--;
  return SHELL_SUCCESS;
}
