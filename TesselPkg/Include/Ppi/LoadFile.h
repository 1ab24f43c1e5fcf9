// Loading a module's image out of its file.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_PEI_LOAD_FILE_PPI_GUID {0xB9E0ABFE, 0x5979, 0x4914, {0x97, 0x7F, 0x6D, 0xEE, 0x78, 0xC2, 0x78, 0xA6}}

typedef struct _EFI_PEI_LOAD_FILE_PPI EFI_PEI_LOAD_FILE_PPI;

typedef EFI_STATUS(EFIAPI *EFI_PEI_LOAD_FILE)(const EFI_PEI_LOAD_FILE_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                              EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                              EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState);

struct _EFI_PEI_LOAD_FILE_PPI {
  EFI_PEI_LOAD_FILE LoadFile;
};
