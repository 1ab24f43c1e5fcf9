// The control-register steps of an MTRR change, per build.
#pragma once

#include <Base.h>

UINTN MtrrCpuReadCr4(VOID);
VOID MtrrCpuWriteCr4(UINTN Value);
// Caches off: CR0.CD set, CR0.NW clear, then WBINVD.
VOID MtrrCpuCachesOff(VOID);
// WBINVD, then CR0.CD and CR0.NW clear.
VOID MtrrCpuCachesOn(VOID);
VOID MtrrCpuReloadCr3(VOID);
