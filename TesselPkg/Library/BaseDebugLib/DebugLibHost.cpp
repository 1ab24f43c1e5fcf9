// The host build's ending of a failed assertion, and the tests' reset of the
// debug port probe.
#include <Library/CpuLib.h>

#include "DebugLibInternal.h"

VOID DebugAssertStop(VOID) {
  // The machine model's policy decides whether this returns.
  CpuBreakpoint();
}

VOID DebugPortForgetProbe(VOID) {
  gDebugPortProbe.Probed = FALSE;
  gDebugPortProbe.Present = FALSE;
}
