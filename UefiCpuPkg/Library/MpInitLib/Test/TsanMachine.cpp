// The machine for the thread-sanitized tests (see TsanMachine.h). Ports
// other than the timer and the debug port read all ones and ignore writes;
// a breakpoint (a failed assertion) ends the test.
#include "TsanMachine.h"

#include <HostMachine.h>

#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// One emulated processor, run by whichever thread has it in tOwn. ApicId is fixed before the
// threads start and is read without a lock; the other fields are shared with senders of IPIs and
// are guarded by gLock while the machine runs. InitPending asks the running code to stop at its
// next halt or idle, and Started lets the thread enter the start code.
struct Processor {
  uint32_t ApicId = 0;
  std::map<uint32_t, uint64_t> Msrs;
  bool Interrupts = true;
  uint16_t IdtLimit = 0xFFFF;
  uintptr_t IdtBase = 0;
  bool InitPending = false;
  bool Started = false;
  uint32_t Inits = 0;
};

std::mutex gLock;
std::condition_variable gChanged;
std::vector<std::unique_ptr<Processor>> gProcessors;
// One fewer than gProcessors, because the boot processor runs on the thread that called Start.
std::vector<std::thread> gThreads;
bool gShutdown = false;
bool gBspBitFixed = false;
void (*gStartCode)() = nullptr;
std::string gDebugText;
Processor gLone;  // the machine before Start: MSRs read 0
const auto gEpoch = std::chrono::steady_clock::now();

thread_local Processor *tOwn = nullptr;
// Points into the stack of its own thread, so it stays behind when HostMachineBecomeProcessor
// changes tOwn. It is null on the thread that called Start.
thread_local std::jmp_buf *tInitJump = nullptr;

Processor &Own() { return tOwn != nullptr ? *tOwn : gLone; }

constexpr uint32_t kApicBaseMsr = 0x1B;
constexpr uint32_t kX2ApicId = 0x802;
constexpr uint32_t kX2ApicIcr = 0x830;

// A command through the ICR: INIT and start-up IPIs, to one APIC id or to
// all but the sender.
void Deliver(uint64_t Command) {
  // For example, 0x0000000200000500 is an INIT (mode 5) to APIC id 2, and a low half of 0xC0500 is
  // an INIT to all but the sender (shorthand 3). Shorthands 1 and 2 reach nobody here.
  uint32_t Mode = (Command >> 8) & 7;
  uint32_t Shorthand = (Command >> 18) & 3;
  uint32_t Destination = (uint32_t)(Command >> 32);
  std::lock_guard<std::mutex> Guard(gLock);
  for (auto &P : gProcessors) {
    bool Target = Shorthand == 3 ? P.get() != tOwn : (Shorthand == 0 && P->ApicId == Destination);
    if (!Target) {
      continue;
    }
    if (Mode == 5) {
      // Only these three fields change: MSRs, IDT and interrupt state survive an INIT in this
      // machine.
      P->InitPending = true;
      P->Started = false;
      P->Inits++;
    } else if (Mode == 6 && !P->Started) {
      // Started stays set until the next INIT, so the second start-up IPI of an INIT-SIPI-SIPI
      // does not run the start code twice.
      P->Started = true;
    }
  }
  // All threads share one condition variable but wait for different flags, so each must wake and
  // check its own.
  gChanged.notify_all();
}

void ProcessorThread(Processor *P) {
  // From here on the loop uses tOwn rather than P, since the thread may take over another
  // processor while it runs.
  tOwn = P;
  for (;;) {
    {
      std::unique_lock<std::mutex> Guard(gLock);
      // Waiting for a start-up IPI: an INIT here has nothing to abandon.
      gChanged.wait(Guard, [] { return gShutdown || tOwn->Started; });
      if (gShutdown) {
        return;
      }
      // The INIT that came before this start is spent; left pending, it would abandon the new run
      // at its first halt.
      tOwn->InitPending = false;
    }
    std::jmp_buf Jump;
    tInitJump = &Jump;
    // A longjmp from a halt or idle arrives here with 1, skips the block and goes round to wait
    // for Started. If the start-up IPI came before the jump, that wait ends at once.
    if (setjmp(Jump) == 0) {
      gStartCode();
      for (;;) {
        HostMachineHalt();
      }
    }
  }
}

}  // namespace

namespace TsanMachine {

// Needs at least one APIC id and an empty machine, so Stop must come between two starts. All
// processors are in the list before the first thread runs, as the list is not locked while it
// grows.
void Start(const std::vector<uint32_t> &ApicIds, void (*StartCode)(), bool BspBitFixed) {
  gShutdown = false;
  gBspBitFixed = BspBitFixed;
  gStartCode = StartCode;
  gDebugText.clear();
  for (size_t I = 0; I < ApicIds.size(); I++) {
    auto P = std::make_unique<Processor>();
    P->ApicId = ApicIds[I];
    // Enabled, in x2APIC mode; the first is the boot processor.
    P->Msrs[kApicBaseMsr] = 0xFEE00000ULL | (1u << 11) | (1u << 10) | (I == 0 ? (1u << 8) : 0);
    P->Msrs[0x80F] = 0x1FF;
    P->Msrs[0x832] = 0x10000 | 0x20;  // timer masked, vector 0x20
    gProcessors.push_back(std::move(P));
  }
  tOwn = gProcessors[0].get();
  for (size_t I = 1; I < gProcessors.size(); I++) {
    gThreads.emplace_back(ProcessorThread, gProcessors[I].get());
  }
}

// Threads notice the shutdown only while waiting, halting or idling, so code that does none of
// these would block the join. The processors are freed after the join because the threads still
// use them through tOwn.
void Stop() {
  {
    std::lock_guard<std::mutex> Guard(gLock);
    gShutdown = true;
    gChanged.notify_all();
  }
  for (std::thread &T : gThreads) {
    T.join();
  }
  gThreads.clear();
  gProcessors.clear();
  tOwn = nullptr;
}

uint32_t OwnApicId() { return Own().ApicId; }

// Counts INITs when they are sent, not when they are taken; an unknown APIC id gives 0.
uint32_t InitCount(uint32_t ApicId) {
  std::lock_guard<std::mutex> Guard(gLock);
  for (auto &P : gProcessors) {
    if (P->ApicId == ApicId) {
      return P->Inits;
    }
  }
  return 0;
}

std::string DebugText() {
  std::lock_guard<std::mutex> Guard(gLock);
  return gDebugText;
}

}  // namespace TsanMachine

extern "C" {
uint8_t HostMachineIoRead8(uint16_t Port) { return Port == 0x402 ? 0xE9 : 0xFF; }
uint16_t HostMachineIoRead16(uint16_t) { return 0xFFFF; }
uint32_t HostMachineIoRead32(uint16_t Port) {
  if (Port == TsanMachine::kPmTimerPort) {
    auto Elapsed = std::chrono::steady_clock::now() - gEpoch;
    uint64_t Ns = (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(Elapsed).count();
    // Multiplying before dividing keeps the fraction: 1,000,000 ns gives 3579 ticks. The 24-bit
    // counter wraps about every 4.7 seconds.
    return (uint32_t)((Ns * 3579545 / 1000000000) & 0xFFFFFF);
  }
  return 0xFFFFFFFF;
}
void HostMachineIoWrite8(uint16_t Port, uint8_t Value) {
  if (Port == 0x402) {
    std::lock_guard<std::mutex> Guard(gLock);
    gDebugText.push_back((char)Value);
  }
}
void HostMachineIoWrite16(uint16_t, uint16_t) {}
void HostMachineIoWrite32(uint16_t, uint32_t) {}
void HostMachineCpuid(uint32_t Leaf, uint32_t, uint32_t Registers[4]) {
  std::memset(Registers, 0, 16);
  if (tOwn == nullptr) {
    return;
  }
  if (Leaf == 0) {
    Registers[0] = 1;
    Registers[1] = 0x756E6547;  // "Genu"
    Registers[3] = 0x49656E69;  // "ineI"
    Registers[2] = 0x6C65746E;  // "ntel"
  } else if (Leaf == 1) {
    Registers[0] = 0x000306A9;
    // The initial APIC id sits in the top byte, so id 9 reads as 0x09000000.
    Registers[1] = tOwn->ApicId << 24;
    Registers[3] = (1u << 2) | (1u << 9);
  }
}
uint64_t HostMachineReadMsr(uint32_t Index) {
  std::lock_guard<std::mutex> Guard(gLock);
  if (Index == kX2ApicId && tOwn != nullptr) {
    return tOwn->ApicId;
  }
  auto It = Own().Msrs.find(Index);
  return It == Own().Msrs.end() ? 0 : It->second;
}
void HostMachineWriteMsr(uint32_t Index, uint64_t Value) {
  if (Index == kX2ApicIcr && tOwn != nullptr) {
    // Must run before gLock is taken below: Deliver takes it itself, and the mutex is not
    // recursive.
    Deliver(Value);
    return;
  }
  std::lock_guard<std::mutex> Guard(gLock);
  if (Index == kApicBaseMsr && gBspBitFixed) {
    // Keeps the old bit 8 without reporting anything: 0xFEE00C00 written over 0xFEE00D00 leaves
    // 0xFEE00D00, which the writer sees only by reading it back.
    Value = (Value & ~(uint64_t)(1u << 8)) | (Own().Msrs[Index] & (1u << 8));
  }
  Own().Msrs[Index] = Value;
}
void HostMachineDisableInterrupts(void) {
  std::lock_guard<std::mutex> Guard(gLock);
  Own().Interrupts = false;
}
void HostMachineEnableInterrupts(void) {
  std::lock_guard<std::mutex> Guard(gLock);
  Own().Interrupts = true;
}
uint8_t HostMachineGetInterruptState(void) {
  std::lock_guard<std::mutex> Guard(gLock);
  return Own().Interrupts ? 1 : 0;
}
// A halted processor waits for an INIT, which abandons what it ran and
// sends its thread back to wait for a start-up IPI.
void HostMachineHalt(void) {
  // Without a jump target there is nothing to return to, so a halt on the thread that called Start
  // returns at once.
  if (tOwn == nullptr || tInitJump == nullptr) {
    return;
  }
  {
    std::unique_lock<std::mutex> Guard(gLock);
    gChanged.wait(Guard, [] { return gShutdown || tOwn->InitPending; });
    tOwn->InitPending = false;
  }
  // The lock is released by the block above first; longjmp runs no destructors, and a guard still
  // held here would leave gLock locked for good.
  std::longjmp(*tInitJump, 1);
}
// An awake processor takes a pending INIT as a halted one does, and
// otherwise lets the others run.
void HostMachineIdle(void) {
  if (tOwn == nullptr || tInitJump == nullptr) {
    return;
  }
  bool Taken = false;
  {
    std::lock_guard<std::mutex> Guard(gLock);
    if (gShutdown || tOwn->InitPending) {
      tOwn->InitPending = false;
      Taken = true;
    }
  }
  if (!Taken) {
    std::this_thread::yield();
    return;
  }
  std::longjmp(*tInitJump, 1);
}
void HostMachineReadIdtr(uint16_t *Limit, uintptr_t *Base) {
  std::lock_guard<std::mutex> Guard(gLock);
  *Limit = Own().IdtLimit;
  *Base = Own().IdtBase;
}
void HostMachineWriteIdtr(uint16_t Limit, uintptr_t Base) {
  std::lock_guard<std::mutex> Guard(gLock);
  Own().IdtLimit = Limit;
  Own().IdtBase = Base;
}
uintptr_t HostMachineCurrentProcessor(void) { return (uintptr_t)tOwn; }
// Moves only tOwn, not the thread's stack or jump target. The thread that had this processor must
// take another, or two threads would act as one processor.
void HostMachineBecomeProcessor(uintptr_t Processor) { tOwn = (::Processor *)Processor; }
int HostMachineMemoryRead(uint64_t, void *, uint64_t) { return -1; }
int HostMachineMemoryWrite(uint64_t, const void *, uint64_t) { return -1; }
void HostMachineBreakpoint(void) {
  std::fprintf(stderr, "assertion in the thread-sanitized test\n%s\n", gDebugText.c_str());
  std::abort();
}
}
