// Pieces of the file commands that the Shell runs cannot reach with every
// value: ls's time-zone shift, against Python's calendar.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

extern "C++" {
#include "Level2Internal.h"
}

namespace {

// Checks LsShiftTimeToZone against times computed by a Python script. The script is run through a
// pipe, and its lines carry a time, its zone, the zone to show it in and the expected result. The
// loop ends at the first line that does not give twelve numbers, so the exit status and the count
// are checked after it.
TEST(LsShiftTimeToZone, AgreesWithPythonsCalendar) {
  std::FILE *Cases = popen(TESSEL_PYTHON3 " " LEVEL2_TEST_DIR "/times.py", "r");
  ASSERT_NE(Cases, nullptr);
  int Year, Month, Day, Hour, Minute, Zone, Local, WantYear, WantMonth, WantDay, WantHour, WantMinute;
  size_t Count = 0;
  while (std::fscanf(Cases, "%d %d %d %d %d %d %d -> %d %d %d %d %d", &Year, &Month, &Day, &Hour, &Minute, &Zone,
                     &Local, &WantYear, &WantMonth, &WantDay, &WantHour, &WantMinute) == 12) {
    EFI_TIME Time{};
    Time.Year = (UINT16)Year;
    Time.Month = (UINT8)Month;
    Time.Day = (UINT8)Day;
    Time.Hour = (UINT8)Hour;
    Time.Minute = (UINT8)Minute;
    // Second, Nanosecond and Daylight get fixed nonzero marks, so a shift that cleared or changed
    // them would show up below.
    Time.Second = 42;
    Time.Nanosecond = 7;
    Time.TimeZone = (INT16)Zone;
    Time.Daylight = 1;
    LsShiftTimeToZone(&Time, (INT16)Local);
    const std::string What = std::to_string(Year) + "-" + std::to_string(Month) + "-" + std::to_string(Day) + " " +
                             std::to_string(Hour) + ":" + std::to_string(Minute) + " zone " + std::to_string(Zone) +
                             " in " + std::to_string(Local);
    ASSERT_EQ(Time.Year, WantYear) << What;
    ASSERT_EQ(Time.Month, WantMonth) << What;
    ASSERT_EQ(Time.Day, WantDay) << What;
    ASSERT_EQ(Time.Hour, WantHour) << What;
    ASSERT_EQ(Time.Minute, WantMinute) << What;
    // What the shift does not touch.
    ASSERT_EQ(Time.Second, 42) << What;
    ASSERT_EQ(Time.Nanosecond, 7u) << What;
    ASSERT_EQ(Time.TimeZone, Zone) << What;
    ASSERT_EQ(Time.Daylight, 1) << What;
    Count++;
  }
  EXPECT_EQ(pclose(Cases), 0);
  // Without the count, a script that printed nothing or stopped early would pass with few or no
  // cases compared.
  EXPECT_EQ(Count, 4000u);
}

}  // namespace
