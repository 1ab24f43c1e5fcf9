// The driver's entry: the early phase's database must be this registry's.
#include "ConfigDbService.h"
#include "PlatformTokens.h"

EFI_IMAGE_ENTRY EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return ConfigDbServiceStart(ImageHandle, SystemTable, CONFIG_DB_EARLY_TOKEN_COUNT);
}
