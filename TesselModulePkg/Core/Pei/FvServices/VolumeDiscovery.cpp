// How the core learns of volumes: the boot volume, FV info PPIs installed by
// modules (or by ProcessFvFile), and volumes that wait for a PPI of their
// format. Notifications nest inside InstallPpi, so the record array may grow
// while a caller still walks it: every loop here goes through indices.
#include "FvServicesInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

namespace {

// Turns announcements of firmware volumes into records in State->Fv. InstallVolumeInfoPpi
// publishes an info PPI, which leads to OnVolumeInfoInstalled; that has the PPI of the volume's
// format process it, appends a record and searches the volume for nested volume images, whose
// processing can lead back to the same callback. A volume whose format has no PPI yet waits in
// State->UnknownVolumes until OnVolumeFormatInstalled takes it out. The boot volume is recorded
// directly, so the PPI of its format must be installed before PeiInitializeBootVolume runs.
const EFI_GUID Ffs2Guid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
const EFI_GUID InfoGuid = EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID;
const EFI_GUID Info2Guid = EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID;

// One callback serves both GUIDs and tells them apart by the descriptor's Guid. The terminate flag
// belongs on the last entry alone, as it marks the end of the list handed to PeiNotifyPpi.
const EFI_PEI_NOTIFY_DESCRIPTOR VolumeInfoNotifications[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, const_cast<EFI_GUID *>(&InfoGuid), OnVolumeInfoInstalled},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     const_cast<EFI_GUID *>(&Info2Guid), OnVolumeInfoInstalled},
};

// The notification that waits for a format. It lives in pool of its own:
// the unknown-volume array moves when it grows and its entries move down
// when one is taken out, and a registered descriptor must not change.
struct FormatWaiter {
  // Its Guid points at Format below, so the two must share one allocation and stay in place
  // together.
  EFI_PEI_NOTIFY_DESCRIPTOR Descriptor;
  EFI_GUID Format;
};

BOOLEAN FormatIsWaiting(const PEI_DISPATCHER_STATE *State, const EFI_GUID *Format) {
  for (UINTN Index = 0; Index < State->UnknownVolumeCount; Index++) {
    if (PeiFvGuidEqual(&State->UnknownVolumes[Index].FvFormat, Format)) {
      return TRUE;
    }
  }
  return FALSE;
}

// EFI_SUCCESS means that the volume is waiting, not that it was processed. The info is copied, so
// the caller's Info may go out of scope, but of the volume itself just the address is kept.
EFI_STATUS AddUnknownVolume(PEI_DISPATCHER_STATE *State, const EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI &Info) {
  if (State->UnknownVolumeCount == State->UnknownVolumeCapacity) {
    UINTN Capacity = State->UnknownVolumeCapacity + PEI_FV_GROWTH;
    auto *Grown =
        static_cast<PEI_UNKNOWN_VOLUME *>(PeiCoreAllocateZeroPool(State, Capacity * sizeof(PEI_UNKNOWN_VOLUME)));
    ASSERT_TEXT(Grown != NULL, "NewUnknownFv != ((void *) 0)");
    if (Grown == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (State->UnknownVolumeCount != 0) {
      MemCopy(Grown, State->UnknownVolumes, State->UnknownVolumeCount * sizeof(PEI_UNKNOWN_VOLUME));
    }
    State->UnknownVolumes = Grown;
    State->UnknownVolumeCapacity = Capacity;
  }
  // One notification per waiting format: it takes every entry of the format.
  const BOOLEAN Register = !FormatIsWaiting(State, &Info.FvFormat);
  // Register was worked out before this entry is counted; asked afterwards, FormatIsWaiting would
  // find the new entry itself and no notification would be registered.
  PEI_UNKNOWN_VOLUME &Entry = State->UnknownVolumes[State->UnknownVolumeCount];
  Entry.FvFormat = Info.FvFormat;
  Entry.FvInfo = Info.FvInfo;
  Entry.FvInfoSize = Info.FvInfoSize;
  Entry.AuthenticationStatus = Info.AuthenticationStatus;
  Entry.NotifyDescriptor = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                            &Entry.FvFormat, OnVolumeFormatInstalled};
  State->UnknownVolumeCount++;
  if (!Register) {
    return EFI_SUCCESS;
  }
  auto *Waiter = static_cast<FormatWaiter *>(PeiCoreAllocateZeroPool(State, sizeof(FormatWaiter)));
  ASSERT_TEXT(Waiter != NULL, "Waiter != ((void *) 0)");
  if (Waiter == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Waiter->Format = Info.FvFormat;
  Waiter->Descriptor = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                        &Waiter->Format, OnVolumeFormatInstalled};
  // Registered last, with the entry already in the list, so a callback that runs from here on
  // finds it.
  EFI_STATUS Status = PeiNotifyPpi(PeiServicesOf(State), &Waiter->Descriptor);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

// Takes the first waiting entry of a format out of the list.
BOOLEAN TakeUnknownVolume(PEI_DISPATCHER_STATE *State, const EFI_GUID *Format, PEI_UNKNOWN_VOLUME *Taken) {
  for (UINTN Index = 0; Index < State->UnknownVolumeCount; Index++) {
    if (!PeiFvGuidEqual(&State->UnknownVolumes[Index].FvFormat, Format)) {
      continue;
    }
    *Taken = State->UnknownVolumes[Index];
    // Closing the gap keeps the order of arrival: with formats A, B, A, taking A leaves B, A, a
    // count of 2 and a zeroed third slot. The entry was copied to the caller first, because this
    // shift overwrites it.
    for (UINTN Next = Index + 1; Next < State->UnknownVolumeCount; Next++) {
      State->UnknownVolumes[Next - 1] = State->UnknownVolumes[Next];
    }
    State->UnknownVolumeCount--;
    MemZero(&State->UnknownVolumes[State->UnknownVolumeCount], sizeof(PEI_UNKNOWN_VOLUME));
    return TRUE;
  }
  return FALSE;
}

} // namespace

// The new record's index is the FvCount from before the call, so right after a success it is
// FvCount - 1. A growth replaces State->Fv: a pointer into the old array stays readable but no
// longer sees updates. Duplicates are not looked for here; the two callbacks do that through
// FwVolIndexOfHandle.
EFI_STATUS FwVolAppendRecord(PEI_DISPATCHER_STATE *State, EFI_FIRMWARE_VOLUME_HEADER *Header,
                             EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi, EFI_PEI_FV_HANDLE Handle,
                             UINT32 AuthenticationStatus, BOOLEAN PrintRecord) {
  if (State->FvCount == State->FvCapacity) {
    UINTN Capacity = State->FvCapacity + PEI_FV_GROWTH;
    auto *Grown =
        static_cast<PEI_VOLUME_RECORD *>(PeiCoreAllocateZeroPool(State, Capacity * sizeof(PEI_VOLUME_RECORD)));
    ASSERT_TEXT(Grown != NULL, "TempPtr != ((void *) 0)");
    if (Grown == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (State->FvCount != 0) {
      MemCopy(Grown, State->Fv, State->FvCount * sizeof(PEI_VOLUME_RECORD));
    }
    // The old array stays where it was: pool is never given back.
    State->Fv = Grown;
    State->FvCapacity = Capacity;
  }
  PEI_VOLUME_RECORD &Record = State->Fv[State->FvCount];
  MemZero(&Record, sizeof(Record));
  Record.VolumeHeader = Header;
  Record.VolumePpi = Ppi;
  Record.VolumeHandle = Handle;
  Record.AuthenticationStatus = AuthenticationStatus;
  if (PrintRecord) {
    // Printed before the count goes up, so the first volume shows as number 0, matching its index.
    // This is the one place here that reads through Header; with PrintRecord FALSE it is just
    // stored.
    DEBUG((DEBUG_INFO, "The %dth FV start address is 0x%11p, size is 0x%08x, handle is 0x%p\n",
           static_cast<UINTN>(State->FvCount), Header, static_cast<UINTN>(Header->FvLength), Handle));
  }
  State->FvCount++;
  return EFI_SUCCESS;
}

// Walks the volume image files of one recorded volume and hands those that are ready to
// ProcessFvFile. It takes an index instead of a record pointer because processing a file can
// append volumes and replace State->Fv.
VOID FwVolProcessVolumeImages(PEI_DISPATCHER_STATE *State, UINTN Index) {
  // The depth counts the ProcessFvFile calls now in progress through this function, so volumes met
  // at depths 0 to PEI_MAX_NESTED_VOLUME_IMAGES - 1 are searched and deeper ones are not. This
  // bounds the recursion and with it the stack used.
  if (State->VolumeImageDepth >= PEI_MAX_NESTED_VOLUME_IMAGES) {
    DEBUG((DEBUG_INFO, "Volume images nested more than %d deep in FV[%d] are left to the dispatcher\n",
           PEI_MAX_NESTED_VOLUME_IMAGES, Index));
    return;
  }
  // NULL starts the search at the first file; afterwards the handle just found is passed back in,
  // so the search goes on behind it.
  EFI_PEI_FILE_HANDLE File = NULL;
  for (;;) {
    // Re-read each time: a nested volume may have grown the array.
    EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi = State->Fv[Index].VolumePpi;
    EFI_PEI_FV_HANDLE Volume = State->Fv[Index].VolumeHandle;
    if (Ppi == NULL ||
        Ppi->FindFileByType(Ppi, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, Volume, &File) != EFI_SUCCESS) {
      return;
    }
    VOID *Depex = NULL;
    UINTN DepexSize = 0;
    UINT32 Authentication = 0;
    // A file without a dependency section makes this lookup fail, and such a file is processed at
    // once. Just a section that is found and evaluates to false holds a file back.
    EFI_STATUS Status = FwVolFindSectionOfRecord(State, Index, EFI_SECTION_PEI_DEPEX, 0, File, &Depex, &DepexSize,
                                                 &Authentication);
    // A file that must wait is met again by the dispatcher.
    if (!EFI_ERROR(Status) && !DepexSatisfied(PeiServicesOf(State), Depex, DepexSize)) {
      continue;
    }
    DEBUG((DEBUG_INFO, "Found firmware volume Image File %p in FV[%d] %p\n", File, Index, Volume));
    // Raised around this call alone, so the depth is back at its old value for the next file of
    // the same volume.
    State->VolumeImageDepth++;
    ProcessFvFile(State, &State->Fv[Index], File);
    State->VolumeImageDepth--;
  }
}

VOID PeiInitializeBootVolume(PEI_DISPATCHER_STATE *State, const EFI_SEC_PEI_HAND_OFF *SecCoreData) {
  auto *Header = static_cast<EFI_FIRMWARE_VOLUME_HEADER *>(SecCoreData->BootFirmwareVolumeBase);
  ASSERT_TEXT(Header != NULL, "SecCoreData->BootFirmwareVolumeBase != ((void *) 0)");
  if (Header == NULL) {
    return;
  }
  VOID *Ppi = NULL;
  // The file system GUID in the header doubles as the GUID of the PPI that handles the format.
  // Unlike an announced volume, the boot volume is not put on the waiting list when that PPI is
  // absent: nothing is recorded.
  EFI_STATUS Status = PeiLocatePpi(PeiServicesOf(State), &Header->FileSystemGuid, 0, NULL, &Ppi);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  auto *VolumePpi = static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(Ppi);
  // The header's own length, but never more than the phase before handed over.
  UINT64 Length = Header->FvLength;
  // A handed-over size of 0 sets no limit. For example, a header length of 0x200000 with a size of
  // 0x100000 gives 0x100000, while a size of 0 leaves 0x200000.
  if (SecCoreData->BootFirmwareVolumeSize != 0 && SecCoreData->BootFirmwareVolumeSize < Length) {
    Length = SecCoreData->BootFirmwareVolumeSize;
  }
  EFI_PEI_FV_HANDLE Handle = NULL;
  Status = VolumePpi->ProcessVolume(VolumePpi, Header, static_cast<UINTN>(Length), &Handle);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  FwVolAppendRecord(State, Header, VolumePpi, Handle, 0, /* PrintRecord */ TRUE);
}

// Until this has run, installing an info PPI does not reach OnVolumeInfoInstalled.
VOID PeiRegisterVolumeNotifications(PEI_DISPATCHER_STATE *State) {
  EFI_STATUS Status = PeiNotifyPpi(PeiServicesOf(State), VolumeInfoNotifications);
  ASSERT_EFI_ERROR(Status);
}

EFI_STATUS EFIAPI OnVolumeInfoInstalled(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                        VOID *Ppi) {
  PEI_DISPATCHER_STATE *State = PeiStateFromServices(const_cast<const EFI_PEI_SERVICES **>(PeiServices));
  if (State == NULL || NotifyDescriptor == NULL || Ppi == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const BOOLEAN IsInfo2 = PeiFvGuidEqual(NotifyDescriptor->Guid, &Info2Guid);
  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI Info;
  MemZero(&Info, sizeof(Info));
  // The older PPI has the same leading fields but ends before AuthenticationStatus. Copying just
  // its own size avoids reading past it, and the status keeps the 0 set above.
  MemCopy(&Info, Ppi, IsInfo2 ? sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI) : sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI));

  // A volume announced as FFS2 must carry that GUID in its own header too. Other formats, and
  // volumes too small for a header, skip this check and are left to the steps below.
  if (PeiFvGuidEqual(&Info.FvFormat, &Ffs2Guid) && Info.FvInfo != NULL &&
      Info.FvInfoSize >= sizeof(EFI_FIRMWARE_VOLUME_HEADER)) {
    // Read by bytes: ProcessVolume has not yet checked the header's alignment.
    EFI_GUID FileSystem;
    MemCopy(&FileSystem, static_cast<const UINT8 *>(Info.FvInfo) + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid),
            sizeof(FileSystem));
    ASSERT(PeiFvGuidEqual(&FileSystem, &Ffs2Guid));
    if (!PeiFvGuidEqual(&FileSystem, &Ffs2Guid)) {
      return EFI_INVALID_PARAMETER;
    }
  }

  VOID *Found = NULL;
  if (EFI_ERROR(PeiLocatePpi(PeiServicesOf(State), &Info.FvFormat, 0, NULL, &Found))) {
    DEBUG((DEBUG_ERROR, "Fail to process FV %p because no corresponding EFI_FIRMWARE_VOLUME_PPI is found!\n",
           Info.FvInfo));
    return AddUnknownVolume(State, Info);
  }
  auto *VolumePpi = static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(Found);
  EFI_PEI_FV_HANDLE Handle = NULL;
  EFI_STATUS Status = VolumePpi->ProcessVolume(VolumePpi, Info.FvInfo, Info.FvInfoSize, &Handle);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Fail to process new found FV, FV may be corrupted!\n"));
    return Status;
  }

  // An index of FvCount or more means that the handle has no record yet.
  UINTN Index = FwVolIndexOfHandle(State, Handle);
  if (Index < State->FvCount) {
    // Info carries no status, so it must not overwrite a recorded one. A volume announced first
    // through Info is recorded with 0, and a later Info2 for the same handle replaces that. Its
    // images are not searched a second time.
    if (IsInfo2 && State->Fv[Index].AuthenticationStatus != Info.AuthenticationStatus) {
      State->Fv[Index].AuthenticationStatus = Info.AuthenticationStatus;
      DEBUG((DEBUG_INFO, "Update AuthenticationStatus of the %dth FV to 0x%x!\n", Index,
             static_cast<UINTN>(Info.AuthenticationStatus)));
    }
    DEBUG((DEBUG_INFO, "The FV %p has already been processed!\n", Info.FvInfo));
    return EFI_SUCCESS;
  }

  Status = FwVolAppendRecord(State, static_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Info.FvInfo), VolumePpi, Handle,
                             Info.AuthenticationStatus, /* PrintRecord */ TRUE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The record must exist first, as the search reads it by index. The index is fixed at the call,
  // before nested volumes add records behind it.
  FwVolProcessVolumeImages(State, State->FvCount - 1);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OnVolumeFormatInstalled(EFI_PEI_SERVICES **PeiServices,
                                          EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi) {
  PEI_DISPATCHER_STATE *State = PeiStateFromServices(const_cast<const EFI_PEI_SERVICES **>(PeiServices));
  if (State == NULL || NotifyDescriptor == NULL || Ppi == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Copied by value, so the loop does not depend on the descriptor while nested notifications run.
  const EFI_GUID Format = *NotifyDescriptor->Guid;
  auto *VolumePpi = static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(Ppi);
  PEI_UNKNOWN_VOLUME Entry;
  // Each turn takes one entry out, so the loop ends with the list.
  while (TakeUnknownVolume(State, &Format, &Entry)) {
    // The entry has already left the list, so a nested run of this callback cannot process it
    // again. One that fails or is a duplicate is dropped, not put back.
    EFI_PEI_FV_HANDLE Handle = NULL;
    EFI_STATUS Status = VolumePpi->ProcessVolume(VolumePpi, Entry.FvInfo, Entry.FvInfoSize, &Handle);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "Fail to process the FV 0x%p, FV may be corrupted!\n", Entry.FvInfo));
      continue;
    }
    if (FwVolIndexOfHandle(State, Handle) < State->FvCount) {
      DEBUG((DEBUG_INFO, "The FV %p has already been processed!\n", Entry.FvInfo));
      continue;
    }
    Status = FwVolAppendRecord(State, static_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Entry.FvInfo), VolumePpi, Handle,
                               Entry.AuthenticationStatus, /* PrintRecord */ FALSE);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    FwVolProcessVolumeImages(State, State->FvCount - 1);
  }
  return EFI_SUCCESS;
}

// Builds the PPI and its descriptor in pool because both stay in use after this function returns.
// Nothing is installed until every allocation has succeeded. The info callback runs inside
// PeiInstallPpi, so the volume and its nested ones may already be recorded on return.
EFI_STATUS InstallVolumeInfoPpi(PEI_DISPATCHER_STATE *State, FvInfoKind Kind, const EFI_GUID *FvFormat,
                                VOID *FvInfo, UINT32 FvInfoSize, const EFI_GUID *ParentFvName,
                                const EFI_GUID *ParentFileName, UINT32 AuthenticationStatus) {
  const UINTN Size = Kind == FvInfoKind::Info2 ? sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI)
                                               : sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI);
  auto *Info = static_cast<EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI *>(PeiCoreAllocateZeroPool(State, Size));
  ASSERT_TEXT(Info != NULL, "FvInfoPpi != ((void *) 0)");
  if (Info == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (FvFormat != NULL) {
    Info->FvFormat = *FvFormat;
  } else {
    // Without a format the volume is announced as FFS2, so its header must bear that GUID.
    Info->FvFormat = Ffs2Guid;
    ASSERT(FvInfo != nullptr &&
           PeiFvGuidEqual(&static_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(FvInfo)->FileSystemGuid, &Ffs2Guid));
  }
  Info->FvInfo = FvInfo;
  Info->FvInfoSize = FvInfoSize;
  // The parent names are copied so that the PPI does not point into the caller's storage; a NULL
  // name stays NULL.
  const EFI_GUID *Names[2] = {ParentFvName, ParentFileName};
  EFI_GUID *Copies[2] = {NULL, NULL};
  for (UINTN Index = 0; Index < 2; Index++) {
    if (Names[Index] == NULL) {
      continue;
    }
    Copies[Index] = static_cast<EFI_GUID *>(PeiCoreAllocateZeroPool(State, sizeof(EFI_GUID)));
    ASSERT_TEXT(Copies[Index] != NULL, "ParentGuid != ((void *) 0)");
    if (Copies[Index] == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    *Copies[Index] = *Names[Index];
  }
  Info->ParentFvName = Copies[0];
  Info->ParentFileName = Copies[1];
  // For the older kind the allocation ends before this field, so writing it would run past the
  // block.
  if (Kind == FvInfoKind::Info2) {
    Info->AuthenticationStatus = AuthenticationStatus;
  }
  auto *Descriptor =
      static_cast<EFI_PEI_PPI_DESCRIPTOR *>(PeiCoreAllocateZeroPool(State, sizeof(EFI_PEI_PPI_DESCRIPTOR)));
  ASSERT_TEXT(Descriptor != NULL, "FvInfoPpiDescriptor != ((void *) 0)");
  if (Descriptor == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid = const_cast<EFI_GUID *>(Kind == FvInfoKind::Info2 ? &Info2Guid : &InfoGuid);
  Descriptor->Ppi = Info;
  EFI_STATUS Status = PeiInstallPpi(PeiServicesOf(State), Descriptor);
  ASSERT_EFI_ERROR(Status);
  return Status;
}
