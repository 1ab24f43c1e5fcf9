// The host build runs in a Linux process: no descriptor tables to load and
// no waking vector or mode to enter. The resume's callers see the jump
// return.
#include "SleepWake.h"

SMM_LONG_MODE_JUMP gSleepWakeLongModeJump;
UINTN gSleepWakeLongModeJumps;

VOID SleepWakeLoadGdt(VOID) {}

VOID SleepWakeEnter32(UINT64, UINTN) {}

UINT16 SleepWakeReadCs(VOID) {
  UINT16 Cs;
  __asm__ volatile("mov %%cs, %0" : "=r"(Cs));
  return Cs;
}

VOID SleepWakeEnterLongMode(const SMM_LONG_MODE_JUMP *Jump) {
  gSleepWakeLongModeJump = *Jump;
  gSleepWakeLongModeJumps++;
}
