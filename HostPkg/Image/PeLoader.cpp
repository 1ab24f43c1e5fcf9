// The PE/COFF loader: every header, section and relocation of a file is
// checked, in a fixed order, before any memory is mapped; then the image is
// copied into fresh memory and relocated for the address it got.
#include <Host/Images.h>

#include <Host/ByteReader.h>
#include "PeCoff.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

namespace Host::Pe {
namespace {

// Firmware images are small; a larger claim is a damaged header, and
// mapping it would only waste address space (a great deal of it in the
// 32-bit runner).
constexpr UINT32 kMaxSizeOfImage = 256u << 20;
constexpr UINT32 kMaxSectionAlignment = 2u << 20;
constexpr size_t kPageSize = 4096;

struct Parsed {
  Headers Info;
  UINT32 ImageBaseFieldOffset = 0;  // in the file, for the loaded copy
  UINT32 ImportSize = 0;
  std::vector<SectionHeader> Sections;
};

// Bytes a section occupies in memory. A zero VirtualSize is taken to mean
// the raw size, as older linkers wrote it.
UINT32 PeSectionMemorySize(const SectionHeader &Section) {
  return Section.VirtualSize != 0 ? Section.VirtualSize : Section.SizeOfRawData;
}

// Bytes of a section that come from the file; the rest of it is zero.
UINT32 PeSectionFileSize(const SectionHeader &Section) {
  UINT32 Memory = PeSectionMemorySize(Section);
  return Section.SizeOfRawData < Memory ? Section.SizeOfRawData : Memory;
}

// The file offset that holds [Rva, Rva + Length) of the loaded image, when
// those bytes all come from the file (the headers or one section's data).
bool PeRvaToFileOffset(const Parsed &Image, UINT32 Rva, UINT32 Length, UINT64 &Offset) {
  if (RangeInside(Rva, Length, Image.Info.SizeOfHeaders)) {
    Offset = Rva;
    return true;
  }
  for (const SectionHeader &Section : Image.Sections) {
    UINT64 Start = Section.VirtualAddress;
    UINT64 FileBytes = PeSectionFileSize(Section);
    if (Rva >= Start && RangeInside(Rva - Start, Length, FileBytes)) {
      Offset = (UINT64)Section.PointerToRawData + (Rva - Start);
      return true;
    }
  }
  return false;
}

// The fields both optional-header formats share, into the parsed record;
// returns the number of data directories the header claims. The caller has
// checked that the header lies inside the file.
template <typename OptionalHeader>
UINT32 PeTakeOptionalHeader(const ByteReader &File, UINT64 OptionalOffset, Parsed &Out) {
  OptionalHeader Optional;
  File.Read(OptionalOffset, Optional);
  Headers &Info = Out.Info;
  Info.PreferredBase = Optional.ImageBase;
  Info.SizeOfImage = Optional.SizeOfImage;
  Info.SizeOfHeaders = Optional.SizeOfHeaders;
  Info.SectionAlignment = Optional.SectionAlignment;
  Info.EntryRva = Optional.AddressOfEntryPoint;
  Info.Subsystem = Optional.Subsystem;
  Out.ImageBaseFieldOffset = (UINT32)(OptionalOffset + offsetof(OptionalHeader, ImageBase));
  return Optional.NumberOfRvaAndSizes;
}

Problem PeCheckHeaders(const ByteReader &File, UINT16 Machine, Parsed &Out) {
  // The DOS header is 64 bytes; only its magic and e_lfanew matter.
  UINT16 DosMagic = 0;
  UINT32 PeOffset = 0;
  if (!File.Contains(0, 64) || !File.Read(0, DosMagic) || !File.Read(kDosLfanewOffset, PeOffset)) {
    return Problem::DosHeaderTruncated;
  }
  if (DosMagic != kDosMagic) {
    return Problem::DosMagic;
  }
  UINT32 Signature = 0;
  FileHeader Coff;
  if (!File.Read(PeOffset, Signature) || !File.Read((UINT64)PeOffset + 4, Coff)) {
    return Problem::PeHeaderOutsideFile;
  }
  if (Signature != kPeSignature) {
    return Problem::PeSignature;
  }
  if (Coff.Machine != Machine) {
    return Problem::MachineUnsupported;
  }

  UINT64 OptionalOffset = (UINT64)PeOffset + 4 + sizeof(FileHeader);
  bool Pe32Plus = Machine == kMachineX64;
  UINT32 FixedSize = Pe32Plus ? sizeof(OptionalHeader64) : sizeof(OptionalHeader32);
  if (Coff.SizeOfOptionalHeader < FixedSize ||
      !File.Contains(OptionalOffset, Coff.SizeOfOptionalHeader)) {
    return Problem::OptionalHeaderTruncated;
  }
  UINT16 Magic = 0;
  File.Read(OptionalOffset, Magic);
  if (Magic != (Pe32Plus ? kMagicPe32Plus : kMagicPe32)) {
    return Problem::OptionalMagicMismatch;
  }

  Headers &Info = Out.Info;
  UINT32 DirectoryCount =
      Pe32Plus ? PeTakeOptionalHeader<OptionalHeader64>(File, OptionalOffset, Out)
               : PeTakeOptionalHeader<OptionalHeader32>(File, OptionalOffset, Out);
  Info.Machine = Machine;
  Info.Pe32Plus = Pe32Plus;
  Info.RelocsStripped = (Coff.Characteristics & kFileRelocsStripped) != 0;

  if (Info.Subsystem != kSubsystemEfiApplication &&
      Info.Subsystem != kSubsystemEfiBootServiceDriver &&
      Info.Subsystem != kSubsystemEfiRuntimeDriver) {
    return Problem::SubsystemUnsupported;
  }
  if (DirectoryCount > kMaxDirectories ||
      FixedSize + (UINT64)DirectoryCount * sizeof(DataDirectory) > Coff.SizeOfOptionalHeader) {
    return Problem::DirectoryCountInvalid;
  }
  UINT32 Alignment = Info.SectionAlignment;
  if (Alignment == 0 || (Alignment & (Alignment - 1)) != 0 || Alignment > kMaxSectionAlignment) {
    return Problem::SectionAlignmentInvalid;
  }
  if (Info.SizeOfImage == 0 || Info.SizeOfImage > kMaxSizeOfImage) {
    return Problem::SizeOfImageInvalid;
  }
  if (Info.SizeOfHeaders == 0 || Info.SizeOfHeaders > File.Size() ||
      Info.SizeOfHeaders > Info.SizeOfImage) {
    return Problem::SizeOfHeadersInvalid;
  }
  if (Coff.NumberOfSections == 0 || Coff.NumberOfSections > kMaxSections) {
    return Problem::SectionCountInvalid;
  }
  UINT64 TableOffset = OptionalOffset + Coff.SizeOfOptionalHeader;
  UINT64 TableSize = (UINT64)Coff.NumberOfSections * sizeof(SectionHeader);
  if (!RangeInside(TableOffset, TableSize, Info.SizeOfHeaders)) {
    return Problem::SectionTableOutsideHeaders;
  }
  Info.SectionTableOffset = (UINT32)TableOffset;
  Info.NumberOfSections = Coff.NumberOfSections;

  Out.Sections.resize(Coff.NumberOfSections);
  for (UINT32 I = 0; I < Coff.NumberOfSections; I++) {
    File.Read(TableOffset + (UINT64)I * sizeof(SectionHeader), Out.Sections[I]);
  }

  DataDirectory Relocations = {};
  DataDirectory Imports = {};
  UINT64 DirectoryOffset = OptionalOffset + FixedSize;
  if (DirectoryCount > kDirectoryBaseRelocation) {
    File.Read(DirectoryOffset + kDirectoryBaseRelocation * sizeof(DataDirectory), Relocations);
  }
  if (DirectoryCount > kDirectoryImport) {
    File.Read(DirectoryOffset + kDirectoryImport * sizeof(DataDirectory), Imports);
  }
  Info.RelocationRva = Relocations.VirtualAddress;
  Info.RelocationSize = Relocations.Size;
  Out.ImportSize = Imports.Size;
  return Problem::None;
}

Problem PeCheckSections(const ByteReader &File, const Parsed &Image) {
  const Headers &Info = Image.Info;
  for (const SectionHeader &Section : Image.Sections) {
    if (Section.SizeOfRawData != 0 &&
        !RangeInside(Section.PointerToRawData, Section.SizeOfRawData, File.Size())) {
      return Problem::SectionRawDataOutsideFile;
    }
    if (!RangeInside(Section.VirtualAddress, PeSectionMemorySize(Section), Info.SizeOfImage)) {
      return Problem::SectionOutsideImage;
    }
  }
  for (const SectionHeader &Section : Image.Sections) {
    if (RangesOverlap(0, Info.SizeOfHeaders, Section.VirtualAddress,
                      PeSectionMemorySize(Section))) {
      return Problem::SectionOverlapsHeaders;
    }
  }
  for (size_t I = 0; I < Image.Sections.size(); I++) {
    for (size_t J = I + 1; J < Image.Sections.size(); J++) {
      const SectionHeader &A = Image.Sections[I];
      const SectionHeader &B = Image.Sections[J];
      if (RangesOverlap(A.VirtualAddress, PeSectionMemorySize(A), B.VirtualAddress,
                        PeSectionMemorySize(B))) {
        return Problem::SectionsOverlap;
      }
    }
  }
  return Problem::None;
}

// Calls Fixup(Type, Rva) for every HIGHLOW and DIR64 entry, after checking
// each block and each target. The relocation data is read from the file,
// where the loaded copy's is not yet (or no longer) trustworthy.
template <typename Visitor>
Problem PeWalkRelocations(const ByteReader &File, const Parsed &Image, Visitor &&Fixup) {
  const Headers &Info = Image.Info;
  if (Info.RelocationSize == 0) {
    return Problem::None;
  }
  UINT64 Offset = 0;
  ByteReader Directory;
  if (!PeRvaToFileOffset(Image, Info.RelocationRva, Info.RelocationSize, Offset) ||
      !File.Sub(Offset, Info.RelocationSize, Directory)) {
    return Problem::RelocationDirectoryInvalid;
  }
  UINT64 Position = 0;
  while (Position < Directory.Size()) {
    BaseRelocationBlock Block;
    if (!Directory.Read(Position, Block) || Block.SizeOfBlock < sizeof(Block) ||
        !Directory.Contains(Position, Block.SizeOfBlock) || (Block.SizeOfBlock % 2) != 0) {
      return Problem::RelocationBlockInvalid;
    }
    UINT64 Entries = (Block.SizeOfBlock - sizeof(Block)) / sizeof(UINT16);
    for (UINT64 I = 0; I < Entries; I++) {
      UINT16 Entry = 0;
      Directory.Read(Position + sizeof(Block) + I * sizeof(UINT16), Entry);
      UINT16 Type = Entry >> 12;
      UINT64 Target = (UINT64)Block.PageRva + (Entry & 0xFFF);
      UINT32 Width = 0;
      if (Type == kRelBasedAbsolute) {
        continue;
      } else if (Type == kRelBasedHighLow) {
        Width = 4;
      } else if (Type == kRelBasedDir64) {
        Width = 8;
      } else {
        return Problem::RelocationTypeUnsupported;
      }
      if (!RangeInside(Target, Width, Info.SizeOfImage)) {
        return Problem::RelocationTargetOutsideImage;
      }
      Fixup(Type, (UINT32)Target);
    }
    Position += Block.SizeOfBlock;
  }
  return Problem::None;
}

Problem PeCheckRest(const ByteReader &File, Parsed &Image) {
  Headers &Info = Image.Info;
  UINT32 Count = 0;
  Problem Why = PeWalkRelocations(File, Image, [&](UINT16, UINT32) { Count++; });
  if (Why != Problem::None) {
    return Why;
  }
  Info.RelocationCount = Count;
  // Without relocations an image marked as stripped can only run at its
  // preferred address, which a host process cannot promise.
  if (Info.RelocationSize == 0 && Info.RelocsStripped) {
    return Problem::RelocationsStripped;
  }
  // Images are handed the system table and nothing else: a table of imports
  // would name libraries no firmware provides.
  if (Image.ImportSize != 0) {
    return Problem::ImportTablePresent;
  }
  if (Info.EntryRva == 0 || Info.EntryRva >= Info.SizeOfImage) {
    return Problem::EntryPointOutsideImage;
  }
  return Problem::None;
}

CheckResult PeParse(const UINT8 *Data, size_t Size, UINT16 Machine, Parsed &Image) {
  ByteReader File(Data, Size);
  CheckResult Result;
  Problem Why = PeCheckHeaders(File, Machine, Image);
  if (Why == Problem::None) {
    Why = PeCheckSections(File, Image);
  }
  if (Why == Problem::None) {
    Why = PeCheckRest(File, Image);
  }
  Result.Why = Why;
  Result.Status = ProblemStatus(Why);
  if (Why == Problem::None) {
    Result.Info = Image.Info;
  }
  return Result;
}

}  // namespace

const char *ProblemText(Problem Why) {
  switch (Why) {
    case Problem::None: return "no problem";
    case Problem::DosHeaderTruncated: return "the DOS header is truncated";
    case Problem::DosMagic: return "no MZ signature";
    case Problem::PeHeaderOutsideFile: return "the PE header lies outside the file";
    case Problem::PeSignature: return "no PE signature";
    case Problem::MachineUnsupported: return "built for another machine";
    case Problem::OptionalHeaderTruncated: return "the optional header is truncated";
    case Problem::OptionalMagicMismatch: return "the optional header does not match the machine";
    case Problem::SubsystemUnsupported: return "not a UEFI subsystem";
    case Problem::DirectoryCountInvalid: return "bad number of data directories";
    case Problem::SectionAlignmentInvalid: return "bad section alignment";
    case Problem::SizeOfImageInvalid: return "bad SizeOfImage";
    case Problem::SizeOfHeadersInvalid: return "bad SizeOfHeaders";
    case Problem::SectionCountInvalid: return "bad number of sections";
    case Problem::SectionTableOutsideHeaders: return "the section table lies outside the headers";
    case Problem::SectionRawDataOutsideFile: return "section data lies outside the file";
    case Problem::SectionOutsideImage: return "a section lies outside SizeOfImage";
    case Problem::SectionOverlapsHeaders: return "a section overlaps the headers";
    case Problem::SectionsOverlap: return "two sections overlap";
    case Problem::RelocationDirectoryInvalid: return "the relocation directory is not in the file";
    case Problem::RelocationBlockInvalid: return "a relocation block is malformed";
    case Problem::RelocationTypeUnsupported: return "a relocation type is not supported";
    case Problem::RelocationTargetOutsideImage: return "a relocation points outside the image";
    case Problem::RelocationsStripped: return "relocations stripped";
    case Problem::ImportTablePresent: return "the image imports from other images";
    case Problem::EntryPointOutsideImage: return "the entry point lies outside the image";
    case Problem::OutOfMemory: return "no memory for the image";
  }
  return "unknown problem";
}

EFI_STATUS ProblemStatus(Problem Why) {
  switch (Why) {
    case Problem::None: return EFI_SUCCESS;
    case Problem::MachineUnsupported:
    case Problem::SubsystemUnsupported:
    case Problem::RelocationTypeUnsupported:
    case Problem::RelocationsStripped:
    case Problem::ImportTablePresent: return EFI_UNSUPPORTED;
    case Problem::OutOfMemory: return EFI_OUT_OF_RESOURCES;
    default: return EFI_LOAD_ERROR;
  }
}

CheckResult Check(const UINT8 *Data, size_t Size, UINT16 Machine) {
  Parsed Image;
  return PeParse(Data, Size, Machine, Image);
}

Image::~Image() { Release(); }

Image::Image(Image &&Other) noexcept { *this = std::move(Other); }

Image &Image::operator=(Image &&Other) noexcept {
  if (this != &Other) {
    Release();
    mBase = std::exchange(Other.mBase, nullptr);
    mMapping = std::exchange(Other.mMapping, nullptr);
    mMappingSize = std::exchange(Other.mMappingSize, 0);
    mInfo = Other.mInfo;
  }
  return *this;
}

void Image::Release() {
  if (mMapping != nullptr) {
    munmap(mMapping, mMappingSize);
  }
  mBase = nullptr;
  mMapping = nullptr;
  mMappingSize = 0;
  mInfo = Headers();
}

CheckResult Load(const UINT8 *Data, size_t Size, UINT16 Machine, Image &Out) {
  Out.Release();
  Parsed Parse;
  CheckResult Result = PeParse(Data, Size, Machine, Parse);
  if (Result.Why != Problem::None) {
    return Result;
  }
  const Headers &Info = Parse.Info;

  // Over-allocate by the alignment so the image can start on a section
  // boundary; fresh anonymous memory is already zero, so the gaps between
  // sections need nothing more.
  size_t Alignment = Info.SectionAlignment > kPageSize ? Info.SectionAlignment : kPageSize;
  size_t ImageBytes = ((size_t)Info.SizeOfImage + kPageSize - 1) & ~(kPageSize - 1);
  size_t MappingSize = ImageBytes + (Alignment > kPageSize ? Alignment : 0);
  int Flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MAP_32BIT)
  // A PE32 image's absolute addresses are 32 bits wide.
  if (!Info.Pe32Plus) {
    Flags |= MAP_32BIT;
  }
#endif
  void *Mapping = mmap(nullptr, MappingSize, PROT_READ | PROT_WRITE | PROT_EXEC, Flags, -1, 0);
  if (Mapping == MAP_FAILED) {
    Result.Why = Problem::OutOfMemory;
    Result.Status = ProblemStatus(Result.Why);
    return Result;
  }
  UINTN Start = ((UINTN)Mapping + Alignment - 1) & ~(UINTN)(Alignment - 1);
  UINT8 *Base = (UINT8 *)Start;
  if (!Info.Pe32Plus && (UINT64)Start + Info.SizeOfImage > 0x100000000ULL) {
    munmap(Mapping, MappingSize);
    Result.Why = Problem::OutOfMemory;
    Result.Status = ProblemStatus(Result.Why);
    return Result;
  }

  std::memcpy(Base, Data, Info.SizeOfHeaders);
  for (const SectionHeader &Section : Parse.Sections) {
    UINT32 FileBytes = PeSectionFileSize(Section);
    if (FileBytes != 0) {
      std::memcpy(Base + Section.VirtualAddress, Data + Section.PointerToRawData, FileBytes);
    }
  }

  UINT64 Delta = (UINT64)Start - Info.PreferredBase;
  ByteReader File(Data, Size);
  PeWalkRelocations(File, Parse, [&](UINT16 Type, UINT32 Rva) {
    if (Type == kRelBasedHighLow) {
      UINT32 Value;
      std::memcpy(&Value, Base + Rva, sizeof(Value));
      Value += (UINT32)Delta;
      std::memcpy(Base + Rva, &Value, sizeof(Value));
    } else {
      UINT64 Value;
      std::memcpy(&Value, Base + Rva, sizeof(Value));
      Value += Delta;
      std::memcpy(Base + Rva, &Value, sizeof(Value));
    }
  });
  // The loaded headers name the address the image now runs at, as they do
  // under firmware.
  if (Info.Pe32Plus) {
    UINT64 NewBase = Start;
    std::memcpy(Base + Parse.ImageBaseFieldOffset, &NewBase, sizeof(NewBase));
  } else {
    UINT32 NewBase = (UINT32)Start;
    std::memcpy(Base + Parse.ImageBaseFieldOffset, &NewBase, sizeof(NewBase));
  }

  Out.mBase = Base;
  Out.mMapping = Mapping;
  Out.mMappingSize = MappingSize;
  Out.mInfo = Info;
  return Result;
}

}  // namespace Host::Pe
