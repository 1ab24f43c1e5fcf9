// A volume's dispatch list: its dispatchable files, with those its a-priori
// file names first, in the a-priori file's order.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "DispatcherInternal.h"

namespace {

const EFI_GUID kAprioriFileGuid = PEI_APRIORI_FILE_NAME_GUID;

// Grows the scratch lists of handles and names together.
BOOLEAN GrowTempFiles(PEI_DISPATCHER_STATE *State) {
  UINTN NewCapacity = State->TempFileCapacity + PEI_TEMP_FILE_GROWTH;
  auto *Handles =
      static_cast<EFI_PEI_FILE_HANDLE *>(PeiCoreAllocateZeroPool(State, NewCapacity * sizeof(EFI_PEI_FILE_HANDLE)));
  auto *Names = static_cast<EFI_GUID *>(PeiCoreAllocateZeroPool(State, NewCapacity * sizeof(EFI_GUID)));
  ASSERT(Handles != nullptr && Names != nullptr);
  if (Handles == NULL || Names == NULL) {
    return FALSE;
  }
  if (State->TempFileCapacity != 0) {
    MemCopy(Handles, State->TempFileHandles, State->TempFileCapacity * sizeof(EFI_PEI_FILE_HANDLE));
    MemCopy(Names, State->TempFileGuid, State->TempFileCapacity * sizeof(EFI_GUID));
  }
  State->TempFileHandles = Handles;
  State->TempFileGuid = Names;
  State->TempFileCapacity = NewCapacity;
  return TRUE;
}

// The GUIDs of the a-priori file's raw section: *Count of them at *List
// (unaligned). FALSE when the volume has no a-priori file; a file without a
// raw section counts as none, after a message.
BOOLEAN AprioriList(PEI_VOLUME_RECORD *Fv, UINTN FvIndex, const UINT8 **List, UINTN *Count) {
  EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi = Fv->VolumePpi;
  EFI_PEI_FV_HANDLE VolumeHandle = Fv->VolumeHandle;
  EFI_PEI_FILE_HANDLE AprioriFile = NULL;
  if (Ppi->FindFileByName(Ppi, &kAprioriFileGuid, &VolumeHandle, &AprioriFile) != EFI_SUCCESS) {
    return FALSE;
  }
  VOID *Data = NULL;
  EFI_FV_FILE_INFO Info;
  if (Ppi->FindSectionByType(Ppi, EFI_SECTION_RAW, AprioriFile, &Data) != EFI_SUCCESS || Data == NULL ||
      Ppi->GetFileInfo(Ppi, AprioriFile, &Info) != EFI_SUCCESS || Info.Buffer == NULL) {
    DEBUG((DEBUG_ERROR, "The a-priori file of the %dth FV has no raw section; its files keep the found order\n",
           FvIndex));
    return FALSE;
  }
  // The list is the raw section's data, which ends with the file; when the
  // raw section is the file's first section its own size ends it sooner.
  const UINT8 *FileData = static_cast<const UINT8 *>(Info.Buffer);
  const UINT8 *Guids = static_cast<const UINT8 *>(Data);
  if (Guids < FileData || Guids > FileData + Info.BufferSize) {
    return FALSE;
  }
  UINTN Available = static_cast<UINTN>(FileData + Info.BufferSize - Guids);
  const ByteReader File(FileData, Info.BufferSize);
  PEI_FV_SECTION_SIZE First;
  if (File.Le8(OFFSET_OF(EFI_COMMON_SECTION_HEADER, Type)) == EFI_SECTION_RAW && PeiFvSectionSize(File, &First) &&
      Guids == FileData + First.HeaderSize && First.Size - First.HeaderSize < Available) {
    Available = static_cast<UINTN>(First.Size - First.HeaderSize);
  }
  *List = Guids;
  *Count = Available / sizeof(EFI_GUID);
  return TRUE;
}

UINTN FindName(const EFI_GUID *Names, UINTN Count, const EFI_GUID *Name) {
  UINTN Index = 0;
  while (Index < Count && !PeiGuidEqual(&Names[Index], Name)) {
    Index++;
  }
  return Index;
}

} // namespace

VOID DiscoverPeimsAndOrderWithApriori(PEI_DISPATCHER_STATE *State, UINTN FvIndex) {
  PEI_VOLUME_RECORD *Fv = &State->Fv[FvIndex];
  EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi = Fv->VolumePpi;

  UINTN Found = 0;
  for (EFI_PEI_FILE_HANDLE File = NULL;;) {
    if (Ppi->FindFileByType(Ppi, EFI_FV_FILETYPE_DISPATCHABLE_EARLY, Fv->VolumeHandle, &File) != EFI_SUCCESS ||
        File == NULL) {
      break;
    }
    if (Found == State->TempFileCapacity && !GrowTempFiles(State)) {
      break;
    }
    State->TempFileHandles[Found++] = File;
  }
  DEBUG((DEBUG_INFO, "%a(): Found 0x%x PEI FFS files in the %dth FV\n", "DiscoverPeimsAndOrderWithApriori", Found,
         FvIndex));

  Fv->AprioriCount = 0;
  State->AprioriFileCount = 0;
  if (Found == 0) {
    Fv->Scanned = TRUE;
    State->CurrentFileHandles = Fv->FvFileHandles;
    return;
  }
  auto *PeimState = static_cast<UINT8 *>(PeiCoreAllocateZeroPool(State, Found));
  auto *Handles =
      static_cast<EFI_PEI_FILE_HANDLE *>(PeiCoreAllocateZeroPool(State, Found * sizeof(EFI_PEI_FILE_HANDLE)));
  ASSERT(PeimState != nullptr && Handles != nullptr);
  if (PeimState == NULL || Handles == NULL) {
    // The volume stays unscanned and without files.
    return;
  }
  // The pool above may have come from a volume notification's new array.
  Fv = &State->Fv[FvIndex];

  const UINT8 *List = NULL;
  UINTN ListCount = 0;
  UINTN Placed = 0;
  if (AprioriList(Fv, FvIndex, &List, &ListCount)) {
    for (UINTN Index = 0; Index < Found; Index++) {
      EFI_FV_FILE_INFO Info;
      EFI_STATUS Status = Ppi->GetFileInfo(Ppi, State->TempFileHandles[Index], &Info);
      ASSERT_EFI_ERROR(Status);
      if (EFI_ERROR(Status)) {
        MemZero(&State->TempFileGuid[Index], sizeof(EFI_GUID));
      } else {
        State->TempFileGuid[Index] = Info.FileName;
      }
    }
    // PeimState marks the files placed while the list is built; it is
    // cleared again before dispatch.
    for (UINTN Entry = 0; Entry < ListCount; Entry++) {
      EFI_GUID Name;
      MemCopy(&Name, List + Entry * sizeof(EFI_GUID), sizeof(Name));
      UINTN Match = FindName(State->TempFileGuid, Found, &Name);
      if (Match < Found && PeimState[Match] == 0) {
        PeimState[Match] = 1;
        Handles[Placed++] = State->TempFileHandles[Match];
      }
    }
  }
  const UINTN AprioriPlaced = Placed;
  for (UINTN Index = 0; Index < Found; Index++) {
    if (PeimState[Index] == 0) {
      Handles[Placed++] = State->TempFileHandles[Index];
    }
  }
  ASSERT_TEXT(Placed == Found, "Index == PeimCount");
  MemZero(PeimState, Found);

  Fv->PeimCount = Found;
  Fv->PeimState = PeimState;
  Fv->FvFileHandles = Handles;
  Fv->AprioriCount = AprioriPlaced;
  Fv->Scanned = TRUE;
  State->AprioriFileCount = AprioriPlaced;
  State->CurrentFileHandles = Handles;
}
