// Who the processors are: counts, descriptions and the caller's own number.
#include <Library/LocalApicLib.h>
#include <Library/MpInitLib.h>

#include "MpCpu.h"


// Ties APIC ids to positions in the record and reports on processors by position. The search
// compares the id of the processor it runs on with the entries up to CpuCount, so an answer holds
// only until the entries are reordered; without a match the output is left alone. Counting and
// describing are refused to callers other than the boot processor, while asking for one's own
// number is open to APs too.
EFI_STATUS FindOwnProcessorNumber(const MP_INIT_DATA *CpuMpData, UINTN *ProcessorNumber) {
  UINT32 Own = ApicIdRead();
  for (UINT32 I = 0; I < CpuMpData->CpuCount; I++) {
    if (CpuMpData->CpuInfoInHob[I].ApicId == Own) {
      *ProcessorNumber = I;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS CountProcessors(const MP_INIT_DATA *CpuMpData, UINTN *NumberOfProcessors,
                           UINTN *NumberOfEnabledProcessors) {
  if (!MpOnBsp()) {
    return EFI_DEVICE_ERROR;
  }
  UINTN Enabled = 0;
  for (UINT32 I = 0; I < CpuMpData->CpuCount; I++) {
    // Enabled means anything but disabled, so a busy AP counts, and so does the boot processor's
    // own entry.
    if (CpuMpData->RunStates[I].RunState != CpuStateDisabled) {
      Enabled++;
    }
  }
  *NumberOfProcessors = CpuMpData->CpuCount;
  *NumberOfEnabledProcessors = Enabled;
  return EFI_SUCCESS;
}

EFI_STATUS DescribeProcessor(const MP_INIT_DATA *CpuMpData, UINTN ProcessorNumber, EFI_PROCESSOR_INFORMATION *Buffer,
                             UINT32 *SelfTestResult) {
  if (!MpOnBsp()) {
    return EFI_DEVICE_ERROR;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (ProcessorNumber >= CpuMpData->CpuCount) {
    return EFI_NOT_FOUND;
  }
  const CPU_INFO_IN_HOB &Info = CpuMpData->CpuInfoInHob[ProcessorNumber];
  const AP_RUN_STATE &Run = CpuMpData->RunStates[ProcessorNumber];
  UINT32 ApicId = Info.ApicId;
  Buffer->ProcessorId = ApicId;
  Buffer->StatusFlag = 0;
  if (ProcessorNumber == CpuMpData->BspIndex) {
    Buffer->StatusFlag |= PROCESSOR_AS_BSP_BIT;
  }
  if (Run.RunState != CpuStateDisabled) {
    Buffer->StatusFlag |= PROCESSOR_ENABLED_BIT;
  }
  // Health is independent of the enabled bit: a disabled AP whose self-test value was 0 still
  // reports healthy.
  if (Run.Healthy) {
    Buffer->StatusFlag |= PROCESSOR_HEALTH_STATUS_BIT;
  }
  ApicLocation(ApicId, &Buffer->Location.Package, &Buffer->Location.Core, &Buffer->Location.Thread);
  if (SelfTestResult != nullptr) {
    *SelfTestResult = Info.SelfTestResult;
  }
  return EFI_SUCCESS;
}

EFI_STATUS IdentifySelf(const MP_INIT_DATA *CpuMpData, UINTN *ProcessorNumber) {
  // Refused here because the search writes through the pointer unchecked.
  if (ProcessorNumber == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FindOwnProcessorNumber(CpuMpData, ProcessorNumber);
}
