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
  // Leaving long mode for a 32-bit vector is not built: the caller reports
  // the failed wake and stops.
  (void)Vector;
  (void)StackTop;
#else
  StackSwitch(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(static_cast<UINTN>(Vector)), NULL, NULL,
              reinterpret_cast<VOID *>(StackTop));
#endif
}
