// Re-entry on the new stack after the move: every pointer of the record and
// of the HOB list that pointed into temporary RAM is moved with the range it
// lay in, the PHIT is rewritten to describe permanent memory, and, except on
// an S3 resume, the core's own file is loaded into memory and its copy goes
// on with the dispatch.
#include "MemoryInternal.h"

#include <Ppi/CoreLocation.h>

namespace {

const EFI_GUID kCoreLocationPpiGuid = EFI_PEI_CORE_FV_LOCATION_PPI_GUID;

// Pointer is passed through a VOID * local, so the one routine serves pointers of every type,
// const ones included, and the caller's slot gets back the result. As MoveTest.cpp shows, an
// address outside the moved ranges comes back unchanged.
template <typename T>
VOID Convert(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State, T *&Pointer) {
  static_assert(sizeof(T *) == sizeof(VOID *));
  VOID *Value = const_cast<VOID *>(reinterpret_cast<const VOID *>(Pointer));
  ConvertMovedPointer(SecCoreData, State, &Value);
  Pointer = reinterpret_cast<T *>(Value);
}

// HOBs keep addresses as 64-bit integers, so these are converted as numbers and written back only
// when a moved range held them.
VOID ConvertAddress(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State,
                    EFI_PHYSICAL_ADDRESS *Address) {
  // An address above MAX_ADDRESS cannot be held in a UINTN; the cast below would cut it to a
  // different address that might fall into a moved range.
  if (*Address > MAX_ADDRESS) {
    return;
  }
  UINTN Value = (UINTN)*Address;
  if (PeiConvertMovedAddress(SecCoreData, State, &Value)) {
    *Address = Value;
  }
}

// State->Fv must have been converted before this call, because the records are read and written
// through it.
VOID ConvertVolumes(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State) {
  if (State->Fv == NULL) {
    return;
  }
  // The smaller of the two counts keeps the walk inside the allocated array even if the count has
  // run past the capacity.
  const UINTN Count = MIN(State->FvCount, State->FvCapacity);
  for (UINTN Index = 0; Index < Count; Index++) {
    PEI_VOLUME_RECORD &Volume = State->Fv[Index];
    Convert(SecCoreData, State, Volume.PeimState);
    Convert(SecCoreData, State, Volume.FvFileHandles);
    // A volume copied into pages before the move (an inner volume realigned
    // or decoded) now lies in permanent memory, and so do its files.
    Convert(SecCoreData, State, Volume.VolumeHeader);
    Convert(SecCoreData, State, Volume.VolumeHandle);
    Convert(SecCoreData, State, Volume.VolumePpi);
    // FvFileHandles was converted above, so the loop reads the moved array and corrects each
    // handle in place. Reversed, it would go through the address in temporary RAM.
    if (Volume.FvFileHandles != NULL) {
      for (UINTN File = 0; File < Volume.PeimCount; File++) {
        Convert(SecCoreData, State, Volume.FvFileHandles[File]);
      }
    }
  }
}

VOID ConvertUnknownVolumes(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State) {
  if (State->UnknownVolumes == NULL) {
    return;
  }
  const UINTN Count = MIN(State->UnknownVolumeCount, State->UnknownVolumeCapacity);
  for (UINTN Index = 0; Index < Count; Index++) {
    PEI_UNKNOWN_VOLUME &Unknown = State->UnknownVolumes[Index];
    Convert(SecCoreData, State, Unknown.FvInfo);
    // The notify descriptor is held by value in the record and moved with the array, so its GUID
    // pointer is converted here, apart from the descriptor lists.
    Convert(SecCoreData, State, Unknown.NotifyDescriptor.Guid);
  }
}

// Decoded sections found after the move must be read from their new place.
VOID ConvertSectionCache(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State) {
  PEI_FV_SECTION_CACHE &Cache = State->SectionCache;
  const UINTN Count = MIN(Cache.Count, (UINTN)PEI_FV_SECTION_CACHE_SIZE);
  for (UINTN Index = 0; Index < Count; Index++) {
    Convert(SecCoreData, State, Cache.Entry[Index].Section);
    Convert(SecCoreData, State, Cache.Entry[Index].Output);
  }
}

// Converts two levels: first each slot of the array, then the pointers inside the descriptor it
// names. The array's own address must already be converted.
template <typename T>
VOID ConvertList(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State, T **List, UINTN Count,
                 UINTN Capacity) {
  // PPI and notify descriptors go through the same cast to EFI_PEI_PPI_DESCRIPTOR below; a
  // differing size would mean that their layouts do not match.
  static_assert(sizeof(T) == sizeof(EFI_PEI_PPI_DESCRIPTOR));
  if (List == NULL) {
    return;
  }
  for (UINTN Index = 0; Index < MIN(Count, Capacity); Index++) {
    Convert(SecCoreData, State, List[Index]);
    // An empty slot stays NULL and has no descriptor to convert.
    if (List[Index] != NULL) {
      ConvertDescriptorPointers(SecCoreData, State, reinterpret_cast<EFI_PEI_PPI_DESCRIPTOR *>(List[Index]));
    }
  }
}

// Every HOB that records an address in temporary RAM: allocation HOBs of the
// moved pages, and volumes that lay there.
VOID ConvertHobs(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State) {
  const EFI_HOB_HANDOFF_INFO_TABLE *Phit = State->HobList;
  const MOVED_RANGE &Pages = State->MemoryPages;
  for (EFI_HOB_GENERIC_HEADER *Hob = const_cast<EFI_HOB_GENERIC_HEADER *>(&Phit->Header);
       Hob != NULL && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; Hob = PeiNextHob(Phit, Hob)) {
    EFI_PEI_HOB_POINTERS View;
    View.Header = Hob;
    switch (Hob->HobType) {
    case EFI_HOB_TYPE_MEMORY_ALLOCATION:
      // The length is checked before the descriptor is touched, so a HOB too short to hold one is
      // passed over. Without moved pages there is nothing to shift.
      if (Pages.Size != 0 && Hob->HobLength >= sizeof(EFI_HOB_MEMORY_ALLOCATION)) {
        EFI_PHYSICAL_ADDRESS &Base = View.MemoryAllocation->AllocDescriptor.MemoryBaseAddress;
        // Allocations outside the moved pages keep their base. With pages at 0x817000, size 0x1000
        // and an upward delta of 0x2000000, base 0x817000 becomes 0x2817000, while 0x818000 gives
        // a difference of 0x1000 and stays. Subtracting after the first test avoids the overflow
        // that Base + Size could have.
        if (Base >= Pages.Base && Base - Pages.Base < Pages.Size) {
          Base = PeiApplyDelta((UINTN)Base, Pages.Delta, Pages.Upward);
        }
      }
      break;
    case EFI_HOB_TYPE_FV:
      if (Hob->HobLength >= sizeof(EFI_HOB_FIRMWARE_VOLUME)) {
        ConvertAddress(SecCoreData, State, &View.FirmwareVolume->BaseAddress);
      }
      break;
    case EFI_HOB_TYPE_FV2:
      if (Hob->HobLength >= sizeof(EFI_HOB_FIRMWARE_VOLUME2)) {
        ConvertAddress(SecCoreData, State, &View.FirmwareVolume2->BaseAddress);
      }
      break;
    case EFI_HOB_TYPE_FV3:
      if (Hob->HobLength >= sizeof(EFI_HOB_FIRMWARE_VOLUME3)) {
        ConvertAddress(SecCoreData, State, &View.FirmwareVolume3->BaseAddress);
      }
      break;
    default:
      break;
    }
  }
}

} // namespace

// Finds the core's file through its volume's PPI, loads it with LoadPeimImage and returns the
// copy's PhaseOneCoreMain. NULL means that no copy can be used, and PeiReenterFromMemory then
// keeps the running core.
PEI_CORE_MAIN PeiLoadShadowedCore(PEI_DISPATCHER_STATE *State) {
  EFI_PEI_CORE_FV_LOCATION_PPI *Location = NULL;
  // Without a location PPI, or with a NULL location in it, the index stays 0 and the first volume
  // is searched.
  UINTN Index = 0;
  if (!EFI_ERROR(PeiLocatePpi(PeiServicesOf(State), &kCoreLocationPpiGuid, 0, NULL,
                              reinterpret_cast<VOID **>(&Location))) &&
      Location != NULL && Location->PeiCoreFvLocation != NULL) {
    for (Index = 0; Index < State->FvCount; Index++) {
      if (State->Fv[Index].VolumeHandle == Location->PeiCoreFvLocation) {
        break;
      }
    }
    ASSERT_TEXT(Index < State->FvCount, "Index < PrivateData->FvCount");
    // That assertion is the one this failure reports; resumed, the core
    // goes on where it runs.
    if (Index >= State->FvCount) {
      return NULL;
    }
  }
  // This also catches an empty volume table when no location PPI was found, since index 0 then
  // equals FvCount.
  if (Index >= State->FvCount || State->Fv == NULL || State->Fv[Index].VolumePpi == NULL) {
    ASSERT_TEXT(FALSE, "the core's volume is known");
    return NULL;
  }
  PEI_VOLUME_RECORD &Volume = State->Fv[Index];
  EFI_PEI_FILE_HANDLE File = NULL;
  EFI_STATUS Status =
      Volume.VolumePpi->FindFileByType(Volume.VolumePpi, EFI_FV_FILETYPE_PEI_CORE, Volume.VolumeHandle, &File);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return NULL;
  }
  EFI_PHYSICAL_ADDRESS EntryPoint = 0;
  UINT32 AuthenticationState = 0;
  Status = LoadPeimImage(State, File, PEIM_LOAD_SHADOW, &EntryPoint, &AuthenticationState);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status) || EntryPoint == 0) {
    return NULL;
  }
  // The copy's PhaseOneCoreMain lies as far from its entry as the running
  // one does from the running entry.
  const UINTN Distance = reinterpret_cast<UINTN>(&PhaseOneCoreEntry) - reinterpret_cast<UINTN>(&PhaseOneCoreMain);
  // With the running main at 0x1200 and its entry at 0x1500, Distance is 0x300; a copy entered at
  // 0x8500 has its main at 0x8200. Should main lie above the entry, the unsigned difference wraps
  // and the subtraction wraps it back.
  return reinterpret_cast<PEI_CORE_MAIN>((UINTN)EntryPoint - Distance);
}

// Order matters: the record's own pointers come first, then the arrays they lead to, then the PHIT
// and the HOBs, and last the descriptor lists. MoveTest.cpp runs this with the old temporary RAM
// inaccessible, so a step that still followed an old pointer would fault.
VOID PeiConvertRecordAfterMove(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State) {
  // The table is part of the record, so its address is taken from the record in hand and needs no
  // range lookup.
  State->ServicesPointer = &State->ServiceTable;
  Convert(SecCoreData, State, State->HobList);
  Convert(SecCoreData, State, State->UnknownVolumes);
  Convert(SecCoreData, State, State->CurrentFileHandles);
  Convert(SecCoreData, State, State->PpiDescriptors);
  Convert(SecCoreData, State, State->CallbackDescriptors);
  Convert(SecCoreData, State, State->DispatchNotifyDescriptors);
  Convert(SecCoreData, State, State->Fv);
  Convert(SecCoreData, State, State->TempFileGuid);
  Convert(SecCoreData, State, State->TempFileHandles);
  ConvertVolumes(SecCoreData, State);
  ConvertUnknownVolumes(SecCoreData, State);
  ConvertSectionCache(SecCoreData, State);
  Convert(SecCoreData, State, State->DispatchingFile);
  Convert(SecCoreData, State, State->SecurityPpi);
  Convert(SecCoreData, State, State->LoadFileDescriptor);
  Convert(SecCoreData, State, State->ServiceTable.CpuIo);
  Convert(SecCoreData, State, State->ServiceTable.PciCfg);

  // The slot below the IDT still holds the pointer from before the move until this call renews it.
  SetServicesPointer(PeiServicesOf(State));

  EFI_HOB_HANDOFF_INFO_TABLE *Phit = State->HobList;
  // The end of the list is an address inside the heap, so it shifts by the heap's delta. The PHIT
  // is written through HobList, which was converted above.
  Phit->EfiEndOfHobList = PeiApplyDelta((UINTN)Phit->EfiEndOfHobList, State->HeapDelta.Delta, State->HeapDelta.Upward);
  Phit->EfiMemoryTop = State->PhysicalMemoryBegin + State->PhysicalMemorySize;
  Phit->EfiMemoryBottom = State->PhysicalMemoryBegin;
  Phit->EfiFreeMemoryTop = State->FreePhysicalMemoryTop;
  // Free memory starts behind the end HOB, which is a bare 8-byte header.
  Phit->EfiFreeMemoryBottom = Phit->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);

  ConvertHobs(SecCoreData, State);

  ConvertList(SecCoreData, State, State->PpiDescriptors, State->PpiCount, State->PpiCapacity);
  ConvertList(SecCoreData, State, State->CallbackDescriptors, State->CallbackCount, State->CallbackCapacity);
  ConvertList(SecCoreData, State, State->DispatchNotifyDescriptors, State->DispatchNotifyCount,
              State->DispatchNotifyCapacity);

  State->PeiMemoryInstalled = TRUE;
  State->ResumePass = TRUE;
  // The running core is the default, so the S3 path and a failed load both have a valid function
  // to go on with.
  State->ShadowedCoreMain = PhaseOneCoreMain;
}

VOID PeiReenterFromMemory(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State) {
  PeiConvertRecordAfterMove(SecCoreData, State);
  // BootMode is read from the moved PHIT, which is why the conversion has to come first.
  if (State->HobList->BootMode != BOOT_ON_S3_RESUME) {
    PEI_CORE_MAIN Shadowed = PeiLoadShadowedCore(State);
    if (Shadowed != NULL) {
      State->ShadowedCoreMain = Shadowed;
    }
  }
  // The record is passed as the third argument and carries the state over; this call is not
  // expected to come back.
  State->ShadowedCoreMain(SecCoreData, NULL, State);
  ASSERT_TEXT(FALSE, "the shadowed core returned");
}
