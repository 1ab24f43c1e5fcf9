// The core's image loading against a record with the real services table,
// whose section, file and page services are replaced by fakes over files
// the tests build: in place or copied, alignment, S3, failures, the
// load-file PPI instances, the machine and strip checks, and the security
// check.
#include <gtest/gtest.h>

#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Library/CpuLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/PrintLib.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "../../../../../TesselPkg/Library/BasePeCoffLib/Test/PeImageBuilder.h"
#include "../../Test/CoreRecord.h"
#include "../ImageInternal.h"

using namespace PeTest;

namespace {

const EFI_GUID kLoadFileGuid = EFI_PEI_LOAD_FILE_PPI_GUID;
const EFI_GUID kSecurityGuid = EFI_PEI_SECURITY2_PPI_GUID;
const EFI_GUID kModuleName = {0x1D5A6B27, 0x0F3C, 0x4E55, {0x9B, 0x11, 0x2A, 0x61, 0x7C, 0x30, 0x44, 0x8E}};

// A file with up to one TE and one PE32 section; each section's data lies
// on a 64 KB boundary (plus Offset), as XIP images in a volume would.
struct FakeFile {
  EFI_GUID Name = kModuleName;
  EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_PEIM;
  UINT32 AuthenticationStatus = 0;
  // The blocks come from aligned_alloc, so they need free as their deleter. A null pointer means
  // that the file has no such section.
  std::unique_ptr<uint8_t, decltype(&std::free)> Te{nullptr, &std::free};
  std::unique_ptr<uint8_t, decltype(&std::free)> Pe{nullptr, &std::free};
  size_t TeSize = 0, PeSize = 0;

  // Returns the address 64 KB into a zeroed block; the room below it holds the section header that
  // Fill writes. A Size of 0x5000 gives a block of 0x20000 bytes, since aligned_alloc wants a
  // multiple of the alignment. A second call on the same slot frees the first block, so pointers
  // into it die.
  static uint8_t *Room(std::unique_ptr<uint8_t, decltype(&std::free)> &Slot, size_t Size) {
    size_t Total = (0x10000 + Size + 0xFFFF) / 0x10000 * 0x10000;
    Slot.reset(static_cast<uint8_t *>(std::aligned_alloc(0x10000, Total)));
    std::memset(Slot.get(), 0, Total);
    return Slot.get() + 0x10000;
  }
  // The address the section's data will have: build the image for it.
  uint8_t *PlacePe(size_t Size) { PeSize = Size; return Room(Pe, Size); }
  // Only reserves the room and records the size. The caller then builds the image for the returned
  // address and writes it with Fill.
  uint8_t *PlaceTe(size_t Size) { TeSize = Size; return Room(Te, Size); }
  // Writes the 4-byte common section header just below Data, then the image. The 24-bit size
  // counts the header too: an image of 0x4000 bytes is stored as 0x4004, in the bytes 04 40 00.
  // FindSectionData3 hands out no size, so this header is where the loader can learn how far the
  // section reaches.
  static void Fill(uint8_t *Data, const Bytes &Image, UINT8 Type) {
    uint32_t Size = static_cast<uint32_t>(Image.size() + 4);
    Data[-4] = Size & 0xFF;
    Data[-3] = (Size >> 8) & 0xFF;
    Data[-2] = (Size >> 16) & 0xFF;
    Data[-1] = Type;
    std::memcpy(Data, Image.data(), Image.size());
  }
  // Gives null as long as nothing was placed, which the search fake turns into EFI_NOT_FOUND.
  uint8_t *TeData() { return Te ? Te.get() + 0x10000 : nullptr; }
  uint8_t *PeData() { return Pe ? Pe.get() + 0x10000 : nullptr; }
};

class ImageTest : public ::testing::Test {
 protected:
  // The service fakes are plain function pointers without a context argument, so they reach the
  // running test's switches and records through this pointer.
  static inline ImageTest *Current = nullptr;

  void SetUp() override {
    Host::ResetPlatform();
    // A failed assertion is recorded and execution goes on, so that a test can check both the
    // assertion's text and the status returned after it.
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    Current = this;
    TempRam.reset(static_cast<uint8_t *>(std::aligned_alloc(0x10000, kTempRamSize)));
    std::memset(TempRam.get(), 0, kTempRamSize);
    PeiCoreTest::StartCoreRecord(State, Sec, Idt, sizeof(Idt), TempRam.get(), kTempRamSize);
    // The four fakes go in after StartCoreRecord has set up the table. The other way round the
    // set-up could put the real services back.
    State.ServiceTable.FindSectionData3 = FindSectionData3;
    State.ServiceTable.FfsGetFileInfo = FfsGetFileInfo;
    State.ServiceTable.AllocatePages = AllocatePages;
    State.ServiceTable.FreePages = FreePages;
    // Drops what the set-up printed, so that a test reads only the messages of its own loads.
    Host::Machine::ClearDebugText();
  }
  void TearDown() override {
    Current = nullptr;
    Host::ResetPlatform();
  }

  static EFI_STATUS EFIAPI FindSectionData3(const EFI_PEI_SERVICES **, EFI_SECTION_TYPE Type, UINTN Instance,
                                            EFI_PEI_FILE_HANDLE Handle, VOID **Data, UINT32 *Auth) {
    auto *File = static_cast<FakeFile *>(Handle);
    uint8_t *Found = Type == EFI_SECTION_TE ? File->TeData() : Type == EFI_SECTION_PE32 ? File->PeData() : nullptr;
    // Each kind of section exists at most once, so only instance 0 can be found. On failure
    // neither output is written.
    if (Found == nullptr || Instance != 0) {
      return EFI_NOT_FOUND;
    }
    *Data = Found;
    *Auth = File->AuthenticationStatus;
    return EFI_SUCCESS;
  }
  // The name ends up in the load message, and the type decides which files stay in place on S3
  // resume.
  static EFI_STATUS EFIAPI FfsGetFileInfo(EFI_PEI_FILE_HANDLE Handle, EFI_FV_FILE_INFO *Info) {
    auto *File = static_cast<FakeFile *>(Handle);
    *Info = {};
    Info->FileName = File->Name;
    Info->FileType = File->Type;
    return EFI_SUCCESS;
  }
  // Pages at AllocationOffset past a 64 KB boundary.
  static EFI_STATUS EFIAPI AllocatePages(const EFI_PEI_SERVICES **, EFI_MEMORY_TYPE Type, UINTN Pages,
                                         EFI_PHYSICAL_ADDRESS *Memory) {
    if (Current->FailAllocation) {
      return EFI_OUT_OF_RESOURCES;
    }
    EXPECT_EQ(Type, EfiBootServicesCode);
    // The offset is added before rounding up, so the shifted range still ends inside the block.
    // Five pages at offset 0x3000 need 0x8000 bytes and get a block of 0x10000.
    size_t Size = Pages * EFI_PAGE_SIZE + Current->AllocationOffset;
    // The fixture owns the block until the test ends, so loaded images stay readable and a later
    // allocation cannot get the same address.
    auto &Block = Current->Pages.emplace_back(
        static_cast<uint8_t *>(std::aligned_alloc(0x10000, (Size + 0xFFFF) / 0x10000 * 0x10000)), &std::free);
    // A non-zero pattern shows up where the loader relies on fresh pages being zero or leaves
    // bytes unwritten.
    std::memset(Block.get(), 0xCC, Size);
    *Memory = reinterpret_cast<UINTN>(Block.get()) + Current->AllocationOffset;
    Current->LastPages = Pages;
    Current->LastAllocation = *Memory;
    return EFI_SUCCESS;
  }
  // Only notes the address. The block itself stays alive in Pages, so a test can still compare
  // addresses after a failed load.
  static EFI_STATUS EFIAPI FreePages(const EFI_PEI_SERVICES **, EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
    Current->Freed.push_back(Memory);
    return EFI_SUCCESS;
  }

  // The outputs start at zero, so a zero Image after a failure shows that no address was left
  // behind.
  struct Result {
    EFI_STATUS Status;
    EFI_PHYSICAL_ADDRESS Image = 0, Entry = 0;
    UINT64 Size = 0;
    UINT32 Auth = 0;
  };
  // Calls the core's loader directly, without the search through the load-file PPIs that
  // LoadPeimImage makes.
  Result Load(FakeFile &File) {
    Result R;
    R.Status = PeiLoadImageFromFile(&State, &File, &R.Image, &R.Size, &R.Entry, &R.Auth);
    return R;
  }

  // Looks for a piece of text in any recorded assertion, so the tests don't depend on the file
  // name or line around it.
  bool Asserted(const std::string &Text) {
    for (const std::string &A : Host::Machine::Assertions()) {
      if (A.find(Text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  static bool Contains(const std::string &Text, const std::string &Piece) {
    return Text.find(Piece) != std::string::npos;
  }

  static constexpr size_t kTempRamSize = 0x40000;
  PEI_DISPATCHER_STATE State;
  EFI_SEC_PEI_HAND_OFF Sec = {};
  std::unique_ptr<uint8_t, decltype(&std::free)> TempRam{nullptr, &std::free};
  alignas(16) uint8_t Idt[sizeof(UINTN) + 256] = {};
  std::deque<std::unique_ptr<uint8_t, decltype(&std::free)>> Pages;
  std::vector<EFI_PHYSICAL_ADDRESS> Freed;
  bool FailAllocation = false;
  size_t AllocationOffset = 0;
  // Stays 0 until the fake hands out pages, which is how tests prove that an image was not copied.
  UINTN LastPages = 0;
  EFI_PHYSICAL_ADDRESS LastAllocation = 0;
};

// A PE32+ image linked at Base: code at 0x1000, at 0x2000 a pointer to its
// entry (relocated by a DIR64 fixup), a CodeView record, and relocations.
ImageSpec Module(uint64_t Base, uint32_t Alignment = 0x1000, const std::vector<uint16_t> &Fixups = {0xA000}) {
  ImageSpec S;
  S.ImageBase = Base;
  S.SectionAlignment = Alignment;
  S.Entry = Alignment;
  SectionSpec Code;
  Code.Va = Alignment;
  Code.VirtualSize = 0x100;
  Code.Data = Bytes(0x100, 0xC3);
  S.Sections.push_back(Code);
  SectionSpec Data;
  Data.Va = 2 * Alignment;
  Bytes D(8, 0);
  // Holds the entry's linked address. After a load elsewhere it must hold the new address, which
  // shows whether the fixup was applied.
  Put64(D, 0, Base + Alignment);
  // The record follows the 8-byte pointer and the 28-byte debug entry, so with the default
  // alignment it lies at 0x2000 + 8 + 28 = 0x2024.
  Bytes Debug = CodeViewEntry(Data.Va + 8 + 28, 0, 0);
  Bytes Record = RsdsRecord("d:\\work\\Build\\X64\\Module\\DEBUG\\Module.dll");
  // Offset 16 of a debug directory entry is its SizeOfData. It is patched here because the record
  // is built after the entry that points to it.
  Put32(Debug, 16, static_cast<uint32_t>(Record.size()));
  Append(D, Debug);
  Append(D, Record);
  Data.Data = D;
  Data.VirtualSize = static_cast<uint32_t>(D.size());
  S.Sections.push_back(Data);
  S.Directories[kDirDebug][0] = Data.Va + 8;
  S.Directories[kDirDebug][1] = 28;
  SectionSpec Reloc;
  Reloc.Va = 3 * Alignment;
  // The block covers the page at the start of the data section, so a fixup's low 12 bits count
  // from there.
  Reloc.Data = RelocBlock(2 * Alignment, Fixups);
  Reloc.VirtualSize = static_cast<uint32_t>(Reloc.Data.size());
  S.Sections.push_back(Reloc);
  S.Directories[kDirRelocations][0] = Reloc.Va;
  S.Directories[kDirRelocations][1] = Reloc.VirtualSize;
  return S;
}

// The standard module, linked at its section's address.
void PutModule(FakeFile &File, uint32_t Alignment = 0x1000, const std::vector<uint16_t> &Fixups = {0xA000}) {
  size_t Size = BuildPe(Module(0, Alignment, Fixups)).size();
  uint8_t *At = File.PlacePe(Size);
  FakeFile::Fill(At, BuildPe(Module(reinterpret_cast<UINTN>(At), Alignment, Fixups)), EFI_SECTION_PE32);
}

} // namespace

TEST_F(ImageTest, RunsInPlaceBeforeMemoryAndIsCopiedAfter) {
  FakeFile File;
  PutModule(File);
  uint8_t *Data = File.PeData();

  Result InPlace = Load(File);
  ASSERT_EQ(InPlace.Status, EFI_SUCCESS);
  EXPECT_EQ(InPlace.Image, reinterpret_cast<UINTN>(Data));
  EXPECT_EQ(InPlace.Entry, reinterpret_cast<UINTN>(Data) + 0x1000);
  EXPECT_EQ(LastPages, 0u);

  // This flag alone turns the same file from an in-place run into a copy.
  State.PeiMemoryInstalled = TRUE;
  // A non-zero value shows that the section's authentication status is passed through to the
  // caller.
  File.AuthenticationStatus = 0x02;
  Host::Machine::ClearDebugText();
  Result Copied = Load(File);
  ASSERT_EQ(Copied.Status, EFI_SUCCESS);
  EXPECT_EQ(Copied.Image, LastAllocation);
  EXPECT_EQ(Copied.Entry, LastAllocation + 0x1000);
  EXPECT_EQ(Copied.Auth, 0x02u);
  // The last section starts at 0x3000 and is rounded up to the section alignment, which gives
  // 0x4000.
  EXPECT_EQ(Copied.Size, 0x4000u);
  auto *Image = reinterpret_cast<uint8_t *>(static_cast<UINTN>(Copied.Image));
  // The copy's pointer follows the copy, while the one in the file keeps its linked value:
  // relocation must not touch the source.
  EXPECT_EQ(Get64(Image + 0x2000), Copied.Image + 0x1000);
  EXPECT_EQ(Get64(Data + 0x2000), reinterpret_cast<UINTN>(Data) + 0x1000);

  std::string Text = Host::Machine::DebugText();
  CHAR8 Expected[160];
  // Both lines are matched as one string, so nothing may be printed between them. Module.efi comes
  // from the Module.dll path in the CodeView record.
  AsciiBufPrint(Expected, sizeof(Expected), "Loading PEIM %g\nLoading PEIM at 0x%11p EntryPoint=0x%11p Module.efi\n",
                &kModuleName, reinterpret_cast<VOID *>(static_cast<UINTN>(Copied.Image)),
                reinterpret_cast<VOID *>(static_cast<UINTN>(Copied.Entry)));
  EXPECT_TRUE(Contains(Text, reinterpret_cast<char *>(Expected))) << Text;
}

TEST_F(ImageTest, S3ResumeRunsEarlyModulesInPlace) {
  const struct {
    EFI_FV_FILETYPE Type;
    bool InPlace;
  } Cases[] = {{EFI_FV_FILETYPE_PEIM, true},
               {EFI_FV_FILETYPE_PEI_CORE, true},
               {EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER, true},
               {EFI_FV_FILETYPE_DRIVER, false}};
  // With memory installed these files would be copied, so the boot mode is what keeps them in
  // place. The plain driver is the counter-case that is copied even on S3 resume.
  State.PeiMemoryInstalled = TRUE;
  State.HobList->BootMode = BOOT_ON_S3_RESUME;
  for (const auto &Case : Cases) {
    FakeFile File;
    File.Type = Case.Type;
    PutModule(File);
    Result R = Load(File);
    ASSERT_EQ(R.Status, EFI_SUCCESS);
    // Compares two truth values: whether the image address is the section's own, and whether the
    // case expects that.
    EXPECT_EQ(R.Image == reinterpret_cast<UINTN>(File.PeData()), Case.InPlace) << int(Case.Type);
  }
}

TEST_F(ImageTest, ImageWithoutRelocationsStaysInPlaceAfterMemory) {
  FakeFile File;
  size_t Size = BuildPe(Module(0)).size();
  uint8_t *At = File.PlacePe(Size);
  ImageSpec S = Module(reinterpret_cast<UINTN>(At));
  // Module still adds its relocation section, so this case rests on the characteristics bit and
  // not on a missing directory.
  S.Characteristics |= EFI_IMAGE_FILE_RELOCS_STRIPPED;
  FakeFile::Fill(At, BuildPe(S), EFI_SECTION_PE32);
  State.PeiMemoryInstalled = TRUE;
  Result R = Load(File);
  ASSERT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Image, reinterpret_cast<UINTN>(At));
  // The image is recognised as fixed before any pages are requested, so none need to be given
  // back.
  EXPECT_EQ(LastPages, 0u);
  CHAR8 Expected[120];
  AsciiBufPrint(Expected, sizeof(Expected), "The image at 0x%08x without reloc section can't be loaded into memory\n",
                reinterpret_cast<UINTN>(At));
  EXPECT_TRUE(Contains(Host::Machine::DebugText(), reinterpret_cast<char *>(Expected)));
}

TEST_F(ImageTest, LargeSectionAlignmentIsPlacedOnItsBoundary) {
  FakeFile File;
  PutModule(File, 0x10000);
  State.PeiMemoryInstalled = TRUE;
  // With the block at B the pages start at B + 0x3000, and the first 64 KB boundary inside them is
  // B + 0x10000.
  AllocationOffset = 0x3000;  // pages that are not 64 KB aligned
  Result R = Load(File);
  ASSERT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Image % 0x10000, 0u);
  // One extra alignment's worth of pages guarantees a boundary with the whole image behind it. An
  // image of 0x40000 bytes takes 0x50000 bytes, or 0x50 pages.
  EXPECT_EQ(LastPages, (R.Size + 0x10000) / EFI_PAGE_SIZE);
  // These two bounds check that moving up to the boundary keeps the image inside the allocated
  // range at both ends.
  EXPECT_GE(R.Image, LastAllocation);
  EXPECT_LE(R.Image + R.Size, LastAllocation + LastPages * EFI_PAGE_SIZE);
  EXPECT_EQ(R.Entry, R.Image + 0x10000);
}

TEST_F(ImageTest, UnsupportedFixupFailsTheLoadAndFreesThePages) {
  FakeFile File;
  // The second fixup, 0x4008, is type 4 at offset 8, which the loader refuses. The DIR64 fixup
  // before it is valid, so the failure comes in the middle of relocating.
  PutModule(File, 0x1000, {0xA000, 0x4008});
  State.PeiMemoryInstalled = TRUE;
  Result R = Load(File);
  EXPECT_EQ(R.Status, EFI_UNSUPPORTED);
  EXPECT_TRUE(Asserted("!EFI_ERROR (Status)"));
  ASSERT_EQ(Freed.size(), 1u);
  EXPECT_EQ(Freed[0], LastAllocation);
  // The caller must not be left with an address inside pages that were just freed.
  EXPECT_EQ(R.Image, 0u);
}

// A failed load hands back exactly the pages it took: their start, not the
// image's aligned address inside them, and nothing when it took none.
TEST_F(ImageTest, FailedLoadFreesThePagesItAllocated) {
  State.PeiMemoryInstalled = TRUE;
  // Aligned up inside the pages, then a fixup the loader refuses.
  {
    FakeFile File;
    PutModule(File, 0x10000, {0xA000, 0x4008});
    // Makes the two candidate addresses differ: the pages start at B + 0x3000 and the image at B +
    // 0x10000, so freeing the image's address would fail the check below.
    AllocationOffset = 0x3000;
    EXPECT_EQ(Load(File).Status, EFI_UNSUPPORTED);
    ASSERT_EQ(Freed.size(), 1u);
    EXPECT_EQ(Freed[0], LastAllocation);
  }
  // Loaded into pages, but of a machine the early phase does not run.
  {
    // The fixture is shared by the three blocks, so the list is emptied to count only this block's
    // frees. AllocationOffset keeps its 0x3000.
    Freed.clear();
    FakeFile File;
    ImageSpec S = Module(0);
    S.Machine = IMAGE_FILE_MACHINE_EBC;
    uint8_t *At = File.PlacePe(BuildPe(S).size());
    // Rebuilt rather than patched, because the base is stored both in the header and in the data
    // section's pointer. The machine must then be set again.
    S = Module(reinterpret_cast<UINTN>(At));
    S.Machine = IMAGE_FILE_MACHINE_EBC;
    FakeFile::Fill(At, BuildPe(S), EFI_SECTION_PE32);
    Result R = Load(File);
    EXPECT_EQ(R.Status, EFI_UNSUPPORTED);
    EXPECT_EQ(R.Image, 0u);
    ASSERT_EQ(Freed.size(), 1u);
    EXPECT_EQ(Freed[0], LastAllocation);
  }
  // No pages to be had, and the image does not fit its section in place.
  {
    Freed.clear();
    FailAllocation = true;
    FakeFile File;
    ImageSpec S = Module(0);
    // The header claims 0x8000 bytes while the sections end at 0x4000. Without padding the file
    // stays shorter than the claim, so an in-place image would reach past its section.
    S.SizeOfImage = 0x8000;
    S.PadToImage = false;
    uint8_t *At = File.PlacePe(BuildPe(S).size());
    S.ImageBase = reinterpret_cast<UINTN>(At);
    FakeFile::Fill(At, BuildPe(S), EFI_SECTION_PE32);
    EXPECT_EQ(Load(File).Status, EFI_LOAD_ERROR);
    // A free here would hand back memory that was never allocated, such as the section's own
    // address.
    EXPECT_TRUE(Freed.empty());
  }
}

TEST_F(ImageTest, SectionChoiceAndItsFailures) {
  // A TE section wins over a PE32 section.
  {
    FakeFile File;
    // The file also gets a valid PE32 section, so the result shows a preference and not merely the
    // only choice.
    PutModule(File);
    Bytes Pe = BuildPe(Module(0));
    Bytes Te = ToTe(Pe);
    uint8_t *At = File.PlaceTe(Te.size());
    // Offset 6 of a TE header is its StrippedSize, and 40 is the header's own length. With 0x200
    // bytes stripped, Adjust is 0x1D8 and the address 0x1000 lies 0xE28 bytes into the section.
    UINT64 Adjust = Get16(Te.data() + 6) - 40;
    // Linking at the section's address minus Adjust makes every linked address match where the
    // byte really lies, so no relocation is needed in place.
    FakeFile::Fill(At, ToTe(BuildPe(Module(reinterpret_cast<UINTN>(At) - Adjust))), EFI_SECTION_TE);
    Result R = Load(File);
    ASSERT_EQ(R.Status, EFI_SUCCESS);
    // The image address is the start of the TE data, while the entry has to allow for the stripped
    // headers.
    EXPECT_EQ(R.Image, reinterpret_cast<UINTN>(At));
    EXPECT_EQ(R.Entry, reinterpret_cast<UINTN>(At) + 0x1000 - Adjust);
  }
  // No image section: the search's error, no message.
  {
    FakeFile File;
    Host::Machine::ClearDebugText();
    EXPECT_EQ(Load(File).Status, EFI_NOT_FOUND);
    EXPECT_EQ(Host::Machine::DebugText(), "");
  }
  // In place an image may not reach past its section.
  {
    FakeFile File;
    ImageSpec S = Module(0);
    S.SizeOfImage = 0x8000;
    S.PadToImage = false;
    size_t Size = BuildPe(S).size();
    uint8_t *At = File.PlacePe(Size);
    S.ImageBase = reinterpret_cast<UINTN>(At);
    FakeFile::Fill(At, BuildPe(S), EFI_SECTION_PE32);
    EXPECT_EQ(Load(File).Status, EFI_LOAD_ERROR);
  }
  // No pages: the movable image runs in place, relocated there.
  {
    FakeFile File;
    size_t Size = BuildPe(Module(0)).size();
    uint8_t *At = File.PlacePe(Size);
    // Linked far from where it lies, so running it here is possible only after relocation.
    FakeFile::Fill(At, BuildPe(Module(0x7000000)), EFI_SECTION_PE32);
    // Set only in this last block: the blocks above rely on memory not being installed yet.
    State.PeiMemoryInstalled = TRUE;
    FailAllocation = true;
    Result R = Load(File);
    ASSERT_EQ(R.Status, EFI_SUCCESS);
    EXPECT_EQ(R.Image, reinterpret_cast<UINTN>(At));
    // The pointer was built as 0x7001000, so a match proves that the fixup was applied to the
    // section itself.
    EXPECT_EQ(Get64(At + 0x2000), reinterpret_cast<UINTN>(At) + 0x1000);
    EXPECT_TRUE(Asserted("!WantsPages || AtLinkedAddress")) << "it was not linked for its place";
  }
}

namespace {

// A load-file PPI that hands out a fixed image.
struct TestLoadFile {
  // Must stay the first member: LoadFile receives only the address of the PPI and casts it back to
  // the whole object.
  EFI_PEI_LOAD_FILE_PPI Ppi = {&TestLoadFile::LoadFile};
  Bytes Image;
  int Calls = 0;
  static EFI_STATUS EFIAPI LoadFile(const EFI_PEI_LOAD_FILE_PPI *This, EFI_PEI_FILE_HANDLE, EFI_PHYSICAL_ADDRESS *Address,
                                    UINT64 *Size, EFI_PHYSICAL_ADDRESS *Entry, UINT32 *Auth) {
    auto *Self = reinterpret_cast<TestLoadFile *>(const_cast<EFI_PEI_LOAD_FILE_PPI *>(This));
    // Counts the calls, so a test can tell whether the search really reached this instance.
    Self->Calls++;
    *Address = reinterpret_cast<UINTN>(Self->Image.data());
    *Size = Self->Image.size();
    *Entry = *Address + 0x1000;
    *Auth = 0x0A;
    return EFI_SUCCESS;
  }
};

// Answers with whatever the test has set. As in TestLoadFile, the PPI has to be the first member
// for the cast from This to work.
struct TestSecurity {
  EFI_PEI_SECURITY2_PPI Ppi = {&TestSecurity::Authenticate};
  EFI_STATUS Status = EFI_SUCCESS;
  BOOLEAN Defer = FALSE;
  static EFI_STATUS EFIAPI Authenticate(const EFI_PEI_SERVICES **, const EFI_PEI_SECURITY2_PPI *This, UINT32,
                                        EFI_PEI_FV_HANDLE, EFI_PEI_FILE_HANDLE, BOOLEAN *Defer) {
    auto *Self = reinterpret_cast<const TestSecurity *>(This);
    *Defer = Self->Defer;
    return Self->Status;
  }
};

} // namespace

TEST_F(ImageTest, EveryLoadFilePpiIsTriedInTurn) {
  PeiInstallLoadFilePpi(&State);
  TestLoadFile Other;
  Other.Image = BuildPe(Module(0x10000000));
  EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                       const_cast<EFI_GUID *>(&kLoadFileGuid), &Other.Ppi};
  FakeFile Empty;  // the core's instance finds no image in it
  EFI_PHYSICAL_ADDRESS Entry = 0;
  UINT32 Auth = 0;
  // With only the core's own instance installed, its EFI_NOT_FOUND becomes the result of the whole
  // search.
  EXPECT_EQ(LoadPeimImage(&State, &Empty, PEIM_LOAD_NORMAL, &Entry, &Auth), EFI_NOT_FOUND);
  ASSERT_EQ(PeiInstallPpi(PeiServicesOf(&State), &Descriptor), EFI_SUCCESS);

  // The core's instance still fails for the empty file, so success means that the search went on
  // to the second one.
  ASSERT_EQ(LoadPeimImage(&State, &Empty, PEIM_LOAD_NORMAL, &Entry, &Auth), EFI_SUCCESS);
  EXPECT_EQ(Other.Calls, 1);
  EXPECT_EQ(Entry, reinterpret_cast<UINTN>(Other.Image.data()) + 0x1000);
  EXPECT_EQ(Auth, 0x0Au);
  // The image still has its relocations here, so shadow mode accepts it. The same call is refused
  // below once the stripped bit is set.
  EXPECT_EQ(LoadPeimImage(&State, &Empty, PEIM_LOAD_SHADOW, &Entry, &Auth), EFI_SUCCESS);

  // The image the PPI hands back must be movable in shadow mode and of a
  // machine this build runs.
  Put16(Other.Image, kPeOffset + 22, Get16(Other.Image.data() + kPeOffset + 22) | EFI_IMAGE_FILE_RELOCS_STRIPPED);
  // Characteristics lies 22 bytes past the PE signature's start: 4 for the signature and 18 into
  // the file header. The bit matters only to a shadow load, so a normal load still succeeds.
  EXPECT_EQ(LoadPeimImage(&State, &Empty, PEIM_LOAD_NORMAL, &Entry, &Auth), EFI_SUCCESS);
  EXPECT_EQ(LoadPeimImage(&State, &Empty, PEIM_LOAD_SHADOW, &Entry, &Auth), EFI_UNSUPPORTED);
  EXPECT_TRUE(Asserted("!IsStrip"));
  // The machine field follows the 4-byte signature. The stripped bit is still set, but a normal
  // load ignores it, so the refusal below is due to the machine alone.
  Put16(Other.Image, kPeOffset + 4, IMAGE_FILE_MACHINE_ARM64);
  EXPECT_EQ(LoadPeimImage(&State, &Empty, PEIM_LOAD_NORMAL, &Entry, &Auth), EFI_UNSUPPORTED);
  EXPECT_TRUE(Asserted("PeiImageMachineRuns"));
}

TEST_F(ImageTest, CoreLoadFilePpiIsInstalledAndReplaced) {
  PeiInstallLoadFilePpi(&State);
  ASSERT_NE(State.LoadFileDescriptor, nullptr);
  // The flags are the end-of-list bit, 0x80000000, plus the PPI bit, 0x10.
  EXPECT_EQ(State.LoadFileDescriptor->Flags, 0x80000010u);
  VOID *Ppi = nullptr;
  ASSERT_EQ(PeiLocatePpi(PeiServicesOf(&State), &kLoadFileGuid, 0, nullptr, &Ppi), EFI_SUCCESS);
  EXPECT_EQ(static_cast<EFI_PEI_LOAD_FILE_PPI *>(Ppi)->LoadFile, &LoadImageFromFile);

  // As if installed by the copy in the volume: the shadowed copy replaces it.
  EFI_PEI_LOAD_FILE_PPI Old = {nullptr};
  EFI_PEI_PPI_DESCRIPTOR OldDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                          const_cast<EFI_GUID *>(&kLoadFileGuid), &Old};
  // The PPI database and the record must both name the old descriptor before the reinstall, as
  // they would after an installation by another copy of the core.
  ASSERT_EQ(PeiReInstallPpi(PeiServicesOf(&State), State.LoadFileDescriptor, &OldDescriptor), EFI_SUCCESS);
  State.LoadFileDescriptor = &OldDescriptor;
  PeiReinstallLoadFilePpi(&State);
  EXPECT_NE(State.LoadFileDescriptor, &OldDescriptor);
  ASSERT_EQ(PeiLocatePpi(PeiServicesOf(&State), &kLoadFileGuid, 0, nullptr, &Ppi), EFI_SUCCESS);
  EXPECT_EQ(static_cast<EFI_PEI_LOAD_FILE_PPI *>(Ppi)->LoadFile, &LoadImageFromFile);
  // No second instance may exist: the old entry was replaced, not kept beside the new one.
  EXPECT_EQ(PeiLocatePpi(PeiServicesOf(&State), &kLoadFileGuid, 1, nullptr, &Ppi), EFI_NOT_FOUND);

  // The member finds the record through the services pointer.
  FakeFile File;
  PutModule(File);
  EFI_PHYSICAL_ADDRESS Address = 0, Entry = 0;
  UINT32 Auth = 0;
  // No state is passed in, and both the PPI pointer and the size output may be null.
  EXPECT_EQ(LoadImageFromFile(nullptr, &File, &Address, nullptr, &Entry, &Auth), EFI_SUCCESS);
  EXPECT_EQ(Address, reinterpret_cast<UINTN>(File.PeData()));
}

TEST_F(ImageTest, SecurityCheckWithoutAndWithThePlatformsPpi) {
  // Without a security PPI unsigned images run (EFI_NOT_FOUND): a policy.
  const std::pair<UINT32, EFI_STATUS> Plain[] = {
      {0x00, EFI_NOT_FOUND}, {0x02, EFI_NOT_FOUND}, {0x0A, EFI_SECURITY_VIOLATION},
      {0x06, EFI_SECURITY_VIOLATION}, {0x08, EFI_NOT_FOUND}, {0x01, EFI_NOT_FOUND}};
  // Bit 0x02 marks a signed image, 0x04 one not tested and 0x08 a failed test. Only signed images
  // with one of the other two are refused: 0x0A and 0x06 are violations, while 0x08 without the
  // signed bit is not.
  for (auto [Auth, Expected] : Plain) {
    EXPECT_EQ(CheckImageAuthentication(&State, Auth, nullptr, nullptr), Expected) << Auth;
  }

  // The first security PPI installed is the one asked.
  PeiRegisterSecurityNotify(&State);
  TestSecurity First, Second;
  // The two PPIs answer differently, so the status also shows which of them was asked.
  First.Status = EFI_ACCESS_DENIED;
  EFI_PEI_PPI_DESCRIPTOR Descriptors[2] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID *>(&kSecurityGuid),
       &First.Ppi},
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID *>(&kSecurityGuid),
       &Second.Ppi}};
  ASSERT_EQ(PeiInstallPpi(PeiServicesOf(&State), &Descriptors[0]), EFI_SUCCESS);
  // The security notification is of the dispatch kind, so the record learns of the PPI only when
  // the pending notifications are run.
  RunPendingDispatchNotifications(&State);
  ASSERT_EQ(PeiInstallPpi(PeiServicesOf(&State), &Descriptors[1]), EFI_SUCCESS);
  RunPendingDispatchNotifications(&State);
  EXPECT_EQ(State.SecurityPpi, &First.Ppi);

  EXPECT_EQ(CheckImageAuthentication(&State, 0, nullptr, nullptr), EFI_ACCESS_DENIED);
  First.Status = EFI_SUCCESS;
  // The same 0x0A was a violation without a PPI. Once one is installed, its answer replaces the
  // built-in rule.
  EXPECT_EQ(CheckImageAuthentication(&State, 0x0A, nullptr, nullptr), EFI_SUCCESS);
  First.Defer = TRUE;
  // A deferred image must not run now, so the PPI's success is turned into a violation.
  EXPECT_EQ(CheckImageAuthentication(&State, 0, nullptr, nullptr), EFI_SECURITY_VIOLATION);
}

TEST_F(ImageTest, PrintedNameIsTheBaseNameOfTheSymbolFile) {
  // The name starts after the last slash of either kind and ends at its first dot, so dots in
  // directory names don't count. The 600-letter name is cut to 508, which with ".efi" makes 512
  // characters before the terminator.
  const std::pair<std::string, std::string> Cases[] = {
      {"c:\\build\\X64\\Foo.dll", "Foo.efi"},
      {"/build/ia32/Bar.debug", "Bar.efi"},
      {"Plain", "Plain.efi"},
      {"mixed\\dirs/x.y/Name.a.b", "Name.efi"},
      {"ends/with/", ".efi"},
      {std::string(600, 'n'), std::string(508, 'n') + ".efi"},
  };
  for (const auto &[Path, Name] : Cases) {
    CHAR8 Out[PEI_IMAGE_NAME_SIZE];
    PeiImageNameOf(Path.c_str(), Path.size() + 1, Out);
    EXPECT_EQ(std::string(Out), Name) << Path;
  }
  // Bounded by the record even without its terminator.
  CHAR8 Out[PEI_IMAGE_NAME_SIZE];
  // Only the 6 bytes "abc/de" belong to the record, so the letters after them must not be read
  // into the name.
  PeiImageNameOf("abc/defgh", 6, Out);
  EXPECT_EQ(std::string(Out), "de.efi");
}
