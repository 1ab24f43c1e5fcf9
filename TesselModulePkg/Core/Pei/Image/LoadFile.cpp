// The core's load-file PPI: a module's image found in its file, run in
// place from the volume or copied into memory and relocated.
#include "ImageInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>

namespace {

const EFI_PEI_LOAD_FILE_PPI kLoadFilePpi = {LoadImageFromFile};
const EFI_GUID kLoadFilePpiGuid = EFI_PEI_LOAD_FILE_PPI_GUID;
const EFI_PEI_PPI_DESCRIPTOR kLoadFileDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID *>(&kLoadFilePpiGuid),
    const_cast<EFI_PEI_LOAD_FILE_PPI *>(&kLoadFilePpi)};

// The size of a section's data, from the common header in front of it: the
// 24-bit size, or the 32-bit extended size behind a size of 0xFFFFFF.
UINTN PeiImageSectionDataSize(const UINT8 *Data, EFI_SECTION_TYPE Type) {
  UINT32 Size = Data[-4] | (UINT32)Data[-3] << 8 | (UINT32)Data[-2] << 16;
  if (Data[-1] == Type && Size != 0xFFFFFF) {
    return Size >= 4 ? Size - 4 : 0;
  }
  UINT32 Short = Data[-8] | (UINT32)Data[-7] << 8 | (UINT32)Data[-6] << 16;
  UINT32 Extended = LoadUnaligned32(Data - 4);
  if (Data[-5] == Type && Short == 0xFFFFFF) {
    return Extended >= 8 ? Extended - 8 : 0;
  }
  return 0;
}

// Where the image runs when it is not copied.
enum class PEI_IMAGE_PLACE { InPlace, Memory };

PEI_IMAGE_PLACE PeiImagePlace(PEI_DISPATCHER_STATE *State, const PE_IMAGE_CONTEXT &Image, EFI_FV_FILETYPE Type,
                              const VOID *Data) {
  const EFI_PEI_SERVICES **Services = PeiServicesOf(State);
  EFI_BOOT_MODE BootMode = 0;
  if (EFI_ERROR((*Services)->GetBootMode(Services, &BootMode))) {
    BootMode = 0;
  }
  BOOLEAN S3InPlace = BootMode == BOOT_ON_S3_RESUME &&
                      (Type == EFI_FV_FILETYPE_PEI_CORE || Type == EFI_FV_FILETYPE_PEIM ||
                       Type == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER);
  if (!State->PeiMemoryInstalled || S3InPlace) {
    return PEI_IMAGE_PLACE::InPlace;
  }
  if (Image.NoRelocations) {
    DEBUG((DEBUG_INFO | DEBUG_LOAD, "The image at 0x%08x without reloc section can't be loaded into memory\n",
           (UINTN)Data));
    return PEI_IMAGE_PLACE::InPlace;
  }
  return PEI_IMAGE_PLACE::Memory;
}

// Boot-services-code pages for the image, aligned as it asks; 0 when there
// are none (the image then runs in place). *Base is where the pages start,
// which lies below the image when it was aligned up or is a TE image.
EFI_PHYSICAL_ADDRESS PeiImageAllocate(PEI_DISPATCHER_STATE *State, const PE_IMAGE_CONTEXT &Image, UINTN *Pages,
                                      EFI_PHYSICAL_ADDRESS *Base) {
  UINT64 TeAdjust = Image.TeImage ? (UINT64)Image.TeStrippedSize - sizeof(EFI_TE_IMAGE_HEADER) : 0;
  UINT64 Alignment = Image.SectionAlignment > EFI_PAGE_SIZE ? Image.SectionAlignment : 0;
  UINT64 Size = Image.LoadSize + TeAdjust + Alignment;
  if (Size > MAX_UINTN - EFI_PAGE_MASK) {
    return 0;
  }
  *Pages = EFI_SIZE_TO_PAGES((UINTN)Size);
  const EFI_PEI_SERVICES **Services = PeiServicesOf(State);
  *Base = 0;
  if (EFI_ERROR((*Services)->AllocatePages(Services, EfiBootServicesCode, *Pages, Base)) || *Base == 0) {
    *Pages = 0;
    return 0;
  }
  EFI_PHYSICAL_ADDRESS Address = *Base;
  if (Alignment != 0) {
    Address = (Address + Alignment - 1) & ~(Alignment - 1);
  }
  return Address + TeAdjust;
}

// Loads and relocates the described image at ImageAddress.
EFI_STATUS PeiImageLoadAt(PE_IMAGE_CONTEXT *Image, EFI_PHYSICAL_ADDRESS ImageAddress) {
  Image->ImageAddress = ImageAddress;
  EFI_STATUS Status = LoadPeImage(Image);
  if (!EFI_ERROR(Status) && !Image->NoRelocations) {
    Status = RelocatePeImage(Image);
  }
  // x86 keeps its instruction cache coherent; only the range is checked.
  ASSERT(EFI_ERROR(Status) || Image->LoadSize <= MAX_UINT64 - Image->ImageAddress);
  return Status;
}

VOID PeiImagePrintLoaded(const PE_IMAGE_CONTEXT &Image) {
  DEBUG((DEBUG_INFO | DEBUG_LOAD, "Loading PEIM at 0x%11p EntryPoint=0x%11p ", (VOID *)(UINTN)Image.ImageAddress,
         (VOID *)(UINTN)Image.EntryPoint));
  if (Image.PdbPath != NULL) {
    CHAR8 Name[PEI_IMAGE_NAME_SIZE];
    PeiImageNameOf(Image.PdbPath, Image.PdbPathLength, Name);
    DEBUG((DEBUG_INFO | DEBUG_LOAD, "%a", Name));
  }
  DEBUG((DEBUG_INFO | DEBUG_LOAD, "\n"));
}

} // namespace

VOID PeiImageNameOf(const CHAR8 *Path, UINTN PathLength, CHAR8 *Name) {
  UINTN End = 0;
  while (End < PathLength && Path[End] != '\0') {
    End++;
  }
  UINTN Start = 0;
  for (UINTN Index = 0; Index < End; Index++) {
    if (Path[Index] == '\\' || Path[Index] == '/') {
      Start = Index + 1;
    }
  }
  UINTN Length = 0;
  while (Start + Length < End && Path[Start + Length] != '.' && Length < PEI_IMAGE_NAME_SIZE - 5) {
    Name[Length] = Path[Start + Length];
    Length++;
  }
  MemCopy(Name + Length, ".efi", 5);
}

EFI_STATUS PeiLoadImageFromFile(PEI_DISPATCHER_STATE *State, EFI_PEI_FILE_HANDLE FileHandle,
                                EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState) {
  if (State == NULL || ImageAddress == NULL || EntryPoint == NULL || AuthenticationState == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *ImageAddress = 0;
  *EntryPoint = 0;
  *AuthenticationState = 0;
  if (ImageSize != NULL) {
    *ImageSize = 0;
  }
  const EFI_PEI_SERVICES **Services = PeiServicesOf(State);
  VOID *Data = NULL;
  EFI_SECTION_TYPE Type = EFI_SECTION_TE;
  EFI_STATUS Status = (*Services)->FindSectionData3(Services, Type, 0, FileHandle, &Data, AuthenticationState);
  if (EFI_ERROR(Status)) {
    Type = EFI_SECTION_PE32;
    Status = (*Services)->FindSectionData3(Services, Type, 0, FileHandle, &Data, AuthenticationState);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FV_FILE_INFO File;
  Status = (*Services)->FfsGetFileInfo(FileHandle, &File);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DEBUG((DEBUG_INFO, "Loading PEIM %g\n", &File.FileName));

  // The image cannot be longer than its section, nor than the file when the
  // section lies in the file's own bytes.
  PE_IMAGE_BUFFER Buffer = {Data, PeiImageSectionDataSize(static_cast<const UINT8 *>(Data), Type)};
  UINTN InFile = (UINTN)Data - (UINTN)File.Buffer;
  if ((UINTN)Data >= (UINTN)File.Buffer && InFile < File.BufferSize && Buffer.Size > File.BufferSize - InFile) {
    Buffer.Size = File.BufferSize - InFile;
  }
  PE_IMAGE_CONTEXT Image = {};
  Image.ReadFunction = ReadImageBuffer;
  Image.ReadContext = &Buffer;
  Status = GetPeImageInfo(&Image);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  EFI_PHYSICAL_ADDRESS Address = 0;
  EFI_PHYSICAL_ADDRESS PagesBase = 0;
  UINTN Pages = 0;
  const BOOLEAN WantsPages = PeiImagePlace(State, Image, File.FileType, Data) == PEI_IMAGE_PLACE::Memory;
  if (WantsPages) {
    Address = PeiImageAllocate(State, Image, &Pages, &PagesBase);
  }
  if (Address != 0) {
    Status = PeiImageLoadAt(&Image, Address);
  } else {
    // Without pages a movable image falls back to its place in the volume,
    // where relocating it rewrites the volume's bytes.
    const BOOLEAN AtLinkedAddress = Image.ImageAddress == (UINTN)Data;
    ASSERT(!WantsPages || AtLinkedAddress);
    // In place the image must be in its memory layout already and lie
    // inside its section: loading it there must not write past it.
    Status = Image.LoadSize <= Buffer.Size ? PeiImageLoadAt(&Image, (UINTN)Data) : EFI_LOAD_ERROR;
  }
  ASSERT_EFI_ERROR(Status);
  if (!EFI_ERROR(Status) && Image.Machine != IMAGE_FILE_MACHINE_I386 && Image.Machine != IMAGE_FILE_MACHINE_X64) {
    Status = EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(Status)) {
    if (Pages != 0) {
      (*Services)->FreePages(Services, PagesBase, Pages);
    }
    return Status;
  }
  *ImageAddress = Image.ImageAddress;
  *EntryPoint = Image.EntryPoint;
  if (ImageSize != NULL) {
    *ImageSize = Image.LoadSize;
  }
  PeiImagePrintLoaded(Image);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LoadImageFromFile(const EFI_PEI_LOAD_FILE_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                    EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                    EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState) {
  PEI_DISPATCHER_STATE *State = PeiStateFromServices(GetServicesPointer());
  if (State == NULL) {
    return EFI_NOT_AVAILABLE_YET;
  }
  return PeiLoadImageFromFile(State, FileHandle, ImageAddress, ImageSize, EntryPoint, AuthenticationState);
}

VOID PeiInstallLoadFilePpi(PEI_DISPATCHER_STATE *State) {
  const EFI_PEI_SERVICES **Services = PeiServicesOf(State);
  EFI_STATUS Status = (*Services)->InstallPpi(Services, &kLoadFileDescriptor);
  ASSERT_EFI_ERROR(Status);
  State->LoadFileDescriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(&kLoadFileDescriptor);
}

VOID PeiReinstallLoadFilePpi(PEI_DISPATCHER_STATE *State) {
  const EFI_PEI_SERVICES **Services = PeiServicesOf(State);
  EFI_STATUS Status = (*Services)->ReInstallPpi(Services, State->LoadFileDescriptor, &kLoadFileDescriptor);
  ASSERT_EFI_ERROR(Status);
  if (!EFI_ERROR(Status)) {
    State->LoadFileDescriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(&kLoadFileDescriptor);
  }
}
