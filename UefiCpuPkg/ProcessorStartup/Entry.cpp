// The module's entry point.
#include "ProcessorStartup.h"

EFI_IMAGE_ENTRY EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                                     const EFI_PEI_SERVICES **PeiServices) {
  return ProcessorStartupEntry(FileHandle, PeiServices);
}
