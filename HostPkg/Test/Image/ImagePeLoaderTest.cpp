// The PE/COFF loader on real images with base relocations, and on
// mutations of them: each damaged header is refused with its own reason
// and status, and no truncation of a good file loads.
#include <Host/Images.h>

#include "PeCoff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ImageFixtureCommand.h"

namespace {

using namespace Host::Pe;
using Bytes = std::vector<UINT8>;

// Reads the whole file in binary mode. A file that cannot be opened gives an empty vector rather
// than an error, so callers must check the size.
Bytes ReadFixture(const std::string &Name) {
  std::ifstream In(std::string(IMAGE_FIXTURE_DIR) + "/" + Name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// Copies the bytes with memcpy because header fields may sit at unaligned offsets. There is no
// bounds check: Offset + sizeof(T) must lie within File.
template <typename T>
T Get(const Bytes &File, size_t Offset) {
  T Value;
  std::memcpy(&Value, File.data() + Offset, sizeof(T));
  return Value;
}

// Overwrites bytes in place and never grows the file. Callers that pass plain integers name T,
// since T sets how many bytes change: Put<UINT16> touches two, while a bare int would touch four.
template <typename T>
void Put(Bytes &File, size_t Offset, T Value) {
  std::memcpy(File.data() + Offset, &Value, sizeof(T));
}

// Where the fields a mutation changes live in a PE32+ file.
struct Layout {
  // All of these are offsets into the file, not addresses in the loaded image.
  size_t Pe, Coff, Optional, Directories, Sections;
  UINT16 SectionCount;
  explicit Layout(const Bytes &File) {
    Pe = Get<UINT32>(File, kDosLfanewOffset);
    // The four signature bytes come before the file header.
    Coff = Pe + 4;
    Optional = Coff + sizeof(FileHeader);
    // Right for PE32+ only, whose fixed part is OptionalHeader64. The PE32 test below works out
    // its own offsets with OptionalHeader32.
    Directories = Optional + sizeof(OptionalHeader64);
    // The section table starts where the file says the optional header ends, so the header's own
    // size field is used, not a sizeof.
    Sections = Optional + Get<UINT16>(File, Coff + offsetof(FileHeader, SizeOfOptionalHeader));
    SectionCount = Get<UINT16>(File, Coff + offsetof(FileHeader, NumberOfSections));
  }
  // Returns the file offset of the named section's header. The name field is eight bytes and has
  // no terminator when full, hence the bounded compare. An unknown name fails the test but still
  // returns the first header, so the caller's write lands inside the file.
  size_t Section(const Bytes &File, const char *Name) const {
    for (UINT16 I = 0; I < SectionCount; I++) {
      size_t At = Sections + I * sizeof(SectionHeader);
      if (std::strncmp((const char *)File.data() + At, Name, 8) == 0) {
        return At;
      }
    }
    ADD_FAILURE() << "no section " << Name;
    return Sections;
  }
  size_t Field(size_t OptionalOffset) const { return Optional + OptionalOffset; }
  // An entry is an address followed by its size, so mutations add 4 to the result to reach the
  // size.
  size_t Directory(UINT32 Index) const { return Directories + Index * sizeof(DataDirectory); }
};

// The file offset of the first relocation block.
size_t RelocationBlockOffset(const Bytes &File, const Layout &L) {
  // Relies on the relocation directory starting at the first byte of .reloc in the fixtures.
  size_t Reloc = L.Section(File, ".reloc");
  return Get<UINT32>(File, Reloc + offsetof(SectionHeader, PointerToRawData));
}

// Reads both files anew for each test, so a test starts from intact bytes.
class PeLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Pe64 = ReadFixture("FixtureX64.efi");
    Pe32 = ReadFixture("FixtureIa32.efi");
    // Stops a missing or empty fixture here, before Layout or Get reads offsets out of it.
    ASSERT_GT(Pe64.size(), 1024u);
    ASSERT_GT(Pe32.size(), 1024u);
  }
  Bytes Pe64, Pe32;
};

// Proves relocation by running the code: the image must land away from its preferred base and
// still find its own global.
TEST_F(PeLoaderTest, Pe32PlusRunsRelocatedAwayFromItsPreferredBase) {
  Image Loaded;
  CheckResult Result = Load(Pe64.data(), Pe64.size(), kMachineX64, Loaded);
  ASSERT_EQ(Result.Status, EFI_SUCCESS) << ProblemText(Result.Why);
  ASSERT_TRUE(Loaded.Loaded());
  // At the preferred base an untouched pointer would already be right, and the entry call below
  // would prove nothing.
  EXPECT_NE((UINT64)(UINTN)Loaded.Base(), Result.Info.PreferredBase);
  EXPECT_EQ((UINTN)Loaded.Base() % Result.Info.SectionAlignment, 0u);
  EXPECT_GE(Result.Info.RelocationCount, 1u);
  EXPECT_EQ(Result.Info.Subsystem, kSubsystemEfiApplication);

  // The entry compares its relocated pointer with its own global's address.
  auto Entry = (EFI_IMAGE_ENTRY_POINT)Loaded.EntryPoint();
  // A null system table selects the fixture's self check, which needs no boot services: 0x2A
  // through a correctly moved pointer, 0xBAD otherwise.
  EXPECT_EQ(Entry(nullptr, nullptr), (EFI_STATUS)kFixtureValue);

  // The loaded headers name the address the image now runs at.
  Layout L(Pe64);
  // Copying up to the section table is enough, because ImageBase lies in the optional header
  // before it.
  EXPECT_EQ(Get<UINT64>(Bytes(Loaded.Base(), Loaded.Base() + L.Sections),
                        L.Field(offsetof(OptionalHeader64, ImageBase))),
            (UINT64)(UINTN)Loaded.Base());
}

// Checks the 32-bit image by its memory alone and never calls its entry point.
TEST_F(PeLoaderTest, Pe32HighLowFixupsMoveByTheBaseDifference) {
  Image Loaded;
  CheckResult Result = Load(Pe32.data(), Pe32.size(), kMachineIa32, Loaded);
  ASSERT_EQ(Result.Status, EFI_SUCCESS) << ProblemText(Result.Why);
  // A HIGHLOW fixup stores 32 bits, so the entire image has to lie below 4 GiB.
  EXPECT_LT((UINT64)(UINTN)Loaded.Base() + Loaded.Size(), 0x100000000ULL);
  // The difference is taken modulo 2^32, so a base below the preferred one works too. With base
  // 0x10000 and preferred base 0x400000, Delta is 0xFFC10000, and a word 0x401000 becomes 0x11000.
  UINT32 Delta = (UINT32)((UINTN)Loaded.Base() - Result.Info.PreferredBase);
  // With no difference, every comparison below would pass even if no fixup had been applied.
  ASSERT_NE(Delta, 0u);

  // Walk the file's own relocation table and compare every fixed word with
  // the file's word at the same place.
  size_t Pe = Get<UINT32>(Pe32, kDosLfanewOffset);
  size_t Optional = Pe + 4 + sizeof(FileHeader);
  DataDirectory Relocs = Get<DataDirectory>(
      Pe32, Optional + sizeof(OptionalHeader32) + kDirectoryBaseRelocation * sizeof(DataDirectory));
  size_t Sections =
      Optional + Get<UINT16>(Pe32, Pe + 4 + offsetof(FileHeader, SizeOfOptionalHeader));
  // Turns an image address into a file offset. For a section at 0x3000 with raw data at 0x1200,
  // address 0x3010 gives 0x1210. An address in no section gives 0.
  auto FileOffsetOf = [&](UINT32 Rva) -> size_t {
    for (UINT16 I = 0; I < Get<UINT16>(Pe32, Pe + 4 + offsetof(FileHeader, NumberOfSections));
         I++) {
      SectionHeader S = Get<SectionHeader>(Pe32, Sections + I * sizeof(SectionHeader));
      // Bounded by the raw size, since memory beyond it has no bytes in the file to compare with.
      if (Rva >= S.VirtualAddress && Rva < S.VirtualAddress + S.SizeOfRawData) {
        return S.PointerToRawData + (Rva - S.VirtualAddress);
      }
    }
    return 0;
  };
  size_t Block = FileOffsetOf(Relocs.VirtualAddress);
  size_t End = Block + Relocs.Size;
  unsigned Checked = 0;
  while (Block < End) {
    BaseRelocationBlock Header = Get<BaseRelocationBlock>(Pe32, Block);
    // SizeOfBlock counts the 8-byte header as well as the 2-byte entries, so a block of 12 bytes
    // holds two entries.
    for (size_t E = Block + sizeof(Header); E < Block + Header.SizeOfBlock; E += 2) {
      UINT16 Entry = Get<UINT16>(Pe32, E);
      // The top four bits are the type and the low twelve the offset in the page: 0x3010 is type 3
      // at offset 0x10. Other types, such as the padding that fills up a block, move nothing here.
      if ((Entry >> 12) != kRelBasedHighLow) {
        continue;
      }
      UINT32 Rva = Header.PageRva + (Entry & 0xFFF);
      UINT32 Before = Get<UINT32>(Pe32, FileOffsetOf(Rva));
      UINT32 After;
      // Loaded memory is indexed by the image address itself, whereas the file needs FileOffsetOf.
      std::memcpy(&After, Loaded.Base() + Rva, sizeof(After));
      EXPECT_EQ(After, Before + Delta) << "fixup at 0x" << std::hex << Rva;
      Checked++;
    }
    // A zero size would loop here forever, but Load refuses such a block, as the mutation table
    // checks, and it has succeeded above.
    Block += Header.SizeOfBlock;
  }
  // Guards against a walk that found no fixup and so compared nothing.
  EXPECT_GE(Checked, 1u);
}

// Holds two copies at once, then releases one: the other must still run and reach its own global.
TEST_F(PeLoaderTest, EachLoadIsAFreshCopy) {
  Image First, Second;
  ASSERT_EQ(Load(Pe64.data(), Pe64.size(), kMachineX64, First).Status, EFI_SUCCESS);
  ASSERT_EQ(Load(Pe64.data(), Pe64.size(), kMachineX64, Second).Status, EFI_SUCCESS);
  EXPECT_NE(First.Base(), Second.Base());
  auto Entry = (EFI_IMAGE_ENTRY_POINT)Second.EntryPoint();
  First.Release();
  EXPECT_EQ(Entry(nullptr, nullptr), (EFI_STATUS)kFixtureValue);
}

// One way to damage a good file, with the reason and status the loader must give for it.
struct Mutation {
  const char *Name;
  std::function<void(Bytes &, const Layout &)> Apply;
  Problem Why;
  EFI_STATUS Status;
};

// Written for the x64 fixture, which is otherwise valid, so the reason can only come from the
// change made. Malformed files answer EFI_LOAD_ERROR, well-formed ones that use something the
// loader does not take answer EFI_UNSUPPORTED.
const Mutation kMutations[] = {
    {"no MZ", [](Bytes &F, const Layout &) { F[0] = 'X'; }, Problem::DosMagic, EFI_LOAD_ERROR},
    {"e_lfanew past the end",
     [](Bytes &F, const Layout &) { Put<UINT32>(F, kDosLfanewOffset, (UINT32)F.size() - 8); },
     Problem::PeHeaderOutsideFile, EFI_LOAD_ERROR},
    {"e_lfanew wraps",
     [](Bytes &F, const Layout &) { Put<UINT32>(F, kDosLfanewOffset, 0xFFFFFFFE); },
     Problem::PeHeaderOutsideFile, EFI_LOAD_ERROR},
    {"no PE signature", [](Bytes &F, const Layout &L) { F[L.Pe + 1] = 'X'; }, Problem::PeSignature,
     EFI_LOAD_ERROR},
    {"wrong machine", [](Bytes &F, const Layout &L) { Put<UINT16>(F, L.Coff, kMachineIa32); },
     Problem::MachineUnsupported, EFI_UNSUPPORTED},
    {"optional header shorter than its fixed part",
     [](Bytes &F, const Layout &L) {
       // The fixed part of a PE32+ optional header is 112 bytes, so 100 cuts into it.
       Put<UINT16>(F, L.Coff + offsetof(FileHeader, SizeOfOptionalHeader), 100);
     },
     Problem::OptionalHeaderTruncated, EFI_LOAD_ERROR},
    {"PE32 magic in a PE32+ file",
     [](Bytes &F, const Layout &L) { Put<UINT16>(F, L.Optional, kMagicPe32); },
     Problem::OptionalMagicMismatch, EFI_LOAD_ERROR},
    {"console subsystem",
     [](Bytes &F, const Layout &L) {
       Put<UINT16>(F, L.Field(offsetof(OptionalHeader64, Subsystem)), 3);
     },
     Problem::SubsystemUnsupported, EFI_UNSUPPORTED},
    {"seventeen data directories",
     [](Bytes &F, const Layout &L) {
       // The format defines sixteen.
       Put<UINT32>(F, L.Field(offsetof(OptionalHeader64, NumberOfRvaAndSizes)), 17);
     },
     Problem::DirectoryCountInvalid, EFI_LOAD_ERROR},
    {"section alignment not a power of two",
     [](Bytes &F, const Layout &L) {
       // 0x1800 has two bits set, 0x1000 and 0x800.
       Put<UINT32>(F, L.Field(offsetof(OptionalHeader64, SectionAlignment)), 0x1800);
     },
     Problem::SectionAlignmentInvalid, EFI_LOAD_ERROR},
    {"SizeOfImage zero",
     [](Bytes &F, const Layout &L) {
       Put<UINT32>(F, L.Field(offsetof(OptionalHeader64, SizeOfImage)), 0);
     },
     Problem::SizeOfImageInvalid, EFI_LOAD_ERROR},
    {"SizeOfImage 4 GiB",
     [](Bytes &F, const Layout &L) {
       Put<UINT32>(F, L.Field(offsetof(OptionalHeader64, SizeOfImage)), 0xFFFFF000);
     },
     Problem::SizeOfImageInvalid, EFI_LOAD_ERROR},
    {"SizeOfHeaders past the file",
     [](Bytes &F, const Layout &L) {
       Put<UINT32>(F, L.Field(offsetof(OptionalHeader64, SizeOfHeaders)), (UINT32)F.size() + 1);
     },
     Problem::SizeOfHeadersInvalid, EFI_LOAD_ERROR},
    {"no sections",
     [](Bytes &F, const Layout &L) {
       Put<UINT16>(F, L.Coff + offsetof(FileHeader, NumberOfSections), 0);
     },
     Problem::SectionCountInvalid, EFI_LOAD_ERROR},
    {"section table past the headers",
     [](Bytes &F, const Layout &L) {
       // Forty headers of 40 bytes need 1600 bytes, more than the fixture's headers leave room
       // for.
       Put<UINT16>(F, L.Coff + offsetof(FileHeader, NumberOfSections), 40);
     },
     Problem::SectionTableOutsideHeaders, EFI_LOAD_ERROR},
    {"section data past the end",
     [](Bytes &F, const Layout &L) {
       // The start is still inside the file and only the end runs past it, so a check of the
       // offset alone would miss this.
       Put<UINT32>(F, L.Section(F, ".data") + offsetof(SectionHeader, PointerToRawData),
                   (UINT32)F.size() - 16);
     },
     Problem::SectionRawDataOutsideFile, EFI_LOAD_ERROR},
    {"section data offset wraps",
     [](Bytes &F, const Layout &L) {
       // In 32 bits, 0xFFFFFF00 plus a size of 0x200 wraps to 0x100, which looks like a valid end.
       Put<UINT32>(F, L.Section(F, ".data") + offsetof(SectionHeader, PointerToRawData),
                   0xFFFFFF00);
     },
     Problem::SectionRawDataOutsideFile, EFI_LOAD_ERROR},
    {"section past SizeOfImage",
     [](Bytes &F, const Layout &L) {
       // Only the size in memory grows; the raw data stays within the file, so the earlier raw
       // data reason does not apply.
       Put<UINT32>(F, L.Section(F, ".data") + offsetof(SectionHeader, VirtualSize), 0x100000);
     },
     Problem::SectionOutsideImage, EFI_LOAD_ERROR},
    {"section over the headers",
     [](Bytes &F, const Layout &L) {
       Put<UINT32>(F, L.Section(F, ".text") + offsetof(SectionHeader, VirtualAddress), 0x200);
     },
     Problem::SectionOverlapsHeaders, EFI_LOAD_ERROR},
    {"overlapping sections",
     [](Bytes &F, const Layout &L) {
       // Eight bytes into .rdata, so both sections claim the same memory.
       Put<UINT32>(
           F, L.Section(F, ".data") + offsetof(SectionHeader, VirtualAddress),
           Get<UINT32>(F, L.Section(F, ".rdata") + offsetof(SectionHeader, VirtualAddress)) + 8);
     },
     Problem::SectionsOverlap, EFI_LOAD_ERROR},
    {"relocation directory outside every section",
     [](Bytes &F, const Layout &L) {
       // Moves the address and keeps the size. Depends on the fixture's layout: the range from
       // 0x4F00 must not fit in a section.
       Put<UINT32>(F, L.Directory(kDirectoryBaseRelocation), 0x4F00);
     },
     Problem::RelocationDirectoryInvalid, EFI_LOAD_ERROR},
    {"relocation block of size zero",
     [](Bytes &F, const Layout &L) { Put<UINT32>(F, RelocationBlockOffset(F, L) + 4, 0); },
     Problem::RelocationBlockInvalid, EFI_LOAD_ERROR},
    {"relocation block longer than the directory",
     [](Bytes &F, const Layout &L) { Put<UINT32>(F, RelocationBlockOffset(F, L) + 4, 0x1000); },
     Problem::RelocationBlockInvalid, EFI_LOAD_ERROR},
    {"relocation block for a page outside the image",
     [](Bytes &F, const Layout &L) { Put<UINT32>(F, RelocationBlockOffset(F, L), 0x7FFFF000); },
     Problem::RelocationTargetOutsideImage, EFI_LOAD_ERROR},
    {"relocation of an unsupported type",
     [](Bytes &F, const Layout &L) {
       size_t Entry = RelocationBlockOffset(F, L) + 8;
       // Replaces the type and keeps the page offset: 0xA010 becomes 0x1010.
       Put<UINT16>(F, Entry, (UINT16)((1 << 12) | (Get<UINT16>(F, Entry) & 0xFFF)));
     },
     Problem::RelocationTypeUnsupported, EFI_UNSUPPORTED},
    {"relocations stripped",
     [](Bytes &F, const Layout &L) {
       // Takes both changes: the directory is emptied and the file header declares the relocations
       // removed.
       Put<UINT32>(F, L.Directory(kDirectoryBaseRelocation) + 4, 0);
       Put<UINT16>(F, L.Coff + offsetof(FileHeader, Characteristics),
                   (UINT16)(Get<UINT16>(F, L.Coff + offsetof(FileHeader, Characteristics)) |
                            kFileRelocsStripped));
     },
     Problem::RelocationsStripped, EFI_UNSUPPORTED},
    {"import directory present",
     [](Bytes &F, const Layout &L) {
       Put<UINT32>(F, L.Directory(kDirectoryImport), 0x2000);
       Put<UINT32>(F, L.Directory(kDirectoryImport) + 4, 40);
     },
     Problem::ImportTablePresent, EFI_UNSUPPORTED},
    {"entry point zero",
     [](Bytes &F, const Layout &L) {
       // Zero would point at the headers, and is reported with the same reason as an address past
       // the end.
       Put<UINT32>(F, L.Field(offsetof(OptionalHeader64, AddressOfEntryPoint)), 0);
     },
     Problem::EntryPointOutsideImage, EFI_LOAD_ERROR},
    {"entry point past the image",
     [](Bytes &F, const Layout &L) {
       Put<UINT32>(F, L.Field(offsetof(OptionalHeader64, AddressOfEntryPoint)), 0x100000);
     },
     Problem::EntryPointOutsideImage, EFI_LOAD_ERROR},
};

// Check and Load must both refuse, and a refused Load must leave the Image object empty.
TEST_F(PeLoaderTest, EachDamagedHeaderIsRefusedForItsOwnReason) {
  for (const Mutation &M : kMutations) {
    SCOPED_TRACE(M.Name);
    Bytes File = Pe64;
    // The offsets come from the intact file, so a mutation that overwrites e_lfanew does not shift
    // them. Each mutation gets its own copy, so damage never adds up.
    M.Apply(File, Layout(Pe64));
    CheckResult Checked = Check(File.data(), File.size(), kMachineX64);
    EXPECT_EQ(Checked.Why, M.Why) << ProblemText(Checked.Why);
    EXPECT_EQ(Checked.Status, M.Status);
    Image Loaded;
    EXPECT_EQ(Load(File.data(), File.size(), kMachineX64, Loaded).Status, M.Status);
    EXPECT_FALSE(Loaded.Loaded());
  }
}

// The machine field decides before the optional header's format does. A null pointer with size
// zero is refused as a truncated DOS header.
TEST_F(PeLoaderTest, AnImageOfTheOtherFormatIsRefused) {
  EXPECT_EQ(Check(Pe32.data(), Pe32.size(), kMachineX64).Why, Problem::MachineUnsupported);
  EXPECT_EQ(Check(Pe64.data(), Pe64.size(), kMachineIa32).Why, Problem::MachineUnsupported);
  EXPECT_EQ(Check(nullptr, 0, kMachineX64).Why, Problem::DosHeaderTruncated);
}

// Tries every length from zero to one byte short of the whole, so losing even the last byte must
// be noticed. Each length copies the file again, so the time grows with the square of the
// fixture's size.
TEST_F(PeLoaderTest, NoTruncationOfAGoodFileLoads) {
  for (const Bytes *Good : {&Pe64, &Pe32}) {
    UINT16 Machine = Good == &Pe64 ? kMachineX64 : kMachineIa32;
    for (size_t Size = 0; Size < Good->size(); Size++) {
      // A copy of exactly Size bytes, so a read past it is a sanitizer error.
      Bytes Cut(Good->begin(), Good->begin() + Size);
      Image Loaded;
      CheckResult Result = Load(Cut.data(), Cut.size(), Machine, Loaded);
      // A cut must be reported as a malformed file, not as an unsupported one; the first cut that
      // is not ends the test.
      ASSERT_EQ(Result.Status, EFI_LOAD_ERROR)
          << "cut at " << Size << ": " << ProblemText(Result.Why);
    }
  }
}

}  // namespace
