// CRC-32, memory copy and fill, monotonic counts, Stall, the watchdog and
// configuration tables.
#include <Host/Core.h>
#include <Host/Platform.h>
#include <Host/Services.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Host;

// Exercises the miscellaneous boot and runtime services through their public entry points,
// checking returned status, output values and what the host recorded. Each test starts and ends
// with a core reset, so counters, records, events and tables do not carry over. Time is virtual
// unless a test switches it off, which lets timer and watchdog checks use exact nanoseconds. Timer
// and table tests share one notify function that writes into a context struct on the test's stack.
class CoreMisc : public ::testing::Test {
 protected:
  void SetUp() override {
    Core::Reset();
    Clock::SetVirtual(true);
  }
  void TearDown() override { Core::Reset(); }
};

TEST_F(CoreMisc, Crc32MatchesTheStandardCheckValues) {
  struct Case {
    std::string Data;
    UINT32 Crc;
  };
  // The two 32-byte runs catch a wrong start value: a CRC register begun at zero would stay zero
  // through any number of zero bytes. They are built by count, so the embedded NULs are part of
  // the data and size() reports 32.
  const Case Cases[] = {
      {"123456789", 0xCBF43926u},
      {"a", 0xE8B7BE43u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(32, '\0'), 0x190A55ADu},
      {std::string(32, '\xFF'), 0xFF6CAB0Bu},
  };
  for (const Case &C : Cases) {
    UINT32 Crc = 0;
    ASSERT_EQ(Bs::CalculateCrc32(const_cast<char *>(C.Data.data()), C.Data.size(), &Crc),
              EFI_SUCCESS);
    EXPECT_EQ(Crc, C.Crc) << C.Data;
  }
  UINT32 Crc = 0;
  char Byte = 0;
  EXPECT_EQ(Bs::CalculateCrc32(nullptr, 1, &Crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs::CalculateCrc32(&Byte, 0, &Crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs::CalculateCrc32(&Byte, 1, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(CoreMisc, CopyMemHandlesOverlapInBothDirections) {
  char Forward[] = "abcdefgh";
  // Copies "abcde" two places up inside the same buffer. A plain low-to-high byte loop would
  // reread bytes it had just written and give "abababah".
  Bs::CopyMem(Forward + 2, Forward, 5);
  EXPECT_STREQ(Forward, "ababcdeh");
  char Backward[] = "abcdefgh";
  // The mirror case: "cdefg" moves down two places, which a high-to-low loop would spoil.
  Bs::CopyMem(Backward, Backward + 2, 5);
  EXPECT_STREQ(Backward, "cdefgfgh");
  char Filled[6] = "xxxxx";
  // The length comes before the value here, the reverse of memset, so three bytes from index 1
  // become 'y'.
  Bs::SetMem(Filled + 1, 3, 'y');
  EXPECT_STREQ(Filled, "xyyyx");
  // Nothing to do is fine even without buffers; a NULL buffer is ignored.
  Bs::CopyMem(nullptr, nullptr, 0);
  Bs::CopyMem(nullptr, Filled, 3);
  Bs::SetMem(nullptr, 3, 0);
  EXPECT_STREQ(Filled, "xyyyx");
}

TEST_F(CoreMisc, MonotonicCountsRiseAndTheHighHalfCountsBoots) {
  UINT64 First = 0;
  UINT64 Second = 0;
  ASSERT_EQ(Bs::GetNextMonotonicCount(&First), EFI_SUCCESS);
  ASSERT_EQ(Bs::GetNextMonotonicCount(&Second), EFI_SUCCESS);
  EXPECT_EQ(Second, First + 1);
  UINT32 High = 0;
  ASSERT_EQ(Rt::GetNextHighMonotonicCount(&High), EFI_SUCCESS);
  // The call moves the high half on by one. If First were 7, High would be 1 and Third at least
  // 0x100000000, so it still exceeds Second although the low half may restart.
  EXPECT_EQ(High, static_cast<UINT32>(First >> 32) + 1);
  UINT64 Third = 0;
  ASSERT_EQ(Bs::GetNextMonotonicCount(&Third), EFI_SUCCESS);
  EXPECT_EQ(Third >> 32, High);
  EXPECT_GT(Third, Second);
  EXPECT_EQ(Bs::GetNextMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt::GetNextHighMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
}

struct Fired {
  int Calls = 0;
  UINT64 At = 0;
};

VOID EFIAPI NoteFired(EFI_EVENT, VOID *Context) {
  auto *F = static_cast<Fired *>(Context);
  F->Calls++;
  // Keeps the time of delivery, so a test can tell a timer fired at its due moment from one fired
  // after the whole wait.
  F->At = Clock::NowNs();
}

TEST_F(CoreMisc, StallIsRecordedAndMovesVirtualTimeThroughTimers) {
  Fired F;
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Bs::CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoteFired, &F, &Timer),
            EFI_SUCCESS);
  UINT64 Start = Clock::NowNs();
  // Timer periods count 100 ns units, so 300 units are 30,000 ns, while Stall takes microseconds.
  ASSERT_EQ(Bs::SetTimer(Timer, TimerRelative, 30 * 10), EFI_SUCCESS);  // 30 us
  ASSERT_EQ(Bs::Stall(100), EFI_SUCCESS);
  ASSERT_EQ(Bs::Stall(0), EFI_SUCCESS);
  EXPECT_EQ(Clock::NowNs(), Start + 100 * 1000);
  EXPECT_EQ(F.Calls, 1);
  // The clock stops at the due time on its way: the callback sees Start + 30,000, not the Start +
  // 100,000 where the stall ends.
  EXPECT_EQ(F.At, Start + 30 * 1000);
  // A zero stall moves no time but still leaves a record.
  EXPECT_EQ(Record::StallCalls(), (std::vector<UINTN>{100, 0}));
}

TEST_F(CoreMisc, RealTimeStallFiresTimersThatFallDue) {
  Clock::SetVirtual(false);
  Fired F;
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Bs::CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoteFired, &F, &Timer),
            EFI_SUCCESS);
  ASSERT_EQ(Bs::SetTimer(Timer, TimerRelative, 10), EFI_SUCCESS);  // 1 us
  UINT64 Start = Clock::NowNs();
  ASSERT_EQ(Bs::Stall(2000), EFI_SUCCESS);
  // At least as long as asked; no upper bound, the machine may be slow.
  EXPECT_GE(Clock::NowNs() - Start, 2000u * 1000);
  // The timer is one-shot, so the count stays at one however long the machine really takes.
  EXPECT_EQ(F.Calls, 1);
}

TEST_F(CoreMisc, WatchdogCallsAreRecordedAndReservedCodesRefused) {
  EXPECT_EQ(Bs::SetWatchdogTimer(0, 0, 0, nullptr), EFI_SUCCESS);  // how every app disarms it
  // 0xFFFF is the last refused code for a nonzero timeout, and 0x10000 below is the first accepted
  // one.
  EXPECT_EQ(Bs::SetWatchdogTimer(5, 0xFFFF, 0, nullptr), EFI_INVALID_PARAMETER);
  // A data size without data is refused even though the code is acceptable.
  EXPECT_EQ(Bs::SetWatchdogTimer(5, 0x10000, 4, nullptr), EFI_INVALID_PARAMETER);
  CHAR16 Why[] = u"why";
  EXPECT_EQ(Bs::SetWatchdogTimer(5, 0x10000, sizeof(Why), Why), EFI_SUCCESS);
  EXPECT_EQ(Bs::SetWatchdogTimer(0, 0x10000, 0, nullptr), EFI_SUCCESS);
  auto Calls = Record::WatchdogCalls();
  // Refused calls are recorded too, hence five entries and not three.
  ASSERT_EQ(Calls.size(), 5u);
  EXPECT_EQ(Calls[1].Timeout, 5u);
  EXPECT_EQ(Calls[1].Code, 0xFFFFu);
  // Disarmed, it never fires.
  Clock::Advance(3600ULL * 1000 * 1000 * 1000);
}

TEST_F(CoreMisc, AnExpiredWatchdogResetsTheMachine) {
  // This style reruns the test binary for the child process, so the arming and advancing below
  // happen again there before the fatal step.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(Bs::SetWatchdogTimer(10, 0x10001, 0, nullptr), EFI_SUCCESS);
  Clock::Advance(9ULL * 1000 * 1000 * 1000);
  // Rearming starts the count again.
  ASSERT_EQ(Bs::SetWatchdogTimer(10, 0x10001, 0, nullptr), EFI_SUCCESS);
  // 18 seconds have now passed since the first arming but 9 since the second, so a count that was
  // not restarted would already have expired. One more second reaches exactly 10, which counts as
  // expired.
  Clock::Advance(9ULL * 1000 * 1000 * 1000);
  EXPECT_EXIT(Clock::Advance(1ULL * 1000 * 1000 * 1000),
              ::testing::ExitedWithCode(kExitResetBase + EfiResetCold), "watchdog timer expired");
}

EFI_GUID kTableA = {0x0c0f0001, 0x3333, 0x4444, {0x85, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x01}};
EFI_GUID kTableB = {0x0c0f0002, 0x3333, 0x4444, {0x85, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x02}};

TEST_F(CoreMisc, ConfigurationTablesAreAddedReplacedAndDeleted) {
  EFI_SYSTEM_TABLE *System = SystemTable();
  // The stored CRC is computed with its own field set to zero. That is done on a copy, so the live
  // table keeps its value.
  auto CrcIsValid = [&] {
    EFI_TABLE_HEADER Copy = System->Hdr;
    EFI_SYSTEM_TABLE Whole = *System;
    Whole.Hdr.CRC32 = 0;
    return Core::Crc32(&Whole, Copy.HeaderSize) == Copy.CRC32;
  };
  int A = 1, B = 2, A2 = 3;
  Fired Heard;
  EFI_EVENT Listener = nullptr;
  ASSERT_EQ(
      Bs::CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoteFired, &Heard, &kTableB, &Listener),
      EFI_SUCCESS);

  ASSERT_EQ(Bs::InstallConfigurationTable(&kTableA, &A), EFI_SUCCESS);
  ASSERT_EQ(Bs::InstallConfigurationTable(&kTableB, &B), EFI_SUCCESS);
  EXPECT_EQ(Heard.Calls, 1);  // the group named by the table's GUID
  ASSERT_EQ(System->NumberOfTableEntries, 2u);
  EXPECT_EQ(System->ConfigurationTable[0].VendorGuid, kTableA);
  EXPECT_EQ(System->ConfigurationTable[1].VendorTable, &B);
  EXPECT_TRUE(CrcIsValid());

  // A known GUID replaces the pointer in its slot, so the count stays at two and the order holds.
  ASSERT_EQ(Bs::InstallConfigurationTable(&kTableA, &A2), EFI_SUCCESS);
  ASSERT_EQ(System->NumberOfTableEntries, 2u);
  EXPECT_EQ(System->ConfigurationTable[0].VendorTable, &A2);

  // A null table means delete. The later entry moves down, putting B in slot 0, and the header CRC
  // must be refreshed for the new count.
  ASSERT_EQ(Bs::InstallConfigurationTable(&kTableA, nullptr), EFI_SUCCESS);
  ASSERT_EQ(System->NumberOfTableEntries, 1u);
  EXPECT_EQ(System->ConfigurationTable[0].VendorGuid, kTableB);
  EXPECT_TRUE(CrcIsValid());
  EXPECT_EQ(Bs::InstallConfigurationTable(&kTableA, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Bs::InstallConfigurationTable(nullptr, &A), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Bs::InstallConfigurationTable(&kTableB, nullptr), EFI_SUCCESS);
  EXPECT_EQ(System->NumberOfTableEntries, 0u);
  // The tables are the core's own memory, not the caller's pool.
  EXPECT_TRUE(Memory::Outstanding().empty());
}

}  // namespace
