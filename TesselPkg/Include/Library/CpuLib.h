// Processor intrinsics: the instructions the system issues directly. Real
// instructions in the X64 and IA32 images; the machine model's hooks in host
// builds.
#pragma once

#include <Base.h>

// CPUID of Index (subleaf 0); any output pointer may be NULL. Returns Index.
UINT32 CpuidLeaf(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
// CPUID of Index and SubIndex. Returns Index.
UINT32 CpuidLeafEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx,
                   UINT32 *Edx);

UINT64 MsrRead64(UINT32 Index);
UINT64 MsrWrite64(UINT32 Index, UINT64 Value);

VOID CpuBreakpoint(VOID);
VOID CpuPause(VOID);
VOID CpuHalt(VOID);

VOID InterruptsDisable(VOID);
VOID InterruptsEnable(VOID);
BOOLEAN InterruptsAreEnabled(VOID);
// Disables interrupts and returns whether they were enabled, for
// InterruptsRestore.
BOOLEAN InterruptsSaveAndDisable(VOID);
VOID InterruptsRestore(BOOLEAN WereEnabled);

// The interrupt descriptor table register as SIDT stores it and LIDT loads
// it: a 16-bit limit followed directly by the base.
#pragma pack(push, 1)
typedef struct {
  UINT16 Limit;
  UINTN Base;
} IA32_DESCRIPTOR;
#pragma pack(pop)
static_assert(sizeof(IA32_DESCRIPTOR) == 2 + sizeof(UINTN));
static_assert(offsetof(IA32_DESCRIPTOR, Base) == 2);

VOID AsmReadIdtr(IA32_DESCRIPTOR *Idtr);
VOID AsmWriteIdtr(const IA32_DESCRIPTOR *Idtr);
