// Spin locks, locked counters and the power-management timer that bounds
// every wait.
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/MpInitLib.h>

namespace {
// Reads a free-running timer through one I/O port and builds on it elapsed-time checks, a busy
// delay and spin locks that notice a very long wait. PmTimerSetPort has to run before the timer is
// read, as the port starts at 0. Users of TimeoutPassed hold the last reading and the running
// total themselves, so several waits can be timed side by side.
UINT16 mPmTimerPort = 0;
constexpr UINT64 kLockTimeoutTicks = 35795450;  // 10 seconds
}  // namespace

VOID PmTimerSetPort(UINT16 Port) { mPmTimerPort = Port; }

UINT32 PmTimerRead(VOID) { return IoRead32(mPmTimerPort) & 0xFFFFFF; }

// Sums the ticks since the previous call, so a limit may exceed the timer's range, but the calls
// must come less than one wrap (2^24 ticks, about 4.7 seconds) apart.
BOOLEAN TimeoutPassed(UINT64 *LastReading, UINT64 *ElapsedTicks, UINT64 Timeout) {
  INT64 Now = PmTimerRead();
  INT64 Delta = Now - (INT64)*LastReading;
  // The counter wrapped: from 0xFFFFF0 to 0x10 the difference is -0xFFFFE0, which becomes 0x20
  // ticks.
  if (Delta < 0) {
    Delta += 0x1000000;
  }
  *ElapsedTicks += (UINT64)Delta;
  *LastReading = (UINT64)Now;
  return *ElapsedTicks > Timeout ? TRUE : FALSE;
}

UINT64 TimeoutToTicks(UINT64 Microseconds, UINT64 *LastTick) {
  *LastTick = PmTimerRead();
  // The callers that test the result take 0 ticks as no time limit.
  if (Microseconds == 0) {
    return 0;
  }
  // From about 5.15e12 microseconds up the product no longer fits in 64 bits, so the division goes
  // first and the part of a second is lost.
  if (~(UINT64)0 / Microseconds >= PM_TIMER_FREQUENCY) {
    return Microseconds * PM_TIMER_FREQUENCY / 1000000;
  }
  return (Microseconds / 1000000) * PM_TIMER_FREQUENCY;
}

VOID LockInit(SPIN_LOCK *SpinLock) {
  ASSERT_TEXT(SpinLock != nullptr, "SpinLock != ((void *) 0)");
  if (SpinLock != nullptr) {
    __atomic_store_n(SpinLock, SPIN_LOCK_RELEASED, __ATOMIC_RELEASE);
  }
}

BOOLEAN LockTryTake(SPIN_LOCK *SpinLock) {
  UINTN LockValue = __atomic_load_n(SpinLock, __ATOMIC_RELAXED);
  ASSERT_TEXT(LockValue == SPIN_LOCK_ACQUIRED || LockValue == SPIN_LOCK_RELEASED,
              "LockValue == ((UINTN) 2) || LockValue == ((UINTN) 1)");
  UINTN Expected = SPIN_LOCK_RELEASED;
  return __atomic_compare_exchange_n(SpinLock, &Expected, SPIN_LOCK_ACQUIRED, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED)
             ? TRUE
             : FALSE;
}

VOID LockTake(SPIN_LOCK *SpinLock) {
  UINT64 Last = PmTimerRead();
  UINT64 Total = 0;
  while (!LockTryTake(SpinLock)) {
    CpuPause();
    if (TimeoutPassed(&Last, &Total, kLockTimeoutTicks)) {
      ASSERT_TEXT(FALSE, "Total < Timeout");
      Total = 0;
    }
  }
}

VOID LockGive(SPIN_LOCK *SpinLock) {
  UINTN LockValue = __atomic_load_n(SpinLock, __ATOMIC_RELAXED);
  ASSERT_TEXT(LockValue == SPIN_LOCK_ACQUIRED || LockValue == SPIN_LOCK_RELEASED,
              "LockValue == ((UINTN) 2) || LockValue == ((UINTN) 1)");
  __atomic_store_n(SpinLock, SPIN_LOCK_RELEASED, __ATOMIC_RELEASE);
}

UINT32 AtomicIncrement32(volatile UINT32 *Value) { return __atomic_add_fetch(Value, 1, __ATOMIC_SEQ_CST); }

UINT32 AtomicDecrement32(volatile UINT32 *Value) { return __atomic_sub_fetch(Value, 1, __ATOMIC_SEQ_CST); }

UINT32 AtomicCompareSwap32(volatile UINT32 *Value, UINT32 Compare, UINT32 Exchange) {
  // A failed exchange writes the current value into Compare and a successful one leaves it alone,
  // so the return is the old value either way.
  __atomic_compare_exchange_n(Value, &Compare, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return Compare;
}

VOID PmTimerDelay(UINT32 Microseconds) {
  UINT64 Ticks = (UINT64)Microseconds * PM_TIMER_FREQUENCY / 1000000;
  // Passes of at most 2^22 ticks, so the 24-bit difference below cannot
  // wrap within one: the remainder first, then whole passes.
  UINT32 Passes = (UINT32)(Ticks >> 22);
  UINT32 Remaining = (UINT32)(Ticks & 0x3FFFFF);
  do {
    UINT32 End = PmTimerRead() + Remaining;
    // Bit 23 of the difference is set once the timer has gone past End, also across a wrap: End
    // 0x1000010 less a reading of 0x11 is 0xFFFFFF.
    while (((End - PmTimerRead()) & 0x800000) == 0) {
      CpuPause();
    }
    Remaining = 0x400000;
  } while (Passes-- > 0);
}
