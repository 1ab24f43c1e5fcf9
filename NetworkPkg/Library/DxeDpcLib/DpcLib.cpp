// The image's one view of the deferred-procedure-call protocol.
#include <Library/DebugLib.h>
#include <Library/DpcLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {
// Looks up the DPC protocol in the constructor, keeps it in mDpc and forwards queue and dispatch
// calls to it, returning EFI_NOT_READY while there is none.
EFI_DPC_PROTOCOL *mDpc = NULL;
}  // namespace

EFI_STATUS EFIAPI DpcLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status =
      SystemTable->BootServices->LocateProtocol(const_cast<EFI_GUID *>(&gEfiDpcProtocolGuid), NULL, (VOID **)&mDpc);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

EFI_STATUS NetDpcQueue(EFI_DPC_PROCEDURE Procedure, VOID *Context) {
  if (mDpc == NULL) {
    return EFI_NOT_READY;
  }
  // Procedures are queued for TPL_CALLBACK, whatever level the caller runs at.
  return mDpc->QueueDpc(mDpc, TPL_CALLBACK, Procedure, Context);
}

EFI_STATUS NetDpcDispatch(VOID) {
  if (mDpc == NULL) {
    return EFI_NOT_READY;
  }
  return mDpc->DispatchDpc(mDpc);
}
