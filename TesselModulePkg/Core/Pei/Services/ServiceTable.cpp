// The services table every module reaches the core through, the way back
// from a services pointer to the core's record, and the small services:
// boot mode, HOB list, memory copy and fill.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "ServicesInternal.h"

namespace {

VOID EFIAPI PeiCopyMem(VOID *Destination, VOID *Source, UINTN Length) { MemCopy(Destination, Source, Length); }

VOID EFIAPI PeiSetMem(VOID *Buffer, UINTN Size, UINT8 Value) { MemFill(Buffer, Size, Value); }

// The state is looked up before the output is checked, so a bad services pointer asserts even when
// BootMode is NULL, and the caller then gets EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI PeiGetBootMode(const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode) {
  PEI_DISPATCHER_STATE *State = PeiStateFromServices(PeiServices);
  if (BootMode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The boot mode is kept in the HOB list itself, so there is none to read or set until the record
  // has a list.
  if (State == NULL || State->HobList == NULL) {
    return EFI_NOT_AVAILABLE_YET;
  }
  *BootMode = State->HobList->BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiSetBootMode(const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode) {
  PEI_DISPATCHER_STATE *State = PeiStateFromServices(PeiServices);
  if (State == NULL || State->HobList == NULL) {
    return EFI_NOT_AVAILABLE_YET;
  }
  State->HobList->BootMode = BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiGetHobList(const EFI_PEI_SERVICES **PeiServices, VOID **HobList) {
  PEI_DISPATCHER_STATE *State = PeiStateFromServices(PeiServices);
  if (HobList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A record whose HobList is still NULL is not refused here, unlike in the boot mode services:
  // the caller gets EFI_SUCCESS and a NULL list.
  if (State == NULL) {
    return EFI_NOT_AVAILABLE_YET;
  }
  *HobList = State->HobList;
  return EFI_SUCCESS;
}

} // namespace

namespace {

// Copied into every instance's record, so the table itself never changes.
const EFI_PEI_SERVICES kServiceTableTemplate = {
    {PEI_SERVICES_SIGNATURE, PEI_SERVICES_REVISION, sizeof(EFI_PEI_SERVICES), 0, 0},
    PeiInstallPpi,
    PeiReInstallPpi,
    PeiLocatePpi,
    PeiNotifyPpi,
    PeiGetBootMode,
    PeiSetBootMode,
    PeiGetHobList,
    PeiCreateHob,
    PeiFfsFindNextVolume,
    PeiFfsFindNextFile,
    PeiFfsFindSectionData,
    PeiInstallPeiMemory,
    PeiAllocatePages,
    PeiAllocatePool,
    PeiCopyMem,
    PeiSetMem,
    PeiReportStatusCode,
    PeiResetSystem,
    NULL, // CpuIo: filled per instance, a module may replace it
    NULL, // PciCfg: likewise
    PeiFfsFindFileByName,
    PeiFfsGetFileInfo,
    PeiFfsGetVolumeInfo,
    PeiRegisterForShadow,
    PeiFfsFindSectionData3,
    PeiFfsGetFileInfo2,
    PeiResetSystem2,
    PeiFreePages,
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "the table header of the services table");

} // namespace

VOID PeiInitServiceTable(PEI_DISPATCHER_STATE *State, BOOLEAN KeepCpuIoAndPciCfg) {
  ASSERT(State != nullptr);
  if (State == NULL) {
    return;
  }
  // Both pointers are saved first because the copy below overwrites them with the template's
  // NULLs.
  EFI_PEI_CPU_IO_PPI *CpuIo = State->ServiceTable.CpuIo;
  EFI_PEI_PCI_CFG2_PPI *PciCfg = State->ServiceTable.PciCfg;
  MemCopy(&State->ServiceTable, &kServiceTableTemplate, sizeof(EFI_PEI_SERVICES));
  // The two are kept only as a pair. If either is NULL, both fall back to the placeholders, so
  // neither member is left NULL.
  if (KeepCpuIoAndPciCfg && CpuIo != NULL && PciCfg != NULL) {
    State->ServiceTable.CpuIo = CpuIo;
    State->ServiceTable.PciCfg = PciCfg;
  } else {
    State->ServiceTable.CpuIo = PeiPlaceholderCpuIo();
    State->ServiceTable.PciCfg = PeiPlaceholderPciCfg();
  }
  // Set on every call, so a record that was copied to a new address refers to its own table again
  // and not to the one it was copied from.
  State->ServicesPointer = &State->ServiceTable;
}

// Steps back from the address of the ServicesPointer member to the start of the record. The caller
// must therefore pass that very address: the address of a local copy of the pointer leads to
// unrelated memory, where the signature test is expected to fail.
PEI_DISPATCHER_STATE *PeiStateFromServices(const EFI_PEI_SERVICES **PeiServices) {
  if (PeiServices == NULL) {
    ASSERT_TEXT(FALSE, "CR has Bad Signature");
    return NULL;
  }
  // The services pointer is the address of the record's ServicesPointer.
  auto *State = BASE_CR(const_cast<EFI_PEI_SERVICES **>(PeiServices), PEI_DISPATCHER_STATE, ServicesPointer);
  if (State->Signature != PEI_CORE_SIGNATURE) {
    ASSERT_TEXT(FALSE, "CR has Bad Signature");
    return NULL;
  }
  return State;
}

// Returns the address of the member, not its value, since PeiStateFromServices computes the record
// from that address. The signature is not checked here.
const EFI_PEI_SERVICES **PeiServicesOf(PEI_DISPATCHER_STATE *State) {
  if (State == NULL) {
    return NULL;
  }
  return const_cast<const EFI_PEI_SERVICES **>(&State->ServicesPointer);
}
