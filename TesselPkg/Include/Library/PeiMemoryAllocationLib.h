// Memory of the early phase through the core's services: pages, and pool
// carved from the HOB list. Early-phase pool is never freed.
#pragma once

#include <Uefi.h>
#include <Pi/PiPeiCis.h>

// The AllocatePages service. EFI_NOT_AVAILABLE_YET without a services
// pointer.
EFI_STATUS EarlyAllocatePages(EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);

// The AllocatePool service; NULL on any failure.
VOID *EarlyAllocatePool(UINTN Size);
// The same, zero-filled.
VOID *EarlyAllocateZeroPool(UINTN Size);
// A pool copy of Size bytes of Source. A NULL Source, or a range that runs
// past the top of the address space, is an assertion and gives NULL.
VOID *EarlyAllocateCopyPool(UINTN Size, const VOID *Source);
