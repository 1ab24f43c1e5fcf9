// The machine model of the host platform: the I/O port bus with its
// devices, the model processor, the breakpoint and assertion policy, and the
// trap that carries out privileged instructions of PE images against the
// same model. The C hooks in HostMachine.h are thin calls into this.
#pragma once

#include <Uefi.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Host::Machine {

// Back to the machine after power-on: the bus with only the debug port on
// it, the processor's defaults, policy Stop, no images, no fault handlers.
void Reset();

// ---------------------------------------------------------------------------
// Port bus
// ---------------------------------------------------------------------------
// A device on a range of I/O ports. An access goes to the device that
// claims its first port; Width is 1, 2 or 4 bytes.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual UINT32 Read(UINT16 Port, UINT8 Width) = 0;
  virtual void Write(UINT16 Port, UINT8 Width, UINT32 Value) = 0;
};

// Claims [First, First + Count) for Device. Fails, changing nothing, when
// Count is 0, the range passes port 0xFFFF, or a port in it is claimed.
bool AttachPortDevice(UINT16 First, UINT32 Count, std::shared_ptr<PortDevice> Device);
// Releases every range Device claims.
void DetachPortDevice(const PortDevice *Device);

// An unclaimed port reads all ones and ignores writes.
UINT32 IoRead(UINT16 Port, UINT8 Width);
void IoWrite(UINT16 Port, UINT8 Width, UINT32 Value);

// ---------------------------------------------------------------------------
// Debug port
// ---------------------------------------------------------------------------
constexpr UINT16 kDebugPort = 0x402;
constexpr UINT8 kDebugPortPresent = 0xE9;

// What a read of the debug port returns; any other value than 0xE9 makes
// images take the port as absent.
void SetDebugPortAnswer(UINT8 Answer);
// Every byte written to the debug port since the last clear (the oldest
// part is dropped once it grows past 16 MiB).
std::string DebugText();
void ClearDebugText();
// Mirrors the debug text to Path from now on, line by line; "" stops.
// False when the file cannot be written.
bool SetDebugLog(const std::string &Path);

// ---------------------------------------------------------------------------
// Physical memory
// ---------------------------------------------------------------------------
// Makes [Start, Start + Bytes) readable through the memory-access hooks
// (and writable with Writable), as firmware tables a test places would be.
// Holding the same Start again replaces the region. A machine reset
// forgets every held region.
void HoldMemory(const void *Start, UINT64 Bytes, bool Writable);
void ReleaseMemory(const void *Start);
// True when every byte of [Address, Address + Length) is memory the
// platform holds (for ForWrite: may write). An empty range is held.
bool MemoryHeld(UINT64 Address, UINT64 Length, bool ForWrite);

// ---------------------------------------------------------------------------
// Model processor
// ---------------------------------------------------------------------------
constexpr UINT32 kAnySubleaf = 0xFFFFFFFF;
struct CpuidResult {
  UINT32 Eax, Ebx, Ecx, Edx;
};
// From now on CPUID (Leaf, Subleaf) answers Result. kAnySubleaf matches
// every subleaf without an answer of its own. Unset leaves answer as the
// host processor does.
void SetCpuid(UINT32 Leaf, UINT32 Subleaf, const CpuidResult &Result);
CpuidResult Cpuid(UINT32 Leaf, UINT32 Subleaf);

// MSRs the model does not know read 0 until written.
UINT64 ReadMsr(UINT32 Index);
void WriteMsr(UINT32 Index, UINT64 Value);

bool InterruptsEnabled();
void SetInterrupts(bool Enabled);
// How many times the processor halted.
UINT64 HaltCount();
void Halt();
// Called after each halt is counted (none by default, and after a reset): a
// test leaves code that halts for ever through it.
void SetHaltHook(void (*Hook)());

// ---------------------------------------------------------------------------
// Breakpoints and assertions
// ---------------------------------------------------------------------------
// Stop: a breakpoint ends the run with kExitAssertion. Return: it is
// recorded and execution continues after it, as under a debugger.
enum class AssertPolicy { Stop, Return };
void SetAssertPolicy(AssertPolicy Policy);
AssertPolicy GetAssertPolicy();

// A breakpoint: what HostMachineBreakpoint and a PE image's int3 do.
void Breakpoint();
// The text of every breakpoint taken under Return: the last "ASSERT ..."
// line written to the debug port before it, or a note that there was none.
std::vector<std::string> Assertions();
// The last complete "ASSERT ..." line not yet followed by a breakpoint.
std::string PendingAssertion();

// A PE image that writes an "ASSERT " line and neither breaks nor returns
// (it spins, waiting for a debugger) is stopped after this much real time.
void SetAssertAlarmDelay(UINT32 Milliseconds);
bool AssertAlarmArmed();

// ---------------------------------------------------------------------------
// PE images running in this process
// ---------------------------------------------------------------------------
// Faults inside [Base, Base + Size) are decoded: privileged instructions are
// carried out against the model, anything else ends the run with a report
// naming Name. The first range installs the fault handlers.
void AddImageRange(const void *Base, size_t Size, const std::string &Name);
void RemoveImageRange(const void *Base);

}  // namespace Host::Machine
