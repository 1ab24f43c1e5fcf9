// Local APIC registers, modes, ids and IPIs.
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>

#include "ApicMmio.h"

namespace {

// Gives the local APIC one register interface for both of its modes: an access asks ApicModeRead
// first, then goes to memory at the APIC base in xAPIC mode or to an MSR in x2APIC mode. The mode
// is not cached, so a switch by ApicModeSetX2 counts from the next access. The timer and LINT
// masks, the virtual-wire setup and the xAPIC IPI are built on that interface. The x2APIC IPI
// writes the command MSR directly, because StoreLocalApicReg refuses that offset.
UINT32 CpuidEax(UINT32 Leaf) {
  UINT32 Eax = 0;
  CpuidLeaf(Leaf, &Eax, nullptr, nullptr, nullptr);
  return Eax;
}

// Memory registers lie 16 bytes apart and MSRs one apart: offset 0xF0 becomes MSR 0x80F.
UINT32 X2ApicMsr(UINTN MmioOffset) { return X2APIC_MSR_BASE_ADDRESS + (UINT32)(MmioOffset >> 4); }

}  // namespace

// The family is bits 8-11 of the leaf 1 signature: 0x543 gives 5, so no MSR.
BOOLEAN ApicBaseMsrPresent(VOID) {
  UINT32 Family = (CpuidEax(1) >> 8) & 0xF;
  return (Family == 4 || Family == 5) ? FALSE : TRUE;
}

UINTN ApicModeRead(VOID) {
  if (!ApicBaseMsrPresent()) {
    return LOCAL_APIC_MODE_XAPIC;
  }
  UINT64 Base = MsrRead64(MSR_IA32_APIC_BASE);
  ASSERT_TEXT((Base & APIC_BASE_EN) != 0, "ApicBaseMsr.Bits.EN != 0");
  return (Base & APIC_BASE_EXTD) != 0 ? LOCAL_APIC_MODE_X2APIC : LOCAL_APIC_MODE_XAPIC;
}

// Callers must check ApicBaseMsrPresent first: without the MSR, ApicModeRead answers xAPIC and the
// MSR would still be accessed here.
VOID ApicModeSetX2(VOID) {
  if (ApicModeRead() == LOCAL_APIC_MODE_XAPIC) {
    MsrWrite64(MSR_IA32_APIC_BASE, MsrRead64(MSR_IA32_APIC_BASE) | APIC_BASE_EXTD);
  }
}

UINTN ApicBaseAddress(VOID) {
  if (!ApicBaseMsrPresent()) {
    return 0xFEE00000;
  }
  return (UINTN)(MsrRead64(MSR_IA32_APIC_BASE) & ~(UINT64)0xFFF);
}

UINT32 ReadLocalApicReg(UINTN MmioOffset) {
  if (ApicModeRead() == LOCAL_APIC_MODE_XAPIC) {
    ASSERT_TEXT((MmioOffset & 0x3) == 0, "(MmioOffset & 0x3) == 0");
    return ApicMmioRead32(ApicBaseAddress() + MmioOffset);
  }
  ASSERT_TEXT(MmioOffset != XAPIC_DFR_OFFSET, "MmioOffset != 0x0e0");
  ASSERT_TEXT(MmioOffset != XAPIC_ICR_HIGH_OFFSET, "MmioOffset != 0x310");
  // An assertion may return, so the refusal is repeated as a plain test that keeps the MSR from
  // being read.
  if (MmioOffset == XAPIC_DFR_OFFSET || MmioOffset == XAPIC_ICR_HIGH_OFFSET) {
    return 0;
  }
  return (UINT32)MsrRead64(X2ApicMsr(MmioOffset));
}

VOID StoreLocalApicReg(UINTN MmioOffset, UINT32 Value) {
  if (ApicModeRead() == LOCAL_APIC_MODE_XAPIC) {
    ASSERT_TEXT((MmioOffset & 0x3) == 0, "(MmioOffset & 0x3) == 0");
    ApicMmioWrite32(ApicBaseAddress() + MmioOffset, Value);
    return;
  }
  ASSERT_TEXT(MmioOffset != XAPIC_ICR_HIGH_OFFSET, "MmioOffset != 0x310");
  ASSERT_TEXT(MmioOffset != XAPIC_ICR_LOW_OFFSET, "MmioOffset != 0x300");
  // In x2APIC mode the command is one 64-bit MSR, so a 32-bit store would send with destination 0.
  if (MmioOffset == XAPIC_ICR_HIGH_OFFSET || MmioOffset == XAPIC_ICR_LOW_OFFSET) {
    return;
  }
  MsrWrite64(X2ApicMsr(MmioOffset), Value);
}

VOID ApicSendIpi(UINT32 CommandLow, UINT32 ApicId) {
  if (ApicModeRead() == LOCAL_APIC_MODE_X2APIC) {
    MsrWrite64(X2APIC_MSR_ICR_ADDRESS, ((UINT64)ApicId << 32) | CommandLow);
    return;
  }
  ASSERT_TEXT(ApicId <= 0xFF, "ApicId <= 0xff");
  // The destination field has 8 bits: 0x100 << 24 would wrap to 0 and address another processor.
  if (ApicId > 0xFF) {
    return;
  }
  // The command is two registers: another sender between the halves would
  // deliver to the wrong destination.
  BOOLEAN WereEnabled = InterruptsSaveAndDisable();
  UINT32 SavedHigh = ReadLocalApicReg(XAPIC_ICR_HIGH_OFFSET);
  while ((ReadLocalApicReg(XAPIC_ICR_LOW_OFFSET) & APIC_ICR_DELIVERY_STATUS) != 0) {
    CpuPause();
  }
  // The destination goes first, because writing the low half is what sends the command.
  StoreLocalApicReg(XAPIC_ICR_HIGH_OFFSET, ApicId << 24);
  StoreLocalApicReg(XAPIC_ICR_LOW_OFFSET, CommandLow);
  while ((ReadLocalApicReg(XAPIC_ICR_LOW_OFFSET) & APIC_ICR_DELIVERY_STATUS) != 0) {
    CpuPause();
  }
  StoreLocalApicReg(XAPIC_ICR_HIGH_OFFSET, SavedHigh);
  InterruptsRestore(WereEnabled);
}

// This and ApicIdRead call each other, but in opposite modes, so the recursion ends after one
// step.
UINT32 ApicIdInitial(VOID) {
  if (ApicModeRead() == LOCAL_APIC_MODE_X2APIC) {
    return ApicIdRead();
  }
  UINT32 MaxLeaf = CpuidEax(0);
  if (MaxLeaf >= 0xB) {
    UINT32 Ebx = 0, Edx = 0;
    CpuidLeafEx(0xB, 0, nullptr, &Ebx, nullptr, &Edx);
    if ((Ebx & 0xFFFF) != 0) {
      return Edx;
    }
  }
  UINT32 Ebx = 0;
  CpuidLeaf(1, nullptr, &Ebx, nullptr, nullptr);
  return Ebx >> 24;
}

UINT32 ApicIdRead(VOID) {
  if (ApicModeRead() == LOCAL_APIC_MODE_X2APIC) {
    return ReadLocalApicReg(XAPIC_ID_OFFSET);
  }
  // An xAPIC id register holds 8 bits; a larger initial id is the truth.
  UINT32 Initial = ApicIdInitial();
  if (Initial >= 0x100) {
    return Initial;
  }
  return ReadLocalApicReg(XAPIC_ID_OFFSET) >> 24;
}

VOID ApicMaskTimer(VOID) {
  StoreLocalApicReg(XAPIC_LVT_TIMER_OFFSET, ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET) | APIC_LVT_MASK);
}

VOID ApicMaskLint(VOID) {
  StoreLocalApicReg(XAPIC_LVT_LINT0_OFFSET, ReadLocalApicReg(XAPIC_LVT_LINT0_OFFSET) | APIC_LVT_MASK);
  StoreLocalApicReg(XAPIC_LVT_LINT1_OFFSET, ReadLocalApicReg(XAPIC_LVT_LINT1_OFFSET) | APIC_LVT_MASK);
}

namespace {
// Keeps the vector, bits 11, 12 and 14 and 17-31; polarity, trigger mode
// and mask cleared; the delivery mode given.
UINT32 VirtualWireLint(UINT32 Lvt, UINT32 DeliveryMode) {
  // Bits 8-10 are dropped to make room for the new mode: 0xFFFFFFFF with mode 7 gives 0xFFFE5FFF.
  constexpr UINT32 kKeep = 0xFFu | BIT11 | BIT12 | BIT14 | 0xFFFE0000u;
  return (Lvt & kKeep) | (DeliveryMode << 8);
}
}  // namespace

VOID ApicVirtualWire(VOID) {
  // The enable comes before the LINT entries, since a software-disabled APIC holds their mask bits
  // set.
  UINT32 Svr = ReadLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET);
  Svr = (Svr & 0xFFFFFE00u) | APIC_SVR_SOFTWARE_ENABLE | 0x0F;
  StoreLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET, Svr);
  StoreLocalApicReg(XAPIC_LVT_LINT0_OFFSET, VirtualWireLint(ReadLocalApicReg(XAPIC_LVT_LINT0_OFFSET), 7));
  StoreLocalApicReg(XAPIC_LVT_LINT1_OFFSET, VirtualWireLint(ReadLocalApicReg(XAPIC_LVT_LINT1_OFFSET), 4));
}

BOOLEAN IsAmdVendor(VOID) {
  UINT32 Ebx = 0, Ecx = 0, Edx = 0;
  CpuidLeaf(0, nullptr, &Ebx, &Ecx, &Edx);
  // "Auth" "enti" "cAMD" in EBX, EDX, ECX.
  return (Ebx == 0x68747541 && Edx == 0x69746E65 && Ecx == 0x444D4163) ? TRUE : FALSE;
}

VOID EFIAPI EnableX2ApicProcedure(VOID *Argument) {
  if (ApicBaseMsrPresent()) {
    ApicModeSetX2();
  }
}
