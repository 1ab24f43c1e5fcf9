// The platform clock: real monotonic time, or a virtual time that moves only
// when a wait, a stall or a test moves it.
#include "CoreInternal.h"

#include <chrono>

namespace Host {
namespace {

using SteadyClock = std::chrono::steady_clock;

bool gVirtual = false;
UINT64 gVirtualNs = 0;
SteadyClock::time_point gStart = SteadyClock::now();
// Added to real time so the clock never runs backwards when virtual time,
// which may have run ahead, is switched off.
UINT64 gRealOffsetNs = 0;

UINT64 RealNs() {
  auto Elapsed = SteadyClock::now() - gStart;
  return static_cast<UINT64>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(Elapsed).count()) +
         gRealOffsetNs;
}

}  // namespace

namespace Clock {

UINT64 NowNs() { return gVirtual ? gVirtualNs : RealNs(); }

void SetVirtual(bool Virtual) {
  if (Virtual == gVirtual) {
    return;
  }
  if (Virtual) {
    gVirtualNs = RealNs();
  } else {
    UINT64 Real = RealNs();
    if (gVirtualNs > Real) {
      gRealOffsetNs += gVirtualNs - Real;
    }
  }
  gVirtual = Virtual;
}

bool IsVirtual() { return gVirtual; }

void Advance(UINT64 Nanoseconds) {
  if (!gVirtual) {
    // Real time cannot be moved; the call still checks the timers.
    Core::TimerCheck();
    return;
  }
  UINT64 Target = Core::SaturatingAdd(gVirtualNs, Nanoseconds);
  UINT64 Deadline = 0;
  // Step from deadline to deadline so every notification sees the time at
  // which its timer fell due. A notify function may itself move the clock.
  // With interrupts off (TPL_HIGH_LEVEL) time passes but nothing fires.
  while (Core::CurrentTpl() < TPL_HIGH_LEVEL && Core::TimerNextDeadline(Deadline) &&
         Deadline <= Target) {
    if (Deadline > gVirtualNs) {
      gVirtualNs = Deadline;
    }
    Core::TimerFireDue(gVirtualNs);
  }
  if (Target > gVirtualNs) {
    gVirtualNs = Target;
  }
}

}  // namespace Clock

namespace Core {

void ClockReset() {
  gVirtual = false;
  gVirtualNs = 0;
  gRealOffsetNs = 0;
  gStart = SteadyClock::now();
}

}  // namespace Core
}  // namespace Host
