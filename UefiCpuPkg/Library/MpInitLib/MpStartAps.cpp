// Waking APs: handing them a procedure, the INIT-SIPI-SIPI that brings a
// halted AP back through the start code, and the waits for them.
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MpInitLib.h>

namespace {

// Gives APs a procedure to run, wakes them and waits for their response. StartAps fills in the run
// states through HandOver; the signal word alone then wakes a waiting AP, while a reset also needs
// SendStartup's INIT and SIPI to enter the code at StartCodeBase. InitFlag and ForceInitSipiSipi
// decide whether that reset happens. ReturnApToIdle uses the same path to bring back one AP.
constexpr UINT64 kNoWakeupBuffer = ~(UINT64)0;

UINT32 ReadSignal(volatile UINT32 *Word) { return __atomic_load_n(Word, __ATOMIC_ACQUIRE); }

// Procedure and argument first, then Ready, then the signal: an AP that
// sees the signal finds everything in place.
VOID HandOver(MP_INIT_DATA *CpuMpData, UINTN Number, EFI_AP_PROCEDURE Procedure, VOID *Argument) {
  AP_RUN_STATE &Run = CpuMpData->RunStates[Number];
  Run.RunProcedure = Procedure;
  Run.RunArgument = Argument;
  SetRunState(&Run, CpuStateReady);
  if (CpuMpData->InitFlag != ApInitConfig) {
    __atomic_store_n(Run.SignalWord, AP_SIGNAL_START, __ATOMIC_RELEASE);
  }
}

VOID SaveBspTimer(MP_INIT_DATA *CpuMpData) {
  ASSERT_TEXT((ReadLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET) & APIC_SVR_SOFTWARE_ENABLE) != 0,
              "(ReadLocalApicReg(0x0f0) & 0x00000100) != 0");
  CpuMpData->DivideValue = ApicTimerDivideValue(ReadLocalApicReg(XAPIC_TIMER_DIVIDE_CONFIGURATION_OFFSET));
  UINT32 Lvt = ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET);
  CpuMpData->TimerVector = (UINT8)(Lvt & 0xFF);
  CpuMpData->TimerPeriodic = (Lvt & APIC_LVT_PERIODIC) != 0 ? TRUE : FALSE;
  CpuMpData->TimerInitialCount = ReadLocalApicReg(XAPIC_TIMER_INIT_COUNT_OFFSET);
}

VOID SendStartup(const MP_INIT_DATA *CpuMpData, BOOLEAN Broadcast, UINT32 ApicId) {
  // A SIPI vector is a page number: a base of 0x9F000 gives 0x9F. Hence the asserts in StartAps
  // for a page-aligned base below 1 MB.
  UINT32 Vector = (UINT32)(CpuMpData->StartCodeBase >> 12);
  UINT32 Init = Broadcast ? APIC_ICR_INIT_ALL_EXCLUDING_SELF : APIC_ICR_INIT_ONE;
  UINT32 Sipi = (Broadcast ? APIC_ICR_SIPI_ALL_EXCLUDING_SELF : APIC_ICR_SIPI_ONE) | Vector;
  ApicSendIpi(Init, ApicId);
  PmTimerDelay(10000);
  ApicSendIpi(Sipi, ApicId);
  // Only a processor waiting for a SIPI acts on one, so an AP started by the first ignores the
  // second.
  if (!IsAmdVendor()) {
    PmTimerDelay(200);
    ApicSendIpi(Sipi, ApicId);
  }
}

}  // namespace

VOID StartAps(MP_INIT_DATA *CpuMpData, BOOLEAN Broadcast, UINTN ProcessorNumber, EFI_AP_PROCEDURE Procedure,
              VOID *Argument, BOOLEAN IncludeDisabled) {
  // Cleared before any AP is woken: an old count could end a wait at once, and clearing later
  // could lose an AP that had already counted in.
  __atomic_store_n(&CpuMpData->DoneCount, 0, __ATOMIC_RELEASE);
  BOOLEAN ResetVector = (CpuMpData->ForceInitSipiSipi || CpuMpData->InitFlag != ApInitComplete) ? TRUE : FALSE;
  if (ResetVector) {
    if (CpuMpData->PrepareWakeup != nullptr && !CpuMpData->PrepareWakeup(CpuMpData)) {
      // All ones fails both address asserts below.
      CpuMpData->StartCodeBase = kNoWakeupBuffer;
    }
    SaveBspTimer(CpuMpData);
  }

  if (Broadcast) {
    for (UINTN I = 0; I < CpuMpData->CpuCount; I++) {
      if (I == CpuMpData->BspIndex) {
        continue;
      }
      if (!IncludeDisabled && CpuMpData->RunStates[I].RunState == CpuStateDisabled) {
        continue;
      }
      HandOver(CpuMpData, I, Procedure, Argument);
    }
  } else {
    ASSERT_TEXT(CpuMpData->InitFlag != ApInitConfig, "CpuMpData->InitFlag != ApInitConfig");
    HandOver(CpuMpData, ProcessorNumber, Procedure, Argument);
  }

  if (ResetVector) {
    UINT64 StartupRoutine = CpuMpData->StartCodeBase;
    ASSERT_TEXT(StartupRoutine < 0x100000, "StartupRoutine < 0x100000");
    ASSERT_TEXT((StartupRoutine & 0xfff) == 0, "(StartupRoutine & 0xfff) == 0");
    // The all-excluding-self forms ignore the destination, so 0 serves for a broadcast.
    UINT32 ApicId = Broadcast ? 0 : CpuMpData->CpuInfoInHob[ProcessorNumber].ApicId;
    SendStartup(CpuMpData, Broadcast, ApicId);
  }

  if (Broadcast && CpuMpData->InitFlag == ApInitConfig) {
    // The BSP does not count itself in, so 4 known processors mean waiting for 3.
    if (CpuMpData->BootCpuCount != 0) {
      TimedWaitForApFinish(CpuMpData, CpuMpData->BootCpuCount - 1, 0xFFFFFFFF);
    } else {
      TimedWaitForApFinish(CpuMpData, CpuMpData->MaxCpus - 1, 50000);
      // The packed record keeps the counter on a 4-byte boundary; its low
      // half is what the APs change.
      volatile UINT32 *Inside = (volatile UINT32 *)(UINTN)&CpuMpData->ExchangeRecord->ApsInStartCode;
      while (__atomic_load_n(Inside, __ATOMIC_ACQUIRE) != 0) {
        CpuPause();
      }
    }
  } else if (Broadcast) {
    for (UINTN I = 0; I < CpuMpData->CpuCount; I++) {
      if (I == CpuMpData->BspIndex) {
        continue;
      }
      // An AP passed over as disabled is polled too, though this call wrote no signal for it.
      while (ReadSignal(CpuMpData->RunStates[I].SignalWord) != 0) {
        CpuPause();
      }
    }
  } else {
    while (ReadSignal(CpuMpData->RunStates[ProcessorNumber].SignalWord) != 0) {
      CpuPause();
    }
  }

  // Comes after the waits, because APs may still be running the start code until then.
  if (ResetVector && CpuMpData->RestoreWakeup != nullptr) {
    CpuMpData->RestoreWakeup(CpuMpData);
  }
  // A halted AP cannot watch its signal word, so the next call must use INIT and SIPI.
  CpuMpData->ForceInitSipiSipi = CpuMpData->ApParkMode == ApParkHalt ? TRUE : FALSE;
}

// ApInitRestart forces the reset path in StartAps, which also clears DoneCount, so the first AP to
// count in ends the loop here.
VOID ReturnApToIdle(MP_INIT_DATA *CpuMpData, UINTN ProcessorNumber) {
  CpuMpData->InitFlag = ApInitRestart;
  StartAps(CpuMpData, FALSE, ProcessorNumber, nullptr, nullptr, /* IncludeDisabled */ TRUE);
  while (__atomic_load_n(&CpuMpData->DoneCount, __ATOMIC_ACQUIRE) == 0) {
    CpuPause();
  }
  CpuMpData->InitFlag = ApInitComplete;
  SetRunState(&CpuMpData->RunStates[ProcessorNumber], CpuStateIdle);
}

// A time-out of 0 returns at once and never reaches TimeoutToTicks, where 0 means no limit. The
// caller is not told when time runs out.
VOID TimedWaitForApFinish(MP_INIT_DATA *CpuMpData, UINT32 FinishedApLimit, UINT32 TimeoutMicroseconds) {
  if (TimeoutMicroseconds == 0) {
    return;
  }
  CpuMpData->ElapsedTicks = 0;
  CpuMpData->DeadlineTicks = TimeoutToTicks(TimeoutMicroseconds, &CpuMpData->LastTick);
  BOOLEAN Passed = FALSE;
  while (__atomic_load_n(&CpuMpData->DoneCount, __ATOMIC_ACQUIRE) < FinishedApLimit) {
    if (TimeoutPassed(&CpuMpData->LastTick, &CpuMpData->ElapsedTicks, CpuMpData->DeadlineTicks)) {
      Passed = TRUE;
      break;
    }
    CpuPause();
  }
  if (!Passed) {
    DEBUG((DEBUG_VERBOSE, "%a: reached FinishedApLimit=%u in %Lu microseconds\n", "TimedWaitForApFinish",
           FinishedApLimit, CpuMpData->ElapsedTicks * 1000000 / PM_TIMER_FREQUENCY));
  }
}
