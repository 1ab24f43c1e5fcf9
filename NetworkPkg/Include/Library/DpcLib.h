// Deferred procedure calls for the network drivers: completions that arrive
// at TPL_NOTIFY queue their real work here, to run at TPL_CALLBACK.
#pragma once

#include <Protocol/Dpc.h>
#include <Uefi.h>

// Finds the protocol; every image that uses the calls below runs it once at
// its start. A missing protocol is the assertion "!EFI_ERROR (Status)".
EFI_STATUS EFIAPI DpcLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

EFI_STATUS NetDpcQueue(EFI_DPC_PROCEDURE Procedure, VOID *Context);
// Runs what has been queued so far; callers rely on it having run on return.
EFI_STATUS NetDpcDispatch(VOID);
