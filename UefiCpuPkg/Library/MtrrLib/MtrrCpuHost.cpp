// The host model processor has no caches or paging to switch: the steps
// are empty, and the MTRR MSRs themselves go through the model.
#include "MtrrCpu.h"

namespace {
UINTN gCr4 = 0;
}

UINTN MtrrCpuReadCr4(VOID) { return gCr4; }
VOID MtrrCpuWriteCr4(UINTN Value) { gCr4 = Value; }
VOID MtrrCpuCachesOff(VOID) {}
VOID MtrrCpuCachesOn(VOID) {}
VOID MtrrCpuReloadCr3(VOID) {}
