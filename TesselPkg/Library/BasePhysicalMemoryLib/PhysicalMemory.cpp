// Range checks shared by every build, before any byte is touched.
#include <Library/PhysicalMemoryLib.h>

#include "PhysicalMemoryInternal.h"

namespace {

// A range this build can point at: no wrap, and (in a 32-bit build) no
// byte above 4 GiB, which a pointer there could not reach.
EFI_STATUS PhysicalMemoryCheckRange(EFI_PHYSICAL_ADDRESS Address, UINTN Length) {
  const UINT64 Span = Length;
  if (Span == 0) {
    return EFI_SUCCESS;
  }
  if (Address > MAX_UINT64 - (Span - 1)) {
    return EFI_UNSUPPORTED;
  }
  if (Address + (Span - 1) > (UINT64)MAX_ADDRESS) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS PhysicalMemoryRead(EFI_PHYSICAL_ADDRESS Address, VOID *Buffer, UINTN Length) {
  if (Buffer == NULL && Length != 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = PhysicalMemoryCheckRange(Address, Length);
  if (EFI_ERROR(Status) || Length == 0) {
    return Status;
  }
  return PhysicalMemoryCopyIn(Address, Buffer, Length) ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

EFI_STATUS PhysicalMemoryWrite(EFI_PHYSICAL_ADDRESS Address, const VOID *Buffer, UINTN Length) {
  if (Buffer == NULL && Length != 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = PhysicalMemoryCheckRange(Address, Length);
  if (EFI_ERROR(Status) || Length == 0) {
    return Status;
  }
  return PhysicalMemoryCopyOut(Address, Buffer, Length) ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}
