// One of the modules whose dispatch order the QEMU boot checks: it says that
// it runs and installs the PPI it was built to install (PROBE_INSTALLS: 'A'
// or 'E', or none), which other probes' dependency expressions name.
#include <Library/DebugLib.h>
#include <Pi/PiPeiCis.h>

#include "../Include/VmTestPpis.h"

namespace {

#if defined(PROBE_INSTALLS_A)
const EFI_GUID kInstalled = VM_TEST_PPI_A_GUID;
#elif defined(PROBE_INSTALLS_E)
const EFI_GUID kInstalled = VM_TEST_PPI_E_GUID;
#endif

#if defined(PROBE_INSTALLS_A) || defined(PROBE_INSTALLS_E)
const EFI_PEI_PPI_DESCRIPTOR kDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                            (EFI_GUID *)&kInstalled, NULL};
#endif

}  // namespace

EFI_IMAGE_ENTRY EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  DEBUG((DEBUG_INFO, "VmOrder: %a dispatched\n", PROBE_NAME));
#if defined(PROBE_INSTALLS_A) || defined(PROBE_INSTALLS_E)
  EFI_STATUS Status = (*PeiServices)->InstallPpi(PeiServices, &kDescriptor);
  DEBUG((DEBUG_INFO, "VmOrder: %a installed %g: %r\n", PROBE_NAME, &kInstalled, Status));
  return Status;
#else
  return EFI_SUCCESS;
#endif
}
