// The Ipv4Stack image's entry: its libraries' set-up, then the binding.
#include <Library/DpcLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "Ip4Driver.h"

// Sets up the boot services table and the deferred-call library before installing the IPv4 driver.
// A failed DPC set-up ends the load there, since the driver's event handlers queue deferred calls.
EFI_STATUS EFIAPI Ipv4StackEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  EFI_STATUS Status = DpcLibConstructor(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Ipv4StackInstall(ImageHandle, SystemTable);
}

EFI_IMAGE_ENTRY
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Ipv4StackEntry(ImageHandle, SystemTable);
}
