// The module's own descriptor table, and the entry of a 32-bit waking
// vector.
#include <Library/PeiHobLib.h>

#include "SleepWake.h"

namespace {

// Written by the processor (accessed bits), so not const.
alignas(8) UINT64 mGdt[9] = {
    0,
    0,
    0x00CF9B000000FFFFull,  // 0x10 flat 32-bit code
    0x00CF93000000FFFFull,  // 0x18 flat 32-bit data
    0,
    0x00009B000000FFFFull,  // 0x28 16-bit code
    0x000093000000FFFFull,  // 0x30 16-bit data
    0x00AF9B000000FFFFull,  // 0x38 64-bit code
    0,
};

#pragma pack(push, 1)
struct GDT_POINTER {
  UINT16 Limit;
  UINTN Base;
};
#pragma pack(pop)

}  // namespace

VOID SleepWakeLoadGdt(VOID) {
  GDT_POINTER Pointer = {static_cast<UINT16>(sizeof(mGdt) - 1), reinterpret_cast<UINTN>(mGdt)};
#if defined(MDE_CPU_X64)
  // CS is reloaded too, so that no selector left from the phase before
  // names a descriptor of another kind in this table.
  __asm__ volatile(
      "lgdt %0\n\t"
      "movw $0x18, %%ax\n\t"
      "movw %%ax, %%ds\n\t"
      "movw %%ax, %%es\n\t"
      "movw %%ax, %%fs\n\t"
      "movw %%ax, %%gs\n\t"
      "movw %%ax, %%ss\n\t"
      "pushq $0x38\n\t"
      "leaq 1f(%%rip), %%rax\n\t"
      "pushq %%rax\n\t"
      "lretq\n"
      "1:\n\t"
      :
      : "m"(Pointer)
      : "rax", "memory");
#else
  __asm__ volatile(
      "lgdt %0\n\t"
      "movw $0x18, %%ax\n\t"
      "movw %%ax, %%ds\n\t"
      "movw %%ax, %%es\n\t"
      "movw %%ax, %%fs\n\t"
      "movw %%ax, %%gs\n\t"
      "movw %%ax, %%ss\n\t"
      "ljmp $0x10, $1f\n"
      "1:\n\t"
      :
      : "m"(Pointer)
      : "eax", "memory");
#endif
}

VOID SleepWakeEnter32(UINT64 Vector, UINTN StackTop) {
#if defined(MDE_CPU_X64)
  // A 32-bit vector is entered in flat protected mode with paging off, as
  // ACPI asks: through the module's 32-bit code selector into compatibility
  // mode, then paging, long mode and PAE off. Everything here is identity
  // mapped below 4 GB, so the code goes on where it stands.
  UINT32 Vector32 = static_cast<UINT32>(Vector);
  UINT32 Stack32 = static_cast<UINT32>(StackTop);
  __asm__ volatile(
      "cli\n\t"
      "pushq $0x10\n\t"
      "leaq 1f(%%rip), %%rax\n\t"
      "pushq %%rax\n\t"
      "lretq\n"
      ".code32\n"
      "1:\n\t"
      "movl %%cr0, %%eax\n\t"
      "andl $0x7FFFFFFF, %%eax\n\t"
      "movl %%eax, %%cr0\n\t"
      "movl $0xC0000080, %%ecx\n\t"
      "rdmsr\n\t"
      "andl $0xFFFFFEFF, %%eax\n\t"
      "wrmsr\n\t"
      "movl %%cr4, %%eax\n\t"
      "andl $0xFFFFFFDF, %%eax\n\t"
      "movl %%eax, %%cr4\n\t"
      "movl %%edi, %%esp\n\t"
      "call *%%esi\n"
      "2:\n\t"
      "hlt\n\t"
      "jmp 2b\n\t"
      ".code64\n"
      :
      : "S"(Vector32), "D"(Stack32)
      : "rax", "rcx", "rdx", "memory");
#else
  StackSwitch(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(static_cast<UINTN>(Vector)), NULL, NULL,
              reinterpret_cast<VOID *>(StackTop));
#endif
}

UINT16 SleepWakeReadCs(VOID) {
  UINT16 Cs;
  __asm__ volatile("mov %%cs, %0" : "=r"(Cs));
  return Cs;
}

VOID SleepWakeEnterLongMode(const SMM_LONG_MODE_JUMP *Jump) {
#if defined(MDE_CPU_X64)
  // The 64-bit build stops before any SMM resume state is used.
  (void)Jump;
#else
  // Long mode from flat 32-bit code: paging off, SMM's page tables, PAE and
  // long mode on, paging on (compatibility mode), then the module's 64-bit
  // selector. The record stays readable throughout (identity mapped below
  // 4 GB); the upper halves of the registers are cleared before use.
  __asm__ volatile(
      "cli\n\t"
      "movl %%cr0, %%eax\n\t"
      "testl $0x80000000, %%eax\n\t"
      "jz 1f\n\t"
      "andl $0x7FFFFFFF, %%eax\n\t"
      "movl %%eax, %%cr0\n"
      "1:\n\t"
      "movl 32(%%esi), %%eax\n\t"
      "movl %%eax, %%cr3\n\t"
      "movl %%cr4, %%eax\n\t"
      "orl $0x20, %%eax\n\t"
      "movl %%eax, %%cr4\n\t"
      "movl $0xC0000080, %%ecx\n\t"
      "rdmsr\n\t"
      "orl $0x100, %%eax\n\t"
      "wrmsr\n\t"
      "movl %%cr0, %%eax\n\t"
      "orl $0x80000000, %%eax\n\t"
      "movl %%eax, %%cr0\n\t"
      "ljmp $0x38, $2f\n"
      ".code64\n"
      "2:\n\t"
      "movl %%esi, %%esi\n\t"
      "movq 24(%%rsi), %%rsp\n\t"
      "movq 8(%%rsi), %%rcx\n\t"
      "movq 16(%%rsi), %%rdx\n\t"
      "movq 0(%%rsi), %%rax\n\t"
      "subq $0x20, %%rsp\n\t"
      "call *%%rax\n"
      "3:\n\t"
      "hlt\n\t"
      "jmp 3b\n\t"
      ".code32\n"
      :
      : "S"(Jump)
      : "eax", "ecx", "edx", "memory");
#endif
}
