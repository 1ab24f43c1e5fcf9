// Our loaded and relocated images against the memory image that pefile, an
// independent PE parser, computes for the same base: freshly linked PE32+
// and PE32 images, plus the deliverables of the PE builds when they exist.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "LibraryTest.h"
#include "PeImageBuilder.h"

#include <Library/PeCoffLib.h>

namespace fs = std::filesystem;
using PeTest::Bytes;

namespace {

Bytes ReadFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

std::string Quote(const std::string &Text) { return "'" + Text + "'"; }

class PeCoffPefileTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    char Template[] = "/tmp/pecoff-pefile-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Dir = Template;
  }
  void TearDown() override {
    std::error_code Ignored;
    fs::remove_all(Dir, Ignored);
    LibraryTest::TearDown();
  }

  int Oracle(const std::string &Arguments) {
    std::string Command = Quote(PEFILE_PYTHON) + " " + Quote(PEFILE_ORACLE) + " " + Arguments;
    return std::system(Command.c_str());
  }

  // Loads Image, relocates it for Base and compares with pefile's result.
  void Compare(const fs::path &Image, uint64_t Base) {
    SCOPED_TRACE(Image.string() + " at " + std::to_string(Base));
    Bytes File = ReadFile(Image);
    PE_IMAGE_BUFFER Buffer = {File.data(), File.size()};
    PE_IMAGE_CONTEXT Context = {};
    Context.ReadFunction = ReadImageBuffer;
    Context.ReadContext = &Buffer;
    ASSERT_EQ(GetPeImageInfo(&Context), EFI_SUCCESS);
    size_t Alignment = std::max<size_t>(Context.SectionAlignment, 64);
    size_t Room = (Context.LoadSize + Alignment - 1) / Alignment * Alignment;
    std::unique_ptr<uint8_t, decltype(&std::free)> Memory(
        static_cast<uint8_t *>(std::aligned_alloc(Alignment, Room)), &std::free);
    std::memset(Memory.get(), 0, Room);
    uint64_t Linked = Context.ImageAddress;
    Context.ImageAddress = reinterpret_cast<UINTN>(Memory.get());
    ASSERT_EQ(LoadPeImage(&Context), EFI_SUCCESS);
    Context.TargetAddress = Base;
    ASSERT_EQ(RelocatePeImage(&Context), EFI_SUCCESS);

    std::string Out = (Dir / "mapped").string();
    ASSERT_EQ(Oracle("map " + Quote(Image.string()) + " " + std::to_string(Base) + " " + Quote(Out)), 0);
    Bytes Expected = ReadFile(Out);
    ASSERT_EQ(Expected.size(), Context.LoadSize);

    // pefile keeps the linked base in the header; ours names the new one.
    Bytes Ours(Memory.get(), Memory.get() + Context.LoadSize);
    uint32_t Optional = Context.PeHeaderOffset + 24;
    bool Pe64 = PeTest::Get16(Ours.data() + Optional) == 0x20B;
    size_t BaseAt = Optional + (Pe64 ? 24 : 28);
    if (Pe64) {
      EXPECT_EQ(PeTest::Get64(Ours.data() + BaseAt), Base);
      PeTest::Put64(Ours, BaseAt, Linked);
    } else {
      EXPECT_EQ(PeTest::Get32(Ours.data() + BaseAt), static_cast<uint32_t>(Base));
      PeTest::Put32(Ours, BaseAt, static_cast<uint32_t>(Linked));
    }
    // pefile maps the file as whole pages: the rest of the header page and
    // the file padding behind each section's VirtualSize come from the file.
    // Neither belongs to the image; ours copies SizeOfHeaders bytes and each
    // section's VirtualSize, and leaves the rest zero.
    uint32_t FirstSection = static_cast<uint32_t>(Context.LoadSize);
    for (uint16_t Index = 0; Index < Context.NumberOfSections; Index++) {
      const uint8_t *Section = Ours.data() + Context.SectionTableOffset + 40 * Index;
      uint32_t VirtualSize = PeTest::Get32(Section + 8), Va = PeTest::Get32(Section + 12);
      uint32_t Raw = PeTest::Get32(Section + 16);
      FirstSection = std::min(FirstSection, Va);
      for (uint64_t At = uint64_t(Va) + VirtualSize; VirtualSize != 0 && At < uint64_t(Va) + Raw && At < Expected.size();
           At++) {
        Expected[At] = 0;
      }
    }
    for (size_t At = Context.SizeOfHeaders; At < FirstSection; At++) {
      Expected[At] = 0;
    }
    size_t Mismatch = 0;
    while (Mismatch < Ours.size() && Ours[Mismatch] == Expected[Mismatch]) {
      Mismatch++;
    }
    EXPECT_EQ(Mismatch, Ours.size()) << "first difference at offset " << Mismatch;

    Bytes Pdb = ReadFile(Out + ".pdb");
    std::string PdbPath = Context.PdbPath != nullptr ? std::string(Context.PdbPath) : "";
    EXPECT_EQ(PdbPath, std::string(Pdb.begin(), Pdb.end()));
  }

  // Describes, loads at Address and relocates for Base; the memory is
  // kept in Keep.
  PE_IMAGE_CONTEXT LoadAt(const Bytes &File, size_t Offset, uint64_t Base,
                          std::unique_ptr<uint8_t, decltype(&std::free)> &Keep) {
    PE_IMAGE_BUFFER Buffer = {File.data(), File.size()};
    PE_IMAGE_CONTEXT Context = {};
    Context.ReadFunction = ReadImageBuffer;
    Context.ReadContext = &Buffer;
    EXPECT_EQ(GetPeImageInfo(&Context), EFI_SUCCESS);
    size_t Room = (Context.LoadSize + Offset + 0xFFFF) / 0x10000 * 0x10000;
    Keep.reset(static_cast<uint8_t *>(std::aligned_alloc(0x10000, Room)));
    std::memset(Keep.get(), 0, Room);
    Context.ImageAddress = reinterpret_cast<UINTN>(Keep.get()) + Offset;
    EXPECT_EQ(LoadPeImage(&Context), EFI_SUCCESS);
    Context.TargetAddress = Base;
    EXPECT_EQ(RelocatePeImage(&Context), EFI_SUCCESS);
    Context.ReadContext = nullptr;
    return Context;
  }

  fs::path Dir;
};

} // namespace

TEST_F(PeCoffPefileTest, LinkedImagesMatchAtSeveralBases) {
  ASSERT_EQ(Oracle("build " + Quote(Dir.string())), 0);
  for (uint64_t Base : {0x180000000ull, 0x180010000ull, 0x00400000ull, 0xFFFF800012340000ull}) {
    Compare(Dir / "pe64.efi", Base);
  }
  for (uint64_t Base : {0x10000000ull, 0x10001000ull, 0x00820000ull, 0xFFF00000ull}) {
    Compare(Dir / "pe32.efi", Base);
  }
}

// The volume builder's TE form of each image, loaded and relocated for the
// same base, holds the same sections as the PE form StrippedSize - 40 lower.
TEST_F(PeCoffPefileTest, TeFormsMatchTheirPeImages) {
  ASSERT_EQ(Oracle("build " + Quote(Dir.string())), 0);
  for (const char *Name : {"pe64", "pe32"}) {
    SCOPED_TRACE(Name);
    std::string Pe = (Dir / (std::string(Name) + ".efi")).string();
    std::string Te = (Dir / (std::string(Name) + ".te")).string();
    ASSERT_EQ(Oracle("te " + Quote(Pe) + " " + Quote(Te)), 0);
    Bytes PeFile = ReadFile(Pe), TeFile = ReadFile(Te);
    const uint64_t Base = 0x00830000;
    std::unique_ptr<uint8_t, decltype(&std::free)> PeMemory(nullptr, &std::free), TeMemory(nullptr, &std::free);
    PE_IMAGE_CONTEXT PeImage = LoadAt(PeFile, 0, Base, PeMemory);
    uint64_t Adjust = PeTest::Get16(TeFile.data() + 6) - 40;
    PE_IMAGE_CONTEXT TeImage = LoadAt(TeFile, Adjust, Base + Adjust, TeMemory);
    ASSERT_TRUE(TeImage.TeImage);
    EXPECT_EQ(TeImage.EntryPoint - TeImage.ImageAddress + Adjust, PeImage.EntryPoint - PeImage.ImageAddress);
    EXPECT_EQ(TeImage.LoadSize + Adjust, PeImage.LoadSize);
    ASSERT_NE(TeImage.PdbPath, nullptr);
    EXPECT_STREQ(TeImage.PdbPath, PeImage.PdbPath);
    const uint8_t *PeBytes = PeMemory.get();
    const uint8_t *TeBytes = TeMemory.get() + Adjust;
    for (uint16_t Index = 0; Index < PeImage.NumberOfSections; Index++) {
      const uint8_t *Section = PeBytes + PeImage.SectionTableOffset + 40 * Index;
      uint32_t VirtualSize = PeTest::Get32(Section + 8), Va = PeTest::Get32(Section + 12);
      EXPECT_EQ(std::memcmp(PeBytes + Va, TeBytes + Va - Adjust, VirtualSize), 0) << "section " << Index;
    }
    EXPECT_EQ(PeTest::Get64(TeBytes + 16), Base);
  }
}

// The PE builds lie beside this host build, in the same build folder; the
// full test run builds them first, so missing images are a failure.
TEST_F(PeCoffPefileTest, DeliverablesOfThePeBuildsMatch) {
  for (const char *Build : {"x64", "ia32"}) {
    fs::path Images = fs::path(TESSEL_BUILD_FOLDER) / Build / "images";
    std::vector<fs::path> Found;
    std::error_code Error;
    for (fs::directory_iterator It(Images, Error), End; !Error && It != End; It.increment(Error)) {
      if (It->path().extension() == ".efi") {
        Found.push_back(It->path());
      }
    }
    std::sort(Found.begin(), Found.end());
    ASSERT_FALSE(Found.empty()) << "no PE images of the " << Build << " build in " << Images.string();
    // A few of each build keep the run short.
    Found.resize(std::min<size_t>(Found.size(), 4));
    for (const fs::path &Image : Found) {
      Compare(Image, 0x00900000);
      Compare(Image, 0x3FF00000);
    }
  }
}
