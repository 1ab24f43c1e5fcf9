// The first start: each AP claims a number in the start code, counts itself
// in and records its ids; the boot processor then orders the records.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MpInitLib.h>

#include "MpCpu.h"

namespace {

// Swaps raw bytes through a copy on the stack, so T must be a plain record that holds no pointer
// into itself.
template <typename T>
void SwapWhole(T &A, T &B) {
  T Saved;
  MemCopy(&Saved, &A, sizeof(T));
  MemCopy(&A, &B, sizeof(T));
  MemCopy(&B, &Saved, sizeof(T));
}

UINT32 ExchangeWord(volatile UINT32 *Word, UINT32 Value) { return __atomic_exchange_n(Word, Value, __ATOMIC_ACQUIRE); }

}  // namespace

// The release store pairs with the acquire load in MpStateOf: whoever reads the new state also
// sees what was written before it, such as the registers saved ahead of CpuStateFinished.
VOID SetRunState(AP_RUN_STATE *Record, UINT32 NewState) {
  LockTake(&Record->RunLock);
  __atomic_store_n(&Record->RunState, NewState, __ATOMIC_RELEASE);
  LockGive(&Record->RunLock);
}

VOID RecordProcessorIds(MP_INIT_DATA *CpuMpData, UINT32 Number, UINT32 TestValue, UINT64 StackTop,
                        UINT32 InitialApicId, UINT32 ApicId) {
  CPU_INFO_IN_HOB &Info = CpuMpData->CpuInfoInHob[Number];
  Info.BootApicId = InitialApicId;
  Info.ApicId = ApicId;
  Info.SelfTestResult = TestValue;
  Info.StackTop = StackTop;
  AP_RUN_STATE &Run = CpuMpData->RunStates[Number];
  Run.InCurrentCall = FALSE;
  Run.Healthy = TestValue == 0 ? TRUE : FALSE;
  LockInit(&Run.RunLock);
  // Last, because SetRunState takes the lock initialised just above and the idle state publishes
  // the ids and health written before it.
  SetRunState(&Run, CpuStateIdle);
}

// Reads the APIC ids of the processor it runs on, so a processor can record only itself this way.
VOID RecordProcessor(MP_INIT_DATA *CpuMpData, UINT32 Number, UINT32 TestValue, UINT64 StackTop) {
  RecordProcessorIds(CpuMpData, Number, TestValue, StackTop, ApicIdInitial(), ApicIdRead());
}

// Does in C++ what the start code does on a first start. With NextIndex 0 and a limit of 4 the
// caller gets number 1 and the stack top StackBase + 2 * PerCpuStackSize, since stacks grow down
// from the end of their slot. On FALSE neither output is written.
BOOLEAN ApClaimNumber(AP_EXCHANGE_INFO *Exchange, UINT32 *Number, UINT64 *StackTop) {
  __atomic_add_fetch(MpCounter(&Exchange->ApsInStartCode), 1, __ATOMIC_SEQ_CST);
  // The start code's byte lock: an exchange of 0xFF until the old value
  // was not 0xFF.
  volatile UINT32 *Lock = MpCounter(&Exchange->IndexLock);
  while (ExchangeWord(Lock, 0xFF) == 0xFF) {
    CpuPause();
  }
  UINTN Next = Exchange->NextIndex + 1;
  // NextIndex moves only for a number that fits: at 3 with a limit of 4, this caller and later
  // ones all compute 4 and are turned away.
  BOOLEAN Fits = Next < Exchange->ProcessorLimit ? TRUE : FALSE;
  if (Fits) {
    Exchange->NextIndex = Next;
  }
  __atomic_store_n(Lock, 0, __ATOMIC_RELEASE);
  if (!Fits) {
    // Counted as over the limit before leaving, so once the in-code count drops the overflow is
    // already visible.
    __atomic_add_fetch(MpCounter(&Exchange->ApsOverLimit), 1, __ATOMIC_SEQ_CST);
    __atomic_sub_fetch(MpCounter(&Exchange->ApsInStartCode), 1, __ATOMIC_SEQ_CST);
    return FALSE;
  }
  *Number = (UINT32)Next;
  *StackTop = Exchange->StackBase + (Next + 1) * Exchange->PerCpuStackSize;
  return TRUE;
}

VOID ApCountIn(MP_INIT_DATA *CpuMpData, UINT32 Number, UINT64 StackTop, UINT32 InitialApicId, UINT32 ApicId) {
  ASSERT(Number < CpuMpData->MaxCpus);
  if (Number >= CpuMpData->MaxCpus) {
    return;
  }
  AtomicIncrement32(&CpuMpData->CpuCount);
  UINT32 TestValue;
  // The start code pushed the self-test value 8 bytes below the stack top, in both builds.
  MemCopy(&TestValue, (const VOID *)(UINTN)(StackTop - 8), sizeof(TestValue));
  RecordProcessorIds(CpuMpData, Number, TestValue, StackTop, InitialApicId, ApicId);
  __atomic_sub_fetch(MpCounter(&CpuMpData->ExchangeRecord->ApsInStartCode), 1, __ATOMIC_SEQ_CST);
  // Reported last, when the record is complete and the start code has been counted out.
  AtomicIncrement32(&CpuMpData->DoneCount);
}

// Selection sort, ascending by current APIC id, since numbers were claimed in order of arrival.
// Ids 4, 0, 2 become 0, 4, 2 and then 0, 2, 4. A count of 0 or 1 does nothing.
VOID MpSortProcessors(MP_INIT_DATA *CpuMpData) {
  UINT32 Count = CpuMpData->CpuCount;
  for (UINT32 I = 0; I + 1 < Count; I++) {
    UINT32 Smallest = I;
    for (UINT32 J = I + 1; J < Count; J++) {
      if (CpuMpData->CpuInfoInHob[J].ApicId < CpuMpData->CpuInfoInHob[Smallest].ApicId) {
        Smallest = J;
      }
    }
    if (Smallest != I) {
      // The whole run record moves with the entry: health, signal word and
      // state belong to the processor, not to the position.
      SwapWhole(CpuMpData->CpuInfoInHob[I], CpuMpData->CpuInfoInHob[Smallest]);
      SwapWhole(CpuMpData->RunStates[I], CpuMpData->RunStates[Smallest]);
    }
  }
}

VOID MpFinishCount(MP_INIT_DATA *CpuMpData, UINT32 BspApicId) {
  CpuMpData->ApsOverLimit = __atomic_load_n(MpCounter(&CpuMpData->ExchangeRecord->ApsOverLimit), __ATOMIC_ACQUIRE);
  if (CpuMpData->ApsOverLimit != 0) {
    DEBUG((DEBUG_ERROR, "%a: %d processors beyond the maximum of %d were left parked\n", "ProcessorStartup",
           (UINTN)CpuMpData->ApsOverLimit, (UINTN)CpuMpData->MaxCpus));
  }
  MpSortProcessors(CpuMpData);
  // The boot processor's position is known only after the sort: with id 2 among 0, 2, 4 it is 1.
  // Without a match BspIndex keeps its value.
  for (UINT32 I = 0; I < CpuMpData->CpuCount; I++) {
    if (CpuMpData->CpuInfoInHob[I].ApicId == BspApicId) {
      CpuMpData->BspIndex = I;
    }
  }
  DEBUG((DEBUG_INFO, "MpInitLib: Find %d processors in system.\n", (UINTN)CpuMpData->CpuCount));
}
