// The first start with application processors as threads: each runs the
// start code's claim and the wake-up function's count-in at once, against
// arrays sized exactly for the maximum, so a write past them is caught by
// the address sanitizer (and a race by the thread sanitizer build).
#include <Base.h>
#include <Library/MpInitLib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#if !defined(TESSEL_TSAN)
#include <Host/Machine.h>
#endif

namespace {

constexpr UINT64 kStackSize = 0x100;

struct Machine {
  explicit Machine(UINT32 MaxCpus)
      : Stacks(MaxCpus * kStackSize), Info(MaxCpus), Runs(MaxCpus), Signals(MaxCpus), Exchange{} {
    Data.CpuInfoInHob = Info.data();
    Data.RunStates = Runs.data();
    Data.MaxCpus = MaxCpus;
    Data.CpuCount = 1;
    Data.Buffer = (UINT64)(UINTN)Stacks.data();
    Data.StackSizePerCpu = kStackSize;
    Data.ExchangeRecord = &Exchange;
    Data.InitFlag = ApInitConfig;
    LockInit(&Data.RecordLock);
    Exchange.StackBase = (UINTN)Stacks.data();
    Exchange.PerCpuStackSize = kStackSize;
    Exchange.ProcessorLimit = MaxCpus;
    for (UINT32 I = 0; I < MaxCpus; I++) {
      Runs[I].SignalWord = &Signals[I];
    }
  }
  // The boot processor's own entry.
  void RecordBsp(UINT32 ApicId) {
    RecordProcessorIds(&Data, 0, 0, Data.Buffer + kStackSize, ApicId, ApicId);
  }
  // One AP through the start code and its wake-up function; FALSE when it
  // parked in the start code.
  bool StartAp(UINT32 ApicId, UINT32 SelfTest) {
    UINT32 Number;
    UINT64 StackTop;
    if (!ApClaimNumber(&Exchange, &Number, &StackTop)) {
      return false;
    }
    // The start code pushes the self-test value just below the stack top.
    std::memcpy((void *)(UINTN)(StackTop - 8), &SelfTest, sizeof(SelfTest));
    ApCountIn(&Data, Number, StackTop, ApicId, ApicId);
    return true;
  }
  // Every AP at once, as a broadcast start-up IPI starts them.
  void StartAll(const std::vector<UINT32> &ApicIds, const std::vector<UINT32> &SelfTests = {}) {
    std::vector<std::thread> Threads;
    for (size_t I = 0; I < ApicIds.size(); I++) {
      UINT32 Bist = I < SelfTests.size() ? SelfTests[I] : 0;
      Threads.emplace_back([this, Id = ApicIds[I], Bist] { StartAp(Id, Bist); });
    }
    for (std::thread &T : Threads) {
      T.join();
    }
  }

  std::vector<UINT8> Stacks;
  std::vector<CPU_INFO_IN_HOB> Info;
  std::vector<AP_RUN_STATE> Runs;
  std::vector<UINT32> Signals;
  AP_EXCHANGE_INFO Exchange;
  MP_INIT_DATA Data{};
};

class MpCountTest : public ::testing::Test {
 protected:
#if !defined(TESSEL_TSAN)
  void SetUp() override { Host::Machine::Reset(); }
  void TearDown() override { Host::Machine::Reset(); }
#endif
};

TEST_F(MpCountTest, EveryApClaimsOneNumberAndOneStack) {
  Machine M(16);
  M.RecordBsp(0);
  std::vector<UINT32> Ids;
  for (UINT32 I = 1; I < 16; I++) {
    Ids.push_back(I * 2);
  }
  M.StartAll(Ids);
  EXPECT_EQ(M.Data.CpuCount, 16u);
  EXPECT_EQ(M.Data.DoneCount, 15u);
  EXPECT_EQ((UINT64)M.Exchange.ApsInStartCode, 0u);
  EXPECT_EQ((UINT64)M.Exchange.ApsOverLimit, 0u);
  std::set<UINT32> Seen;
  std::set<UINT64> Stacks;
  for (UINT32 I = 0; I < 16; I++) {
    Seen.insert((UINT64)M.Info[I].ApicId);
    Stacks.insert((UINT64)M.Info[I].StackTop);
    EXPECT_EQ((UINT64)M.Info[I].StackTop, M.Data.Buffer + (I + 1) * kStackSize) << I;
    EXPECT_EQ(M.Runs[I].RunState, (UINT32)CpuStateIdle);
  }
  EXPECT_EQ(Seen.size(), 16u) << "no number was claimed twice";
  EXPECT_EQ(Stacks.size(), 16u);
}

TEST_F(MpCountTest, ApsBeyondTheMaximumParkWithoutTouchingTheArrays) {
  // Ten APs join a machine of four: three are counted, seven park in the
  // start code; the arrays hold four entries and nothing is written past
  // them.
  Machine M(4);
  M.RecordBsp(0);
  std::vector<UINT32> Ids = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  M.StartAll(Ids);
  EXPECT_EQ(M.Data.CpuCount, 4u);
  EXPECT_EQ((UINT64)M.Exchange.NextIndex, 3u);
  EXPECT_EQ((UINT64)M.Exchange.ApsOverLimit, 7u);
  EXPECT_EQ((UINT64)M.Exchange.ApsInStartCode, 0u) << "a parked AP has left the count of those inside";
  MpFinishCount(&M.Data, 0);
  EXPECT_EQ(M.Data.ApsOverLimit, 7u);
  EXPECT_LE(M.Data.CpuCount, M.Data.MaxCpus);
#if !defined(TESSEL_TSAN)
  std::string Text = Host::Machine::DebugText();
  EXPECT_NE(Text.find("ProcessorStartup: 7 processors beyond the maximum of 4 were left parked"), std::string::npos)
      << Text;
  EXPECT_NE(Text.find("MpInitLib: Find 4 processors in system."), std::string::npos);
#endif
}

TEST_F(MpCountTest, MaximumOfOneParksEveryAp) {
  Machine M(1);
  M.RecordBsp(0);
  M.StartAll({1, 2});
  EXPECT_EQ(M.Data.CpuCount, 1u);
  EXPECT_EQ((UINT64)M.Exchange.ApsOverLimit, 2u);
}

TEST_F(MpCountTest, SortMovesWholeRecords) {
  // APIC ids 3 (the BSP), 0, 2, 1; the processor with id 2 failed its
  // self test. After the sort the entries are in id order and the health
  // flag, signal word and self-test value stay with id 2.
  Machine M(4);
  M.RecordBsp(3);
  // One at a time, so numbers follow this order: 1 -> id 0, 2 -> id 2, 3 -> id 1.
  ASSERT_TRUE(M.StartAp(0, 0));
  ASSERT_TRUE(M.StartAp(2, 0x55));
  ASSERT_TRUE(M.StartAp(1, 0));
  volatile UINT32 *SignalOfId2 = M.Runs[2].SignalWord;
  ASSERT_FALSE(M.Runs[2].Healthy);
  M.Runs[3].MicrocodeEntry = 0x1234;  // something only id 1's record holds

  MpFinishCount(&M.Data, 3);
  for (UINT32 I = 0; I < 4; I++) {
    EXPECT_EQ((UINT64)M.Info[I].ApicId, I);
  }
  EXPECT_EQ(M.Data.BspIndex, 3u);
  EXPECT_FALSE(M.Runs[2].Healthy) << "health stays with APIC id 2";
  EXPECT_TRUE(M.Runs[0].Healthy);
  EXPECT_TRUE(M.Runs[1].Healthy);
  EXPECT_TRUE(M.Runs[3].Healthy);
  EXPECT_EQ(M.Info[2].SelfTestResult, 0x55u);
  EXPECT_EQ(M.Runs[2].SignalWord, SignalOfId2);
  EXPECT_EQ(M.Runs[1].MicrocodeEntry, 0x1234u);
  std::set<volatile UINT32 *> Words;
  for (const AP_RUN_STATE &R : M.Runs) {
    Words.insert(R.SignalWord);
  }
  EXPECT_EQ(Words.size(), 4u) << "every processor keeps a signal word of its own";
}

TEST_F(MpCountTest, SortKeepsTiesInOrderAndHealthUnderThreads) {
  Machine M(8);
  M.RecordBsp(0);
  std::vector<UINT32> Ids = {7, 5, 3, 1, 6, 4, 2};
  std::vector<UINT32> Bist = {0, 1, 0, 1, 0, 1, 0};  // odd ids but 7 failed
  M.StartAll(Ids, Bist);
  MpFinishCount(&M.Data, 0);
  for (UINT32 I = 0; I < 8; I++) {
    EXPECT_EQ((UINT64)M.Info[I].ApicId, I);
    bool Failed = I == 5 || I == 1 || I == 4;  // the ids given a failing value
    EXPECT_EQ(M.Runs[I].Healthy != 0, !Failed) << "id " << I;
    EXPECT_EQ((UINT64)M.Info[I].SelfTestResult != 0, Failed) << "id " << I;
  }
  EXPECT_EQ(M.Data.BspIndex, 0u);
}

#if !defined(TESSEL_TSAN)
TEST_F(MpCountTest, ProcessorInfoReportsEachProcessorsOwnHealth) {
  using namespace Host::Machine;
  // x2APIC ids through the MSR, so the caller's own id is the test's to set.
  SetCpuid(1, kAnySubleaf, {0x000306A9, 0, 0, 0});
  WriteMsr(0x1B, 0xFEE00000ULL | (1u << 11) | (1u << 10) | (1u << 8));
  Machine M(4);
  M.RecordBsp(3);
  ASSERT_TRUE(M.StartAp(0, 0));
  ASSERT_TRUE(M.StartAp(2, 0x55));
  ASSERT_TRUE(M.StartAp(1, 0));
  MpFinishCount(&M.Data, 3);
  SetRunState(&M.Runs[1], CpuStateDisabled);

  struct Case {
    UINTN Number;
    UINT64 Id;
    UINT32 Flags;
  } Cases[] = {
      {0, 0, PROCESSOR_ENABLED_BIT | PROCESSOR_HEALTH_STATUS_BIT},
      {1, 1, PROCESSOR_HEALTH_STATUS_BIT},
      {2, 2, PROCESSOR_ENABLED_BIT},
      {3, 3, PROCESSOR_AS_BSP_BIT | PROCESSOR_ENABLED_BIT | PROCESSOR_HEALTH_STATUS_BIT},
  };
  for (const Case &C : Cases) {
    EFI_PROCESSOR_INFORMATION Info;
    UINT32 SelfTest = 0xFFFFFFFF;
    ASSERT_EQ(DescribeProcessor(&M.Data, C.Number, &Info, &SelfTest), EFI_SUCCESS);
    EXPECT_EQ(Info.ProcessorId, C.Id);
    EXPECT_EQ(Info.StatusFlag, C.Flags) << "processor " << C.Number;
    EXPECT_EQ(SelfTest, C.Id == 2 ? 0x55u : 0u);
  }
  EFI_PROCESSOR_INFORMATION Info;
  EXPECT_EQ(DescribeProcessor(&M.Data, 4, &Info, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(DescribeProcessor(&M.Data, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  UINTN Total = 0, Enabled = 0;
  EXPECT_EQ(CountProcessors(&M.Data, &Total, &Enabled), EFI_SUCCESS);
  EXPECT_EQ(Total, 4u);
  EXPECT_EQ(Enabled, 3u);

  UINTN Own = 99;
  WriteMsr(0x802, 2);
  EXPECT_EQ(IdentifySelf(&M.Data, &Own), EFI_SUCCESS);
  EXPECT_EQ(Own, 2u);
  WriteMsr(0x802, 9);
  EXPECT_EQ(IdentifySelf(&M.Data, &Own), EFI_NOT_FOUND);
  EXPECT_EQ(IdentifySelf(&M.Data, nullptr), EFI_INVALID_PARAMETER);

  // Off the boot processor the BSP-only workers refuse.
  WriteMsr(0x1B, 0xFEE00000ULL | (1u << 11) | (1u << 10));
  EXPECT_EQ(CountProcessors(&M.Data, &Total, &Enabled), EFI_DEVICE_ERROR);
  EXPECT_EQ(DescribeProcessor(&M.Data, 0, &Info, nullptr), EFI_DEVICE_ERROR);
}
#endif

TEST(MpTimer, TimeoutArithmetic) {
  UINT64 Last = 0;
  EXPECT_EQ(TimeoutToTicks(0, &Last), 0u) << "0 waits without limit";
  EXPECT_EQ(TimeoutToTicks(10000, &Last), 35795u);
  // A time-out whose product would not fit in 64 bits takes the seconds path.
  UINT64 Huge = ~(UINT64)0 / 1000;
  EXPECT_EQ(TimeoutToTicks(Huge, &Last), (Huge / 1000000) * PM_TIMER_FREQUENCY);
}

TEST(MpLocks, ManyTakersOneHolder) {
  SPIN_LOCK Lock;
  LockInit(&Lock);
  UINT64 Counter = 0;
  std::vector<std::thread> Threads;
  for (int T = 0; T < 8; T++) {
    Threads.emplace_back([&] {
      for (int I = 0; I < 1000; I++) {
        LockTake(&Lock);
        Counter++;
        LockGive(&Lock);
      }
    });
  }
  for (std::thread &T : Threads) {
    T.join();
  }
  EXPECT_EQ(Counter, 8000u);
  EXPECT_TRUE(LockTryTake(&Lock));
  EXPECT_FALSE(LockTryTake(&Lock));
  LockGive(&Lock);
}

}  // namespace
