// Status codes and resets: the services forward to the PPIs that platform
// modules install, and the core's own reports go through the same service.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Ppi/Reset.h>
#include <Ppi/StatusCode.h>

#include "ServicesInternal.h"

namespace {

const EFI_GUID kStatusCodePpiGuid = EFI_PEI_STATUS_CODE_PPI_GUID;
const EFI_GUID kResetPpiGuid = EFI_PEI_RESET_PPI_GUID;
const EFI_GUID kReset2PpiGuid = EFI_PEI_RESET2_PPI_GUID;
const EFI_GUID kCoreFileGuid = PEI_CORE_FILE_GUID;
const EFI_GUID kStatusDataGuid = PEI_STATUS_CODE_SPECIFIC_DATA_GUID;

// Room for the data the core attaches to its progress codes (a file handle).
constexpr UINTN kCoreStatusDataMax = 8;

// Header and data lie back to back, so a status PPI that is handed only the header's address finds
// the data right behind it.
struct CoreStatusRecord {
  EFI_STATUS_CODE_DATA Header;
  UINT8 Data[kCoreStatusDataMax];
};
// 20 is two 16-bit sizes and a 16-byte GUID.
static_assert(OFFSET_OF(CoreStatusRecord, Data) == 20, "the data follows the 20-byte record header");

// The PPI is looked up on each report, so one installed or reinstalled later is picked up without
// any registration here. Instance 0 is the first match in the database.
EFI_STATUS ReportThroughPpi(const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                            EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
                            const EFI_STATUS_CODE_DATA *Data) {
  EFI_PEI_PROGRESS_CODE_PPI *Ppi = NULL;
  if (PeiLocatePpi(PeiServices, &kStatusCodePpiGuid, 0, NULL, reinterpret_cast<VOID **>(&Ppi)) != EFI_SUCCESS ||
      Ppi == NULL || Ppi->ReportStatusCode == NULL) {
    return EFI_NOT_AVAILABLE_YET;
  }
  return Ppi->ReportStatusCode(PeiServices, Type, Value, Instance, CallerId, Data);
}

BOOLEAN CoreStatusTypeEnabled(EFI_STATUS_CODE_TYPE Type) {
  // Progress, error and debug codes are all enabled.
  UINT32 Kind = Type & 0xFF;
  return (Kind == 1 || Kind == 2 || Kind == 3) ? TRUE : FALSE;
}

EFI_STATUS ReportCore(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, const EFI_STATUS_CODE_DATA *Data) {
  if (!CoreStatusTypeEnabled(Type)) {
    return EFI_UNSUPPORTED;
  }
  // The core's reports carry no services argument, so the pointer is taken from the slot below the
  // IDT.
  const EFI_PEI_SERVICES **PeiServices = GetServicesPointer();
  if (PeiServices == NULL) {
    return EFI_NOT_AVAILABLE_YET;
  }
  EFI_STATUS Status = ReportThroughPpi(PeiServices, Type, Value, 0, &kCoreFileGuid, Data);
  // Best effort: before the status router runs there is nobody to tell.
  return Status == EFI_NOT_AVAILABLE_YET ? EFI_SUCCESS : Status;
}

// Returns nothing, so a caller that gets control back can't tell a missing PPI from one whose
// reset returned. Only the missing one is reported as an error.
VOID ResetSystem2Of(const EFI_PEI_SERVICES **PeiServices, EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus,
                    UINTN DataSize, VOID *ResetData) {
  EFI_PEI_RESET2_PPI *Ppi = NULL;
  // The NULL test comes first because PeiLocatePpi would assert on a NULL services pointer.
  if (PeiServices != NULL &&
      PeiLocatePpi(PeiServices, &kReset2PpiGuid, 0, NULL, reinterpret_cast<VOID **>(&Ppi)) == EFI_SUCCESS &&
      Ppi != NULL && Ppi->ResetSystem != NULL) {
    Ppi->ResetSystem(ResetType, ResetStatus, DataSize, ResetData);
    return;
  }
  ReportCoreStatus(PEI_STATUS_ERROR_MINOR, PEI_EC_RESET_NOT_AVAILABLE);
}

} // namespace

EFI_STATUS EFIAPI PeiReportStatusCode(const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                      EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
                                      const EFI_STATUS_CODE_DATA *Data) {
  // Checked here because ReportThroughPpi turns every failed lookup into EFI_NOT_AVAILABLE_YET,
  // which would hide a bad services pointer.
  if (PeiStateFromServices(PeiServices) == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return ReportThroughPpi(PeiServices, Type, Value, Instance, CallerId, Data);
}

VOID EFIAPI PeiResetSystem2(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData) {
  ResetSystem2Of(GetServicesPointer(), ResetType, ResetStatus, DataSize, ResetData);
}

EFI_STATUS EFIAPI PeiResetSystem(const EFI_PEI_SERVICES **PeiServices) {
  if (PeiStateFromServices(PeiServices) == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ResetSystem2Of(PeiServices, EfiResetCold, EFI_SUCCESS, 0, NULL);
  // Only a platform without a reset 2 PPI (or one whose reset returned)
  // gets here.
  EFI_PEI_RESET_PPI *Ppi = NULL;
  if (PeiLocatePpi(PeiServices, &kResetPpiGuid, 0, NULL, reinterpret_cast<VOID **>(&Ppi)) == EFI_SUCCESS &&
      Ppi != NULL && Ppi->ResetSystem != NULL) {
    return Ppi->ResetSystem(PeiServices);
  }
  // With neither reset PPI installed this is the second report of the same error; ResetSystem2Of
  // has already made the first.
  ReportCoreStatus(PEI_STATUS_ERROR_MINOR, PEI_EC_RESET_NOT_AVAILABLE);
  return EFI_NOT_AVAILABLE_YET;
}

EFI_STATUS ReportCoreStatus(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  return ReportCore(Type, Value, NULL);
}

EFI_STATUS ReportCoreStatusWithData(EFI_STATUS_CODE_VALUE Value, const VOID *Data, UINTN Size) {
  // NULL data is accepted only with size 0. A size of 8 still fits the record, 9 is refused.
  if ((Data == NULL && Size != 0) || Size > kCoreStatusDataMax) {
    return EFI_INVALID_PARAMETER;
  }
  CoreStatusRecord Record;
  MemZero(&Record, sizeof(Record));
  Record.Header.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
  // The size counts the caller's bytes, not the room: 4 bytes of data give 4 here, and the zeroed
  // rest of the array is not announced.
  Record.Header.Size = static_cast<UINT16>(Size);
  Record.Header.Type = kStatusDataGuid;
  if (Size != 0) {
    MemCopy(Record.Data, Data, Size);
  }
  // The record lives on this stack frame, so a status PPI that wants to keep it must copy it
  // before returning.
  return ReportCore(PEI_STATUS_PROGRESS, Value, &Record.Header);
}
