// How a failed assertion stops on firmware: a module built with
// TESSEL_ASSERT_BREAKPOINT=1 takes a breakpoint, which returns under a
// debugger; the default spins.
#include <Library/CpuLib.h>

#include "DebugLibInternal.h"

#if defined(TESSEL_ASSERT_BREAKPOINT) && TESSEL_ASSERT_BREAKPOINT

VOID DebugAssertStop(VOID) { CpuBreakpoint(); }

#else

namespace {

// A debugger clears this to let a failed assertion return.
volatile BOOLEAN mDebugAssertSpin = TRUE;

}  // namespace

VOID DebugAssertStop(VOID) {
  while (mDebugAssertSpin) {
    CpuPause();
  }
}

#endif
