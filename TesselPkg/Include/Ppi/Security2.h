// The platform's verdict on an image before the core runs it.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_PEI_SECURITY2_PPI_GUID {0xDCD0BE23, 0x9586, 0x40F4, {0xB6, 0x43, 0x06, 0x52, 0x2C, 0xED, 0x4E, 0xDE}}

typedef struct _EFI_PEI_SECURITY2_PPI EFI_PEI_SECURITY2_PPI;

// A TRUE DeferExecution keeps the module from running now.
typedef EFI_STATUS(EFIAPI *EFI_PEI_SECURITY_AUTHENTICATION_STATE)(const EFI_PEI_SERVICES **PeiServices,
                                                                  const EFI_PEI_SECURITY2_PPI *This,
                                                                  UINT32 AuthenticationStatus,
                                                                  EFI_PEI_FV_HANDLE FvHandle,
                                                                  EFI_PEI_FILE_HANDLE FileHandle,
                                                                  BOOLEAN *DeferExecution);

struct _EFI_PEI_SECURITY2_PPI {
  EFI_PEI_SECURITY_AUTHENTICATION_STATE AuthenticationState;
};

// Authentication status bits of sections and volumes.
#define EFI_AUTH_STATUS_PLATFORM_OVERRIDE 0x01
#define EFI_AUTH_STATUS_IMAGE_SIGNED 0x02
#define EFI_AUTH_STATUS_NOT_TESTED 0x04
#define EFI_AUTH_STATUS_TEST_FAILED 0x08
