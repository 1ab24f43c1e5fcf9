// bcfg driver|boot dump [-v]: every option of the order list, checked as
// the load-option reader checks it, since an operating system may have
// written any bytes there.
#include "BcfgInternal.h"

#include <Guid/Guids.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellOutputLib.h>

// Prints one line for each entry of the order list, with its name, description and path, and with
// -v a hex dump of its optional data. An unreadable option is reported and skipped, so the rest is
// still listed, but the command then returns a failure. A user break ends the list early with the
// result so far.
SHELL_STATUS BcfgDump(const BcfgRequest &Request, UINTN OrderCount, BOOLEAN Verbose) {
  if (OrderCount == 0) {
    ShellPrintHiiAt(-1, -1, NULL, STR_BCFG_NONE, gShellBcfgHiiHandle);
    return SHELL_SUCCESS;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (UINTN Index = 0; Index < OrderCount && !ShellBreakRequested(); Index++) {
    CHAR16 Name[LOAD_OPTION_NAME_LENGTH];
    BmLoadOptionName(BcfgOptionType(Request.Target), Request.Order[Index], Name);
    BM_LOAD_OPTION Option;
    EFI_STATUS Status = BmLoadOptionRead(Name, &gEfiGlobalVariableGuid, &Option);
    if (Status == EFI_INVALID_PARAMETER) {
      BcfgPrint(STR_BCFG_VAR_CORRUPT, Name);
      Result = SHELL_INVALID_PARAMETER;
      continue;
    }
    if (EFI_ERROR(Status)) {
      BcfgPrint(STR_BCFG_READ_FAIL, Name);
      Result = SHELL_INVALID_PARAMETER;
      continue;
    }
    PoolPtr<CHAR16> PathText(DevicePathAsText(Option.FilePath, TRUE, FALSE));
    // The Y or N character is widened to UINTN to pass through the variable arguments.
    ShellPrintHiiAt(-1, -1, NULL, STR_BCFG_OPTION, gShellBcfgHiiHandle, Index, Name, Option.Description, PathText.Get(),
                    (UINTN)(Option.OptionalDataSize != 0 ? u'Y' : u'N'));
    if (Verbose && Option.OptionalDataSize != 0) {
      ShellHexDump(2, 0, Option.OptionalDataSize, Option.OptionalData);
    }
    // Only a successful read gets here, so Option is filled whenever it is released.
    BmLoadOptionRelease(&Option);
  }
  return Result;
}
