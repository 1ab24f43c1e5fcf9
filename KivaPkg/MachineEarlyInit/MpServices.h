// The multi-processor services PPI, as far as this module calls it.
#pragma once

#include <Pi/PiPeiCis.h>

// Declares just enough of the MP services PPI to run a procedure on the other processors through
// StartupAllAPs.
#define EFI_PEI_MP_SERVICES_PPI_GUID \
  {0xEE16160A, 0xE8BE, 0x47A6, {0x82, 0x0A, 0xC6, 0x90, 0x0D, 0xB0, 0x25, 0x0A}}

typedef VOID(EFIAPI *EFI_AP_PROCEDURE)(VOID *Buffer);
typedef struct _EFI_PEI_MP_SERVICES_PPI EFI_PEI_MP_SERVICES_PPI;
typedef EFI_STATUS(EFIAPI *EFI_PEI_MP_SERVICES_STARTUP_ALL_APS)(const EFI_PEI_SERVICES **PeiServices,
                                                               EFI_PEI_MP_SERVICES_PPI *This,
                                                               EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                                                               UINTN TimeoutInMicroSeconds, VOID *ProcedureArgument);
// The layout is a binary interface shared with the PPI's producer. The untyped pointers hold the
// places of uncalled services, so the member order must stay as it is.
struct _EFI_PEI_MP_SERVICES_PPI {
  VOID *GetNumberOfProcessors;
  VOID *GetProcessorInfo;
  EFI_PEI_MP_SERVICES_STARTUP_ALL_APS StartupAllAPs;
  VOID *StartupThisAP;
  VOID *SwitchBSP;
  VOID *EnableDisableAP;
  VOID *WhoAmI;
};
