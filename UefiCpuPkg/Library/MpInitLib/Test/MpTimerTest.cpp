// Waits on a power-management timer whose counter the test moves: wraps of
// the 24-bit counter, delays in passes, and a lock held too long.
#include <Base.h>
#include <Host/Machine.h>
#include <Library/MpInitLib.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace Host::Machine;

constexpr UINT16 kPmTimer = 0x608;

// Every read advances the counter by Step (mod 2^24).
class PmTimer : public PortDevice {
 public:
  UINT32 Read(UINT16, UINT8) override {
    UINT32 Now = Counter;
    Counter = (Counter + Step) & 0xFFFFFF;
    Reads++;
    if (OnRead) {
      OnRead();
    }
    return Now | 0xFF000000u;  // the bits above 24 are not the counter's
  }
  void Write(UINT16, UINT8, UINT32) override {}
  UINT32 Counter = 0;
  UINT32 Step = 1;
  UINT64 Reads = 0;
  std::function<void()> OnRead;
};

class MpTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    Timer = std::make_shared<PmTimer>();
    ASSERT_TRUE(AttachPortDevice(kPmTimer, 4, Timer));
    PmTimerSetPort(kPmTimer);
  }
  void TearDown() override { Reset(); }
  std::shared_ptr<PmTimer> Timer;
};

TEST_F(MpTimerTest, ElapsedTicksAcrossAWrap) {
  UINT64 Last = 0xFFFFF0, Elapsed = 0;
  Timer->Counter = 0x10;
  EXPECT_FALSE(TimeoutPassed(&Last, &Elapsed, 0x20));
  EXPECT_EQ(Elapsed, 0x1000000u - 0xFFFFF0 + 0x10);
  EXPECT_EQ(Last, 0x10u);
  EXPECT_TRUE(TimeoutPassed(&Last, &Elapsed, 0x20));
}

TEST_F(MpTimerTest, DelayWaitsItsTicksInPasses) {
  struct Case {
    UINT32 Microseconds;
    UINT64 Ticks;
  } Cases[] = {
      {10000, 35795},  // one pass
      {2000000, 7159090},  // the remainder and one whole pass of 2^22
  };
  for (const Case &C : Cases) {
    Timer->Counter = 0xFFF000;  // wraps on the way
    Timer->Step = 1;
    Timer->Reads = 0;
    PmTimerDelay(C.Microseconds);
    // One read starts each pass and the loop reads until the end passes.
    UINT64 Passes = (C.Ticks >> 22) + 1;
    EXPECT_GE(Timer->Reads, C.Ticks) << C.Microseconds;
    EXPECT_LE(Timer->Reads, C.Ticks + 2 * Passes + 1) << C.Microseconds;
  }
}

TEST_F(MpTimerTest, LockHeldTenSecondsIsAnAssertion) {
  SetAssertPolicy(AssertPolicy::Return);
  SPIN_LOCK Lock;
  LockInit(&Lock);
  ASSERT_TRUE(LockTryTake(&Lock));
  // Half a second passes with every read; once the taker has reported the
  // lock as held too long (the policy lets it go on), the holder gives it
  // back, so the wait ends.
  Timer->Step = PM_TIMER_FREQUENCY / 2;
  Timer->OnRead = [&] {
    if (!Assertions().empty() && Lock == SPIN_LOCK_ACQUIRED) {
      LockGive(&Lock);
    }
  };
  LockTake(&Lock);
  ASSERT_EQ(Assertions().size(), 1u);
  EXPECT_NE(Assertions()[0].find("Total < Timeout"), std::string::npos) << Assertions()[0];
  EXPECT_GE(Timer->Reads, 20u) << "not before ten seconds";
  EXPECT_EQ(Lock, SPIN_LOCK_ACQUIRED);
  LockGive(&Lock);
}

TEST_F(MpTimerTest, WrongLockValueIsAnAssertion) {
  SetAssertPolicy(AssertPolicy::Return);
  SPIN_LOCK Lock = 7;
  EXPECT_FALSE(LockTryTake(&Lock));
  ASSERT_EQ(Assertions().size(), 1u);
  EXPECT_NE(Assertions()[0].find("LockValue == ((UINTN) 2) || LockValue == ((UINTN) 1)"), std::string::npos);
}

}  // namespace

namespace {

TEST(ApicTimerCopy, DivisorRoundTrip) {
  struct Case {
    UINT32 Register;
    UINTN Divisor;
  } Cases[] = {{0x0, 2}, {0x1, 4}, {0x2, 8}, {0x3, 16}, {0x8, 32}, {0x9, 64}, {0xA, 128}, {0xB, 1}};
  for (const Case &C : Cases) {
    EXPECT_EQ(ApicTimerDivideValue(C.Register | 0xFFFFFFF4u), C.Divisor) << C.Register;
    EXPECT_EQ(ApicTimerDivideRegister(C.Divisor, 0xFFFFFFF4u), C.Register | 0xFFFFFFF4u) << C.Divisor;
  }
}

TEST(ApicTimerCopy, ImpossibleDivisorIsRefused) {
  Host::Machine::Reset();
  Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
  EXPECT_EQ(ApicTimerDivideRegister(3, 0x5), 0x5u);
  EXPECT_EQ(ApicTimerDivideRegister(256, 0x5), 0x5u);
  ASSERT_EQ(Host::Machine::Assertions().size(), 2u);
  EXPECT_NE(Host::Machine::Assertions()[0].find("GetPowerOfTwo32"), std::string::npos);
  EXPECT_NE(Host::Machine::Assertions()[1].find("DivideValue <= 128"), std::string::npos);
  Host::Machine::Reset();
}

}  // namespace
