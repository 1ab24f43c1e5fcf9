// Deferred procedure calls: work queued at a task priority level and run
// when the level drops below it or when somebody dispatches.
#pragma once

#include <Uefi.h>

#define EFI_DPC_PROTOCOL_GUID \
  { 0x480F8AE9, 0x0C46, 0x4AA9, { 0xBC, 0x89, 0xDB, 0x9F, 0xBA, 0x61, 0x98, 0x06 } }
inline constexpr EFI_GUID gEfiDpcProtocolGuid = EFI_DPC_PROTOCOL_GUID;

typedef struct _EFI_DPC_PROTOCOL EFI_DPC_PROTOCOL;

typedef VOID(EFIAPI *EFI_DPC_PROCEDURE)(VOID *DpcContext);
typedef EFI_STATUS(EFIAPI *EFI_DPC_QUEUE_DPC)(EFI_DPC_PROTOCOL *This, EFI_TPL DpcTpl,
                                              EFI_DPC_PROCEDURE DpcProcedure, VOID *DpcContext);
// EFI_SUCCESS when at least one procedure ran, EFI_NOT_FOUND when none was due.
typedef EFI_STATUS(EFIAPI *EFI_DPC_DISPATCH_DPC)(EFI_DPC_PROTOCOL *This);

struct _EFI_DPC_PROTOCOL {
  EFI_DPC_QUEUE_DPC QueueDpc;
  EFI_DPC_DISPATCH_DPC DispatchDpc;
};
EFI_SIZE(EFI_DPC_PROTOCOL, 16, 8);
