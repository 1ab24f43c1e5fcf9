// Offered by the phase before: the volume that holds the early-phase core.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_PEI_CORE_FV_LOCATION_PPI_GUID {0x52888EAE, 0x5B10, 0x47D0, {0xA8, 0x7F, 0xB8, 0x22, 0xAB, 0xA0, 0xCA, 0xF4}}

typedef struct {
  VOID *PeiCoreFvLocation;
} EFI_PEI_CORE_FV_LOCATION_PPI;
