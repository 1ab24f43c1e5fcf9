// The host build runs in a Linux process: no descriptor tables to load and
// no waking vector to enter. The resume's callers see the jump return.
#include "SleepWake.h"

VOID SleepWakeLoadGdt(VOID) {}

VOID SleepWakeEnter32(UINT64, UINTN) {}
