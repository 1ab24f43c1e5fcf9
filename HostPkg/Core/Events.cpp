// Events, timers and task priority levels.
//
// A signalled EVT_NOTIFY_SIGNAL event queues its notification at its own TPL;
// an EVT_NOTIFY_WAIT event queues it when someone checks or waits on it.
// Queued notifications run whenever the current TPL is below theirs:
// highest TPL first, first in first out within one TPL. The timer "interrupt"
// is modelled by checking deadlines whenever the platform looks at the clock
// (CheckEvent, WaitForEvent, Stall, RestoreTPL, Clock::Advance).
#include "CoreInternal.h"

#include <Guid/Guids.h>

#include <deque>
#include <unordered_set>
#include <vector>

namespace Host {
namespace Core {
namespace {

constexpr UINT32 kTypeBits = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;

// Closed events stay allocated (and unrecognised) for a while, so a stale
// EFI_EVENT cannot alias a newer event and is refused instead.
constexpr size_t kQuarantine = 4096;

struct EventRecord {
  UINT32 Type = 0;
  EFI_TPL NotifyTpl = 0;
  EFI_EVENT_NOTIFY NotifyFunction = nullptr;
  VOID *NotifyContext = nullptr;
  bool HasGroup = false;
  EFI_GUID Group{};
  bool Signaled = false;
  bool Queued = false;
  bool Input = false;
  bool Armed = false;
  UINT64 DeadlineNs = 0;
  UINT64 PeriodNs = 0;  // 0: a one-shot timer
  UINT64 ArmSeq = 0;    // orders timers that share a deadline
};

struct EventState {
  std::unordered_set<EventRecord *> Live;
  std::vector<EventRecord *> Order;  // live events in creation order
  std::deque<EventRecord *> Quarantine;
  std::deque<EventRecord *> Queue[TPL_HIGH_LEVEL + 1];
  std::vector<EventRecord *> Timers;  // armed ones
  EFI_TPL Tpl = TPL_APPLICATION;
  UINT64 NextArmSeq = 1;
};

EventState gEvents;

EventRecord *EventFind(EFI_EVENT Event) {
  auto *Record = static_cast<EventRecord *>(Event);
  return gEvents.Live.count(Record) != 0 ? Record : nullptr;
}

void EventQueueNotify(EventRecord &Event) {
  if (!Event.Queued) {
    gEvents.Queue[Event.NotifyTpl].push_back(&Event);
    Event.Queued = true;
  }
}

void EventSignalOne(EventRecord &Event) {
  if (Event.Signaled) {
    return;
  }
  Event.Signaled = true;
  if ((Event.Type & EVT_NOTIFY_SIGNAL) != 0) {
    EventQueueNotify(Event);
  }
}

void EventSignalGroup(const EFI_GUID &Group) {
  // A copy: nothing runs here, but keep the walk independent of the list.
  std::vector<EventRecord *> Members;
  for (EventRecord *Event : gEvents.Order) {
    if (Event->HasGroup && GuidEqual(Event->Group, Group)) {
      Members.push_back(Event);
    }
  }
  for (EventRecord *Event : Members) {
    EventSignalOne(*Event);
  }
}

void EventSignal(EventRecord &Event) {
  if (Event.HasGroup) {
    EventSignalGroup(Event.Group);
  } else {
    EventSignalOne(Event);
  }
}

// Runs every queued notification above Floor, highest TPL first, each at its
// own TPL, and leaves the TPL at Floor. A notify function that signals a
// higher-TPL event runs that one at once (nested); lower ones wait their turn.
void RunNotifications(EFI_TPL Floor) {
  for (;;) {
    EFI_TPL Level = TPL_HIGH_LEVEL;
    while (Level > Floor && gEvents.Queue[Level].empty()) {
      Level--;
    }
    if (Level <= Floor) {
      break;
    }
    EventRecord *Event = gEvents.Queue[Level].front();
    gEvents.Queue[Level].pop_front();
    Event->Queued = false;
    // The notification consumes the signal of a notify-signal event, so the
    // function may signal it again.
    if ((Event->Type & EVT_NOTIFY_SIGNAL) != 0) {
      Event->Signaled = false;
    }
    EFI_EVENT_NOTIFY Function = Event->NotifyFunction;
    VOID *Context = Event->NotifyContext;
    gEvents.Tpl = Level;
    Function(Event, Context);
  }
  gEvents.Tpl = Floor;
}

void TimerDisarm(EventRecord &Event) {
  if (!Event.Armed) {
    return;
  }
  Event.Armed = false;
  for (size_t I = 0; I < gEvents.Timers.size(); I++) {
    if (gEvents.Timers[I] == &Event) {
      gEvents.Timers.erase(gEvents.Timers.begin() + static_cast<std::ptrdiff_t>(I));
      break;
    }
  }
}

void TimerArm(EventRecord &Event, UINT64 DeadlineNs, UINT64 PeriodNs) {
  TimerDisarm(Event);
  Event.Armed = true;
  Event.DeadlineNs = DeadlineNs;
  Event.PeriodNs = PeriodNs;
  Event.ArmSeq = gEvents.NextArmSeq++;
  gEvents.Timers.push_back(&Event);
}

EventRecord *TimerEarliest() {
  EventRecord *Best = nullptr;
  for (EventRecord *Timer : gEvents.Timers) {
    if (Best == nullptr || Timer->DeadlineNs < Best->DeadlineNs ||
        (Timer->DeadlineNs == Best->DeadlineNs && Timer->ArmSeq < Best->ArmSeq)) {
      Best = Timer;
    }
  }
  return Best;
}

UINT64 NextTickAfter(UINT64 NowNs) {
  return SaturatingAdd(NowNs - NowNs % kTimerTickNs, kTimerTickNs);
}

void EventDestroy(EventRecord &Event) {
  TimerDisarm(Event);
  if (Event.Queued) {
    auto &Queue = gEvents.Queue[Event.NotifyTpl];
    for (auto It = Queue.begin(); It != Queue.end(); ++It) {
      if (*It == &Event) {
        Queue.erase(It);
        break;
      }
    }
    Event.Queued = false;
  }
  gEvents.Live.erase(&Event);
  for (size_t I = 0; I < gEvents.Order.size(); I++) {
    if (gEvents.Order[I] == &Event) {
      gEvents.Order.erase(gEvents.Order.begin() + static_cast<std::ptrdiff_t>(I));
      break;
    }
  }
  gEvents.Quarantine.push_back(&Event);
  if (gEvents.Quarantine.size() > kQuarantine) {
    delete gEvents.Quarantine.front();
    gEvents.Quarantine.pop_front();
  }
}

EFI_STATUS EventCreate(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                       VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  if (Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The two legacy signal types are notify-signal events in a fixed group.
  const EFI_GUID *Group = EventGroup;
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (EventGroup != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES) {
      Group = &gEfiEventExitBootServicesGuid;
      Type = EVT_NOTIFY_SIGNAL;
    } else {
      Group = &gEfiEventVirtualAddressChangeGuid;
      Type = EVT_NOTIFY_SIGNAL | EVT_RUNTIME;
    }
  } else if ((Type & ~kTypeBits) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  bool Notify = (Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0;
  if ((Type & EVT_NOTIFY_WAIT) != 0 && (Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Notify) {
    if (NotifyFunction == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Notifications run above the application level and below the level at
    // which interrupts are off.
    if (NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL) {
      return EFI_INVALID_PARAMETER;
    }
  }

  auto *Record = new EventRecord;
  Record->Type = Type;
  Record->NotifyTpl = Notify ? NotifyTpl : 0;
  Record->NotifyFunction = Notify ? NotifyFunction : nullptr;
  Record->NotifyContext = NotifyContext;
  if (Group != nullptr) {
    Record->HasGroup = true;
    Record->Group = *Group;
  }
  gEvents.Live.insert(Record);
  gEvents.Order.push_back(Record);
  *Event = Record;
  return EFI_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Inside the core and for the other components
// ---------------------------------------------------------------------------
bool IsEvent(EFI_EVENT Event) { return EventFind(Event) != nullptr; }

EFI_TPL CurrentTpl() { return gEvents.Tpl; }

void SignalEventGroup(const EFI_GUID &Group) {
  EventSignalGroup(Group);
  RunNotifications(gEvents.Tpl);
}

EFI_STATUS EventCheck(EFI_EVENT Event) {
  EventRecord *Record = EventFind(Event);
  if (Record == nullptr || (Record->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  TimerCheck();
  // Notify functions may have closed it.
  Record = EventFind(Event);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Record->Signaled && (Record->Type & EVT_NOTIFY_WAIT) != 0) {
    EventQueueNotify(*Record);
    RunNotifications(gEvents.Tpl);
    Record = EventFind(Event);
    if (Record == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (!Record->Signaled) {
    return EFI_NOT_READY;
  }
  Record->Signaled = false;
  if (Record->Input) {
    WaitNoteInputActivity();
  }
  return EFI_SUCCESS;
}

EFI_STATUS EventSignalAndRun(EFI_EVENT Event) {
  EventRecord *Record = EventFind(Event);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EventSignal(*Record);
  RunNotifications(gEvents.Tpl);
  return EFI_SUCCESS;
}

void EventSetInput(EFI_EVENT Event, bool Input) {
  if (EventRecord *Record = EventFind(Event)) {
    Record->Input = Input;
  }
}

bool EventIsInput(EFI_EVENT Event) {
  EventRecord *Record = EventFind(Event);
  return Record != nullptr && Record->Input;
}

EFI_EVENT EventCreateInternalTimer(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, VOID *Context) {
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(EventCreate(EVT_TIMER | EVT_NOTIFY_SIGNAL, NotifyTpl, Notify, Context, nullptr,
                            &Event))) {
    return nullptr;
  }
  return Event;
}

bool TimerNextDeadline(UINT64 &DeadlineNs) {
  EventRecord *Timer = TimerEarliest();
  // A deadline at the end of time never falls due.
  if (Timer == nullptr || Timer->DeadlineNs == MAX_UINT64) {
    return false;
  }
  DeadlineNs = Timer->DeadlineNs;
  return true;
}

// Every timer fired here is either disarmed or rescheduled after NowNs, and a
// timer armed by a notify function falls due after NowNs as well, so the loop
// ends. Notifications run as the current TPL allows.
static void TimerFire(UINT64 NowNs) {
  for (;;) {
    EventRecord *Timer = TimerEarliest();
    if (Timer == nullptr || Timer->DeadlineNs > NowNs) {
      break;
    }
    if (Timer->PeriodNs != 0) {
      UINT64 Next = SaturatingAdd(Timer->DeadlineNs, Timer->PeriodNs);
      // A periodic timer that fell far behind (real time, a long stall)
      // fires once, not once for every period it missed.
      if (Next <= NowNs) {
        Next = SaturatingAdd(NowNs, Timer->PeriodNs);
      }
      Timer->DeadlineNs = Next;
    } else {
      TimerDisarm(*Timer);
    }
    EventSignal(*Timer);
    RunNotifications(gEvents.Tpl);
  }
}

void TimerFireDue(UINT64 NowNs) {
  // With interrupts off nothing fires until the TPL drops.
  if (gEvents.Tpl < TPL_HIGH_LEVEL) {
    TimerFire(NowNs);
  }
}

void TimerCheck() { TimerFireDue(Clock::NowNs()); }

void EventsReset() {
  for (EventRecord *Event : gEvents.Order) {
    delete Event;
  }
  for (EventRecord *Event : gEvents.Quarantine) {
    delete Event;
  }
  gEvents = EventState();
}

}  // namespace Core

// ---------------------------------------------------------------------------
// Boot services
// ---------------------------------------------------------------------------
namespace Bs {

EFI_TPL EFIAPI RaiseTPL(EFI_TPL NewTpl) {
  EFI_TPL Old = Core::gEvents.Tpl;
  if (NewTpl < Old || NewTpl > TPL_HIGH_LEVEL) {
    Core::Warn(
        "RaiseTPL(%lu) from TPL %lu refused: a raise may not lower the TPL or pass "
        "TPL_HIGH_LEVEL",
        static_cast<unsigned long>(NewTpl), static_cast<unsigned long>(Old));
    return Old;
  }
  Core::gEvents.Tpl = NewTpl;
  return Old;
}

VOID EFIAPI RestoreTPL(EFI_TPL OldTpl) {
  EFI_TPL Current = Core::gEvents.Tpl;
  if (OldTpl > Current || OldTpl < TPL_APPLICATION) {
    Core::Warn("RestoreTPL(%lu) at TPL %lu refused: a restore may only lower the TPL",
               static_cast<unsigned long>(OldTpl), static_cast<unsigned long>(Current));
    return;
  }
  if (OldTpl < TPL_HIGH_LEVEL) {
    // Interrupts come back on: the timer may have fallen due meanwhile. Its
    // notifications run below, each at its own TPL.
    Core::TimerFire(Clock::NowNs());
  }
  Core::RunNotifications(OldTpl);
}

EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                              VOID *NotifyContext, EFI_EVENT *Event) {
  return Core::EventCreate(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                CONST VOID *NotifyContext, CONST EFI_GUID *EventGroup,
                                EFI_EVENT *Event) {
  return Core::EventCreate(Type, NotifyTpl, NotifyFunction, const_cast<VOID *>(NotifyContext),
                           EventGroup, Event);
}

EFI_STATUS EFIAPI SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  Core::EventRecord *Record = Core::EventFind(Event);
  if (Record == nullptr || (Record->Type & EVT_TIMER) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Delay = Core::EnumBits(Type);
  if (Delay > TimerRelative) {
    return EFI_INVALID_PARAMETER;
  }
  if (Delay == TimerCancel) {
    Core::TimerDisarm(*Record);
    return EFI_SUCCESS;
  }
  UINT64 Now = Clock::NowNs();
  UINT64 DelayNs = Core::SaturatingMul(TriggerTime, 100);  // 100 ns units
  if (Delay == TimerPeriodic) {
    // Zero means every tick; nothing fires more often than the tick.
    UINT64 Period = DelayNs < Core::kTimerTickNs ? Core::kTimerTickNs : DelayNs;
    Core::TimerArm(*Record, Core::SaturatingAdd(Now, Period), Period);
  } else {
    UINT64 Deadline = DelayNs == 0 ? Core::NextTickAfter(Now) : Core::SaturatingAdd(Now, DelayNs);
    Core::TimerArm(*Record, Deadline, 0);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) { return Core::EventSignalAndRun(Event); }

EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
  Core::EventRecord *Record = Core::EventFind(Event);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core::ProtocolNotifyDropEvent(Event);
  Core::EventDestroy(*Record);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CheckEvent(EFI_EVENT Event) { return Core::EventCheck(Event); }

}  // namespace Bs
}  // namespace Host
