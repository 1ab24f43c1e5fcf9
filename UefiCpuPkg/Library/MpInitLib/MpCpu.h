// The segment registers the exchange record takes from the boot processor,
// per build.
#pragma once

#include <Base.h>

UINT16 MpReadCs(VOID);
UINT16 MpReadDs(VOID);
