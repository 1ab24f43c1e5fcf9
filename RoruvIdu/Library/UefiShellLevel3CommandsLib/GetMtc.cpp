// getmtc
#include "Level3Internal.h"

#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Prints the next value of the platform's monotonic counter. The command takes no words beyond its
// own name. Asking the boot service for the value also advances the counter, so two runs print
// different numbers. A security violation keeps its own shell code, while other errors become
// SHELL_DEVICE_ERROR.
SHELL_STATUS EFIAPI GetmtcCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static const SHELL_OPTION_SPEC kNoOptions[] = {{NULL, OptionKindEnd}};
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level3Parse(u"getmtc", kNoOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  if (ShellArgsPositionalCount(Package) > 1) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"getmtc");
    Status = SHELL_INVALID_PARAMETER;
  } else {
    UINT64 Count = 0;
    EFI_STATUS Got = gBS->GetNextMonotonicCount(&Count);
    if (Got == EFI_SECURITY_VIOLATION) {
      Status = SHELL_SECURITY_VIOLATION;
    } else if (EFI_ERROR(Got)) {
      Status = SHELL_DEVICE_ERROR;
    } else {
      ShellPrintHiiAt(-1, -1, NULL, STR_GETMTC_OUTPUT, gShellLevel3HiiHandle, Count);
    }
  }
  ShellArgsFree(Package);
  return Status;
}
