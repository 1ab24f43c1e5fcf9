// Breakpoints and the assertion policy. A failed assertion writes an
// "ASSERT file(line): condition" line to the debug port and then either
// executes a breakpoint or spins on a flag only a debugger can change. A
// breakpoint here either ends the run, reporting that line, or records it
// and returns as a debugger would; a spin is ended by a real-time alarm.
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <HostMachine.h>

#include "MachineInternal.h"

#include <signal.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Host::Machine {
namespace {

constexpr UINT32 kDefaultAlarmMs = 2000;
constexpr const char *kNoText = "breakpoint without an assertion line";

AssertPolicy gPolicy = AssertPolicy::Stop;
UINT32 gAlarmMs = kDefaultAlarmMs;
volatile sig_atomic_t gAlarmArmed = 0;
bool gAlarmHandlerInstalled = false;
struct sigaction gPreviousAlarm;
// The alarm's message is made when it is armed: the signal handler builds
// nothing.
char gAlarmWhy[512];

struct AssertionState {
  std::string Pending;
  std::vector<std::string> Taken;
};

AssertionState &State() {
  static AssertionState Assertions;
  return Assertions;
}

void AssertAlarmStop() {
  itimerval Off = {};
  setitimer(ITIMER_REAL, &Off, nullptr);
  gAlarmArmed = 0;
}

void AssertAlarmFired(int) {
  if (gAlarmArmed) {
    gAlarmArmed = 0;
    EndRun(kExitAssertion, gAlarmWhy);
  }
}

void AssertAlarmStart(const std::string &Line) {
  std::snprintf(gAlarmWhy, sizeof(gAlarmWhy),
                "assertion: %s (the image stopped without a breakpoint)", Line.c_str());
  if (!gAlarmHandlerInstalled) {
    struct sigaction Action = {};
    Action.sa_handler = AssertAlarmFired;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_ONSTACK;
    sigaction(SIGALRM, &Action, &gPreviousAlarm);
    gAlarmHandlerInstalled = true;
  }
  itimerval Once = {};
  Once.it_value.tv_sec = gAlarmMs / 1000;
  Once.it_value.tv_usec = (gAlarmMs % 1000) * 1000;
  gAlarmArmed = 1;
  setitimer(ITIMER_REAL, &Once, nullptr);
}

}  // namespace

void SetAssertPolicy(AssertPolicy Policy) { gPolicy = Policy; }
AssertPolicy GetAssertPolicy() { return gPolicy; }

void Breakpoint() {
  AssertAlarmStop();
  AssertionState &Assertions = State();
  std::string Text = Assertions.Pending.empty() ? kNoText : Assertions.Pending;
  Assertions.Pending.clear();
  if (gPolicy == AssertPolicy::Stop) {
    EndRun(kExitAssertion, ("assertion: " + Text).c_str());
  }
  std::fprintf(stderr, "tessel-run: assertion (continuing): %s\n", Text.c_str());
  Assertions.Taken.push_back(Text);
}

std::vector<std::string> Assertions() { return State().Taken; }

std::string PendingAssertion() { return State().Pending; }

void SetAssertAlarmDelay(UINT32 Milliseconds) { gAlarmMs = Milliseconds == 0 ? 1 : Milliseconds; }

bool AssertAlarmArmed() { return gAlarmArmed != 0; }

namespace Internal {

void AssertLineWritten(const std::string &Line, bool FromImage) {
  State().Pending = Line;
  if (FromImage) {
    AssertAlarmStart(Line);
  }
}

void AssertionsReset() {
  AssertAlarmStop();
  if (gAlarmHandlerInstalled) {
    sigaction(SIGALRM, &gPreviousAlarm, nullptr);
    gAlarmHandlerInstalled = false;
  }
  gPolicy = AssertPolicy::Stop;
  gAlarmMs = kDefaultAlarmMs;
  State().Pending.clear();
  State().Taken.clear();
}

}  // namespace Internal
}  // namespace Host::Machine

extern "C" void HostMachineBreakpoint(void) { Host::Machine::Breakpoint(); }
