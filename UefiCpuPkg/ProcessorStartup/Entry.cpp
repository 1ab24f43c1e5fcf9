// The module's entry point. The image's build chooses where the APs wait
// between procedures (AP_PARK_MODE: 1 halt loop, 2 MONITOR/MWAIT, 3 run
// loop).
#include "ProcessorStartup.h"

#ifndef AP_PARK_MODE
#define AP_PARK_MODE 1
#endif
static_assert(AP_PARK_MODE >= ApParkHaltLoop && AP_PARK_MODE <= ApParkRunLoop, "no such park mode");

EFI_IMAGE_ENTRY EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                                     const EFI_PEI_SERVICES **PeiServices) {
  ProcessorStartupSetParkMode(AP_PARK_MODE);
  return ProcessorStartupEntry(FileHandle, PeiServices);
}
