// Processor instructions, or the machine model's hooks in host builds.
#include <Library/CpuLib.h>

#if defined(TESSEL_HOST)
#include <HostMachine.h>
#endif

UINT32 CpuidLeafEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx,
                   UINT32 *Edx) {
  UINT32 Registers[4];
#if defined(TESSEL_HOST)
  HostMachineCpuid(Index, SubIndex, Registers);
#else
  __asm__ __volatile__("cpuid"
                       : "=a"(Registers[0]), "=b"(Registers[1]), "=c"(Registers[2]),
                         "=d"(Registers[3])
                       : "a"(Index), "c"(SubIndex));
#endif
  if (Eax != nullptr) {
    *Eax = Registers[0];
  }
  if (Ebx != nullptr) {
    *Ebx = Registers[1];
  }
  if (Ecx != nullptr) {
    *Ecx = Registers[2];
  }
  if (Edx != nullptr) {
    *Edx = Registers[3];
  }
  return Index;
}

UINT32 CpuidLeaf(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  return CpuidLeafEx(Index, 0, Eax, Ebx, Ecx, Edx);
}

UINT64 MsrRead64(UINT32 Index) {
#if defined(TESSEL_HOST)
  return HostMachineReadMsr(Index);
#else
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return ((UINT64)High << 32) | Low;
#endif
}

UINT64 MsrWrite64(UINT32 Index, UINT64 Value) {
#if defined(TESSEL_HOST)
  HostMachineWriteMsr(Index, Value);
#else
  __asm__ __volatile__("wrmsr"
                       :
                       : "c"(Index), "a"((UINT32)Value), "d"((UINT32)(Value >> 32))
                       : "memory");
#endif
  return Value;
}

VOID CpuBreakpoint(VOID) {
#if defined(TESSEL_HOST)
  HostMachineBreakpoint();
#else
  __asm__ __volatile__("int3" ::: "memory");
#endif
}

VOID CpuPause(VOID) { __asm__ __volatile__("pause" ::: "memory"); }

VOID CpuHalt(VOID) {
#if defined(TESSEL_HOST)
  HostMachineHalt();
#else
  __asm__ __volatile__("hlt" ::: "memory");
#endif
}

VOID InterruptsDisable(VOID) {
#if defined(TESSEL_HOST)
  HostMachineDisableInterrupts();
#else
  __asm__ __volatile__("cli" ::: "memory");
#endif
}

VOID InterruptsEnable(VOID) {
#if defined(TESSEL_HOST)
  HostMachineEnableInterrupts();
#else
  __asm__ __volatile__("sti" ::: "memory");
#endif
}

BOOLEAN InterruptsAreEnabled(VOID) {
#if defined(TESSEL_HOST)
  return HostMachineGetInterruptState() != 0 ? TRUE : FALSE;
#else
  UINTN Flags;
#if defined(MDE_CPU_X64)
  __asm__ __volatile__("pushfq\n\tpopq %0" : "=r"(Flags) : : "memory");
#else
  __asm__ __volatile__("pushfl\n\tpopl %0" : "=r"(Flags) : : "memory");
#endif
  // IF is bit 9 of the flags register.
  return (Flags & BIT9) != 0 ? TRUE : FALSE;
#endif
}

BOOLEAN InterruptsSaveAndDisable(VOID) {
  BOOLEAN WereEnabled = InterruptsAreEnabled();
  InterruptsDisable();
  return WereEnabled;
}

VOID InterruptsRestore(BOOLEAN WereEnabled) {
  if (WereEnabled) {
    InterruptsEnable();
  } else {
    InterruptsDisable();
  }
}

VOID AsmReadIdtr(IA32_DESCRIPTOR *Idtr) {
#if defined(TESSEL_HOST)
  uint16_t Limit;
  uintptr_t Base;
  HostMachineReadIdtr(&Limit, &Base);
  Idtr->Limit = Limit;
  Idtr->Base = (UINTN)Base;
#else
  __asm__ __volatile__("sidt %0" : "=m"(*Idtr) : : "memory");
#endif
}

VOID AsmWriteIdtr(const IA32_DESCRIPTOR *Idtr) {
#if defined(TESSEL_HOST)
  HostMachineWriteIdtr(Idtr->Limit, (uintptr_t)Idtr->Base);
#else
  __asm__ __volatile__("lidt %0" : : "m"(*Idtr) : "memory");
#endif
}
