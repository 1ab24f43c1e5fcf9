// The console's pointer: a simple pointer protocol whose reports come from
// the key script, beside the keys, so a scripted run can move and click.
#pragma once

#include "TextIn.h"

#include <Protocol/SimplePointer.h>

namespace Host::Console {

class ConsolePointer {
 public:
  ConsolePointer(ConsoleInput &Input, UINT64 ResolutionX, UINT64 ResolutionY);
  ~ConsolePointer();
  ConsolePointer(const ConsolePointer &) = delete;
  ConsolePointer &operator=(const ConsolePointer &) = delete;

  // Creates WaitForInput and marks it as an input event.
  EFI_STATUS CreateEvents();
  EFI_SIMPLE_POINTER_PROTOCOL *Protocol() { return &Protocol_; }

  // The members' work: each report is answered once, then EFI_NOT_READY
  // until the next arrives.
  EFI_STATUS Reset();
  EFI_STATUS GetState(EFI_SIMPLE_POINTER_STATE &State);
  void PollForEvent(EFI_EVENT Event);

  static ConsolePointer *Of(EFI_SIMPLE_POINTER_PROTOCOL *This);

 private:
  ConsoleInput &Input_;
  EFI_SIMPLE_POINTER_MODE Mode_ = {};
  EFI_SIMPLE_POINTER_PROTOCOL Protocol_ = {};
};

}  // namespace Host::Console
