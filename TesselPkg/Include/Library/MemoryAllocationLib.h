// Pool buffers of boot-services data over the boot services. Allocation
// failure is never an assertion: callers check for NULL. A buffer belongs to
// whoever received it and is freed once, with PoolFree or by a PoolPtr.
#pragma once

#include <Base.h>
#include <Library/ScopedOwner.h>

// The allocation itself (AllocatePool of EfiBootServicesData); NULL on any
// error.
VOID *PoolAllocRaw(UINTN AllocationSize);
VOID *PoolAlloc(UINTN AllocationSize);
VOID *PoolAllocZero(UINTN AllocationSize);
// A copy of AllocationSize bytes of Buffer (not NULL).
VOID *PoolAllocCopy(UINTN AllocationSize, const VOID *Buffer);
// A zero-filled buffer of NewSize holding the first min(OldSize, NewSize)
// bytes of OldBuffer, which is then freed. NULL on failure, OldBuffer kept.
VOID *PoolRealloc(UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
// A failing FreePool is an assertion.
VOID PoolFree(VOID *Buffer);
// FreePages; Pages 0 and a failing FreePages are assertions.
VOID PagesFree(VOID *Buffer, UINTN Pages);

struct PoolCloser {
  template <typename T>
  static VOID Close(T *Buffer) {
    PoolFree((VOID *)Buffer);
  }
};

// Owns one pool buffer for a scope and frees it with PoolFree when the
// scope ends, unless Release handed it on first.
template <typename T>
class PoolPtr : public ScopedOwner<T *, PoolCloser> {
 public:
  using ScopedOwner<T *, PoolCloser>::ScopedOwner;
  T *operator->() const { return this->Get(); }
  template <typename U = T>
  U &operator[](UINTN Index) const {
    return this->Get()[Index];
  }
};
