// echo [-on|-off] [message]
#include "Level3Internal.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiLib.h>

namespace {
const SHELL_OPTION_SPEC kEchoOptions[] = {{u"-on", OptionFlag}, {u"-off", OptionFlag}, {NULL, OptionKindEnd}};
}

SHELL_STATUS EFIAPI EchoCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  // A word such as -5 is text to print, not a flag.
  SHELL_ARG_PACKAGE *Package = Level3Parse(u"echo", kEchoOptions, TRUE, &Status);
  if (Package == NULL) {
    return Status;
  }
  if (ShellArgsHasFlag(Package, u"-on")) {
    EchoOn = TRUE;
  } else if (ShellArgsHasFlag(Package, u"-off")) {
    EchoOn = FALSE;
  } else if (ShellArgsPositionalCount(Package) <= 1) {
    ShellPrintHiiAt(-1, -1, NULL, EchoOn ? STR_ECHO_ON : STR_ECHO_OFF, gShellLevel3HiiHandle);
  } else {
    CHAR16 *Text = NULL;
    for (UINTN I = 1; I < ShellArgsPositionalCount(Package); I++) {
      CHAR16 *Longer = StrJoinFormat(Text, Text != NULL ? u" %s" : u"%s", ShellArgsPositional(Package, I));
      if (Text != NULL) {
        PoolFree(Text);
      }
      Text = Longer;
      if (Text == NULL) {
        Status = SHELL_OUT_OF_RESOURCES;
        break;
      }
    }
    if (Text != NULL) {
      ShellPrintAt(-1, -1, u"%s\r\n", Text);
      PoolFree(Text);
    }
  }
  ShellArgsFree(Package);
  return Status;
}
