// Pages and pool through the core's services.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiMemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>

EFI_STATUS EarlyAllocatePages(EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  const EFI_PEI_SERVICES **PeiServices = GetServicesPointer();
  if (PeiServices == NULL || *PeiServices == NULL) {
    return EFI_NOT_AVAILABLE_YET;
  }
  return (*PeiServices)->AllocatePages(PeiServices, MemoryType, Pages, Memory);
}

VOID *EarlyAllocatePool(UINTN Size) {
  const EFI_PEI_SERVICES **PeiServices = GetServicesPointer();
  if (PeiServices == NULL || *PeiServices == NULL) {
    return NULL;
  }
  VOID *Buffer = NULL;
  EFI_STATUS Status = (*PeiServices)->AllocatePool(PeiServices, Size, &Buffer);
  // The status is folded into NULL, so callers cannot tell missing services from a failed
  // allocation.
  return EFI_ERROR(Status) ? NULL : Buffer;
}

VOID *EarlyAllocateZeroPool(UINTN Size) {
  VOID *Buffer = EarlyAllocatePool(Size);
  // A failed allocation skips the zeroing and is passed on as NULL.
  if (Buffer != NULL) {
    MemZero(Buffer, Size);
  }
  return Buffer;
}

VOID *EarlyAllocateCopyPool(UINTN Size, const VOID *Source) {
  ASSERT_TEXT(Source != NULL, "Buffer != ((void *) 0)");
  if (Source == NULL) {
    return NULL;
  }
  // The last byte read, Source + Size - 1, must not pass MAX_ADDRESS; comparing by subtraction
  // avoids a sum that wraps. Size 0 is tested first because Size - 1 would wrap to the largest
  // UINTN. With Source at MAX_ADDRESS - 15, Size 16 fits (15 <= 15) and 17 does not.
  BOOLEAN Fits = Size == 0 || Size - 1 <= MAX_ADDRESS - (UINTN)Source;
  ASSERT_TEXT(Fits, "(AllocationSize - 1) <= (" DEBUG_MAX_ADDRESS_TEXT " - (UINTN) Buffer)");
  if (!Fits) {
    return NULL;
  }
  VOID *Buffer = EarlyAllocatePool(Size);
  if (Buffer != NULL) {
    MemCopy(Buffer, Source, Size);
  }
  return Buffer;
}
