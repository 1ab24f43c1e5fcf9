// Xen: the CPUID signature, the HVM information record's memory map, and
// the hypercall pages.
#include <Library/BaseMemoryLib.h>
#include <Library/CpuLib.h>
#include <Library/MtrrLib.h>
#include <Library/PeiMemoryAllocationLib.h>

#include "Platform.h"

namespace {

const EFI_GUID kXenInfoGuid = {0xD3B46F3B, 0xD441, 0x1244, {0x9A, 0x12, 0x00, 0x12, 0x27, 0x3F, 0xC1, 0x4D}};
// The record's own field sizes bound what it may claim: its table lies in
// the first 4 GB, and no sane map has more entries than this.
constexpr UINT32 kMaxE820Entries = 128;

// The payload of the GUID HOB, copied out byte for byte, so field order and size are a contract
// with its readers.
struct XenInfo {
  UINT64 CallPageBase;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT8 Reserved[12];
};
static_assert(sizeof(XenInfo) == 24);

}  // namespace

UINTN mXenHvmInfoAddress = 0x1000;

// A found leaf is remembered and later calls return at once; a failed scan is repeated. Xen's
// leaves may start above 0x40000000 when another hypervisor interface is offered first, hence the
// steps of 0x100.
BOOLEAN XenDetect(VOID) {
  if (mMachine.XenLeaf != 0) {
    return TRUE;
  }
  for (UINT32 Leaf = 0x40000000; Leaf <= 0x4000FF00; Leaf += 0x100) {
    UINT32 Signature[4] = {};
    CpuidLeaf(Leaf, NULL, &Signature[0], &Signature[1], &Signature[2]);
    if (MemCompare(Signature, "XenVMMXenVMM", 12) == 0) {
      mMachine.XenLeaf = Leaf;
      mMachine.XenDetected = TRUE;
      return TRUE;
    }
  }
  return FALSE;
}

VOID XenPublishRam(VOID) {
  DEBUG((DEBUG_INFO, "Using memory map provided by Xen\n"));
  const UINT8 *Info = (const UINT8 *)mXenHvmInfoAddress;
  if (MemCompare(Info, "XenHVMKIVA", 11) != 0) {
    EFI_STATUS Status = EFI_NOT_FOUND;
    ASSERT_EFI_ERROR(Status);
    return;
  }
  UINT64 E820;
  UINT32 Count;
  // Offset 0x1C isn't a multiple of 8, so the address is copied and not read through a pointer.
  MemCopy(&E820, Info + 0x1C, sizeof(E820));
  MemCopy(&Count, Info + 0x24, sizeof(Count));
  ASSERT_TEXT(E820 < 0xFFFFFFFFFFFFFFFFULL, "Info->E820 < 0xFFFFFFFFFFFFFFFFULL");
  if (E820 == MAX_UINT64 || E820 > MAX_UINTN || Count > kMaxE820Entries) {
    return;
  }
  for (UINT32 I = 0; I < Count; I++) {
    const UINT8 *Entry = (const UINT8 *)(UINTN)E820 + 20 * I;
    UINT64 Base, Length;
    UINT32 Type;
    MemCopy(&Base, Entry, 8);
    MemCopy(&Length, Entry + 8, 8);
    MemCopy(&Type, Entry + 16, 4);
    // Type 1 is usable RAM. The last test drops an entry whose end would wrap past 64 bits.
    if (Type != 1 || Length == 0 || Length > MAX_UINT64 - Base) {
      continue;
    }
    AddRamResourceHob(Base, Length);
    MtrrSetRangeType(NULL, Base, Length, MTRR_CACHE_WRITE_BACK);
  }
}

// Needs XenDetect to have found the base leaf. If the pages can't be allocated, the HOB is left
// out, but the reserved range and the token are still set.
VOID XenInitialize(VOID) {
  DEBUG((DEBUG_INFO, "Xen was detected\n"));
  if (mMachine.XenLeaf == 0) {
    return;
  }
  XenInfo Info = {};
  UINT32 Pages = 0;
  UINT32 Msr = 0;
  CpuidLeaf(mMachine.XenLeaf + 2, &Pages, &Msr, NULL, NULL);
  if (Pages != 0) {
    EFI_PHYSICAL_ADDRESS Base = 0;
    if (!EFI_ERROR(EarlyAllocatePages(EfiBootServicesData, Pages, &Base))) {
      for (UINT32 I = 0; I < Pages; I++) {
        // Each write asks Xen to fill one page. The low 12 bits carry the page's index: page 2 of
        // a block at 0x7000000 is written as 0x7002002.
        MsrWrite64(Msr, Base + (UINT64)I * 0x1000 + I);
      }
      UINT32 Version = 0;
      CpuidLeaf(mMachine.XenLeaf + 1, &Version, NULL, NULL, NULL);
      Info.CallPageBase = Base;
      // 0x0004000D splits into major 4 and minor 13.
      Info.MajorVersion = (UINT16)(Version >> 16);
      Info.MinorVersion = (UINT16)Version;
      DEBUG((DEBUG_ERROR, "Detected Xen version %d.%d\n", (UINT32)Info.MajorVersion, (UINT32)Info.MinorVersion));
      MakeGuidHobWithData(kXenInfoGuid, &Info, sizeof(Info));
    }
  }
  AddReservedResourceHob(0xFC000000, 0x1000000);
  PcdSetBoolByToken(kTokenXenPlatform, TRUE);
}
