// Fuzzes the core's side of firmware volumes over one input taken as the
// boot volume: the volume PPIs (ProcessVolume, file and section search,
// file and volume information), the PEI file services that route to them,
// the section search through the record's cache and the extraction PPIs,
// and the discovery of the volume images inside it (FV info PPIs, their
// notifications, ProcessFvFile and its HOBs).
//
// The extraction PPIs hand back the encapsulation's own body, so nested
// searches run over outside bytes too: compression sections decode to the
// bytes behind their 9-byte header, GUID-defined sections of kGuided to the
// bytes behind their DataOffset.
#include <Host/Machine.h>
#include <Host/Platform.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../../Test/CoreRecord.h"
#include "../../FvServicesInternal.h"

namespace {

// 5A1F6C3E-94D2-4B87-A0E6-3C2D8F71B905
constexpr EFI_GUID kGuided = {0x5A1F6C3E, 0x94D2, 0x4B87, {0xA0, 0xE6, 0x3C, 0x2D, 0x8F, 0x71, 0xB9, 0x05}};
const EFI_GUID kDecompressGuid = EFI_PEI_DECOMPRESS_PPI_GUID;
constexpr size_t kTempRamSize = 0x80000;
constexpr int kMostFiles = 64;
constexpr UINTN kMostVolumes = 16;

// The size of a section and of its header; 0 when the header does not say.
UINT32 SectionSize(const UINT8 *Section, UINT32 *HeaderSize) {
  UINT32 Size = Section[0] | (Section[1] << 8) | (static_cast<UINT32>(Section[2]) << 16);
  *HeaderSize = 4;
  if (Size == 0xFFFFFF) {
    std::memcpy(&Size, Section + 4, sizeof(Size));
    *HeaderSize = 8;
  }
  return Size;
}

EFI_STATUS EFIAPI Decompress(const EFI_PEI_DECOMPRESS_PPI *, const EFI_COMPRESSION_SECTION *Section, VOID **Output,
                             UINTN *OutputSize) {
  UINT32 Header = 0;
  UINT32 Size = SectionSize(reinterpret_cast<const UINT8 *>(Section), &Header);
  if (Header != 4 || Size < 9) {
    return EFI_UNSUPPORTED;
  }
  *Output = const_cast<UINT8 *>(reinterpret_cast<const UINT8 *>(Section) + 9);
  *OutputSize = Size - 9;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Extract(const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *, const VOID *InputSection, VOID **Output,
                          UINTN *OutputSize, UINT32 *AuthenticationStatus) {
  const auto *Bytes = static_cast<const UINT8 *>(InputSection);
  UINT32 Header = 0;
  UINT32 Size = SectionSize(Bytes, &Header);
  UINT16 DataOffset = 0;
  std::memcpy(&DataOffset, Bytes + Header + sizeof(EFI_GUID), sizeof(DataOffset));
  if (DataOffset < Header + sizeof(EFI_GUID) + 4 || DataOffset > Size) {
    return EFI_VOLUME_CORRUPTED;
  }
  *Output = const_cast<UINT8 *>(Bytes + DataOffset);
  *OutputSize = Size - DataOffset;
  // Every other input counts as a signature that was checked.
  *AuthenticationStatus = (Size & 1) != 0 ? 0x02 : 0x00;
  return EFI_SUCCESS;
}

struct Core {
  PEI_DISPATCHER_STATE State;
  EFI_SEC_PEI_HAND_OFF Sec;
  alignas(16) UINT8 Idt[sizeof(UINTN) + 256];
  UINT8 *TempRam;
  EFI_PEI_DECOMPRESS_PPI DecompressPpi = {Decompress};
  EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI GuidedPpi = {Extract};
  EFI_PEI_PPI_DESCRIPTOR Descriptors[2];
};

Core &TheCore() {
  static Core *C = [] {
    auto *New = new Core();
    New->TempRam = static_cast<UINT8 *>(std::aligned_alloc(0x10000, kTempRamSize));
    return New;
  }();
  return *C;
}

// A fresh record as the core's first entry leaves it, with the extraction
// PPIs and the GUID HOB that names kGuided's handler.
void StartCore(Core &C) {
  Host::ResetPlatform();
  Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
  C.Sec = {};
  PeiCoreTest::StartCoreRecord(C.State, C.Sec, C.Idt, sizeof(C.Idt), C.TempRam, kTempRamSize);
  PeiInstallVolumePpis(&C.State);
  const EFI_PEI_SERVICES **Services = PeiServicesOf(&C.State);
  C.Descriptors[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID *>(&kDecompressGuid), &C.DecompressPpi};
  C.Descriptors[1] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                      const_cast<EFI_GUID *>(&kGuided), &C.GuidedPpi};
  PeiInstallPpi(Services, C.Descriptors);
  VOID *Hob = nullptr;
  if (PeiCreateHob(Services, EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE) + sizeof(EFI_GUID), &Hob) ==
      EFI_SUCCESS) {
    auto *Guid = static_cast<EFI_HOB_GUID_TYPE *>(Hob);
    Guid->Name = kGuided;
    std::memcpy(Guid + 1, &kGuided, sizeof(kGuided));
  }
}

void SearchFile(Core &C, EFI_PEI_FV_HANDLE Volume, EFI_PEI_FILE_HANDLE File) {
  const EFI_PEI_SERVICES **Services = PeiServicesOf(&C.State);
  EFI_FV_FILE_INFO Info;
  EFI_FV_FILE_INFO2 Info2;
  BOOLEAN Named = PeiFfsGetFileInfo(File, &Info) == EFI_SUCCESS;
  PeiFfsGetFileInfo2(File, &Info2);
  VOID *Data = nullptr;
  UINT32 Auth = 0;
  PeiFfsFindSectionData(Services, EFI_SECTION_PEI_DEPEX, File, &Data);
  // The second instance is found depth-first across encapsulations.
  PeiFfsFindSectionData3(Services, EFI_SECTION_PE32, 1, File, &Data, &Auth);
  PeiFfsFindSectionData3(Services, EFI_SECTION_TE, 0, File, &Data, &Auth);
  PeiFfsFindSectionData3(Services, EFI_SECTION_RAW, 0, File, &Data, &Auth);
  if (Named) {
    EFI_PEI_FILE_HANDLE Found = nullptr;
    if (PeiFfsFindFileByName(&Info.FileName, Volume, &Found) == EFI_SUCCESS && Found == nullptr) {
      std::abort();
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // The phase before only hands over volumes whose fixed header it placed.
  if (Size < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) {
    return 0;
  }
  Core &C = TheCore();
  StartCore(C);
  // Exactly Size bytes (operator new aligns them as volumes are aligned in
  // memory), so a read past the volume is caught.
  std::vector<UINT8> Volume(Data, Data + Size);
  C.Sec.BootFirmwareVolumeBase = Volume.data();
  C.Sec.BootFirmwareVolumeSize = Size;
  PeiInitializeBootVolume(&C.State, &C.Sec);
  if (C.State.FvCount == 0) {
    return 0;
  }
  PeiRegisterVolumeNotifications(&C.State);
  FwVolProcessVolumeImages(&C.State, 0);

  const EFI_PEI_SERVICES **Services = PeiServicesOf(&C.State);
  EFI_PEI_FV_HANDLE Handle = nullptr;
  for (UINTN Index = 0; Index < kMostVolumes && PeiFfsFindNextVolume(Services, Index, &Handle) == EFI_SUCCESS;
       Index++) {
    EFI_FV_INFO VolumeInfo;
    PeiFfsGetVolumeInfo(Handle, &VolumeInfo);
    EFI_PEI_FILE_HANDLE File = nullptr;
    for (int Files = 0; Files < kMostFiles && PeiFfsFindNextFile(Services, EFI_FV_FILETYPE_ALL, Handle, &File) ==
                                                  EFI_SUCCESS;
         Files++) {
      SearchFile(C, Handle, File);
    }
    File = nullptr;
    for (int Files = 0; Files < kMostFiles && PeiFfsFindNextFile(Services, EFI_FV_FILETYPE_DISPATCHABLE_EARLY,
                                                                  Handle, &File) == EFI_SUCCESS;
         Files++) {
    }
  }
  // A name searched across every known volume, through the volume PPI.
  EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi = C.State.Fv[0].VolumePpi;
  if (Ppi != nullptr) {
    EFI_GUID Name;
    std::memcpy(&Name, Data + Size - sizeof(Name), sizeof(Name));
    EFI_PEI_FV_HANDLE AnyVolume = nullptr;
    EFI_PEI_FILE_HANDLE File = nullptr;
    Ppi->FindFileByName(Ppi, &Name, &AnyVolume, &File);
  }
  return 0;
}
