// Decoding of GUID-defined sections: one PPI per section GUID, installed
// under that GUID.
#pragma once

#include <Pi/PiPeiCis.h>

typedef struct _EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI;

typedef EFI_STATUS(EFIAPI *EFI_PEI_EXTRACT_GUIDED_SECTION)(const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *This,
                                                           const VOID *InputSection, VOID **OutputBuffer,
                                                           UINTN *OutputSize, UINT32 *AuthenticationStatus);

struct _EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI {
  EFI_PEI_EXTRACT_GUIDED_SECTION ExtractSection;
};
