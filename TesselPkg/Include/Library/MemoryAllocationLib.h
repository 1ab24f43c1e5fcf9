// Pool buffers of boot-services data over the boot services. Allocation
// failure is never an assertion: callers check for NULL. A buffer belongs to
// whoever received it and is freed once, with PoolFree or by a PoolPtr.
#pragma once

#include <Base.h>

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

// Owns one pool buffer for a scope and frees it with PoolFree when the
// scope ends, unless Release handed it on first. Move-only, so a buffer has
// one owner at a time and is freed once. An empty owner frees nothing.
template <typename T>
class PoolPtr {
 public:
  PoolPtr() = default;
  explicit PoolPtr(T *Buffer) : Buffer_(Buffer) {}
  PoolPtr(PoolPtr &&Other) : Buffer_(Other.Release()) {}
  PoolPtr &operator=(PoolPtr &&Other) {
    Reset(Other.Release());
    return *this;
  }
  PoolPtr(const PoolPtr &) = delete;
  PoolPtr &operator=(const PoolPtr &) = delete;
  ~PoolPtr() { Reset(); }

  T *Get() const { return Buffer_; }
  T *operator->() const { return Buffer_; }
  template <typename U = T>
  U &operator[](UINTN Index) const {
    return Buffer_[Index];
  }
  // For the output parameter of a service that allocates: frees what was
  // held, and the owner takes whatever the service stores.
  T **Out() {
    Reset();
    return &Buffer_;
  }
  // Hands the buffer on; the owner is empty after.
  T *Release() {
    T *Buffer = Buffer_;
    Buffer_ = NULL;
    return Buffer;
  }
  // Frees what was held (unless it is Buffer itself) and takes Buffer.
  void Reset(T *Buffer = NULL) {
    T *Old = Buffer_;
    Buffer_ = Buffer;
    if (Old != NULL && Old != Buffer) {
      PoolFree((VOID *)Old);
    }
  }

 private:
  T *Buffer_ = NULL;
};
