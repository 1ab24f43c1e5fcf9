// The lock of the driver phase that raises the task priority level while it
// is held, so that nothing at or below that level runs in between.
#pragma once

#include <Uefi.h>

typedef enum { EfiLockUninitialized = 0, EfiLockReleased = 1, EfiLockAcquired = 2 } EFI_LOCK_STATE;

typedef struct {
  EFI_TPL Tpl;       // raised to while held
  EFI_TPL OwnerTpl;  // returned to on release
  EFI_LOCK_STATE Lock;
} TPL_LOCK;

// A released lock that raises to Tpl.
constexpr TPL_LOCK TplLockInit(EFI_TPL Tpl) { return {Tpl, TPL_APPLICATION, EfiLockReleased}; }

// Raises to Lock's level, keeping the previous one; a lock that is not
// released is an assertion (and is then left alone).
VOID TplLockAcquire(TPL_LOCK *Lock);
// EFI_ACCESS_DENIED when the lock is held, else as TplLockAcquire; it
// never waits.
EFI_STATUS TplLockTryAcquire(TPL_LOCK *Lock);
// Marks the lock released and restores the level it was taken at; a lock
// that is not held is an assertion (and is then left alone).
VOID TplLockRelease(TPL_LOCK *Lock);
