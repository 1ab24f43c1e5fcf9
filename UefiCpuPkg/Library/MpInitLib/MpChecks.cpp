// The refusals of the MP services' workers, before any of them acts.
#include <Library/LocalApicLib.h>
#include <Library/MpInitLib.h>

#include "MpCpu.h"


// Decides whether a request to run a procedure, enable or disable a processor, or move the boot
// role may go ahead, and answers with the status that refuses it. The checks only read: the
// caller's BSP bit, the processor number and the run states. The first failing test wins, so the
// order of tests fixes which status a doubly wrong call gets. A number is compared with CpuCount
// before it indexes a run state.
EFI_STATUS RunOnProcessorsCheck(const MP_INIT_DATA *CpuMpData, EFI_AP_PROCEDURE Procedure, BOOLEAN SkipBsp) {
  if (CpuMpData->CpuCount == 1 && SkipBsp) {
    return EFI_NOT_STARTED;
  }
  if (Procedure == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!MpOnBsp()) {
    return EFI_DEVICE_ERROR;
  }
  BOOLEAN AnyEnabled = FALSE;
  for (UINTN I = 0; I < CpuMpData->CpuCount; I++) {
    if (I == CpuMpData->BspIndex) {
      continue;
    }
    UINT32 State = MpStateOf(CpuMpData, I);
    // One AP still at work refuses the whole call: states idle, disabled, busy give EFI_NOT_READY
    // although the first AP could run.
    if (State != CpuStateDisabled && State != CpuStateIdle) {
      return EFI_NOT_READY;
    }
    if (State != CpuStateDisabled) {
      AnyEnabled = TRUE;
    }
  }
  // Without SkipBsp the call passes even when no AP is enabled.
  if (!AnyEnabled && SkipBsp) {
    return EFI_NOT_STARTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS RunOnOneApCheck(const MP_INIT_DATA *CpuMpData, EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber) {
  if (!MpOnBsp()) {
    return EFI_DEVICE_ERROR;
  }
  if (ProcessorNumber >= CpuMpData->CpuCount) {
    return EFI_NOT_FOUND;
  }
  if (Procedure == nullptr || ProcessorNumber == CpuMpData->BspIndex ||
      MpStateOf(CpuMpData, ProcessorNumber) == CpuStateDisabled) {
    return EFI_INVALID_PARAMETER;
  }
  if (MpStateOf(CpuMpData, ProcessorNumber) != CpuStateIdle) {
    return EFI_NOT_READY;
  }
  return EFI_SUCCESS;
}

EFI_STATUS SetApEnabledCheck(const MP_INIT_DATA *CpuMpData, UINTN ProcessorNumber, BOOLEAN EnableAP) {
  if (!MpOnBsp()) {
    return EFI_DEVICE_ERROR;
  }
  if (ProcessorNumber == CpuMpData->BspIndex) {
    return EFI_INVALID_PARAMETER;
  }
  if (ProcessorNumber >= CpuMpData->CpuCount) {
    return EFI_NOT_FOUND;
  }
  // Enabling is never refused for the AP's state; disabling is, from the moment work is handed
  // over until its finished state is cleared.
  if (!EnableAP) {
    UINT32 State = MpStateOf(CpuMpData, ProcessorNumber);
    if (State == CpuStateReady || State == CpuStateBusy || State == CpuStateFinished) {
      return EFI_NOT_READY;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS MoveBspRoleCheck(const MP_INIT_DATA *CpuMpData, UINTN ProcessorNumber) {
  if (!MpOnBsp()) {
    return EFI_DEVICE_ERROR;
  }
  if (ProcessorNumber >= CpuMpData->CpuCount) {
    return EFI_NOT_FOUND;
  }
  if (MpStateOf(CpuMpData, ProcessorNumber) == CpuStateDisabled || ProcessorNumber == CpuMpData->BspIndex) {
    return EFI_INVALID_PARAMETER;
  }
  if (MpStateOf(CpuMpData, ProcessorNumber) == CpuStateBusy) {
    return EFI_NOT_READY;
  }
  return EFI_SUCCESS;
}
