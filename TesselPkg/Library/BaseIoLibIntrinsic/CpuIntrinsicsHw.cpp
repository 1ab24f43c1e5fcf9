// Processor instructions.
#include <Library/CpuLib.h>

#include "IoLibInternal.h"

VOID CpuidReadRegisters(UINT32 Index, UINT32 SubIndex, UINT32 Registers[4]) {
  __asm__ __volatile__("cpuid"
                       : "=a"(Registers[0]), "=b"(Registers[1]), "=c"(Registers[2]),
                         "=d"(Registers[3])
                       : "a"(Index), "c"(SubIndex));
}

UINT64 MsrRead64(UINT32 Index) {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return ((UINT64)High << 32) | Low;
}

UINT64 MsrWrite64(UINT32 Index, UINT64 Value) {
  __asm__ __volatile__("wrmsr"
                       :
                       : "c"(Index), "a"((UINT32)Value), "d"((UINT32)(Value >> 32))
                       : "memory");
  return Value;
}

VOID CpuBreakpoint(VOID) { __asm__ __volatile__("int3" ::: "memory"); }

VOID CpuHalt(VOID) { __asm__ __volatile__("hlt" ::: "memory"); }

VOID InterruptsDisable(VOID) { __asm__ __volatile__("cli" ::: "memory"); }

VOID InterruptsEnable(VOID) { __asm__ __volatile__("sti" ::: "memory"); }

BOOLEAN InterruptsAreEnabled(VOID) {
  UINTN Flags;
#if defined(MDE_CPU_X64)
  __asm__ __volatile__("pushfq\n\tpopq %0" : "=r"(Flags) : : "memory");
#else
  __asm__ __volatile__("pushfl\n\tpopl %0" : "=r"(Flags) : : "memory");
#endif
  // IF is bit 9 of the flags register.
  return (Flags & BIT9) != 0 ? TRUE : FALSE;
}

VOID AsmReadIdtr(IA32_DESCRIPTOR *Idtr) {
  __asm__ __volatile__("sidt %0" : "=m"(*Idtr) : : "memory");
}

VOID AsmWriteIdtr(const IA32_DESCRIPTOR *Idtr) {
  __asm__ __volatile__("lidt %0" : : "m"(*Idtr) : "memory");
}
