// The host model has no real-mode start: the start code is a small blob
// of halts that nothing runs (the tests drive the start code's contract
// directly), and the registers read as a flat protected-mode machine
// without paging.
#include <Library/BaseMemoryLib.h>
#include <Library/MpInitLib.h>

#include "MpCpu.h"

#include <HostMachine.h>

namespace {
const UINT8 kHostStartCode[64] = {0xF4};
UINTN mHostCr3 = 0;
}  // namespace

VOID ApCodeMapGet(AP_CODE_MAP *Map) {
  Map->CodeAddress = (UINTN)kHostStartCode;
  Map->CodeSize = sizeof(kHostStartCode);
  Map->ProtectedEntryOffset = 0x10;
  Map->LongModeEntryOffset = 0x20;
  Map->RelocatableLoopAddress = 0;
  Map->RelocatableLoopSize = 0;
}

extern "C" VOID EFIAPI ApFpuSetup(VOID) {}

UINTN ApParkEntry(VOID) { return (UINTN)kHostStartCode; }

UINTN MpReadCr0(VOID) { return 0x00000033; }
UINTN MpReadCr3(VOID) { return __atomic_load_n(&mHostCr3, __ATOMIC_RELAXED); }
UINTN MpReadCr4(VOID) { return 0x00000600; }
VOID MpWriteCr3(UINTN Value) { __atomic_store_n(&mHostCr3, Value, __ATOMIC_RELAXED); }
UINT16 MpReadCs(VOID) { return 0x10; }
UINT16 MpReadDs(VOID) { return 0x08; }
VOID MpReadGdtr(IA32_DESCRIPTOR *Gdtr) { MemZero(Gdtr, sizeof(*Gdtr)); }

VOID CaptureProcessorState(AP_VOLATILE_REGISTERS *State) {
  MemZero(State, sizeof(*State));
  State->Cr0 = MpReadCr0();
  State->Cr3 = MpReadCr3();
  State->Cr4 = MpReadCr4();
  AsmReadIdtr(&State->Idtr);
}

VOID ReloadProcessorState(const AP_VOLATILE_REGISTERS *State, BOOLEAN RestoreDebugRegisters) {
  MpWriteCr3((UINTN)State->Cr3);
  AsmWriteIdtr(&State->Idtr);
}

// No monitor here: either wait is a pass of the machine's idle processor,
// where an INIT reaches it; the caller reads the word again.
VOID ApMonitorWait(volatile UINT32 *Word, UINT32 Value) {
  if (__atomic_load_n(Word, __ATOMIC_ACQUIRE) != Value) {
    HostMachineIdle();
  }
}

VOID ApSpinPause(VOID) { HostMachineIdle(); }

BOOLEAN ApMonitorPresent(VOID) {
  UINT32 Ecx = 0;
  CpuidLeaf(1, nullptr, nullptr, &Ecx, nullptr);
  return (Ecx & BIT3) != 0 ? TRUE : FALSE;
}

[[noreturn]] VOID ApParkHalted(VOID) {
  for (;;) {
    CpuHalt();
  }
}
