// What the core (memory, events, protocol database, driver model) offers the
// other components of the host platform and their tests, beyond the boot
// services of Host/Services.h.
#pragma once

#include <Uefi.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Host::Core {

// True for a handle that currently carries at least one protocol. Stale and
// random values answer false; nothing is dereferenced to decide.
bool IsHandle(EFI_HANDLE Handle);

// True for an event that was created and not yet closed.
bool IsEvent(EFI_EVENT Event);

EFI_TPL CurrentTpl();

// Signals every event of Group, as firmware does for its own groups (exit
// boot services, ready to boot, a configuration table's GUID).
void SignalEventGroup(const EFI_GUID &Group);

// The key GetMemoryMap would report now; it changes on every allocation and
// free of pool or pages.
UINTN MemoryMapKey();

// From now on GetMemoryMap reports Map, each descriptor Stride bytes apart
// (zeros after the record) with DescriptorVersion Version, in place of the
// live allocations: the shape of a real machine's map, for the tools that
// show it. A core reset goes back to the live map.
void SetFixedMemoryMap(const std::vector<EFI_MEMORY_DESCRIPTOR> &Map, UINTN Stride, UINT32 Version);
// Reads such a map from a text file: lines "stride N" and "version N", and
// one line "TYPE START PAGES ATTRIBUTE" per descriptor (numbers in C form,
// '#' starts a comment). False, with Problem set and nothing changed, for
// a file that cannot be read or a line that is not one of these.
bool LoadFixedMemoryMap(const std::string &Path, std::string &Problem);

// The agent HandleProtocol opens with: the firmware core's own image handle
// once the image component has made one. NULL until then.
void SetCoreImageHandle(EFI_HANDLE Handle);
EFI_HANDLE CoreImageHandle();

// A service the platform keeps resident but installs only when an image
// first looks for it with LocateProtocol, so that runs which never use it
// keep their handle database as it was. Make installs it, once.
void OfferOnDemand(const EFI_GUID &Protocol, void (*Make)());

// Closes every open record whose agent is Agent, on every handle: what
// firmware does for an image that is unloaded.
void CloseProtocolsOpenedBy(EFI_HANDLE Agent);

// The reflected CRC-32 (polynomial 0xEDB88320) of Size bytes.
UINT32 Crc32(const void *Data, size_t Size);

// Arms the watchdog for the firmware itself (the boot manager arms it for
// every boot option with a code that images may not use). 0 disarms.
void ArmWatchdog(UINT64 Seconds);

// ---------------------------------------------------------------------------
// The idle step of WaitForEvent, as a pure decision so every branch can be
// tested without ending the process.
// ---------------------------------------------------------------------------
struct WaitSituation {
  bool VirtualTime = false;
  bool TimerPending = false;      // some armed timer will fall due
  bool WaiterRegistered = false;  // a console registered Host::Input::SetWaiter
  bool InputClosed = false;       // the waiter said no input can arrive again
  bool AnyInputEvent = false;     // some waited event is an input event
  bool OnlyInputEvents = false;   // every waited event is an input event
  UINT64 QuietNs = 0;             // time since input closed or last key, if closed
};

enum class WaitStep {
  AdvanceToTimer,       // virtual time: poll input, then jump to the next deadline
  WaitInputUntilTimer,  // real time: let the waiter block until the next deadline
  SleepUntilTimer,      // real time, no input to wait for: sleep to the deadline
  WaitInputForever,     // no timers: only input can wake us
  EndConsoleClosed,     // input is gone and the wait depends on it
  EndNothingCanSignal,  // no timers, no input: the wait can never end
};

// After this much time with input closed and no key seen, a wait that
// includes an input event ends the run even while timers keep firing: a UI
// loop polling keys with a periodic timer must not spin forever.
constexpr UINT64 kInputQuietLimitNs = 60ULL * 1000 * 1000 * 1000;

WaitStep WaitChooseStep(const WaitSituation &Situation);

// Granularity of "the next timer tick": a relative timer of 0 falls due at
// the next multiple of it, and a periodic timer never fires more often.
constexpr UINT64 kTimerTickNs = 1000 * 1000;

}  // namespace Host::Core
