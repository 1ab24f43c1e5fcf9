// The local APIC of the calling processor, in xAPIC mode (registers in
// memory at the APIC base) or x2APIC mode (registers as MSRs 0x800 +
// offset / 16). Every operation acts on the caller's own APIC, so they are
// safe on all processors at once.
#pragma once

#include <Base.h>

#define MSR_IA32_APIC_BASE 0x1B
#define APIC_BASE_BSP BIT8
#define APIC_BASE_EXTD BIT10
#define APIC_BASE_EN BIT11

#define LOCAL_APIC_MODE_XAPIC 1
#define LOCAL_APIC_MODE_X2APIC 2

// Register offsets (xAPIC memory offsets).
#define XAPIC_ID_OFFSET 0x020
#define XAPIC_DFR_OFFSET 0x0E0
#define XAPIC_SPURIOUS_VECTOR_OFFSET 0x0F0
#define XAPIC_ICR_LOW_OFFSET 0x300
#define XAPIC_ICR_HIGH_OFFSET 0x310
#define XAPIC_LVT_TIMER_OFFSET 0x320
#define XAPIC_LVT_LINT0_OFFSET 0x350
#define XAPIC_LVT_LINT1_OFFSET 0x360
#define XAPIC_TIMER_INIT_COUNT_OFFSET 0x380
#define XAPIC_TIMER_CURRENT_COUNT_OFFSET 0x390
#define XAPIC_TIMER_DIVIDE_CONFIGURATION_OFFSET 0x3E0

#define X2APIC_MSR_BASE_ADDRESS 0x800
#define X2APIC_MSR_ICR_ADDRESS 0x830

#define APIC_LVT_MASK BIT16
#define APIC_LVT_PERIODIC 0x00020000u
#define APIC_ICR_DELIVERY_STATUS BIT12
#define APIC_SVR_SOFTWARE_ENABLE BIT8

// Interrupt commands of the start-up sequence.
#define APIC_ICR_INIT_ALL_EXCLUDING_SELF 0x000C4500
#define APIC_ICR_SIPI_ALL_EXCLUDING_SELF 0x000C4600
#define APIC_ICR_INIT_ONE 0x4500
#define APIC_ICR_SIPI_ONE 0x4600

// FALSE for processor families 4 and 5, which have no IA32_APIC_BASE.
BOOLEAN ApicBaseMsrPresent(VOID);
// LOCAL_APIC_MODE_XAPIC or LOCAL_APIC_MODE_X2APIC. A disabled APIC is an
// assertion.
UINTN ApicModeRead(VOID);
// Moves an xAPIC to x2APIC mode; nothing otherwise (never back).
VOID ApicModeSetX2(VOID);
UINTN ApicBaseAddress(VOID);

// In xAPIC mode MmioOffset must be 4-byte aligned (the MSR of an x2APIC is
// offset / 16, alignment aside); in x2APIC mode 0x0E0 and 0x310 cannot be
// read and 0x300 and 0x310 cannot be written (assertions).
UINT32 ReadLocalApicReg(UINTN MmioOffset);
VOID StoreLocalApicReg(UINTN MmioOffset, UINT32 Value);

// CommandLow to ApicId's APIC (or a shorthand in CommandLow). In xAPIC
// mode ApicId must be at most 0xFF; the two halves are written with
// interrupts off and the high half restored afterwards.
VOID ApicSendIpi(UINT32 CommandLow, UINT32 ApicId);

UINT32 ApicIdRead(VOID);
UINT32 ApicIdInitial(VOID);
VOID ApicMaskTimer(VOID);
VOID ApicMaskLint(VOID);
// Software enable with spurious vector 0x0F, LINT0 ExtINT, LINT1 NMI.
VOID ApicVirtualWire(VOID);
// The package, core and thread of ApicId by the processor's topology
// leaves.
VOID ApicLocation(UINT32 ApicId, UINT32 *Package, UINT32 *Core, UINT32 *Thread);
BOOLEAN IsAmdVendor(VOID);
// A processor procedure (the argument is ignored): x2APIC mode when the
// base MSR exists.
VOID EFIAPI EnableX2ApicProcedure(VOID *Argument);

// The topology widths ApicLocation splits an id by; exposed for the start-up
// code that reports the machine's shape.
VOID ApicTopologyWidths(UINT32 *ThreadIdWidth, UINT32 *CoreIdWidth);
