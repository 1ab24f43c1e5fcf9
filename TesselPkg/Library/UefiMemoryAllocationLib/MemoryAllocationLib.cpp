// Pool wrappers over the boot services.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

VOID *PoolAllocRaw(UINTN AllocationSize) {
  VOID *Memory = nullptr;
  EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, AllocationSize, &Memory);
  return EFI_ERROR(Status) ? nullptr : Memory;
}

VOID *PoolAlloc(UINTN AllocationSize) { return PoolAllocRaw(AllocationSize); }

VOID *PoolAllocZero(UINTN AllocationSize) {
  VOID *Memory = PoolAlloc(AllocationSize);
  if (Memory != nullptr) {
    MemZero(Memory, AllocationSize);
  }
  return Memory;
}

VOID *PoolAllocCopy(UINTN AllocationSize, const VOID *Buffer) {
  if (Buffer == nullptr) {
    ASSERT_TEXT(FALSE, "Buffer != ((void *) 0)");
    return nullptr;
  }
  if (AllocationSize > MAX_ADDRESS - (UINTN)Buffer + 1) {
    ASSERT_TEXT(FALSE, "AllocationSize <= (" DEBUG_MAX_ADDRESS_TEXT " - (UINTN) Buffer + 1)");
    return nullptr;
  }
  VOID *Memory = PoolAlloc(AllocationSize);
  if (Memory != nullptr) {
    MemCopy(Memory, Buffer, AllocationSize);
  }
  return Memory;
}

VOID *PoolRealloc(UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  VOID *NewBuffer = PoolAllocZero(NewSize);
  if (NewBuffer != nullptr && OldBuffer != nullptr) {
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
