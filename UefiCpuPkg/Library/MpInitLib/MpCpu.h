// What the MP machinery's files share among themselves: the processor
// registers the start-up code reads beyond the common intrinsics (per
// build), and a few small reads of the record.
#pragma once

#include <Base.h>
#include <Library/CpuLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MpInitLib.h>

UINTN MpReadCr0(VOID);
UINTN MpReadCr3(VOID);
UINTN MpReadCr4(VOID);
VOID MpWriteCr3(UINTN Value);
UINT16 MpReadCs(VOID);
UINT16 MpReadDs(VOID);
VOID MpReadGdtr(IA32_DESCRIPTOR *Gdtr);

// Whether the caller is the boot processor: the BSP bit of IA32_APIC_BASE.
inline BOOLEAN MpOnBsp() { return (MsrRead64(MSR_IA32_APIC_BASE) & APIC_BASE_BSP) != 0 ? TRUE : FALSE; }

inline UINT32 MpStateOf(const MP_INIT_DATA *CpuMpData, UINTN Number) {
  return __atomic_load_n(&CpuMpData->RunStates[Number].RunState, __ATOMIC_ACQUIRE);
}

// The exchange record is packed for the start code; its counters still lie
// on 4-byte boundaries of a page-aligned buffer, so locked operations on
// them are aligned ones, and their low halves are what the processors
// change.
inline volatile UINT32 *MpCounter(const volatile VOID *Field) { return (volatile UINT32 *)(UINTN)Field; }
