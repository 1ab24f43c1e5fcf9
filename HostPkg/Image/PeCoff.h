// The PE/COFF image format as far as a UEFI loader reads it: the DOS stub
// header, the COFF file header, the PE32 and PE32+ optional headers, section
// headers and base relocation blocks. Every structure here is read from
// outside bytes with memcpy, so the layouts are byte-packed and asserted.
//
//   file offset 0        DOS header ("MZ", e_lfanew at 0x3C)
//   e_lfanew             "PE\0\0"
//   e_lfanew + 4         COFF file header (20 bytes)
//   e_lfanew + 24        optional header (SizeOfOptionalHeader bytes,
//                        ending in NumberOfRvaAndSizes data directories)
//   then                 NumberOfSections section headers (40 bytes each)
#pragma once

#include <cstddef>
#include <cstdint>

namespace Host::Pe {

constexpr uint16_t kDosMagic = 0x5A4D;         // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint32_t kDosLfanewOffset = 0x3C;

constexpr uint16_t kMachineIa32 = 0x014C;
constexpr uint16_t kMachineX64 = 0x8664;

constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;

constexpr uint16_t kSubsystemEfiApplication = 10;
constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;
constexpr uint16_t kSubsystemEfiRuntimeDriver = 12;

constexpr uint16_t kFileRelocsStripped = 0x0001;

constexpr uint32_t kDirectoryImport = 1;
constexpr uint32_t kDirectoryBaseRelocation = 5;
constexpr uint32_t kMaxDirectories = 16;

constexpr uint16_t kRelBasedAbsolute = 0;
constexpr uint16_t kRelBasedHighLow = 3;
constexpr uint16_t kRelBasedDir64 = 10;

// The format allows no more sections than this.
constexpr uint32_t kMaxSections = 96;

#pragma pack(push, 1)
struct FileHeader {
  uint16_t Machine;
  uint16_t NumberOfSections;
  uint32_t TimeDateStamp;
  uint32_t PointerToSymbolTable;
  uint32_t NumberOfSymbols;
  uint16_t SizeOfOptionalHeader;
  uint16_t Characteristics;
};

struct DataDirectory {
  uint32_t VirtualAddress;
  uint32_t Size;
};

// The fields both optional headers share, up to the image base, whose width
// is where they part.
struct OptionalHeader32 {
  uint16_t Magic;
  uint8_t MajorLinkerVersion;
  uint8_t MinorLinkerVersion;
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint32_t BaseOfData;
  uint32_t ImageBase;
  uint32_t SectionAlignment;
  uint32_t FileAlignment;
  uint16_t MajorOperatingSystemVersion;
  uint16_t MinorOperatingSystemVersion;
  uint16_t MajorImageVersion;
  uint16_t MinorImageVersion;
  uint16_t MajorSubsystemVersion;
  uint16_t MinorSubsystemVersion;
  uint32_t Win32VersionValue;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t CheckSum;
  uint16_t Subsystem;
  uint16_t DllCharacteristics;
  uint32_t SizeOfStackReserve;
  uint32_t SizeOfStackCommit;
  uint32_t SizeOfHeapReserve;
  uint32_t SizeOfHeapCommit;
  uint32_t LoaderFlags;
  uint32_t NumberOfRvaAndSizes;
  // DataDirectory[NumberOfRvaAndSizes] follows.
};

struct OptionalHeader64 {
  uint16_t Magic;
  uint8_t MajorLinkerVersion;
  uint8_t MinorLinkerVersion;
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint64_t ImageBase;
  uint32_t SectionAlignment;
  uint32_t FileAlignment;
  uint16_t MajorOperatingSystemVersion;
  uint16_t MinorOperatingSystemVersion;
  uint16_t MajorImageVersion;
  uint16_t MinorImageVersion;
  uint16_t MajorSubsystemVersion;
  uint16_t MinorSubsystemVersion;
  uint32_t Win32VersionValue;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t CheckSum;
  uint16_t Subsystem;
  uint16_t DllCharacteristics;
  uint64_t SizeOfStackReserve;
  uint64_t SizeOfStackCommit;
  uint64_t SizeOfHeapReserve;
  uint64_t SizeOfHeapCommit;
  uint32_t LoaderFlags;
  uint32_t NumberOfRvaAndSizes;
  // DataDirectory[NumberOfRvaAndSizes] follows.
};

struct SectionHeader {
  uint8_t Name[8];
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t PointerToRelocations;
  uint32_t PointerToLinenumbers;
  uint16_t NumberOfRelocations;
  uint16_t NumberOfLinenumbers;
  uint32_t Characteristics;
};

// A block of fixups for one 4 KiB page; SizeOfBlock counts this header and
// the 16-bit entries after it (type in the top 4 bits, page offset below).
struct BaseRelocationBlock {
  uint32_t PageRva;
  uint32_t SizeOfBlock;
};
#pragma pack(pop)

static_assert(sizeof(FileHeader) == 20);
static_assert(offsetof(FileHeader, SizeOfOptionalHeader) == 16);
static_assert(sizeof(DataDirectory) == 8);
static_assert(sizeof(OptionalHeader32) == 96);
static_assert(offsetof(OptionalHeader32, AddressOfEntryPoint) == 16);
static_assert(offsetof(OptionalHeader32, ImageBase) == 28);
static_assert(offsetof(OptionalHeader32, SectionAlignment) == 32);
static_assert(offsetof(OptionalHeader32, SizeOfImage) == 56);
static_assert(offsetof(OptionalHeader32, SizeOfHeaders) == 60);
static_assert(offsetof(OptionalHeader32, Subsystem) == 68);
static_assert(offsetof(OptionalHeader32, NumberOfRvaAndSizes) == 92);
static_assert(sizeof(OptionalHeader64) == 112);
static_assert(offsetof(OptionalHeader64, AddressOfEntryPoint) == 16);
static_assert(offsetof(OptionalHeader64, ImageBase) == 24);
static_assert(offsetof(OptionalHeader64, SectionAlignment) == 32);
static_assert(offsetof(OptionalHeader64, SizeOfImage) == 56);
static_assert(offsetof(OptionalHeader64, SizeOfHeaders) == 60);
static_assert(offsetof(OptionalHeader64, Subsystem) == 68);
static_assert(offsetof(OptionalHeader64, NumberOfRvaAndSizes) == 108);
static_assert(sizeof(SectionHeader) == 40);
static_assert(offsetof(SectionHeader, VirtualSize) == 8);
static_assert(offsetof(SectionHeader, PointerToRawData) == 20);
static_assert(sizeof(BaseRelocationBlock) == 8);

}  // namespace Host::Pe
