// The image's handle and service tables. The image entry point stores them
// before anything else runs; unit tests set them from the host platform's
// system table.
#pragma once

#include <Uefi.h>

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// Stores the image's handle and the tables of SystemTable; the first thing
// an image entry point does.
VOID UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Owns an event for a scope and closes it with gBS->CloseEvent when the
// scope ends, unless Release handed it on first. Move-only, so an event has
// one owner at a time and is closed once. An empty owner closes nothing.
class EventOwner {
 public:
  EventOwner() = default;
  explicit EventOwner(EFI_EVENT Event) : Event_(Event) {}
  EventOwner(EventOwner &&Other) : Event_(Other.Release()) {}
  EventOwner &operator=(EventOwner &&Other) {
    Reset(Other.Release());
    return *this;
  }
  EventOwner(const EventOwner &) = delete;
  EventOwner &operator=(const EventOwner &) = delete;
  ~EventOwner() { Reset(); }

  EFI_EVENT Get() const { return Event_; }
  // For the output parameter of CreateEvent or CreateEventEx: closes what
  // was held, and the owner takes whatever the service stores.
  EFI_EVENT *Out() {
    Reset();
    return &Event_;
  }
  // Hands the event on; the owner is empty after.
  EFI_EVENT Release() {
    EFI_EVENT Event = Event_;
    Event_ = NULL;
    return Event;
  }
  // Closes what was held (unless it is Event itself) and takes Event.
  void Reset(EFI_EVENT Event = NULL) {
    EFI_EVENT Old = Event_;
    Event_ = Event;
    if (Old != NULL && Old != Event) {
      gBS->CloseEvent(Old);
    }
  }
  // Closes now, for a caller that wants the status; EFI_INVALID_PARAMETER
  // for an empty owner, without calling the service.
  EFI_STATUS Close() {
    EFI_EVENT Event = Release();
    return Event != NULL ? gBS->CloseEvent(Event) : EFI_INVALID_PARAMETER;
  }

 private:
  EFI_EVENT Event_ = NULL;
};
