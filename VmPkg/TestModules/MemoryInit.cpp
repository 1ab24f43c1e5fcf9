// Stands in for the machine start-up module: reads the size of the memory
// below 4 GB from the CMOS, describes it in resource HOBs, reserves the
// range the phase before uses, announces the driver-phase volume, and
// installs permanent memory near the top of low memory.
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Pi/PiPeiCis.h>

namespace {

constexpr UINT64 kReservedBase = VM_PAGE_TABLES;
constexpr UINT64 kReservedSize = VM_EARLY_FV_BASE - VM_PAGE_TABLES;
constexpr UINT64 kDriverVolumeBase = VM_DRIVER_FV_BASE;
constexpr UINT64 kPeiMemoryMax = 0x4000000;
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kTestedMemory =
    EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED | EFI_RESOURCE_ATTRIBUTE_TESTED |
    EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE | EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE |
    EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE | EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE;

const EFI_GUID kVolumeInfoGuid = EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID;
const EFI_GUID kFfs2Guid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;

UINT8 Cmos(UINT8 Register) {
  IoWrite8(0x70, Register);
  return IoRead8(0x71);
}

// Memory below 4 GB: registers 0x34/0x35 count the 64 KB blocks above
// 16 MB; QEMU fills them from its memory size.
UINT64 LowMemorySize() {
  UINT64 Blocks = (UINT64)Cmos(0x34) | (UINT64)Cmos(0x35) << 8;
  return Blocks * SIZE_64KB + 16 * SIZE_1MB;
}

EFI_STATUS AddResource(const EFI_PEI_SERVICES **PeiServices, UINT64 Start, UINT64 Length) {
  EFI_HOB_RESOURCE_DESCRIPTOR *Hob;
  EFI_STATUS Status = (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR,
                                                sizeof(*Hob), (VOID **)&Hob);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Hob->Owner = EFI_GUID{};
  Hob->ResourceType = EFI_RESOURCE_SYSTEM_MEMORY;
  Hob->ResourceAttribute = kTestedMemory;
  Hob->PhysicalStart = Start;
  Hob->ResourceLength = Length;
  DEBUG((DEBUG_INFO, "VmMemoryInit: system memory 0x%lx-0x%lx\n", Start, Start + Length - 1));
  return EFI_SUCCESS;
}

EFI_STATUS Reserve(const EFI_PEI_SERVICES **PeiServices, UINT64 Base, UINT64 Length) {
  EFI_HOB_MEMORY_ALLOCATION *Hob;
  EFI_STATUS Status = (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(*Hob),
                                                (VOID **)&Hob);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Hob->AllocDescriptor.Name = EFI_GUID{};
  Hob->AllocDescriptor.MemoryBaseAddress = Base;
  Hob->AllocDescriptor.MemoryLength = Length;
  Hob->AllocDescriptor.MemoryType = EfiACPIMemoryNVS;
  for (UINT8 &B : Hob->AllocDescriptor.Reserved) {
    B = 0;
  }
  DEBUG((DEBUG_INFO, "VmMemoryInit: reserved 0x%lx-0x%lx\n", Base, Base + Length - 1));
  return EFI_SUCCESS;
}

// The driver-phase volume, announced the way a platform module announces a
// volume it found: the core records it and builds no HOB for it, so the
// FV HOB is ours.
EFI_STATUS AnnounceDriverVolume(const EFI_PEI_SERVICES **PeiServices) {
  const EFI_FIRMWARE_VOLUME_HEADER *Header = (const EFI_FIRMWARE_VOLUME_HEADER *)(UINTN)kDriverVolumeBase;
  if (Header->Signature != 0x4856465F /* "_FVH" */) {
    DEBUG((DEBUG_ERROR, "VmMemoryInit: no driver-phase volume at 0x%lx\n", kDriverVolumeBase));
    return EFI_NOT_FOUND;
  }
  EFI_HOB_FIRMWARE_VOLUME *Hob;
  EFI_STATUS Status = (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_FV, sizeof(*Hob), (VOID **)&Hob);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Hob->BaseAddress = kDriverVolumeBase;
  Hob->Length = Header->FvLength;

  EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *Info;
  EFI_PEI_PPI_DESCRIPTOR *Descriptor;
  Status = (*PeiServices)->AllocatePool(PeiServices, sizeof(*Info) + sizeof(*Descriptor), (VOID **)&Info);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Info->FvFormat = kFfs2Guid;
  Info->FvInfo = (VOID *)(UINTN)kDriverVolumeBase;
  Info->FvInfoSize = (UINT32)Header->FvLength;
  Info->ParentFvName = NULL;
  Info->ParentFileName = NULL;
  Descriptor = (EFI_PEI_PPI_DESCRIPTOR *)(Info + 1);
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid = (EFI_GUID *)&kVolumeInfoGuid;
  Descriptor->Ppi = Info;
  return (*PeiServices)->InstallPpi(PeiServices, Descriptor);
}

}  // namespace

EFI_IMAGE_ENTRY EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  UINT64 Low = LowMemorySize();
  UINT64 Size = (Low - 16 * SIZE_1MB) / 2;
  if (Size > kPeiMemoryMax) {
    Size = kPeiMemoryMax;
  }
  Size &= ~(UINT64)(SIZE_1MB - 1);
  UINT64 Base = Low - Size;
  DEBUG((DEBUG_INFO, "VmMemoryInit: memory below 4 GB 0x%lx, permanent memory 0x%lx-0x%lx\n", Low, Base,
         Base + Size - 1));

  EFI_STATUS Status = AddResource(PeiServices, 0, 0xA0000);
  if (!EFI_ERROR(Status)) {
    Status = AddResource(PeiServices, SIZE_1MB, Low - SIZE_1MB);
  }
  if (!EFI_ERROR(Status)) {
    Status = Reserve(PeiServices, kReservedBase, kReservedSize);
  }
  if (!EFI_ERROR(Status)) {
    Status = AnnounceDriverVolume(PeiServices);
  }
  if (!EFI_ERROR(Status)) {
    Status = (*PeiServices)->InstallPeiMemory(PeiServices, Base, Size);
  }
  DEBUG((DEBUG_INFO, "VmMemoryInit: %r\n", Status));
  return Status;
}
