// When the boot volume holds the DXE-loader stand-in, the stand-in core runs
// it the way the real core ends the phase: the module's entry installs its
// PPI through a services table of ours that serves only InstallPpi, then its
// member gets a small HOB list of ours, which it dumps before it ends the
// machine. So the loader's dump and exit are proven before the core exists.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Pi/PiPeiCis.h>
#include <Ppi/DxeIpl.h>

#include "RunDxeLoader.h"

namespace {

const EFI_GUID kDxeLoaderFile = {0xAB579D9D, 0xFD26, 0x4212, {0xB9, 0x7A, 0xE1, 0x48, 0x1A, 0xBB, 0xF7, 0x15}};
const EFI_GUID kDxeIplGuid = EFI_DXE_IPL_PPI_GUID;
const EFI_GUID kStatusLogGuid = {0x060CC026, 0x4C0D, 0x4DDA, {0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02}};

const EFI_DXE_IPL_PPI *gDxeIpl;
alignas(8) UINT8 gHobs[2048];

EFI_STATUS EFIAPI InstallPpi(const EFI_PEI_SERVICES **, const EFI_PEI_PPI_DESCRIPTOR *List) {
  for (UINTN I = 0; I < 16; I++) {
    if (CompareGuid(List[I].Guid, &kDxeIplGuid)) {
      gDxeIpl = (const EFI_DXE_IPL_PPI *)List[I].Ppi;
    }
    if ((List[I].Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

// The PE32 image of the named file in the volume, or 0; bounded by the
// volume as SEC's own search is.
UINTN FindImage(UINTN Volume, UINTN Length, const EFI_GUID *Name) {
  UINTN At = Volume + *(const UINT16 *)(Volume + 48);
  UINTN End = Volume + Length;
  while (At < End && End - At >= 24) {
    UINTN Size = *(const UINT32 *)(At + 20) & 0xFFFFFF;
    if (Size < 24 || Size > End - At) {
      return 0;
    }
    if (CompareGuid((const EFI_GUID *)At, Name)) {
      for (UINTN S = At + 24; S < At + Size && At + Size - S >= 4;) {
        UINTN SectionSize = *(const UINT32 *)S & 0xFFFFFF;
        if (SectionSize < 4 || SectionSize > At + Size - S) {
          return 0;
        }
        if (*(const UINT8 *)(S + 3) == 0x10) {
          return S + 4;
        }
        S += (SectionSize + 3) & ~(UINTN)3;
      }
      return 0;
    }
    At += (Size + 7) & ~(UINTN)7;
  }
  return 0;
}

UINT8 *AddHob(UINT8 *At, UINT16 Type, UINT16 Length) {
  EFI_HOB_GENERIC_HEADER *Header = (EFI_HOB_GENERIC_HEADER *)At;
  Header->HobType = Type;
  Header->HobLength = Length;
  Header->Reserved = 0;
  return At + Length;
}

// PHIT, one resource, one allocation, one volume, the status log with two
// records, the end.
VOID *BuildHobList() {
  UINT8 *At = gHobs;
  EFI_HOB_HANDOFF_INFO_TABLE *Phit = (EFI_HOB_HANDOFF_INFO_TABLE *)At;
  At = AddHob(At, EFI_HOB_TYPE_HANDOFF, sizeof(*Phit));
  Phit->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Phit->BootMode = 0;
  Phit->EfiMemoryBottom = (UINTN)gHobs;
  Phit->EfiMemoryTop = (UINTN)gHobs + sizeof(gHobs);
  Phit->EfiFreeMemoryTop = Phit->EfiMemoryTop;

  EFI_HOB_RESOURCE_DESCRIPTOR *Resource = (EFI_HOB_RESOURCE_DESCRIPTOR *)At;
  At = AddHob(At, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(*Resource));
  Resource->Owner = EFI_GUID{};
  Resource->ResourceType = EFI_RESOURCE_SYSTEM_MEMORY;
  Resource->ResourceAttribute = EFI_RESOURCE_ATTRIBUTE_PRESENT;
  Resource->PhysicalStart = 0;
  Resource->ResourceLength = 0xA0000;

  EFI_HOB_MEMORY_ALLOCATION *Allocation = (EFI_HOB_MEMORY_ALLOCATION *)At;
  At = AddHob(At, EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(*Allocation));
  Allocation->AllocDescriptor = EFI_HOB_MEMORY_ALLOCATION_HEADER{};
  Allocation->AllocDescriptor.MemoryBaseAddress = 0x800000;
  Allocation->AllocDescriptor.MemoryLength = 0x20000;
  Allocation->AllocDescriptor.MemoryType = EfiACPIMemoryNVS;

  EFI_HOB_FIRMWARE_VOLUME *Volume = (EFI_HOB_FIRMWARE_VOLUME *)At;
  At = AddHob(At, EFI_HOB_TYPE_FV, sizeof(*Volume));
  Volume->BaseAddress = 0x900000;
  Volume->Length = 0x10000;

  UINT8 *Log = At;
  At = AddHob(At, EFI_HOB_TYPE_GUID_EXTENSION, 1056);
  for (UINT8 *P = Log + 8; P < At; P++) {
    *P = 0;
  }
  *(EFI_GUID *)(Log + 8) = kStatusLogGuid;
  *(UINT16 *)(Log + 26) = 2;
  *(UINT32 *)(Log + 28) = 85;
  const UINT32 Records[6] = {1, 0x03020002, 0, 1, 0x03020003, 0};
  for (UINTN I = 0; I < 6; I++) {
    *(UINT32 *)(Log + 32 + 4 * I) = Records[I];
  }

  Phit->EfiEndOfHobList = (UINTN)At;
  At = AddHob(At, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
  Phit->EfiFreeMemoryBottom = (UINTN)At;
  return gHobs;
}

}  // namespace

VOID RunDxeLoaderIfPresent(UINTN Volume, UINTN Length) {
  UINTN Image = FindImage(Volume, Length, &kDxeLoaderFile);
  if (Image == 0) {
    return;
  }
  UINTN Pe = *(const UINT32 *)(Image + 0x3C);
  EFI_PEIM_ENTRY_POINT2 Entry = (EFI_PEIM_ENTRY_POINT2)(Image + *(const UINT32 *)(Image + Pe + 0x28));
  static EFI_PEI_SERVICES Services;
  Services.InstallPpi = InstallPpi;
  const EFI_PEI_SERVICES *ServicesPointer = &Services;
  DEBUG((DEBUG_INFO, "StandInCore: starting the DXE loader at %p\n", (VOID *)Entry));
  EFI_STATUS Status = Entry(nullptr, &ServicesPointer);
  if (EFI_ERROR(Status) || gDxeIpl == nullptr) {
    DEBUG((DEBUG_INFO, "StandInCore: FAILED the DXE loader installed no PPI: %r\n", Status));
    return;
  }
  DEBUG((DEBUG_INFO, "StandInCore: calling the DXE loader\n"));
  gDxeIpl->Entry(gDxeIpl, (EFI_PEI_SERVICES **)&ServicesPointer, BuildHobList());
  DEBUG((DEBUG_INFO, "StandInCore: FAILED the DXE loader returned\n"));
}
