// The host model has no paging, debug or segment state of its own: control,
// debug and task registers and the global descriptor table register read 0
// and ignore writes (so a saved task register of 0 is never loaded). The
// interrupt descriptor table register is the model's, per emulated
// processor, and goes through CpuLib.
#include "MpRegisters.h"

UINT64 MpReadCr0(VOID) { return 0; }
UINT64 MpReadCr3(VOID) { return 0; }
UINT64 MpReadCr4(VOID) { return 0; }
VOID MpWriteCr0(UINT64) {}
VOID MpWriteCr3(UINT64) {}
VOID MpWriteCr4(UINT64) {}
VOID MpReadDebugRegisters(UINT64 Values[6]) {
  for (UINTN I = 0; I < 6; I++) {
    Values[I] = 0;
  }
}
VOID MpWriteDebugRegisters(const UINT64[6]) {}
VOID MpReadGdtr(IA32_DESCRIPTOR *Gdtr) {
  Gdtr->Limit = 0;
  Gdtr->Base = 0;
}
VOID MpWriteGdtr(const IA32_DESCRIPTOR *) {}
UINT16 MpReadTr(VOID) { return 0; }
VOID MpWriteTr(UINT16) {}
