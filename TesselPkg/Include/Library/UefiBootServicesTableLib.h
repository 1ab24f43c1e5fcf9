// The image's handle and service tables. The image entry point stores them
// before anything else runs; unit tests set them from the host platform's
// system table.
#pragma once

#include <Uefi.h>
#include <Library/ScopedOwner.h>

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// Stores the image's handle and the tables of SystemTable; the first thing
// an image entry point does.
VOID UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

struct EventCloser {
  static EFI_STATUS Close(EFI_EVENT Event) { return gBS->CloseEvent(Event); }
};

// Owns an event for a scope and closes it with gBS->CloseEvent when the
// scope ends, unless Release handed it on first.
using EventOwner = ScopedOwner<EFI_EVENT, EventCloser>;
