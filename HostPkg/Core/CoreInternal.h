// Private contract between the files of the core. Nothing outside HostPkg/Core
// includes this.
#pragma once

#include <Host/Core.h>
#include <Host/Platform.h>
#include <Host/Services.h>

#include <cstring>
#include <vector>

namespace Host::Core {

// Runs the console's ticker (Input::SetTicker), if any.
void InputTick();

// Misuse that has no status to carry it (RestoreTPL to a higher level,
// CopyMem of a NULL buffer) is reported on standard error.
void Warn(const char *Format, ...) __attribute__((format(printf, 1, 2)));

inline bool GuidEqual(const EFI_GUID &A, const EFI_GUID &B) {
  return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0;
}

struct GuidHash {
  size_t operator()(const EFI_GUID &Guid) const {
    // FNV-1a over the 16 bytes.
    const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(&Guid);
    UINT64 Hash = 0xCBF29CE484222325ULL;
    for (size_t I = 0; I < sizeof(EFI_GUID); I++) {
      Hash = (Hash ^ Bytes[I]) * 0x100000001B3ULL;
    }
    return static_cast<size_t>(Hash);
  }
};

struct GuidEq {
  bool operator()(const EFI_GUID &A, const EFI_GUID &B) const { return GuidEqual(A, B); }
};

// The bits of an enumeration parameter. Callers may pass any 32-bit value
// (OEM memory types, garbage), and the UEFI enumerations have no fixed
// underlying type, so loading such a value as the enum would be undefined.
template <typename Enum>
inline UINT32 EnumBits(const Enum &Value) {
  static_assert(sizeof(Enum) == sizeof(UINT32));
  UINT32 Bits;
  std::memcpy(&Bits, &Value, sizeof(Bits));
  return Bits;
}

inline UINT64 SaturatingAdd(UINT64 A, UINT64 B) { return A > MAX_UINT64 - B ? MAX_UINT64 : A + B; }

inline UINT64 SaturatingMul(UINT64 A, UINT64 B) {
  UINT64 Product;
  return __builtin_mul_overflow(A, B, &Product) ? MAX_UINT64 : Product;
}

// ---------------------------------------------------------------------------
// Clock.cpp
// ---------------------------------------------------------------------------
void ClockReset();

// ---------------------------------------------------------------------------
// Events.cpp
// ---------------------------------------------------------------------------
void EventsReset();

// CheckEvent without the public checks: EFI_SUCCESS (and the signal
// cleared), EFI_NOT_READY, or EFI_INVALID_PARAMETER for a bad or
// notify-signal event.
EFI_STATUS EventCheck(EFI_EVENT Event);

// SignalEvent: the event (or its whole group) is signalled and the
// notifications the current TPL allows run before this returns.
EFI_STATUS EventSignalAndRun(EFI_EVENT Event);

void EventSetInput(EFI_EVENT Event, bool Input);
bool EventIsInput(EFI_EVENT Event);

// An event the core itself owns (the watchdog). The notify function runs at
// NotifyTpl like any other.
EFI_EVENT EventCreateInternalTimer(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, VOID *Context);

// Deadline of the earliest armed timer; false when none is armed.
bool TimerNextDeadline(UINT64 &DeadlineNs);

// Signals, in deadline order, every armed timer due at or before NowNs, and
// runs the notifications the current TPL allows after each one.
void TimerFireDue(UINT64 NowNs);

// TimerFireDue at the clock's present time.
void TimerCheck();

// ---------------------------------------------------------------------------
// Wait.cpp
// ---------------------------------------------------------------------------
void WaitReset();
// The event was seen signalled: input is not quiet.
void WaitNoteInputActivity();

// ---------------------------------------------------------------------------
// Memory.cpp, MemoryMap.cpp
// ---------------------------------------------------------------------------
void MemoryReset();

// A live allocation as the memory map describes it.
struct MemoryRange {
  UINT64 Start;
  UINT64 Bytes;
  UINT32 Type;
  bool Pages;
};
std::vector<MemoryRange> MemoryLiveRanges();
void FixedMemoryMapReset();

// The host address space the core keeps as "conventional memory": reserved,
// inaccessible, and carved into pages for AllocateAddress and
// AllocateMaxAddress. Reserved on first use; Bytes is 0 if that failed.
void MemoryConventionalRange(UINT64 &Start, UINT64 &Bytes);

// ---------------------------------------------------------------------------
// Handles.cpp and the rest of the protocol database
// ---------------------------------------------------------------------------
void ProtocolsReset();
// Drops the protocol notify registrations of an event being closed.
void ProtocolNotifyDropEvent(EFI_EVENT Event);

// ---------------------------------------------------------------------------
// ConfigTable.cpp, Misc.cpp
// ---------------------------------------------------------------------------
void ConfigTablesReset();
void MiscReset();

}  // namespace Host::Core
