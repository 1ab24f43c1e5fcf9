// The runtime services component: the variable store (in memory, with the
// non-volatile variables kept in a host file between runs), the time of day
// and reset. The services themselves are in Host/Services.h (Host::Rt).
#pragma once

#include <Uefi.h>

#include <string>

namespace Host::Runtime {

// What OpenVariableFile does with a file it cannot read as a variables file.
enum class DamagePolicy {
  Refuse,   // leave the file untouched and fail; the user decides
  Replace,  // rename it to FILE.damaged (never deleted) and start empty
};

// Binds the non-volatile variables to Path: loads the variables it holds, and
// rewrites it atomically after every change of a non-volatile variable. A
// missing file is an empty store (created on the first change). Returns
// false, with a message in Problem that says what is wrong and how to go on,
// when the file is damaged (and Policy is Refuse) or cannot be read; the
// store is then left empty and unbound. Under Replace a damaged file is
// renamed, a notice is left in Problem and printed on standard error, and the
// call succeeds.
bool OpenVariableFile(const std::string &Path, DamagePolicy Policy, std::string &Problem);

// Size limits of the store. A variable's size is its name (with the
// terminator) plus its data; the total is counted separately for volatile
// and non-volatile variables.
struct VariableLimits {
  UINT64 MaxVariableSize = 64 * 1024;
  UINT64 MaxStoreSize = 1024 * 1024;
};
void SetVariableLimits(const VariableLimits &Limits);

// Failures a test can make the store produce, until set back to None.
enum class VariableFault {
  None,
  StoreFull,   // every SetVariable that adds or grows data: EFI_OUT_OF_RESOURCES
  WriteFails,  // every change of a non-volatile variable: EFI_DEVICE_ERROR, nothing changed
  ListFails,   // every GetNextVariableName after the first name: EFI_DEVICE_ERROR
};
// The fault a runner option names ("store-full", "write-fails",
// "list-fails"); false for any other text.
bool ParseVariableFault(const std::string &Text, VariableFault &Fault);
void SetVariableFault(VariableFault Fault);
// Every change (write or delete) of a variable called Name, under any GUID,
// fails with EFI_DEVICE_ERROR and changes nothing; an empty name cancels.
void SetVariableWriteFailure(const std::u16string &Name);

// After ExitBootServices only variables with runtime access are visible, and
// only they can be written. The core calls this from ExitBootServices.
void EnterRuntime();

// The host clock GetTime reads, as seconds and nanoseconds since 1970 (UTC)
// plus the host's offset from UTC in seconds. Tests replace it to make the
// time of day deterministic; nullptr restores the real clock.
struct HostInstant {
  INT64 Seconds;
  UINT32 Nanoseconds;
  INT32 UtcOffsetSeconds;
};
using HostClock = HostInstant (*)();
void SetHostClock(HostClock Clock);

// Starts the time of day at Text, "YYYY-MM-DDTHH:MM:SS" optionally followed
// by ",ZONE" (minutes, or 2047 for local time) and ",DAYLIGHT" (the flags);
// from then on it runs with the platform's clock (Host::Clock), so under
// virtual time it moves only when that clock does. False, with the reason in
// Problem, when Text is not such a time or names one GetTime could not give.
bool StartClockAt(const std::string &Text, std::string &Problem);

// Failures a test can make the clock produce, until set back to None.
enum class TimeFault {
  None,
  GetFails,  // GetTime answers EFI_DEVICE_ERROR
  SetFails,  // SetTime answers EFI_DEVICE_ERROR for a valid time, changing nothing
};
void SetTimeFault(TimeFault Fault);

// True when every field of Time is in the range SetTime accepts (the date
// exists, the zone is within a day or unspecified, only known daylight bits).
bool TimeIsValid(const EFI_TIME &Time);

// Makes ResetSystem write what it was asked for to Path before the run
// ends: "type=T status=0xS size=N data=HEX" on one line ("" turns it off).
void SetResetRecordFile(const std::string &Path);

// The text ResetSystem prints: "Reset: <type> (<status>)", then the reset
// data string when DataSize holds one. The type is taken as the raw value a
// caller passed, which need not be one of EFI_RESET_TYPE's.
std::string DescribeReset(UINT32 ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                          const VOID *ResetData);

}  // namespace Host::Runtime
