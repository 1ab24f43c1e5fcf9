// The AP side of a wake-up: what the start code calls once an AP runs in
// the boot processor's mode, and the park it ends in.
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MpInitLib.h>

namespace {

// Each AP takes the boot processor's timer settings, masked: a woken AP
// must not take interrupts nobody set up for it.
VOID ApplyBspTimer(const MP_INIT_DATA *CpuMpData) {
  UINT32 Svr = ReadLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET);
  if ((Svr & APIC_SVR_SOFTWARE_ENABLE) == 0) {
    StoreLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET, Svr | APIC_SVR_SOFTWARE_ENABLE);
  }
  StoreLocalApicReg(XAPIC_TIMER_INIT_COUNT_OFFSET, CpuMpData->TimerInitialCount);
  if (CpuMpData->DivideValue != 0) {
    UINT32 Divide = ReadLocalApicReg(XAPIC_TIMER_DIVIDE_CONFIGURATION_OFFSET);
    StoreLocalApicReg(XAPIC_TIMER_DIVIDE_CONFIGURATION_OFFSET, ApicTimerDivideRegister(CpuMpData->DivideValue, Divide));
  }
  UINT32 Lvt = ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET) & ~(0xFFu | APIC_LVT_PERIODIC);
  Lvt |= CpuMpData->TimerVector;
  if (CpuMpData->TimerPeriodic) {
    Lvt |= APIC_LVT_PERIODIC;
  }
  StoreLocalApicReg(XAPIC_LVT_TIMER_OFFSET, Lvt);
  ApicMaskTimer();
}

[[noreturn]] VOID Halt() {
  InterruptsDisable();
  for (;;) {
    CpuHalt();
  }
}

// Only the halt loop is built: an AP there is woken by INIT-SIPI-SIPI
// alone, so it saves what the start code will overwrite. It saves before
// it reports back: once it has, the boot processor may move its record
// (the sort after the first start) or INIT it again.
VOID SaveForPark(MP_INIT_DATA *CpuMpData, UINTN Number) {
  ASSERT(CpuMpData->ApParkMode == ApParkHalt);
  CaptureProcessorState(&CpuMpData->RunStates[Number].SavedState);
}

}  // namespace

VOID EFIAPI ApWakeupFunction(AP_EXCHANGE_INFO *ExchangeRecord, UINTN ProcessorNumber) {
  MP_INIT_DATA *CpuMpData = (MP_INIT_DATA *)ExchangeRecord->MpRecord;
  ApicVirtualWire();
  ApicMaskLint();
  ApplyBspTimer(CpuMpData);
  UINTN ApicMode = ApicModeRead();

  UINTN Number = ProcessorNumber;
  if (CpuMpData->InitFlag == ApInitConfig) {
    UINT64 StackTop = ExchangeRecord->StackBase + (ProcessorNumber + 1) * ExchangeRecord->PerCpuStackSize;
    if (ProcessorNumber < CpuMpData->MaxCpus) {
      SaveForPark(CpuMpData, Number);
    }
    ApCountIn(CpuMpData, (UINT32)ProcessorNumber, StackTop, ApicIdInitial(), ApicIdRead());
    Halt();
  }

  if (FindOwnProcessorNumber(CpuMpData, &Number) != EFI_SUCCESS) {
    // Not a processor of the record: nothing of it may be touched.
    ASSERT(FALSE);
    Halt();
  }
  AP_RUN_STATE *Run = &CpuMpData->RunStates[Number];
  (VOID)AtomicCompareSwap32(Run->SignalWord, AP_SIGNAL_START, 0);
  ReloadProcessorState(&Run->SavedState, /* RestoreDebugRegisters */ TRUE);

  // Only an AP that was handed something reports back; a disabled or idle
  // one brought up by another AP's broadcast INIT keeps its state.
  if (__atomic_load_n(&Run->RunState, __ATOMIC_ACQUIRE) == CpuStateReady) {
    EFI_AP_PROCEDURE Procedure = Run->RunProcedure;
    if (Procedure != nullptr) {
      SetRunState(Run, CpuStateBusy);
      Procedure(Run->RunArgument);
    }
    if (!CpuMpData->BspSwitchActive) {
      CPU_INFO_IN_HOB &Info = CpuMpData->CpuInfoInHob[Number];
      UINT32 ApicId = ApicIdRead();
      UINT32 Initial = ApicIdInitial();
      if (Info.ApicId != ApicId || Info.BootApicId != Initial) {
        if (ApicMode != ApicModeRead()) {
          ASSERT_TEXT(FALSE, "CurrentApicMode == GetApicMode ()");
          Halt();
        }
        Info.ApicId = ApicId;
        Info.BootApicId = Initial;
      }
    } else {
      // This processor now runs what the old boot processor ran, on the
      // stack that was the new one's.
      (VOID)FindOwnProcessorNumber(CpuMpData, &Number);
      Run = &CpuMpData->RunStates[Number];
      Run->RunProcedure = nullptr;
      Run->RunArgument = nullptr;
      CpuMpData->CpuInfoInHob[Number].StackTop = CpuMpData->CpuInfoInHob[CpuMpData->BspSwitchTarget].StackTop;
    }
    SaveForPark(CpuMpData, Number);
    SetRunState(Run, CpuStateFinished);
  } else {
    SaveForPark(CpuMpData, Number);
  }
  AtomicIncrement32(&CpuMpData->DoneCount);
  Halt();
}
