// The workers behind both MP services PPIs: running procedures on APs,
// enabling and disabling them, and moving the boot processor's role.
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MpInitLib.h>

#include "MpCpu.h"

namespace {

// The lowest-numbered AP of the current call not yet collected; CpuCount
// when none is left.
UINTN NextMarked(const MP_INIT_DATA *CpuMpData) {
  for (UINTN I = 0; I < CpuMpData->CpuCount; I++) {
    if (CpuMpData->RunStates[I].InCurrentCall) {
      return I;
    }
  }
  return CpuMpData->CpuCount;
}

}  // namespace

// Brings an AP back to Idle whatever it was doing. ApInitRestart makes StartAps use
// INIT-SIPI-SIPI, which cuts off a running procedure, and the null procedure makes the AP only
// save its state and wait again.
VOID ReturnApToIdle(MP_INIT_DATA *CpuMpData, UINTN ProcessorNumber) {
  CpuMpData->InitFlag = ApInitRestart;
  StartAps(CpuMpData, FALSE, ProcessorNumber, nullptr, nullptr, /* IncludeDisabled */ TRUE);
  // The count alone may be another AP's, late from its last procedure:
  // this AP is back once it waits again (its mark comes after its count).
  while (__atomic_load_n(&CpuMpData->DoneCount, __ATOMIC_ACQUIRE) == 0 ||
         !__atomic_load_n(&CpuMpData->RunStates[ProcessorNumber].Parked, __ATOMIC_ACQUIRE)) {
    CpuPause();
  }
  // Later starts may use the signal word again where the park mode allows it.
  CpuMpData->InitFlag = ApInitComplete;
  SetRunState(&CpuMpData->RunStates[ProcessorNumber], CpuStateIdle);
}

// Marks the idle APs, starts them together or one by one, then polls until each is collected or
// the time is up. After either result no AP of this call still runs the procedure.
EFI_STATUS RunOnProcessors(MP_INIT_DATA *CpuMpData, EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                           BOOLEAN SkipBsp, UINTN TimeoutInMicroseconds, VOID *ProcedureArgument) {
  EFI_STATUS Status = RunOnProcessorsCheck(CpuMpData, Procedure, SkipBsp);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CpuMpData->PendingCount = 0;
  for (UINTN I = 0; I < CpuMpData->CpuCount; I++) {
    AP_RUN_STATE &Run = CpuMpData->RunStates[I];
    Run.InCurrentCall = FALSE;
    // An AP in another state, such as a disabled one, is neither marked nor waited for.
    if (I != CpuMpData->BspIndex && MpStateOf(CpuMpData, I) == CpuStateIdle) {
      Run.InCurrentCall = TRUE;
      CpuMpData->PendingCount = CpuMpData->PendingCount + 1;
    }
  }
  CpuMpData->CurrentProcedure = Procedure;
  CpuMpData->CurrentArgument = ProcedureArgument;
  CpuMpData->OneAtATime = SingleThread;
  __atomic_store_n(&CpuMpData->DoneCount, 0, __ATOMIC_RELEASE);
  CpuMpData->ElapsedTicks = 0;
  // One limit covers the whole call, also when the APs run one after another.
  CpuMpData->DeadlineTicks = TimeoutToTicks(TimeoutInMicroseconds, &CpuMpData->LastTick);

  if (CpuMpData->PendingCount != 0) {
    if (!SingleThread) {
      StartAps(CpuMpData, /* Broadcast */ TRUE, 0, Procedure, ProcedureArgument, FALSE);
    } else {
      StartAps(CpuMpData, FALSE, NextMarked(CpuMpData), Procedure, ProcedureArgument, FALSE);
    }
  }
  if (!SkipBsp) {
    Procedure(ProcedureArgument);
  }

  for (;;) {
    for (UINTN I = 0; I < CpuMpData->CpuCount; I++) {
      AP_RUN_STATE &Run = CpuMpData->RunStates[I];
      if (!Run.InCurrentCall || MpStateOf(CpuMpData, I) != CpuStateFinished) {
        continue;
      }
      CpuMpData->PendingCount = CpuMpData->PendingCount - 1;
      Run.InCurrentCall = FALSE;
      // Back to Idle before the next AP is started, so at most one AP runs the procedure in the
      // one-at-a-time mode.
      SetRunState(&Run, CpuStateIdle);
      if (SingleThread) {
        UINTN Next = NextMarked(CpuMpData);
        if (Next < CpuMpData->CpuCount) {
          StartAps(CpuMpData, FALSE, Next, Procedure, ProcedureArgument, FALSE);
        }
      }
    }
    // Tested before the time limit, so a call whose last AP was just collected succeeds even if
    // the limit has passed. With no AP marked it succeeds at once.
    if (CpuMpData->PendingCount == 0) {
      return EFI_SUCCESS;
    }
    if (CpuMpData->DeadlineTicks != 0 &&
        TimeoutPassed(&CpuMpData->LastTick, &CpuMpData->ElapsedTicks, CpuMpData->DeadlineTicks)) {
      for (UINTN I = 0; I < CpuMpData->CpuCount; I++) {
        AP_RUN_STATE &Run = CpuMpData->RunStates[I];
        if (Run.InCurrentCall) {
          // In the one-at-a-time mode this also resets marked APs whose turn had not come.
          ReturnApToIdle(CpuMpData, I);
          Run.InCurrentCall = FALSE;
        }
      }
      CpuMpData->PendingCount = 0;
      return EFI_TIMEOUT;
    }
    CpuPause();
  }
}

// Blocks like RunOnProcessors, but times the wait in the AP's own record and leaves the marks and
// the pending count of the shared call alone.
EFI_STATUS RunOnOneAp(MP_INIT_DATA *CpuMpData, EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber,
                      UINTN TimeoutInMicroseconds, VOID *ProcedureArgument) {
  EFI_STATUS Status = RunOnOneApCheck(CpuMpData, Procedure, ProcessorNumber);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  AP_RUN_STATE &Run = CpuMpData->RunStates[ProcessorNumber];
  Run.ElapsedTicks = 0;
  Run.DeadlineTicks = TimeoutToTicks(TimeoutInMicroseconds, &Run.LastTick);
  StartAps(CpuMpData, FALSE, ProcessorNumber, Procedure, ProcedureArgument, /* IncludeDisabled */ TRUE);
  for (;;) {
    // Finished is looked for before the limit, so an AP that is done by the time it is polled
    // counts as a success.
    if (MpStateOf(CpuMpData, ProcessorNumber) == CpuStateFinished) {
      SetRunState(&Run, CpuStateIdle);
      return EFI_SUCCESS;
    }
    if (Run.DeadlineTicks != 0 && TimeoutPassed(&Run.LastTick, &Run.ElapsedTicks, Run.DeadlineTicks)) {
      ReturnApToIdle(CpuMpData, ProcessorNumber);
      return EFI_TIMEOUT;
    }
    CpuPause();
  }
}

EFI_STATUS SetApEnabled(MP_INIT_DATA *CpuMpData, UINTN ProcessorNumber, BOOLEAN EnableAP, const UINT32 *HealthFlag) {
  EFI_STATUS Status = SetApEnabledCheck(CpuMpData, ProcessorNumber, EnableAP);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Disabling only changes the recorded state, while enabling sends the AP through a full restart
  // to make sure it waits for work.
  if (!EnableAP) {
    SetRunState(&CpuMpData->RunStates[ProcessorNumber], CpuStateDisabled);
  } else {
    ReturnApToIdle(CpuMpData, ProcessorNumber);
  }
  // A null pointer leaves the recorded health as it was.
  if (HealthFlag != nullptr) {
    CpuMpData->RunStates[ProcessorNumber].Healthy = (*HealthFlag & PROCESSOR_HEALTH_STATUS_BIT) != 0 ? TRUE : FALSE;
  }
  return EFI_SUCCESS;
}

// Runs on the AP that takes the role and passes the two records in the opposite order to
// MoveBspRole, its own first. The old boot processor comes out of this exchange and returns into
// the AP loop in ApWakeup.
VOID EFIAPI NewBspRoleProcedure(VOID *Record) {
  MP_INIT_DATA *CpuMpData = (MP_INIT_DATA *)Record;
  SwapExecutionRole(&CpuMpData->ApSwitchInfo, &CpuMpData->BspSwitchInfo);
}

EFI_STATUS MoveBspRole(MP_INIT_DATA *CpuMpData, UINTN ProcessorNumber, BOOLEAN EnableOldBSP) {
  // Every refusal before the boot processor's timer, interrupts and LINT
  // inputs are touched, so a refused call leaves them as they were.
  EFI_STATUS Status = MoveBspRoleCheck(CpuMpData, ProcessorNumber);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The old boot processor is woken by INIT-SIPI-SIPI from now on; one that
  // keeps its BSP bit would take the INIT as a reset.
  UINT64 ApicBase = MsrRead64(MSR_IA32_APIC_BASE);
  MsrWrite64(MSR_IA32_APIC_BASE, ApicBase & ~(UINT64)APIC_BASE_BSP);
  // A trial: clear the bit, read it back and restore it. If it still reads as set, the role can't
  // move and the call ends with nothing changed.
  BOOLEAN Movable = (MsrRead64(MSR_IA32_APIC_BASE) & APIC_BASE_BSP) == 0 ? TRUE : FALSE;
  MsrWrite64(MSR_IA32_APIC_BASE, ApicBase);
  if (!Movable) {
    return EFI_UNSUPPORTED;
  }
  // Read before masking, since the mask bit tells at the end whether the timer was in use.
  UINT32 SavedTimer = ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET);
  ApicMaskTimer();
  BOOLEAN WereEnabled = InterruptsSaveAndDisable();
  ApicMaskLint();

  UINTN OldBsp = CpuMpData->BspIndex;
  // Phases and target are set before the flag is published, and all of them before the AP starts,
  // because both sides read them during the exchange.
  CpuMpData->BspSwitchInfo.Phase = RolePhaseIdle;
  CpuMpData->ApSwitchInfo.Phase = RolePhaseIdle;
  CpuMpData->BspSwitchTarget = ProcessorNumber;
  __atomic_store_n(&CpuMpData->BspSwitchActive, TRUE, __ATOMIC_RELEASE);

  MsrWrite64(MSR_IA32_APIC_BASE, MsrRead64(MSR_IA32_APIC_BASE) & ~(UINT64)APIC_BASE_BSP);
  StartAps(CpuMpData, FALSE, ProcessorNumber, NewBspRoleProcedure, CpuMpData, /* IncludeDisabled */ TRUE);
  SwapExecutionRole(&CpuMpData->BspSwitchInfo, &CpuMpData->ApSwitchInfo);

  // From here on this is the new boot processor.
  MsrWrite64(MSR_IA32_APIC_BASE, MsrRead64(MSR_IA32_APIC_BASE) | APIC_BASE_BSP);
  // ApWakeup masked this processor's LINT inputs while it was an AP, so they are set up again for
  // the boot role.
  ApicVirtualWire();
  // BspSwitchActive has to stay set until the old boot processor reports Finished: ApWakeup tests
  // it after the exchange to decide whether to take over the other stack. Clearing it sooner could
  // leave that entry with the wrong stack.
  while (MpStateOf(CpuMpData, OldBsp) != CpuStateFinished) {
    CpuPause();
  }
  __atomic_store_n(&CpuMpData->BspSwitchActive, FALSE, __ATOMIC_RELEASE);
  SetRunState(&CpuMpData->RunStates[OldBsp], EnableOldBSP ? CpuStateIdle : CpuStateDisabled);
  CpuMpData->BspIndex = (UINT32)ProcessorNumber;

  // Interrupts come back only after the states and BspIndex describe the new roles.
  InterruptsRestore(WereEnabled);
  // Unmasks the new boot processor's timer only if the old one's was unmasked. The other fields of
  // the register stay as they are here.
  if ((SavedTimer & APIC_LVT_MASK) == 0) {
    StoreLocalApicReg(XAPIC_LVT_TIMER_OFFSET, ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET) & ~APIC_LVT_MASK);
  }
  return EFI_SUCCESS;
}
