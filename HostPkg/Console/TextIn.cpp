/*
 * Serves the two UEFI text input protocols from one key queue. Arrive pulls keys from the source,
 * stamps them with the toggle state, queues them and calls the matching notifications; ReadKey,
 * Wait and the event callback all go through it first. The protocol functions find their object
 * through gInput, the instance constructed last. CreateEvents must succeed before the wait events
 * can be used.
 */
#include "TextIn.h"

#include <Host/Core.h>
#include <Host/Platform.h>
#include <Host/Services.h>

namespace Host::Console {

namespace {

ConsoleInput *gInput = nullptr;

// Notification handles are opaque tokens, never addresses: a stale one can
// be recognised and never comes back for a later registration.
constexpr UINTN kHandleBase = 0x7E500000;
// Id 1 gives 0x7E500010 and Id 2 gives 0x7E500020. The value is only compared in UnregisterNotify
// and must not be dereferenced.
VOID *HandleOf(UINTN Id) { return (VOID *)(kHandleBase + Id * 16); }

EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN) {
  ConsoleInput *Input = ConsoleInput::OfSimple(This);
  return Input == nullptr ? EFI_INVALID_PARAMETER : Input->Reset();
}

EFI_STATUS EFIAPI InReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  ConsoleInput *Input = ConsoleInput::OfSimple(This);
  if (Input == nullptr || Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The simple protocol takes from the same queue as the extended one, so a key read through
  // either is gone for both.
  EFI_KEY_DATA Data;
  EFI_STATUS Status = Input->ReadKey(Data);
  if (!EFI_ERROR(Status)) {
    *Key = SimpleKeyOf(Data);
  }
  return Status;
}

EFI_STATUS EFIAPI InResetEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN) {
  ConsoleInput *Input = ConsoleInput::OfEx(This);
  return Input == nullptr ? EFI_INVALID_PARAMETER : Input->Reset();
}

EFI_STATUS EFIAPI InReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                    EFI_KEY_DATA *KeyData) {
  ConsoleInput *Input = ConsoleInput::OfEx(This);
  if (Input == nullptr || KeyData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Input->ReadKey(*KeyData);
}

EFI_STATUS EFIAPI InSetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                             EFI_KEY_TOGGLE_STATE *KeyToggleState) {
  ConsoleInput *Input = ConsoleInput::OfEx(This);
  if (Input == nullptr || KeyToggleState == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Input->SetState(*KeyToggleState);
}

EFI_STATUS EFIAPI InRegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                      EFI_KEY_DATA *KeyData,
                                      EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction,
                                      VOID **NotifyHandle) {
  ConsoleInput *Input = ConsoleInput::OfEx(This);
  if (Input == nullptr || KeyData == nullptr || KeyNotificationFunction == nullptr ||
      NotifyHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Input->RegisterNotify(*KeyData, KeyNotificationFunction, NotifyHandle);
}

EFI_STATUS EFIAPI InUnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                        VOID *NotificationHandle) {
  ConsoleInput *Input = ConsoleInput::OfEx(This);
  if (Input == nullptr || NotificationHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Input->UnregisterNotify(NotificationHandle);
}

VOID EFIAPI KeyEventNotify(EFI_EVENT Event, VOID *Context) {
  // CreateEvents passes the object as Context; the comparison ignores an event that belongs to
  // another instance.
  if (gInput != nullptr && Context == gInput) {
    gInput->PollForEvent(Event);
  }
}

}  // namespace

ConsoleInput::ConsoleInput(std::unique_ptr<KeySource> Source, bool InputEx)
    : Source_(std::move(Source)), InputEx_(InputEx) {
  Simple_ = {InReset, InReadKeyStroke, nullptr};
  Ex_ = {InResetEx, InReadKeyStrokeEx, nullptr, InSetState, InRegisterKeyNotify,
         InUnregisterKeyNotify};
  gInput = this;
}

ConsoleInput::~ConsoleInput() {
  // Events that were not created are null here, because the constructor and the failure paths of
  // CreateEvents leave them so.
  for (EFI_EVENT Event : {Simple_.WaitForKey, Ex_.WaitForKeyEx}) {
    if (Event != nullptr) {
      Input::UnmarkInputEvent(Event);
      Bs::CloseEvent(Event);
    }
  }
  if (gInput == this) {
    gInput = nullptr;
  }
}

ConsoleInput *ConsoleInput::OfSimple(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This) {
  return gInput != nullptr && This == &gInput->Simple_ ? gInput : nullptr;
}

ConsoleInput *ConsoleInput::OfEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This) {
  // Without InputEx_ the extended protocol is refused even when the pointer is the right one.
  return gInput != nullptr && gInput->InputEx_ && This == &gInput->Ex_ ? gInput : nullptr;
}

EFI_STATUS ConsoleInput::CreateEvents() {
  EFI_STATUS Status = Bs::CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, KeyEventNotify, this,
                                      &Simple_.WaitForKey);
  if (EFI_ERROR(Status)) {
    Simple_.WaitForKey = nullptr;
    return Status;
  }
  Input::MarkInputEvent(Simple_.WaitForKey);
  if (InputEx_) {
    Status = Bs::CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, KeyEventNotify, this, &Ex_.WaitForKeyEx);
    // The simple event stays open and marked on this failure; the destructor closes it.
    if (EFI_ERROR(Status)) {
      Ex_.WaitForKeyEx = nullptr;
      return Status;
    }
    Input::MarkInputEvent(Ex_.WaitForKeyEx);
  }
  return EFI_SUCCESS;
}

bool ConsoleInput::Matches(const Registration &Entry, const EFI_KEY_DATA &Key) const {
  const EFI_KEY_DATA &Wanted = Entry.Key;
  // Scan code and character must both be equal. A valid shift state is compared as a whole, so a
  // registration for the left shift does not match a key with the right shift.
  if (Wanted.Key.ScanCode != Key.Key.ScanCode || Wanted.Key.UnicodeChar != Key.Key.UnicodeChar) {
    return false;
  }
  // A registration cares about the shift or toggle state only when it says
  // that part of its key data is valid.
  if ((Wanted.KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) &&
      Wanted.KeyState.KeyShiftState != Key.KeyState.KeyShiftState) {
    return false;
  }
  if ((Wanted.KeyState.KeyToggleState & EFI_TOGGLE_STATE_VALID) &&
      Wanted.KeyState.KeyToggleState != Key.KeyState.KeyToggleState) {
    return false;
  }
  return true;
}

void ConsoleInput::Notify(const EFI_KEY_DATA &Key) {
  // A notification may register or unregister others; those registered
  // when the key arrived are the ones called, unless removed on the way.
  std::vector<Registration> Snapshot = Registrations_;
  // Key notifications run at TPL_CALLBACK, as a keyboard's timer would call
  // them, unless the key arrived at a higher level already.
  EFI_TPL Current = Core::CurrentTpl();
  // RaiseTPL must not be asked for a level below the current one, so both the raise and the
  // restore are skipped when already at TPL_CALLBACK or above.
  bool Raise = Current < TPL_CALLBACK;
  EFI_TPL Old = Raise ? Bs::RaiseTPL(TPL_CALLBACK) : Current;
  for (const Registration &Entry : Snapshot) {
    bool Still = false;
    // Looks in the live list by Id, since an earlier function in this loop may have unregistered
    // this entry.
    for (const Registration &Live : Registrations_) {
      Still = Still || Live.Id == Entry.Id;
    }
    if (Still && Matches(Entry, Key)) {
      // Each function gets its own copy, so what it writes there reaches neither the next function
      // nor the queue.
      EFI_KEY_DATA Copy = Key;
      Entry.Function(&Copy);
    }
  }
  if (Raise) {
    Bs::RestoreTPL(Old);
  }
}

void ConsoleInput::Arrive(Arrival Point) {
  // A notification may read keys or poll, which leads back here. The nested call returns at once
  // and its caller works with what is already queued; without this, the source would be asked
  // again in the middle of a batch.
  if (Arriving_) {
    return;
  }
  Arriving_ = true;
  std::vector<EFI_KEY_DATA> Keys;
  Source_->Arrive(Point, Queue_.empty(), Keys);
  for (EFI_KEY_DATA &Key : Keys) {
    // Toggle_ is read for each key, so a notification that calls SetState changes the keys after
    // it in the same batch.
    Key.KeyState.KeyToggleState = (EFI_KEY_TOGGLE_STATE)(EFI_TOGGLE_STATE_VALID | Toggle_);
    // Queued before Notify, so a notification function can already read the key it is told about.
    Queue_.push_back(Key);
    EmptyPolls_ = 0;
    Notify(Key);
  }
  Arriving_ = false;
}

bool ConsoleInput::Wait(UINT64 TimeoutNs) {
  Arrive(Arrival::Poll);
  if (!Queue_.empty() || Source_->PointerPending()) {
    return true;
  }
  bool More = Source_->Wait(TimeoutNs);
  // The wait itself queues nothing; keys that came during it enter the queue here, with their
  // notifications. The result can be true with an empty queue, when the source reported more or a
  // pointer report is pending.
  Arrive(Arrival::Poll);
  return More || !Queue_.empty() || Source_->PointerPending();
}

void ConsoleInput::NoteEmptyPoll() {
  // Polls count only once the source has ended, and a key that arrives sets the count back to 0.
  // This ends a run whose image would otherwise keep polling for keys that cannot come.
  if (Source_->Ended() && ++EmptyPolls_ >= kMaxEmptyPolls) {
    EndRun(kExitConsoleClosed, "console input closed");
  }
}

EFI_STATUS ConsoleInput::Reset() {
  // Drops the queued keys only; the toggle state, the registrations and the source stay as they
  // are.
  Queue_.clear();
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleInput::ReadKey(EFI_KEY_DATA &Key) {
  Arrive(Arrival::Poll);
  // Key is not written when the queue is empty, and the attempt counts towards the end of the run.
  if (Queue_.empty()) {
    NoteEmptyPoll();
    return EFI_NOT_READY;
  }
  Key = Queue_.front();
  Queue_.pop_front();
  return EFI_SUCCESS;
}

void ConsoleInput::PollForEvent(EFI_EVENT Event) {
  Arrive(Arrival::Poll);
  // The key stays queued when the event is signalled, for ReadKey to take. An empty check counts
  // like an empty read, so an image that only waits on the event also comes to an end.
  if (Queue_.empty()) {
    NoteEmptyPoll();
    return;
  }
  Bs::SignalEvent(Event);
}

EFI_STATUS ConsoleInput::SetState(EFI_KEY_TOGGLE_STATE State) {
  if ((State & EFI_TOGGLE_STATE_VALID) == 0) {
    return EFI_UNSUPPORTED;
  }
  // The valid bit is left out here and added again in Arrive: 0x84, valid with caps lock, is kept
  // as 0x04 and stamped on keys as 0x84. Keys already queued keep their old state.
  Toggle_ = State & (EFI_KEY_STATE_EXPOSED | EFI_SCROLL_LOCK_ACTIVE | EFI_NUM_LOCK_ACTIVE |
                     EFI_CAPS_LOCK_ACTIVE);
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleInput::RegisterNotify(const EFI_KEY_DATA &Key, EFI_KEY_NOTIFY_FUNCTION Function,
                                        VOID **Handle) {
  // The same key and function again is the same registration.
  for (const Registration &Entry : Registrations_) {
    // The shift and toggle states are compared exactly here, unlike in Matches. Both callers then
    // hold the same handle, and a single unregister removes the registration for both.
    if (Entry.Function == Function && Entry.Key.Key.ScanCode == Key.Key.ScanCode &&
        Entry.Key.Key.UnicodeChar == Key.Key.UnicodeChar &&
        Entry.Key.KeyState.KeyShiftState == Key.KeyState.KeyShiftState &&
        Entry.Key.KeyState.KeyToggleState == Key.KeyState.KeyToggleState) {
      *Handle = HandleOf(Entry.Id);
      return EFI_SUCCESS;
    }
  }
  // Appended at the end, so functions are called in the order they were registered.
  Registration Entry = {NextId_++, Key, Function};
  Registrations_.push_back(Entry);
  *Handle = HandleOf(Entry.Id);
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleInput::UnregisterNotify(VOID *Handle) {
  for (auto It = Registrations_.begin(); It != Registrations_.end(); ++It) {
    if (HandleOf(It->Id) == Handle) {
      // Erasing is possible even from within a notification, since Notify walks a copy of the
      // list.
      Registrations_.erase(It);
      return EFI_SUCCESS;
    }
  }
  // Reached for an unknown handle and for one that was already unregistered.
  return EFI_INVALID_PARAMETER;
}

}  // namespace Host::Console
