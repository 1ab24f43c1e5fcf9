// Configuration tokens, HOB builders, processor counts, the memory map and
// the platform's PCI and power-management set-up.
#include <Library/BaseMemoryLib.h>
#include <Library/CpuLib.h>
#include <Library/IoLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiMemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/QemuFwCfgLib.h>
#include <Ppi/ConfigDb.h>

#include "Platform.h"

namespace {

// Publishes what the module has learned: configuration tokens through the PCD PPI, and memory,
// I/O, processor and firmware volume data through HOBs. It also counts processors and programs the
// chipset's power-management and PCI Express base registers. The larger steps read mMachine and
// rely on the order kept by MachineEarlyInitEntry; PublishMemoryMap, for instance, needs the host
// bridge ID and the uncacheable base.
const EFI_GUID kPcdFullPpiGuid = PCD_FULL_PPI_GUID;
const EFI_GUID kFvInfoPpiGuid = EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID;
const EFI_GUID kFfs2Guid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
const EFI_GUID kMemoryTypeInformationGuid = {0x4C19049F, 0x4137, 0x4DD3, {0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA}};

// The low three bits mean present, initialized and tested. The rest are cacheability capabilities:
// RAM offers all four from uncacheable to write-back, while MMIO offers uncacheable only.
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kRamAttributes = 0x3C07;
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kMmioAttributes = 0x407;

// Returns NULL when the PPI is missing and assertions do not stop the machine, so the accessors
// below check the pointer.
PCD_FULL_PPI *LocatePcd() {
  PCD_FULL_PPI *Pcd = NULL;
  EFI_STATUS Status = EarlyLocatePpi(&kPcdFullPpiGuid, 0, NULL, (VOID **)&Pcd);
  ASSERT_EFI_ERROR(Status);
  return Pcd;
}

VOID CheckPcdStatus(RETURN_STATUS PcdStatus) { ASSERT(!RETURN_ERROR(PcdStatus)); }

struct MemoryTypeEntry {
  UINT32 Type;
  UINT32 NumberOfPages;
};
// Page counts per UEFI memory type, in 4 KB pages: {3, 0x180} asks for 1.5 MB of boot services
// code. The entry with type 15 ends the list.
constexpr MemoryTypeEntry kMemoryTypeInformation[8] = {
    {10, 0x4}, {9, 0x8}, {0, 0x4}, {6, 0x24}, {5, 0x30}, {3, 0x180}, {4, 0xF00}, {15, 0},
};
// The table is copied byte for byte into a HOB, so its entries must stay packed: 8 entries of 8
// bytes.
static_assert(sizeof(kMemoryTypeInformation) == 64);

}  // namespace

// As in the other setters, a missing PPI is reported as RETURN_NOT_FOUND and so ends in the same
// assertion as a rejected token.
VOID PcdSetBoolByToken(UINTN Token, BOOLEAN Value) {
  PCD_FULL_PPI *Pcd = LocatePcd();
  CheckPcdStatus(Pcd != NULL ? Pcd->SetBool(Token, Value) : RETURN_NOT_FOUND);
}
VOID PcdSet16ByToken(UINTN Token, UINT16 Value) {
  PCD_FULL_PPI *Pcd = LocatePcd();
  CheckPcdStatus(Pcd != NULL ? Pcd->Set16(Token, Value) : RETURN_NOT_FOUND);
}
VOID PcdSet32ByToken(UINTN Token, UINT32 Value) {
  PCD_FULL_PPI *Pcd = LocatePcd();
  CheckPcdStatus(Pcd != NULL ? Pcd->Set32(Token, Value) : RETURN_NOT_FOUND);
}
VOID PcdSet64ByToken(UINTN Token, UINT64 Value) {
  PCD_FULL_PPI *Pcd = LocatePcd();
  CheckPcdStatus(Pcd != NULL ? Pcd->Set64(Token, Value) : RETURN_NOT_FOUND);
}
UINT32 PcdGet32ByToken(UINTN Token) {
  PCD_FULL_PPI *Pcd = LocatePcd();
  return Pcd != NULL ? Pcd->Get32(Token) : 0;
}
// A missing PPI reads as 0, which callers cannot tell from a stored 0; GetFirstNonAddress would
// then treat the aperture as disabled.
UINT64 PcdGet64ByToken(UINTN Token) {
  PCD_FULL_PPI *Pcd = LocatePcd();
  return Pcd != NULL ? Pcd->Get64(Token) : 0;
}

// Failure is silent: without PEI services or HOB space the range is simply not reported.
VOID MakeResourceHob(EFI_RESOURCE_TYPE Type, EFI_RESOURCE_ATTRIBUTE_TYPE Attributes, UINT64 Start, UINT64 Length) {
  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  EFI_HOB_RESOURCE_DESCRIPTOR *Hob = NULL;
  if (Services == NULL ||
      EFI_ERROR((*Services)->CreateHob(Services, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(*Hob), (VOID **)&Hob))) {
    return;
  }
  Hob->Owner = EFI_GUID{};
  Hob->ResourceType = Type;
  Hob->ResourceAttribute = Attributes;
  Hob->PhysicalStart = Start;
  Hob->ResourceLength = Length;
}

VOID AddRamResourceHob(UINT64 Base, UINT64 Size) { MakeResourceHob(EFI_RESOURCE_SYSTEM_MEMORY, kRamAttributes, Base, Size); }
VOID AddMmioResourceHob(UINT64 Base, UINT64 Size) {
  MakeResourceHob(EFI_RESOURCE_MEMORY_MAPPED_IO, kMmioAttributes, Base, Size);
}
VOID AddReservedResourceHob(UINT64 Base, UINT64 Size) {
  MakeResourceHob(EFI_RESOURCE_MEMORY_RESERVED, kMmioAttributes, Base, Size);
}

VOID MakeGuidHobWithData(const EFI_GUID &Guid, const VOID *Data, UINTN Length) {
  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  EFI_HOB_GUID_TYPE *Hob = NULL;
  // A HOB length is 16 bits wide. The bound keeps the cast below from truncating and leaves room
  // to round the length up to 8 bytes.
  if (Services == NULL || Length > 0xFFF0 - sizeof(*Hob) ||
      EFI_ERROR((*Services)->CreateHob(Services, EFI_HOB_TYPE_GUID_EXTENSION, (UINT16)(sizeof(*Hob) + Length),
                                       (VOID **)&Hob))) {
    return;
  }
  Hob->Name = Guid;
  // The data follows the GUID header directly, which is where consumers of a GUID HOB look for it.
  MemCopy(Hob + 1, Data, Length);
}

// Takes the boot count from fw_cfg and the possible count from the CPU hotplug registers. Without
// a boot count it uses the configured maximum; without the modern register interface it uses the
// boot count as the maximum.
VOID MaxCpuCountInitialization(VOID) {
  UINT16 BootCpuCount = 0;
  FwCfgSelect(FW_CFG_ITEM_BOOT_CPU_COUNT);
  FwCfgReadData(sizeof(BootCpuCount), &BootCpuCount);
  UINT32 MaxCpuCount;
  if (BootCpuCount == 0) {
    DEBUG((DEBUG_WARN, "%a: boot CPU count unavailable\n", "MaxCpuCountInitialization"));
    MaxCpuCount = PcdGet32ByToken(kTokenMaxCpuCount);
  } else {
    UINT16 Block = mMachine.HostBridgeDevId == HOST_BRIDGE_Q35 ? 0x0CD8 : 0xAF00;
    // The first zero switches a legacy register block to the modern interface; the second is then
    // sure to select processor 0.
    IoWrite32(Block + 0, 0);
    IoWrite32(Block + 0, 0);
    IoWrite8(Block + 5, 0);
    UINT32 CmdData2 = IoRead32(Block + 0);
    DEBUG((DEBUG_VERBOSE, "%a: CmdData2=0x%x\n", "MaxCpuCountInitialization", CmdData2));
    if (CmdData2 != 0) {
      DEBUG((DEBUG_WARN, "%a: modern CPU hotplug interface unavailable\n", "MaxCpuCountInitialization"));
      MaxCpuCount = BootCpuCount;
    } else {
      IoWrite32(Block + 0, 0);
      UINT32 Present = 0;
      UINT32 Possible = 0;
      // Each selector value names one possible processor; the block reads
      // 0 past the last. The bound is the width of the selector's count.
      for (;;) {
        if ((IoRead8(Block + 4) & BIT0) != 0) {
          Present++;
        }
        Possible++;
        // Selecting the next index and reading it back tells whether that processor exists. With
        // two processors, index 1 reads back 1 and index 2 reads back 0, so Possible ends at 2.
        IoWrite32(Block + 0, Possible);
        UINT32 Selected = IoRead32(Block + 8);
        if (Selected == 0) {
          break;
        }
        ASSERT(Selected == Possible || Selected == 0);
        // Ends the loop even when the assertion above does not stop, so a misbehaving register
        // block cannot keep it running forever.
        if (Selected != Possible || Possible >= 0x10000) {
          break;
        }
      }
      MaxCpuCount = Possible;
      if (BootCpuCount != Present) {
        DEBUG((DEBUG_WARN, "%a: QEMU v2.7 reset bug: BootCpuCount=%d Present=%u\n", "MaxCpuCountInitialization",
               (UINT32)BootCpuCount, Present));
        // The processors counted as present take precedence over the fw_cfg number.
        BootCpuCount = (UINT16)Present;
      }
    }
  }
  DEBUG((DEBUG_INFO, "%a: BootCpuCount=%d mMaxCpuCount=%u\n", "MaxCpuCountInitialization", (UINT32)BootCpuCount,
         MaxCpuCount));
  ASSERT_TEXT(BootCpuCount <= MaxCpuCount, "BootCpuCount <= mMaxCpuCount");
  mMachine.MaxCpuCount = MaxCpuCount;
  PcdSet32ByToken(kTokenBootCpuCount, BootCpuCount);
  PcdSet32ByToken(kTokenMaxCpuCount, MaxCpuCount);
}

VOID PublishMemoryMap(VOID) {
  EFI_PHYSICAL_ADDRESS VariableStore = 0;
  // 0x20 pages are the 128 KB named in the message. If the allocation fails, address 0 is
  // published instead.
  if (EFI_ERROR(EarlyAllocatePages(EfiRuntimeServicesData, 0x20, &VariableStore))) {
    VariableStore = 0;
  }
  DEBUG((DEBUG_INFO, "Reserved variable store memory: 0x%lX; size: %dkb\n", VariableStore, 128));
  PcdSet64ByToken(kTokenVariableStoreReserve, VariableStore);

  DEBUG((DEBUG_INFO, "Platform PEI Firmware Volume Initialization\n"));
  AddMemoryAllocationHob(0x820000, 0xE0000, mMachine.S3Supported ? EfiACPIMemoryNVS : EfiBootServicesData);
  const EFI_FIRMWARE_VOLUME_HEADER *Header = (const EFI_FIRMWARE_VOLUME_HEADER *)(UINTN)0x900000;
  if ((Header->Attributes & BIT31) == 0) {
    // Bits 20:16 of the attributes hold the alignment as a power of two: an exponent of 12 means 4
    // KB, which 0x900000 satisfies. Volumes with bit 31 set, weak alignment, skip this check.
    UINT64 Alignment = 1ULL << ((Header->Attributes >> 16) & 0x1F);
    Alignment = Alignment < 8 ? 8 : Alignment;
    if ((0x900000 & (Alignment - 1)) != 0) {
      DEBUG((DEBUG_ERROR, "Unaligned FvImage found at 0x%lx:0x%lx, the required alignment is 0x%x\n",
             (UINT64)0x900000, (UINT64)0xB00000, (UINT32)Alignment));
      ASSERT(FALSE);
    }
  }
  EFI_HOB_FIRMWARE_VOLUME *FvHob = (EFI_HOB_FIRMWARE_VOLUME *)EarlyCreateHob(EFI_HOB_TYPE_FV, sizeof(*FvHob));
  if (FvHob != NULL) {
    FvHob->BaseAddress = 0x900000;
    FvHob->Length = 0xB00000;
  }
  // The HOB above only describes the volume; this allocation keeps its memory from being handed
  // out.
  AddMemoryAllocationHob(0x900000, 0xB00000, EfiBootServicesData);
  // The PPI and its descriptor are allocated, not local, because the PEI core keeps pointers to
  // them after this function returns.
  EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *FvInfo =
      (EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *)EarlyAllocateZeroPool(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI));
  ASSERT_TEXT(FvInfo != NULL, "FvInfoPpi != ((void *) 0)");
  ASSERT(CompareGuid(&Header->FileSystemGuid, &kFfs2Guid));
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = (EFI_PEI_PPI_DESCRIPTOR *)EarlyAllocatePool(sizeof(EFI_PEI_PPI_DESCRIPTOR));
  ASSERT_TEXT(Descriptor != NULL, "FvInfoPpiDescriptor != ((void *) 0)");
  if (FvInfo != NULL && Descriptor != NULL) {
    FvInfo->FvFormat = kFfs2Guid;
    FvInfo->FvInfo = (VOID *)(UINTN)0x900000;
    FvInfo->FvInfoSize = 0xB00000;
    Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
    Descriptor->Guid = (EFI_GUID *)&kFvInfoPpiGuid;
    Descriptor->Ppi = FvInfo;
    EFI_STATUS Status = EarlyInstallPpi(Descriptor);
    ASSERT_EFI_ERROR(Status);
  }

  MakeGuidHobWithData(kMemoryTypeInformationGuid, kMemoryTypeInformation, sizeof(kMemoryTypeInformation));
  AddMmioResourceHob(0xA0000, 0x60000);

  if (!mMachine.XenDetected) {
    UINT32 TopOfLowRam = CmosLowMemorySize();
    UINT64 PciBase;
    if (mMachine.HostBridgeDevId == HOST_BRIDGE_Q35) {
      ASSERT_TEXT(TopOfLowRam <= Q35_PCIEXBAR_BASE, "TopOfLowRam <= PciExBarBase");
      PciBase = 0xC0000000;
    } else {
      ASSERT_TEXT(TopOfLowRam <= mMachine.QemuUc32Base, "TopOfLowRam <= mQemuUc32Base");
      PciBase = mMachine.QemuUc32Base;
    }
    // The window ends at 0xFC000000, below the fixed chipset ranges reported next. On Q35 this
    // gives 0x3C000000 bytes, or 960 MB.
    UINT64 PciSize = 0xFC000000 - PciBase;
    AddMmioResourceHob(PciBase, PciSize);
    PcdSet64ByToken(kTokenPci32Base, PciBase);
    PcdSet64ByToken(kTokenPci32Size, PciSize);
    AddMmioResourceHob(0xFEC00000, 0x1000);
    AddMmioResourceHob(0xFED00000, 0x400);
    if (mMachine.HostBridgeDevId == HOST_BRIDGE_Q35) {
      AddMmioResourceHob(0xFED1C000, 0x4000);
      AddReservedResourceHob(Q35_PCIEXBAR_BASE, Q35_PCIEXBAR_SIZE);
      // The range is both described as reserved and allocated as reserved memory, so that it also
      // appears in the memory map given to the operating system.
      AddMemoryAllocationHob(Q35_PCIEXBAR_BASE, Q35_PCIEXBAR_SIZE, EfiReservedMemoryType);
    }
    AddMmioResourceHob(0xFEE00000, 0x100000);
  }

  // The default window, 0xC000 to 0xFFFF, stays clear of the PIIX4 power-management ports at
  // 0xB000. Q35 has its ports at 0x600, so its window can start at 0x6000.
  UINT64 PortBase = 0xC000;
  UINT64 PortSize = 0x4000;
  if (mMachine.HostBridgeDevId == HOST_BRIDGE_Q35 && !mMachine.XenDetected) {
    PortBase = 0x6000;
    PortSize = 0xA000;
  }
  MakeResourceHob(EFI_RESOURCE_IO, EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED, PortBase,
                  PortSize);
  PcdSet64ByToken(kTokenPciPortBase, PortBase);
  PcdSet64ByToken(kTokenPciPortSize, PortSize);

  BOOLEAN Flag;
  // A missing or malformed file leaves the token at its configured value.
  if (!EFI_ERROR(FwCfgReadFlagFile("opt/kiva/PcdPropertiesTableEnable", &Flag))) {
    PcdSetBoolByToken(kTokenPropertiesTableEnable, Flag);
  }
  if (!EFI_ERROR(FwCfgReadFlagFile("opt/kiva/PcdSetNxForStack", &Flag))) {
    PcdSetBoolByToken(kTokenSetNxForStack, Flag);
  }
}

VOID MiscInitialization(VOID) {
  // Bit 1 of port 0x92 opens the A20 gate; without it, address bit 20 could be forced to 0. The
  // other bits are written back as read.
  IoWrite8(0x92, IoRead8(0x92) | 0x02);

  EFI_HOB_CPU *Cpu = (EFI_HOB_CPU *)EarlyCreateHob(EFI_HOB_TYPE_CPU, sizeof(EFI_HOB_CPU));
  if (Cpu != NULL) {
    // Needs the width computed earlier in the entry, because later phases size the address space
    // from this HOB.
    Cpu->SizeOfMemorySpace = mMachine.PhysMemAddressWidth;
    Cpu->SizeOfIoSpace = 16;
    MemZero(Cpu->Reserved, sizeof(Cpu->Reserved));
  }

  UINTN Device, Control, EnableBit, BaseValue, KeepMask;
  switch (mMachine.HostBridgeDevId) {
    case HOST_BRIDGE_I440FX:
      Device = 1 << 8 | 3;  // 0:1.3, the PIIX4 power-management function
      Control = 0x80;
      EnableBit = 0x01;
      BaseValue = 0xB000;
      KeepMask = 0xFFFF003F;
      break;
    case HOST_BRIDGE_Q35:
      Device = 31 << 8 | 0;  // 0:31.0, the ICH9 LPC bridge
      Control = 0x44;
      EnableBit = 0x80;
      BaseValue = 0x600;
      KeepMask = 0xFFFF007F;
      break;
    default:
      DEBUG((DEBUG_ERROR, "%a: Unknown Host Bridge Device ID: 0x%04x\n", "MiscInitialization",
             (UINT32)mMachine.HostBridgeDevId));
      ASSERT(FALSE);
      // An unknown bridge ends the function here, before any power-management or PCI Express
      // register is written.
      return;
  }
  PcdSet16ByToken(kTokenHostBridgeDevId, mMachine.HostBridgeDevId);
  UINTN Dev = Device >> 8;
  UINTN Fn = Device & 0xFF;
  // If the enable bit is already set, the existing base is left alone.
  if ((PciCf8Read8(0, Dev, Fn, Control) & EnableBit) == 0) {
    UINT32 Base = PciCf8Read32(0, Dev, Fn, 0x40);
    // Write the base before turning on decoding, so that the ports do not appear at an old
    // address. KeepMask clears the old base bits, 15:6 on PIIX4 and 15:7 on ICH9.
    PciCf8Write32(0, Dev, Fn, 0x40, (UINT32)((Base & KeepMask) | BaseValue));
    PciCf8Write8(0, Dev, Fn, 0x04, PciCf8Read8(0, Dev, Fn, 0x04) | 0x01);
    PciCf8Write8(0, Dev, Fn, Control, (UINT8)(PciCf8Read8(0, Dev, Fn, Control) | EnableBit));
  }
  if (mMachine.HostBridgeDevId == HOST_BRIDGE_Q35) {
    // Bit 0 enables the root complex block at 0xFED1C000, the range PublishMemoryMap reports as
    // MMIO on Q35.
    PciCf8Write32(0, 31, 0, 0xF0, 0xFED1C001);
    // Clear the low half with its enable bit first, then set the high half, and write the base
    // with bit 0 set last, so that a half-written address is not decoded.
    PciCf8Write32(0, 0, 0, 0x60, 0);
    PciCf8Write32(0, 0, 0, 0x64, 0);
    PciCf8Write32(0, 0, 0, 0x60, 0xB0000001);
  }
}
