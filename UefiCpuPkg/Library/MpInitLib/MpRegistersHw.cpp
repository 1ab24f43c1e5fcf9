// The registers an AP saves across a halt, as instructions.
#include "MpRegisters.h"

// Moves control, debug, descriptor-table and task registers to and from memory with one
// instruction per register. Control and debug values pass through a UINTN, since these moves take
// a register of the build's native width, and are widened to UINT64 for the callers. Nothing is
// kept between calls, so the order of a restore is the caller's to get right.
UINT64 MpReadCr0(VOID) {
  UINTN Value;
  __asm__ __volatile__("mov %%cr0, %0" : "=r"(Value));
  return Value;
}
UINT64 MpReadCr3(VOID) {
  UINTN Value;
  __asm__ __volatile__("mov %%cr3, %0" : "=r"(Value));
  return Value;
}
UINT64 MpReadCr4(VOID) {
  UINTN Value;
  __asm__ __volatile__("mov %%cr4, %0" : "=r"(Value));
  return Value;
}
VOID MpWriteCr0(UINT64 Value) { __asm__ __volatile__("mov %0, %%cr0" : : "r"((UINTN)Value) : "memory"); }
VOID MpWriteCr3(UINT64 Value) { __asm__ __volatile__("mov %0, %%cr3" : : "r"((UINTN)Value) : "memory"); }
VOID MpWriteCr4(UINT64 Value) { __asm__ __volatile__("mov %0, %%cr4" : : "r"((UINTN)Value) : "memory"); }

VOID MpReadDebugRegisters(UINT64 Values[6]) {
  UINTN V;
  __asm__ __volatile__("mov %%dr0, %0" : "=r"(V));
  Values[0] = V;
  __asm__ __volatile__("mov %%dr1, %0" : "=r"(V));
  Values[1] = V;
  __asm__ __volatile__("mov %%dr2, %0" : "=r"(V));
  Values[2] = V;
  __asm__ __volatile__("mov %%dr3, %0" : "=r"(V));
  Values[3] = V;
  __asm__ __volatile__("mov %%dr6, %0" : "=r"(V));
  Values[4] = V;
  __asm__ __volatile__("mov %%dr7, %0" : "=r"(V));
  Values[5] = V;
}
// Dr7 holds the enable bits and goes last, so no breakpoint is armed before its address is in
// place.
VOID MpWriteDebugRegisters(const UINT64 Values[6]) {
  __asm__ __volatile__("mov %0, %%dr0" : : "r"((UINTN)Values[0]));
  __asm__ __volatile__("mov %0, %%dr1" : : "r"((UINTN)Values[1]));
  __asm__ __volatile__("mov %0, %%dr2" : : "r"((UINTN)Values[2]));
  __asm__ __volatile__("mov %0, %%dr3" : : "r"((UINTN)Values[3]));
  __asm__ __volatile__("mov %0, %%dr6" : : "r"((UINTN)Values[4]));
  __asm__ __volatile__("mov %0, %%dr7" : : "r"((UINTN)Values[5]));
}

VOID MpReadGdtr(IA32_DESCRIPTOR *Gdtr) { __asm__ __volatile__("sgdt %0" : "=m"(*Gdtr)); }
// Loads only the table register: segment registers keep their cached descriptors until they are
// loaded again.
VOID MpWriteGdtr(const IA32_DESCRIPTOR *Gdtr) { __asm__ __volatile__("lgdt %0" : : "m"(*Gdtr) : "memory"); }
UINT16 MpReadTr(VOID) {
  UINT16 Selector;
  __asm__ __volatile__("str %0" : "=r"(Selector));
  return Selector;
}
// Reads the descriptor from the current GDT, so MpWriteGdtr comes first. The instruction faults on
// a null selector or on a task segment already marked busy, and marks the one it loads busy.
VOID MpWriteTr(UINT16 Selector) { __asm__ __volatile__("ltr %0" : : "r"(Selector) : "memory"); }
