// What the files of the runtime component share among themselves. The
// EFIAPI members are thin wrappers over these.
#pragma once

#include <Uefi.h>

namespace Host::Runtime {

void ResetVariables();
void ResetTime();

EFI_STATUS VariableGet(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                       UINTN *DataSize, VOID *Data);
EFI_STATUS VariableNextName(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid);
EFI_STATUS VariableSet(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                       UINTN DataSize, const VOID *Data);
EFI_STATUS VariableQueryInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                             UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize);

EFI_STATUS TimeGet(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
EFI_STATUS TimeSet(const EFI_TIME *Time);

}  // namespace Host::Runtime
