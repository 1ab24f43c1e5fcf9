// The application processors' start code and the register access around
// it. The start code is copied into the wake-up buffer below 1 MB and runs
// there from real mode, so it refers to nothing by absolute address: the
// exchange record lies directly behind it, and everything else comes from
// that record.
#include <Library/MpInitLib.h>

#include "MpCpu.h"

#define MP_STR2(x) #x
#define MP_STR(x) MP_STR2(x)

// Offsets in the exchange record (checked against the structure in the
// header).
#if defined(MDE_CPU_X64)
#define EX_INDEX_LOCK 0x00
#define EX_STACK_BASE 0x08
#define EX_STACK_SIZE 0x10
#define EX_ENTRY 0x18
#define EX_GDT 0x20
#define EX_IDT 0x2A
#define EX_NEXT_INDEX 0x44
#define EX_DS 0x54
#define EX_NX 0x5C
#define EX_CR3 0x64
#define EX_KIND 0x6C
#define EX_TABLE 0x74
#define EX_IN_CODE 0x7C
#define EX_FPU 0x8C
#define EX_PROTECTED_ENTRY 0x94
#define EX_HIGH_ENTRY 0x9A
#define EX_LA57 0xA0
#define EX_LIMIT 0xA4
#define EX_OVER 0xA8
#define EX_PARK 0xAC
#define EX_ARRIVED 0xB4
#else
#define EX_INDEX_LOCK 0x00
#define EX_STACK_BASE 0x04
#define EX_STACK_SIZE 0x08
#define EX_ENTRY 0x0C
#define EX_GDT 0x10
#define EX_IDT 0x16
#define EX_NEXT_INDEX 0x24
#define EX_DS 0x2C
#define EX_NX 0x30
#define EX_CR3 0x34
#define EX_KIND 0x38
#define EX_TABLE 0x3C
#define EX_IN_CODE 0x40
#define EX_FPU 0x48
#define EX_PROTECTED_ENTRY 0x4C
#define EX_HIGH_ENTRY 0x52
#define EX_LA57 0x58
#define EX_LIMIT 0x5C
#define EX_OVER 0x60
#define EX_PARK 0x64
#define EX_ARRIVED 0x68
#endif
static_assert(offsetof(AP_EXCHANGE_INFO, IndexLock) == EX_INDEX_LOCK);
static_assert(offsetof(AP_EXCHANGE_INFO, StackBase) == EX_STACK_BASE);
static_assert(offsetof(AP_EXCHANGE_INFO, PerCpuStackSize) == EX_STACK_SIZE);
static_assert(offsetof(AP_EXCHANGE_INFO, EntryFunction) == EX_ENTRY);
static_assert(offsetof(AP_EXCHANGE_INFO, GdtValue) == EX_GDT);
static_assert(offsetof(AP_EXCHANGE_INFO, IdtValue) == EX_IDT);
static_assert(offsetof(AP_EXCHANGE_INFO, NextIndex) == EX_NEXT_INDEX);
static_assert(offsetof(AP_EXCHANGE_INFO, DsValue) == EX_DS);
static_assert(offsetof(AP_EXCHANGE_INFO, NxEnable) == EX_NX);
static_assert(offsetof(AP_EXCHANGE_INFO, PageTableRoot) == EX_CR3);
static_assert(offsetof(AP_EXCHANGE_INFO, StartKind) == EX_KIND);
static_assert(offsetof(AP_EXCHANGE_INFO, ProcessorTable) == EX_TABLE);
static_assert(offsetof(AP_EXCHANGE_INFO, ApsInStartCode) == EX_IN_CODE);
static_assert(offsetof(AP_EXCHANGE_INFO, FpuSetup) == EX_FPU);
static_assert(offsetof(AP_EXCHANGE_INFO, ProtectedEntryOffset) == EX_PROTECTED_ENTRY);
static_assert(offsetof(AP_EXCHANGE_INFO, HighEntryOffset) == EX_HIGH_ENTRY);
static_assert(offsetof(AP_EXCHANGE_INFO, La57Enable) == EX_LA57);
static_assert(offsetof(AP_EXCHANGE_INFO, ProcessorLimit) == EX_LIMIT);
static_assert(offsetof(AP_EXCHANGE_INFO, ApsOverLimit) == EX_OVER);
static_assert(offsetof(AP_EXCHANGE_INFO, ParkEntry) == EX_PARK);
static_assert(offsetof(AP_EXCHANGE_INFO, ApsArrived) == EX_ARRIVED);

#define EX(field) "ApExchangeOffset + " MP_STR(field)

extern "C" char ApStartCodeBegin[] __asm__("ApStartCodeBegin");
extern "C" char ApStartCodeEnd[] __asm__("ApStartCodeEnd");
extern "C" char ApProtectedEntry[] __asm__("ApProtectedEntry");
extern "C" char ApLongModeEntry[] __asm__("ApLongModeEntry");

// Real mode, at the start of the buffer (CS = buffer >> 4, IP = 0), with the
// self-test value in EAX, which EBP keeps to the end. ESI holds the
// buffer's linear address until the processor number is known.
__asm__(
    "  .section .text$apstart, \"xr\"\n"
    "  .p2align 4\n"
    "ApStartCodeBegin:\n"
    "  .code16\n"
    "  cli\n"
    "  movl %eax, %ebp\n"
    "  movw %cs, %ax\n"
    "  movw %ax, %ds\n"
    "  movw %ax, %es\n"
    "  movw %ax, %ss\n"
    "  xorw %ax, %ax\n"
    "  movw %ax, %fs\n"
    "  movw %ax, %gs\n"
    "  xorl %esi, %esi\n"
    "  movw %cs, %si\n"
    "  shll $4, %esi\n"
    "  lgdtl " EX(EX_GDT) "\n"
    "  lidtl " EX(EX_IDT) "\n"
    "  movl %cr0, %eax\n"
    "  orl $0x00000003, %eax\n"  // PE, MP
    "  movl %eax, %cr0\n"
    "  ljmpl *" EX(EX_PROTECTED_ENTRY) "\n"

    // 32-bit protected mode: CS is flat, the data segments still hold the
    // real-mode base, so the record is read through CS until they are
    // loaded.
    "  .code32\n"
    "ApProtectedEntry:\n"
    "  leal ApExchangeOffset(%esi), %edi\n"
    "  movw %cs:" MP_STR(EX_DS) "(%edi), %ax\n"
    "  movw %ax, %ds\n"
    "  movw %ax, %es\n"
    "  movw %ax, %ss\n"
    "  movw %ax, %fs\n"
    "  movw %ax, %gs\n"
#if defined(MDE_CPU_X64)
    "  cmpl $0, " MP_STR(EX_NX) "(%edi)\n"
    "  je 1f\n"
    "  movl $0xC0000080, %ecx\n"
    "  rdmsr\n"
    "  orl $0x00000800, %eax\n"  // NXE
    "  wrmsr\n"
    "1:\n"
    "  movl %cr4, %eax\n"
    "  orl $0x00000020, %eax\n"  // PAE
    "  cmpb $0, " MP_STR(EX_LA57) "(%edi)\n"
    "  je 2f\n"
    "  orl $0x00001000, %eax\n"  // LA57
    "2:\n"
    "  movl %eax, %cr4\n"
    "  movl " MP_STR(EX_CR3) "(%edi), %eax\n"
    "  movl %eax, %cr3\n"
    "  movl $0xC0000080, %ecx\n"
    "  rdmsr\n"
    "  orl $0x00000100, %eax\n"  // LME
    "  wrmsr\n"
    "  movl %cr0, %eax\n"
    "  orl $0x80000000, %eax\n"  // PG
    "  movl %eax, %cr0\n"
    "  ljmpl *" MP_STR(EX_HIGH_ENTRY) "(%edi)\n"

    // Long mode: RDI the record, RBX the processor number, RBP the
    // self-test value.
    "  .code64\n"
    "ApLongModeEntry:\n"
    "  movl %edi, %edi\n"
    "  movl %ebp, %ebp\n"
    // Counted in, on every start: the boot processor restores the buffer
    // only once every processor it woke has left it again. Inside first,
    // arrived second, so no arrival is seen before its stay is.
    "  lock incq " MP_STR(EX_IN_CODE) "(%rdi)\n"
    "  lock incl " MP_STR(EX_ARRIVED) "(%rdi)\n"
    "  cmpq $1, " MP_STR(EX_KIND) "(%rdi)\n"
    "  jne 5f\n"
    "3:\n"
    "  movb $0xFF, %al\n"
    "  xchgb %al, " MP_STR(EX_INDEX_LOCK) "(%rdi)\n"
    "  cmpb $0xFF, %al\n"
    "  jne 4f\n"
    "  pause\n"
    "  jmp 3b\n"
    "4:\n"
    "  movq " MP_STR(EX_NEXT_INDEX) "(%rdi), %rbx\n"
    "  incq %rbx\n"
    "  movl " MP_STR(EX_LIMIT) "(%rdi), %eax\n"
    "  cmpq %rax, %rbx\n"
    "  jae 8f\n"
    "  movq %rbx, " MP_STR(EX_NEXT_INDEX) "(%rdi)\n"
    "  movb $0, " MP_STR(EX_INDEX_LOCK) "(%rdi)\n"
    "  leaq 1(%rbx), %rax\n"
    "  mulq " MP_STR(EX_STACK_SIZE) "(%rdi)\n"
    "  addq " MP_STR(EX_STACK_BASE) "(%rdi), %rax\n"
    "  movq %rax, %rsp\n"
    "  jmp 7f\n"
    // Later starts: the entry of this processor's initial APIC id.
    "5:\n"
    "  xorl %eax, %eax\n"
    "  cpuid\n"
    "  cmpl $0xB, %eax\n"
    "  jb 51f\n"
    "  movl $0xB, %eax\n"
    "  xorl %ecx, %ecx\n"
    "  cpuid\n"
    "  testl $0xFFFF, %ebx\n"
    "  jz 51f\n"
    "  movl %edx, %r8d\n"
    "  jmp 52f\n"
    "51:\n"
    "  movl $1, %eax\n"
    "  cpuid\n"
    "  shrl $24, %ebx\n"
    "  movl %ebx, %r8d\n"
    "52:\n"
    "  movq " MP_STR(EX_TABLE) "(%rdi), %rsi\n"
    "  movl " MP_STR(EX_LIMIT) "(%rdi), %ecx\n"
    "  xorl %ebx, %ebx\n"
    "6:\n"
    "  cmpl %ecx, %ebx\n"
    "  jae 81f\n"
    "  cmpl %r8d, (%rsi)\n"
    "  je 61f\n"
    "  addq $20, %rsi\n"
    "  incl %ebx\n"
    "  jmp 6b\n"
    "61:\n"
    "  movq 12(%rsi), %rsp\n"
    // The self-test value 8 bytes below the stack top, a zero frame, and
    // the home area of the callee's register arguments.
    "7:\n"
    "  pushq %rbp\n"
    "  pushq $0\n"
    "  xorl %ebp, %ebp\n"
    "  subq $32, %rsp\n"
    "  callq *" MP_STR(EX_FPU) "(%rdi)\n"
    "  movq %rdi, %rcx\n"
    "  movq %rbx, %rdx\n"
    "  callq *" MP_STR(EX_ENTRY) "(%rdi)\n"
    "  jmp 9f\n"
    // Beyond the limit: no stack, no entry; counted for the boot processor.
    "8:\n"
    "  movb $0, " MP_STR(EX_INDEX_LOCK) "(%rdi)\n"
    "  movl $1, %eax\n"
    "  jmp *" MP_STR(EX_PARK) "(%rdi)\n"
    // A later start of a processor without an entry (one parked beyond
    // the limit): it parks in the module again.
    "81:\n"
    "  xorl %eax, %eax\n"
    "  jmp *" MP_STR(EX_PARK) "(%rdi)\n"
    "9:\n"
    "  cli\n"
    "  hlt\n"
    "  jmp 9b\n"
#else
    // Paging only with no-execute, which needs it.
    "  cmpl $0, " MP_STR(EX_NX) "(%edi)\n"
    "  je 1f\n"
    "  movl $0xC0000080, %ecx\n"
    "  rdmsr\n"
    "  orl $0x00000800, %eax\n"
    "  wrmsr\n"
    "  movl " MP_STR(EX_CR3) "(%edi), %eax\n"
    "  movl %eax, %cr3\n"
    "  movl %cr4, %eax\n"
    "  orl $0x00000020, %eax\n"
    "  movl %eax, %cr4\n"
    "  movl %cr0, %eax\n"
    "  orl $0x80000000, %eax\n"
    "  movl %eax, %cr0\n"
    "1:\n"
    "ApLongModeEntry:\n"
    // EDI the record, EBX the processor number, EBP the self-test value.
    "  lock incl " MP_STR(EX_IN_CODE) "(%edi)\n"
    "  lock incl " MP_STR(EX_ARRIVED) "(%edi)\n"
    "  cmpl $1, " MP_STR(EX_KIND) "(%edi)\n"
    "  jne 5f\n"
    "3:\n"
    "  movb $0xFF, %al\n"
    "  xchgb %al, " MP_STR(EX_INDEX_LOCK) "(%edi)\n"
    "  cmpb $0xFF, %al\n"
    "  jne 4f\n"
    "  pause\n"
    "  jmp 3b\n"
    "4:\n"
    "  movl " MP_STR(EX_NEXT_INDEX) "(%edi), %ebx\n"
    "  incl %ebx\n"
    "  cmpl " MP_STR(EX_LIMIT) "(%edi), %ebx\n"
    "  jae 8f\n"
    "  movl %ebx, " MP_STR(EX_NEXT_INDEX) "(%edi)\n"
    "  movb $0, " MP_STR(EX_INDEX_LOCK) "(%edi)\n"
    "  leal 1(%ebx), %eax\n"
    "  mull " MP_STR(EX_STACK_SIZE) "(%edi)\n"
    "  addl " MP_STR(EX_STACK_BASE) "(%edi), %eax\n"
    "  movl %eax, %esp\n"
    "  jmp 7f\n"
    "5:\n"
    "  xorl %eax, %eax\n"
    "  cpuid\n"
    "  cmpl $0xB, %eax\n"
    "  jb 51f\n"
    "  movl $0xB, %eax\n"
    "  xorl %ecx, %ecx\n"
    "  cpuid\n"
    "  testl $0xFFFF, %ebx\n"
    "  jz 51f\n"
    "  movl %edx, %esi\n"
    "  jmp 52f\n"
    "51:\n"
    "  movl $1, %eax\n"
    "  cpuid\n"
    "  shrl $24, %ebx\n"
    "  movl %ebx, %esi\n"
    "52:\n"
    "  movl " MP_STR(EX_TABLE) "(%edi), %edx\n"
    "  movl " MP_STR(EX_LIMIT) "(%edi), %ecx\n"
    "  xorl %ebx, %ebx\n"
    "6:\n"
    "  cmpl %ecx, %ebx\n"
    "  jae 81f\n"
    "  cmpl %esi, (%edx)\n"
    "  je 61f\n"
    "  addl $20, %edx\n"
    "  incl %ebx\n"
    "  jmp 6b\n"
    "61:\n"
    "  movl 12(%edx), %esp\n"
    "7:\n"
    "  subl $4, %esp\n"
    "  pushl %ebp\n"
    "  pushl $0\n"
    "  xorl %ebp, %ebp\n"
    "  calll *" MP_STR(EX_FPU) "(%edi)\n"
    "  pushl %ebx\n"
    "  pushl %edi\n"
    "  calll *" MP_STR(EX_ENTRY) "(%edi)\n"
    "  jmp 9f\n"
    "8:\n"
    "  movb $0, " MP_STR(EX_INDEX_LOCK) "(%edi)\n"
    "  movl $1, %eax\n"
    "  jmp *" MP_STR(EX_PARK) "(%edi)\n"
    // A later start of a processor without an entry (one parked beyond
    // the limit): it parks in the module again.
    "81:\n"
    "  xorl %eax, %eax\n"
    "  jmp *" MP_STR(EX_PARK) "(%edi)\n"
    "9:\n"
    "  cli\n"
    "  hlt\n"
    "  jmp 9b\n"
#endif
    "  .p2align 4, 0xCC\n"
    "ApStartCodeEnd:\n"
    "  .set ApExchangeOffset, ApStartCodeEnd - ApStartCodeBegin\n"
    "  .text\n");

// Outside the buffer: leaving it is the last thing counted, and the halt
// that follows runs from the module. EAX 1: a first start, which also
// counts the processor as parked beyond the limit.
extern "C" char ApParkBeyondLimit[] __asm__("ApParkBeyondLimit");
__asm__(
    "  .text\n"
    "  .p2align 4\n"
    "ApParkBeyondLimit:\n"
#if defined(MDE_CPU_X64)
    "  .code64\n"
    "  testl %eax, %eax\n"
    "  jz 1f\n"
    "  lock incl " MP_STR(EX_OVER) "(%rdi)\n"
    "1:\n"
    "  lock decq " MP_STR(EX_IN_CODE) "(%rdi)\n"
#else
    "  testl %eax, %eax\n"
    "  jz 1f\n"
    "  lock incl " MP_STR(EX_OVER) "(%edi)\n"
    "1:\n"
    "  lock decl " MP_STR(EX_IN_CODE) "(%edi)\n"
#endif
    "2:\n"
    "  cli\n"
    "  hlt\n"
    "  jmp 2b\n");

UINTN ApParkEntry(VOID) { return (UINTN)ApParkBeyondLimit; }

VOID ApCodeMapGet(AP_CODE_MAP *Map) {
  Map->CodeAddress = (UINTN)ApStartCodeBegin;
  Map->CodeSize = (UINTN)(ApStartCodeEnd - ApStartCodeBegin);
  Map->ProtectedEntryOffset = (UINTN)(ApProtectedEntry - ApStartCodeBegin);
  Map->LongModeEntryOffset = (UINTN)(ApLongModeEntry - ApStartCodeBegin);
  Map->RelocatableLoopAddress = 0;
  Map->RelocatableLoopSize = 0;
}

// The x87 unit initialised with control word 0x037F, SSE enabled with the
// default MXCSR.
#if defined(MDE_CPU_X64)
extern "C" __attribute__((naked)) VOID EFIAPI ApFpuSetup(VOID) {
  __asm__ __volatile__(
      "fninit\n\t"
      "subq $8, %rsp\n\t"
      "movl $0x037F, (%rsp)\n\t"
      "fldcw (%rsp)\n\t"
      "movq %cr4, %rax\n\t"
      "orq $0x200, %rax\n\t"
      "movq %rax, %cr4\n\t"
      "movl $0x1F80, (%rsp)\n\t"
      "ldmxcsr (%rsp)\n\t"
      "addq $8, %rsp\n\t"
      "retq\n\t");
}
#else
extern "C" __attribute__((naked)) VOID EFIAPI ApFpuSetup(VOID) {
  __asm__ __volatile__(
      "fninit\n\t"
      "subl $4, %esp\n\t"
      "movl $0x037F, (%esp)\n\t"
      "fldcw (%esp)\n\t"
      "movl %cr4, %eax\n\t"
      "orl $0x200, %eax\n\t"
      "movl %eax, %cr4\n\t"
      "movl $0x1F80, (%esp)\n\t"
      "ldmxcsr (%esp)\n\t"
      "addl $4, %esp\n\t"
      "retl\n\t");
}
#endif

UINTN MpReadCr0(VOID) {
  UINTN V;
  __asm__ __volatile__("mov %%cr0, %0" : "=r"(V));
  return V;
}
UINTN MpReadCr3(VOID) {
  UINTN V;
  __asm__ __volatile__("mov %%cr3, %0" : "=r"(V));
  return V;
}
UINTN MpReadCr4(VOID) {
  UINTN V;
  __asm__ __volatile__("mov %%cr4, %0" : "=r"(V));
  return V;
}
VOID MpWriteCr3(UINTN V) { __asm__ __volatile__("mov %0, %%cr3" ::"r"(V) : "memory"); }
UINT16 MpReadCs(VOID) {
  UINT16 V;
  __asm__ __volatile__("mov %%cs, %0" : "=r"(V));
  return V;
}
UINT16 MpReadDs(VOID) {
  UINT16 V;
  __asm__ __volatile__("mov %%ds, %0" : "=r"(V));
  return V;
}
VOID MpReadGdtr(IA32_DESCRIPTOR *Gdtr) { __asm__ __volatile__("sgdt %0" : "=m"(*Gdtr)); }

namespace {

#define MP_DR(n)                                                  \
  UINTN ReadDr##n() {                                             \
    UINTN V;                                                      \
    __asm__ __volatile__("mov %%dr" #n ", %0" : "=r"(V));         \
    return V;                                                     \
  }                                                               \
  VOID WriteDr##n(UINTN V) { __asm__ __volatile__("mov %0, %%dr" #n ::"r"(V)); }
MP_DR(0)
MP_DR(1)
MP_DR(2)
MP_DR(3)
MP_DR(6)
MP_DR(7)

BOOLEAN DebugRegistersPresent() {
  UINT32 Edx = 0;
  CpuidLeaf(1, nullptr, nullptr, nullptr, &Edx);
  return (Edx & BIT2) != 0 ? TRUE : FALSE;
}

}  // namespace

VOID CaptureProcessorState(AP_VOLATILE_REGISTERS *State) {
  State->Cr0 = MpReadCr0();
  State->Cr3 = MpReadCr3();
  State->Cr4 = MpReadCr4();
  if (DebugRegistersPresent()) {
    State->Dr0 = ReadDr0();
    State->Dr1 = ReadDr1();
    State->Dr2 = ReadDr2();
    State->Dr3 = ReadDr3();
    State->Dr6 = ReadDr6();
    State->Dr7 = ReadDr7();
  }
  MpReadGdtr(&State->Gdtr);
  AsmReadIdtr(&State->Idtr);
  UINT16 Tr;
  __asm__ __volatile__("str %0" : "=r"(Tr));
  State->Tr = Tr;
}

VOID ReloadProcessorState(const AP_VOLATILE_REGISTERS *State, BOOLEAN RestoreDebugRegisters) {
  UINTN Cr3 = (UINTN)State->Cr3, Cr4 = (UINTN)State->Cr4, Cr0 = (UINTN)State->Cr0;
  __asm__ __volatile__("mov %0, %%cr3" ::"r"(Cr3) : "memory");
  __asm__ __volatile__("mov %0, %%cr4" ::"r"(Cr4) : "memory");
  __asm__ __volatile__("mov %0, %%cr0" ::"r"(Cr0) : "memory");
  if (RestoreDebugRegisters && DebugRegistersPresent()) {
    WriteDr0((UINTN)State->Dr0);
    WriteDr1((UINTN)State->Dr1);
    WriteDr2((UINTN)State->Dr2);
    WriteDr3((UINTN)State->Dr3);
    WriteDr6((UINTN)State->Dr6);
    WriteDr7((UINTN)State->Dr7);
  }
  __asm__ __volatile__("lgdt %0" ::"m"(State->Gdtr) : "memory");
  AsmWriteIdtr(&State->Idtr);
  // A task register is loaded only through a present descriptor inside the
  // table, whose busy bit a previous load left set.
  if (State->Tr != 0 && (UINT32)(State->Tr & ~7u) + 7 <= State->Gdtr.Limit) {
    UINT8 *Descriptor = (UINT8 *)(State->Gdtr.Base + (State->Tr & ~7u));
    if ((Descriptor[5] & 0x80) != 0) {
      Descriptor[5] &= (UINT8)~0x02;
      UINT16 Tr = State->Tr;
      __asm__ __volatile__("ltr %0" ::"r"(Tr) : "memory");
    }
  }
}

VOID ApMonitorWait(volatile UINT32 *Word, UINT32 Value) {
  // EAX the address, ECX and EDX no extensions or hints.
  __asm__ __volatile__("monitor" ::"a"(Word), "c"(0), "d"(0) : "memory");
  if (__atomic_load_n(Word, __ATOMIC_ACQUIRE) != Value) {
    __asm__ __volatile__("mwait" ::"a"(0), "c"(0) : "memory");
  }
}

VOID ApSpinPause(VOID) { CpuPause(); }

BOOLEAN ApMonitorPresent(VOID) {
  UINT32 Ecx = 0;
  CpuidLeaf(1, nullptr, nullptr, &Ecx, nullptr);
  return (Ecx & BIT3) != 0 ? TRUE : FALSE;
}

[[noreturn]] VOID ApParkHalted(VOID) {
  for (;;) {
    __asm__ __volatile__("cli; hlt" ::: "memory");
  }
}
