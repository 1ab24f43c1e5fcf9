// The IPv4 driver's binding, and the image set-up that installs it.
#pragma once

#include <Protocol/DriverBinding.h>
#include <Uefi.h>

extern UINT16 mIp4NextId;

EFI_DRIVER_BINDING_PROTOCOL *Ip4DriverBinding();
// Points the image's Unload at the default network unload and installs the
// binding on the image handle.
EFI_STATUS EFIAPI Ipv4StackInstall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The component name protocols (ISO 639-2 "eng" and RFC 4646 "en") on the
// binding's handle.
EFI_STATUS Ip4ComponentNameInstall(EFI_HANDLE BindingHandle);
// Frees the table of the last child name given out.
VOID Ip4ControllerNameTableFree();
