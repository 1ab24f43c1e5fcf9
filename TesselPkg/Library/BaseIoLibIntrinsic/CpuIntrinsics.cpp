// Processor intrinsics built on the per-build instructions.
#include <Library/CpuLib.h>

#include "IoLibInternal.h"

UINT32 CpuidLeafEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx,
                   UINT32 *Edx) {
  UINT32 Registers[4];
  CpuidReadRegisters(Index, SubIndex, Registers);
  if (Eax != NULL) {
    *Eax = Registers[0];
  }
  if (Ebx != NULL) {
    *Ebx = Registers[1];
  }
  if (Ecx != NULL) {
    *Ecx = Registers[2];
  }
  if (Edx != NULL) {
    *Edx = Registers[3];
  }
  return Index;
}

UINT32 CpuidLeaf(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  return CpuidLeafEx(Index, 0, Eax, Ebx, Ecx, Edx);
}

VOID CpuPause(VOID) { __asm__ __volatile__("pause" ::: "memory"); }

BOOLEAN InterruptsSaveAndDisable(VOID) {
  BOOLEAN WereEnabled = InterruptsAreEnabled();
  InterruptsDisable();
  return WereEnabled;
}

VOID InterruptsRestore(BOOLEAN WereEnabled) {
  if (WereEnabled) {
    InterruptsEnable();
  } else {
    InterruptsDisable();
  }
}
