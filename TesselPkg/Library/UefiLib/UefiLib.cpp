// The task-priority lock of the driver phase.
#include <Library/DebugLib.h>
#include <Library/TplLockLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Exclusion comes from raising the task priority to the lock's own level: acquiring saves the
// previous level in OwnerTpl, and releasing passes it back to RestoreTPL.
VOID TplLockAcquire(TPL_LOCK *Lock) {
  ASSERT(Lock->Lock == EfiLockReleased);
  if (Lock->Lock != EfiLockReleased) {
    return;
  }
  Lock->OwnerTpl = gBS->RaiseTPL(Lock->Tpl);
  Lock->Lock = EfiLockAcquired;
}

EFI_STATUS TplLockTryAcquire(TPL_LOCK *Lock) {
  ASSERT(Lock->Lock != EfiLockUninitialized);
  if (Lock->Lock != EfiLockReleased) {
    return EFI_ACCESS_DENIED;
  }
  Lock->OwnerTpl = gBS->RaiseTPL(Lock->Tpl);
  Lock->Lock = EfiLockAcquired;
  return EFI_SUCCESS;
}

VOID TplLockRelease(TPL_LOCK *Lock) {
  ASSERT(Lock->Lock == EfiLockAcquired);
  if (Lock->Lock != EfiLockAcquired) {
    return;
  }
  // Marked released before the priority drops, because RestoreTPL can run pending notifications
  // that may want this lock.
  Lock->Lock = EfiLockReleased;
  gBS->RestoreTPL(Lock->OwnerTpl);
}
