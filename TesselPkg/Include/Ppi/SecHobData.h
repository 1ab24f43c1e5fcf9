// Offered by the phase before: HOBs it built, appended behind the core's.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_SEC_HOB_DATA_PPI_GUID {0x3EBDAF20, 0x6667, 0x40D8, {0xB4, 0xEE, 0xF5, 0x99, 0x9A, 0xC1, 0xB7, 0x1F}}

typedef struct _EFI_SEC_HOB_DATA_PPI EFI_SEC_HOB_DATA_PPI;

typedef EFI_STATUS(EFIAPI *EFI_SEC_HOB_DATA_GET)(const EFI_SEC_HOB_DATA_PPI *This, EFI_HOB_GENERIC_HEADER **HobList);

struct _EFI_SEC_HOB_DATA_PPI {
  EFI_SEC_HOB_DATA_GET GetHobs;
};
