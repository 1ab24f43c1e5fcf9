// What an AP saves before it halts and puts back after the start code has
// brought it up again with the boot processor's tables.
#include <Library/MpInitLib.h>

#include "MpRegisters.h"

namespace {

BOOLEAN DebugRegistersPresent() {
  UINT32 Edx = 0;
  CpuidLeaf(1, nullptr, nullptr, nullptr, &Edx);
  return (Edx & BIT2) != 0 ? TRUE : FALSE;
}

}  // namespace

VOID CaptureProcessorState(AP_VOLATILE_REGISTERS *Registers) {
  Registers->Cr0 = MpReadCr0();
  Registers->Cr3 = MpReadCr3();
  Registers->Cr4 = MpReadCr4();
  if (DebugRegistersPresent()) {
    UINT64 Debug[6];
    MpReadDebugRegisters(Debug);
    Registers->Dr0 = Debug[0];
    Registers->Dr1 = Debug[1];
    Registers->Dr2 = Debug[2];
    Registers->Dr3 = Debug[3];
    Registers->Dr6 = Debug[4];
    Registers->Dr7 = Debug[5];
  }
  MpReadGdtr(&Registers->Gdtr);
  AsmReadIdtr(&Registers->Idtr);
  Registers->Tr = MpReadTr();
}

VOID ReloadProcessorState(const AP_VOLATILE_REGISTERS *Registers, BOOLEAN RestoreDebugRegisters) {
  MpWriteCr3(Registers->Cr3);
  MpWriteCr4(Registers->Cr4);
  MpWriteCr0(Registers->Cr0);
  if (RestoreDebugRegisters && DebugRegistersPresent()) {
    const UINT64 Debug[6] = {Registers->Dr0, Registers->Dr1, Registers->Dr2,
                             Registers->Dr3, Registers->Dr6, Registers->Dr7};
    MpWriteDebugRegisters(Debug);
  }
  MpWriteGdtr(&Registers->Gdtr);
  AsmWriteIdtr(&Registers->Idtr);
  // A task register is loaded only through a present descriptor inside the
  // table; LTR faults on a busy one, and the saved one was busy.
  UINTN Offset = Registers->Tr & ~(UINTN)7;
  if (Registers->Tr != 0 && Offset + 7 <= Registers->Gdtr.Limit) {
    volatile UINT8 *Access = (volatile UINT8 *)(Registers->Gdtr.Base + Offset + 5);
    if ((*Access & BIT7) != 0) {
      *Access = (UINT8)(*Access & ~BIT1);
      MpWriteTr(Registers->Tr);
    }
  }
}
