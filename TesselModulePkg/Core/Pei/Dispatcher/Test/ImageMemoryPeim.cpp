// The permanent memory of a host run whose modules are real images: the
// host maps it at a fixed address (given at build time) before the run, as
// a memory controller would have it present, and this module installs it.
#include <Library/DebugLib.h>
#include <Pi/PiPeiCis.h>

EFI_IMAGE_ENTRY EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  EFI_STATUS Status = (*PeiServices)->InstallPeiMemory(PeiServices, PEI_IMAGE_TEST_MEMORY_BASE, PEI_IMAGE_TEST_MEMORY_SIZE);
  DEBUG((DEBUG_INFO, "ImageMemoryPeim: 0x%lx bytes at 0x%lx: %r\n", (UINT64)PEI_IMAGE_TEST_MEMORY_SIZE,
         (UINT64)PEI_IMAGE_TEST_MEMORY_BASE, Status));
  return Status;
}
