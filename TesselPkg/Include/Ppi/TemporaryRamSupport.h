// Offered by the phase before: moves all of temporary RAM into permanent
// memory and continues on the moved stack.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID {0xDBE23AA9, 0xA345, 0x4B97, {0x85, 0xB6, 0xB2, 0x26, 0xF1, 0x61, 0x73, 0x89}}

typedef EFI_STATUS(EFIAPI *TEMPORARY_RAM_MIGRATION)(const EFI_PEI_SERVICES **PeiServices,
                                                    EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
                                                    EFI_PHYSICAL_ADDRESS PermanentMemoryBase, UINTN CopySize);

typedef struct {
  TEMPORARY_RAM_MIGRATION TemporaryRamMigration;
} EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI;
