// The services pointer below the IDT, and the PPI services through it.
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>

namespace {

// The slot directly below the IDT base; NULL when the IDT sits so low that
// there is no room for one.
const EFI_PEI_SERVICES ***ServicesPointerSlot(VOID) {
  IA32_DESCRIPTOR Idtr;
  AsmReadIdtr(&Idtr);
  if (Idtr.Base < sizeof(UINTN)) {
    return NULL;
  }
  return (const EFI_PEI_SERVICES ***)(Idtr.Base - sizeof(UINTN));
}

// The table behind the pointer, or NULL (after the assertion) when there is
// none.
const EFI_PEI_SERVICES *ServicesTable(const EFI_PEI_SERVICES **PeiServices) {
  if (PeiServices == NULL) {
    return NULL;
  }
  ASSERT_TEXT(*PeiServices != NULL, "*PeiServices != ((void *) 0)");
  return *PeiServices;
}

}  // namespace

VOID SetServicesPointer(const EFI_PEI_SERVICES **PeiServices) {
  const EFI_PEI_SERVICES ***Slot = ServicesPointerSlot();
  ASSERT_TEXT(Slot != NULL, "Idtr.Base >= sizeof (UINTN)");
  if (Slot != NULL) {
    *Slot = PeiServices;
  }
}

const EFI_PEI_SERVICES **GetServicesPointer(VOID) {
  const EFI_PEI_SERVICES ***Slot = ServicesPointerSlot();
  const EFI_PEI_SERVICES **PeiServices = Slot != NULL ? *Slot : NULL;
  ASSERT_TEXT(PeiServices != NULL, "PeiServices != ((void *) 0)");
  return PeiServices;
}

EFI_STATUS EarlyInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  const EFI_PEI_SERVICES **PeiServices = GetServicesPointer();
  const EFI_PEI_SERVICES *Table = ServicesTable(PeiServices);
  if (Table == NULL) {
    return EFI_NOT_AVAILABLE_YET;
  }
  return Table->InstallPpi(PeiServices, PpiList);
}

EFI_STATUS EarlyReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *OldPpi, const EFI_PEI_PPI_DESCRIPTOR *NewPpi) {
  const EFI_PEI_SERVICES **PeiServices = GetServicesPointer();
  const EFI_PEI_SERVICES *Table = ServicesTable(PeiServices);
  if (Table == NULL) {
    return EFI_NOT_AVAILABLE_YET;
  }
  return Table->ReInstallPpi(PeiServices, OldPpi, NewPpi);
}

EFI_STATUS EarlyLocatePpi(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                          VOID **Ppi) {
  const EFI_PEI_SERVICES **PeiServices = GetServicesPointer();
  const EFI_PEI_SERVICES *Table = ServicesTable(PeiServices);
  if (Table == NULL) {
    return EFI_NOT_AVAILABLE_YET;
  }
  return Table->LocatePpi(PeiServices, Guid, Instance, PpiDescriptor, Ppi);
}

EFI_STATUS EarlyNotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList) {
  const EFI_PEI_SERVICES **PeiServices = GetServicesPointer();
  const EFI_PEI_SERVICES *Table = ServicesTable(PeiServices);
  if (Table == NULL) {
    return EFI_NOT_AVAILABLE_YET;
  }
  return Table->NotifyPpi(PeiServices, NotifyList);
}
