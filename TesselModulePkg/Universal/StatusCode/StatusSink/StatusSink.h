// The status sink: a handler that keeps the last status codes in a ring
// inside a GUID HOB, which the driver phase inherits.
#pragma once

#include <Guid/StatusCodeHobs.h>
#include <Pi/PiPeiCis.h>

EFI_IMAGE_ENTRY EFI_STATUS EFIAPI StatusSinkEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                  const EFI_PEI_SERVICES **PeiServices);

// Writes {CodeType, Value, Instance} into the next record of the log;
// CallerId and Data are not kept. A missing log is an assertion and gives
// EFI_NOT_FOUND.
EFI_STATUS EFIAPI StatusCodeMemoryLog(const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE CodeType,
                                      EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
                                      const EFI_STATUS_CODE_DATA *Data);
