// The core's firmware-volume PPI, one instance per file-system format. The
// members are thin: they check their pointers and go to the walker of
// PeiFvLib, reaching the core's record through the services pointer only
// where they need the volume records or the section cache.
#include "FvServicesInternal.h"

#include <Library/DebugLib.h>

namespace {

// The file-system GUIDs double as PPI GUIDs in the descriptors below, so the PPI for a format is
// located by the GUID of that format.
const EFI_GUID Ffs2Guid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
const EFI_GUID Ffs3Guid = EFI_FIRMWARE_FILE_SYSTEM3_GUID;

// A volume handle is the address of a header this walker accepts.
const EFI_FIRMWARE_VOLUME_HEADER *CheckedVolume(EFI_PEI_FV_HANDLE FvHandle) {
  if (FvHandle == NULL) {
    return NULL;
  }
  const auto *Header = static_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(FvHandle);
  // The bound is the length from the header itself, read before the check runs, so a handle must
  // already point at a readable header.
  if (EFI_ERROR(PeiFvCheckVolume(Header, Header->FvLength))) {
    return NULL;
  }
  return Header;
}

// The handle is the buffer address itself. Nothing is copied, so the buffer must stay in place for
// as long as the volume is in use.
EFI_STATUS EFIAPI FvProcessVolume(const EFI_PEI_FIRMWARE_VOLUME_PPI *This, VOID *Buffer, UINTN BufferSize,
                                  EFI_PEI_FV_HANDLE *FvHandle) {
  ASSERT_TEXT(FvHandle != NULL, "FvHandle != ((void *) 0)");
  // Repeats the assertion's condition for builds in which ASSERT_TEXT returns or is compiled out.
  if (FvHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Buffer == NULL) {
    return EFI_VOLUME_CORRUPTED;
  }
  // The walker trusts a processed header from here on, so it is checked whole.
  if (EFI_ERROR(PeiFvCheckVolume(Buffer, BufferSize))) {
    return EFI_VOLUME_CORRUPTED;
  }
  *FvHandle = Buffer;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FvFindFileByType(const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_FV_FILETYPE SearchType,
                                   EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE *FileHandle) {
  const EFI_FIRMWARE_VOLUME_HEADER *Header = CheckedVolume(FvHandle);
  if (Header == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A NULL name selects the search by type. FileHandle is both input and output: the walk resumes
  // after the file it holds, or starts at the first file when it is NULL.
  EFI_STATUS Status = WalkFfsFiles(Header, NULL, SearchType, FileHandle);
  // A bad checksum or a size beyond the volume is an assertion; the walk has
  // already stopped before reading past the file, so resuming stays safe.
  ASSERT(Status != EFI_VOLUME_CORRUPTED);
  return Status;
}

// Works in two ways: a volume in *FvHandle confines the search to it, while NULL there searches
// the known volumes and reports through FvHandle which one had the file.
EFI_STATUS EFIAPI FvFindFileByName(const EFI_PEI_FIRMWARE_VOLUME_PPI *This, const EFI_GUID *FileName,
                                   EFI_PEI_FV_HANDLE *FvHandle, EFI_PEI_FILE_HANDLE *FileHandle) {
  if (FileName == NULL || FvHandle == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (*FvHandle != NULL) {
    const EFI_FIRMWARE_VOLUME_HEADER *Header = CheckedVolume(*FvHandle);
    if (Header == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    *FileHandle = NULL;
    // The handle was cleared just before because the walk would otherwise resume behind whatever
    // file the caller's variable held. The type is left open, as the name alone decides.
    EFI_STATUS Status = WalkFfsFiles(Header, FileName, EFI_FV_FILETYPE_ALL, FileHandle);
    ASSERT(Status != EFI_VOLUME_CORRUPTED);
    return Status;
  }
  // Every known volume, through its own PPI, in discovery order. The count is
  // re-read since a search never adds volumes, but a record may be replaced.
  PEI_DISPATCHER_STATE *State = FwVolCurrentState();
  if (State == NULL) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < State->FvCount; Index++) {
    EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi = State->Fv[Index].VolumePpi;
    // A local copy, so the caller's handle changes only on a match. It is also never NULL at the
    // call below, so the core's own PPI takes the single-volume branch and does not start this
    // loop again.
    EFI_PEI_FV_HANDLE Volume = State->Fv[Index].VolumeHandle;
    if (Ppi == NULL || Volume == NULL) {
      continue;
    }
    EFI_PEI_FILE_HANDLE Found = NULL;
    // Any other status, errors included, just moves the search on to the next volume.
    if (Ppi->FindFileByName(Ppi, FileName, &Volume, &Found) == EFI_SUCCESS) {
      *FvHandle = Volume;
      *FileHandle = Found;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// File information through the innermost known volume holding the file.
EFI_STATUS FileInfoOf(const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                      EFI_FV_FILE_INFO *FileInfo, UINT32 *AuthenticationStatus) {
  if (This == NULL || FileHandle == NULL || FileInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_DISPATCHER_STATE *State = FwVolCurrentState();
  PEI_VOLUME_RECORD *Record = State != NULL ? PeiVolumeRecordOfFile(State, FileHandle) : NULL;
  if (Record == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The header comes from the record while the format flag comes from the PPI called, so This must
  // be the PPI that serves the file's volume.
  EFI_STATUS Status = PeiFvGetFileInfo(Record->VolumeHeader, FwVolInstanceOf(This)->IsFfs3, FileHandle, FileInfo);
  // The status belongs to the volume, not to the file, and is written only on success.
  // FvGetFileInfo passes NULL because its structure has no place for it.
  if (!EFI_ERROR(Status) && AuthenticationStatus != NULL) {
    *AuthenticationStatus = Record->AuthenticationStatus;
  }
  return Status;
}

EFI_STATUS EFIAPI FvGetFileInfo(const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                EFI_FV_FILE_INFO *FileInfo) {
  return FileInfoOf(This, FileHandle, FileInfo, NULL);
}

EFI_STATUS EFIAPI FvGetFileInfo2(const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                 EFI_FV_FILE_INFO2 *FileInfo) {
  if (FileInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The result goes to a local first, so the caller's structure stays untouched if the lookup
  // fails.
  EFI_FV_FILE_INFO Info;
  UINT32 Authentication = 0;
  EFI_STATUS Status = FileInfoOf(This, FileHandle, &Info, &Authentication);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileInfo->FileName = Info.FileName;
  FileInfo->FileType = Info.FileType;
  FileInfo->FileAttributes = Info.FileAttributes;
  FileInfo->Buffer = Info.Buffer;
  FileInfo->BufferSize = Info.BufferSize;
  FileInfo->AuthenticationStatus = Authentication;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FvGetVolumeInfo(const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FV_HANDLE FvHandle,
                                  EFI_FV_INFO *VolumeInfo) {
  if (FvHandle == NULL || VolumeInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The name comes from the extended header, so the header is checked first.
  if (CheckedVolume(FvHandle) == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return PeiFvGetVolumeInfo(FvHandle, VolumeInfo);
}

EFI_STATUS EFIAPI FvFindSectionByType2(const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_SECTION_TYPE SectionType,
                                       UINTN SectionInstance, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                       UINT32 *AuthenticationStatus) {
  if (This == NULL || SectionData == NULL || AuthenticationStatus == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const PEI_FV_PPI_INSTANCE *Instance = FwVolInstanceOf(This);
  // FwVolInstanceOf only subtracts an offset, so the signature is what shows that This really sits
  // inside one of the core's instances. The test is repeated below for builds where ASSERT does
  // not stop.
  ASSERT(Instance->Signature == PEI_FV_PPI_INSTANCE_SIGNATURE);
  if (Instance->Signature != PEI_FV_PPI_INSTANCE_SIGNATURE) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_DISPATCHER_STATE *State = FwVolCurrentState();
  PEI_VOLUME_RECORD *Record = State != NULL ? PeiVolumeRecordOfFile(State, FileHandle) : NULL;
  if (Record == NULL) {
    return EFI_NOT_FOUND;
  }
  // The reported status combines the volume's bits with those found for the section: 0x2 from the
  // volume and 0x8 from the section give 0xA. On a failed search AuthenticationStatus is not
  // written.
  UINT32 VolumeStatus = Record->AuthenticationStatus;
  UINTN Size = 0;
  UINT32 Found = 0;
  EFI_STATUS Status = FwVolSearchFile(State, Record->VolumeHeader, Instance->IsFfs3, SectionType, SectionInstance,
                                      FileHandle, SectionData, &Size, &Found);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *AuthenticationStatus = VolumeStatus | Found;
  return EFI_SUCCESS;
}

// The older form is instance 0 of the newer one. Discarded has to exist because
// FvFindSectionByType2 refuses a NULL status pointer.
EFI_STATUS EFIAPI FvFindSectionByType(const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_SECTION_TYPE SectionType,
                                      EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData) {
  UINT32 Discarded = 0;
  return FvFindSectionByType2(This, SectionType, 0, FileHandle, SectionData, &Discarded);
}

// The initialisers are positional and must follow the member order of the PPI structure, where the
// two newer functions come after FindSectionByType.
constexpr EFI_PEI_FIRMWARE_VOLUME_PPI MakePpi() {
  return {FvProcessVolume,      FvFindFileByType,  FvFindFileByName,     FvGetFileInfo,
          FvGetVolumeInfo,      FvFindSectionByType, FvGetFileInfo2,     FvFindSectionByType2,
          EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE, EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION};
}

// The two instances differ only in IsFfs3, which the shared functions read back through This. The
// function addresses are those of the image this code runs in, so a shadowed core has to install
// its own instances.
const PEI_FV_PPI_INSTANCE Ffs2Instance = {PEI_FV_PPI_INSTANCE_SIGNATURE, FALSE, MakePpi()};
const PEI_FV_PPI_INSTANCE Ffs3Instance = {PEI_FV_PPI_INSTANCE_SIGNATURE, TRUE, MakePpi()};

// Each descriptor is a list of one entry, hence the terminate flag. The casts are needed because
// the descriptor's fields are not const.
const EFI_PEI_PPI_DESCRIPTOR Ffs2Descriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID *>(&Ffs2Guid),
    const_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(&Ffs2Instance.Ppi)};
const EFI_PEI_PPI_DESCRIPTOR Ffs3Descriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID *>(&Ffs3Guid),
    const_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(&Ffs3Instance.Ppi)};

// The shadowed copy takes over one format: its descriptor replaces the old
// one in the database and every record that used the old PPI uses the new.
VOID ReplaceVolumePpi(PEI_DISPATCHER_STATE *State, const EFI_PEI_PPI_DESCRIPTOR *NewDescriptor) {
  const EFI_PEI_SERVICES **Services = PeiServicesOf(State);
  EFI_PEI_PPI_DESCRIPTOR *OldDescriptor = NULL;
  VOID *OldPpi = NULL;
  // The old PPI must be looked up before the reinstall, since afterwards the database no longer
  // leads to it and the records could not be matched.
  EFI_STATUS Status = PeiLocatePpi(Services, NewDescriptor->Guid, 0, &OldDescriptor, &OldPpi);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  Status = PeiReInstallPpi(Services, OldDescriptor, NewDescriptor);
  ASSERT_EFI_ERROR(Status);
  // Returning here leaves the records on the old PPI, in step with the database that still holds
  // it.
  if (EFI_ERROR(Status)) {
    return;
  }
  for (UINTN Index = 0; Index < State->FvCount; Index++) {
    // Matching by pointer leaves alone the records of the other format and those served by a PPI
    // from elsewhere.
    if (State->Fv[Index].VolumePpi == OldPpi) {
      State->Fv[Index].VolumePpi = static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(NewDescriptor->Ppi);
    }
  }
}

} // namespace

// Signature and the format flag take one UINTN each, padding included, so Ppi starts at byte 16 on
// a 64-bit build and at byte 8 on a 32-bit one.
static_assert(offsetof(PEI_FV_PPI_INSTANCE, Ppi) == sizeof(UINTN) * 2, "instance layout");

// Steps back from the embedded PPI to the structure around it: on a 64-bit build a PPI at 0x1010
// gives an instance at 0x1000. The result is meaningless for a PPI that is not a member of such an
// instance.
const PEI_FV_PPI_INSTANCE *FwVolInstanceOf(const EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi) {
  return reinterpret_cast<const PEI_FV_PPI_INSTANCE *>(reinterpret_cast<const UINT8 *>(Ppi) -
                                                       offsetof(PEI_FV_PPI_INSTANCE, Ppi));
}

// For functions that receive no services pointer. The result can be NULL, so callers test it
// before use.
PEI_DISPATCHER_STATE *FwVolCurrentState(VOID) {
  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  return Services != NULL ? PeiStateFromServices(Services) : NULL;
}

// The revision must match exactly, so a PPI with a higher one is also treated as foreign and the
// extended services answer EFI_UNSUPPORTED for it.
BOOLEAN PeiIsCoreVolumePpi(const EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi) {
  return Ppi != NULL && Ppi->Signature == EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE &&
         Ppi->Revision == EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION;
}

// Has to run before PeiReinstallVolumePpis, which replaces descriptors already in the database and
// gives up on a format it cannot locate.
VOID PeiInstallVolumePpis(PEI_DISPATCHER_STATE *State) {
  const EFI_PEI_SERVICES **Services = PeiServicesOf(State);
  EFI_STATUS Status = PeiInstallPpi(Services, &Ffs2Descriptor);
  ASSERT_EFI_ERROR(Status);
  Status = PeiInstallPpi(Services, &Ffs3Descriptor);
  ASSERT_EFI_ERROR(Status);
}

// The formats are replaced one after the other, and a failure with the first does not keep the
// second from being tried.
VOID PeiReinstallVolumePpis(PEI_DISPATCHER_STATE *State) {
  ReplaceVolumePpi(State, &Ffs2Descriptor);
  ReplaceVolumePpi(State, &Ffs3Descriptor);
}
