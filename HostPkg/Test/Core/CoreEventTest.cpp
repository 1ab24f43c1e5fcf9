// Events, timers and TPL: notification order, event groups, timers under the
// virtual clock, and how WaitForEvent waits and when it gives up.
#include <Host/Core.h>
#include <Host/Platform.h>
#include <Host/Services.h>

#include <Guid/Guids.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace Host;

// Clock values are nanoseconds while SetTimer takes 100 ns units, hence two constants for one
// millisecond. 250 * kMs is 250,000,000 ns and 250 * k100nsPerMs is 2,500,000 units, and both mean
// 250 ms.
constexpr UINT64 kMs = 1000 * 1000;
constexpr UINT64 k100nsPerMs = 10 * 1000;

// What a notify function saw when it ran.
struct Probe {
  // Tag and Log must stay the first two members in this order, because tests initialise probes by
  // position, as in Probe A{1, &Log}.
  int Tag = 0;
  // Several probes can share one log, so the order of tags in it is the order in which different
  // events were notified. Null means the probe is not logged.
  std::vector<int> *Log = nullptr;
  std::function<void()> Action;
  int Calls = 0;
  // SeenTpl and SeenNs hold the latest call only; Times keeps the clock reading of every call.
  EFI_TPL SeenTpl = 0;
  UINT64 SeenNs = 0;
  std::vector<UINT64> Times;
};

// The event's context is the Probe itself, so a probe has to stay alive for as long as its event
// can still be notified.
VOID EFIAPI ProbeNotify(EFI_EVENT, VOID *Context) {
  auto *P = static_cast<Probe *>(Context);
  P->Calls++;
  P->SeenTpl = Core::CurrentTpl();
  P->SeenNs = Clock::NowNs();
  P->Times.push_back(P->SeenNs);
  if (P->Log != nullptr) {
    P->Log->push_back(P->Tag);
  }
  // The action runs last, so it sees Calls with the current call already counted and its own log
  // entries come after the tag. An empty std::function must not be called, as that throws.
  if (P->Action) {
    P->Action();
  }
}

class CoreEvents : public ::testing::Test {
 protected:
  // Under the virtual clock time moves by exact amounts, so tests can compare deadlines to the
  // nanosecond without sleeping.
  void SetUp() override {
    Core::Reset();
    Clock::SetVirtual(true);
  }
  void TearDown() override { Core::Reset(); }

  // Passing no probe also passes no notify function, which only types without a notify bit accept.
  // The check is EXPECT rather than ASSERT because ASSERT returns without a value and cannot be
  // used in a function that returns one; a failed creation therefore shows up as a test failure
  // and the test goes on.
  EFI_EVENT Make(UINT32 Type, EFI_TPL Tpl, Probe *P) {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(Bs::CreateEvent(Type, Tpl, P ? ProbeNotify : nullptr, P, &Event), EFI_SUCCESS);
    return Event;
  }
  EFI_EVENT MakeInGroup(const EFI_GUID &Group, UINT32 Type, Probe *P) {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(Bs::CreateEventEx(Type, TPL_CALLBACK, P ? ProbeNotify : nullptr, P, &Group, &Event),
              EFI_SUCCESS);
    return Event;
  }
};

// The two GUIDs differ only in the last digit of their first field, so a comparison that ignored
// that field would mix the groups up.
constexpr EFI_GUID kGroupA = {
    0x1b7e4f01, 0x5d3a, 0x4c11, {0x9e, 0x20, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
constexpr EFI_GUID kGroupB = {
    0x1b7e4f02, 0x5d3a, 0x4c11, {0x9e, 0x20, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};

TEST_F(CoreEvents, CreateEventRefusesInvalidTypeAndTplCombinations) {
  struct Case {
    UINT32 Type;
    EFI_TPL Tpl;
    bool Function;
    EFI_STATUS Expected;
  };
  // The first eight rows are accepted. The refused ones cover a notify type without a function,
  // both notify types at once, a notify TPL that is not strictly between TPL_APPLICATION and
  // TPL_HIGH_LEVEL, and type bits that are not defined. A type without a notify bit may have TPL
  // 0.
  const Case Cases[] = {
      {0, 0, false, EFI_SUCCESS},
      {EVT_TIMER, 0, false, EFI_SUCCESS},
      {EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, EFI_SUCCESS},
      {EVT_NOTIFY_WAIT, TPL_NOTIFY, true, EFI_SUCCESS},
      {EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, EFI_SUCCESS},
      {EVT_RUNTIME | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, EFI_SUCCESS},
      {EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, EFI_SUCCESS},
      {EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, true, EFI_SUCCESS},
      {EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_WAIT, TPL_CALLBACK, false, EFI_INVALID_PARAMETER},
      {EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, false, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_WAIT, 0, true, EFI_INVALID_PARAMETER},
      {0x00000001, 0, false, EFI_INVALID_PARAMETER},
      {EVT_TIMER | 0x00010000, 0, false, EFI_INVALID_PARAMETER},
  };
  Probe P;
  for (const Case &C : Cases) {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(Bs::CreateEvent(C.Type, C.Tpl, C.Function ? ProbeNotify : nullptr, &P, &Event),
              C.Expected)
        << std::hex << C.Type << " tpl " << C.Tpl;
    // Event starts each round as null, so for a refused row this also shows that no usable event
    // was handed back.
    EXPECT_EQ(Core::IsEvent(Event), C.Expected == EFI_SUCCESS);
  }
  EXPECT_EQ(Bs::CreateEvent(0, 0, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The legacy group types already name their group.
  EFI_EVENT Event = nullptr;
  EXPECT_EQ(Bs::CreateEventEx(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, ProbeNotify, &P,
                              &kGroupA, &Event),
            EFI_INVALID_PARAMETER);
}

TEST_F(CoreEvents, ExitBootServicesTypeJoinsTheExitBootServicesGroup) {
  Probe Legacy;
  Probe Member;
  Probe Outsider;
  // The handle is dropped on purpose: the event is reached through its group, never signalled
  // directly.
  Make(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, &Legacy);
  EFI_EVENT InGroup = MakeInGroup(gEfiEventExitBootServicesGuid, EVT_NOTIFY_SIGNAL, &Member);
  MakeInGroup(kGroupA, EVT_NOTIFY_SIGNAL, &Outsider);

  Core::SignalEventGroup(gEfiEventExitBootServicesGuid);
  EXPECT_EQ(Legacy.Calls, 1);
  EXPECT_EQ(Member.Calls, 1);
  // Signalling one member signals the group.
  EXPECT_EQ(Bs::SignalEvent(InGroup), EFI_SUCCESS);
  EXPECT_EQ(Legacy.Calls, 2);
  EXPECT_EQ(Member.Calls, 2);
  EXPECT_EQ(Outsider.Calls, 0);
}

// A member with a notify function shows the signal by its call count, while a plain one shows it
// through CheckEvent. Signalling Plain must therefore reach Signal, and must leave the event in
// kGroupB alone.
TEST_F(CoreEvents, GroupSignalReachesEveryKindOfMember) {
  Probe Notified;
  EFI_EVENT Signal = MakeInGroup(kGroupA, EVT_NOTIFY_SIGNAL, &Notified);
  EFI_EVENT Plain = MakeInGroup(kGroupA, 0, nullptr);
  EFI_EVENT Other = MakeInGroup(kGroupB, 0, nullptr);
  ASSERT_EQ(Bs::SignalEvent(Plain), EFI_SUCCESS);
  EXPECT_EQ(Notified.Calls, 1);
  // CheckEvent also clears the signal. Plain is then unsignalled again, so the second SignalEvent
  // below is a fresh one and the unchanged count can only come from the close.
  EXPECT_EQ(Bs::CheckEvent(Plain), EFI_SUCCESS);
  EXPECT_EQ(Bs::CheckEvent(Other), EFI_NOT_READY);
  // Closed members leave the group.
  ASSERT_EQ(Bs::CloseEvent(Signal), EFI_SUCCESS);
  ASSERT_EQ(Bs::SignalEvent(Plain), EFI_SUCCESS);
  EXPECT_EQ(Notified.Calls, 1);
}

TEST_F(CoreEvents, NotificationsRunHighestTplFirstThenInSignalOrder) {
  std::vector<int> Log;
  Probe A{1, &Log}, B{2, &Log}, C{3, &Log}, D{4, &Log};
  EFI_EVENT Ea = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &A);
  EFI_EVENT Eb = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &B);
  EFI_EVENT Ec = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &C);
  EFI_EVENT Ed = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &D);

  // At TPL_HIGH_LEVEL none of the four notifications may run, so they all queue and RestoreTPL
  // delivers them in one go. Signalled as 1, 2, 3, 4, the two at TPL_NOTIFY go first as 2, 4 and
  // then the two at TPL_CALLBACK as 1, 3.
  EFI_TPL Old = Bs::RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(Old, static_cast<EFI_TPL>(TPL_APPLICATION));
  for (EFI_EVENT E : {Ea, Eb, Ec, Ed}) {
    Bs::SignalEvent(E);
  }
  EXPECT_TRUE(Log.empty());
  Bs::RestoreTPL(Old);
  EXPECT_EQ(Log, (std::vector<int>{2, 4, 1, 3}));
  EXPECT_EQ(A.SeenTpl, static_cast<EFI_TPL>(TPL_CALLBACK));
  EXPECT_EQ(B.SeenTpl, static_cast<EFI_TPL>(TPL_NOTIFY));
  EXPECT_EQ(Core::CurrentTpl(), static_cast<EFI_TPL>(TPL_APPLICATION));
}

TEST_F(CoreEvents, ANotificationWaitsUntilTheTplDropsBelowItsOwn) {
  Probe P;
  EFI_EVENT Event = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &P);
  Bs::SignalEvent(Event);
  EXPECT_EQ(P.Calls, 1);  // below its TPL: at once

  // Being at the event's own TPL is already enough to hold the notification back. Two signals then
  // add one call, so the count goes from 1 to 2 and not to 3.
  EFI_TPL Old = Bs::RaiseTPL(TPL_CALLBACK);
  Bs::SignalEvent(Event);
  Bs::SignalEvent(Event);  // already signalled: queued once
  EXPECT_EQ(P.Calls, 1);
  Bs::RestoreTPL(Old);
  EXPECT_EQ(P.Calls, 2);
}

// Outer logs 0 and then runs its action at TPL_CALLBACK. Same has an equal TPL and has to wait,
// High runs inside its SignalEvent and logs 1, the action logs 99, and Same logs 2 once Outer has
// returned.
TEST_F(CoreEvents, ANotifyFunctionIsPreemptedOnlyByHigherTpls) {
  std::vector<int> Log;
  Probe High{1, &Log}, Same{2, &Log};
  EFI_EVENT EHigh = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &High);
  EFI_EVENT ESame = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &Same);
  Probe Outer{0, &Log};
  Outer.Action = [&] {
    Bs::SignalEvent(ESame);
    Bs::SignalEvent(EHigh);
    Log.push_back(99);  // back in the outer function
  };
  EFI_EVENT EOuter = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &Outer);
  Bs::SignalEvent(EOuter);
  EXPECT_EQ(Log, (std::vector<int>{0, 1, 99, 2}));
}

TEST_F(CoreEvents, ClosingAnEventDropsItsQueuedNotification) {
  Probe P;
  EFI_EVENT Event = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &P);
  // The level must be at or above the event's TPL here, otherwise SignalEvent would run the
  // notification at once and nothing would be queued for CloseEvent to drop.
  EFI_TPL Old = Bs::RaiseTPL(TPL_NOTIFY);
  Bs::SignalEvent(Event);
  EXPECT_EQ(Bs::CloseEvent(Event), EFI_SUCCESS);
  Bs::RestoreTPL(Old);
  EXPECT_EQ(P.Calls, 0);
}

TEST_F(CoreEvents, RaiseAndRestoreRefuseToGoTheWrongWay) {
  EFI_TPL Old = Bs::RaiseTPL(TPL_NOTIFY);
  // RaiseTPL returns a level and no status, and a successful raise would return TPL_NOTIFY here as
  // well. Only the CurrentTpl check after it shows that the level did not move.
  EXPECT_EQ(Bs::RaiseTPL(TPL_CALLBACK), static_cast<EFI_TPL>(TPL_NOTIFY));
  EXPECT_EQ(Core::CurrentTpl(), static_cast<EFI_TPL>(TPL_NOTIFY));
  EXPECT_EQ(Bs::RaiseTPL(TPL_HIGH_LEVEL + 1), static_cast<EFI_TPL>(TPL_NOTIFY));
  Bs::RestoreTPL(Old);
  Bs::RestoreTPL(TPL_NOTIFY);  // higher than now: refused
  EXPECT_EQ(Core::CurrentTpl(), static_cast<EFI_TPL>(TPL_APPLICATION));
}

TEST_F(CoreEvents, CheckEventReportsASignalOnceAndRunsWaitNotifications) {
  Probe Signal;
  // An EVT_NOTIFY_SIGNAL event cannot be polled at all; its signal is consumed by its
  // notification.
  EXPECT_EQ(Bs::CheckEvent(Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &Signal)), EFI_INVALID_PARAMETER);

  EFI_EVENT Plain = Make(0, 0, nullptr);
  EXPECT_EQ(Bs::CheckEvent(Plain), EFI_NOT_READY);
  Bs::SignalEvent(Plain);
  EXPECT_EQ(Bs::CheckEvent(Plain), EFI_SUCCESS);
  EXPECT_EQ(Bs::CheckEvent(Plain), EFI_NOT_READY);

  // A wait event's notification polls; here the device is ready on the
  // second poll.
  EFI_EVENT Wait = nullptr;
  // The action captures Wait and Poll by reference, so it may be set before Wait is created, and
  // it sees the handle assigned later.
  Probe Poll;
  Poll.Action = [&] {
    if (Poll.Calls == 2) {
      Bs::SignalEvent(Wait);
    }
  };
  Wait = Make(EVT_NOTIFY_WAIT, TPL_NOTIFY, &Poll);
  // CheckEvent on an unsignalled wait event runs the notification and then looks at the event
  // again. The first poll leaves it unsignalled; the second signals it, and that same call already
  // returns success.
  EXPECT_EQ(Bs::CheckEvent(Wait), EFI_NOT_READY);
  EXPECT_EQ(Poll.Calls, 1);
  EXPECT_EQ(Bs::CheckEvent(Wait), EFI_SUCCESS);
  EXPECT_EQ(Poll.Calls, 2);
  EXPECT_EQ(Poll.SeenTpl, static_cast<EFI_TPL>(TPL_NOTIFY));
  // Signalling a wait event does not run its notification.
  Bs::SignalEvent(Wait);
  EXPECT_EQ(Poll.Calls, 2);
  // The event is signalled before the check, so there is no need to poll and Calls stays at 2.
  EXPECT_EQ(Bs::CheckEvent(Wait), EFI_SUCCESS);
  EXPECT_EQ(Poll.Calls, 2);
}

TEST_F(CoreEvents, StaleAndRandomEventsAreRefused) {
  // Made as a timer event so that the SetTimer refusal below is due to the close and not to a
  // missing EVT_TIMER bit.
  EFI_EVENT Closed = Make(EVT_TIMER, 0, nullptr);
  ASSERT_EQ(Bs::CloseEvent(Closed), EFI_SUCCESS);
  int NotAnEvent = 0;
  for (EFI_EVENT Bad :
       {Closed, static_cast<EFI_EVENT>(&NotAnEvent), static_cast<EFI_EVENT>(nullptr)}) {
    EXPECT_EQ(Bs::SignalEvent(Bad), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Bs::CheckEvent(Bad), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Bs::CloseEvent(Bad), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Bs::SetTimer(Bad, TimerRelative, 1), EFI_INVALID_PARAMETER);
    // The valid event comes first, so an Index of 1 shows that WaitForEvent names the offending
    // entry. Starting from 99 proves that the value was written.
    EFI_EVENT List[] = {Make(0, 0, nullptr), Bad};
    UINTN Index = 99;
    EXPECT_EQ(Bs::WaitForEvent(2, List, &Index), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Index, 1u);
  }
}

TEST_F(CoreEvents, RelativeAndPeriodicTimersFallDueOnTheVirtualClock) {
  Probe Once;
  Probe Every;
  EFI_EVENT OneShot = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &Once);
  EFI_EVENT Periodic = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &Every);
  UINT64 Start = Clock::NowNs();
  ASSERT_EQ(Bs::SetTimer(OneShot, TimerRelative, 10 * k100nsPerMs), EFI_SUCCESS);
  ASSERT_EQ(Bs::SetTimer(Periodic, TimerPeriodic, 4 * k100nsPerMs), EFI_SUCCESS);

  // One nanosecond short of 10 ms: the one-shot is not yet due, while the 4 ms timer has fired at
  // 4 and 8 ms.
  Clock::Advance(10 * kMs - 1);
  EXPECT_EQ(Once.Calls, 0);
  EXPECT_EQ(Every.Calls, 2);
  Clock::Advance(1);
  EXPECT_EQ(Once.Calls, 1);
  EXPECT_EQ(Once.SeenNs, Start + 10 * kMs);
  // This brings the total to 20 ms. A single Advance passes through the deadlines at 12, 16 and 20
  // ms one by one instead of jumping to the end, and the one-shot does not fire again.
  Clock::Advance(10 * kMs);
  EXPECT_EQ(Once.Calls, 1);
  // Each firing saw the time it fell due at.
  EXPECT_EQ(Every.Times, (std::vector<UINT64>{Start + 4 * kMs, Start + 8 * kMs, Start + 12 * kMs,
                                              Start + 16 * kMs, Start + 20 * kMs}));
  ASSERT_EQ(Bs::SetTimer(Periodic, TimerCancel, 0), EFI_SUCCESS);
  Clock::Advance(100 * kMs);
  EXPECT_EQ(Every.Calls, 5);
}

TEST_F(CoreEvents, TimersSharingADeadlineFireInTheOrderTheyWereSet) {
  std::vector<int> Log;
  Probe A{1, &Log}, B{2, &Log}, C{3, &Log};
  EFI_EVENT Ea = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &A);
  EFI_EVENT Eb = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &B);
  EFI_EVENT Ec = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &C);
  // C is set before A although A was created first, so creation order would give 1 before 3. B is
  // set last but is due at 2 ms and comes first, which gives 2, 3, 1.
  Bs::SetTimer(Ec, TimerRelative, 5 * k100nsPerMs);
  Bs::SetTimer(Ea, TimerRelative, 5 * k100nsPerMs);
  Bs::SetTimer(Eb, TimerRelative, 2 * k100nsPerMs);
  Clock::Advance(5 * kMs);
  EXPECT_EQ(Log, (std::vector<int>{2, 3, 1}));
}

TEST_F(CoreEvents, ARelativeTimerOfZeroFiresAtTheNextTick) {
  EFI_EVENT Timer = Make(EVT_TIMER, 0, nullptr);
  ASSERT_EQ(Bs::SetTimer(Timer, TimerRelative, 0), EFI_SUCCESS);
  // A delay of zero does not signal inside SetTimer; the clock has to move by a tick first.
  EXPECT_EQ(Bs::CheckEvent(Timer), EFI_NOT_READY);
  Clock::Advance(Core::kTimerTickNs);
  EXPECT_EQ(Bs::CheckEvent(Timer), EFI_SUCCESS);
  EXPECT_EQ(Bs::CheckEvent(Timer), EFI_NOT_READY);
}

TEST_F(CoreEvents, SetTimerChecksItsEventAndType) {
  EXPECT_EQ(Bs::SetTimer(Make(0, 0, nullptr), TimerRelative, 1), EFI_INVALID_PARAMETER);
  // TimerCancel, TimerPeriodic and TimerRelative are 0 to 2, so 3 is the first value outside the
  // enumeration.
  EXPECT_EQ(Bs::SetTimer(Make(EVT_TIMER, 0, nullptr), static_cast<EFI_TIMER_DELAY>(3), 1),
            EFI_INVALID_PARAMETER);
}

TEST_F(CoreEvents, TimersWaitWhileInterruptsAreOff) {
  Probe P;
  EFI_EVENT Timer = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &P);
  Bs::SetTimer(Timer, TimerRelative, 1 * k100nsPerMs);
  EFI_TPL Old = Bs::RaiseTPL(TPL_HIGH_LEVEL);
  // Stall takes microseconds, so this passes 5 ms, well beyond the 1 ms deadline. The expiry is
  // not lost: it is delivered when RestoreTPL lowers the level.
  Bs::Stall(5000);
  EXPECT_EQ(P.Calls, 0);
  Bs::RestoreTPL(Old);
  EXPECT_EQ(P.Calls, 1);
}

TEST_F(CoreEvents, WaitForEventChecksTplAndArguments) {
  EFI_EVENT Plain = Make(0, 0, nullptr);
  UINTN Index = 0;
  EXPECT_EQ(Bs::WaitForEvent(0, &Plain, &Index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs::WaitForEvent(1, nullptr, &Index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs::WaitForEvent(1, &Plain, nullptr), EFI_INVALID_PARAMETER);

  EFI_TPL Old = Bs::RaiseTPL(TPL_CALLBACK);
  // Plain is signalled first so that the wait would have succeeded at TPL_APPLICATION; the refusal
  // is down to the TPL alone.
  Bs::SignalEvent(Plain);
  EXPECT_EQ(Bs::WaitForEvent(1, &Plain, &Index), EFI_UNSUPPORTED);
  Bs::RestoreTPL(Old);

  Probe P;
  // Plain has been signalled, but the entry at index 1 cannot be waited on and comes before it, so
  // the wait is refused there.
  EFI_EVENT List[] = {Make(0, 0, nullptr), Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &P), Plain};
  Index = 0;
  EXPECT_EQ(Bs::WaitForEvent(3, List, &Index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Index, 1u);
}

TEST_F(CoreEvents, WaitForEventSleepsVirtuallyUntilTheNextTimer) {
  EFI_EVENT Never = Make(0, 0, nullptr);
  EFI_EVENT Timer = Make(EVT_TIMER, 0, nullptr);
  UINT64 Start = Clock::NowNs();
  Bs::SetTimer(Timer, TimerRelative, 250 * k100nsPerMs);
  EFI_EVENT List[] = {Never, Timer};
  UINTN Index = 0;
  // No one else can signal the list, so the wait moves the virtual clock straight to the timer's
  // deadline, 250 ms on, without really sleeping.
  ASSERT_EQ(Bs::WaitForEvent(2, List, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1u);
  EXPECT_EQ(Clock::NowNs(), Start + 250 * kMs);
  // The first signalled event in the list wins.
  Bs::SignalEvent(Never);
  Bs::SetTimer(Timer, TimerRelative, 0);
  Clock::Advance(Core::kTimerTickNs);
  ASSERT_EQ(Bs::WaitForEvent(2, List, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
}

// The waiter function gets only a timeout, so it shares its state with the test through these
// globals. The fixture does not reset them; the test that uses them has to.
EFI_EVENT gKey = nullptr;
int gWaiterCalls = 0;
UINT64 gWaiterTimeout = 0;

// Returning true means that input is still open. The first call returns without a signal, so
// WaitForEvent has to check its list and call the waiter again.
bool KeyArrivesOnSecondWait(UINT64 TimeoutNs) {
  gWaiterCalls++;
  gWaiterTimeout = TimeoutNs;
  if (gWaiterCalls == 2) {
    Bs::SignalEvent(gKey);
  }
  return true;
}

// Returning false reports that no more input will come.
bool InputIsOver(UINT64) { return false; }

TEST_F(CoreEvents, WaitForEventLetsTheConsoleDeliverInput) {
  Clock::SetVirtual(false);
  gKey = Make(0, 0, nullptr);
  gWaiterCalls = 0;
  Input::MarkInputEvent(gKey);
  Input::SetWaiter(KeyArrivesOnSecondWait);
  UINTN Index = 7;
  ASSERT_EQ(Bs::WaitForEvent(1, &gKey, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EXPECT_EQ(gWaiterCalls, 2);
  EXPECT_EQ(gWaiterTimeout, ~0ULL);  // no timer: block until input
}

TEST_F(CoreEvents, WaitStepDecisions) {
  using S = Core::WaitSituation;
  using W = Core::WaitStep;
  struct Case {
    const char *What;
    S Situation;
    W Step;
  };
  // This lambda hides the fixture's Make within the test. QuietNs defaults to 0, so it matters
  // only in the rows that pass it.
  auto Make = [](bool Virtual, bool Timer, bool Waiter, bool Closed, bool Any, bool Only,
                 UINT64 Quiet = 0) {
    S Situation;
    Situation.VirtualTime = Virtual;
    Situation.TimerPending = Timer;
    Situation.WaiterRegistered = Waiter;
    Situation.InputClosed = Closed;
    Situation.AnyInputEvent = Any;
    Situation.OnlyInputEvents = Only;
    Situation.QuietNs = Quiet;
    return Situation;
  };
  const UINT64 Limit = Core::kInputQuietLimitNs;
  // A pending timer keeps a mixed wait going after input has closed, but only while QuietNs is
  // below the limit: Limit - 1 still advances, Limit ends the run. When the list holds input
  // events only, a closed console ends the wait at once, even with a timer pending.
  const Case Cases[] = {
      {"virtual timer", Make(true, true, true, false, true, false), W::AdvanceToTimer},
      {"virtual timer, no waiter", Make(true, true, false, false, false, false), W::AdvanceToTimer},
      {"real timer and input", Make(false, true, true, false, true, false), W::WaitInputUntilTimer},
      {"real timer, no waiter", Make(false, true, false, false, false, false), W::SleepUntilTimer},
      {"real timer, input closed", Make(false, true, true, true, false, false), W::SleepUntilTimer},
      {"only input", Make(false, false, true, false, true, true), W::WaitInputForever},
      {"only input, closed", Make(true, true, true, true, true, true), W::EndConsoleClosed},
      {"key and timer, closed", Make(true, true, true, true, true, false, Limit - 1),
       W::AdvanceToTimer},
      {"key and timer, quiet", Make(true, true, true, true, true, false, Limit),
       W::EndConsoleClosed},
      {"key and plain, closed, no timer", Make(false, false, true, true, true, false),
       W::EndConsoleClosed},
      {"nothing at all", Make(false, false, false, false, false, false), W::EndNothingCanSignal},
      {"plain event, input closed", Make(true, false, true, true, false, false),
       W::EndNothingCanSignal},
      {"input event, no waiter", Make(false, false, false, false, true, true),
       W::EndNothingCanSignal},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Core::WaitChooseStep(C.Situation), C.Step) << C.What;
  }
}

TEST_F(CoreEvents, WaitingOnInputAfterItClosedEndsTheRun) {
  // The threadsafe style runs this test again in a new process up to the death statement, so the
  // setup above each EXPECT_EXIT is repeated there. The exit happens in the child, and the
  // parent's state is not changed by it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EFI_EVENT Key = Make(0, 0, nullptr);
  Input::MarkInputEvent(Key);
  Input::SetWaiter(InputIsOver);
  UINTN Index = 0;
  EXPECT_EXIT(Bs::WaitForEvent(1, &Key, &Index), ::testing::ExitedWithCode(kExitConsoleClosed),
              "console input closed");
  // An unmarked event is not input: waiting on it is a different failure.
  Input::UnmarkInputEvent(Key);
  EXPECT_EXIT(Bs::WaitForEvent(1, &Key, &Index), ::testing::ExitedWithCode(kExitPlatformError),
              "can never be signalled");
}

TEST_F(CoreEvents, AFarTimeoutDoesNotOutlastTheQuietLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EFI_EVENT Key = Make(0, 0, nullptr);
  EFI_EVENT Timeout = Make(EVT_TIMER, 0, nullptr);
  Input::MarkInputEvent(Key);
  Input::SetWaiter(InputIsOver);
  // Ten minutes in 100 ns units. The expected 60 s in the output shows that the clock stopped at
  // the quiet limit instead of jumping to this deadline.
  Bs::SetTimer(Timeout, TimerRelative, 10 * 60 * 1000 * k100nsPerMs);
  EFI_EVENT List[] = {Key, Timeout};
  UINTN Index = 0;
  // Ten minutes away, but the run ends once input has been quiet a minute.
  EXPECT_EXIT(Bs::WaitForEvent(2, List, &Index), ::testing::ExitedWithCode(kExitConsoleClosed),
              "console input closed\nvirtual time 60 s");
}

TEST_F(CoreEvents, WaitingOnWhatNothingCanSignalEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With neither a timer pending nor an input mark, only other code could signal this event, and
  // none can run while the caller is blocked.
  EFI_EVENT Plain = Make(0, 0, nullptr);
  UINTN Index = 0;
  EXPECT_EXIT(Bs::WaitForEvent(1, &Plain, &Index), ::testing::ExitedWithCode(kExitPlatformError),
              "can never be signalled");
}

TEST_F(CoreEvents, AKeyPollingLoopEndsAMinuteAfterInputClosed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EFI_EVENT Key = Make(0, 0, nullptr);
  EFI_EVENT Tick = Make(EVT_TIMER, 0, nullptr);
  Input::MarkInputEvent(Key);
  Input::SetWaiter(InputIsOver);
  Bs::SetTimer(Tick, TimerPeriodic, 100 * k100nsPerMs);
  EFI_EVENT List[] = {Key, Tick};
  UINTN Index = 0;
  UINT64 Start = Clock::NowNs();
  // Under a minute the loop goes on as the timer keeps firing.
  while (Clock::NowNs() - Start < Core::kInputQuietLimitNs - 200 * kMs) {
    // The waiter delivers no key, so it is the timer that ends each wait, 100 ms of virtual time
    // apart. The loop stops 200 ms short of the limit because reaching it here would end the test
    // process itself.
    ASSERT_EQ(Bs::WaitForEvent(2, List, &Index), EFI_SUCCESS);
    ASSERT_EQ(Index, 1u);
  }
  EXPECT_EXIT(
      {
        for (;;) {
          // The loop has no exit of its own; the run ends only when WaitForEvent ends the process
          // at the limit.
          Bs::WaitForEvent(2, List, &Index);
        }
      },
      ::testing::ExitedWithCode(kExitConsoleClosed), "console input closed\nvirtual time 60 s");
}

}  // namespace
