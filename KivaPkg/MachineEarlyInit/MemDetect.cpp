// Memory: CMOS and fw_cfg sizes, the 64-bit aperture, permanent memory,
// the RAM HOBs and the MTRR defaults.
#include <Library/BaseMemoryLib.h>
#include <Library/IoLib.h>
#include <Library/MtrrLib.h>
#include <Library/PeiMemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/QemuFwCfgLib.h>

#include "Platform.h"

namespace {

// Finds how much RAM the machine has and turns it into permanent PEI memory, resource HOBs and
// MTRR settings. Sizes above 4 GB come from the fw_cfg e820 file, with CMOS as the fallback; the
// size below 4 GB comes from CMOS. GetFirstNonAddress runs first and also places the 64-bit PCI
// aperture, since its result fixes the address width that PublishPeiMemory needs. The functions
// share mMachine, so the boot mode, S3 support, processor count and host bridge must be set before
// the steps that read them.
constexpr UINT64 kE820Ram = 1;
constexpr UINTN kE820EntrySize = 20;

UINT64 ReadLe64(const UINT8 *P) {
  UINT64 V = 0;
  for (int I = 7; I >= 0; I--) {
    V = V << 8 | P[I];
  }
  return V;
}

}  // namespace

// Port 0x70 latches the index that port 0x71 then accesses, so the two accesses form a pair and
// nothing may select another index between them.
UINT8 CmosRead8(UINT8 Index) {
  IoWrite8(0x70, Index);
  return IoRead8(0x71);
}

VOID CmosWrite8(UINT8 Index, UINT8 Value) {
  IoWrite8(0x70, Index);
  IoWrite8(0x71, Value);
}

// The registers count 64 KB blocks above 16 MB. A count of 0x700 gives 0x7000000 + 0x1000000 =
// 0x8000000, or 128 MB.
UINT32 CmosLowMemorySize(VOID) {
  UINT32 Blocks = ((UINT32)CmosRead8(0x35) << 8) | CmosRead8(0x34);
  return Blocks * 0x10000 + 0x1000000;
}

// A 24-bit count of 64 KB blocks above 4 GB, hence the 64-bit arithmetic: 0x5D = 1 with the other
// two at 0 is 0x10000 blocks, or 4 GB.
UINT64 CmosHighMemorySize(VOID) {
  UINT64 Blocks = ((UINT64)CmosRead8(0x5D) << 16) | ((UINT64)CmosRead8(0x5C) << 8) | CmosRead8(0x5B);
  return Blocks * 0x10000;
}

// Works in two modes. With MaxAddress it only reports the highest end of RAM above 4 GB, or 4 GB
// itself if there is none; with NULL it adds a HOB for each usable range instead. An error tells
// the caller to fall back to CMOS.
EFI_STATUS ScanOrAdd64BitE820Ram(UINT64 *MaxAddress) {
  UINT16 Item;
  UINT64 Size;
  EFI_STATUS Status = FwCfgLookupFile("etc/e820", &Item, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Size % kE820EntrySize != 0) {
    return EFI_PROTOCOL_ERROR;
  }
  if (MaxAddress != NULL) {
    *MaxAddress = BASE_4GB_;
  }
  FwCfgSelect(Item);
  // The item is selected once and successive reads continue where the last one stopped, so no
  // other fw_cfg item may be selected inside this loop.
  for (UINT64 Done = 0; Done < Size; Done += kE820EntrySize) {
    UINT8 Entry[kE820EntrySize];
    Status = FwCfgReadData(sizeof(Entry), Entry);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT64 Base = ReadLe64(Entry);
    UINT64 Length = ReadLe64(Entry + 8);
    UINT32 Type = (UINT32)Entry[16] | (UINT32)Entry[17] << 8 | (UINT32)Entry[18] << 16 | (UINT32)Entry[19] << 24;
    DEBUG((DEBUG_VERBOSE, "%a: Base=0x%Lx Length=0x%Lx Type=%u\n", "ScanOrAdd64BitE820Ram", Base, Length, Type));
    // An entry that wraps the address space describes nothing usable.
    if (Type != kE820Ram || Base < BASE_4GB_ || Length > MAX_UINT64 - Base) {
      continue;
    }
    if (MaxAddress != NULL) {
      if (Base + Length > *MaxAddress) {
        *MaxAddress = Base + Length;
        DEBUG((DEBUG_VERBOSE, "%a: MaxAddress=0x%Lx\n", "ScanOrAdd64BitE820Ram", *MaxAddress));
      }
    } else {
      // Round inwards so that only whole pages are reported. Base 0x100000800 with length 0x2000
      // ends at 0x100002800 and yields the single page [0x100001000, 0x100002000).
      UINT64 Start = (Base + 0xFFF) & ~0xFFFULL;
      UINT64 End = (Base + Length) & ~0xFFFULL;
      if (Start < End) {
        AddRamResourceHob(Start, End - Start);
        DEBUG((DEBUG_VERBOSE, "%a: AddMemoryRangeHob [0x%Lx, 0x%Lx)\n", "ScanOrAdd64BitE820Ram", Start, End));
      }
    }
  }
  return EFI_SUCCESS;
}

UINT64 GetFirstNonAddress(VOID) {
  UINT64 FirstNonAddress = 0;
  if (EFI_ERROR(ScanOrAdd64BitE820Ram(&FirstNonAddress))) {
    FirstNonAddress = BASE_4GB_ + CmosHighMemorySize();
  }
#if defined(MDE_CPU_X64) || defined(TESSEL_HOST)
  UINT64 Pci64Size = PcdGet64ByToken(kTokenPci64Size);
  UINT16 Item;
  UINT64 Size;
  if (!EFI_ERROR(FwCfgLookupFile("opt/kiva/X-PciMmio64Mb", &Item, &Size))) {
    CHAR8 Text[8] = {};
    UINT64 Mb = 0;
    BOOLEAN Parsed = FALSE;
    // Text holds 8 bytes, so a longer file is not read at all and counts as malformed, which keeps
    // the configured size.
    if (Size < 8) {
      FwCfgSelect(Item);
      Parsed = !EFI_ERROR(FwCfgReadData((UINTN)Size, Text)) && MachineParsePciMmio64Mb(Text, (UINTN)Size, &Mb);
    }
    if (Parsed) {
      Pci64Size = Mb << 20;
    } else {
      DEBUG((DEBUG_WARN, "%a: ignoring malformed 64-bit PCI host aperture size from fw_cfg\n",
             "GetFirstNonAddress"));
    }
  }
  if (Pci64Size == 0) {
    if (mMachine.BootMode != BOOT_ON_S3_RESUME) {
      DEBUG((DEBUG_INFO, "%a: disabling 64-bit PCI host aperture\n", "GetFirstNonAddress"));
      PcdSet64ByToken(kTokenPci64Size, 0);
    }
    return FirstNonAddress;
  }
  // Memory may be hot-plugged up to this address, so the aperture has to start beyond it.
  if (!EFI_ERROR(FwCfgLookupFile("etc/reserved-memory-end", &Item, &Size)) && Size == 8) {
    UINT8 Bytes[8];
    FwCfgSelect(Item);
    if (!EFI_ERROR(FwCfgReadData(sizeof(Bytes), Bytes))) {
      UINT64 HotPlugMemoryEnd = ReadLe64(Bytes);
      DEBUG((DEBUG_VERBOSE, "%a: HotPlugMemoryEnd=0x%Lx\n", "GetFirstNonAddress", HotPlugMemoryEnd));
      ASSERT(HotPlugMemoryEnd >= FirstNonAddress);
      if (HotPlugMemoryEnd >= FirstNonAddress) {
        FirstNonAddress = HotPlugMemoryEnd;
      }
    }
  }
  UINT64 Pci64Base = 0;
  UINT64 Rounded = 0;
  if (!MachinePci64Aperture(FirstNonAddress, Pci64Size, &Pci64Base, &Rounded)) {
    // The aperture would leave the 48-bit space: keep none rather than
    // stop the machine on an address width it cannot have.
    DEBUG((DEBUG_WARN, "%a: ignoring malformed 64-bit PCI host aperture size from fw_cfg\n",
           "GetFirstNonAddress"));
    if (mMachine.BootMode != BOOT_ON_S3_RESUME) {
      PcdSet64ByToken(kTokenPci64Size, 0);
    }
    return FirstNonAddress;
  }
  if (mMachine.BootMode != BOOT_ON_S3_RESUME) {
    PcdSet64ByToken(kTokenPci64Base, Pci64Base);
    PcdSet64ByToken(kTokenPci64Size, Rounded);
    DEBUG((DEBUG_INFO, "%a: Pci64Base=0x%Lx Pci64Size=0x%Lx\n", "GetFirstNonAddress", Pci64Base, Rounded));
  }
  // Return the end of the aperture, so that the address width derived from it covers the aperture
  // as well as RAM.
  FirstNonAddress = Pci64Base + Rounded;
#endif
  return FirstNonAddress;
}

VOID PublishPeiMemory(VOID) {
  UINT32 LowRamTop = CmosLowMemorySize();
  // Take the S3 area from the top of low RAM before permanent memory is placed, so the two cannot
  // overlap. Four processors need 0x80000 + 4 * 0x8000 = 0xA0000 bytes.
  if (mMachine.S3Supported) {
    mMachine.S3ReservedSize = 0x80000 + mMachine.MaxCpuCount * 0x8000;
    mMachine.S3ReservedBase = LowRamTop - mMachine.S3ReservedSize;
    LowRamTop = mMachine.S3ReservedBase;
  }
  UINT64 MemoryBegin = 0;
  UINT64 MemoryLength = 0;
  // On a resume the rest of RAM still belongs to the sleeping operating system, so PEI stays
  // within the area set aside for it.
  if (mMachine.BootMode == BOOT_ON_S3_RESUME) {
    MemoryBegin = mMachine.S3ReservedBase;
    MemoryLength = mMachine.S3ReservedSize;
  } else {
#if defined(MDE_CPU_IA32)
    UINT64 Cap = 0x4000000;
#else
    UINT64 Cap = MachinePeiMemoryCap(mMachine.PhysMemAddressWidth);
#endif
    DEBUG((DEBUG_INFO, "%a: mPhysMemAddressWidth=%d PeiMemoryCap=%u KB\n", "PublishPeiMemory",
           (UINT32)mMachine.PhysMemAddressWidth, (UINT32)(Cap >> 10)));
    MachinePermanentMemory(LowRamTop, Cap, &MemoryBegin, &MemoryLength);
  }
  ASSERT(MemoryLength > 0);
  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  EFI_STATUS Status = (*Services)->InstallPeiMemory(Services, MemoryBegin, MemoryLength);
  ASSERT_EFI_ERROR(Status);
}

VOID QemuUc32BaseInitialization(VOID) {
  if (mMachine.HostBridgeDevId == HOST_BRIDGE_Q35) {
    mMachine.QemuUc32Base = (UINT32)Q35_PCIEXBAR_BASE;
    return;
  }
  ASSERT_TEXT(mMachine.HostBridgeDevId == HOST_BRIDGE_I440FX, "mHostBridgeDevId == 0x1237");
  UINT32 LowRamTop = CmosLowMemorySize();
  // Rounding up makes the range up to 4 GB a power of two in size, which a single variable MTRR
  // can describe.
  mMachine.QemuUc32Base = MachineUc32Base(LowRamTop);
  ASSERT_TEXT(mMachine.QemuUc32Base >= 0x80000000, "mQemuUc32Base >= 0x80000000");
  if (mMachine.QemuUc32Base != LowRamTop) {
    DEBUG((DEBUG_VERBOSE, "%a: rounded UC32 base from 0x%x up to 0x%x, for an UC32 size of 0x%x\n",
           "QemuUc32BaseInitialization", LowRamTop, mMachine.QemuUc32Base, (UINT32)(0 - mMachine.QemuUc32Base)));
  }
}

VOID QemuInitializeRam(VOID) {
  DEBUG((DEBUG_INFO, "%a called\n", "QemuInitializeRam"));
  UINT32 LowRamTop = CmosLowMemorySize();
  AddRamResourceHob(0, 0xA0000);
  if (mMachine.BootMode == BOOT_ON_S3_RESUME) {
    return;
  }
  // The gap from 0xA0000 to 1 MB is not RAM; PublishMemoryMap reports it as MMIO.
  AddRamResourceHob(0x100000, LowRamTop - 0x100000);
  if (EFI_ERROR(ScanOrAdd64BitE820Ram(NULL))) {
    UINT64 High = CmosHighMemorySize();
    if (High != 0) {
      AddRamResourceHob(BASE_4GB_, High);
    }
  }
  if (!MtrrPresent()) {
    return;
  }
  MTRR_STATE State;
  MtrrCaptureAll(&State);
  ASSERT_TEXT((State.MtrrDefType & 0x00000800) == 0, "(MtrrSettings.MtrrDefType & 0x00000800) == 0");
  ASSERT_TEXT((State.MtrrDefType & 0x00000400) == 0, "(MtrrSettings.MtrrDefType & 0x00000400) == 0");
  ASSERT_TEXT((State.MtrrDefType & 0xFF) == 0, "(MtrrSettings.MtrrDefType & 0xFF) == 0");
  for (UINT64 &Fixed : State.Fixed) {
    // Each byte of a fixed MTRR types one sub-range, and 6 is write-back.
    Fixed = 0x0606060606060606ULL;
  }
  MemZero(&State.Variables, sizeof(State.Variables));
  // Bit 11 enables the MTRRs, bit 10 the fixed ones, and the low byte makes write-back the default
  // type.
  State.MtrrDefType = 0xC06;
  MtrrWriteAll(&State);
  // The uncacheable ranges must come after MtrrWriteAll, which would otherwise overwrite them.
  RETURN_STATUS Status = MtrrSetRangeType(NULL, 0xA0000, 0x60000, MTRR_CACHE_UNCACHEABLE);
  ASSERT_EFI_ERROR(Status);
  Status = MtrrSetRangeType(NULL, mMachine.QemuUc32Base, BASE_4GB_ - mMachine.QemuUc32Base, MTRR_CACHE_UNCACHEABLE);
  ASSERT_EFI_ERROR(Status);
}
