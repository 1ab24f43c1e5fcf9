// The package, core and thread fields of an APIC id, from the processor's
// topology leaves.
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>

namespace {

// The index of the highest set bit, -1 for 0.
INT32 HighBit(UINT32 Value) {
  INT32 Bit = -1;
  while (Value != 0) {
    Value >>= 1;
    Bit++;
  }
  return Bit;
}

}  // namespace

VOID ApicTopologyWidths(UINT32 *ThreadIdWidth, UINT32 *CoreIdWidth) {
  *ThreadIdWidth = 0;
  *CoreIdWidth = 0;
  UINT32 MaxLeaf = 0;
  CpuidLeaf(0, &MaxLeaf, nullptr, nullptr, nullptr);
  UINT32 Eax = 0, Ebx = 0, Ecx = 0;
  if (MaxLeaf > 10) {
    CpuidLeafEx(0xB, 0, &Eax, &Ebx, &Ecx, nullptr);
    if (Ebx != 0) {
      UINT32 LevelType = (Ecx >> 8) & 0xFF;
      ASSERT_TEXT(LevelType == 0x01, "LevelType == 0x01");
      *ThreadIdWidth = Eax & 0x1F;
      // A processor reports a handful of levels; the sub-leaf index is
      // bounded all the same, since a broken table would loop for ever.
      for (UINT32 SubLeaf = 1; SubLeaf < 0x100; SubLeaf++) {
        CpuidLeafEx(0xB, SubLeaf, &Eax, nullptr, &Ecx, nullptr);
        LevelType = (Ecx >> 8) & 0xFF;
        if (LevelType == 2) {
          UINT32 Shift = Eax & 0x1F;
          *CoreIdWidth = Shift > *ThreadIdWidth ? Shift - *ThreadIdWidth : 0;
          return;
        }
        if (LevelType == 0) {
          *CoreIdWidth = 0;
          return;
        }
      }
      return;
    }
  }
  CpuidLeaf(1, nullptr, &Ebx, nullptr, nullptr);
  UINT32 ThreadsInPackage = (Ebx >> 16) & 0xFF;
  UINT32 CoresInPackage = 1;
  UINT32 MaxExtended = 0;
  CpuidLeaf(0x80000000, &MaxExtended, nullptr, nullptr, nullptr);
  UINT32 ExtEcx = 0;
  if (MaxExtended >= 0x80000001) {
    CpuidLeaf(0x80000001, nullptr, nullptr, &ExtEcx, nullptr);
  }
  if (IsAmdVendor() && MaxExtended > 0x8000001D && (ExtEcx & (1u << 22)) != 0) {
    CpuidLeaf(0x80000008, nullptr, nullptr, &Ecx, nullptr);
    ThreadsInPackage = 1u << ((Ecx >> 12) & 0xF);
    CpuidLeaf(0x8000001E, nullptr, &Ebx, nullptr, nullptr);
    CoresInPackage = ThreadsInPackage / (((Ebx >> 8) & 0xFF) + 1);
  } else if (MaxLeaf >= 4) {
    CpuidLeafEx(4, 0, &Eax, nullptr, nullptr, nullptr);
    CoresInPackage = ((Eax >> 14) & 0xFFF) + 1;
  }
  // A table that reports fewer threads than cores (or none) would divide to
  // zero: such a package is taken as one thread per core.
  if (CoresInPackage == 0) {
    CoresInPackage = 1;
  }
  UINT32 ThreadsPerCore = ThreadsInPackage / CoresInPackage;
  *ThreadIdWidth = (UINT32)(HighBit(ThreadsPerCore == 0 ? 0 : ThreadsPerCore - 1) + 1);
  *CoreIdWidth = (UINT32)(HighBit(CoresInPackage - 1) + 1);
}

VOID ApicLocation(UINT32 ApicId, UINT32 *Package, UINT32 *Core, UINT32 *Thread) {
  UINT32 Edx = 0;
  CpuidLeaf(1, nullptr, nullptr, nullptr, &Edx);
  UINT32 P = 0, C = 0, T = 0;
  if ((Edx & (1u << 28)) != 0) {
    UINT32 ThreadIdWidth, CoreIdWidth;
    ApicTopologyWidths(&ThreadIdWidth, &CoreIdWidth);
    T = ApicId & ((1u << ThreadIdWidth) - 1);
    C = (ApicId >> ThreadIdWidth) & ((1u << CoreIdWidth) - 1);
    UINT32 Shift = ThreadIdWidth + CoreIdWidth;
    P = Shift >= 32 ? 0 : ApicId >> Shift;
  }
  if (Package != nullptr) *Package = P;
  if (Core != nullptr) *Core = C;
  if (Thread != nullptr) *Thread = T;
}
