// Waking the application processors: the wake-up buffer below 1 MB, the
// exchange record its start code reads, INIT-SIPI-SIPI, and the wake-up
// function each AP runs before it parks again.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MpInitLib.h>
#include <Library/PeiHobLib.h>

#include "MpCpu.h"

#ifndef BIT17
#define BIT17 0x00020000u
#endif
#ifndef BIT20
#define BIT20 0x00100000u
#endif

namespace {

constexpr UINT64 kLowMemoryTop = 0x100000;
constexpr UINT64 kPage = 0x1000;
// Read-, write- and execution-protected.
constexpr UINT32 kProtectedAttributes = 0x80 | 0x100 | 0x200;
constexpr UINT32 kEferNxe = BIT11;
constexpr UINT32 kMsrEfer = 0xC0000080;

BOOLEAN Overlaps(UINT64 AStart, UINT64 ALength, UINT64 BStart, UINT64 BLength) {
  return (AStart < BStart + BLength && BStart < AStart + ALength) ? TRUE : FALSE;
}

// The GDT offset of the first 32-bit code descriptor: the L bit clear and a
// code type.
UINT16 FirstProtectedCodeSelector(const IA32_DESCRIPTOR &Gdtr) {
  const UINT8 *Table = (const UINT8 *)Gdtr.Base;
  for (UINT32 Offset = 0; Offset + 8 <= (UINT32)Gdtr.Limit + 1; Offset += 8) {
    const UINT8 *D = Table + Offset;
    if ((D[6] & BIT5) == 0 && (D[5] & 0xF) > 7) {
      return (UINT16)Offset;
    }
  }
  return 0;
}

BOOLEAN AllSignalsClear(MP_INIT_DATA *CpuMpData, BOOLEAN Broadcast, UINTN ProcessorNumber) {
  for (UINTN I = 0; I < CpuMpData->CpuCount; I++) {
    if (I == CpuMpData->BspIndex || (!Broadcast && I != ProcessorNumber)) {
      continue;
    }
    if (__atomic_load_n(CpuMpData->RunStates[I].SignalWord, __ATOMIC_ACQUIRE) != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

// Before an INIT: the APs it hits that finished their last start are
// halted, not still on the way there (a busy one is meant to be cut off).
// A second bounds the wait for one that never gets there. Each AP's mark
// is then cleared for the start that follows, whose end sets it again.
VOID WaitForParked(MP_INIT_DATA *CpuMpData, BOOLEAN Broadcast, UINTN ProcessorNumber) {
  UINT64 Last = 0, Elapsed = 0;
  UINT64 Limit = TimeoutToTicks(1000000, &Last);
  for (UINTN I = 0; I < CpuMpData->CpuCount; I++) {
    if (I == CpuMpData->BspIndex || (!Broadcast && I != ProcessorNumber)) {
      continue;
    }
    AP_RUN_STATE &Run = CpuMpData->RunStates[I];
    while (!__atomic_load_n(&Run.Parked, __ATOMIC_ACQUIRE) &&
           __atomic_load_n(&Run.RunState, __ATOMIC_ACQUIRE) != CpuStateBusy &&
           !TimeoutPassed(&Last, &Elapsed, Limit)) {
      CpuPause();
    }
    // Set again at the end of the start that follows.
    __atomic_store_n(&Run.Parked, FALSE, __ATOMIC_RELEASE);
  }
}

// A start by INIT-SIPI-SIPI of an AP that waits awake writes no signal:
// the AP could take it before the INIT arrives, run its start and count
// itself back, and then be reset by the INIT while the boot processor
// takes it for idle. The INIT alone starts it.
VOID StoreProcedure(MP_INIT_DATA *CpuMpData, UINTN Number, EFI_AP_PROCEDURE Procedure, VOID *Argument,
                    BOOLEAN ResetVector) {
  AP_RUN_STATE &Run = CpuMpData->RunStates[Number];
  Run.RunProcedure = Procedure;
  Run.RunArgument = Argument;
  SetRunState(&Run, CpuStateReady);
  if (CpuMpData->InitFlag != ApInitConfig && (!ResetVector || CpuMpData->ApParkMode == ApParkHaltLoop)) {
    __atomic_store_n(Run.SignalWord, AP_SIGNAL_START, __ATOMIC_RELEASE);
  }
}

// The boot processor's timer, which every woken AP takes over (masked).
VOID SaveBspTimer(MP_INIT_DATA *CpuMpData) {
  ASSERT_TEXT((ReadLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET) & APIC_SVR_SOFTWARE_ENABLE) != 0,
              "(ReadLocalApicReg(0x0f0) & 0x00000100) != 0");
  CpuMpData->DivideValue = ApicTimerDivideValue(ReadLocalApicReg(XAPIC_TIMER_DIVIDE_CONFIGURATION_OFFSET));
  UINT32 Lvt = ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET);
  CpuMpData->TimerVector = (UINT8)(Lvt & 0xFF);
  CpuMpData->TimerPeriodic = (Lvt & APIC_LVT_PERIODIC) != 0 ? TRUE : FALSE;
  CpuMpData->TimerInitialCount = ReadLocalApicReg(XAPIC_TIMER_INIT_COUNT_OFFSET);
}

VOID ApplyBspTimer(const MP_INIT_DATA *CpuMpData) {
  UINT32 Svr = ReadLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET);
  if ((Svr & APIC_SVR_SOFTWARE_ENABLE) == 0) {
    StoreLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET, Svr | APIC_SVR_SOFTWARE_ENABLE);
  }
  StoreLocalApicReg(XAPIC_TIMER_INIT_COUNT_OFFSET, CpuMpData->TimerInitialCount);
  if (CpuMpData->DivideValue != 0) {
    StoreLocalApicReg(XAPIC_TIMER_DIVIDE_CONFIGURATION_OFFSET,
                      ApicTimerDivideRegister(CpuMpData->DivideValue,
                                              ReadLocalApicReg(XAPIC_TIMER_DIVIDE_CONFIGURATION_OFFSET)));
  }
  UINT32 Lvt = ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET);
  Lvt = (Lvt & ~(0xFFu | APIC_LVT_PERIODIC)) | CpuMpData->TimerVector;
  if (CpuMpData->TimerPeriodic) {
    Lvt |= APIC_LVT_PERIODIC;
  }
  StoreLocalApicReg(XAPIC_LVT_TIMER_OFFSET, Lvt);
  ApicMaskTimer();
}

VOID ReportFinishedApLimit(const MP_INIT_DATA *CpuMpData, UINT32 FinishedApLimit) {
  DEBUG((DEBUG_VERBOSE, "%a: reached FinishedApLimit=%u in %Lu microseconds\n", "TimedWaitForApFinish",
         (UINTN)FinishedApLimit, CpuMpData->ElapsedTicks * 1000000 / PM_TIMER_FREQUENCY));
}

}  // namespace

UINT64 WakeupBufferChoose(const MEMORY_SPAN *Resources, UINTN ResourceCount, const MEMORY_SPAN *Allocations,
                          UINTN AllocationCount, UINT64 Size) {
  for (UINTN R = 0; R < ResourceCount; R++) {
    UINT64 Start = Resources[R].Start;
    if (Start >= kLowMemoryTop || Size == 0) {
      continue;
    }
    UINT64 End = Resources[R].Length > kLowMemoryTop - Start ? kLowMemoryTop : Start + Resources[R].Length;
    for (;;) {
      if (End < Size) {
        break;
      }
      UINT64 Candidate = (End - Size) & ~(kPage - 1);
      if (Candidate < Start) {
        break;
      }
      BOOLEAN Clear = TRUE;
      for (UINTN A = 0; A < AllocationCount; A++) {
        if (Overlaps(Candidate, Size, Allocations[A].Start, Allocations[A].Length)) {
          End = Allocations[A].Start;
          Clear = FALSE;
          break;
        }
      }
      if (Clear) {
        return Candidate;
      }
    }
  }
  return WAKEUP_BUFFER_NONE;
}

UINT64 WakeupBufferFromHobs(UINT64 Size) {
  // Few enough below 1 MB that a fixed table holds them; any beyond it
  // are left out of the search, never overrun.
  constexpr UINTN kSpans = 32;
  MEMORY_SPAN Resources[kSpans];
  MEMORY_SPAN Allocations[kSpans];
  UINTN ResourceCount = 0, AllocationCount = 0;
  for (const UINT8 *Hob = (const UINT8 *)FirstHobOfType(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR); Hob != nullptr;) {
    const auto *R = (const EFI_HOB_RESOURCE_DESCRIPTOR *)Hob;
    if (R->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY && (R->ResourceAttribute & kProtectedAttributes) == 0 &&
        R->PhysicalStart < kLowMemoryTop && ResourceCount < kSpans) {
      Resources[ResourceCount++] = {R->PhysicalStart, R->ResourceLength};
    }
    Hob = (const UINT8 *)NextHobOfType(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, Hob + R->Header.HobLength);
  }
  for (const UINT8 *Hob = (const UINT8 *)FirstHobOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION); Hob != nullptr;) {
    const auto *A = (const EFI_HOB_MEMORY_ALLOCATION *)Hob;
    if (A->AllocDescriptor.MemoryBaseAddress < kLowMemoryTop && AllocationCount < kSpans) {
      Allocations[AllocationCount++] = {A->AllocDescriptor.MemoryBaseAddress, A->AllocDescriptor.MemoryLength};
    }
    Hob = (const UINT8 *)NextHobOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION, Hob + A->Header.HobLength);
  }
  UINT64 Start = WakeupBufferChoose(Resources, ResourceCount, Allocations, AllocationCount, Size);
  if (Start != WAKEUP_BUFFER_NONE) {
    DEBUG((DEBUG_INFO, "WakeupBufferStart = %x, WakeupBufferSize = %x\n", (UINTN)Start, (UINTN)Size));
  }
  return Start;
}

UINT64 WakeupBufferSize(const MP_INIT_DATA *CpuMpData) {
  return (CpuMpData->CodeMap.CodeSize + sizeof(AP_EXCHANGE_INFO) + kPage - 1) & ~(kPage - 1);
}

VOID ExchangeRecordFill(MP_INIT_DATA *CpuMpData) {
  auto *Exchange = (AP_EXCHANGE_INFO *)(UINTN)(CpuMpData->StartCodeBase + CpuMpData->CodeMap.CodeSize);
  CpuMpData->ExchangeRecord = Exchange;
  MemZero(Exchange, sizeof(*Exchange));
  Exchange->StackBase = (UINTN)CpuMpData->Buffer;
  Exchange->PerCpuStackSize = (UINTN)CpuMpData->StackSizePerCpu;
  Exchange->EntryFunction = (UINTN)&ApWakeup;
  MpReadGdtr(&Exchange->GdtValue);
  AsmReadIdtr(&Exchange->IdtValue);
  Exchange->CodeBase = (UINTN)CpuMpData->StartCodeBase;
  Exchange->LongModeEntry = CpuMpData->CodeMap.LongModeEntryOffset;
  Exchange->CsValue = MpReadCs();
  Exchange->DsValue = MpReadDs();
  UINT32 MaxExtended = 0, ExtendedEdx = 0;
  CpuidLeaf(0x80000000, &MaxExtended, nullptr, nullptr, nullptr);
  if (MaxExtended >= 0x80000001) {
    CpuidLeaf(0x80000001, nullptr, nullptr, nullptr, &ExtendedEdx);
  }
  if ((MpReadCr0() & 0x80000000u) != 0 && (ExtendedEdx & BIT20) != 0) {
    Exchange->NxEnable = (UINTN)(MsrRead64(kMsrEfer) & kEferNxe);
  }
  Exchange->PageTableRoot = MpReadCr3();
  Exchange->StartKind = CpuMpData->InitFlag;
  Exchange->ProcessorTable = (UINTN)CpuMpData->CpuInfoInHob;
  Exchange->MpRecord = (UINTN)CpuMpData;
  Exchange->FpuSetup = (UINTN)&ApFpuSetup;
  Exchange->ProtectedEntryOffset = (UINT32)(Exchange->CodeBase + CpuMpData->CodeMap.ProtectedEntryOffset);
  Exchange->ProtectedEntrySelector = FirstProtectedCodeSelector(Exchange->GdtValue);
  Exchange->HighEntryOffset =
      (UINT32)(Exchange->LongModeEntry - CpuMpData->CodeMap.ProtectedEntryOffset + Exchange->ProtectedEntryOffset);
  Exchange->HighEntrySelector = (UINT16)Exchange->CsValue;
  Exchange->La57Enable = (MpReadCr4() & BIT12) != 0 ? 1 : 0;
  // The entries the start code may take or search: every one while the
  // processors count themselves in, the counted ones afterwards (the rest
  // are zero, and a stack top of 0 must never be taken).
  Exchange->ProcessorLimit = CpuMpData->InitFlag == ApInitConfig ? CpuMpData->MaxCpus : CpuMpData->CpuCount;
  Exchange->ParkEntry = ApParkEntry();
  DEBUG((DEBUG_INFO, "%a: 5-Level Paging = %d\n", "ProcessorStartup", (UINTN)Exchange->La57Enable));
}

MP_INIT_DATA *LocateMpRecord(VOID) {
  if (!MpOnBsp()) {
    IA32_DESCRIPTOR Idtr;
    AsmReadIdtr(&Idtr);
    return (MP_INIT_DATA *)(Idtr.Base + Idtr.Limit + 1);
  }
  static const EFI_GUID kPointerGuid = MP_DATA_POINTER_HOB_GUID;
  for (const UINT8 *Hob = (const UINT8 *)FirstHobOfType(EFI_HOB_TYPE_GUID_EXTENSION); Hob != nullptr;) {
    const auto *G = (const EFI_HOB_GUID_TYPE *)Hob;
    if (MemCompare(&G->Name, &kPointerGuid, sizeof(EFI_GUID)) == 0 &&
        G->Header.HobLength >= sizeof(EFI_HOB_GUID_TYPE) + sizeof(UINT64)) {
      UINT64 Address;
      MemCopy(&Address, G + 1, sizeof(Address));
      return (MP_INIT_DATA *)(UINTN)Address;
    }
    Hob = (const UINT8 *)NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, Hob + G->Header.HobLength);
  }
  ASSERT_TEXT(FALSE, "CpuMpData != ((void *) 0)");
  return nullptr;
}

VOID TimedWaitForApFinish(MP_INIT_DATA *CpuMpData, UINT32 FinishedApLimit, UINT32 TimeoutMicroseconds) {
  if (TimeoutMicroseconds == 0) {
    return;
  }
  CpuMpData->ElapsedTicks = 0;
  CpuMpData->DeadlineTicks = TimeoutToTicks(TimeoutMicroseconds, &CpuMpData->LastTick);
  BOOLEAN Reached = FALSE;
  for (;;) {
    if (__atomic_load_n(&CpuMpData->DoneCount, __ATOMIC_ACQUIRE) >= FinishedApLimit) {
      Reached = TRUE;
      break;
    }
    if (TimeoutPassed(&CpuMpData->LastTick, &CpuMpData->ElapsedTicks, CpuMpData->DeadlineTicks)) {
      break;
    }
    CpuPause();
  }
  if (Reached) {
    ReportFinishedApLimit(CpuMpData, FinishedApLimit);
  }
}

BOOLEAN WakeupBufferPrepare(MP_INIT_DATA *CpuMpData) {
  UINT64 BufferSize = WakeupBufferSize(CpuMpData);
  if (CpuMpData->StartCodeBase == WAKEUP_BUFFER_NONE) {
    CpuMpData->StartCodeBase = WakeupBufferFromHobs(BufferSize);
  }
  if (CpuMpData->StartCodeBase >= kLowMemoryTop || (CpuMpData->StartCodeBase & 0xFFF) != 0) {
    return FALSE;
  }
  // Only the start code and the record are written into the buffer, so
  // only they are saved and put back.
  CpuMpData->SavedLowMemorySize = CpuMpData->CodeMap.CodeSize + sizeof(AP_EXCHANGE_INFO);
  MemCopy((VOID *)(UINTN)CpuMpData->SavedLowMemory, (const VOID *)(UINTN)CpuMpData->StartCodeBase,
          (UINTN)CpuMpData->SavedLowMemorySize);
  MemCopy((VOID *)(UINTN)CpuMpData->StartCodeBase, (const VOID *)CpuMpData->CodeMap.CodeAddress,
          CpuMpData->CodeMap.CodeSize);
  ExchangeRecordFill(CpuMpData);
  return TRUE;
}

VOID WakeupBufferRestore(MP_INIT_DATA *CpuMpData) {
  // The record goes with the buffer's old contents: what the APs left in
  // it (the count of those parked beyond the limit) is kept in a copy,
  // which the record pointer then names.
  CpuMpData->ExchangeCopy = *CpuMpData->ExchangeRecord;
  CpuMpData->ExchangeRecord = &CpuMpData->ExchangeCopy;
  MemCopy((VOID *)(UINTN)CpuMpData->StartCodeBase, (const VOID *)(UINTN)CpuMpData->SavedLowMemory,
          (UINTN)CpuMpData->SavedLowMemorySize);
}

VOID StartAps(MP_INIT_DATA *CpuMpData, BOOLEAN Broadcast, UINTN ProcessorNumber, EFI_AP_PROCEDURE Procedure,
              VOID *Argument, BOOLEAN IncludeDisabled) {
  BOOLEAN ResetVector = (CpuMpData->ForceInitSipiSipi || CpuMpData->InitFlag != ApInitComplete) ? TRUE : FALSE;
  if (ResetVector && CpuMpData->InitFlag != ApInitConfig) {
    WaitForParked(CpuMpData, Broadcast, ProcessorNumber);
  }
  __atomic_store_n(&CpuMpData->DoneCount, 0, __ATOMIC_RELEASE);
  if (ResetVector) {
    if (!WakeupBufferPrepare(CpuMpData)) {
      CpuMpData->StartCodeBase = WAKEUP_BUFFER_NONE;
    }
    ASSERT_TEXT(CpuMpData->StartCodeBase < kLowMemoryTop, "StartupRoutine < 0x100000");
    ASSERT_TEXT((CpuMpData->StartCodeBase & 0xFFF) == 0, "(StartupRoutine & 0xfff) == 0");
    if (CpuMpData->StartCodeBase >= kLowMemoryTop || (CpuMpData->StartCodeBase & 0xFFF) != 0) {
      return;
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
      StoreProcedure(CpuMpData, I, Procedure, Argument, ResetVector);
    }
  } else {
    ASSERT_TEXT(CpuMpData->InitFlag != ApInitConfig, "CpuMpData->InitFlag != ApInitConfig");
    StoreProcedure(CpuMpData, ProcessorNumber, Procedure, Argument, ResetVector);
  }

  if (ResetVector) {
    UINT32 Vector = (UINT32)(CpuMpData->StartCodeBase >> 12);
    UINT32 Destination = Broadcast ? 0 : CpuMpData->CpuInfoInHob[ProcessorNumber].ApicId;
    UINT32 Init = Broadcast ? APIC_ICR_INIT_ALL_EXCLUDING_SELF : APIC_ICR_INIT_ONE;
    UINT32 Sipi = (Broadcast ? APIC_ICR_SIPI_ALL_EXCLUDING_SELF : APIC_ICR_SIPI_ONE) | Vector;
    ApicSendIpi(Init, Destination);
    PmTimerDelay(10000);
    ApicSendIpi(Sipi, Destination);
    if (!IsAmdVendor()) {
      PmTimerDelay(200);
      ApicSendIpi(Sipi, Destination);
    }
  }

  if (Broadcast && CpuMpData->InitFlag == ApInitConfig) {
    volatile UINTN *InStartCode = &CpuMpData->ExchangeRecord->ApsInStartCode;
    if (CpuMpData->BootProcessorCount != 0) {
      // Processors beyond the maximum park uncounted: every AP is accounted
      // for once the counted and the parked ones make up the boot count, so
      // the report of the parked ones is complete.
      volatile UINT32 *Over = (volatile UINT32 *)&CpuMpData->ExchangeRecord->ApsOverLimit;
      CpuMpData->ElapsedTicks = 0;
      CpuMpData->DeadlineTicks = TimeoutToTicks(0xFFFFFFFF, &CpuMpData->LastTick);
      // An AP's last write to the record is its leaving the start code, so
      // that is waited for too before the buffer is restored.
      while ((__atomic_load_n(&CpuMpData->DoneCount, __ATOMIC_ACQUIRE) + __atomic_load_n(Over, __ATOMIC_ACQUIRE) <
                  CpuMpData->BootProcessorCount - 1 ||
              __atomic_load_n(InStartCode, __ATOMIC_ACQUIRE) != 0) &&
             !TimeoutPassed(&CpuMpData->LastTick, &CpuMpData->ElapsedTicks, CpuMpData->DeadlineTicks)) {
        CpuPause();
      }
      if (__atomic_load_n(&CpuMpData->DoneCount, __ATOMIC_ACQUIRE) + __atomic_load_n(Over, __ATOMIC_ACQUIRE) >=
          CpuMpData->BootProcessorCount - 1) {
        ReportFinishedApLimit(CpuMpData, CpuMpData->BootProcessorCount - 1);
      }
    } else {
      TimedWaitForApFinish(CpuMpData, CpuMpData->MaxCpus - 1, 50000);
      while (__atomic_load_n(InStartCode, __ATOMIC_ACQUIRE) != 0) {
        CpuPause();
      }
    }
  } else {
    while (!AllSignalsClear(CpuMpData, Broadcast, ProcessorNumber)) {
      CpuPause();
    }
    // A broadcast INIT-SIPI-SIPI starts every other processor, also the
    // disabled ones and those parked beyond the limit, which take no signal:
    // all must be out of the buffer before it is restored. How many there
    // are is known; a second bounds the wait for one that never comes.
    if (ResetVector) {
      AP_EXCHANGE_INFO *Exchange = CpuMpData->ExchangeRecord;
      UINT32 Expected = Broadcast ? CpuMpData->CpuCount - 1 + CpuMpData->ApsOverLimit : 1;
      UINT64 Last = 0, Elapsed = 0;
      UINT64 Limit = TimeoutToTicks(1000000, &Last);
      while ((__atomic_load_n(MpCounter(&Exchange->ApsArrived), __ATOMIC_ACQUIRE) < Expected ||
              __atomic_load_n(MpCounter(&Exchange->ApsInStartCode), __ATOMIC_ACQUIRE) != 0) &&
             !TimeoutPassed(&Last, &Elapsed, Limit)) {
        CpuPause();
      }
    }
  }

  if (ResetVector) {
    WakeupBufferRestore(CpuMpData);
  }
  CpuMpData->ForceInitSipiSipi = CpuMpData->ApParkMode == ApParkHaltLoop ? TRUE : FALSE;
}

// Between starts in the MONITOR/MWAIT and run-loop modes: the AP waits on
// its signal word until the boot processor writes "STAP" into it. MWAIT
// may end early (an interrupt, a write to the monitored line by another
// processor), so the word decides, not the wake-up.
VOID ApWaitForSignal(UINT8 Mode, volatile UINT32 *SignalWord) {
  while (__atomic_load_n(SignalWord, __ATOMIC_ACQUIRE) != AP_SIGNAL_START) {
    if (Mode == ApParkMwaitLoop) {
      ApMonitorWait(SignalWord, AP_SIGNAL_START);
    } else {
      ApSpinPause();
    }
  }
}

VOID EFIAPI ApWakeup(AP_EXCHANGE_INFO *Exchange, UINTN Number) {
  auto *CpuMpData = (MP_INIT_DATA *)Exchange->MpRecord;
  // The kind of start as the record gives it, read while the boot
  // processor still waits for this AP in the buffer: once it is out, the
  // boot processor may go on to its next start and change InitFlag.
  UINTN StartKind = Exchange->StartKind;
  // A later start leaves the buffer here (the first start once counted in):
  // nothing of the record is read after this.
  if (StartKind != ApInitConfig) {
    __atomic_sub_fetch(MpCounter(&Exchange->ApsInStartCode), 1, __ATOMIC_SEQ_CST);
  }
  ApicVirtualWire();
  ApicMaskLint();
  ApplyBspTimer(CpuMpData);
  UINTN ApicMode = ApicModeRead();
  UINT8 Mode = CpuMpData->ApParkMode;
  if (Mode != ApParkHaltLoop && Mode != ApParkMwaitLoop && Mode != ApParkRunLoop) {
    ASSERT_TEXT(FALSE, "Mode == ApParkHaltLoop || Mode == ApParkMwaitLoop || Mode == ApParkRunLoop");
    ApParkHalted();
  }

  // Through the start code (INIT-SIPI-SIPI) the processor comes with the
  // boot processor's tables and its own are restored, in every mode; woken
  // from its wait on the signal word it still has them.
  BOOLEAN ThroughStartCode = TRUE;
  if (StartKind == ApInitConfig) {
    // The BSP's registers first, so the state kept for the next start is
    // complete before the count tells the BSP this AP is done (after which
    // the BSP may move the records).
    ReloadProcessorState(&CpuMpData->BspState, FALSE);
    if (Number >= CpuMpData->MaxCpus) {
      ApParkHalted();
    }
    // The signal word stays this processor's when the records are sorted;
    // its position does not, so it is taken before the count is in.
    volatile UINT32 *SignalWord = CpuMpData->RunStates[Number].SignalWord;
    CaptureProcessorState(&CpuMpData->RunStates[Number].SavedState);
    __atomic_store_n(&CpuMpData->RunStates[Number].Parked, TRUE, __ATOMIC_RELEASE);
    UINT64 StackTop = CpuMpData->Buffer + (Number + 1) * CpuMpData->StackSizePerCpu;
    ApCountIn(CpuMpData, (UINT32)Number, StackTop, ApicIdInitial(), ApicIdRead());
    if (Mode == ApParkHaltLoop) {
      ApParkHalted();
    }
    ApWaitForSignal(Mode, SignalWord);
    ThroughStartCode = FALSE;
  }

  for (;;) {
    UINTN Own = 0;
    if (EFI_ERROR(FindOwnProcessorNumber(CpuMpData, &Own))) {
      ApParkHalted();
    }
    AP_RUN_STATE *Run = &CpuMpData->RunStates[Own];
    // Cleared before the signal is taken, which the boot processor waits
    // for: an INIT it sends later finds this mark only once the processor
    // waits again.
    __atomic_store_n(&Run->Parked, FALSE, __ATOMIC_RELEASE);
    AtomicCompareSwap32(Run->SignalWord, AP_SIGNAL_START, 0);
    if (Mode == ApParkHaltLoop || ThroughStartCode) {
      ReloadProcessorState(&Run->SavedState, FALSE);
    } else {
      MpWriteCr3((UINTN)Run->SavedState.Cr3);
    }
    if (__atomic_load_n(&Run->RunState, __ATOMIC_ACQUIRE) == CpuStateReady && Run->RunProcedure != nullptr) {
      SetRunState(Run, CpuStateBusy);
      Run->RunProcedure(Run->RunArgument);
      if (!CpuMpData->BspSwitchActive) {
        CPU_INFO_IN_HOB &Info = CpuMpData->CpuInfoInHob[Own];
        UINT32 ApicId = ApicIdRead(), InitialId = ApicIdInitial();
        if (Info.ApicId != ApicId || Info.BootApicId != InitialId) {
          ASSERT(ApicMode == ApicModeRead());
          if (ApicMode != ApicModeRead()) {
            ApParkHalted();
          }
          Info.ApicId = ApicId;
          Info.BootApicId = InitialId;
        }
      } else {
        // After a role exchange this processor runs on the other one's
        // stack: its entry takes that stack over.
        if (!EFI_ERROR(FindOwnProcessorNumber(CpuMpData, &Own))) {
          Run = &CpuMpData->RunStates[Own];
          Run->RunProcedure = nullptr;
          Run->RunArgument = nullptr;
          CpuMpData->CpuInfoInHob[Own].StackTop = CpuMpData->CpuInfoInHob[CpuMpData->BspSwitchTarget].StackTop;
        }
      }
      // Saved before it reports back: the boot processor may INIT it again
      // as soon as it sees Finished, which would cut the save short. Kept
      // in the waiting modes too, for the INIT of a later time-out.
      CaptureProcessorState(&Run->SavedState);
      SetRunState(Run, CpuStateFinished);
    } else {
      CaptureProcessorState(&Run->SavedState);
    }
    volatile UINT32 *SignalWord = Run->SignalWord;
    AtomicIncrement32(&CpuMpData->DoneCount);
    __atomic_store_n(&Run->Parked, TRUE, __ATOMIC_RELEASE);
    if (Mode == ApParkHaltLoop) {
      ApParkHalted();
    }
    ApWaitForSignal(Mode, SignalWord);
    ThroughStartCode = FALSE;
  }
}
