// What the debug library's per-build files share, and what host tests of it
// reach beyond its public header.
#pragma once

#include <Base.h>

struct DEBUG_PORT_PROBE {
  BOOLEAN Probed;
  BOOLEAN Present;
};

// Whether the debug port answered, once probed.
extern DEBUG_PORT_PROBE gDebugPortProbe;

// Ends the report of a failed assertion; the build decides how, and whether
// it returns.
VOID DebugAssertStop(VOID);

// Makes the next DebugPortDetect probe the port again, as a freshly loaded
// image would. Host builds only; tests only.
VOID DebugPortForgetProbe(VOID);
