// The time of day: the host's local clock moved by whatever offset SetTime
// asked for, with the time zone and daylight flags SetTime last gave.
#include <Host/Runtime.h>
#include <Host/Services.h>

#include "RuntimeInternal.h"

#include <Host/Platform.h>

#include <cstdio>
#include <ctime>

namespace Host::Runtime {
namespace {

// Keeps a settable time of day on top of a clock source that it does not alter. TimeSet stores the
// difference between the requested time and one reading of the source; TimeGet adds that
// difference to a new reading and splits the sum into calendar fields. gTime holds the difference
// along with the zone, daylight flags, source and injected fault, and StartClockAt replaces it
// with a source that counts on from a given moment. Dates are validated before they are converted
// to days.
constexpr INT64 kNsPerSecond = 1000000000;
constexpr INT64 kSecondsPerDay = 86400;

struct TimeState {
  INT64 OffsetSeconds = 0;  // set time minus host local time, in whole seconds
  INT64 OffsetNs = 0;       // and the rest, in (-1 s, 1 s)
  // Only stored and handed back; it takes no part in the arithmetic.
  INT16 TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  UINT8 Daylight = 0;
  // Null selects RealClock.
  HostClock Clock = nullptr;
  TimeFault Fault = TimeFault::None;
};

// The wall time --rtc started at, as seconds since 1970 read as local time,
// and the platform clock's reading then.
INT64 gStartSeconds = 0;
// Pairs with gStartSeconds; StartedClock measures elapsed time from it.
UINT64 gStartNs = 0;

TimeState gTime;

// Returns UTC seconds and the local offset separately, and TimeGet and TimeSet add the two.
// localtime_r is called only for that offset.
HostInstant RealClock() {
  timespec Now{};
  clock_gettime(CLOCK_REALTIME, &Now);
  tm Local{};
  time_t Seconds = Now.tv_sec;
  localtime_r(&Seconds, &Local);
  return HostInstant{(INT64)Now.tv_sec, (UINT32)Now.tv_nsec, (INT32)Local.tm_gmtoff};
}

// The offset is 0 because gStartSeconds is already local time. An elapsed 2500000000 ns adds 2
// seconds and leaves 500000000 ns.
HostInstant StartedClock() {
  UINT64 Elapsed = Host::Clock::NowNs() - gStartNs;
  return HostInstant{gStartSeconds + (INT64)(Elapsed / kNsPerSecond),
                     (UINT32)(Elapsed % kNsPerSecond), 0};
}

HostInstant ReadClock() { return gTime.Clock != nullptr ? gTime.Clock() : RealClock(); }

bool IsLeapYear(INT64 Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

// Month must be 1 to 12, as it indexes the table; TimeIsValid tests the month before it calls
// this.
unsigned DaysInMonth(INT64 Year, unsigned Month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && IsLeapYear(Year) ? 29 : kDays[Month - 1];
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and
// back: the usual era arithmetic over 400-year cycles.
INT64 DaysFromCivil(INT64 Year, unsigned Month, unsigned Day) {
  // January and February count towards the previous year, so that a leap day falls at the very end
  // of a year. For 2000-03-01 the era is 5 and the day within it 0, giving 5 * 146097 - 719468 =
  // 11017.
  Year -= Month <= 2;
  INT64 Era = (Year >= 0 ? Year : Year - 399) / 400;
  INT64 YearOfEra = Year - Era * 400;
  INT64 DayOfYear = (153 * (Month > 2 ? Month - 3 : Month + 9) + 2) / 5 + Day - 1;
  INT64 DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + DayOfEra - 719468;
}

void CivilFromDays(INT64 Days, INT64 &Year, unsigned &Month, unsigned &Day) {
  Days += 719468;
  INT64 Era = (Days >= 0 ? Days : Days - 146096) / 146097;
  INT64 DayOfEra = Days - Era * 146097;
  // The corrections take out leap days before dividing. Day 1460, the first leap day of an era,
  // gives 1459 / 365 = 3, where a plain division would already give 4.
  INT64 YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  INT64 DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  INT64 MonthIndex = (5 * DayOfYear + 2) / 153;
  Day = (unsigned)(DayOfYear - (153 * MonthIndex + 2) / 5 + 1);
  Month = (unsigned)(MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9);
  Year = YearOfEra + Era * 400 + (Month <= 2);
}

// Rounds towards minus infinity, where C++ division rounds towards zero: -1 over 86400 gives -1,
// not 0. This keeps the remainders in TimeGet from going negative.
INT64 FloorDiv(INT64 Value, INT64 Divisor) {
  INT64 Quotient = Value / Divisor;
  return (Value % Divisor != 0 && (Value < 0) != (Divisor < 0)) ? Quotient - 1 : Quotient;
}

}  // namespace

// The month is checked before the day because DaysInMonth relies on it. Zones may span 1440
// minutes either way or be unspecified, and unknown daylight bits are refused.
bool TimeIsValid(const EFI_TIME &Time) {
  if (Time.Year < 1900 || Time.Year > 9999 || Time.Month < 1 || Time.Month > 12 ||
      Time.Day < 1 || Time.Day > DaysInMonth(Time.Year, Time.Month) || Time.Hour > 23 ||
      Time.Minute > 59 || Time.Second > 59 || Time.Nanosecond > 999999999) {
    return false;
  }
  if (Time.TimeZone != EFI_UNSPECIFIED_TIMEZONE &&
      (Time.TimeZone < -1440 || Time.TimeZone > 1440)) {
    return false;
  }
  return (Time.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) == 0;
}

EFI_STATUS TimeGet(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  if (Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (gTime.Fault == TimeFault::GetFails) {
    return EFI_DEVICE_ERROR;
  }
  HostInstant Now = ReadClock();
  // The sum can fall outside one second either way. With 200000000 from the clock and an offset of
  // -500000000, Carry is -1 and Ns ends as 700000000.
  INT64 Ns = (INT64)Now.Nanoseconds + gTime.OffsetNs;
  INT64 Carry = FloorDiv(Ns, kNsPerSecond);
  INT64 Seconds = Now.Seconds + Now.UtcOffsetSeconds + gTime.OffsetSeconds + Carry;
  Ns -= Carry * kNsPerSecond;
  // Times before 1970 work too: second -1 is day -1 with 86399 seconds in the day.
  INT64 Days = FloorDiv(Seconds, kSecondsPerDay);
  INT64 InDay = Seconds - Days * kSecondsPerDay;
  INT64 Year = 0;
  unsigned Month = 0, Day = 0;
  CivilFromDays(Days, Year, Month, Day);
  if (Year < 1900 || Year > 9999) {
    // Only a host clock far off the calendar gets here.
    return EFI_DEVICE_ERROR;
  }
  *Time = EFI_TIME{};
  Time->Year = (UINT16)Year;
  Time->Month = (UINT8)Month;
  Time->Day = (UINT8)Day;
  Time->Hour = (UINT8)(InDay / 3600);
  Time->Minute = (UINT8)(InDay / 60 % 60);
  Time->Second = (UINT8)(InDay % 60);
  Time->Nanosecond = (UINT32)Ns;
  Time->TimeZone = gTime.TimeZone;
  Time->Daylight = gTime.Daylight;
  if (Capabilities != nullptr) {
    Capabilities->Resolution = 1;
    // UEFI counts this in millionths of a part per million, so the value means 50 ppm.
    Capabilities->Accuracy = 50000000;
    Capabilities->SetsToZero = FALSE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS TimeSet(const EFI_TIME *Time) {
  if (Time == nullptr || !TimeIsValid(*Time)) {
    return EFI_INVALID_PARAMETER;
  }
  if (gTime.Fault == TimeFault::SetFails) {
    return EFI_DEVICE_ERROR;
  }
  // One reading serves both offsets; two readings could straddle a second and leave the result a
  // second off.
  HostInstant Now = ReadClock();
  INT64 Target = DaysFromCivil(Time->Year, Time->Month, Time->Day) * kSecondsPerDay +
                 Time->Hour * 3600 + Time->Minute * 60 + Time->Second;
  gTime.OffsetSeconds = Target - (Now.Seconds + Now.UtcOffsetSeconds);
  // May be negative: asking for 0 ns when the clock shows 400000000 stores -400000000, which
  // TimeGet settles through its carry.
  gTime.OffsetNs = (INT64)Time->Nanosecond - (INT64)Now.Nanoseconds;
  gTime.TimeZone = Time->TimeZone;
  gTime.Daylight = Time->Daylight;
  return EFI_SUCCESS;
}

// Null returns to the real clock. An offset already set is kept and applies to the new source.
void SetHostClock(HostClock Clock) { gTime.Clock = Clock; }

void SetTimeFault(TimeFault Fault) { gTime.Fault = Fault; }

bool StartClockAt(const std::string &Text, std::string &Problem) {
  EFI_TIME Start{};
  unsigned Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  int Zone = EFI_UNSPECIFIED_TIMEZONE;
  unsigned Daylight = 0;
  int Used = 0;
  // %n is not counted in the result, so six means that all date and time fields were read, and
  // Used tells where the optional part begins.
  int Fields = std::sscanf(Text.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%n", &Year, &Month, &Day, &Hour,
                           &Minute, &Second, &Used);
  const char *Rest = Text.c_str() + (Fields == 6 ? Used : 0);
  if (Fields == 6 && *Rest == ',') {
    int More = 0;
    if (std::sscanf(Rest, ",%d%n", &Zone, &More) != 1) {
      // Zero serves as the failure mark that the common check below turns into the format message.
      Fields = 0;
    }
    Rest += More;
    if (Fields == 6 && *Rest == ',') {
      More = 0;
      if (std::sscanf(Rest, ",%u%n", &Daylight, &More) != 1) {
        Fields = 0;
      }
      Rest += More;
    }
  }
  // The ranges are checked before the casts below, which would otherwise turn a zone of 65536 into
  // 0. Any text left over is refused as well.
  if (Fields != 6 || *Rest != '\0' || Zone < -32768 || Zone > 32767 || Daylight > 0xFF) {
    Problem = "'" + Text + "' is not YYYY-MM-DDTHH:MM:SS[,ZONE[,DAYLIGHT]]";
    return false;
  }
  Start.Year = (UINT16)Year;
  Start.Month = (UINT8)Month;
  Start.Day = (UINT8)Day;
  Start.Hour = (UINT8)Hour;
  Start.Minute = (UINT8)Minute;
  Start.Second = (UINT8)Second;
  Start.TimeZone = (INT16)Zone;
  Start.Daylight = (UINT8)Daylight;
  if (!TimeIsValid(Start)) {
    Problem = "'" + Text + "' is outside what the clock can hold";
    return false;
  }
  gStartSeconds =
      DaysFromCivil(Year, Month, Day) * kSecondsPerDay + Hour * 3600 + Minute * 60 + Second;
  gStartNs = Host::Clock::NowNs();
  // Drops any earlier offset and fault, so the clock reads exactly the given start time at this
  // moment.
  gTime = TimeState{};
  gTime.Clock = StartedClock;
  gTime.TimeZone = Start.TimeZone;
  gTime.Daylight = Start.Daylight;
  return true;
}

// Also returns to the real clock, since the default source is null.
void ResetTime() { gTime = TimeState{}; }

}  // namespace Host::Runtime

namespace Host::Rt {

EFI_STATUS EFIAPI GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  return Runtime::TimeGet(Time, Capabilities);
}

EFI_STATUS EFIAPI SetTime(EFI_TIME *Time) { return Runtime::TimeSet(Time); }

// There is no alarm that could wake the machine.
EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN Enable, EFI_TIME *Time) { return EFI_UNSUPPORTED; }

}  // namespace Host::Rt
