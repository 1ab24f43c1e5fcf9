// The core's three ways in: the first entry from the phase before, the
// re-entry on the new stack after the move to permanent memory, and the
// entry into the copy that runs the rest of the phase.
#include <Library/BaseMemoryLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Ppi/MemoryDiscovered.h>
#include <Ppi/SecHobData.h>
#include <Ppi/TemporaryRamDone.h>

#include "DispatcherInternal.h"

namespace {

const EFI_GUID kSecHobDataPpiGuid = EFI_SEC_HOB_DATA_PPI_GUID;
const EFI_GUID kTemporaryRamDonePpiGuid = EFI_PEI_TEMPORARY_RAM_DONE_PPI_GUID;
const EFI_GUID kMemoryDiscoveredPpiGuid = EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;

const EFI_PEI_PPI_DESCRIPTOR kMemoryDiscoveredPpi = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&kMemoryDiscoveredPpiGuid), NULL};

// The PPIs and notifications the phase before hands over, one descriptor at
// a time so each keeps its own kind.
VOID InstallSecPpiList(PEI_DISPATCHER_STATE *State, const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  for (const EFI_PEI_PPI_DESCRIPTOR *Descriptor = PpiList;; Descriptor++) {
    EFI_STATUS Status;
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) != 0) {
      Status = AddNotifyDescriptors(State, reinterpret_cast<const EFI_PEI_NOTIFY_DESCRIPTOR *>(Descriptor), TRUE);
    } else {
      Status = AddPpiDescriptors(State, Descriptor, TRUE);
    }
    ASSERT_EFI_ERROR(Status);
    // A list that is wrong here cannot be trusted to end where it says.
    if (EFI_ERROR(Status) || (Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      return;
    }
  }
}

VOID InstallSecHobs(PEI_DISPATCHER_STATE *State) {
  EFI_SEC_HOB_DATA_PPI *SecHobData = NULL;
  if (PeiLocatePpi(PeiServicesOf(State), &kSecHobDataPpiGuid, 0, NULL,
                   reinterpret_cast<VOID **>(&SecHobData)) != EFI_SUCCESS ||
      SecHobData == NULL || SecHobData->GetHobs == NULL) {
    return;
  }
  EFI_HOB_GENERIC_HEADER *SecHobList = NULL;
  if (SecHobData->GetHobs(SecHobData, &SecHobList) == EFI_SUCCESS && SecHobList != NULL) {
    PeiInstallSecHobData(State, SecHobList);
  }
}

[[noreturn]] VOID FirstEntry(const EFI_SEC_PEI_HAND_OFF *SecCoreData, const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  PEI_DISPATCHER_STATE PrivateData;
  MemZero(&PrivateData, sizeof(PrivateData));
  PrivateData.Signature = PEI_CORE_SIGNATURE;
  PeiInitServiceTable(&PrivateData, FALSE);
  SetServicesPointer(PeiServicesOf(&PrivateData));
  PrivateData.MemoryInstallPending = FALSE;
  PrivateData.PeiMemoryInstalled = FALSE;

  PeiBuildPhit(&PrivateData, SecCoreData);
  PeiRegisterSecurityNotify(&PrivateData);
  PeiInstallVolumePpis(&PrivateData);
  PeiInitializeBootVolume(&PrivateData, SecCoreData);
  PeiRegisterVolumeNotifications(&PrivateData);
  PeiInstallLoadFilePpi(&PrivateData);
  ReportCoreStatus(PEI_STATUS_PROGRESS, PEI_PC_CORE_STARTED);

  if (PpiList != NULL) {
    InstallSecPpiList(&PrivateData, PpiList);
    InstallSecHobs(&PrivateData);
  }
  // A security PPI of the phase before reaches the core through a dispatch
  // notification; without this run the first module would be dispatched
  // before the core had seen it.
  RunPendingDispatchNotifications(&PrivateData);

  PeiDispatchLoop(SecCoreData, &PrivateData);
  PeiEndOfDispatch(&PrivateData);
}

// Modules that registered for shadowing before memory was there run again
// from memory, in volume order.
VOID CallShadowedPeims(PEI_DISPATCHER_STATE *State) {
  const UINTN SavedFvIndex = State->CurrentFvIndex;
  const UINTN SavedPeimIndex = State->CurrentPeimIndex;
  EFI_PEI_FILE_HANDLE SavedFile = State->DispatchingFile;
  for (UINTN FvIndex = 0; FvIndex < State->FvCount; FvIndex++) {
    for (UINTN PeimIndex = 0; PeimIndex < State->Fv[FvIndex].PeimCount; PeimIndex++) {
      PEI_VOLUME_RECORD *Fv = &State->Fv[FvIndex];
      if (Fv->PeimState[PeimIndex] != PEIM_STATE_REGISTER_FOR_SHADOW) {
        continue;
      }
      EFI_PEI_FILE_HANDLE File = Fv->FvFileHandles[PeimIndex];
      EFI_PHYSICAL_ADDRESS EntryPoint = 0;
      UINT32 AuthenticationState = 0;
      if (LoadPeimImage(State, File, PEIM_LOAD_SHADOW, &EntryPoint, &AuthenticationState) != EFI_SUCCESS ||
          EntryPoint == 0) {
        continue;
      }
      Fv->PeimState[PeimIndex] = PEIM_STATE_SHADOWED;
      State->CurrentFvIndex = FvIndex;
      State->CurrentPeimIndex = PeimIndex;
      State->DispatchingFile = File;
      reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(static_cast<UINTN>(EntryPoint))(File, PeiServicesOf(State));
      RunPendingDispatchNotifications(State);
    }
  }
  State->CurrentFvIndex = SavedFvIndex;
  State->CurrentPeimIndex = SavedPeimIndex;
  State->DispatchingFile = SavedFile;
}

[[noreturn]] VOID ShadowedEntry(const EFI_SEC_PEI_HAND_OFF *SecCoreData, const PEI_DISPATCHER_STATE *OldRecord) {
  // Both may lie in temporary RAM, which the temporary-RAM-done PPI below
  // may take away.
  EFI_SEC_PEI_HAND_OFF SecData;
  PEI_DISPATCHER_STATE PrivateData;
  MemCopy(&SecData, SecCoreData, sizeof(SecData));
  MemCopy(&PrivateData, OldRecord, sizeof(PrivateData));
  PeiInitServiceTable(&PrivateData, TRUE);
  SetServicesPointer(PeiServicesOf(&PrivateData));
  PrivateData.MemoryInstallPending = FALSE;

  PeiReinstallVolumePpis(&PrivateData);
  PeiReinstallLoadFilePpi(&PrivateData);

  EFI_PEI_TEMPORARY_RAM_DONE_PPI *TemporaryRamDone = NULL;
  if (PeiLocatePpi(PeiServicesOf(&PrivateData), &kTemporaryRamDonePpiGuid, 0, NULL,
                   reinterpret_cast<VOID **>(&TemporaryRamDone)) == EFI_SUCCESS &&
      TemporaryRamDone != NULL && TemporaryRamDone->TemporaryRamDone != NULL) {
    TemporaryRamDone->TemporaryRamDone();
  }

  EFI_STATUS Status = AddPpiDescriptors(&PrivateData, &kMemoryDiscoveredPpi, FALSE);
  ASSERT_EFI_ERROR(Status);
  RunPendingDispatchNotifications(&PrivateData);

  if (PeiBootMode(&PrivateData) != BOOT_ON_S3_RESUME) {
    CallShadowedPeims(&PrivateData);
  }

  PrivateData.ResumePass = TRUE;
  PeiDispatchLoop(&SecData, &PrivateData);
  PeiEndOfDispatch(&PrivateData);
}

} // namespace

extern "C" VOID EFIAPI PhaseOneCoreEntry(const EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                         const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  PhaseOneCoreMain(SecCoreData, PpiList, NULL);
}

VOID EFIAPI PhaseOneCoreMain(const EFI_SEC_PEI_HAND_OFF *SecCoreData, const EFI_PEI_PPI_DESCRIPTOR *PpiList,
                             PEI_DISPATCHER_STATE *OldRecord) {
  if (OldRecord == NULL) {
    FirstEntry(SecCoreData, PpiList);
  }
  if (OldRecord->ShadowedCoreMain == NULL) {
    // Converts the moved record and enters the copy in memory.
    PeiReenterFromMemory(SecCoreData, OldRecord);
    ASSERT_TEXT(FALSE, "the re-entry from memory returned");
    for (;;) {
      CpuHalt();
    }
  }
  ShadowedEntry(SecCoreData, OldRecord);
}

VOID EFIAPI PhaseOneCoreResume(VOID *SecCoreData, VOID *OldRecord) {
  PhaseOneCoreMain(static_cast<const EFI_SEC_PEI_HAND_OFF *>(SecCoreData), NULL,
                   static_cast<PEI_DISPATCHER_STATE *>(OldRecord));
}
