// echo [-on|-off] [message]
#include "Level3Internal.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiLib.h>

namespace {
// Switches command echoing on or off, shows its state, or prints a message. The options are tested
// first, so words given along with them are not printed, and -on wins when both are present.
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
    PoolPtr<CHAR16> Text;
    for (UINTN I = 1; I < ShellArgsPositionalCount(Package); I++) {
      // The first word is added bare and later ones after a space, so runs of blanks between words
      // shrink to one.
      Text.Reset(StrJoinFormat(Text.Get(), Text.Get() != NULL ? u" %s" : u"%s", ShellArgsPositional(Package, I)));
      if (Text.Get() == NULL) {
        Status = SHELL_OUT_OF_RESOURCES;
        break;
      }
    }
    if (Text.Get() != NULL) {
      // The message is passed as an argument, so a '%' in it is printed as it stands.
      ShellPrintAt(-1, -1, u"%s\r\n", Text.Get());
    }
  }
  ShellArgsFree(Package);
  return Status;
}
