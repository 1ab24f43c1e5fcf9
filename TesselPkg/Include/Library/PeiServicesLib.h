// How an early-phase module reaches the core: the services pointer kept in
// the pointer-sized slot directly below the interrupt descriptor table's
// base, and the PPI services called through it.
#pragma once

#include <Uefi.h>
#include <Pi/PiPeiCis.h>

// Stores PeiServices below the current IDT base (read with SIDT).
VOID SetServicesPointer(const EFI_PEI_SERVICES **PeiServices);
// The pointer below the current IDT base. NULL there is an assertion, and
// NULL is then returned.
const EFI_PEI_SERVICES **GetServicesPointer(VOID);

// The PPI services of the same names. Without a services pointer (after its
// assertion) they return EFI_NOT_AVAILABLE_YET.
EFI_STATUS EarlyInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *PpiList);
EFI_STATUS EarlyReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *OldPpi, const EFI_PEI_PPI_DESCRIPTOR *NewPpi);
EFI_STATUS EarlyLocatePpi(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                          VOID **Ppi);
EFI_STATUS EarlyNotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
