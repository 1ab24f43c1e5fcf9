// The model processor: CPUID answers, MSRs, the interrupt flag and halt, and
// the processor hooks of the host build.
#include <Host/Machine.h>
#include <HostMachine.h>

#include "MachineInternal.h"

#include <cpuid.h>

#include <atomic>
#include <map>
#include <utility>

namespace Host::Machine {
namespace {

bool gInterrupts = true;
UINT64 gHalts = 0;
void (*gHaltHook)() = nullptr;

// What the model's MSRs hold before anything writes them: the local APIC
// at its architectural address, enabled, on the bootstrap processor; MTRRs
// with fixed ranges, write-combining and eight variable ranges.
std::map<UINT32, UINT64> ProcessorDefaultMsrs() {
  return {
      {0x1B, 0xFEE00000ULL | (1u << 11) | (1u << 8)},  // IA32_APIC_BASE
      {0xFE, 0x508},                                   // IA32_MTRRCAP
  };
}

struct ProcessorState {
  std::map<std::pair<UINT32, UINT32>, CpuidResult> Cpuid;
  std::map<UINT32, UINT64> Msrs = ProcessorDefaultMsrs();
};

ProcessorState &State() {
  static ProcessorState Processor;
  return Processor;
}

// The IDTR lives per thread, since emulated processors are threads. A reset
// cannot reach other threads' storage, so it bumps a generation instead and
// each thread drops a register written in an older one.
std::atomic<UINT64> gIdtrGeneration{1};
struct ThreadIdtr {
  UINT64 Generation = 0;
  uint16_t Limit = 0xFFFF;
  uintptr_t Base = 0;
};
thread_local ThreadIdtr tIdtr;

ThreadIdtr &CurrentIdtr() {
  UINT64 Generation = gIdtrGeneration.load();
  if (tIdtr.Generation != Generation) {
    tIdtr = ThreadIdtr{Generation, 0xFFFF, 0};
  }
  return tIdtr;
}

}  // namespace

void SetCpuid(UINT32 Leaf, UINT32 Subleaf, const CpuidResult &Result) {
  State().Cpuid[{Leaf, Subleaf}] = Result;
}

CpuidResult Cpuid(UINT32 Leaf, UINT32 Subleaf) {
  const auto &Answers = State().Cpuid;
  auto It = Answers.find({Leaf, Subleaf});
  if (It == Answers.end()) {
    It = Answers.find({Leaf, kAnySubleaf});
  }
  if (It != Answers.end()) {
    return It->second;
  }
  CpuidResult Real = {};
  __cpuid_count(Leaf, Subleaf, Real.Eax, Real.Ebx, Real.Ecx, Real.Edx);
  return Real;
}

UINT64 ReadMsr(UINT32 Index) {
  const auto &Msrs = State().Msrs;
  auto It = Msrs.find(Index);
  return It == Msrs.end() ? 0 : It->second;
}

void WriteMsr(UINT32 Index, UINT64 Value) { State().Msrs[Index] = Value; }

bool InterruptsEnabled() { return gInterrupts; }
void SetInterrupts(bool Enabled) { gInterrupts = Enabled; }

UINT64 HaltCount() { return gHalts; }
void Halt() {
  gHalts++;
  if (gHaltHook != nullptr) {
    gHaltHook();
  }
}

void SetHaltHook(void (*Hook)()) { gHaltHook = Hook; }

namespace Internal {
void ProcessorReset() {
  State().Cpuid.clear();
  State().Msrs = ProcessorDefaultMsrs();
  gInterrupts = true;
  gHalts = 0;
  gHaltHook = nullptr;
  gIdtrGeneration++;
}
}  // namespace Internal

}  // namespace Host::Machine

extern "C" {
void HostMachineCpuid(uint32_t Leaf, uint32_t Subleaf, uint32_t Registers[4]) {
  if (Registers == nullptr) {
    return;
  }
  Host::Machine::CpuidResult Result = Host::Machine::Cpuid(Leaf, Subleaf);
  Registers[0] = Result.Eax;
  Registers[1] = Result.Ebx;
  Registers[2] = Result.Ecx;
  Registers[3] = Result.Edx;
}
uint64_t HostMachineReadMsr(uint32_t Index) { return Host::Machine::ReadMsr(Index); }
void HostMachineWriteMsr(uint32_t Index, uint64_t Value) { Host::Machine::WriteMsr(Index, Value); }
void HostMachineDisableInterrupts(void) { Host::Machine::SetInterrupts(false); }
void HostMachineEnableInterrupts(void) { Host::Machine::SetInterrupts(true); }
uint8_t HostMachineGetInterruptState(void) { return Host::Machine::InterruptsEnabled() ? 1 : 0; }
void HostMachineHalt(void) { Host::Machine::Halt(); }
// One processor here, which no INIT reaches.
void HostMachineIdle(void) {}
uintptr_t HostMachineCurrentProcessor(void) { return 0; }
void HostMachineBecomeProcessor(uintptr_t) {}
void HostMachineReadIdtr(uint16_t *Limit, uintptr_t *Base) {
  const Host::Machine::ThreadIdtr &Idtr = Host::Machine::CurrentIdtr();
  if (Limit != nullptr) {
    *Limit = Idtr.Limit;
  }
  if (Base != nullptr) {
    *Base = Idtr.Base;
  }
}
void HostMachineWriteIdtr(uint16_t Limit, uintptr_t Base) {
  Host::Machine::ThreadIdtr &Idtr = Host::Machine::CurrentIdtr();
  Idtr.Limit = Limit;
  Idtr.Base = Base;
}
}
