// The members of both MP services PPIs: each checks its pointers and calls
// the worker with the record it finds behind This.
#include <Library/BaseMemoryLib.h>
#include <Ppi/MpServices.h>

namespace {

// Offers the same workers through two function tables, one whose members take the PEI services
// pointer and one whose members don't. Both tables sit in one MP_SERVICES_PPIS block, each with
// its own pointer to the MP record, and a member gets from This to that record by address
// arithmetic. MpServicesPpisInit fills the block and the descriptor list that names both tables.
// The members keep no state and hand back the worker's status unchanged.
const EFI_GUID kPiGuid = EFI_PEI_MP_SERVICES_PPI_GUID;
const EFI_GUID kExtGuid = MP_SERVICES_EXT_PPI_GUID;

// Steps back from the Pi member to the start of the block that holds it. This must therefore point
// at the table inside the block: with a copy of the table made elsewhere, the record would be read
// from unrelated memory.
MP_INIT_DATA *RecordOf(EFI_PEI_MP_SERVICES_PPI *This) {
  return ((MP_SERVICES_PPIS *)((UINT8 *)This - offsetof(MP_SERVICES_PPIS, Pi)))->PiRecord;
}
// The overload is chosen by the type of This, so each table finds its own record pointer through
// its own offset.
MP_INIT_DATA *RecordOf(MP_SERVICES_EXT_PPI *This) {
  return ((MP_SERVICES_PPIS *)((UINT8 *)This - offsetof(MP_SERVICES_PPIS, Ext)))->ExtRecord;
}

// Both outputs are required, and a null one is refused before the worker is called, so neither is
// written.
EFI_STATUS Count(MP_INIT_DATA *CpuMpData, UINTN *NumberOfProcessors, UINTN *NumberOfEnabledProcessors) {
  if (NumberOfProcessors == nullptr || NumberOfEnabledProcessors == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return CountProcessors(CpuMpData, NumberOfProcessors, NumberOfEnabledProcessors);
}

// The PI PPI.
EFI_STATUS EFIAPI PiGetNumberOfProcessors(const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *This,
                                          UINTN *NumberOfProcessors, UINTN *NumberOfEnabledProcessors) {
  return Count(RecordOf(This), NumberOfProcessors, NumberOfEnabledProcessors);
}
EFI_STATUS EFIAPI PiGetProcessorInfo(const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *This, UINTN ProcessorNumber,
                                     EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer) {
  return DescribeProcessor(RecordOf(This), ProcessorNumber, ProcessorInfoBuffer, nullptr);
}
// The boot processor only starts the APs and waits for them. A time limit of 0 means it waits
// until all are done.
EFI_STATUS EFIAPI PiStartupAllAPs(const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *This,
                                  EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread, UINTN TimeoutInMicroSeconds,
                                  VOID *ProcedureArgument) {
  return RunOnProcessors(RecordOf(This), Procedure, SingleThread, /* SkipBsp */ TRUE, TimeoutInMicroSeconds,
                         ProcedureArgument);
}
// Blocks until the AP has finished, or resets it when a non-zero time limit runs out and returns
// EFI_TIMEOUT.
EFI_STATUS EFIAPI PiStartupThisAP(const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *This,
                                  EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber, UINTN TimeoutInMicroseconds,
                                  VOID *ProcedureArgument) {
  return RunOnOneAp(RecordOf(This), Procedure, ProcessorNumber, TimeoutInMicroseconds, ProcedureArgument);
}
// On success the call returns on the new boot processor, not on the one that made it. The old one
// ends up idle, or disabled if EnableOldBSP is FALSE.
EFI_STATUS EFIAPI PiSwitchBSP(const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *This, UINTN ProcessorNumber,
                              BOOLEAN EnableOldBSP) {
  return MoveBspRole(RecordOf(This), ProcessorNumber, EnableOldBSP);
}
// HealthFlag may be null, in which case only the enabled state changes.
EFI_STATUS EFIAPI PiEnableDisableAP(const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *This, UINTN ProcessorNumber,
                                    BOOLEAN EnableAP, UINT32 *HealthFlag) {
  return SetApEnabled(RecordOf(This), ProcessorNumber, EnableAP, HealthFlag);
}
EFI_STATUS EFIAPI PiWhoAmI(const EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *This, UINTN *ProcessorNumber) {
  return IdentifySelf(RecordOf(This), ProcessorNumber);
}

// The tree's own PPI.
EFI_STATUS EFIAPI ExtGetNumberOfProcessors(MP_SERVICES_EXT_PPI *This, UINTN *NumberOfProcessors,
                                           UINTN *NumberOfEnabledProcessors) {
  return Count(RecordOf(This), NumberOfProcessors, NumberOfEnabledProcessors);
}
EFI_STATUS EFIAPI ExtGetProcessorInfo(MP_SERVICES_EXT_PPI *This, UINTN ProcessorNumber,
                                      EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer) {
  return DescribeProcessor(RecordOf(This), ProcessorNumber, ProcessorInfoBuffer, nullptr);
}
EFI_STATUS EFIAPI ExtStartupAllAPs(MP_SERVICES_EXT_PPI *This, EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                                   UINTN TimeoutInMicroSeconds, VOID *ProcedureArgument) {
  return RunOnProcessors(RecordOf(This), Procedure, SingleThread, /* SkipBsp */ TRUE, TimeoutInMicroSeconds,
                         ProcedureArgument);
}
EFI_STATUS EFIAPI ExtStartupThisAP(MP_SERVICES_EXT_PPI *This, EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber,
                                   UINTN TimeoutInMicroseconds, VOID *ProcedureArgument) {
  return RunOnOneAp(RecordOf(This), Procedure, ProcessorNumber, TimeoutInMicroseconds, ProcedureArgument);
}
EFI_STATUS EFIAPI ExtSwitchBSP(MP_SERVICES_EXT_PPI *This, UINTN ProcessorNumber, BOOLEAN EnableOldBSP) {
  return MoveBspRole(RecordOf(This), ProcessorNumber, EnableOldBSP);
}
EFI_STATUS EFIAPI ExtEnableDisableAP(MP_SERVICES_EXT_PPI *This, UINTN ProcessorNumber, BOOLEAN EnableAP,
                                     UINT32 *HealthFlag) {
  return SetApEnabled(RecordOf(This), ProcessorNumber, EnableAP, HealthFlag);
}
EFI_STATUS EFIAPI ExtWhoAmI(MP_SERVICES_EXT_PPI *This, UINTN *ProcessorNumber) {
  return IdentifySelf(RecordOf(This), ProcessorNumber);
}
// The one member that lets the caller take part: the APs are started first, then the boot
// processor runs the procedure itself, and only then are the APs collected.
EFI_STATUS EFIAPI ExtRunOnAllCpus(MP_SERVICES_EXT_PPI *This, EFI_AP_PROCEDURE Procedure,
                                  UINTN TimeoutInMicroSeconds, VOID *ProcedureArgument) {
  return RunOnProcessors(RecordOf(This), Procedure, /* SingleThread */ FALSE, /* SkipBsp */ FALSE,
                         TimeoutInMicroSeconds, ProcedureArgument);
}

// Filled by position, so the functions have to stand in the order in which the structure declares
// its members.
constexpr EFI_PEI_MP_SERVICES_PPI kPiPpi = {PiGetNumberOfProcessors, PiGetProcessorInfo, PiStartupAllAPs,
                                            PiStartupThisAP,         PiSwitchBSP,        PiEnableDisableAP,
                                            PiWhoAmI};
// The same seven services in the same order, followed by the run on all processors.
constexpr MP_SERVICES_EXT_PPI kExtPpi = {ExtGetNumberOfProcessors, ExtGetProcessorInfo, ExtStartupAllAPs,
                                         ExtStartupThisAP,         ExtSwitchBSP,        ExtEnableDisableAP,
                                         ExtWhoAmI,                ExtRunOnAllCpus};

}  // namespace

// The descriptors point into the block itself, so it must stay at this address for as long as the
// PPIs are in use. If it is moved, it has to be initialized again at the new place and its
// descriptors installed anew.
VOID MpServicesPpisInit(MP_SERVICES_PPIS *Ppis, MP_INIT_DATA *CpuMpData) {
  Ppis->Pi = kPiPpi;
  Ppis->PiRecord = CpuMpData;
  Ppis->Ext = kExtPpi;
  Ppis->ExtRecord = CpuMpData;
  // The tree's own first, then the PI one, which ends the list.
  Ppis->Descriptors[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID *)&kExtGuid, &Ppis->Ext};
  // The terminate flag belongs on the last entry only: without it a reader of the list would run
  // past the array.
  Ppis->Descriptors[1] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&kPiGuid,
                          &Ppis->Pi};
}
