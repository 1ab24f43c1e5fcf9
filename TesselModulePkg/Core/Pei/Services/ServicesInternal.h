// What the services part and the dispatcher share beyond PeiCore.h: the
// services pointer kept below the IDT, and GUID comparison.
#pragma once

#include "PeiCore.h"

#include <Library/PeiServicesLib.h>

// GUIDs inside descriptors and expressions may sit at any alignment.
inline BOOLEAN PeiGuidEqual(const EFI_GUID *A, const EFI_GUID *B) {
  return (A != NULL && B != NULL && PeiFvGuidEqual(A, B)) ? TRUE : FALSE;
}

// The record behind the pointer below the IDT, for the services that get no
// services argument. NULL (after the assertion) when it is not a record.
inline PEI_DISPATCHER_STATE *PeiCurrentState(VOID) { return PeiStateFromServices(GetServicesPointer()); }

// Members of the services table served here (StatusServices.cpp, CpuIo.cpp).
EFI_STATUS EFIAPI PeiReportStatusCode(const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                      EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
                                      const EFI_STATUS_CODE_DATA *Data);
EFI_STATUS EFIAPI PeiResetSystem(const EFI_PEI_SERVICES **PeiServices);
VOID EFIAPI PeiResetSystem2(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData);
EFI_PEI_CPU_IO_PPI *PeiPlaceholderCpuIo(VOID);
EFI_PEI_PCI_CFG2_PPI *PeiPlaceholderPciCfg(VOID);
