// The loader of the driver phase: the last PPI the early-phase core calls.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_DXE_IPL_PPI_GUID {0x0AE8CE5D, 0xE448, 0x4437, {0xA8, 0xD7, 0xEB, 0xF5, 0xF1, 0x94, 0xF7, 0x31}}

typedef struct _EFI_DXE_IPL_PPI EFI_DXE_IPL_PPI;

typedef EFI_STATUS(EFIAPI *EFI_DXE_IPL_ENTRY)(const EFI_DXE_IPL_PPI *This, EFI_PEI_SERVICES **PeiServices,
                                              VOID *HobList);

struct _EFI_DXE_IPL_PPI {
  EFI_DXE_IPL_ENTRY Entry;
};
