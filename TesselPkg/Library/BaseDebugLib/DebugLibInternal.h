// What host tests of the debug library reach beyond its public header.
#pragma once

#include <Base.h>

#if defined(TESSEL_HOST)
// Makes the next DebugPortDetect probe the port again, as a freshly loaded
// image would. Tests only.
VOID DebugPortForgetProbe(VOID);
#endif
