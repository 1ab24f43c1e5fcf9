// Fuzzes the volume walker, the section search and the dependency evaluator
// over one input taken as a whole volume.
#include <cstdint>
#include <cstring>
#include <vector>

#include <Host/Machine.h>

#include "PeiDepex.h"
#include "PeiFvLib.h"

namespace {

BOOLEAN AnyOdd(VOID *, const EFI_GUID *Guid) {
  UINT8 First;
  std::memcpy(&First, static_cast<const void *>(Guid), 1);
  return (First & 1) != 0;
}

// Decodes nothing, but hands the section's own body back as its output, so
// nested searches run over outside bytes too.
EFI_STATUS Reflect(VOID *, const EFI_COMMON_SECTION_HEADER *Section, VOID **Output, UINTN *OutputSize, UINT32 *Auth) {
  if (Section->Type != EFI_SECTION_COMPRESSION) {
    return EFI_NOT_FOUND;
  }
  UINT32 Size = Section->Size[0] | (Section->Size[1] << 8) | (static_cast<UINT32>(Section->Size[2]) << 16);
  if (Size == EFI_SECTION_SIZE_EXTENDED || Size < 9) {
    return EFI_UNSUPPORTED;
  }
  *Output = const_cast<UINT8 *>(reinterpret_cast<const UINT8 *>(Section) + 9);
  *OutputSize = Size - 9;
  *Auth = 0;
  return EFI_SUCCESS;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // Corrupt sections are assertions: recorded and returned from, as under a
  // debugger, so the walk goes on behind them.
  static const bool Ready = [] {
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    return true;
  }();
  (void)Ready;
  // A private copy of exactly Size bytes (operator new aligns it as volumes
  // are aligned in memory), so any read past the input is caught.
  std::vector<UINT8> Copy(Data, Data + Size);
  DepexSatisfied(Copy.data(), Size, &AnyOdd, nullptr);
  if (PeiFvCheckVolume(Copy.data(), Size) != EFI_SUCCESS) {
    return 0;
  }
  const auto *Fv = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(Copy.data());
  PEI_FV_SECTION_CACHE Cache = {};
  PEI_FV_SECTION_SEARCH Search = {&Cache, &Reflect, nullptr};
  BOOLEAN Ffs3 = PeiFvIsFfs3(Fv);
  EFI_PEI_FILE_HANDLE File = nullptr;
  for (int Files = 0; Files < 256 && WalkFfsFiles(Fv, nullptr, EFI_FV_FILETYPE_ALL, &File) == EFI_SUCCESS; Files++) {
    EFI_FV_FILE_INFO Info;
    PeiFvGetFileInfo(Fv, Ffs3, File, &Info);
    VOID *Section = nullptr;
    UINTN SectionSize = 0;
    UINT32 Auth = 0;
    if (PeiFvFindSectionInFile(&Search, Fv, Ffs3, EFI_SECTION_PEI_DEPEX, 0, File, &Section, &SectionSize, &Auth) ==
        EFI_SUCCESS) {
      DepexSatisfied(Section, SectionSize, &AnyOdd, nullptr);
    }
    PeiFvFindSectionInFile(&Search, Fv, Ffs3, EFI_SECTION_PE32, 1, File, &Section, &SectionSize, &Auth);
  }
  const EFI_GUID *List = nullptr;
  UINTN Count = 0;
  PeiFvGetAprioriList(&Search, Fv, &List, &Count);
  EFI_FV_INFO VolumeInfo;
  PeiFvGetVolumeInfo(Copy.data(), &VolumeInfo);
  return 0;
}
