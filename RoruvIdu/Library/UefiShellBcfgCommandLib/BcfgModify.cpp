// bcfg mod, modf, modp and modh: an option read and checked through the
// load-option library, one part replaced, and written back.
#include "BcfgInternal.h"

#include <Guid/Guids.h>
#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// Changes one part of an existing option, its description or its device path. BcfgModify gets the
// new path first, from a file word or through BcfgModifyHandlePath, then reads the option, swaps
// the part and writes it back, so a bad file or handle ends the command before the option is
// touched. A driver option needs a handle with neither controller relations nor a path of its own,
// while a boot option needs both.
SHELL_STATUS BcfgModifyHandlePath(const BcfgRequest &Request, EFI_DEVICE_PATH_PROTOCOL **Path) {
  BOOLEAN Related = FALSE;
  EFI_DEVICE_PATH_PROTOCOL *Own = NULL;
  EFI_HANDLE Handle = BcfgRequestHandle(Request, &Related, &Own);
  if (Handle == NULL) {
    return SHELL_INVALID_PARAMETER;
  }
  if (Request.Target == BcfgTarget::Driver) {
    if (Related || Own != NULL) {
      BcfgPrint(STR_BCFG_GEN_PARAM_INV, u"Handle should point to driver image.");
      return SHELL_NOT_FOUND;
    }
    return EFI_ERROR(BcfgDriverImagePath(Handle, Path)) ? SHELL_NOT_FOUND : SHELL_SUCCESS;
  }
  if (!Related || Own == NULL) {
    BcfgPrint(STR_BCFG_GEN_PARAM_INV, u"Handle should point to controller.");
    return SHELL_NOT_FOUND;
  }
  *Path = DevicePathClone(Own);
  return *Path == NULL ? SHELL_OUT_OF_RESOURCES : SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS BcfgModify(const BcfgRequest &Request, UINTN OrderCount) {
  const BcfgOperation Op = Request.Operation;
  // Repeats the parser's checks, since the position indexes Order below and the operand for the
  // operation must be present.
  if ((Op == BcfgOperation::Mod && Request.Description == NULL) ||
      ((Op == BcfgOperation::Modf || Op == BcfgOperation::Modp) && Request.FileName == NULL) ||
      (Op == BcfgOperation::Modh && Request.HandleNumber == 0) || Request.Position >= OrderCount) {
    return SHELL_INVALID_PARAMETER;
  }
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path;
  if (Op == BcfgOperation::Modh) {
    SHELL_STATUS Result = BcfgModifyHandlePath(Request, Path.Out());
    if (Result != SHELL_SUCCESS) return Result;
  } else if (Op != BcfgOperation::Mod) {
    SHELL_STATUS Result = BcfgFilePath(Request.FileName, Op == BcfgOperation::Modp, Path.Out());
    if (Result != SHELL_SUCCESS) return Result;
  }
  CHAR16 Name[LOAD_OPTION_NAME_LENGTH];
  BmLoadOptionName(BcfgOptionType(Request.Target), Request.Order[(UINTN)Request.Position], Name);
  BM_LOAD_OPTION Option;
  if (EFI_ERROR(BmLoadOptionRead(Name, &gEfiGlobalVariableGuid, &Option))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_BCFG_NONE, gShellBcfgHiiHandle);
    return SHELL_NOT_FOUND;
  }
  if (Op == BcfgOperation::Mod) {
    // Copied because BmLoadOptionRelease will free the option's description while the request
    // keeps and frees its own.
    CHAR16 *Copy = (CHAR16 *)PoolAllocCopy(StrSize(Request.Description), Request.Description);
    if (Copy == NULL) {
      BmLoadOptionRelease(&Option);
      BcfgPrint(STR_BCFG_OUT_MEM);
      return SHELL_OUT_OF_RESOURCES;
    }
    // The old text is freed only after the copy succeeded, so Option stays whole on the failure
    // path above.
    PoolFree(Option.Description);
    Option.Description = Copy;
  } else {
    PoolFree(Option.FilePath);
    // Release hands the path over to Option. If Path kept it too, it would be freed twice.
    Option.FilePath = Path.Release();
  }
  EFI_STATUS Status = BmLoadOptionWrite(&Option);
  BmLoadOptionRelease(&Option);
  if (EFI_ERROR(Status)) {
    BcfgPrint(STR_BCFG_SET_FAIL, Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}
