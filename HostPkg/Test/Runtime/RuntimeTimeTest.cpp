// The time services over a test clock, and the text of a reset.
#include <Host/Platform.h>
#include <Host/Runtime.h>
#include <Host/Services.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

// 2024-02-28 23:59:58.5 UTC, on a host one hour east of UTC.
Host::Runtime::HostInstant gNow;
// Adding the offset of 3600 seconds crosses midnight into 29 February, so a plain read already
// covers the day carry and the leap day.
constexpr Host::Runtime::HostInstant kStart = {1709164798, 500000000, 3600};

// Time stands still between calls. A test moves it by changing gNow, which makes exact comparisons
// down to the nanosecond possible.
Host::Runtime::HostInstant TestClock() { return gNow; }

// Leaves the fields unchecked, so the tests can build times that SetTime has to refuse. The
// defaults give midnight with an unspecified time zone and no daylight bits.
EFI_TIME Make(UINT16 Year, UINT8 Month, UINT8 Day, UINT8 Hour = 0, UINT8 Minute = 0,
              UINT8 Second = 0, UINT32 Nanosecond = 0, INT16 TimeZone = EFI_UNSPECIFIED_TIMEZONE,
              UINT8 Daylight = 0) {
  // Zeroes the padding as well, which the assignments below do not touch.
  EFI_TIME T{};
  T.Year = Year;
  T.Month = Month;
  T.Day = Day;
  T.Hour = Hour;
  T.Minute = Minute;
  T.Second = Second;
  T.Nanosecond = Nanosecond;
  T.TimeZone = TimeZone;
  T.Daylight = Daylight;
  return T;
}

// Puts every field but the padding in one string, so a single comparison covers the whole time and
// a failure prints it. The widest values the field types can hold still fit in 64 bytes.
std::string Text(const EFI_TIME &T) {
  char Buffer[64];
  std::snprintf(Buffer, sizeof(Buffer), "%04u-%02u-%02u %02u:%02u:%02u.%09u tz=%d dl=%u", T.Year,
                T.Month, T.Day, T.Hour, T.Minute, T.Second, T.Nanosecond, T.TimeZone, T.Daylight);
  return Buffer;
}

// A failed read comes back as "status N", which matches no expected time, so callers need no
// separate status check. The mask drops the error bit: EFI_DEVICE_ERROR reads as "status 7".
std::string Now() {
  EFI_TIME T{};
  EFI_STATUS Status = Host::Rt::GetTime(&T, nullptr);
  return Status == EFI_SUCCESS ? Text(T) : "status " + std::to_string(Status & 0xFF);
}

// The time service keeps its state outside the fixture, so it is reset on both sides of each test.
// The test clock goes in after the reset, with gNow already at kStart.
class RuntimeTime : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::Runtime::Reset();
    gNow = kStart;
    Host::Runtime::SetHostClock(TestClock);
  }
  void TearDown() override { Host::Runtime::Reset(); }
};

TEST_F(RuntimeTime, ReadsHostLocalTimeWithTheCapabilities) {
  EFI_TIME T{};
  EFI_TIME_CAPABILITIES Caps{};
  ASSERT_EQ(Host::Rt::GetTime(&T, &Caps), EFI_SUCCESS);
  // 23:59:58.5 UTC plus one hour is 00:59:58.5 on the next day. The host's offset shows in the
  // hours and not in the zone: 2047 is EFI_UNSPECIFIED_TIMEZONE.
  EXPECT_EQ(Text(T), "2024-02-29 00:59:58.500000000 tz=2047 dl=0");
  EXPECT_EQ(Caps.Resolution, 1u);
  EXPECT_EQ(Caps.Accuracy, 50000000u);
  EXPECT_EQ(Caps.SetsToZero, FALSE);
  // The time pointer is required even when the capabilities are wanted. The capabilities pointer
  // may be null, which Now() relies on.
  EXPECT_EQ(Host::Rt::GetTime(nullptr, &Caps), EFI_INVALID_PARAMETER);
}

// After a set, the clock reads the set time plus whatever the host clock has moved since. The zone
// and daylight fields are handed back as given and do not shift the hours.
TEST_F(RuntimeTime, SetTimeKeepsRunningFromTheTimeSet) {
  EFI_TIME Set = Make(1999, 12, 31, 23, 59, 30, 250000000, -480, EFI_TIME_ADJUST_DAYLIGHT);
  ASSERT_EQ(Host::Rt::SetTime(&Set), EFI_SUCCESS);
  EXPECT_EQ(Now(), "1999-12-31 23:59:30.250000000 tz=-480 dl=1");

  // 45.9 seconds later the year has turned, and the nanoseconds carried.
  gNow.Seconds += 46;
  // The nanoseconds drop from 500000000 to 400000000, so 46 whole seconds make 45.9 elapsed.
  // 23:59:30.25 plus 45.9 seconds is 00:00:16.15 on the next day.
  gNow.Nanoseconds = 400000000;
  EXPECT_EQ(Now(), "2000-01-01 00:00:16.150000000 tz=-480 dl=1");

  // The host moving into summer time moves the local time with it.
  gNow.UtcOffsetSeconds += 3600;
  // One hour more than before, with gNow.Seconds unchanged and the zone and daylight fields still
  // as they were set.
  EXPECT_EQ(Now(), "2000-01-01 01:00:16.150000000 tz=-480 dl=1");
}

TEST_F(RuntimeTime, SetTimeValidatesEveryField) {
  struct Case {
    EFI_TIME Time;
    bool Valid;
  };
  // Most rows sit on a limit or one step past it. 2046 is refused although 2047 passes, because
  // 2047 is the one value outside -1440 to 1440 that means "unspecified". Both daylight bits may
  // be set together, but 0x04 is neither of them.
  const Case Cases[] = {
      {Make(1900, 1, 1), true},
      {Make(9999, 12, 31, 23, 59, 59, 999999999), true},
      {Make(2000, 2, 29), true},  // divisible by 400
      {Make(2024, 2, 29), true},
      {Make(1900, 2, 29), false},  // divisible by 100
      {Make(2023, 2, 29), false},
      {Make(2023, 4, 31), false},
      {Make(1899, 12, 31), false},
      {Make(10000, 1, 1), false},
      {Make(2023, 0, 1), false},
      {Make(2023, 13, 1), false},
      {Make(2023, 1, 0), false},
      {Make(2023, 1, 32), false},
      {Make(2023, 1, 1, 24), false},
      {Make(2023, 1, 1, 0, 60), false},
      {Make(2023, 1, 1, 0, 0, 60), false},
      {Make(2023, 1, 1, 0, 0, 0, 1000000000), false},
      {Make(2023, 1, 1, 0, 0, 0, 0, -1440), true},
      {Make(2023, 1, 1, 0, 0, 0, 0, 1440), true},
      {Make(2023, 1, 1, 0, 0, 0, 0, -1441), false},
      {Make(2023, 1, 1, 0, 0, 0, 0, 1441), false},
      {Make(2023, 1, 1, 0, 0, 0, 0, 2046), false},
      {Make(2023, 1, 1, 0, 0, 0, 0, 0, EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT), true},
      {Make(2023, 1, 1, 0, 0, 0, 0, 0, 0x04), false},
  };
  for (const Case &C : Cases) {
    // SetTime takes a pointer to a changeable time, and the table is const.
    EFI_TIME T = C.Time;
    EXPECT_EQ(Host::Rt::SetTime(&T), C.Valid ? EFI_SUCCESS : EFI_INVALID_PARAMETER) << Text(T);
    if (C.Valid) {
      // gNow has not moved, so an accepted time must read back unchanged, at both ends of the year
      // range too.
      EXPECT_EQ(Now(), Text(T));
    }
  }
  // A refused time leaves the clock where it was.
  EFI_TIME Good = Make(2030, 6, 15, 12);
  ASSERT_EQ(Host::Rt::SetTime(&Good), EFI_SUCCESS);
  // Just the day is wrong, since June has 30, so a clock that took over fields before checking
  // them all would show it in the next read.
  EFI_TIME Bad = Make(2030, 6, 31);
  EXPECT_EQ(Host::Rt::SetTime(&Bad), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Now(), Text(Good));
  EXPECT_EQ(Host::Rt::SetTime(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(RuntimeTime, ReadsTheRealClockWhenNoTestClockIsSet) {
  // Null takes out the clock the fixture installed, and GetTime falls back to the host's own.
  Host::Runtime::SetHostClock(nullptr);
  // This reading comes first, so the service's year can be the same or later but not earlier. That
  // is why the upper bound below has one year to spare.
  time_t Now = time(nullptr);
  tm Local{};
  localtime_r(&Now, &Local);
  EFI_TIME T{};
  ASSERT_EQ(Host::Rt::GetTime(&T, nullptr), EFI_SUCCESS);
  // Around a new year the two readings may straddle it.
  EXPECT_GE(T.Year, Local.tm_year + 1900);
  EXPECT_LE(T.Year, Local.tm_year + 1901);
  EXPECT_EQ(T.TimeZone, EFI_UNSPECIFIED_TIMEZONE);
}

// A clock started at a given time runs with the platform's clock, so under
// virtual time it stands still until that clock moves.
TEST(RuntimeTimeStart, RunsFromTheStartWithThePlatformClock) {
  // This test does not use the fixture, so it resets the time service itself and puts the platform
  // clock back in its earlier mode at the end.
  Host::Runtime::Reset();
  bool WasVirtual = Host::Clock::IsVirtual();
  // Virtual time has to be on before the clock starts. With real time running, the exact zero
  // nanoseconds expected below would not hold.
  Host::Clock::SetVirtual(true);
  std::string Problem;
  // The text is a date and time, then optionally the zone in minutes and the daylight bits,
  // separated by commas.
  ASSERT_TRUE(Host::Runtime::StartClockAt("2024-02-28T23:59:30,-60,1", Problem)) << Problem;
  EXPECT_EQ(Now(), "2024-02-28 23:59:30.000000000 tz=-60 dl=1");
  // 31 seconds in nanoseconds, worked out in 64 bits because the product does not fit in 32. From
  // 23:59:30 it reaches 00:00:01 on the leap day.
  Host::Clock::Advance(31ULL * 1000000000ULL);
  EXPECT_EQ(Now(), "2024-02-29 00:00:01.000000000 tz=-60 dl=1");
  // A second start replaces the first. With the suffix left out, the zone is unspecified (2047)
  // and the daylight bits are 0.
  ASSERT_TRUE(Host::Runtime::StartClockAt("1999-12-31T23:59:59", Problem)) << Problem;
  EXPECT_EQ(Now(), "1999-12-31 23:59:59.000000000 tz=2047 dl=0");

  // Texts that are no such time, or a time the clock cannot hold.
  for (const char *Bad :
       {"2024-02-30T00:00:00", "2024-02-28", "2024-02-28T24:00:00", "2024-02-28T10:00:00,1441",
        "2024-02-28T10:00:00,0,4", "2024-02-28T10:00:00x", "1899-12-31T23:59:59"}) {
    // Emptied each time, so that a message left by the previous text cannot pass for this one's.
    Problem.clear();
    EXPECT_FALSE(Host::Runtime::StartClockAt(Bad, Problem)) << Bad;
    EXPECT_FALSE(Problem.empty()) << Bad;
  }
  Host::Runtime::Reset();
  Host::Clock::SetVirtual(WasVirtual);
}

// One fault is in force at a time: choosing SetFails ends GetFails, which is why Now() can read
// the clock again below.
TEST_F(RuntimeTime, InjectedFaultsFailTheirServiceAndChangeNothing) {
  Host::Runtime::SetTimeFault(Host::Runtime::TimeFault::GetFails);
  EFI_TIME T{};
  EXPECT_EQ(Host::Rt::GetTime(&T, nullptr), EFI_DEVICE_ERROR);
  Host::Runtime::SetTimeFault(Host::Runtime::TimeFault::SetFails);
  EFI_TIME Set = Make(2001, 1, 1);
  EXPECT_EQ(Host::Rt::SetTime(&Set), EFI_DEVICE_ERROR);
  // An invalid time is still refused as invalid first.
  EFI_TIME Invalid = Make(2001, 2, 29);
  EXPECT_EQ(Host::Rt::SetTime(&Invalid), EFI_INVALID_PARAMETER);
  // Still the fixture's start time, so neither the injected failure nor the invalid time moved the
  // clock.
  EXPECT_EQ(Now(), "2024-02-29 00:59:58.500000000 tz=2047 dl=0");
  Host::Runtime::SetTimeFault(Host::Runtime::TimeFault::None);
  EXPECT_EQ(Host::Rt::SetTime(&Set), EFI_SUCCESS);
}

TEST(RuntimeTimeWakeup, IsUnsupported) {
  BOOLEAN Enabled = 0, Pending = 0;
  EFI_TIME T{};
  EXPECT_EQ(Host::Rt::GetWakeupTime(&Enabled, &Pending, &T), EFI_UNSUPPORTED);
  EXPECT_EQ(Host::Rt::SetWakeupTime(TRUE, &T), EFI_UNSUPPORTED);
}

// DescribeReset only builds the text and ends nothing, so whole strings can be compared here
// without a child process.
TEST(RuntimeReset, DescribesTypeStatusAndReason) {
  struct Case {
    UINT32 Type;
    EFI_STATUS Status;
    std::u16string Data;
    UINTN DataSize;  // bytes of Data passed
    const char *Expected;
  };
  // "update done" is 11 letters and a terminator, 24 bytes in all. A size of 6 bytes covers three
  // letters of "abcdef". The escape character comes out as "?", so a reason cannot send control
  // sequences to a terminal. ENCODE_ERROR sets the top bit of a UINTN, so the unnamed status
  // prints at the build's own width.
  const Case Cases[] = {
      {EfiResetCold, EFI_SUCCESS, u"", 0, "Reset: cold (EFI_SUCCESS)"},
      {EfiResetWarm, EFI_ABORTED, u"update done", 24, "Reset: warm (EFI_ABORTED): update done"},
      {EfiResetShutdown, EFI_WARN_RESET_REQUIRED, u"", 0,
       "Reset: shutdown (EFI_WARN_RESET_REQUIRED)"},
      {EfiResetPlatformSpecific, ENCODE_ERROR(0x1234), u"", 0,
       sizeof(UINTN) == 8 ? "Reset: platform-specific (0x8000000000001234)"
                          : "Reset: platform-specific (0x80001234)"},
      // The reason is read no further than the size given, terminated or not.
      {EfiResetCold, EFI_SUCCESS, u"abcdef", 6, "Reset: cold (EFI_SUCCESS): abc"},
      {EfiResetCold, EFI_SUCCESS, u"a\x1b[2Jb", 12, "Reset: cold (EFI_SUCCESS): a?[2Jb"},
      {7, EFI_SUCCESS, u"", 0,
       "Reset: cold (unknown reset type 7) (EFI_SUCCESS)"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Host::Runtime::DescribeReset(C.Type, C.Status, C.DataSize, C.Data.c_str()),
              C.Expected);
  }
  // A null reason is left out even when the size says there are 8 bytes of it.
  EXPECT_EQ(Host::Runtime::DescribeReset(EfiResetWarm, EFI_SUCCESS, 8, nullptr),
            "Reset: warm (EFI_SUCCESS)");
}

}  // namespace
