// Section search over the core's record: the extraction of encapsulations
// through the GUID-defined extraction PPIs and the decompression PPI, and
// the section cache of the record.
#include "FvServicesInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

namespace {

const EFI_GUID DecompressGuid = EFI_PEI_DECOMPRESS_PPI_GUID;

// The section's own size fields. The walker has already read the header
// and bounded the size by the section's container, so the header is there.
PEI_FV_SECTION_SIZE BoundsOf(const EFI_COMMON_SECTION_HEADER *Section) {
  const ByteReader Small(Section, sizeof(EFI_COMMON_SECTION_HEADER));
  const BOOLEAN Large = Small.Le24(OFFSET_OF(EFI_COMMON_SECTION_HEADER, Size)) == EFI_SECTION_SIZE_EXTENDED;
  PEI_FV_SECTION_SIZE Found = {0, 0};
  PeiFvSectionSize(ByteReader(Section, Large ? sizeof(EFI_COMMON_SECTION_HEADER2) : sizeof(EFI_COMMON_SECTION_HEADER)),
                   &Found);
  return Found;
}

// The extraction handler of a GUID: the first GUID HOB of that name, whose
// data starts with the same GUID, together with a PPI of that GUID.
EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *GuidedHandler(PEI_DISPATCHER_STATE *State, const EFI_GUID *Definition) {
  for (const EFI_HOB_GENERIC_HEADER *Hob = FwVolNextHob(State, EFI_HOB_TYPE_GUID_EXTENSION, NULL); Hob != NULL;
       Hob = FwVolNextHob(State, EFI_HOB_TYPE_GUID_EXTENSION, Hob)) {
    if (Hob->HobLength < sizeof(EFI_HOB_GUID_TYPE)) {
      continue;
    }
    const auto *Guid = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob);
    if (!PeiFvGuidEqual(&Guid->Name, Definition)) {
      continue;
    }
    // Only the first HOB of the name counts.
    if (Hob->HobLength < sizeof(EFI_HOB_GUID_TYPE) + sizeof(EFI_GUID) ||
        !PeiFvGuidEqual(reinterpret_cast<const EFI_GUID *>(Guid + 1), Definition)) {
      return NULL;
    }
    VOID *Ppi = NULL;
    if (EFI_ERROR(PeiLocatePpi(PeiServicesOf(State), Definition, 0, NULL, &Ppi))) {
      return NULL;
    }
    return static_cast<EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *>(Ppi);
  }
  return NULL;
}

// PeiFvLib's extraction callback. EFI_NOT_FOUND means "no handler" (a
// GUID-defined section is then used in place unless it must be processed);
// any other error hides the section.
EFI_STATUS ExtractSection(VOID *Context, const EFI_COMMON_SECTION_HEADER *Section, VOID **Output, UINTN *OutputSize,
                          UINT32 *AuthenticationStatus) {
  auto *State = static_cast<PEI_DISPATCHER_STATE *>(Context);
  const PEI_FV_SECTION_SIZE Bounds = BoundsOf(Section);
  *Output = NULL;
  *OutputSize = 0;
  *AuthenticationStatus = 0;
  if (Section->Type == EFI_SECTION_GUID_DEFINED) {
    if (Bounds.Size < Bounds.HeaderSize + sizeof(EFI_GUID) + 2 * sizeof(UINT16)) {
      return EFI_NOT_FOUND;
    }
    // Decoded outputs may place a section at any byte.
    EFI_GUID Definition;
    MemCopy(&Definition, reinterpret_cast<const UINT8 *>(Section) + Bounds.HeaderSize, sizeof(Definition));
    EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *Handler = GuidedHandler(State, &Definition);
    if (Handler == NULL) {
      return EFI_NOT_FOUND;
    }
    EFI_STATUS Status = Handler->ExtractSection(Handler, Section, Output, OutputSize, AuthenticationStatus);
    return EFI_ERROR(Status) ? EFI_ABORTED : EFI_SUCCESS;
  }
  if (Section->Type != EFI_SECTION_COMPRESSION) {
    return EFI_NOT_FOUND;
  }
  // The decompressor reads the length and type fields behind the header.
  if (Bounds.Size < Bounds.HeaderSize + sizeof(UINT32) + sizeof(UINT8)) {
    return EFI_ABORTED;
  }
  VOID *Ppi = NULL;
  if (EFI_ERROR(PeiLocatePpi(PeiServicesOf(State), &DecompressGuid, 0, NULL, &Ppi))) {
    return EFI_ABORTED;
  }
  auto *Decompress = static_cast<EFI_PEI_DECOMPRESS_PPI *>(Ppi);
  EFI_STATUS Status = Decompress->Decompress(Decompress, reinterpret_cast<const EFI_COMPRESSION_SECTION *>(Section),
                                             Output, OutputSize);
  return EFI_ERROR(Status) ? EFI_ABORTED : EFI_SUCCESS;
}

// The size of data that a volume PPI of another kind found in File. Its
// section header sits right before the data, with the 4-byte form unless
// the size field is the extended marker. The header and the data it claims
// must lie in the file's data as that PPI describes it; 0 otherwise.
UINTN SizeBeforeData(EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi, EFI_PEI_FILE_HANDLE File, const VOID *Data,
                     EFI_SECTION_TYPE Type) {
  EFI_FV_FILE_INFO Info;
  if (EFI_ERROR(Ppi->GetFileInfo(Ppi, File, &Info)) || Info.Buffer == NULL) {
    return 0;
  }
  const UINT8 *Start = static_cast<const UINT8 *>(Info.Buffer);
  const UINT8 *At = static_cast<const UINT8 *>(Data);
  if (At < Start || static_cast<UINT64>(At - Start) > Info.BufferSize) {
    return 0;
  }
  const ByteReader FileData(Start, Info.BufferSize);
  const UINT64 DataOffset = static_cast<UINT64>(At - Start);
  constexpr UINT32 HeaderSizes[] = {sizeof(EFI_COMMON_SECTION_HEADER), sizeof(EFI_COMMON_SECTION_HEADER2)};
  for (UINT32 HeaderSize : HeaderSizes) {
    if (DataOffset < HeaderSize) {
      return 0;
    }
    const ByteReader Section = FileData.Sub(DataOffset - HeaderSize, FileData.Size() - (DataOffset - HeaderSize));
    PEI_FV_SECTION_SIZE Found;
    if (Section.Le8(OFFSET_OF(EFI_COMMON_SECTION_HEADER, Type)) == Type && PeiFvSectionSize(Section, &Found) &&
        Found.HeaderSize == HeaderSize) {
      return Found.Size <= Section.Size() ? static_cast<UINTN>(Found.Size - HeaderSize) : 0;
    }
  }
  return 0;
}

} // namespace

EFI_STATUS FwVolSearchFile(PEI_DISPATCHER_STATE *State, const EFI_FIRMWARE_VOLUME_HEADER *FvHeader,
                           BOOLEAN InstanceIsFfs3, EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                           EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData, UINTN *SectionSize,
                           UINT32 *AuthenticationStatus) {
  const PEI_FV_SECTION_SEARCH Search = {&State->SectionCache, ExtractSection, State};
  return PeiFvFindSectionInFile(&Search, FvHeader, InstanceIsFfs3, SectionType, SectionInstance, FileHandle,
                                SectionData, SectionSize, AuthenticationStatus);
}

EFI_STATUS FwVolFindSectionOfRecord(PEI_DISPATCHER_STATE *State, UINTN Index, EFI_SECTION_TYPE SectionType,
                                    UINTN SectionInstance, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                    UINTN *SectionSize, UINT32 *AuthenticationStatus) {
  if (Index >= State->FvCount || State->Fv[Index].VolumePpi == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi = State->Fv[Index].VolumePpi;
  if (PeiIsCoreVolumePpi(Ppi)) {
    // The file's own volume: the innermost known one holding it.
    PEI_VOLUME_RECORD *Record = PeiVolumeRecordOfFile(State, FileHandle);
    if (Record == NULL) {
      return EFI_NOT_FOUND;
    }
    UINT32 VolumeStatus = Record->AuthenticationStatus;
    UINT32 Found = 0;
    EFI_STATUS Status = FwVolSearchFile(State, Record->VolumeHeader, FwVolInstanceOf(Ppi)->IsFfs3, SectionType,
                                        SectionInstance, FileHandle, SectionData, SectionSize, &Found);
    if (!EFI_ERROR(Status)) {
      *AuthenticationStatus = VolumeStatus | Found;
    }
    return Status;
  }
  if (SectionInstance != 0) {
    return EFI_NOT_FOUND;
  }
  VOID *Data = NULL;
  EFI_STATUS Status = Ppi->FindSectionByType(Ppi, SectionType, FileHandle, &Data);
  if (EFI_ERROR(Status) || Data == NULL) {
    return EFI_NOT_FOUND;
  }
  *SectionData = Data;
  *SectionSize = SizeBeforeData(Ppi, FileHandle, Data, SectionType);
  *AuthenticationStatus = State->Fv[Index].AuthenticationStatus;
  return EFI_SUCCESS;
}
