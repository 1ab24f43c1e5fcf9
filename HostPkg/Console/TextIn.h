// Console input: the key queue, key notifications and the simple text input
// and input-ex protocols over it.
#pragma once

#include "KeySource.h"

#include <Protocol/SimpleTextInEx.h>

#include <deque>
#include <memory>
#include <vector>

namespace Host::Console {

class ConsoleInput {
 public:
  // After this many polls in a row find no key with the source ended, the
  // run ends: a program spinning on ReadKeyStroke would otherwise never stop.
  static constexpr UINT64 kMaxEmptyPolls = 100000;

  ConsoleInput(std::unique_ptr<KeySource> Source, bool InputEx);
  ~ConsoleInput();
  ConsoleInput(const ConsoleInput &) = delete;
  ConsoleInput &operator=(const ConsoleInput &) = delete;

  // Creates WaitForKey (and WaitForKeyEx) and marks them as input events.
  EFI_STATUS CreateEvents();

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Simple() { return &Simple_; }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Ex() { return InputEx_ ? &Ex_ : nullptr; }
  KeySource &Source() { return *Source_; }

  // A point where keys may arrive: they are queued and the matching key
  // notifications called, in the order they were registered.
  void Arrive(Arrival Point);
  // The platform's input waiter.
  bool Wait(UINT64 TimeoutNs);

  // The members' work.
  EFI_STATUS Reset();
  EFI_STATUS ReadKey(EFI_KEY_DATA &Key);
  EFI_STATUS SetState(EFI_KEY_TOGGLE_STATE State);
  EFI_STATUS RegisterNotify(const EFI_KEY_DATA &Key, EFI_KEY_NOTIFY_FUNCTION Function,
                            VOID **Handle);
  EFI_STATUS UnregisterNotify(VOID *Handle);

  // The key event's notification: polls, and signals Event when a key waits.
  void PollForEvent(EFI_EVENT Event);

  // The instance whose protocols these are, or null.
  static ConsoleInput *OfSimple(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This);
  static ConsoleInput *OfEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This);

 private:
  struct Registration {
    UINTN Id;
    EFI_KEY_DATA Key;
    EFI_KEY_NOTIFY_FUNCTION Function;
  };

  void NoteEmptyPoll();
  bool Matches(const Registration &Entry, const EFI_KEY_DATA &Key) const;
  void Notify(const EFI_KEY_DATA &Key);

  std::unique_ptr<KeySource> Source_;
  bool InputEx_;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Simple_;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL Ex_;
  std::deque<EFI_KEY_DATA> Queue_;
  EFI_KEY_TOGGLE_STATE Toggle_ = 0;
  std::vector<Registration> Registrations_;
  UINTN NextId_ = 1;
  UINT64 EmptyPolls_ = 0;
  bool Arriving_ = false;
};

}  // namespace Host::Console
