// The dispatch loop: every volume's modules in a-priori order first, then
// each one whose dependency expression holds, pass after pass, until a pass
// dispatches nothing new.
#include <Library/BaseMemoryLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Ppi/DxeIpl.h>

#include "DispatcherInternal.h"

namespace {

const EFI_GUID kDxeIplPpiGuid = EFI_DXE_IPL_PPI_GUID;

// CpuHalt may return, on an interrupt for one, so the loop is what keeps the noreturn promise that
// PeiEndOfDispatch relies on.
[[noreturn]] VOID PeiCoreHalt(VOID) {
  for (;;) {
    CpuHalt();
  }
}

// A-priori order, a missing dependency section, or a satisfied expression.
BOOLEAN PeimReady(PEI_DISPATCHER_STATE *State, UINTN PeimIndex, EFI_PEI_FILE_HANDLE File) {
  EFI_FV_FILE_INFO Info;
  if (PeiFfsGetFileInfo(File, &Info) == EFI_SUCCESS) {
    DEBUG((DEBUG_DISPATCH, "Evaluate PEI DEPEX for FFS(%g)\n", &Info.FileName));
  } else {
    DEBUG((DEBUG_DISPATCH, "Evaluate PEI DEPEX for FFS(Unknown)\n"));
  }
  // Discovery puts the a-priori files first, so the index alone decides: with a count of 3, files
  // 0, 1 and 2 are ready without a look at their dependency sections.
  if (PeimIndex < State->AprioriFileCount) {
    DEBUG((DEBUG_DISPATCH, "  RESULT = TRUE (Apriori)\n"));
    return TRUE;
  }
  VOID *Expression = NULL;
  UINTN Size = 0;
  UINT32 AuthenticationStatus = 0;
  if (FwVolFindSectionOfRecord(State, State->CurrentFvIndex, EFI_SECTION_PEI_DEPEX, 0, File, &Expression, &Size,
                               &AuthenticationStatus) != EFI_SUCCESS ||
      Expression == NULL) {
    DEBUG((DEBUG_DISPATCH, "  RESULT = TRUE (No DEPEX)\n"));
    return TRUE;
  }
  return DepexSatisfied(PeiServicesOf(State), Expression, Size);
}

// Runs the PEIM or volume image at PeimIndex of the current volume, which is
// ready. *EntryPoint stays 0 unless a PEIM was called.
VOID DispatchFile(PEI_DISPATCHER_STATE *State, UINTN PeimIndex, EFI_PEI_FILE_HANDLE File,
                  EFI_PHYSICAL_ADDRESS *EntryPoint) {
  PEI_VOLUME_RECORD *Fv = &State->Fv[State->CurrentFvIndex];
  EFI_FV_FILE_INFO Info;
  EFI_STATUS Status = Fv->VolumePpi->GetFileInfo(Fv->VolumePpi, File, &Info);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }

  if (Info.FileType == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
    Status = ProcessFvFile(State, Fv, File);
    // The volume array may have grown.
    Fv = &State->Fv[State->CurrentFvIndex];
    // Only success changes the file's state. After a failure it stays undispatched and PeimWaiting
    // asks for another pass, which comes only if something ran in this one.
    if (Status == EFI_SUCCESS) {
      Fv->PeimState[PeimIndex] = PEIM_STATE_DISPATCHED;
      State->PeimRanThisPass = TRUE;
    } else {
      State->PeimWaiting = TRUE;
    }
    return;
  }

  EFI_PHYSICAL_ADDRESS Entry = 0;
  UINT32 AuthenticationState = 0;
  // A file that does not load stays as it is, for a later pass.
  if (LoadPeimImage(State, File, PEIM_LOAD_NORMAL, &Entry, &AuthenticationState) != EFI_SUCCESS) {
    return;
  }
  ReportCoreStatusWithData(PEI_PC_PEIM_BEGIN, &File, sizeof(File));
  Status = CheckImageAuthentication(State, AuthenticationState, Fv->VolumeHandle, File);
  // A violation leaves the state alone and asks for another try in a later pass; any other result
  // goes on to the entry point.
  if (Status == EFI_SECURITY_VIOLATION) {
    State->PeimWaiting = TRUE;
  } else if (Entry == 0) {
    ASSERT_TEXT(FALSE, "PeimEntryPoint != ((void *) 0)");
  } else {
    // The state is written before the call because the module may call PeiRegisterForShadow from
    // inside it; written afterwards, it would wipe out that registration. Fv is not used after the
    // call, which may replace the volume array.
    Fv->PeimState[PeimIndex] = PEIM_STATE_DISPATCHED;
    *EntryPoint = Entry;
    reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(static_cast<UINTN>(Entry))(File, PeiServicesOf(State));
    State->PeimRanThisPass = TRUE;
  }
  ReportCoreStatusWithData(PEI_PC_PEIM_END, &File, sizeof(File));
}

VOID MoveIfMemoryInstalled(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State) {
  if (State->MemoryInstallPending) {
    SwitchToPermanentMemory(SecCoreData, State);
  }
}

// The position lives in State and not just in the local index, so that a move to permanent memory
// can pick the volume up where it stopped. The record is fetched through State->Fv each time,
// since the array may be replaced while a file is dispatched.
VOID DispatchVolume(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State) {
  for (UINTN PeimIndex = State->CurrentPeimIndex; PeimIndex < State->Fv[State->CurrentFvIndex].PeimCount;
       PeimIndex++) {
    PEI_VOLUME_RECORD *Fv = &State->Fv[State->CurrentFvIndex];
    EFI_PEI_FILE_HANDLE File = Fv->FvFileHandles[PeimIndex];
    State->CurrentPeimIndex = PeimIndex;
    State->DispatchingFile = File;
    // After a move the loop restarts at the module that installed memory; its state is no longer
    // PEIM_STATE_NOT_DISPATCHED, so it is passed over and not run twice.
    if (Fv->PeimState[PeimIndex] != PEIM_STATE_NOT_DISPATCHED) {
      continue;
    }
    if (!PeimReady(State, PeimIndex, File)) {
      State->PeimWaiting = TRUE;
      continue;
    }
    EFI_PHYSICAL_ADDRESS EntryPoint = 0;
    DispatchFile(State, PeimIndex, File, &EntryPoint);

    // A move does not return: the loop goes on from the record's position
    // on the new stack, in the copy of the core in memory.
    MoveIfMemoryInstalled(SecCoreData, State);
    RunPendingDispatchNotifications(State);
    MoveIfMemoryInstalled(SecCoreData, State);

    // Registered for shadowing with memory already there: run again now.
    Fv = &State->Fv[State->CurrentFvIndex];
    if (State->PeiMemoryInstalled && Fv->PeimState[PeimIndex] == PEIM_STATE_REGISTER_FOR_SHADOW &&
        PeiBootMode(State) != BOOT_ON_S3_RESUME) {
      ASSERT_TEXT(EntryPoint != 0, "PeimEntryPoint != ((void *) 0)");
      if (EntryPoint != 0) {
        reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(static_cast<UINTN>(EntryPoint))(File, PeiServicesOf(State));
        // The state changes only after the second call, so a module that registers again during it
        // gets EFI_ALREADY_STARTED. The record is looked up afresh because the call may have moved
        // the array.
        State->Fv[State->CurrentFvIndex].PeimState[PeimIndex] = PEIM_STATE_SHADOWED;
        RunPendingDispatchNotifications(State);
      }
    }
  }
  // With no file being dispatched PeiRegisterForShadow refuses every handle, and index 0 makes
  // PeiDispatchLoop load the handles and a-priori count of the next volume.
  State->DispatchingFile = NULL;
  State->CurrentPeimIndex = 0;
  State->CurrentFileHandles = NULL;
}

BOOLEAN DepexPpiPresent(VOID *Context, const EFI_GUID *Guid) {
  EFI_GUID Name;
  // The name follows a one-byte opcode in the expression and may be unaligned, so it is copied
  // before use.
  MemCopy(&Name, Guid, sizeof(Name));
  BOOLEAN Present =
      PeiLocatePpi(static_cast<const EFI_PEI_SERVICES **>(Context), &Name, 0, NULL, NULL) == EFI_SUCCESS
          ? TRUE
          : FALSE;
  DEBUG((DEBUG_DISPATCH, "  PUSH GUID(%g) = %a\n", &Name, Present ? "TRUE" : "FALSE"));
  return Present;
}

} // namespace

BOOLEAN DepexSatisfied(const EFI_PEI_SERVICES **PeiServices, const VOID *Expression, UINTN Size) {
  return DepexSatisfied(Expression, Size, DepexPpiPresent, const_cast<EFI_PEI_SERVICES **>(PeiServices));
}

// A pass repeats only if a file waited and something ran. If A needs a PPI that B, later in the
// volume, installs, pass one runs B and sets both flags; pass two runs A, leaves PeimWaiting FALSE
// and ends the loop.
VOID PeiDispatchLoop(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State) {
  do {
    // After the move the interrupted pass goes on with what it had seen.
    if (State->ResumePass) {
      State->ResumePass = FALSE;
    } else {
      State->PeimWaiting = FALSE;
      State->PeimRanThisPass = FALSE;
    }
    // FvCount is read at every step: volumes found during the pass are
    // dispatched in it.
    for (; State->CurrentFvIndex < State->FvCount; State->CurrentFvIndex++) {
      PEI_VOLUME_RECORD *Fv = &State->Fv[State->CurrentFvIndex];
      if (Fv->VolumePpi == NULL) {
        continue;
      }
      // Index 0 is the start of a volume. A resume at a later index keeps the handles and count in
      // State; a resume at 0 merely reloads them, as the volume is already scanned.
      if (State->CurrentPeimIndex == 0) {
        if (!Fv->Scanned) {
          DiscoverPeimsAndOrderWithApriori(State, State->CurrentFvIndex);
          Fv = &State->Fv[State->CurrentFvIndex];
        }
        State->CurrentFileHandles = Fv->FvFileHandles;
        State->AprioriFileCount = Fv->AprioriCount;
      }
      DispatchVolume(SecCoreData, State);
    }
    State->CurrentFvIndex = 0;
  } while (State->PeimWaiting && State->PeimRanThisPass);
}

EFI_STATUS EFIAPI PeiRegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle) {
  PEI_DISPATCHER_STATE *State = PeiCurrentState();
  // Only the module now being run can register itself, and both indices are checked before they
  // reach into the state array.
  if (State == NULL || FileHandle == NULL || FileHandle != State->DispatchingFile ||
      State->CurrentFvIndex >= State->FvCount ||
      State->CurrentPeimIndex >= State->Fv[State->CurrentFvIndex].PeimCount) {
    return EFI_NOT_FOUND;
  }
  UINT8 *PeimState = &State->Fv[State->CurrentFvIndex].PeimState[State->CurrentPeimIndex];
  if (*PeimState == PEIM_STATE_REGISTER_FOR_SHADOW || *PeimState == PEIM_STATE_SHADOWED) {
    return EFI_ALREADY_STARTED;
  }
  *PeimState = PEIM_STATE_REGISTER_FOR_SHADOW;
  return EFI_SUCCESS;
}

VOID PeiEndOfDispatch(PEI_DISPATCHER_STATE *State) {
  if (PeiBootMode(State) != BOOT_ON_S3_RESUME) {
    ASSERT_TEXT(State->PeiMemoryInstalled, "PrivateData.PeiMemoryInstalled == ((BOOLEAN)(1==1))");
  }
  EFI_DXE_IPL_PPI *DxeIpl = NULL;
  EFI_STATUS Status =
      PeiLocatePpi(PeiServicesOf(State), &kDxeIplPpiGuid, 0, NULL, reinterpret_cast<VOID **>(&DxeIpl));
  // A PPI without an entry point is treated like a missing one, so both take the same way to the
  // report and the halt.
  if (Status == EFI_SUCCESS && (DxeIpl == NULL || DxeIpl->Entry == NULL)) {
    Status = EFI_NOT_FOUND;
  }
  if (EFI_ERROR(Status)) {
    ASSERT_EFI_ERROR(Status);
    ReportCoreStatus(PEI_STATUS_ERROR_MAJOR, PEI_EC_DXEIPL_NOT_FOUND);
    PeiCoreHalt();
  }
  DEBUG((DEBUG_INFO, "DXE IPL Entry\n"));
  Status = DxeIpl->Entry(DxeIpl, const_cast<EFI_PEI_SERVICES **>(PeiServicesOf(State)), State->HobList);
  ASSERT_EFI_ERROR(Status);
  PeiCoreHalt();
}
