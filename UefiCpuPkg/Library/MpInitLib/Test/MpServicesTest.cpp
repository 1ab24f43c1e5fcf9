// The MP services with processors as threads: a machine of several
// processors is counted in by the first start, as the module does, and
// then driven through the PPIs' members. Every wake-up is a real
// INIT-SIPI-SIPI through the emulated ICR; an INIT abandons what an AP runs
// at its next halt, which is how a procedure that never returns is ended.
#include <Base.h>
#include <Library/LocalApicLib.h>
#include <Library/MpInitLib.h>
#include <Ppi/MpServices.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <vector>

#include "TsanMachine.h"

namespace {

constexpr UINT64 kStackSize = 0x100;
constexpr UINT64 kWakeupBuffer = 0x98000;  // the start code's page below 1 MB
constexpr UINTN kBspIdtBase = 0xB5B0000;

// The page the module copies the start code and the exchange record into,
// mapped at its low address so the record lies where the start code finds
// it.
UINT8 *WakeupPage() {
  static UINT8 *Page = [] {
    void *P = mmap((void *)(UINTN)kWakeupBuffer, 0x1000, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    return P == MAP_FAILED ? nullptr : (UINT8 *)P;
  }();
  return Page;
}

// The start code's contract: the boot processor's IDT from the exchange
// record behind the code, then a processor number (claimed at the first
// start, found by the initial APIC id later), the self-test value below
// the stack top, and the wake-up function.
void StartCode() {
  AP_CODE_MAP Map;
  ApCodeMapGet(&Map);
  AP_EXCHANGE_INFO *X = (AP_EXCHANGE_INFO *)(UINTN)(kWakeupBuffer + Map.CodeSize);
  // Counted in on every start, inside before arrived (the claim below
  // counts a first start's stay in the code itself); the wake-up function
  // counts it out.
  if (X->StartKind != ApInitConfig) {
    __atomic_add_fetch((volatile UINT32 *)(UINTN)&X->ApsInStartCode, 1, __ATOMIC_SEQ_CST);
  }
  __atomic_add_fetch((volatile UINT32 *)(UINTN)&X->ApsArrived, 1, __ATOMIC_SEQ_CST);
  AsmWriteIdtr(&X->IdtValue);
  UINTN Number = 0;
  if (X->StartKind == ApInitConfig) {
    UINT32 Claimed;
    UINT64 StackTop;
    if (!ApClaimNumber(X, &Claimed, &StackTop)) {
      for (;;) {
        CpuHalt();
      }
    }
    UINT32 SelfTest = 0;
    std::memcpy((void *)(UINTN)(StackTop - 8), &SelfTest, sizeof(SelfTest));
    Number = Claimed;
  } else {
    const CPU_INFO_IN_HOB *Table = (const CPU_INFO_IN_HOB *)X->ProcessorTable;
    while (Number < X->ProcessorLimit && Table[Number].BootApicId != TsanMachine::OwnApicId()) {
      Number++;
    }
  }
  ((VOID(EFIAPI *)(AP_EXCHANGE_INFO *, UINTN))X->EntryFunction)(X, Number);
}

struct Machine {
  explicit Machine(std::vector<UINT32> ApicIds, bool BspBitFixed = false, UINT8 ParkMode = ApParkHaltLoop)
      : Count((UINT32)ApicIds.size()), Stacks(Count * kStackSize), Info(Count), Runs(Count), Signals(Count) {
    TsanMachine::Start(ApicIds, StartCode, BspBitFixed);
    PmTimerSetPort(TsanMachine::kPmTimerPort);
    IA32_DESCRIPTOR Idt = {0x0FFF, kBspIdtBase};
    AsmWriteIdtr(&Idt);
    EXPECT_NE(WakeupPage(), nullptr);
    Data.CpuInfoInHob = Info.data();
    Data.RunStates = Runs.data();
    Data.MaxCpus = Count;
    Data.BootProcessorCount = Count;
    Data.CpuCount = 1;
    Data.Buffer = (UINT64)(UINTN)Stacks.data();
    Data.StackSizePerCpu = kStackSize;
    Data.StartCodeBase = kWakeupBuffer;
    Data.SavedLowMemory = (UINT64)(UINTN)SavedLow;
    ApCodeMapGet(&Data.CodeMap);
    Data.ApParkMode = ParkMode;
    CaptureProcessorState(&Data.BspState);
    LockInit(&Data.RecordLock);
    for (UINT32 I = 0; I < Count; I++) {
      Runs[I].SignalWord = &Signals[I];
    }
    // The first start, as the module runs it: the BSP records itself, the
    // APs count themselves in and park, the records are sorted.
    RecordProcessor(&Data, 0, 0, Data.Buffer + kStackSize);
    Data.InitFlag = ApInitConfig;
    StartAps(&Data, TRUE, 0, nullptr, nullptr, FALSE);
    MpFinishCount(&Data, ApicIdRead());
    Data.InitFlag = ApInitComplete;
    MpServicesPpisInit(&Ppis, &Data);
  }
  ~Machine() { TsanMachine::Stop(); }

  EFI_PEI_MP_SERVICES_PPI *Pi() { return &Ppis.Pi; }
  MP_SERVICES_EXT_PPI *Ext() { return &Ppis.Ext; }
  UINTN WhoAmI() {
    UINTN N = ~(UINTN)0;
    EXPECT_EQ(Pi()->WhoAmI(nullptr, Pi(), &N), EFI_SUCCESS);
    return N;
  }
  UINT32 Flags(UINTN N) {
    EFI_PROCESSOR_INFORMATION Info;
    EXPECT_EQ(Pi()->GetProcessorInfo(nullptr, Pi(), N, &Info), EFI_SUCCESS);
    return Info.StatusFlag;
  }

  UINT32 Count;
  std::vector<UINT8> Stacks;
  std::vector<CPU_INFO_IN_HOB> Info;
  std::vector<AP_RUN_STATE> Runs;
  std::vector<UINT32> Signals;
  UINT8 SavedLow[0x1000];
  MP_INIT_DATA Data{};
  MP_SERVICES_PPIS Ppis;
};

// Each processor that runs it records its number; the record also shows
// how many ran at once.
struct Tally {
  std::mutex Lock;
  std::vector<UINTN> Ran;
  std::atomic<int> Inside{0};
  std::atomic<int> MostAtOnce{0};
  MP_INIT_DATA *Data = nullptr;
  std::vector<IA32_DESCRIPTOR> Idts;
};

VOID EFIAPI Record(VOID *Argument) {
  Tally *T = (Tally *)Argument;
  int Now = ++T->Inside;
  int Most = T->MostAtOnce.load();
  while (Now > Most && !T->MostAtOnce.compare_exchange_weak(Most, Now)) {
  }
  UINTN N = 99;
  (VOID)IdentifySelf(T->Data, &N);
  IA32_DESCRIPTOR Idt;
  AsmReadIdtr(&Idt);
  PmTimerDelay(2000);
  {
    std::lock_guard<std::mutex> Guard(T->Lock);
    T->Ran.push_back(N);
    T->Idts.push_back(Idt);
  }
  --T->Inside;
}

// A procedure that never returns: the AP halts for good.
VOID EFIAPI Hang(VOID *) {
  for (;;) {
    CpuHalt();
  }
}

VOID EFIAPI Slow(VOID *) { PmTimerDelay(60000); }

std::multiset<UINTN> Numbers(const Tally &T) { return {T.Ran.begin(), T.Ran.end()}; }

TEST(MpServices, FirstStartCountsAndSortsEveryProcessor) {
  Machine M({4, 9, 2, 6});
  UINTN Total = 0, Enabled = 0;
  EXPECT_EQ(M.Pi()->GetNumberOfProcessors(nullptr, M.Pi(), &Total, &Enabled), EFI_SUCCESS);
  EXPECT_EQ(Total, 4u);
  EXPECT_EQ(Enabled, 4u);
  EXPECT_EQ(M.Pi()->GetNumberOfProcessors(nullptr, M.Pi(), nullptr, &Enabled), EFI_INVALID_PARAMETER);
  std::vector<UINT32> Ids;
  for (const CPU_INFO_IN_HOB &I : M.Info) {
    Ids.push_back(I.ApicId);
  }
  EXPECT_EQ(Ids, (std::vector<UINT32>{2, 4, 6, 9}));
  EXPECT_EQ(M.Data.BspIndex, 1u) << "the BSP has APIC id 4";
  EXPECT_EQ(M.WhoAmI(), 1u);
  EXPECT_EQ(M.Flags(1) & PROCESSOR_AS_BSP_BIT, PROCESSOR_AS_BSP_BIT);
}

UINTN OwnIdtBase(UINTN Number) { return 0x100000 * (Number + 1); }

// Gives each AP a table of its own, which it must keep across its halts
// although the start code brings it up with the BSP's.
VOID EFIAPI LoadOwnIdt(VOID *Argument) {
  UINTN N = 0;
  (VOID)IdentifySelf((MP_INIT_DATA *)Argument, &N);
  IA32_DESCRIPTOR Idt = {0x0FFF, OwnIdtBase(N)};
  AsmWriteIdtr(&Idt);
}

TEST(MpServices, StartupAllApsRunsOnEveryApOnceAtOnceOrInTurn) {
  Machine M({0, 1, 2, 3, 4});
  ASSERT_EQ(M.Pi()->StartupAllAPs(nullptr, M.Pi(), LoadOwnIdt, FALSE, 0, &M.Data), EFI_SUCCESS);
  for (BOOLEAN Single : {FALSE, TRUE}) {
    Tally T;
    T.Data = &M.Data;
    EXPECT_EQ(M.Pi()->StartupAllAPs(nullptr, M.Pi(), Record, Single, 0, &T), EFI_SUCCESS);
    EXPECT_EQ(Numbers(T), (std::multiset<UINTN>{1, 2, 3, 4})) << "single " << (int)Single;
    if (Single) {
      EXPECT_EQ(T.MostAtOnce.load(), 1);
      EXPECT_EQ(T.Ran, (std::vector<UINTN>{1, 2, 3, 4})) << "one at a time, lowest number first";
    }
    for (size_t I = 0; Single && I < T.Idts.size(); I++) {
      EXPECT_EQ(T.Idts[I].Base, OwnIdtBase(T.Ran[I])) << "each AP runs with its own tables again, not the BSP's";
    }
    for (UINTN I = 0; I < 5; I++) {
      EXPECT_EQ(M.Runs[I].RunState, (UINT32)CpuStateIdle);
    }
  }
  Tally T;
  T.Data = &M.Data;
  EXPECT_EQ(M.Ext()->RunOnAllCpus(M.Ext(), Record, 0, &T), EFI_SUCCESS);
  EXPECT_EQ(Numbers(T), (std::multiset<UINTN>{0, 1, 2, 3, 4})) << "the BSP runs it too";
  EXPECT_EQ(M.Pi()->StartupAllAPs(nullptr, M.Pi(), nullptr, FALSE, 0, &T), EFI_INVALID_PARAMETER);
}

TEST(MpServices, OneProcessorMachine) {
  Machine M({0});
  Tally T;
  T.Data = &M.Data;
  EXPECT_EQ(M.Pi()->StartupAllAPs(nullptr, M.Pi(), Record, FALSE, 0, &T), EFI_NOT_STARTED);
  EXPECT_EQ(M.Ext()->RunOnAllCpus(M.Ext(), Record, 0, &T), EFI_SUCCESS);
  EXPECT_EQ(Numbers(T), (std::multiset<UINTN>{0}));
}

// Both PPIs go in with one list: the tree's own first, then the PI one,
// which ends it.
TEST(MpServices, PpisListTheTreesOwnFirstThenThePiOne) {
  MP_INIT_DATA Data{};
  MP_SERVICES_PPIS Ppis;
  MpServicesPpisInit(&Ppis, &Data);
  const EFI_GUID Ext = MP_SERVICES_EXT_PPI_GUID, Pi = EFI_PEI_MP_SERVICES_PPI_GUID;
  EXPECT_EQ(Ppis.Descriptors[0].Flags, 0x10u);
  EXPECT_EQ(std::memcmp(Ppis.Descriptors[0].Guid, &Ext, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(Ppis.Descriptors[0].Ppi, &Ppis.Ext);
  EXPECT_EQ(Ppis.Descriptors[1].Flags, 0x80000010u);
  EXPECT_EQ(std::memcmp(Ppis.Descriptors[1].Guid, &Pi, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(Ppis.Descriptors[1].Ppi, &Ppis.Pi);
}

TEST(MpServices, StartupThisApRunsOnThatApAlone) {
  Machine M({0, 1, 2, 3});
  Tally T;
  T.Data = &M.Data;
  EXPECT_EQ(M.Pi()->StartupThisAP(nullptr, M.Pi(), Record, 2, 0, &T), EFI_SUCCESS);
  EXPECT_EQ(M.Ext()->StartupThisAP(M.Ext(), Record, 3, 0, &T), EFI_SUCCESS);
  EXPECT_EQ(T.Ran, (std::vector<UINTN>{2, 3}));
  EXPECT_EQ(M.Runs[2].RunState, (UINT32)CpuStateIdle);

  struct Case {
    UINTN Number;
    EFI_AP_PROCEDURE Procedure;
    EFI_STATUS Expected;
  } Cases[] = {
      {0, Record, EFI_INVALID_PARAMETER},  // the BSP's own number
      {4, Record, EFI_NOT_FOUND},
      {1, nullptr, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(M.Pi()->StartupThisAP(nullptr, M.Pi(), C.Procedure, C.Number, 0, &T), C.Expected) << C.Number;
  }
  EXPECT_EQ(T.Ran.size(), 2u) << "no refused call ran anything";
}

TEST(MpServices, TimeoutsForceApsBackToIdleAndZeroWaitsWithoutLimit) {
  Machine M({0, 1, 2, 3});
  UINT32 InitsBefore = TsanMachine::InitCount(2);
  EXPECT_EQ(M.Pi()->StartupThisAP(nullptr, M.Pi(), Hang, 2, 20000, nullptr), EFI_TIMEOUT);
  EXPECT_EQ(M.Runs[2].RunState, (UINT32)CpuStateIdle);
  EXPECT_GE(TsanMachine::InitCount(2), InitsBefore + 2) << "the wake-up and the reset to idle";
  Tally T;
  T.Data = &M.Data;
  EXPECT_EQ(M.Pi()->StartupThisAP(nullptr, M.Pi(), Record, 2, 0, &T), EFI_SUCCESS) << "the AP serves again";

  // All APs, one of which hangs: the call ends at the limit with every AP
  // Idle, and the next call finds them all ready.
  EXPECT_EQ(M.Pi()->StartupAllAPs(nullptr, M.Pi(), Hang, FALSE, 30000, nullptr), EFI_TIMEOUT);
  for (UINTN I = 0; I < 4; I++) {
    EXPECT_EQ(M.Runs[I].RunState, (UINT32)CpuStateIdle) << I;
    EXPECT_FALSE(M.Runs[I].InCurrentCall) << I;
  }
  EXPECT_EQ(M.Pi()->StartupAllAPs(nullptr, M.Pi(), Hang, TRUE, 30000, nullptr), EFI_TIMEOUT);
  T.Ran.clear();
  EXPECT_EQ(M.Pi()->StartupAllAPs(nullptr, M.Pi(), Record, FALSE, 0, &T), EFI_SUCCESS);
  EXPECT_EQ(Numbers(T), (std::multiset<UINTN>{1, 2, 3}));

  // 0 is no limit: a procedure of 60 ms completes.
  EXPECT_EQ(M.Pi()->StartupThisAP(nullptr, M.Pi(), Slow, 1, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(M.Pi()->StartupAllAPs(nullptr, M.Pi(), Slow, FALSE, 0, nullptr), EFI_SUCCESS);
}

// APs that wait awake on their signal words: every start of a procedure is
// a write of the word, with no INIT; only a time-out and re-enabling reset
// an AP, which then waits awake again with its own tables.
TEST(MpServices, AwakeApsStartBySignalAndResetOnlyOnTimeoutOrEnable) {
  for (UINT8 Mode : {ApParkMwaitLoop, ApParkRunLoop}) {
    SCOPED_TRACE(Mode);
    Machine M({0, 1, 2, 3}, false, Mode);
    ASSERT_EQ(M.Pi()->StartupAllAPs(nullptr, M.Pi(), LoadOwnIdt, FALSE, 0, &M.Data), EFI_SUCCESS);
    auto Inits = [] {
      return std::vector<UINT32>{TsanMachine::InitCount(1), TsanMachine::InitCount(2), TsanMachine::InitCount(3)};
    };
    std::vector<UINT32> Before = Inits();
    for (BOOLEAN Single : {FALSE, TRUE}) {
      Tally T;
      T.Data = &M.Data;
      EXPECT_EQ(M.Pi()->StartupAllAPs(nullptr, M.Pi(), Record, Single, 0, &T), EFI_SUCCESS);
      EXPECT_EQ(Numbers(T), (std::multiset<UINTN>{1, 2, 3})) << "single " << (int)Single;
    }
    Tally T;
    T.Data = &M.Data;
    EXPECT_EQ(M.Pi()->StartupThisAP(nullptr, M.Pi(), Record, 2, 0, &T), EFI_SUCCESS);
    EXPECT_EQ(T.Ran, (std::vector<UINTN>{2}));
    EXPECT_EQ(Inits(), Before) << "a start of a waiting AP is its signal word, not INIT-SIPI-SIPI";

    EXPECT_EQ(M.Pi()->StartupThisAP(nullptr, M.Pi(), Hang, 2, 20000, nullptr), EFI_TIMEOUT);
    EXPECT_GT(TsanMachine::InitCount(2), Before[1]) << "a time-out resets the AP";
    EXPECT_EQ(M.Pi()->EnableDisableAP(nullptr, M.Pi(), 3, FALSE, nullptr), EFI_SUCCESS);
    EXPECT_EQ(M.Pi()->EnableDisableAP(nullptr, M.Pi(), 3, TRUE, nullptr), EFI_SUCCESS);
    Before = Inits();
    T.Ran.clear();
    T.Idts.clear();
    EXPECT_EQ(M.Pi()->StartupAllAPs(nullptr, M.Pi(), Record, TRUE, 0, &T), EFI_SUCCESS);
    EXPECT_EQ(T.Ran, (std::vector<UINTN>{1, 2, 3})) << "the reset APs wait for their signal again";
    for (size_t I = 0; I < T.Idts.size(); I++) {
      EXPECT_EQ(T.Idts[I].Base, OwnIdtBase(T.Ran[I])) << "AP " << T.Ran[I] << " runs with its own tables after a reset";
    }
    EXPECT_EQ(Inits(), Before);
  }
}

TEST(MpServices, DisabledApsAreSkippedUntilEnabled) {
  Machine M({0, 1, 2, 3});
  UINT32 Healthy = 0;
  EXPECT_EQ(M.Pi()->EnableDisableAP(nullptr, M.Pi(), 2, FALSE, &Healthy), EFI_SUCCESS);
  EXPECT_EQ(M.Flags(2), 0u) << "neither enabled nor healthy";
  UINTN Total = 0, Enabled = 0;
  EXPECT_EQ(M.Pi()->GetNumberOfProcessors(nullptr, M.Pi(), &Total, &Enabled), EFI_SUCCESS);
  EXPECT_EQ(Enabled, 3u);
  Tally T;
  T.Data = &M.Data;
  EXPECT_EQ(M.Pi()->StartupAllAPs(nullptr, M.Pi(), Record, FALSE, 0, &T), EFI_SUCCESS);
  EXPECT_EQ(Numbers(T), (std::multiset<UINTN>{1, 3}));
  EXPECT_EQ(M.Runs[2].RunState, (UINT32)CpuStateDisabled) << "the broadcast INIT woke it, but it stays disabled";
  EXPECT_EQ(M.Pi()->StartupThisAP(nullptr, M.Pi(), Record, 2, 0, &T), EFI_INVALID_PARAMETER);

  EXPECT_EQ(M.Pi()->EnableDisableAP(nullptr, M.Pi(), 1, FALSE, nullptr), EFI_SUCCESS);
  EXPECT_EQ(M.Pi()->EnableDisableAP(nullptr, M.Pi(), 3, FALSE, nullptr), EFI_SUCCESS);
  EXPECT_EQ(M.Pi()->StartupAllAPs(nullptr, M.Pi(), Record, FALSE, 0, &T), EFI_NOT_STARTED);

  UINT32 Health = PROCESSOR_HEALTH_STATUS_BIT;
  EXPECT_EQ(M.Pi()->EnableDisableAP(nullptr, M.Pi(), 2, TRUE, &Health), EFI_SUCCESS);
  EXPECT_EQ(M.Runs[2].RunState, (UINT32)CpuStateIdle);
  EXPECT_EQ(M.Flags(2), PROCESSOR_ENABLED_BIT | PROCESSOR_HEALTH_STATUS_BIT);
  T.Ran.clear();
  EXPECT_EQ(M.Pi()->StartupAllAPs(nullptr, M.Pi(), Record, FALSE, 0, &T), EFI_SUCCESS);
  EXPECT_EQ(Numbers(T), (std::multiset<UINTN>{2}));

  EXPECT_EQ(M.Pi()->EnableDisableAP(nullptr, M.Pi(), 0, FALSE, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(M.Pi()->EnableDisableAP(nullptr, M.Pi(), 4, FALSE, nullptr), EFI_NOT_FOUND);
}

UINT32 LvtTimer() { return ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET); }

TEST(MpServices, SwitchBspMovesTheRoleAndBack) {
  Machine M({0, 1, 2, 3});
  // The BSP's timer runs and interrupts are on: both come back on the new
  // BSP.
  StoreLocalApicReg(XAPIC_LVT_TIMER_OFFSET, 0x20);
  InterruptsEnable();
  EXPECT_EQ(M.Pi()->SwitchBSP(nullptr, M.Pi(), 2, TRUE), EFI_SUCCESS);
  EXPECT_EQ(TsanMachine::OwnApicId(), 2u) << "the caller continues on the new BSP";
  EXPECT_EQ(M.WhoAmI(), 2u);
  EXPECT_EQ(M.Data.BspIndex, 2u);
  EXPECT_NE(MsrRead64(MSR_IA32_APIC_BASE) & APIC_BASE_BSP, 0u);
  EXPECT_TRUE(InterruptsAreEnabled());
  EXPECT_EQ(LvtTimer() & APIC_LVT_MASK, 0u);
  EXPECT_EQ(M.Runs[0].RunState, (UINT32)CpuStateIdle);
  EXPECT_EQ(M.Flags(2) & PROCESSOR_AS_BSP_BIT, PROCESSOR_AS_BSP_BIT);
  EXPECT_EQ(M.Flags(0) & PROCESSOR_AS_BSP_BIT, 0u);

  // The old BSP now serves as an AP, and knows it is one.
  Tally T;
  T.Data = &M.Data;
  EXPECT_EQ(M.Pi()->StartupAllAPs(nullptr, M.Pi(), Record, FALSE, 0, &T), EFI_SUCCESS);
  EXPECT_EQ(Numbers(T), (std::multiset<UINTN>{0, 1, 3}));

  // Back, leaving the old one disabled.
  EXPECT_EQ(M.Pi()->SwitchBSP(nullptr, M.Pi(), 0, FALSE), EFI_SUCCESS);
  EXPECT_EQ(TsanMachine::OwnApicId(), 0u);
  EXPECT_EQ(M.Data.BspIndex, 0u);
  EXPECT_EQ(M.Runs[2].RunState, (UINT32)CpuStateDisabled);
  T.Ran.clear();
  EXPECT_EQ(M.Pi()->StartupAllAPs(nullptr, M.Pi(), Record, FALSE, 0, &T), EFI_SUCCESS);
  EXPECT_EQ(Numbers(T), (std::multiset<UINTN>{1, 3}));
}

std::atomic<EFI_STATUS> gSwitchStatus{EFI_SUCCESS};

// What a refused switch must leave: the timer and LINT entries the test
// set, interrupts on, the same boot processor.
void ExpectUnchanged(Machine &M, UINTN Target) {
  EXPECT_TRUE(InterruptsAreEnabled()) << Target;
  EXPECT_EQ(LvtTimer(), 0x20u) << Target;
  EXPECT_EQ(ReadLocalApicReg(XAPIC_LVT_LINT0_OFFSET), 0x700u) << Target;
  EXPECT_EQ(ReadLocalApicReg(XAPIC_LVT_LINT1_OFFSET), 0x400u) << Target;
  EXPECT_EQ(M.Data.BspIndex, 0u);
  EXPECT_NE(MsrRead64(MSR_IA32_APIC_BASE) & APIC_BASE_BSP, 0u);
}

VOID EFIAPI SwitchFromAp(VOID *Argument) {
  Machine *M = (Machine *)Argument;
  gSwitchStatus = M->Pi()->SwitchBSP(nullptr, M->Pi(), 3, TRUE);
}

TEST(MpServices, RefusedSwitchBspLeavesTheBspAsItWas) {
  Machine M({0, 1, 2, 3});
  EXPECT_EQ(M.Pi()->EnableDisableAP(nullptr, M.Pi(), 1, FALSE, nullptr), EFI_SUCCESS);
  StoreLocalApicReg(XAPIC_LVT_TIMER_OFFSET, 0x20);
  StoreLocalApicReg(XAPIC_LVT_LINT0_OFFSET, 0x700);
  StoreLocalApicReg(XAPIC_LVT_LINT1_OFFSET, 0x400);
  InterruptsEnable();
  struct Case {
    UINTN Target;
    EFI_STATUS Expected;
  } Cases[] = {{1, EFI_INVALID_PARAMETER}, {0, EFI_INVALID_PARAMETER}, {4, EFI_NOT_FOUND}};
  for (const Case &C : Cases) {
    EXPECT_EQ(M.Pi()->SwitchBSP(nullptr, M.Pi(), C.Target, TRUE), C.Expected) << C.Target;
    ExpectUnchanged(M, C.Target);
  }
  // Asked on an AP: refused there, and that AP's state is untouched too.
  EXPECT_EQ(M.Pi()->StartupThisAP(nullptr, M.Pi(), SwitchFromAp, 2, 0, &M), EFI_SUCCESS);
  EXPECT_EQ(gSwitchStatus.load(), EFI_DEVICE_ERROR);
  EXPECT_EQ(M.Data.BspIndex, 0u);
}

// A BSP bit that stays where reset put it, as QEMU's does: the old boot
// processor would take its next INIT as a reset, so the role stays.
TEST(MpServices, SwitchBspRefusedWhereTheBspBitCannotMove) {
  Machine M({0, 1, 2, 3}, /* BspBitFixed */ true);
  StoreLocalApicReg(XAPIC_LVT_TIMER_OFFSET, 0x20);
  StoreLocalApicReg(XAPIC_LVT_LINT0_OFFSET, 0x700);
  StoreLocalApicReg(XAPIC_LVT_LINT1_OFFSET, 0x400);
  InterruptsEnable();
  EXPECT_EQ(M.Pi()->SwitchBSP(nullptr, M.Pi(), 2, TRUE), EFI_UNSUPPORTED);
  ExpectUnchanged(M, 2);
  EXPECT_EQ(TsanMachine::OwnApicId(), 0u);
  EXPECT_EQ(M.Runs[2].RunState, (UINT32)CpuStateIdle);
  EXPECT_EQ(TsanMachine::InitCount(2), 1u) << "the target was not woken";
  Tally T;
  T.Data = &M.Data;
  EXPECT_EQ(M.Pi()->StartupAllAPs(nullptr, M.Pi(), Record, FALSE, 0, &T), EFI_SUCCESS);
  EXPECT_EQ(Numbers(T), (std::multiset<UINTN>{1, 2, 3}));
}

}  // namespace
