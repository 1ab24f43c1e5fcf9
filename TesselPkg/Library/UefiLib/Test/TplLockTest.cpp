// The task-priority lock: held at its level, the level it was taken at
// restored on release, and misuse refused with an assertion.
#include <Host/Core.h>
#include <Library/TplLockLib.h>

#include "LibraryTest.h"

namespace {

class TplLockTest : public LibraryTest {};

TEST_F(TplLockTest, HeldAtItsLevelAndReleasedToTheCallers) {
  TPL_LOCK Lock = TplLockInit(TPL_NOTIFY);
  EFI_TPL Before = gBS->RaiseTPL(TPL_CALLBACK);
  TplLockAcquire(&Lock);
  EXPECT_EQ(Host::Core::CurrentTpl(), TPL_NOTIFY);
  EXPECT_EQ(Lock.Lock, EfiLockAcquired);
  EXPECT_EQ(Lock.OwnerTpl, TPL_CALLBACK);
  EXPECT_EQ(TplLockTryAcquire(&Lock), EFI_ACCESS_DENIED);
  TplLockRelease(&Lock);
  EXPECT_EQ(Host::Core::CurrentTpl(), TPL_CALLBACK);
  EXPECT_EQ(Lock.Lock, EfiLockReleased);
  EXPECT_EQ(TplLockTryAcquire(&Lock), EFI_SUCCESS);
  TplLockRelease(&Lock);
  gBS->RestoreTPL(Before);
  EXPECT_TRUE(Host::Machine::Assertions().empty());
}

TEST_F(TplLockTest, MisuseIsAnAssertionAndChangesNothing) {
  TPL_LOCK Lock = TplLockInit(TPL_NOTIFY);
  TplLockRelease(&Lock);  // not held
  EXPECT_EQ(Host::Core::CurrentTpl(), TPL_APPLICATION);
  TplLockAcquire(&Lock);
  TplLockAcquire(&Lock);  // held already
  EXPECT_EQ(Lock.OwnerTpl, TPL_APPLICATION);
  TplLockRelease(&Lock);
  EXPECT_EQ(Host::Core::CurrentTpl(), TPL_APPLICATION);
  TPL_LOCK Uninitialized = {};
  EXPECT_EQ(TplLockTryAcquire(&Uninitialized), EFI_ACCESS_DENIED);
  ASSERT_EQ(Host::Machine::Assertions().size(), 3u);
  // Misuse is reported against the library the lock belongs to.
  EXPECT_NE(Host::Machine::Assertions()[0].find("TesselPkg/Library/UefiLib/UefiLib"), std::string::npos);
}

}  // namespace
