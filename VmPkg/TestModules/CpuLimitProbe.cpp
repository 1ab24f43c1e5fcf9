// Lowers the number of processors the machine may hold (token 9) below the
// number QEMU starts, after the machine start-up module has set it and
// before ProcessorStartup sizes its buffers by it: the processors beyond it
// must park without touching them.
//
//   VmCpuLimit: token 9 = <value>
#include <Library/DebugLib.h>
#include <Pi/PiPeiCis.h>
#include <Ppi/ConfigDb.h>

namespace {
const EFI_GUID kFullPpiGuid = PCD_FULL_PPI_GUID;
}  // namespace

EFI_IMAGE_ENTRY EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  PCD_FULL_PPI *Pcd = NULL;
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &kFullPpiGuid, 0, NULL, (VOID **)&Pcd);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "VmCpuLimit: no configuration database: %r\n", Status));
    return Status;
  }
  Status = Pcd->Set32(9, PROBE_MAX_CPUS);
  DEBUG((DEBUG_INFO, "VmCpuLimit: token 9 = %d (%r)\n", Pcd->Get32(9), Status));
  return Status;
}
