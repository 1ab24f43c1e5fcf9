// Decoding of compression sections, offered by a platform module.
#pragma once

#include <Pi/PiPeiCis.h>

// A one-member table: its caller passes the table itself as This along with a compression section,
// and receives the expanded data's address and size through OutputBuffer and OutputSize.
typedef struct _EFI_PEI_DECOMPRESS_PPI EFI_PEI_DECOMPRESS_PPI;

typedef EFI_STATUS(EFIAPI *EFI_PEI_DECOMPRESS_DECOMPRESS)(const EFI_PEI_DECOMPRESS_PPI *This,
                                                          const EFI_COMPRESSION_SECTION *InputSection,
                                                          VOID **OutputBuffer, UINTN *OutputSize);

struct _EFI_PEI_DECOMPRESS_PPI {
  EFI_PEI_DECOMPRESS_DECOMPRESS Decompress;
};
