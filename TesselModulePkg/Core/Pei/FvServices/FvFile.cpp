// Volume-image files: each volume-image section of the file becomes a known
// volume (through the FV info PPIs) and is described to the next phase by
// the FV, FV2 and FV3 HOBs. A volume that its section cannot hold is
// refused before anything is copied or announced.
#include "FvServicesInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

namespace {

// BuildVolumeHobs writes the file's name into an FV2 HOB, so a match means that a volume from this
// file has already been announced.
BOOLEAN FileNamedByFv2Hob(const PEI_DISPATCHER_STATE *State, const EFI_GUID *FileName) {
  for (const EFI_HOB_GENERIC_HEADER *Hob = FwVolNextHob(State, EFI_HOB_TYPE_FV2, NULL); Hob != NULL;
       Hob = FwVolNextHob(State, EFI_HOB_TYPE_FV2, Hob)) {
    // The length is tested before FileName is read, as a shorter HOB would make the read run into
    // whatever follows it.
    if (Hob->HobLength >= sizeof(EFI_HOB_FIRMWARE_VOLUME2) &&
        PeiFvGuidEqual(&reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME2 *>(Hob)->FileName, FileName)) {
      return TRUE;
    }
  }
  return FALSE;
}

// Pages of Alignment: above a page, the unaligned head and tail of a larger
// block are given back.
EFI_STATUS AllocateAlignedPages(PEI_DISPATCHER_STATE *State, UINTN Pages, UINTN Alignment,
                                EFI_PHYSICAL_ADDRESS *Address) {
  // The rounding mask below only works for a power of two.
  ASSERT((Alignment & (Alignment - 1)) == 0);
  const EFI_PEI_SERVICES **Services = PeiServicesOf(State);
  // Page allocations start on a page boundary anyway, so smaller alignments need no surplus.
  if (Alignment <= EFI_PAGE_SIZE) {
    return EFI_ERROR(PeiAllocatePages(Services, EfiBootServicesData, Pages, Address)) ? EFI_OUT_OF_RESOURCES
                                                                                       : EFI_SUCCESS;
  }
  const UINTN AlignmentPages = Alignment / EFI_PAGE_SIZE;
  if (Pages > MAX_UINTN - AlignmentPages) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINTN Total = Pages + AlignmentPages;
  EFI_PHYSICAL_ADDRESS Block = 0;
  if (EFI_ERROR(PeiAllocatePages(Services, EfiBootServicesData, Total, &Block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_PHYSICAL_ADDRESS Mask = static_cast<EFI_PHYSICAL_ADDRESS>(Alignment) - 1;
  // For 16 pages aligned to 0x10000, Total is 32. A block at 0x80003000 rounds up to 0x80010000,
  // so Head is 13 pages and Tail is 32 - 13 - 16 = 3. If the block is already aligned, Head is 0
  // and all 16 surplus pages form the tail.
  const EFI_PHYSICAL_ADDRESS Aligned = (Block + Mask) & ~Mask;
  const UINTN Head = static_cast<UINTN>((Aligned - Block) / EFI_PAGE_SIZE);
  // Cannot wrap: Block is page aligned, so Head is at most AlignmentPages - 1.
  const UINTN Tail = Total - Head - Pages;
  if (Head != 0) {
    // A failed free only asserts. The aligned range is still usable, and the surplus pages merely
    // stay allocated.
    EFI_STATUS Status = PeiFreePages(Services, Block, Head);
    ASSERT_EFI_ERROR(Status);
  }
  if (Tail != 0) {
    EFI_STATUS Status = PeiFreePages(Services, Aligned + static_cast<UINT64>(Pages) * EFI_PAGE_SIZE, Tail);
    ASSERT_EFI_ERROR(Status);
  }
  *Address = Aligned;
  return EFI_SUCCESS;
}

// The volume at Data, or an aligned copy of it in new pages.
EFI_STATUS PlaceVolumeImage(PEI_DISPATCHER_STATE *State, VOID *Data, const FV_IMAGE_LAYOUT &Layout, VOID **Volume) {
  if (!Layout.WeakAlignment) {
    DEBUG((DEBUG_INFO, "%a() FV at 0x%x, FvAlignment required is 0x%x\n", "ProcessFvFile",
           reinterpret_cast<UINTN>(Data), Layout.Alignment));
  }
  // With an alignment of 0x1000, data at 0x80452018 leaves a remainder of 0x18 and must be copied.
  // With no remainder the volume is used where it lies, so it shares its bytes with the section
  // data.
  if ((reinterpret_cast<UINTN>(Data) & (Layout.Alignment - 1)) == 0) {
    *Volume = Data;
    return EFI_SUCCESS;
  }
  // FwVolImageLayout refuses lengths above MAX_UINT32, so the cast loses nothing.
  const UINTN Length = static_cast<UINTN>(Layout.FvLength);
  EFI_PHYSICAL_ADDRESS Address = 0;
  EFI_STATUS Status = AllocateAlignedPages(State, EFI_SIZE_TO_PAGES(Length), Layout.Alignment, &Address);
  if (EFI_ERROR(Status)) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Copy = reinterpret_cast<UINT8 *>(static_cast<UINTN>(Address));
  // Pages are allocated for the full FvLength, but only the used part is read from the source. For
  // a length of 0x200000 and a used size of 0x50000, the remaining 0x1B0000 bytes get the erase
  // byte, since new pages have no defined content. Used never exceeds Length, as the layout check
  // refuses such a volume.
  if (Layout.HasUsedSize) {
    const UINTN Used = static_cast<UINTN>(Layout.CopySize);
    MemCopy(Copy, Data, Used);
    DEBUG((DEBUG_INFO, "FV at 0x%x has 0x%x used size, and erase byte is 0x%02x\n", reinterpret_cast<UINTN>(Data), Used,
           static_cast<UINTN>(Layout.EraseByte)));
    MemFill(Copy + Used, Length - Used, Layout.EraseByte);
  } else {
    MemCopy(Copy, Data, Length);
  }
  *Volume = Copy;
  return EFI_SUCCESS;
}

// Every HOB builder refuses a volume that is not placed on its alignment.
BOOLEAN VolumeAligned(const VOID *Volume, UINT64 Length, UINTN Alignment) {
  const UINT64 Base = reinterpret_cast<UINTN>(Volume);
  if ((Base & (Alignment - 1)) == 0) {
    return TRUE;
  }
  DEBUG((DEBUG_ERROR, "Unaligned FvImage found at 0x%lx:0x%lx, the required alignment is 0x%x\n", Base, Length,
         Alignment));
  // Where ASSERT returns, the FALSE below still makes the caller skip the HOB.
  ASSERT(FALSE);
  return FALSE;
}

// A HOB of type T with its body zeroed: the service leaves the body as it was.
template <typename T> T *CreateZeroHob(PEI_DISPATCHER_STATE *State, UINT16 Type) {
  VOID *Hob = NULL;
  if (EFI_ERROR(PeiCreateHob(PeiServicesOf(State), Type, sizeof(T), &Hob)) || Hob == NULL) {
    return NULL;
  }
  // The header is left out of the clearing: it holds the type and length that the service filled
  // in, and a list walk needs them.
  MemZero(static_cast<UINT8 *>(Hob) + sizeof(EFI_HOB_GENERIC_HEADER), sizeof(T) - sizeof(EFI_HOB_GENERIC_HEADER));
  return static_cast<T *>(Hob);
}

// The three HOBs are built independently and nothing is reported back, so a HOB that cannot be
// created is left out and the others still follow. The file name stored in the FV2 HOB is what
// FileNamedByFv2Hob later looks for.
VOID BuildVolumeHobs(PEI_DISPATCHER_STATE *State, VOID *Volume, UINT64 Length, UINTN Alignment,
                     const EFI_GUID &FvName, const EFI_GUID &FileName, UINT32 AuthenticationStatus) {
  const EFI_PHYSICAL_ADDRESS Base = reinterpret_cast<UINTN>(Volume);
  if (VolumeAligned(Volume, Length, Alignment)) {
    auto *Fv = CreateZeroHob<EFI_HOB_FIRMWARE_VOLUME>(State, EFI_HOB_TYPE_FV);
    if (Fv != NULL) {
      Fv->BaseAddress = Base;
      Fv->Length = Length;
    }
  }
  if (VolumeAligned(Volume, Length, Alignment)) {
    auto *Fv2 = CreateZeroHob<EFI_HOB_FIRMWARE_VOLUME2>(State, EFI_HOB_TYPE_FV2);
    if (Fv2 != NULL) {
      Fv2->BaseAddress = Base;
      Fv2->Length = Length;
      Fv2->FvName = FvName;
      Fv2->FileName = FileName;
    }
  }
  if (VolumeAligned(Volume, Length, Alignment)) {
    auto *Fv3 = CreateZeroHob<EFI_HOB_FIRMWARE_VOLUME3>(State, EFI_HOB_TYPE_FV3);
    if (Fv3 != NULL) {
      Fv3->BaseAddress = Base;
      Fv3->Length = Length;
      Fv3->AuthenticationStatus = AuthenticationStatus;
      Fv3->ExtractedFv = TRUE;
      Fv3->FvName = FvName;
      Fv3->FileName = FileName;
    }
  }
}

} // namespace

// Pass NULL to start at the PHIT, then the previous result to go on. After must be a HOB of this
// list, because its length is used to step over it without another check.
const EFI_HOB_GENERIC_HEADER *FwVolNextHob(const PEI_DISPATCHER_STATE *State, UINT16 Type,
                                           const EFI_HOB_GENERIC_HEADER *After) {
  const EFI_HOB_HANDOFF_INFO_TABLE *Phit = State->HobList;
  if (Phit == NULL) {
    return NULL;
  }
  // Bounded by the PHIT's end of list, so a HOB with a broken length cannot
  // carry the walk outside the list.
  const UINTN End = static_cast<UINTN>(Phit->EfiEndOfHobList);
  UINTN At = After == NULL ? reinterpret_cast<UINTN>(Phit) : reinterpret_cast<UINTN>(After) + After->HobLength;
  // At < End is tested first so that End - At cannot wrap, and the remainder must hold a whole
  // header before one is read.
  while (At < End && End - At >= sizeof(EFI_HOB_GENERIC_HEADER)) {
    const auto *Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(At);
    // A length below the header size is refused also because a length of 0 would keep the walk on
    // the same HOB forever.
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) ||
        Hob->HobLength > End - At) {
      return NULL;
    }
    if (Hob->HobType == Type) {
      return Hob;
    }
    At += Hob->HobLength;
  }
  return NULL;
}

// Each volume-image section passes through the authentication check, the layout check, placement,
// the two info PPIs and the HOBs, in that order. A section with a bad layout or no memory is
// skipped, and one good section is enough for success.
EFI_STATUS ProcessFvFile(PEI_DISPATCHER_STATE *State, PEI_VOLUME_RECORD *ParentVolume,
                         EFI_PEI_FILE_HANDLE FileHandle) {
  if (State == NULL || ParentVolume == NULL || FileHandle == NULL || ParentVolume->VolumePpi == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Installing the FV info PPIs below appends records and may move the
  // array, so the parent is kept by value and by index.
  EFI_PEI_FIRMWARE_VOLUME_PPI *ParentPpi = ParentVolume->VolumePpi;
  const EFI_PEI_FV_HANDLE ParentHandle = ParentVolume->VolumeHandle;
  const UINTN ParentIndex = FwVolIndexOfHandle(State, ParentHandle);
  if (ParentIndex >= State->FvCount) {
    return EFI_NOT_FOUND;
  }

  EFI_FV_FILE_INFO FileInfo;
  EFI_STATUS Status = ParentPpi->GetFileInfo(ParentPpi, FileHandle, &FileInfo);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Tested once, before the loop: the first section's HOBs already carry this file name, so a test
  // inside the loop would drop every further section of the same file.
  if (FileNamedByFv2Hob(State, &FileInfo.FileName)) {
    DEBUG((DEBUG_INFO, "FV file %p has been dispatched!\r\n", FileHandle));
    return EFI_SUCCESS;
  }
  EFI_FV_INFO ParentInfo;
  Status = ParentPpi->GetVolumeInfo(ParentPpi, ParentHandle, &ParentInfo);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  BOOLEAN Processed = FALSE;
  EFI_STATUS Last = EFI_NOT_FOUND;
  for (UINTN Instance = 0;; Instance++) {
    VOID *Data = NULL;
    UINTN Size = 0;
    UINT32 Authentication = 0;
    Status = FwVolFindSectionOfRecord(State, ParentIndex, EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Instance, FileHandle,
                                      &Data, &Size, &Authentication);
    if (EFI_ERROR(Status)) {
      // Only a failure at instance 0 means that the file has no usable section; later failures are
      // the normal end of the loop. If section 0 was corrupted and the search for section 1 finds
      // nothing, Last keeps EFI_VOLUME_CORRUPTED.
      if (!Processed && Instance == 0) {
        Last = Status;
      }
      break;
    }
    Status = CheckImageAuthentication(State, Authentication, ParentHandle, FileHandle);
    // Must come before the image is parsed or copied. A violation ends the whole file instead of
    // just this section.
    if (Status == EFI_SECURITY_VIOLATION) {
      return Status;
    }
    FV_IMAGE_LAYOUT Layout;
    // PlaceVolumeImage relies on the bounds established here, namely that FvLength fits in Size
    // and CopySize fits in FvLength.
    Status = FwVolImageLayout(Data, Size, &Layout);
    if (EFI_ERROR(Status)) {
      Last = Status;
      continue;
    }
    VOID *Volume = NULL;
    Status = PlaceVolumeImage(State, Data, Layout, &Volume);
    if (EFI_ERROR(Status)) {
      Last = Status;
      continue;
    }
    const UINT32 Length = static_cast<UINT32>(Layout.FvLength);
    // The notifications of these two make the volume known at once.
    InstallVolumeInfoPpi(State, FvInfoKind::Info2, &Layout.FileSystemGuid, Volume, Length, &ParentInfo.FvName,
                         &FileInfo.FileName, Authentication);
    // The plain info format has no field for an authentication status, so 0 is passed. Info2 goes
    // first because it carries the real one.
    InstallVolumeInfoPpi(State, FvInfoKind::Info, &Layout.FileSystemGuid, Volume, Length, &ParentInfo.FvName,
                         &FileInfo.FileName, 0);
    BuildVolumeHobs(State, Volume, Layout.FvLength, Layout.Alignment, ParentInfo.FvName, FileInfo.FileName,
                    Authentication);
    Processed = TRUE;
  }
  return Processed ? EFI_SUCCESS : Last;
}
