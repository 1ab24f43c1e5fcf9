// The trap of privileged instructions in PE images. A PE image keeps its
// real instructions; in a Linux process the privileged ones fault. When the
// faulting instruction lies inside a registered image it is decoded and
// carried out against the machine model, and the image resumes after it.
// Any other fault inside an image ends the run with a report; a fault in
// host code goes to the handler that was there before (the sanitizers'),
// so it is reported as if this one did not exist.
#include <Host/Machine.h>
#include <Host/Platform.h>

#include "Decode.h"
#include "MachineInternal.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Handlers of one's own for SIGSEGV and SIGILL are only honoured by the
// address sanitizer when it is told so; the runner and every test program
// that links the trap needs that, so it is the default here (an
// ASAN_OPTIONS setting still wins).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" const char *__asan_default_options() { return "allow_user_segv_handler=1"; }
#endif
#endif

namespace Host::Machine {
namespace {

#if defined(__x86_64__)
constexpr CpuMode kMode = CpuMode::Bits64;
constexpr int kRegRax = REG_RAX, kRegRcx = REG_RCX, kRegRdx = REG_RDX, kRegRsi = REG_RSI,
              kRegRdi = REG_RDI, kRegRip = REG_RIP, kRegFlags = REG_EFL;
#else
constexpr CpuMode kMode = CpuMode::Bits32;
constexpr int kRegRax = REG_EAX, kRegRcx = REG_ECX, kRegRdx = REG_EDX, kRegRsi = REG_ESI,
              kRegRdi = REG_EDI, kRegRip = REG_EIP, kRegFlags = REG_EFL;
#endif

constexpr int kSignals[] = {SIGSEGV, SIGILL, SIGTRAP, SIGBUS};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
// Room for the model's devices and for ending the run from the handler.
constexpr size_t kStackSize = 1u << 20;

struct ImageRange {
  uintptr_t Base;
  size_t Size;
  std::string Name;
};

// Faults are synchronous: the list is never being changed while the
// handler reads it.
std::vector<ImageRange> &Ranges() {
  static std::vector<ImageRange> List;
  return List;
}

bool gInstalled = false;
bool gActive = false;
struct sigaction gPrevious[kSignalCount];
stack_t gPreviousStack;
void *gStack = nullptr;

const ImageRange *TrapFindImage(uintptr_t Address) {
  for (const ImageRange &Range : Ranges()) {
    if (Address >= Range.Base && Address - Range.Base < Range.Size) {
      return &Range;
    }
  }
  return nullptr;
}

// The image's memory through the kernel, so a bad pointer in a string
// instruction is an error here and not a second fault.
class SelfMemory final : public GuestMemory {
 public:
  bool Read(UINTN Address, void *Buffer, size_t Size) override {
    iovec Local = {Buffer, Size};
    iovec Remote = {(void *)Address, Size};
    return process_vm_readv(getpid(), &Local, 1, &Remote, 1, 0) == (ssize_t)Size;
  }
  bool Write(UINTN Address, const void *Buffer, size_t Size) override {
    iovec Local = {const_cast<void *>(Buffer), Size};
    iovec Remote = {(void *)Address, Size};
    return process_vm_writev(getpid(), &Local, 1, &Remote, 1, 0) == (ssize_t)Size;
  }
};

Registers TrapLoadRegisters(const mcontext_t &Machine) {
  Registers Regs;
  Regs.Rax = (UINTN)Machine.gregs[kRegRax];
  Regs.Rcx = (UINTN)Machine.gregs[kRegRcx];
  Regs.Rdx = (UINTN)Machine.gregs[kRegRdx];
  Regs.Rsi = (UINTN)Machine.gregs[kRegRsi];
  Regs.Rdi = (UINTN)Machine.gregs[kRegRdi];
  Regs.Rip = (UINTN)Machine.gregs[kRegRip];
  Regs.Rflags = (UINTN)Machine.gregs[kRegFlags];
#if defined(__x86_64__)
  Regs.Rbx = (UINT64)Machine.gregs[REG_RBX];
  Regs.Rsp = (UINT64)Machine.gregs[REG_RSP];
  Regs.Rbp = (UINT64)Machine.gregs[REG_RBP];
  const int Extended[8] = {REG_R8, REG_R9, REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
  for (int I = 0; I < 8; I++) {
    Regs.R8to15[I] = (UINT64)Machine.gregs[Extended[I]];
  }
#else
  Regs.Rbx = (UINTN)Machine.gregs[REG_EBX];
  Regs.Rsp = (UINTN)Machine.gregs[REG_ESP];
  Regs.Rbp = (UINTN)Machine.gregs[REG_EBP];
#endif
  return Regs;
}

void TrapStoreRegisters(mcontext_t &Machine, const Registers &Regs) {
  Machine.gregs[kRegRax] = (greg_t)Regs.Rax;
  Machine.gregs[kRegRcx] = (greg_t)Regs.Rcx;
  Machine.gregs[kRegRdx] = (greg_t)Regs.Rdx;
  Machine.gregs[kRegRsi] = (greg_t)Regs.Rsi;
  Machine.gregs[kRegRdi] = (greg_t)Regs.Rdi;
  Machine.gregs[kRegRip] = (greg_t)Regs.Rip;
}

const char *TrapSignalName(int Signal) {
  switch (Signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGBUS: return "SIGBUS";
  }
  return "signal";
}

[[noreturn]] void TrapReportFault(const ImageRange &Image, uintptr_t Ip, int Signal,
                                  const siginfo_t *Info, const char *What) {
  char Bytes[3 * 16 + 1] = "";
  size_t Available = Image.Base + Image.Size - Ip;
  size_t Count = Available < 16 ? Available : 16;
  for (size_t I = 0; I < Count; I++) {
    std::snprintf(Bytes + 3 * I, 4, "%02x ", ((const UINT8 *)Ip)[I]);
  }
  if (Count != 0) {
    Bytes[3 * Count - 1] = '\0';
  }
  char Why[512];
  std::snprintf(Why, sizeof(Why),
                "fault in image %s at offset 0x%zx (%s, address %p): %s; bytes: %s",
                Image.Name.c_str(), (size_t)(Ip - Image.Base), TrapSignalName(Signal),
                Info != nullptr ? Info->si_addr : nullptr, What, Bytes);
  EndRun(kExitFault, Why);
}

// Not ours: put back what was there and let it see the fault again.
void TrapForward(int Signal) {
  for (size_t I = 0; I < kSignalCount; I++) {
    if (kSignals[I] == Signal) {
      sigaction(Signal, &gPrevious[I], nullptr);
    }
  }
  // A fault repeats when its instruction runs again; a trap has already
  // moved past its instruction, so it is sent again.
  if (Signal == SIGTRAP) {
    raise(SIGTRAP);
  }
}

bool TrapIsBreakpoint(const ImageRange &Image, uintptr_t Ip) {
  // int3 (CC) and int 3 (CD 03) leave the instruction pointer after them.
  const UINT8 *At = (const UINT8 *)Ip;
  if (Ip - 1 >= Image.Base && At[-1] == 0xCC) {
    return true;
  }
  return Ip - 2 >= Image.Base && At[-2] == 0xCD && At[-1] == 0x03;
}

void TrapHandler(int Signal, siginfo_t *Info, void *Context) {
  ucontext_t *User = (ucontext_t *)Context;
  Registers Regs = TrapLoadRegisters(User->uc_mcontext);
  uintptr_t Ip = (uintptr_t)Regs.Rip;

  if (Signal == SIGTRAP) {
    const ImageRange *Image = TrapFindImage(Ip - 1);
    if (Image == nullptr) {
      TrapForward(Signal);
      return;
    }
    if (!TrapIsBreakpoint(*Image, Ip)) {
      TrapReportFault(*Image, Ip, Signal, Info, "a trap that is not a breakpoint");
    }
    Breakpoint();
    return;
  }

  const ImageRange *Image = TrapFindImage(Ip);
  if (Image == nullptr) {
    TrapForward(Signal);
    return;
  }
  // A privileged instruction is a general-protection fault, which the
  // kernel reports as SIGSEGV from itself; the one undefined instruction
  // carried out is a SIDT displaced to UD0 (see Decode.h). Page faults and
  // the rest are the image's own faults.
  bool Undefined = Signal == SIGILL;
  if (!Undefined && (Signal != SIGSEGV || Info->si_code != SI_KERNEL)) {
    TrapReportFault(*Image, Ip, Signal, Info, "the image faulted");
  }
  Instruction Insn;
  size_t Available = Image->Base + Image->Size - Ip;
  if (!DecodePrivileged((const UINT8 *)Ip, Available, kMode, Insn) || Insn.Displaced != Undefined) {
    TrapReportFault(*Image, Ip, Signal, Info,
                    Undefined ? "the image faulted" : "not an instruction the platform carries out");
  }
  SelfMemory Memory;
  gActive = true;
  bool Done = ExecutePrivileged(Insn, kMode, Regs, Memory);
  gActive = false;
  if (!Done) {
    TrapReportFault(*Image, Ip, Signal, Info,
                    Insn.Op == PrivilegedOp::Sidt || Insn.Op == PrivilegedOp::Lidt
                        ? "a descriptor-table register through memory the image cannot reach"
                        : "string I/O through memory the image cannot reach");
  }
  TrapStoreRegisters(User->uc_mcontext, Regs);
}

void TrapInstall() {
  if (gInstalled) {
    return;
  }
  gStack = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (gStack == MAP_FAILED) {
    gStack = nullptr;
  } else {
    stack_t Stack = {};
    Stack.ss_sp = gStack;
    Stack.ss_size = kStackSize;
    sigaltstack(&Stack, &gPreviousStack);
  }
  struct sigaction Action = {};
  Action.sa_sigaction = TrapHandler;
  sigemptyset(&Action.sa_mask);
  // NODEFER: a fault in host code called from the handler (a device model)
  // reaches the handler again, which hands it to the sanitizers.
  Action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  for (size_t I = 0; I < kSignalCount; I++) {
    sigaction(kSignals[I], &Action, &gPrevious[I]);
  }
  struct sigaction Now = {};
  sigaction(SIGSEGV, nullptr, &Now);
  if ((Now.sa_flags & SA_SIGINFO) == 0 || Now.sa_sigaction != TrapHandler) {
    std::fprintf(stderr,
                 "tessel-run: the fault handler for PE images could not be installed "
                 "(under the address sanitizer, set ASAN_OPTIONS=allow_user_segv_handler=1)\n");
  }
  gInstalled = true;
}

}  // namespace

void AddImageRange(const void *Base, size_t Size, const std::string &Name) {
  TrapInstall();
  Ranges().push_back(ImageRange{(uintptr_t)Base, Size, Name});
}

void RemoveImageRange(const void *Base) {
  auto &List = Ranges();
  for (auto It = List.begin(); It != List.end(); ++It) {
    if (It->Base == (uintptr_t)Base) {
      List.erase(It);
      return;
    }
  }
}

namespace Internal {

bool TrapActive() { return gActive; }

void TrapReset() {
  Ranges().clear();
  gActive = false;
  if (!gInstalled) {
    return;
  }
  for (size_t I = 0; I < kSignalCount; I++) {
    sigaction(kSignals[I], &gPrevious[I], nullptr);
  }
  if (gStack != nullptr) {
    sigaltstack(&gPreviousStack, nullptr);
    munmap(gStack, kStackSize);
    gStack = nullptr;
  }
  gInstalled = false;
}

}  // namespace Internal
}  // namespace Host::Machine
