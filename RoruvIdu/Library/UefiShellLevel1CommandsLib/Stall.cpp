// stall time: waits that many microseconds through the boot services.
#include "Level1Internal.h"

#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

SHELL_STATUS EFIAPI StallCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static const SHELL_OPTION_SPEC kNoOptions[] = {{NULL, OptionKindEnd}};
  Level1Bind();
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level1Parse(u"stall", kNoOptions, &Status);
  if (Package == NULL) {
    return Status;
  }
  const UINTN Count = ShellArgsPositionalCount(Package);
  if (Count != 2) {
    ShellPrintHiiAt(-1, -1, NULL, Count > 2 ? STR_GEN_TOO_MANY : STR_GEN_TOO_FEW, gShellLevel1HiiHandle, u"stall");
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Word = ShellArgsPositional(Package, 1);
  UINT64 Microseconds = 0;
  // A time the Stall service cannot take whole (above 2^32 - 1 on IA32) is
  // refused rather than cut short.
  if (EFI_ERROR(ShellParseUint64(Word, &Microseconds, FALSE, FALSE)) || Microseconds > MAX_UINTN) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel1HiiHandle, u"stall", Word);
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  ShellArgsFree(Package);
  if (EFI_ERROR(gBS->Stall((UINTN)Microseconds))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_STALL_FAILED, gShellLevel1HiiHandle, u"stall");
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}
