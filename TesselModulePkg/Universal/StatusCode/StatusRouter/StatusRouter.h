// The status code router: the status code PPI that hands every report to the
// registered handlers, and the handler-registration PPI.
#pragma once

#include <Guid/StatusCodeHobs.h>
#include <Pi/PiPeiCis.h>
#include <Ppi/ReportStatusCodeHandler.h>
#include <Ppi/StatusCode.h>

EFI_IMAGE_ENTRY EFI_STATUS EFIAPI StatusRouterEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                    const EFI_PEI_SERVICES **PeiServices);

// Calls every registered handler with the report, in list order; their
// results are ignored. A report made while a dispatch runs (a handler that
// reports) reaches no handler and gives EFI_ABORTED.
EFI_STATUS EFIAPI StatusCodeDispatch(const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE CodeType,
                                     EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
                                     const EFI_STATUS_CODE_DATA *Data);

// EFI_INVALID_PARAMETER for NULL, EFI_ALREADY_STARTED when Callback is in a
// slot already.
EFI_STATUS EFIAPI RscHandlerRegister(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
// Clears the first slot holding Callback; EFI_NOT_FOUND when none does.
EFI_STATUS EFIAPI RscHandlerUnregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback);

// A new, empty packet at the end of the HOB list; NULL (after the assertion)
// when no HOB can be created.
RSC_HANDLER_PACKET *RscPacketCreate(VOID);
