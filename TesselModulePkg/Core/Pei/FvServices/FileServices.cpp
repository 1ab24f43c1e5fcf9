// The file services of the services table: each finds the volume record of
// its handle and asks that volume's PPI.
#include "FvServicesInternal.h"

namespace {

// The volume PPI of a known volume handle, or NULL.
EFI_PEI_FIRMWARE_VOLUME_PPI *PpiOfVolume(PEI_DISPATCHER_STATE *State, EFI_PEI_FV_HANDLE VolumeHandle) {
  // A record without a PPI yields NULL just like an unknown handle, so the services below need one
  // test for both. The state is tested here because the callers pass the result of their state
  // lookup straight in.
  PEI_VOLUME_RECORD *Record = State != NULL ? PeiVolumeRecordOfHandle(State, VolumeHandle) : NULL;
  return Record != NULL ? Record->VolumePpi : NULL;
}

// A file handle is not stored in any record, so the volume is found by address range instead of by
// comparing handles.
EFI_PEI_FIRMWARE_VOLUME_PPI *PpiOfFile(PEI_DISPATCHER_STATE *State, EFI_PEI_FILE_HANDLE FileHandle) {
  PEI_VOLUME_RECORD *Record = State != NULL ? PeiVolumeRecordOfFile(State, FileHandle) : NULL;
  return Record != NULL ? Record->VolumePpi : NULL;
}

} // namespace

// Returns FvCount, one past the last index, when no record matches, so a caller must compare the
// result with FvCount before using it as an index. State must not be NULL.
UINTN FwVolIndexOfHandle(const PEI_DISPATCHER_STATE *State, EFI_PEI_FV_HANDLE Handle) {
  for (UINTN Index = 0; Index < State->FvCount; Index++) {
    if (State->Fv[Index].VolumeHandle == Handle) {
      return Index;
    }
  }
  return State->FvCount;
}

// The result points into State->Fv. Adding volumes may move that array, so fetch the record again
// afterwards instead of keeping the pointer.
PEI_VOLUME_RECORD *PeiVolumeRecordOfHandle(PEI_DISPATCHER_STATE *State, EFI_PEI_FV_HANDLE VolumeHandle) {
  if (VolumeHandle == NULL) {
    return NULL;
  }
  UINTN Index = FwVolIndexOfHandle(State, VolumeHandle);
  return Index < State->FvCount ? &State->Fv[Index] : NULL;
}

// With an outer volume at 0x1000 of length 0x8000 and an inner one at 0x3000 of length 0x1000, a
// file at 0x3048 lies in both and the inner one wins, as 0x1000 is less than 0x8000. A file at
// 0x4000 is 0x1000 past the inner base, which is no longer below its length, so it belongs to the
// outer volume.
PEI_VOLUME_RECORD *PeiVolumeRecordOfFile(PEI_DISPATCHER_STATE *State, EFI_PEI_FILE_HANDLE FileHandle) {
  if (FileHandle == NULL) {
    return NULL;
  }
  // A volume image used in place lies inside its parent; the smallest range
  // that holds the file is the volume the file belongs to.
  const UINTN File = reinterpret_cast<UINTN>(FileHandle);
  PEI_VOLUME_RECORD *Best = NULL;
  UINT64 BestLength = 0;
  for (UINTN Index = 0; Index < State->FvCount; Index++) {
    PEI_VOLUME_RECORD *Record = &State->Fv[Index];
    if (Record->VolumeHeader == NULL) {
      continue;
    }
    const UINTN Base = reinterpret_cast<UINTN>(Record->VolumeHeader);
    const UINT64 Length = Record->VolumeHeader->FvLength;
    // The comparison with Base comes first, since the unsigned difference would wrap for a file
    // below it. Comparing the offset with Length also avoids an overflow in Base plus Length.
    if (File < Base || static_cast<UINT64>(File - Base) >= Length) {
      continue;
    }
    // The comparison is strict, so of two ranges with equal length the earlier record is kept.
    if (Best == NULL || Length < BestLength) {
      Best = Record;
      BestLength = Length;
    }
  }
  return Best;
}

// Instance is the index in the record array: with three volumes, 0 to 2 succeed and 3 gives
// EFI_NOT_FOUND, which is how a caller counting up learns to stop.
EFI_STATUS EFIAPI PeiFfsFindNextVolume(const EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                       EFI_PEI_FV_HANDLE *VolumeHandle) {
  if (VolumeHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_DISPATCHER_STATE *State = PeiStateFromServices(PeiServices);
  if (State == NULL || Instance >= State->FvCount) {
    *VolumeHandle = NULL;
    return EFI_NOT_FOUND;
  }
  *VolumeHandle = State->Fv[Instance].VolumeHandle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFfsFindNextFile(const EFI_PEI_SERVICES **PeiServices, EFI_FV_FILETYPE SearchType,
                                     EFI_PEI_FV_HANDLE VolumeHandle, EFI_PEI_FILE_HANDLE *FileHandle) {
  EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi = PpiOfVolume(PeiStateFromServices(PeiServices), VolumeHandle);
  if (Ppi == NULL) {
    return EFI_NOT_FOUND;
  }
  return Ppi->FindFileByType(Ppi, SearchType, VolumeHandle, FileHandle);
}

EFI_STATUS EFIAPI PeiFfsFindSectionData(const EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                        EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData) {
  EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi = PpiOfFile(PeiStateFromServices(PeiServices), FileHandle);
  if (Ppi == NULL) {
    return EFI_NOT_FOUND;
  }
  return Ppi->FindSectionByType(Ppi, SectionType, FileHandle, SectionData);
}

// The volume PPI is derived from the file handle, because the caller names no volume.
EFI_STATUS EFIAPI PeiFfsFindSectionData3(const EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                         UINTN SectionInstance, EFI_PEI_FILE_HANDLE FileHandle,
                                         VOID **SectionData, UINT32 *AuthenticationStatus) {
  EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi = PpiOfFile(PeiStateFromServices(PeiServices), FileHandle);
  if (Ppi == NULL) {
    return EFI_NOT_FOUND;
  }
  // Instances and statuses are only known to PPIs of the core's own kind.
  if (!PeiIsCoreVolumePpi(Ppi)) {
    return EFI_UNSUPPORTED;
  }
  return Ppi->FindSectionByType2(Ppi, SectionType, SectionInstance, FileHandle, SectionData, AuthenticationStatus);
}

EFI_STATUS EFIAPI PeiFfsFindFileByName(const EFI_GUID *FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                       EFI_PEI_FILE_HANDLE *FileHandle) {
  // A NULL volume must be refused here: the core's FindFileByName takes it as a request to search
  // every known volume. VolumeHandle is this function's own copy, so whatever the PPI writes
  // through its address does not reach the caller.
  if (FileName == NULL || VolumeHandle == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi = PpiOfVolume(FwVolCurrentState(), VolumeHandle);
  if (Ppi == NULL) {
    return EFI_NOT_FOUND;
  }
  // A volume is given, so the search stays inside it.
  return Ppi->FindFileByName(Ppi, FileName, &VolumeHandle, FileHandle);
}

EFI_STATUS EFIAPI PeiFfsGetFileInfo(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo) {
  if (FileHandle == NULL || FileInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi = PpiOfFile(FwVolCurrentState(), FileHandle);
  if (Ppi == NULL) {
    // A file outside every known volume counts as a bad argument here, whereas the section
    // searches above report EFI_NOT_FOUND.
    return EFI_INVALID_PARAMETER;
  }
  return Ppi->GetFileInfo(Ppi, FileHandle, FileInfo);
}

EFI_STATUS EFIAPI PeiFfsGetFileInfo2(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo) {
  if (FileHandle == NULL || FileInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi = PpiOfFile(FwVolCurrentState(), FileHandle);
  if (Ppi == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // This test must precede the use of GetFileInfo2, a member that only a PPI with the expected
  // signature and revision is taken to have.
  if (!PeiIsCoreVolumePpi(Ppi)) {
    return EFI_UNSUPPORTED;
  }
  return Ppi->GetFileInfo2(Ppi, FileHandle, FileInfo);
}

EFI_STATUS EFIAPI PeiFfsGetVolumeInfo(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo) {
  if (VolumeHandle == NULL || VolumeInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi = PpiOfVolume(FwVolCurrentState(), VolumeHandle);
  if (Ppi == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return Ppi->GetVolumeInfo(Ppi, VolumeHandle, VolumeInfo);
}
