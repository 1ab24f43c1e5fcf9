// Processor intrinsics in host builds: the machine model's processor stands
// in for the instructions.
#include <Library/CpuLib.h>

#include <HostMachine.h>

#include "IoLibInternal.h"

VOID CpuidReadRegisters(UINT32 Index, UINT32 SubIndex, UINT32 Registers[4]) {
  HostMachineCpuid(Index, SubIndex, Registers);
}

UINT64 MsrRead64(UINT32 Index) { return HostMachineReadMsr(Index); }

UINT64 MsrWrite64(UINT32 Index, UINT64 Value) {
  HostMachineWriteMsr(Index, Value);
  return Value;
}

VOID CpuBreakpoint(VOID) { HostMachineBreakpoint(); }

VOID CpuHalt(VOID) { HostMachineHalt(); }

VOID InterruptsDisable(VOID) { HostMachineDisableInterrupts(); }

VOID InterruptsEnable(VOID) { HostMachineEnableInterrupts(); }

BOOLEAN InterruptsAreEnabled(VOID) { return HostMachineGetInterruptState() != 0 ? TRUE : FALSE; }

VOID AsmReadIdtr(IA32_DESCRIPTOR *Idtr) {
  uint16_t Limit;
  uintptr_t Base;
  HostMachineReadIdtr(&Limit, &Base);
  Idtr->Limit = Limit;
  Idtr->Base = (UINTN)Base;
}

VOID AsmWriteIdtr(const IA32_DESCRIPTOR *Idtr) {
  HostMachineWriteIdtr(Idtr->Limit, (uintptr_t)Idtr->Base);
}
