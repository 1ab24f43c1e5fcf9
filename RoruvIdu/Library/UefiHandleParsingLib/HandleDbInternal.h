// What the handle side of the library shares between its files.
#pragma once

#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>

namespace HandleDb {

// Owns one pool buffer for a scope; Release hands it on.
template <typename T>
class PoolPtr {
 public:
  PoolPtr() = default;
  explicit PoolPtr(T *Buffer) : Buffer_(Buffer) {}
  PoolPtr(const PoolPtr &) = delete;
  PoolPtr &operator=(const PoolPtr &) = delete;
  ~PoolPtr() { Reset(); }

  T *Get() const { return Buffer_; }
  // For an output parameter of a service that allocates: frees what was held.
  T **Out() {
    Reset();
    return &Buffer_;
  }
  T &operator[](UINTN Index) const { return Buffer_[Index]; }
  T *Release() {
    T *Buffer = Buffer_;
    Buffer_ = NULL;
    return Buffer;
  }
  void Reset() {
    if (Buffer_ != NULL) {
      PoolFree((VOID *)Buffer_);
      Buffer_ = NULL;
    }
  }

 private:
  T *Buffer_ = NULL;
};

// Whether Handle still carries a protocol: the one test by which a handle
// that went away is told from a live one. Only the firmware's refusal of
// the handle means Gone; a failure to answer (out of memory) proves
// nothing, and a handle must not lose its number over it.
enum class Liveness { Alive, Gone, Unknown };
Liveness HandleLiveness(EFI_HANDLE Handle);

// Every handle, in the firmware's order (a new pool array).
EFI_STATUS ListAllHandles(UINTN &Count, EFI_HANDLE *&Handles);

}  // namespace HandleDb
