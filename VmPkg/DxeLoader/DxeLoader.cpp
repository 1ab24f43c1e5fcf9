// Stands in for the loader of the driver phase: installs the DXE loader PPI,
// and when the early-phase core calls it at the end, installs end-of-PEI,
// writes the whole HOB list to the debug port, one line per HOB, and ends
// the virtual machine through the exit device with a code that says whether
// the list was sound.
//
// Line forms (numbers in hex with 0x, GUIDs in registry form):
//   HOB-LIST BEGIN <address>
//   HOB <index> <type> <length> PHIT version=.. bootmode=.. memtop=.. membottom=.. freetop=.. freebottom=.. end=..
//   HOB <index> <type> <length> MEMALLOC name=.. base=.. length=.. type=..
//   HOB <index> <type> <length> RESOURCE owner=.. type=.. attributes=.. start=.. length=..
//   HOB <index> <type> <length> FV base=.. length=..
//   HOB <index> <type> <length> FV2 base=.. length=.. fvname=.. filename=..
//   HOB <index> <type> <length> FV3 base=.. length=.. auth=.. extracted=.. fvname=.. filename=..
//   HOB <index> <type> <length> GUID name=..
//   HOB <index> <type> <length> OTHER
//   HOB <index> <type> <length> END
//   HOB-BYTES <index> <offset> <hex>   every HOB's bytes, 32 to a line, after
//                                      its line (so the list can be rebuilt)
//   STATUS-LOG wrap=.. next=.. capacity=..
//   STATUS <record> type=.. value=.. instance=..      (oldest first)
//   HOB-LIST END count=<hobs> status=<ok|BAD ...>
//   MTRR <msr> <value>   the capability, default-type, fixed and variable
//                        MTRR registers; "MTRR none" when the processor
//                        has none
#include <Library/BaseLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Pi/PiPeiCis.h>
#include <Ppi/DxeIpl.h>
#include <Ppi/EndOfPeiPhase.h>
#include <Ppi/S3Resume2.h>

#include "../Include/VmExitCodes.h"
#include "../Include/VmTestPpis.h"
#include "S3Save.h"

namespace {

const EFI_GUID kDxeIplGuid = EFI_DXE_IPL_PPI_GUID;
const EFI_GUID kEndOfPeiGuid = EFI_END_OF_PEI_PPI_GUID;
const EFI_GUID kStatusLogGuid = {0x060CC026, 0x4C0D, 0x4DDA, {0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02}};

// Far more than a boot of ours makes; a list that goes on is broken.
constexpr UINTN kMaxHobs = 4096;
constexpr UINTN kStatusLogLength = 1056;
constexpr UINTN kStatusRecords = 85;

EFI_STATUS EFIAPI DxeLoaderEntry(const EFI_DXE_IPL_PPI *This, EFI_PEI_SERVICES **PeiServices, VOID *HobList);

const EFI_DXE_IPL_PPI kDxeIpl = {DxeLoaderEntry};
const EFI_PEI_PPI_DESCRIPTOR kDxeIplDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&kDxeIplGuid,
    (VOID *)&kDxeIpl};
const EFI_PEI_PPI_DESCRIPTOR kEndOfPeiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&kEndOfPeiGuid, NULL};

[[noreturn]] void ExitMachine(UINT8 Code) {
  IoWrite8(VM_EXIT_PORT, Code);
  for (;;) {
    __asm__ volatile("cli; hlt");
  }
}

void DumpStatusLog(const UINT8 *Hob) {
  UINT16 Wrap = *(const UINT16 *)(Hob + 24);
  UINT16 Next = *(const UINT16 *)(Hob + 26);
  UINT32 Capacity = *(const UINT32 *)(Hob + 28);
  DEBUG((DEBUG_INFO, "STATUS-LOG wrap=0x%x next=0x%x capacity=0x%x\n", Wrap, Next, Capacity));
  if (Capacity != kStatusRecords || Next >= Capacity) {
    return;
  }
  // Oldest first: after a wrap the ring starts at the next slot.
  UINTN Count = Wrap != 0 ? Capacity : Next;
  UINTN First = Wrap != 0 ? Next : 0;
  for (UINTN I = 0; I < Count; I++) {
    UINTN Slot = (First + I) % Capacity;
    const UINT32 *Record = (const UINT32 *)(Hob + 32 + 12 * Slot);
    DEBUG((DEBUG_INFO, "STATUS 0x%x type=0x%x value=0x%x instance=0x%x\n", (UINT32)Slot, Record[0], Record[1],
           Record[2]));
  }
}

// The bytes of one HOB, in lines of 32, so that a host run can load the
// same list.
void DumpBytes(UINTN Index, const UINT8 *Hob, UINTN Length) {
  static const CHAR8 kDigits[] = "0123456789abcdef";
  for (UINTN At = 0; At < Length; At += 32) {
    CHAR8 Hex[65];
    UINTN N = Length - At < 32 ? Length - At : 32;
    for (UINTN I = 0; I < N; I++) {
      Hex[2 * I] = kDigits[Hob[At + I] >> 4];
      Hex[2 * I + 1] = kDigits[Hob[At + I] & 0xF];
    }
    Hex[2 * N] = 0;
    DEBUG((DEBUG_INFO, "HOB-BYTES 0x%x 0x%x %a\n", (UINT32)Index, (UINT32)At, Hex));
  }
}

// Writes the list; returns NULL when it is sound, else what is wrong.
const CHAR8 *DumpHobList(const UINT8 *List, UINTN *Count) {
  DEBUG((DEBUG_INFO, "HOB-LIST BEGIN %p\n", List));
  if (List == NULL) {
    return "no list";
  }
  const EFI_HOB_HANDOFF_INFO_TABLE *Phit = (const EFI_HOB_HANDOFF_INFO_TABLE *)List;
  if (Phit->Header.HobType != EFI_HOB_TYPE_HANDOFF || Phit->Header.HobLength < sizeof(*Phit)) {
    return "the first HOB is not the PHIT";
  }
  UINT64 End = Phit->EfiEndOfHobList;
  if (End < (UINTN)List || End - (UINTN)List > MAX_UINTN - 8) {
    return "the PHIT's end of list lies outside";
  }
  const UINT8 *Hob = List;
  for (UINTN Index = 0; Index < kMaxHobs; Index++) {
    // The end HOB lies at the PHIT's end of list, every other HOB below it.
    if ((UINTN)Hob > End) {
      return "the list runs past the PHIT's end of list";
    }
    const EFI_HOB_GENERIC_HEADER *Header = (const EFI_HOB_GENERIC_HEADER *)Hob;
    UINT16 Type = Header->HobType;
    UINT16 Length = Header->HobLength;
    *Count = Index + 1;
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      DEBUG((DEBUG_INFO, "HOB 0x%x 0x%x 0x%x END\n", (UINT32)Index, Type, Length));
      DumpBytes(Index, Hob, sizeof(EFI_HOB_GENERIC_HEADER));
      if ((UINTN)Hob != End) {
        return "the end HOB is not where the PHIT says";
      }
      return NULL;
    }
    if (Length < sizeof(EFI_HOB_GENERIC_HEADER) || (Length & 7) != 0 || Length > End - (UINTN)Hob) {
      DEBUG((DEBUG_INFO, "HOB 0x%x 0x%x 0x%x BAD\n", (UINT32)Index, Type, Length));
      return "a HOB with a bad length";
    }
    EFI_PEI_HOB_POINTERS P;
    P.Raw = (UINT8 *)Hob;
    if (Type == EFI_HOB_TYPE_HANDOFF && Length >= sizeof(*P.HandoffInformationTable)) {
      DEBUG((DEBUG_INFO,
             "HOB 0x%x 0x%x 0x%x PHIT version=0x%x bootmode=0x%x memtop=0x%lx membottom=0x%lx freetop=0x%lx "
             "freebottom=0x%lx end=0x%lx\n",
             (UINT32)Index, Type, Length, P.HandoffInformationTable->Version, P.HandoffInformationTable->BootMode,
             P.HandoffInformationTable->EfiMemoryTop, P.HandoffInformationTable->EfiMemoryBottom,
             P.HandoffInformationTable->EfiFreeMemoryTop, P.HandoffInformationTable->EfiFreeMemoryBottom,
             P.HandoffInformationTable->EfiEndOfHobList));
    } else if (Type == EFI_HOB_TYPE_MEMORY_ALLOCATION && Length >= sizeof(*P.MemoryAllocation)) {
      const EFI_HOB_MEMORY_ALLOCATION_HEADER *A = &P.MemoryAllocation->AllocDescriptor;
      DEBUG((DEBUG_INFO, "HOB 0x%x 0x%x 0x%x MEMALLOC name=%g base=0x%lx length=0x%lx type=0x%x\n",
             (UINT32)Index, Type, Length, &A->Name, A->MemoryBaseAddress, A->MemoryLength, (UINT32)A->MemoryType));
    } else if (Type == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR && Length >= sizeof(*P.ResourceDescriptor)) {
      const EFI_HOB_RESOURCE_DESCRIPTOR *R = P.ResourceDescriptor;
      DEBUG((DEBUG_INFO, "HOB 0x%x 0x%x 0x%x RESOURCE owner=%g type=0x%x attributes=0x%x start=0x%lx length=0x%lx\n",
             (UINT32)Index, Type, Length, &R->Owner, R->ResourceType, R->ResourceAttribute, R->PhysicalStart,
             R->ResourceLength));
    } else if (Type == EFI_HOB_TYPE_FV && Length >= sizeof(*P.FirmwareVolume)) {
      DEBUG((DEBUG_INFO, "HOB 0x%x 0x%x 0x%x FV base=0x%lx length=0x%lx\n", (UINT32)Index, Type, Length,
             P.FirmwareVolume->BaseAddress, P.FirmwareVolume->Length));
    } else if (Type == EFI_HOB_TYPE_FV2 && Length >= sizeof(*P.FirmwareVolume2)) {
      const EFI_HOB_FIRMWARE_VOLUME2 *F = P.FirmwareVolume2;
      DEBUG((DEBUG_INFO, "HOB 0x%x 0x%x 0x%x FV2 base=0x%lx length=0x%lx fvname=%g filename=%g\n", (UINT32)Index,
             Type, Length, F->BaseAddress, F->Length, &F->FvName, &F->FileName));
    } else if (Type == EFI_HOB_TYPE_FV3 && Length >= sizeof(*P.FirmwareVolume3)) {
      const EFI_HOB_FIRMWARE_VOLUME3 *F = P.FirmwareVolume3;
      DEBUG((DEBUG_INFO,
             "HOB 0x%x 0x%x 0x%x FV3 base=0x%lx length=0x%lx auth=0x%x extracted=0x%x fvname=%g filename=%g\n",
             (UINT32)Index, Type, Length, F->BaseAddress, F->Length, F->AuthenticationStatus,
             (UINT32)F->ExtractedFv, &F->FvName, &F->FileName));
    } else if (Type == EFI_HOB_TYPE_GUID_EXTENSION && Length >= sizeof(*P.Guid)) {
      DEBUG((DEBUG_INFO, "HOB 0x%x 0x%x 0x%x GUID name=%g\n", (UINT32)Index, Type, Length, &P.Guid->Name));
      if (CompareGuid(&P.Guid->Name, &kStatusLogGuid) && Length >= kStatusLogLength) {
        DumpStatusLog(Hob);
      }
    } else {
      DEBUG((DEBUG_INFO, "HOB 0x%x 0x%x 0x%x OTHER\n", (UINT32)Index, Type, Length));
    }
    DumpBytes(Index, Hob, Length);
    Hob += Length;
  }
  return "too many HOBs";
}

// The MTRRs as the machine start-up module left them.
void DumpMtrrs() {
  UINT32 Edx = 0;
  CpuidLeaf(1, NULL, NULL, NULL, &Edx);
  if ((Edx & BIT12) == 0) {
    DEBUG((DEBUG_INFO, "MTRR none\n"));
    return;
  }
  static const UINT32 kFixed[] = {0x250, 0x258, 0x259, 0x268, 0x269, 0x26A, 0x26B, 0x26C, 0x26D, 0x26E, 0x26F};
  UINT64 Cap = MsrRead64(0xFE);
  DEBUG((DEBUG_INFO, "MTRR 0x%x 0x%lx\n", 0xFE, Cap));
  DEBUG((DEBUG_INFO, "MTRR 0x%x 0x%lx\n", 0x2FF, MsrRead64(0x2FF)));
  for (UINT32 Msr : kFixed) {
    DEBUG((DEBUG_INFO, "MTRR 0x%x 0x%lx\n", Msr, MsrRead64(Msr)));
  }
  UINT32 Count = (UINT32)(Cap & 0xFF);
  for (UINT32 Msr = 0x200; Msr < 0x200 + 2 * Count && Msr < 0x240; Msr++) {
    DEBUG((DEBUG_INFO, "MTRR 0x%x 0x%lx\n", Msr, MsrRead64(Msr)));
  }
}

// On an S3 resume the driver phase is not started: the resume PPI takes
// over and returns only when the resume failed.
void ResumeFromS3(const EFI_PEI_SERVICES **Services) {
  static const EFI_GUID kS3Resume2PpiGuid = EFI_PEI_S3_RESUME2_PPI_GUID;
  EFI_PEI_S3_RESUME2_PPI *Resume = NULL;
  VmS3BeforeResume(Services);
  EFI_STATUS Status = (*Services)->LocatePpi(Services, &kS3Resume2PpiGuid, 0, NULL, (VOID **)&Resume);
  DEBUG((DEBUG_INFO, "VmDxeLoader: S3 resume, resume PPI: %r\n", Status));
  if (!EFI_ERROR(Status)) {
    Status = Resume->S3RestoreConfig2(Resume);
    DEBUG((DEBUG_INFO, "VmDxeLoader: the S3 resume came back: %r\n", Status));
    // What a refused table left behind: still the table, not data copied
    // over it.
    const UINT32 *Page = (const UINT32 *)(UINTN)0x806000;
    DEBUG((DEBUG_INFO, "VmDxeLoader: the lock-box page after the resume: signature 0x%x, first entry %g\n", Page[0],
           (const EFI_GUID *)(Page + 3)));
  }
  ExitMachine(VM_EXIT_RESUME_FAILED);
}

EFI_STATUS EFIAPI DxeLoaderEntry(const EFI_DXE_IPL_PPI *This, EFI_PEI_SERVICES **PeiServices, VOID *HobList) {
  EFI_BOOT_MODE BootMode = 0;
  if ((*PeiServices)->GetBootMode((const EFI_PEI_SERVICES **)PeiServices, &BootMode) == EFI_SUCCESS &&
      BootMode == BOOT_ON_S3_RESUME) {
    ResumeFromS3((const EFI_PEI_SERVICES **)PeiServices);
  }
  UINTN Caller = (UINTN)__builtin_return_address(0);
  DEBUG((DEBUG_INFO, "VmDxeLoader: called from %p, the core runs %a\n", (VOID *)Caller,
         VmRunsInPlace(Caller) ? "in place" : "from memory"));
  const EFI_PEI_SERVICES **Services = (const EFI_PEI_SERVICES **)PeiServices;
  EFI_STATUS Status = (*Services)->InstallPpi(Services, &kEndOfPeiDescriptor);
  DEBUG((DEBUG_INFO, "VmDxeLoader: end of PEI installed: %r\n", Status));
  if (!VmS3AfterStaleReset()) {
    VmS3SaveAndSleep(Services);
  }
  UINTN Count = 0;
  const CHAR8 *Fault = DumpHobList((const UINT8 *)HobList, &Count);
  DEBUG((DEBUG_INFO, "HOB-LIST END count=0x%x status=%a\n", (UINT32)Count, Fault == NULL ? "ok" : Fault));
  DumpMtrrs();
  DEBUG((DEBUG_INFO, "VmDxeLoader: done\n"));
  ExitMachine(Fault == NULL && !EFI_ERROR(Status) ? VM_EXIT_SUCCESS : VM_EXIT_BAD_HOB_LIST);
}

}  // namespace

EFI_IMAGE_ENTRY EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  EFI_STATUS Status = (*PeiServices)->InstallPpi(PeiServices, &kDxeIplDescriptor);
  DEBUG((DEBUG_INFO, "VmDxeLoader: DXE loader PPI installed: %r\n", Status));
  return Status;
}
