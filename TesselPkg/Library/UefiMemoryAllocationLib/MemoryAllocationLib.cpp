// Pool wrappers over the boot services.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Allocations all go through this one AllocatePool call, so they share the boot services data type
// and report failure as NULL without asserting. Frees do the opposite: they return nothing and
// assert when the boot service refuses.
VOID *PoolAllocRaw(UINTN AllocationSize) {
  VOID *Memory = NULL;
  EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, AllocationSize, &Memory);
  return EFI_ERROR(Status) ? NULL : Memory;
}

VOID *PoolAlloc(UINTN AllocationSize) { return PoolAllocRaw(AllocationSize); }

VOID *PoolAllocZero(UINTN AllocationSize) {
  VOID *Memory = PoolAlloc(AllocationSize);
  if (Memory != NULL) {
    MemZero(Memory, AllocationSize);
  }
  return Memory;
}

VOID *PoolAllocCopy(UINTN AllocationSize, const VOID *Buffer) {
  if (Buffer == NULL) {
    ASSERT_TEXT(FALSE, "Buffer != ((void *) 0)");
    return NULL;
  }
  // The right side counts the bytes from Buffer to the top of the address space: for a Buffer at
  // MAX_ADDRESS - 3 it is 4, so a size of 5 is refused.
  if (AllocationSize > MAX_ADDRESS - (UINTN)Buffer + 1) {
    ASSERT_TEXT(FALSE, "AllocationSize <= (" DEBUG_MAX_ADDRESS_TEXT " - (UINTN) Buffer + 1)");
    return NULL;
  }
  VOID *Memory = PoolAlloc(AllocationSize);
  if (Memory != NULL) {
    MemCopy(Memory, Buffer, AllocationSize);
  }
  return Memory;
}

VOID *PoolRealloc(UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  // On failure OldBuffer is neither freed nor changed and still belongs to the caller.
  VOID *NewBuffer = PoolAllocZero(NewSize);
  if (NewBuffer != NULL && OldBuffer != NULL) {
    // Growing from 4 to 8 copies 4 bytes and leaves the last 4 zero; shrinking from 8 to 4 drops
    // the tail.
    MemCopy(NewBuffer, OldBuffer, MIN(OldSize, NewSize));
    PoolFree(OldBuffer);
  }
  return NewBuffer;
}

VOID PoolFree(VOID *Buffer) {
  EFI_STATUS Status = gBS->FreePool(Buffer);
  ASSERT_EFI_ERROR(Status);
}

VOID PagesFree(VOID *Buffer, UINTN Pages) {
  if (Pages == 0) {
    ASSERT_TEXT(FALSE, "Pages != 0");
    return;
  }
  EFI_STATUS Status = gBS->FreePages((EFI_PHYSICAL_ADDRESS)(UINTN)Buffer, Pages);
  ASSERT_EFI_ERROR(Status);
}
