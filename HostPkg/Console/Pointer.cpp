/*
 * Serves a UEFI simple pointer protocol with reports taken from the key source of a ConsoleInput.
 * The protocol functions are plain callbacks, so they find their object through gPointer, which
 * names the instance constructed last; Of turns down any other protocol pointer. Reading and event
 * polling both let input arrive through the shared ConsoleInput first, which can also queue keys
 * and run key notifications.
 */
#include "Pointer.h"

#include <Host/Platform.h>
#include <Host/Services.h>

namespace Host::Console {

namespace {

ConsolePointer *gPointer = nullptr;

EFI_STATUS EFIAPI PointerReset(EFI_SIMPLE_POINTER_PROTOCOL *This, BOOLEAN) {
  ConsolePointer *Pointer = ConsolePointer::Of(This);
  return Pointer == nullptr ? EFI_INVALID_PARAMETER : Pointer->Reset();
}

EFI_STATUS EFIAPI PointerGetState(EFI_SIMPLE_POINTER_PROTOCOL *This,
                                  EFI_SIMPLE_POINTER_STATE *State) {
  ConsolePointer *Pointer = ConsolePointer::Of(This);
  if (Pointer == nullptr || State == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Pointer->GetState(*State);
}

VOID EFIAPI PointerEventNotify(EFI_EVENT Event, VOID *Context) {
  if (gPointer != nullptr && Context == gPointer) {
    gPointer->PollForEvent(Event);
  }
}

}  // namespace

ConsolePointer::ConsolePointer(ConsoleInput &Input, UINT64 ResolutionX, UINT64 ResolutionY)
    : Input_(Input) {
  Mode_.ResolutionX = ResolutionX;
  Mode_.ResolutionY = ResolutionY;
  Mode_.ResolutionZ = 0;
  Mode_.LeftButton = TRUE;
  Mode_.RightButton = TRUE;
  Protocol_ = {PointerReset, PointerGetState, nullptr, &Mode_};
  gPointer = this;
}

ConsolePointer::~ConsolePointer() {
  // Null when CreateEvents was not called or failed. The event is unmarked while its handle still
  // exists, then closed.
  if (Protocol_.WaitForInput != nullptr) {
    Input::UnmarkInputEvent(Protocol_.WaitForInput);
    Bs::CloseEvent(Protocol_.WaitForInput);
  }
  // A later instance may have taken over gPointer; destroying an older one must not unhook it.
  if (gPointer == this) {
    gPointer = nullptr;
  }
}

ConsolePointer *ConsolePointer::Of(EFI_SIMPLE_POINTER_PROTOCOL *This) {
  return gPointer != nullptr && This == &gPointer->Protocol_ ? gPointer : nullptr;
}

EFI_STATUS ConsolePointer::CreateEvents() {
  EFI_STATUS Status = Bs::CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, PointerEventNotify, this,
                                      &Protocol_.WaitForInput);
  if (EFI_ERROR(Status)) {
    Protocol_.WaitForInput = nullptr;
    return Status;
  }
  Input::MarkInputEvent(Protocol_.WaitForInput);
  return EFI_SUCCESS;
}

EFI_STATUS ConsolePointer::Reset() {
  ScriptItem Report;
  // Drops reports until the source yields none. No arrival is requested first, and queued keys
  // stay.
  while (Input_.Source().TakePointer(Report)) {
  }
  return EFI_SUCCESS;
}

EFI_STATUS ConsolePointer::GetState(EFI_SIMPLE_POINTER_STATE &State) {
  Input_.Arrive(Arrival::Poll);
  ScriptItem Report;
  if (!Input_.Source().TakePointer(Report)) {
    return EFI_NOT_READY;
  }
  // Zeroes what is not set below, such as the Z movement. On EFI_NOT_READY above, the caller's
  // State stays as it was.
  State = {};
  State.RelativeMovementX = Report.PointerX;
  State.RelativeMovementY = Report.PointerY;
  State.LeftButton = Report.PointerLeft ? TRUE : FALSE;
  State.RightButton = Report.PointerRight ? TRUE : FALSE;
  return EFI_SUCCESS;
}

void ConsolePointer::PollForEvent(EFI_EVENT Event) {
  Input_.Arrive(Arrival::Poll);
  if (Input_.Source().PointerPending()) {
    Bs::SignalEvent(Event);
  }
}

}  // namespace Host::Console
