// Installs the processor exception handlers in the live IDT once permanent
// memory exists (as the processor start-up module does), then raises the
// exception that the fw_cfg file opt/tessel/fault names: "ud" (invalid
// opcode), "gp" (a segment load beyond the GDT's limit), "pf" (a write to
// an address no page maps) or "de" (a division by zero, the vector whose
// gate leads to the copy of its stub). Before the faulting instruction every general
// register but the stack pointer holds a known value, so that a boot test
// can compare the report on COM1 with them and with the processor's state
// after the handler stopped it.
//
// "hb" and "ha" raise a breakpoint, "gb" the #GP above, on a vector the
// probe hands over as the phase before would: its own handler in the IDT
// (it writes "[previous handler]" on COM1, takes the error code of a #GP,
// steps over the faulting load and returns), and a vector hand-off PPI
// asking to hook it before or after. Hooked before, the report comes
// first, then the probe's handler, and the probe goes on with its
// registers as they were; hooked after, the probe's handler runs first,
// then the report, and the processor stops.
//
//   VmExceptionProbe: handlers installed: <status>
//   VmExceptionProbe: raising <kind> at 0x<address the report gives>
//   VmExceptionProbe: back from the exception, previous handler ran <n>
//     times with error code 0x<code>, registers kept: <yes|no>
//   VmExceptionProbe: stack pointer at the exception 0x<address>
#include <Library/CpuExceptionHandlerLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiMemoryAllocationLib.h>
#include <Library/QemuFwCfgLib.h>
#include <Pi/PiPeiCis.h>

extern "C" UINT8 VmRaiseUd[], VmRaiseGp[], VmRaisePf[], VmRaiseDe[];
extern "C" UINT8 VmFaultUdAt[], VmFaultGpAt[], VmFaultPfAt[], VmFaultDeAt[];
// The breakpoint round trip: loads the known values, breaks, and stores
// the registers it finds afterwards in VmAfter (in the order of LOAD_
// REGISTERS, then the stack pointer before and after the break), keeping the
// caller's registers.
extern "C" VOID VmBreakpointRoundTrip(VOID);
extern "C" VOID VmGpRoundTrip(VOID);
extern "C" UINT8 VmAfterBreakpoint[], VmAtGp[];
extern "C" UINT8 VmPreviousHandler[], VmPreviousGpHandler[];
extern "C" {
UINTN VmAfter[17];
volatile UINT32 VmPreviousRuns;
UINTN VmPreviousCode;
UINT32 VmZero;
}

#define PROBE_STR2(x) #x
#define PROBE_STR(x) PROBE_STR2(x)
#define SYM(name) PROBE_STR(__USER_LABEL_PREFIX__) #name

#if defined(__x86_64__)
// RDI is the address of the page-fault write (no page above 4 GB exists);
// AX is the selector of the segment load.
#define LOAD_REGISTERS                      \
  "  movabsq $0x111111111111FFF8, %rax\n"   \
  "  movabsq $0x2222222222222222, %rbx\n"   \
  "  movabsq $0x3333333333333333, %rcx\n"   \
  "  movabsq $0x4444444444444444, %rdx\n"   \
  "  movabsq $0x5555555555555555, %rsi\n"   \
  "  movabsq $0x0000001234567898, %rdi\n"   \
  "  movabsq $0x7777777777777777, %rbp\n"   \
  "  movabsq $0x8888888888888888, %r8\n"    \
  "  movabsq $0x9999999999999999, %r9\n"    \
  "  movabsq $0xAAAAAAAAAAAAAAAA, %r10\n"   \
  "  movabsq $0xBBBBBBBBBBBBBBBB, %r11\n"   \
  "  movabsq $0xCCCCCCCCCCCCCCCC, %r12\n"   \
  "  movabsq $0xDDDDDDDDDDDDDDDD, %r13\n"   \
  "  movabsq $0xEEEEEEEEEEEEEEEE, %r14\n"   \
  "  movabsq $0xF0F0F0F0F0F0F0F0, %r15\n"
#define WRITE_FAULT "  movq %rbx, (%rdi)\n"
#define DIVIDE_FAULT "  divl " SYM(VmZero) "(%rip)\n"
#else
// EDI is the address of the page-fault write, in the one 4 MB page that
// the probe's page directory leaves out.
#define LOAD_REGISTERS                \
  "  movl $0x1111FFF8, %eax\n"        \
  "  movl $0x22222222, %ebx\n"        \
  "  movl $0x33333333, %ecx\n"        \
  "  movl $0x44444444, %edx\n"        \
  "  movl $0x55555555, %esi\n"        \
  "  movl $0x40001238, %edi\n"        \
  "  movl $0x77777777, %ebp\n"
#define WRITE_FAULT "  movl %ebx, (%edi)\n"
#define DIVIDE_FAULT "  divl " SYM(VmZero) "\n"
#endif

__asm__(
    ".text\n"
    ".globl " SYM(VmRaiseUd) "\n"
    SYM(VmRaiseUd) ":\n"
    LOAD_REGISTERS
    ".globl " SYM(VmFaultUdAt) "\n"
    SYM(VmFaultUdAt) ":\n"
    "  ud2\n"
    ".globl " SYM(VmRaiseGp) "\n"
    SYM(VmRaiseGp) ":\n"
    LOAD_REGISTERS
    ".globl " SYM(VmFaultGpAt) "\n"
    SYM(VmFaultGpAt) ":\n"
    "  movw %ax, %ds\n"
    "  ud2\n"
    ".globl " SYM(VmRaisePf) "\n"
    SYM(VmRaisePf) ":\n"
    LOAD_REGISTERS
    ".globl " SYM(VmFaultPfAt) "\n"
    SYM(VmFaultPfAt) ":\n"
    WRITE_FAULT
    "  ud2\n"
    ".globl " SYM(VmRaiseDe) "\n"
    SYM(VmRaiseDe) ":\n"
    LOAD_REGISTERS
    ".globl " SYM(VmFaultDeAt) "\n"
    SYM(VmFaultDeAt) ":\n"
    DIVIDE_FAULT
    "  ud2\n");

#if defined(__x86_64__)
#define STORE(reg, slot) "  movq %" reg ", " SYM(VmAfter) "+" #slot "(%rip)\n"
#define ROUND_TRIP(name, trigger, after)                                                                      \
  ".globl " SYM(name) "\n" SYM(name) ":\n"                                                                    \
  "  pushq %rbx\n  pushq %rbp\n  pushq %rdi\n  pushq %rsi\n  pushq %r12\n  pushq %r13\n  pushq %r14\n"      \
  "  pushq %r15\n"                                                                                            \
  "  movq %rsp, " SYM(VmAfter) "+120(%rip)\n"                                                                \
  LOAD_REGISTERS                                                                                              \
  ".globl " SYM(after) "\n" SYM(after) ":\n"                                                                  \
  trigger                                                                                                     \
  STORE("rax", 0) STORE("rbx", 8) STORE("rcx", 16) STORE("rdx", 24) STORE("rsi", 32) STORE("rdi", 40)         \
  STORE("rbp", 48) STORE("r8", 56) STORE("r9", 64) STORE("r10", 72) STORE("r11", 80) STORE("r12", 88)         \
  STORE("r13", 96) STORE("r14", 104) STORE("r15", 112) STORE("rsp", 128)                                      \
  "  popq %r15\n  popq %r14\n  popq %r13\n  popq %r12\n  popq %rsi\n  popq %rdi\n  popq %rbp\n  popq %rbx\n" \
  "  retq\n"
__asm__(
    ".text\n"
    // The reported address of a breakpoint is the one after it.
    ROUND_TRIP(VmBreakpointRoundTrip, "  int3\n", VmAtBreakpoint)
    ".globl " SYM(VmAfterBreakpoint) "\n"
    SYM(VmAfterBreakpoint) " = " SYM(VmAtBreakpoint) " + 1\n"
    ROUND_TRIP(VmGpRoundTrip, "  movw %ax, %ds\n", VmAtGp)
    // The handler the phase before left: says so on COM1, counts, returns.
    ".globl " SYM(VmPreviousHandler) "\n"
    SYM(VmPreviousHandler) ":\n"
    "  pushq %rax\n"
    "  pushq %rdx\n"
    "  pushq %rsi\n"
    "  leaq 1f(%rip), %rsi\n"
    "  movw $0x3F8, %dx\n"
    "2:\n"
    "  movb (%rsi), %al\n"
    "  testb %al, %al\n"
    "  jz 3f\n"
    "  outb %al, %dx\n"
    "  incq %rsi\n"
    "  jmp 2b\n"
    "3:\n"
    "  lock incl " SYM(VmPreviousRuns) "(%rip)\n"
    "  popq %rsi\n"
    "  popq %rdx\n"
    "  popq %rax\n"
    "  iretq\n"
    "1:\n"
    "  .asciz \"[previous handler]\\r\\n\"\n"
    // Its general-protection handler: takes the error code and steps over
    // the two-byte segment load.
    ".globl " SYM(VmPreviousGpHandler) "\n"
    SYM(VmPreviousGpHandler) ":\n"
    "  popq " SYM(VmPreviousCode) "(%rip)\n"
    "  addq $2, (%rsp)\n"
    "  jmp " SYM(VmPreviousHandler) "\n");
#else
#define STORE(reg, slot) "  movl %" reg ", " SYM(VmAfter) "+" #slot "\n"
#define ROUND_TRIP(name, trigger, after)                                                              \
  ".globl " SYM(name) "\n" SYM(name) ":\n"                                                            \
  "  pushl %ebx\n  pushl %ebp\n  pushl %edi\n  pushl %esi\n"                                          \
  "  movl %esp, " SYM(VmAfter) "+28\n"                                                               \
  LOAD_REGISTERS                                                                                      \
  ".globl " SYM(after) "\n" SYM(after) ":\n"                                                          \
  trigger                                                                                             \
  STORE("eax", 0) STORE("ebx", 4) STORE("ecx", 8) STORE("edx", 12) STORE("esi", 16) STORE("edi", 20) \
  STORE("ebp", 24) STORE("esp", 32)                                                                   \
  "  popl %esi\n  popl %edi\n  popl %ebp\n  popl %ebx\n"                                              \
  "  retl\n"
__asm__(
    ".text\n"
    ROUND_TRIP(VmBreakpointRoundTrip, "  int3\n", VmAtBreakpoint)
    ".globl " SYM(VmAfterBreakpoint) "\n"
    SYM(VmAfterBreakpoint) " = " SYM(VmAtBreakpoint) " + 1\n"
    ROUND_TRIP(VmGpRoundTrip, "  movw %ax, %ds\n", VmAtGp)
    ".globl " SYM(VmPreviousHandler) "\n"
    SYM(VmPreviousHandler) ":\n"
    "  pushl %eax\n"
    "  pushl %edx\n"
    "  pushl %esi\n"
    "  movl $1f, %esi\n"
    "  movw $0x3F8, %dx\n"
    "2:\n"
    "  movb (%esi), %al\n"
    "  testb %al, %al\n"
    "  jz 3f\n"
    "  outb %al, %dx\n"
    "  incl %esi\n"
    "  jmp 2b\n"
    "3:\n"
    "  lock incl " SYM(VmPreviousRuns) "\n"
    "  popl %esi\n"
    "  popl %edx\n"
    "  popl %eax\n"
    "  iretl\n"
    "1:\n"
    "  .asciz \"[previous handler]\\r\\n\"\n"
    ".globl " SYM(VmPreviousGpHandler) "\n"
    SYM(VmPreviousGpHandler) ":\n"
    "  popl " SYM(VmPreviousCode) "\n"
    "  addl $2, (%esp)\n"
    "  jmp " SYM(VmPreviousHandler) "\n");
#endif

namespace {

#if !defined(__x86_64__)
// 32-bit firmware runs without paging: map everything 1:1 in 4 MB pages but
// the one at 0x40000000, so that a write there faults.
bool PagingWithHole() {
  EFI_PHYSICAL_ADDRESS Page = 0;
  if (EFI_ERROR(EarlyAllocatePages(EfiBootServicesData, 1, &Page))) {
    return false;
  }
  UINT32 *Directory = (UINT32 *)(UINTN)Page;
  for (UINT32 I = 0; I < 1024; I++) {
    Directory[I] = I == 0x100 ? 0 : (I << 22) | 0x83;  // present, writable, 4 MB
  }
  __asm__ __volatile__(
      "movl %%cr4, %%eax\n\t"
      "orl $0x10, %%eax\n\t"  // page size extension
      "movl %%eax, %%cr4\n\t"
      "movl %0, %%cr3\n\t"
      "movl %%cr0, %%eax\n\t"
      "orl $0x80000000, %%eax\n\t"
      "movl %%eax, %%cr0\n\t"
      :
      : "r"((UINT32)Page)
      : "eax", "memory");
  return true;
}
#endif

#if defined(__x86_64__)
constexpr UINTN kLoaded[] = {0x111111111111FFF8, 0x2222222222222222, 0x3333333333333333, 0x4444444444444444,
                             0x5555555555555555, 0x0000001234567898, 0x7777777777777777, 0x8888888888888888,
                             0x9999999999999999, 0xAAAAAAAAAAAAAAAA, 0xBBBBBBBBBBBBBBBB, 0xCCCCCCCCCCCCCCCC,
                             0xDDDDDDDDDDDDDDDD, 0xEEEEEEEEEEEEEEEE, 0xF0F0F0F0F0F0F0F0};
#else
constexpr UINTN kLoaded[] = {0x1111FFF8, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x40001238, 0x77777777};
#endif
constexpr UINTN kLoadedCount = sizeof(kLoaded) / sizeof(kLoaded[0]);

const EFI_GUID kHandoffPpiGuid = EFI_PEI_VECTOR_HANDOFF_INFO_PPI_GUID;
EXCEPTION_VECTOR_HANDOFF mHandoff[] = {{3, EXCEPTION_HANDOFF_HOOK_BEFORE, {}}, {0, EXCEPTION_HANDOFF_END, {}}};
EFI_PEI_VECTOR_HANDOFF_INFO_PPI mHandoffPpi = {mHandoff};
const EFI_PEI_PPI_DESCRIPTOR kHandoffDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&kHandoffPpiGuid, &mHandoffPpi};

// What the phase before would leave: its own handler of Vector, and the
// hand-off PPI asking for Attribute on that vector.
EFI_STATUS HandOver(const EFI_PEI_SERVICES **PeiServices, UINT32 Vector, const UINT8 *Handler, UINT32 Attribute) {
  IA32_DESCRIPTOR Idtr;
  AsmReadIdtr(&Idtr);
  EXCEPTION_GATE &Gate = ((EXCEPTION_GATE *)Idtr.Base)[Vector];
  UINTN Target = (UINTN)Handler;
  Gate.OffsetLow = (UINT16)Target;
  Gate.OffsetHigh = (UINT16)(Target >> 16);
#if defined(__x86_64__)
  Gate.OffsetUpper = (UINT32)(Target >> 32);
  Gate.Reserved1 = 0;
#endif
  Gate.Selector = ExceptionCurrentCs();
  Gate.Reserved0 = 0;
  Gate.GateType = EXCEPTION_GATE_INTERRUPT;
  mHandoff[0].VectorNumber = Vector;
  mHandoff[0].Attribute = Attribute;
  return (*PeiServices)->InstallPpi(PeiServices, &kHandoffDescriptor);
}

// A hooked exception: which vector, the previous handler, the attribute,
// and the round trip that raises it.
struct HookedCase {
  CHAR8 Kind[3];
  UINT32 Vector;
  const UINT8 *Handler;
  UINT32 Attribute;
  VOID (*RoundTrip)(VOID);
  const UINT8 *At;
};

const HookedCase *FindHooked(const CHAR8 Kind[2]) {
  static const HookedCase kCases[] = {
      {"hb", 3, VmPreviousHandler, EXCEPTION_HANDOFF_HOOK_BEFORE, VmBreakpointRoundTrip, VmAfterBreakpoint},
      {"ha", 3, VmPreviousHandler, EXCEPTION_HANDOFF_HOOK_AFTER, VmBreakpointRoundTrip, VmAfterBreakpoint},
      {"gb", 13, VmPreviousGpHandler, EXCEPTION_HANDOFF_HOOK_BEFORE, VmGpRoundTrip, VmAtGp},
  };
  for (const HookedCase &C : kCases) {
    if (C.Kind[0] == Kind[0] && C.Kind[1] == Kind[1]) {
      return &C;
    }
  }
  return nullptr;
}

}  // namespace

EFI_IMAGE_ENTRY EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  CHAR8 Kind[4] = {};
  UINT16 Item = 0;
  UINT64 Size = 0;
  if (FwCfgProbe() && !EFI_ERROR(FwCfgLookupFile("opt/tessel/fault", &Item, &Size)) && Size >= 2 && Size <= 3) {
    FwCfgSelect(Item);
    FwCfgReadData(2, Kind);
  }
  const HookedCase *Hooked = FindHooked(Kind);
  if (Hooked != nullptr) {
    EFI_STATUS Status = HandOver(PeiServices, Hooked->Vector, Hooked->Handler, Hooked->Attribute);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "VmExceptionProbe: hand-off PPI: %r\n", Status));
      return Status;
    }
  }
  EFI_STATUS Status = InstallExceptionStubs(ExceptionHandoffTable());
  DEBUG((DEBUG_INFO, "VmExceptionProbe: handlers installed: %r\n", Status));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Kind[0] == '\0') {
    DEBUG((DEBUG_INFO, "VmExceptionProbe: no fault asked for\n"));
    return EFI_SUCCESS;
  }
  if (Hooked != nullptr) {
    DEBUG((DEBUG_INFO, "VmExceptionProbe: raising %a at 0x%p\n", Kind, (const VOID *)Hooked->At));
    Hooked->RoundTrip();
    bool Kept = VmAfter[kLoadedCount] == VmAfter[kLoadedCount + 1];
    for (UINTN I = 0; I < kLoadedCount; I++) {
      Kept = Kept && VmAfter[I] == kLoaded[I];
    }
    DEBUG((DEBUG_INFO,
           "VmExceptionProbe: back from the exception, previous handler ran %u times with error code 0x%x, "
           "registers kept: %a\n",
           VmPreviousRuns, (UINT32)VmPreviousCode, Kept ? "yes" : "no"));
    DEBUG((DEBUG_INFO, "VmExceptionProbe: stack pointer at the exception 0x%p\n", (VOID *)VmAfter[kLoadedCount]));
    return EFI_SUCCESS;
  }
  void (*Raise)() = nullptr;
  const UINT8 *At = nullptr;
  if (Kind[0] == 'u' && Kind[1] == 'd') {
    Raise = (void (*)())VmRaiseUd;
    At = VmFaultUdAt;
  } else if (Kind[0] == 'g' && Kind[1] == 'p') {
    Raise = (void (*)())VmRaiseGp;
    At = VmFaultGpAt;
  } else if (Kind[0] == 'd' && Kind[1] == 'e') {
    Raise = (void (*)())VmRaiseDe;
    At = VmFaultDeAt;
  } else if (Kind[0] == 'p' && Kind[1] == 'f') {
#if !defined(__x86_64__)
    if (!PagingWithHole()) {
      DEBUG((DEBUG_ERROR, "VmExceptionProbe: no page for the page directory\n"));
      return EFI_OUT_OF_RESOURCES;
    }
#endif
    Raise = (void (*)())VmRaisePf;
    At = VmFaultPfAt;
  } else {
    DEBUG((DEBUG_ERROR, "VmExceptionProbe: unknown fault '%a'\n", Kind));
    return EFI_INVALID_PARAMETER;
  }
  DEBUG((DEBUG_INFO, "VmExceptionProbe: raising %a at 0x%p\n", Kind, (const VOID *)At));
  Raise();
  return EFI_SUCCESS;
}
