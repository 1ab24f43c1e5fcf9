// The host platform's internal contract: how its components reach each other,
// how a run starts and ends, and what tests may inspect or change. The UEFI
// services themselves are declared in Host/Services.h.
//
// Ownership of the pieces (one folder each):
//   Core/     memory, events, TPL, clock, protocol database, driver model,
//             configuration tables, CRC-32, stall, watchdog, monotonic count
//   Image/    PE/COFF loader, host shared-object images, image services
//   Machine/  port bus, debug port, model processor, trap of privileged
//             instructions in PE images, breakpoint and assertion policy
//   Runtime/  variables store and its file, time, reset
//   Console/  screen model, text output, text input and input-ex
//   Storage/  simple file systems over host folders
//   Runner/   the runner program and the assembly of the system table
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Host {

// ---------------------------------------------------------------------------
// Platform lifetime (Runner/Platform.cpp)
// ---------------------------------------------------------------------------
struct PlatformOptions {
  std::u16string FirmwareVendor = u"Tessel Firmware";
  UINT32 FirmwareRevision = 0x00010000;
  UINT32 SystemTableRevision = EFI_2_70_SYSTEM_TABLE_REVISION;
  // The HOB list and DXE services configuration tables and the HII
  // configuration-routing protocol. UEFI does not require them; false
  // leaves all three out, as conforming firmware may.
  bool PiTables = true;
};

// Builds the system table, boot and runtime services tables and (with
// PiTables) the HOB list and DXE services configuration tables. Components
// are initialised by their own calls before or after; the console fills
// ConIn/ConOut/StdErr.
void StartPlatform(const PlatformOptions &Options = {});

EFI_SYSTEM_TABLE *SystemTable();
EFI_BOOT_SERVICES *BootServices();
EFI_RUNTIME_SERVICES *RuntimeServices();

// Recomputes the header CRC of a table after one of its fields changed.
void UpdateTableCrc(EFI_TABLE_HEADER &Header);

// Returns every component to its initial state, freeing all it holds. Unit
// tests call it between cases; it is also the last step of a run.
void ResetPlatform();

// Registers a function run once when the run ends, in reverse order of
// registration (restoring the terminal, flushing files).
void AtEndOfRun(void (*Function)());

// Ends the run at once with ExitCode, after the AtEndOfRun functions. Why is
// printed on the runner's standard error when it is not empty.
[[noreturn]] void EndRun(int ExitCode, const char *Why);

// Exit codes of a run that did not end by the image returning.
constexpr int kExitConsoleClosed = 0;         // scripted keys used up, or input closed
constexpr int kExitResetBase = 0xC0;          // + EFI_RESET_TYPE
constexpr int kExitAssertion = 0xAA;          // an assertion stopped the run
constexpr int kExitFault = 0xAF;              // an image faulted
constexpr int kExitPlatformError = 0xFE;      // the runner could not set up the machine

// ---------------------------------------------------------------------------
// Per-component state resets (each component's own file)
// ---------------------------------------------------------------------------
namespace Core { void Reset(); }
namespace Images { void Reset(); }
namespace Machine { void Reset(); }
namespace Runtime { void Reset(); }
namespace Console { void Reset(); }
namespace Storage { void Reset(); }

// ---------------------------------------------------------------------------
// Clock (Core/Clock.cpp)
// ---------------------------------------------------------------------------
namespace Clock {
// Nanoseconds since the platform started: real monotonic time by default;
// under virtual time it moves only when a wait, a stall or Advance moves it.
UINT64 NowNs();
void SetVirtual(bool Virtual);
bool IsVirtual();
// Virtual time only: moves the clock forward, firing every timer that falls
// due on the way, in deadline order.
void Advance(UINT64 Nanoseconds);
}  // namespace Clock

// ---------------------------------------------------------------------------
// Outside input, as seen by WaitForEvent (Core calls, Console registers)
// ---------------------------------------------------------------------------
namespace Input {
// Blocks at most TimeoutNs of real time (0: just poll; UINT64 max: forever)
// until outside input may be ready. Returns false when no outside input can
// ever arrive again (scripted keys used up, terminal closed).
using Waiter = bool (*)(UINT64 TimeoutNs);
void SetWaiter(Waiter Function);
// Called at the end of every Stall, as a keyboard's timer would run in the
// middle of a command: keys that fall due then arrive and are notified
// without anybody reading the input.
using Ticker = void (*)();
void SetTicker(Ticker Function);
// Events signalled only by outside input (WaitForKey, WaitForKeyEx). A wait on
// nothing but such events, once no input can arrive, ends the run with
// kExitConsoleClosed instead of hanging.
void MarkInputEvent(EFI_EVENT Event);
void UnmarkInputEvent(EFI_EVENT Event);
}  // namespace Input

// ---------------------------------------------------------------------------
// Memory bookkeeping for tests (Core/Memory.cpp)
// ---------------------------------------------------------------------------
namespace Memory {
struct Allocation {
  void *Address;
  UINTN Size;
  EFI_MEMORY_TYPE Type;
  bool Pages;
  UINT64 Serial;  // 1 for the first allocation of the run
};
std::vector<Allocation> Outstanding();
UINT64 AllocationCount();
// Frees of addresses that are not (or no longer) allocated.
UINT64 BadFreeCount();
// Makes the Nth allocation from now (1 = the next one) fail with
// EFI_OUT_OF_RESOURCES; 0 cancels.
void FailAllocation(UINT64 Nth);
}  // namespace Memory

// ---------------------------------------------------------------------------
// Recorded services (Core/Misc.cpp)
// ---------------------------------------------------------------------------
namespace Record {
struct Watchdog {
  UINTN Timeout;
  UINT64 Code;
};
std::vector<Watchdog> WatchdogCalls();
std::vector<UINTN> StallCalls();  // microseconds of every Stall
UINT64 StallCount();              // how many there were, without the copy
}  // namespace Record

}  // namespace Host
