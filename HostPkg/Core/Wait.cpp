// WaitForEvent and the outside input it may block on.
//
// Firmware waits by checking the events, then halting until the next
// interrupt. Here the "interrupt" is either the next timer deadline (reached
// at once under virtual time, slept to under real time) or outside input, for
// which the console registers a waiter. When neither can ever come the run
// ends rather than hanging.
#include "CoreInternal.h"

#include <time.h>

#include <algorithm>

namespace Host {
namespace {

Input::Waiter gWaiter = nullptr;
Input::Ticker gTicker = nullptr;
bool gInputClosed = false;
// Since when input has been quiet: the moment it closed or the last time an
// input event was seen signalled, whichever is later.
UINT64 gInputQuietSinceNs = 0;

// Asks the console to wait; remembers for good when it says input is over.
void WaitCallWaiter(UINT64 TimeoutNs) {
  if (gWaiter == nullptr || gInputClosed) {
    return;
  }
  if (!gWaiter(TimeoutNs)) {
    gInputClosed = true;
    gInputQuietSinceNs = Clock::NowNs();
  }
}

void WaitSleep(UINT64 Nanoseconds) {
  timespec Delay;
  Delay.tv_sec = static_cast<time_t>(Nanoseconds / 1000000000ULL);
  Delay.tv_nsec = static_cast<long>(Nanoseconds % 1000000000ULL);
  while (nanosleep(&Delay, &Delay) != 0) {
  }
}

[[noreturn]] void WaitEndConsoleClosed() { EndRun(kExitConsoleClosed, "console input closed"); }

bool WaitInputQuietTooLong() {
  if (!gInputClosed) {
    return false;
  }
  UINT64 Now = Clock::NowNs();
  return Now >= gInputQuietSinceNs && Now - gInputQuietSinceNs >= Core::kInputQuietLimitNs;
}

}  // namespace

namespace Input {

void SetWaiter(Waiter Function) { gWaiter = Function; }
void SetTicker(Ticker Function) { gTicker = Function; }
void MarkInputEvent(EFI_EVENT Event) { Core::EventSetInput(Event, true); }
void UnmarkInputEvent(EFI_EVENT Event) { Core::EventSetInput(Event, false); }

}  // namespace Input

namespace Core {

void InputTick() {
  if (gTicker != nullptr) {
    gTicker();
  }
}

WaitStep WaitChooseStep(const WaitSituation &S) {
  if (S.InputClosed && S.AnyInputEvent && (S.OnlyInputEvents || S.QuietNs >= kInputQuietLimitNs)) {
    return WaitStep::EndConsoleClosed;
  }
  bool InputCanArrive = S.WaiterRegistered && !S.InputClosed;
  if (S.TimerPending) {
    if (S.VirtualTime) {
      return WaitStep::AdvanceToTimer;
    }
    return InputCanArrive ? WaitStep::WaitInputUntilTimer : WaitStep::SleepUntilTimer;
  }
  if (InputCanArrive) {
    return WaitStep::WaitInputForever;
  }
  return S.InputClosed && S.AnyInputEvent ? WaitStep::EndConsoleClosed
                                          : WaitStep::EndNothingCanSignal;
}

void WaitNoteInputActivity() { gInputQuietSinceNs = Clock::NowNs(); }

void WaitReset() {
  gWaiter = nullptr;
  gInputClosed = false;
  gInputQuietSinceNs = 0;
}

}  // namespace Core

namespace Bs {

EFI_STATUS EFIAPI WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  if (Core::CurrentTpl() != TPL_APPLICATION) {
    return EFI_UNSUPPORTED;
  }
  if (NumberOfEvents == 0 || Event == nullptr || Index == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool Polled = false;
  for (;;) {
    bool AnyInput = false;
    bool OnlyInput = true;
    for (UINTN I = 0; I < NumberOfEvents; I++) {
      bool Input = Core::EventIsInput(Event[I]);
      AnyInput = AnyInput || Input;
      OnlyInput = OnlyInput && Input;
    }
    for (UINTN I = 0; I < NumberOfEvents; I++) {
      EFI_STATUS Status = Core::EventCheck(Event[I]);
      if (Status != EFI_NOT_READY) {
        *Index = I;
        // A timer that keeps a key-polling loop alive does not keep it alive
        // for ever once no key can come.
        if (Status == EFI_SUCCESS && AnyInput && !Core::EventIsInput(Event[I]) &&
            WaitInputQuietTooLong()) {
          WaitEndConsoleClosed();
        }
        return Status;
      }
    }

    Core::WaitSituation Situation;
    UINT64 Deadline = 0;
    UINT64 Now = Clock::NowNs();
    Situation.VirtualTime = Clock::IsVirtual();
    Situation.TimerPending = Core::TimerNextDeadline(Deadline);
    Situation.WaiterRegistered = gWaiter != nullptr;
    Situation.InputClosed = gInputClosed;
    Situation.AnyInputEvent = AnyInput;
    Situation.OnlyInputEvents = OnlyInput;
    Situation.QuietNs = gInputClosed && Now >= gInputQuietSinceNs ? Now - gInputQuietSinceNs : 0;
    UINT64 UntilDeadline = Deadline > Now ? Deadline - Now : 0;
    // With input gone, do not sleep past the moment the quiet limit is
    // reached: the next round ends the run then.
    if (gInputClosed && AnyInput && Situation.QuietNs < Core::kInputQuietLimitNs) {
      UntilDeadline = std::min(UntilDeadline, Core::kInputQuietLimitNs - Situation.QuietNs);
    }

    switch (Core::WaitChooseStep(Situation)) {
      case Core::WaitStep::AdvanceToTimer:
        // Let input that is already there be seen before time jumps.
        if (!Polled && gWaiter != nullptr && !gInputClosed) {
          WaitCallWaiter(0);
          Polled = true;
          continue;
        }
        Polled = false;
        Clock::Advance(UntilDeadline);
        break;
      case Core::WaitStep::WaitInputUntilTimer:
        WaitCallWaiter(UntilDeadline);
        break;
      case Core::WaitStep::SleepUntilTimer:
        WaitSleep(UntilDeadline);
        break;
      case Core::WaitStep::WaitInputForever:
        WaitCallWaiter(MAX_UINT64);
        break;
      case Core::WaitStep::EndConsoleClosed:
        WaitEndConsoleClosed();
      case Core::WaitStep::EndNothingCanSignal:
        EndRun(kExitPlatformError,
               "WaitForEvent: no timer is armed and no console input can arrive, so the events "
               "waited on can never be signalled");
    }
  }
}

}  // namespace Bs
}  // namespace Host
