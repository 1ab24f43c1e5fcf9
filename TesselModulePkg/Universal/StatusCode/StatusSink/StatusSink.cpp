// The memory log of status codes.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiHobLib.h>
#include <Ppi/ReportStatusCodeHandler.h>

#include "StatusSink.h"

namespace {

constexpr EFI_GUID kLogGuid = STATUS_LOG_PACKET_GUID;
constexpr EFI_GUID kRscHandlerPpiGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;

// The log in the first GUID HOB of its name, or NULL.
STATUS_LOG_PACKET *FindLog(VOID *HobList) {
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = (UINT8 *)NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, HobList);
  while (Hob.Raw != NULL) {
    if (Hob.Guid->Name == kLogGuid) {
      // A HOB of the name too short for the log is not one.
      if (GET_HOB_LENGTH(Hob) < sizeof(EFI_HOB_GUID_TYPE) + sizeof(STATUS_LOG_PACKET)) {
        return NULL;
      }
      return (STATUS_LOG_PACKET *)(Hob.Guid + 1);
    }
    Hob.Raw = (UINT8 *)NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, GET_NEXT_HOB(Hob));
  }
  return NULL;
}

}  // namespace

EFI_STATUS EFIAPI StatusCodeMemoryLog(const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE CodeType,
                                      EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
                                      const EFI_STATUS_CODE_DATA *Data) {
  VOID *HobList = NULL;
  EFI_STATUS Status = (*PeiServices)->GetHobList(PeiServices, &HobList);
  ASSERT_EFI_ERROR(Status);
  ASSERT_TEXT(HobList != NULL, "HobList != ((void *) 0)");
  if (EFI_ERROR(Status) || HobList == NULL) {
    return EFI_NOT_AVAILABLE_YET;
  }
  STATUS_LOG_PACKET *Log = FindLog(HobList);
  ASSERT_TEXT(Log != NULL, "Hob.Raw != ((void *) 0)");
  if (Log == NULL) {
    return EFI_NOT_FOUND;
  }
  // The record index stays inside the ring whatever the header holds.
  UINT32 Capacity = Log->RecordCapacity;
  if (Capacity == 0 || Capacity > STATUS_LOG_RECORD_COUNT) {
    Capacity = STATUS_LOG_RECORD_COUNT;
  }
  UINT32 Index = Log->NextRecord < Capacity ? Log->NextRecord : 0;
  Log->Records[Index] = {CodeType, Value, Instance};
  Log->NextRecord = (UINT16)(Index + 1);
  if (Log->NextRecord == Capacity) {
    Log->WrapCount++;
    Log->NextRecord = 0;
  }
  return EFI_SUCCESS;
}

EFI_IMAGE_ENTRY EFI_STATUS EFIAPI StatusSinkEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                  const EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_RSC_HANDLER_PPI *Handlers = NULL;
  EFI_STATUS Status =
      (*PeiServices)->LocatePpi(PeiServices, &kRscHandlerPpiGuid, 0, NULL, (VOID **)&Handlers);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status) || Handlers == NULL) {
    return EFI_NOT_FOUND;
  }

  auto *Hob = (EFI_HOB_GUID_TYPE *)EarlyCreateHob(EFI_HOB_TYPE_GUID_EXTENSION, STATUS_LOG_PACKET_HOB_LENGTH);
  if (Hob == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Hob->Name = kLogGuid;
  auto *Log = (STATUS_LOG_PACKET *)(Hob + 1);
  // CreateHob leaves the body as it was; records never written read as zero
  // in the next phase instead.
  MemZero(Log, STATUS_LOG_PACKET_HOB_LENGTH - sizeof(EFI_HOB_GUID_TYPE));
  Log->WrapCount = 0;
  Log->NextRecord = 0;
  Log->RecordCapacity = STATUS_LOG_RECORD_COUNT;

  Status = Handlers->Register(StatusCodeMemoryLog);
  ASSERT_EFI_ERROR(Status);
  return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
}
