// Pages and pool through the core's services.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiMemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>

EFI_STATUS EarlyAllocatePages(EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  const EFI_PEI_SERVICES **PeiServices = GetServicesPointer();
  if (PeiServices == nullptr || *PeiServices == nullptr) {
    return EFI_NOT_AVAILABLE_YET;
  }
  return (*PeiServices)->AllocatePages(PeiServices, MemoryType, Pages, Memory);
}

VOID *EarlyAllocatePool(UINTN Size) {
  const EFI_PEI_SERVICES **PeiServices = GetServicesPointer();
  if (PeiServices == nullptr || *PeiServices == nullptr) {
    return nullptr;
  }
  VOID *Buffer = nullptr;
  EFI_STATUS Status = (*PeiServices)->AllocatePool(PeiServices, Size, &Buffer);
  return EFI_ERROR(Status) ? nullptr : Buffer;
}

VOID *EarlyAllocateZeroPool(UINTN Size) {
  VOID *Buffer = EarlyAllocatePool(Size);
  if (Buffer != nullptr) {
    MemZero(Buffer, Size);
  }
  return Buffer;
}

VOID *EarlyAllocateCopyPool(UINTN Size, const VOID *Source) {
  ASSERT_TEXT(Source != nullptr, "Buffer != ((void *) 0)");
  if (Source == nullptr) {
    return nullptr;
  }
  BOOLEAN Fits = Size == 0 || Size - 1 <= MAX_ADDRESS - (UINTN)Source;
  ASSERT_TEXT(Fits, "(AllocationSize - 1) <= (" DEBUG_MAX_ADDRESS_TEXT " - (UINTN) Buffer)");
  if (!Fits) {
    return nullptr;
  }
  VOID *Buffer = EarlyAllocatePool(Size);
  if (Buffer != nullptr) {
    MemCopy(Buffer, Source, Size);
  }
  return Buffer;
}
