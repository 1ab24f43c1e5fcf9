// The S3 resume PPI: what the DXE loader calls in place of the driver phase
// when the boot mode is an S3 resume.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_PEI_S3_RESUME2_PPI_GUID {0x6D582DBC, 0xDB85, 0x4514, {0x8F, 0xCC, 0x5A, 0xDF, 0x62, 0x27, 0xB1, 0x47}}

struct EFI_PEI_S3_RESUME2_PPI;

// Does not return when the resume reaches a waking vector.
typedef EFI_STATUS(EFIAPI *EFI_PEI_S3_RESUME_PPI_RESTORE_CONFIG2)(EFI_PEI_S3_RESUME2_PPI *This);

struct EFI_PEI_S3_RESUME2_PPI {
  EFI_PEI_S3_RESUME_PPI_RESTORE_CONFIG2 S3RestoreConfig2;
};
