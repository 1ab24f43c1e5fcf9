// bcfg add, addp, addh, rm and mv. Each keeps the order list and the
// options consistent when a write fails: the order never names an option
// that is not there, and no option it wrote is left out of the order.
#include "BcfgInternal.h"

#include <Guid/Guids.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

namespace {

// The path a new option of addh points at.
SHELL_STATUS BcfgHandlePath(const BcfgRequest &Request, EFI_DEVICE_PATH_PROTOCOL **Path) {
  *Path = NULL;
  BOOLEAN Related = FALSE;
  EFI_DEVICE_PATH_PROTOCOL *Own = NULL;
  EFI_HANDLE Handle = BcfgRequestHandle(Request, &Related, &Own);
  if (Handle == NULL) {
    return SHELL_INVALID_PARAMETER;
  }
  if (Request.Target == BcfgTarget::Boot) {
    if (!Related || Own == NULL) {
      BcfgPrint(STR_BCFG_HANDLE_NO_PATH, Request.HandleNumber);
      return SHELL_INVALID_PARAMETER;
    }
    *Path = DevicePathClone(Own);
    return *Path == NULL ? SHELL_OUT_OF_RESOURCES : SHELL_SUCCESS;
  }
  if (Related || Own != NULL) {
    BcfgPrint(STR_BCFG_GEN_PARAM_INV, u"Handle Number");
    return SHELL_INVALID_PARAMETER;
  }
  if (EFI_ERROR(BcfgDriverImagePath(Handle, Path))) {
    BcfgPrint(STR_BCFG_HANDLE_NO_PATH, Request.HandleNumber);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

VOID BcfgDeleteOption(LOAD_OPTION_TYPE Type, UINT16 Number) {
  CHAR16 Name[LOAD_OPTION_NAME_LENGTH];
  BmLoadOptionName(Type, Number, Name);
  gRT->SetVariable(Name, (EFI_GUID *)&gEfiGlobalVariableGuid, 0, 0, NULL);
}

}  // namespace

SHELL_STATUS BcfgAdd(const BcfgRequest &Request, UINTN OrderCount) {
  const LOAD_OPTION_TYPE Type = BcfgOptionType(Request.Target);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path;
  SHELL_STATUS Result = Request.Operation == BcfgOperation::Addh
                            ? BcfgHandlePath(Request, Path.Out())
                            : BcfgFilePath(Request.FileName, Request.Operation == BcfgOperation::Addp, Path.Out());
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  UINT16 Number = 0;
  if (EFI_ERROR(BmFreeOptionNumberFind(Type, &Number))) {
    BcfgPrint(STR_BCFG_NO_FREE_INDEX);
    return SHELL_INVALID_PARAMETER;
  }
  ShellPrintHiiAt(-1, -1, NULL, STR_BCFG_TARGET, gShellBcfgHiiHandle, (UINTN)Number);

  // The new order is made before anything is written, so running out of
  // memory changes nothing.
  const UINTN Insert = Request.Position < OrderCount ? (UINTN)Request.Position : OrderCount;
  PoolPtr<UINT16> NewOrder((UINT16 *)PoolAlloc((OrderCount + 1) * sizeof(UINT16)));
  if (NewOrder.Get() == NULL) {
    BcfgPrint(STR_BCFG_OUT_MEM);
    return SHELL_OUT_OF_RESOURCES;
  }
  MemCopy(NewOrder.Get(), Request.Order, Insert * sizeof(UINT16));
  NewOrder[Insert] = Number;
  MemCopy(NewOrder.Get() + Insert + 1, Request.Order + Insert, (OrderCount - Insert) * sizeof(UINT16));

  CHAR16 Name[LOAD_OPTION_NAME_LENGTH];
  BmLoadOptionName(Type, Number, Name);
  BM_LOAD_OPTION Option;
  EFI_STATUS Status = BmLoadOptionInit(&Option, Number, Type, LOAD_OPTION_ACTIVE,
                                       Request.Description == NULL ? u"" : Request.Description, Path.Get(), NULL, 0);
  if (!EFI_ERROR(Status)) {
    Status = BmLoadOptionWrite(&Option);
    BmLoadOptionRelease(&Option);
  }
  if (EFI_ERROR(Status)) {
    BcfgPrint(STR_BCFG_SET_FAIL, Name);
    return SHELL_INVALID_PARAMETER;
  }
  if (EFI_ERROR(BmOptionOrderWrite(Type, NewOrder.Get(), OrderCount + 1))) {
    // An option no order lists would be overwritten by the next add that
    // takes its number for free: it is taken back now.
    BcfgDeleteOption(Type, Number);
    BcfgPrint(STR_BCFG_WRITE_FAIL, BmLoadOptionOrderName(Type));
    return SHELL_INVALID_PARAMETER;
  }
  ConOutPrint(u"bcfg: Add %s as %x\n", Name, Insert);
  return SHELL_SUCCESS;
}

SHELL_STATUS BcfgRemove(const BcfgRequest &Request, UINTN OrderCount) {
  const LOAD_OPTION_TYPE Type = BcfgOptionType(Request.Target);
  const UINTN Position = (UINTN)Request.Position;
  const UINT16 Number = Request.Order[Position];
  PoolPtr<UINT16> NewOrder((UINT16 *)PoolAlloc(OrderCount * sizeof(UINT16)));
  if (NewOrder.Get() == NULL) {
    BcfgPrint(STR_BCFG_WRITE_FAIL, BmLoadOptionOrderName(Type));
    return SHELL_INVALID_PARAMETER;
  }
  MemCopy(NewOrder.Get(), Request.Order, Position * sizeof(UINT16));
  MemCopy(NewOrder.Get() + Position, Request.Order + Position + 1, (OrderCount - Position - 1) * sizeof(UINT16));
  // The order first: when it cannot change, the option it names stays.
  if (EFI_ERROR(BmOptionOrderWrite(Type, NewOrder.Get(), OrderCount - 1))) {
    BcfgPrint(STR_BCFG_WRITE_FAIL, BmLoadOptionOrderName(Type));
    return SHELL_INVALID_PARAMETER;
  }
  // A number listed twice still names its option through the other entry.
  for (UINTN I = 0; I + 1 < OrderCount; I++) {
    if (NewOrder[I] == Number) {
      return SHELL_SUCCESS;
    }
  }
  CHAR16 Name[LOAD_OPTION_NAME_LENGTH];
  BmLoadOptionName(Type, Number, Name);
  EFI_STATUS Status = gRT->SetVariable(Name, (EFI_GUID *)&gEfiGlobalVariableGuid, 0, 0, NULL);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    BcfgPrint(STR_BCFG_WRITE_FAIL, Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS BcfgMove(const BcfgRequest &Request, UINTN OrderCount) {
  const LOAD_OPTION_TYPE Type = BcfgOptionType(Request.Target);
  PoolPtr<UINT16> NewOrder((UINT16 *)PoolAllocCopy(OrderCount * sizeof(UINT16), Request.Order));
  if (NewOrder.Get() == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  const UINTN From = (UINTN)Request.Position;
  const UINTN To = (UINTN)Request.NewPosition;
  const UINT16 Moved = NewOrder[From];
  if (From < To) {
    MemCopy(NewOrder.Get() + From, NewOrder.Get() + From + 1, (To - From) * sizeof(UINT16));
  } else {
    MemCopy(NewOrder.Get() + To + 1, NewOrder.Get() + To, (From - To) * sizeof(UINT16));
  }
  NewOrder[To] = Moved;
  if (EFI_ERROR(BmOptionOrderWrite(Type, NewOrder.Get(), OrderCount))) {
    BcfgPrint(STR_BCFG_WRITE_FAIL, BmLoadOptionOrderName(Type));
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}
