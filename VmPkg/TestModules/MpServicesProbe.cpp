// Calls the MP services the way a later module would and reports each
// result on the debug port, for a boot test to hold against the machine's
// processor count:
//
//   VmMpProbe: count <n> enabled <n>
//   VmMpProbe: <step> <status> bsp <n> mask 0x<processors that ran>
//   VmMpProbe: done
//
// Procedures run on the APs with a record on the caller's stack; each AP
// sets its number's bit in the mask, and the record keeps the most that
// ran at once.
#include <Library/DebugLib.h>
#include <Pi/PiPeiCis.h>
#include <Ppi/MpServices.h>

namespace {

const EFI_GUID kPiGuid = EFI_PEI_MP_SERVICES_PPI_GUID;
const EFI_GUID kExtGuid = MP_SERVICES_EXT_PPI_GUID;

struct Record {
  MP_SERVICES_EXT_PPI *Ext;
  volatile UINT32 Mask;
  volatile UINT32 Inside;
  volatile UINT32 Most;
};

VOID EFIAPI Mark(VOID *Argument) {
  Record *R = (Record *)Argument;
  UINTN Number = 0;
  if (R->Ext->WhoAmI(R->Ext, &Number) != EFI_SUCCESS) {
    return;
  }
  UINT32 Now = __atomic_add_fetch(&R->Inside, 1, __ATOMIC_SEQ_CST);
  UINT32 Most = __atomic_load_n(&R->Most, __ATOMIC_RELAXED);
  while (Now > Most && !__atomic_compare_exchange_n(&R->Most, &Most, Now, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
  }
  // Long enough for the others to start alongside.
  for (volatile UINT32 I = 0; I < 200000; I = I + 1) {
    __builtin_ia32_pause();
  }
  __atomic_fetch_or(&R->Mask, 1u << Number, __ATOMIC_SEQ_CST);
  __atomic_sub_fetch(&R->Inside, 1, __ATOMIC_SEQ_CST);
}

// Never returns: only the INIT of a time-out ends it.
VOID EFIAPI Spin(VOID *) {
  for (;;) {
    __builtin_ia32_pause();
  }
}

struct Probe {
  const EFI_PEI_SERVICES **Services;
  EFI_PEI_MP_SERVICES_PPI *Pi;
  MP_SERVICES_EXT_PPI *Ext;
  Record R;

  UINTN Bsp() {
    UINTN N = ~(UINTN)0;
    (VOID)Pi->WhoAmI(Services, Pi, &N);
    return N;
  }
  VOID Report(const CHAR8 *Step, EFI_STATUS Status) {
    DEBUG((DEBUG_INFO, "VmMpProbe: %a %r bsp %d mask 0x%x most %d\n", Step, Status, Bsp(), R.Mask, R.Most));
    R.Mask = 0;
    R.Most = 0;
  }
};

}  // namespace

EFI_IMAGE_ENTRY EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  Probe P = {};
  P.Services = PeiServices;
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &kPiGuid, 0, NULL, (VOID **)&P.Pi);
  if (!EFI_ERROR(Status)) {
    Status = (*PeiServices)->LocatePpi(PeiServices, &kExtGuid, 0, NULL, (VOID **)&P.Ext);
  }
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "VmMpProbe: no MP services: %r\n", Status));
    return Status;
  }
  P.R.Ext = P.Ext;
  UINTN Count = 0, Enabled = 0;
  Status = P.Pi->GetNumberOfProcessors(PeiServices, P.Pi, &Count, &Enabled);
  DEBUG((DEBUG_INFO, "VmMpProbe: count %d enabled %d %r\n", Count, Enabled, Status));
  UINTN Last = Count - 1;

  P.Report("all-aps", P.Pi->StartupAllAPs(PeiServices, P.Pi, Mark, FALSE, 0, &P.R));
  P.Report("all-aps-single", P.Pi->StartupAllAPs(PeiServices, P.Pi, Mark, TRUE, 0, &P.R));
  P.Report("run-all", P.Ext->RunOnAllCpus(P.Ext, Mark, 0, &P.R));
  P.Report("this-ap", P.Pi->StartupThisAP(PeiServices, P.Pi, Mark, Last, 0, &P.R));
  P.Report("this-ap-bsp", P.Pi->StartupThisAP(PeiServices, P.Pi, Mark, 0, 0, &P.R));
  P.Report("timeout", P.Pi->StartupThisAP(PeiServices, P.Pi, Spin, Last, 50000, &P.R));
  P.Report("after-timeout", P.Pi->StartupThisAP(PeiServices, P.Pi, Mark, Last, 0, &P.R));
  P.Report("all-timeout", P.Pi->StartupAllAPs(PeiServices, P.Pi, Spin, FALSE, 50000, &P.R));
  P.Report("after-all-timeout", P.Pi->StartupAllAPs(PeiServices, P.Pi, Mark, FALSE, 0, &P.R));

  P.Report("disable", P.Pi->EnableDisableAP(PeiServices, P.Pi, 1, FALSE, NULL));
  (VOID)P.Pi->GetNumberOfProcessors(PeiServices, P.Pi, &Count, &Enabled);
  DEBUG((DEBUG_INFO, "VmMpProbe: count %d enabled %d %r\n", Count, Enabled, EFI_SUCCESS));
  P.Report("all-aps-disabled", P.Pi->StartupAllAPs(PeiServices, P.Pi, Mark, FALSE, 0, &P.R));
  P.Report("switch-to-disabled", P.Pi->SwitchBSP(PeiServices, P.Pi, 1, TRUE));
  P.Report("enable", P.Pi->EnableDisableAP(PeiServices, P.Pi, 1, TRUE, NULL));
  P.Report("all-aps-enabled", P.Pi->StartupAllAPs(PeiServices, P.Pi, Mark, FALSE, 0, &P.R));

  // QEMU keeps the BSP bit on the processor that had it at reset, so the
  // role cannot move there; the refusal must leave every service working.
  P.Report("switch", P.Pi->SwitchBSP(PeiServices, P.Pi, Last, TRUE));
  P.Report("all-aps-switched", P.Pi->StartupAllAPs(PeiServices, P.Pi, Mark, FALSE, 0, &P.R));
  P.Report("this-ap-switched", P.Ext->StartupThisAP(P.Ext, Mark, Last, 0, &P.R));
  DEBUG((DEBUG_INFO, "VmMpProbe: done\n"));
  return EFI_SUCCESS;
}
