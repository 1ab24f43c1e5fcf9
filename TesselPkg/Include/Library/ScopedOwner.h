// The one shape of the libraries' owners (pool buffers, files, events).
#pragma once

#include <Base.h>

// Holds a handle for a scope and hands it to Closer::Close when the scope
// ends, unless Release handed it on first. Move-only, so a handle has one
// owner at a time and is closed once. An empty owner closes nothing.
template <typename Handle, typename Closer>
class ScopedOwner {
 public:
  ScopedOwner() = default;
  explicit ScopedOwner(Handle Value) : Value_(Value) {}
  ScopedOwner(ScopedOwner &&Other) : Value_(Other.Release()) {}
  ScopedOwner &operator=(ScopedOwner &&Other) {
    Reset(Other.Release());
    return *this;
  }
  ScopedOwner(const ScopedOwner &) = delete;
  ScopedOwner &operator=(const ScopedOwner &) = delete;
  ~ScopedOwner() { Reset(); }

  Handle Get() const { return Value_; }
  // For the output parameter of a service that opens or allocates: closes
  // what was held, and the owner takes whatever the service stores.
  Handle *Out() {
    Reset();
    return &Value_;
  }
  // Hands the handle on; the owner is empty after.
  Handle Release() {
    Handle Value = Value_;
    Value_ = NULL;
    return Value;
  }
  // Closes what was held (unless it is Value itself) and takes Value.
  void Reset(Handle Value = NULL) {
    Handle Old = Value_;
    Value_ = Value;
    if (Old != NULL && Old != Value) {
      Closer::Close(Old);
    }
  }
  // Closes now, for a caller that wants the status (for closers that give
  // one); RETURN_INVALID_PARAMETER for an empty owner, without calling the
  // service.
  RETURN_STATUS Close() {
    Handle Value = Release();
    return Value != NULL ? Closer::Close(Value) : RETURN_INVALID_PARAMETER;
  }

 private:
  Handle Value_ = NULL;
};
