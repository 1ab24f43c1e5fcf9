// The PE/COFF and TE loader on small built images: the header checks and
// their error codes, section copies and zero fill, relocations of every
// supported type and the bounds of every fixup, CodeView records, the "HII"
// resource, and the TE arithmetic.
#include <cstdlib>
#include <functional>
#include <memory>

#include "LibraryTest.h"
#include "PeImageBuilder.h"

#include <Library/PeCoffLib.h>

using namespace PeTest;

namespace {

// A loaded image: the file, the context, and an aligned destination.
struct Loaded {
  // Buffer points into File and Context.ReadContext points at Buffer, so a Loaded must stay where
  // it was constructed: after a move, ReadContext would still name the old object's Buffer.
  Bytes File;
  PE_IMAGE_BUFFER Buffer = {};
  PE_IMAGE_CONTEXT Context = {};
  std::unique_ptr<uint8_t, decltype(&std::free)> Memory{nullptr, &std::free};
  // The constructor cannot return a status, so the result of GetPeImageInfo is kept here for the
  // test to check.
  EFI_STATUS InfoStatus = EFI_SUCCESS;

  explicit Loaded(Bytes F) : File(std::move(F)) {
    Buffer = {File.data(), File.size()};
    Context.ReadFunction = ReadImageBuffer;
    Context.ReadContext = &Buffer;
    InfoStatus = GetPeImageInfo(&Context);
  }

  // Loads at an address Offset bytes past a 64 KB boundary, over 0xCC.
  EFI_STATUS Load(size_t Offset = 0) {
    // aligned_alloc wants a size that is a multiple of the alignment, so the sum is rounded up to
    // whole 64 KB units: LoadSize 0x2000 at Offset 0x800 gives 0x127FF / 0x10000 = 1 unit.
    size_t Size = (Context.LoadSize + Offset + 0xFFFF) / 0x10000 * 0x10000;
    Memory.reset(static_cast<uint8_t *>(std::aligned_alloc(0x10000, Size)));
    // The fill is neither zero nor a value the test sections use, so a test can tell bytes the
    // loader zeroed from bytes it never wrote.
    std::memset(Memory.get(), 0xCC, Size);
    // Until here ImageAddress holds the linked base that GetPeImageInfo stored; LoadPeImage takes
    // it as the destination.
    Context.ImageAddress = reinterpret_cast<UINTN>(Memory.get()) + Offset;
    return LoadPeImage(&Context);
  }
  // Offset counts from the loaded image, not from the start of Memory. For a TE image the caller
  // first takes the stripped distance off an RVA. The pointer is only usable after Load.
  uint8_t *At(uint64_t Offset) { return reinterpret_cast<uint8_t *>(static_cast<UINTN>(Context.ImageAddress + Offset)); }
};

class PeCoffTest : public LibraryTest {};

// A PE32+ image with one code section at 0x1000 and room for data.
ImageSpec OneSection(uint32_t Size = 0x1000) {
  ImageSpec S;
  SectionSpec Code;
  Code.Va = 0x1000;
  Code.VirtualSize = Size;
  Code.Data = Bytes(Size, 0x90);
  S.Sections.push_back(Code);
  return S;
}

// Adds a section at Va holding Data, and points directory Dir at it.
void AddDirectorySection(ImageSpec &S, uint32_t Va, const Bytes &Data, int Dir = -1, uint32_t DirOffset = 0,
                         uint32_t DirSize = 0) {
  SectionSpec Sec;
  Sec.Va = Va;
  Sec.VirtualSize = static_cast<uint32_t>(Data.size());
  Sec.Data = Data;
  Sec.Characteristics = 0x40000040;
  S.Sections.push_back(Sec);
  // A negative Dir adds the section alone. DirSize 0 lets the directory cover the whole section; a
  // caller with more data behind the directory passes the shorter size, as the CodeView test does
  // with 28.
  if (Dir >= 0) {
    S.Directories[Dir][0] = Va + DirOffset;
    S.Directories[Dir][1] = DirSize != 0 ? DirSize : static_cast<uint32_t>(Data.size());
  }
}

struct HeaderCase {
  const char *Name;
  // Edits the bytes of a finished, valid file in place, so a case can hold values that the builder
  // would not produce.
  std::function<void(Bytes &)> Break;
  EFI_STATUS Status;
  UINT32 Code;
};

// File offset of the optional header: 4 bytes of signature and 20 bytes of file header follow
// kPeOffset.
constexpr uint32_t Opt = kPeOffset + 24;

} // namespace

TEST_F(PeCoffTest, GoodImagesAreDescribed) {
  for (bool Pe64 : {true, false}) {
    ImageSpec S = OneSection();
    S.Pe64 = Pe64;
    S.Machine = Pe64 ? 0x8664 : 0x014C;
    S.ImageBase = 0x20000000;
    Loaded L(BuildPe(S));
    ASSERT_EQ(L.InfoStatus, EFI_SUCCESS) << Pe64;
    EXPECT_EQ(L.Context.Machine, S.Machine);
    // Before loading, ImageAddress reports the base the image was linked for.
    EXPECT_EQ(L.Context.ImageAddress, 0x20000000u);
    EXPECT_EQ(L.Context.LoadSize, 0x2000u);
    EXPECT_EQ(L.Context.SizeOfHeaders, 0x400u);
    EXPECT_EQ(L.Context.SectionAlignment, 0x1000u);
    EXPECT_EQ(L.Context.PeHeaderOffset, kPeOffset);
    EXPECT_FALSE(L.Context.TeImage);
    // OneSection adds no relocation directory, yet this stays false: the flag follows the stripped
    // bit in Characteristics, which LoadChecksAddressAlignmentAndFit sets.
    EXPECT_FALSE(L.Context.NoRelocations);
  }
}

// Each case breaks one field of a good PE32+ image.
TEST_F(PeCoffTest, MalformedHeadersAreRefusedWithTheirCode) {
  // The offsets from Opt are those of the PE32+ layout. Its 16 directories end at 112 + 16 * 8 =
  // 240, so a header size of 240 - 8 cuts off the last one. The certificate range 0xFFFFF000 +
  // 0x2000 wraps in 32 bits and gets code 11, while 0x1800 + 0x1000 does not wrap and fails with
  // code 1 for leaving the file.
  const HeaderCase Cases[] = {
      {"no PE signature", [](Bytes &B) { B[kPeOffset] = 'X'; }, EFI_UNSUPPORTED, 3},
      {"unknown magic", [](Bytes &B) { Put16(B, Opt, 0x107); }, EFI_UNSUPPORTED, 3},
      {"17 directories", [](Bytes &B) { Put32(B, Opt + 108, 17); }, EFI_UNSUPPORTED, 11},
      {"optional header size", [](Bytes &B) { Put16(B, kPeOffset + 20, 240 - 8); }, EFI_UNSUPPORTED, 11},
      {"table past the headers", [](Bytes &B) { Put16(B, kPeOffset + 6, 40); }, EFI_UNSUPPORTED, 11},
      {"headers past the image", [](Bytes &B) { Put32(B, Opt + 60, 0x3000); }, EFI_UNSUPPORTED, 11},
      {"headers before the table", [](Bytes &B) { Put32(B, Opt + 60, 0x100); }, EFI_UNSUPPORTED, 11},
      {"alignment not a power of two", [](Bytes &B) { Put32(B, Opt + 32, 0x1800); }, EFI_UNSUPPORTED, 11},
      {"certificates wrap", [](Bytes &B) { Put32(B, Opt + 112 + 32, 0xFFFFF000); Put32(B, Opt + 112 + 36, 0x2000); },
       EFI_UNSUPPORTED, 11},
      {"certificates past the file", [](Bytes &B) { Put32(B, Opt + 112 + 32, 0x1800); Put32(B, Opt + 112 + 36, 0x1000); },
       EFI_UNSUPPORTED, 1},
      {"raw data inside the headers", [](Bytes &B) { Put32(B, SectionTableOffset(ImageSpec()) + 20, 0x200); },
       EFI_UNSUPPORTED, 11},
      {"raw data past the file", [](Bytes &B) { Put32(B, SectionTableOffset(ImageSpec()) + 16, 0x2000); },
       EFI_UNSUPPORTED, 1},
      {"raw data wraps", [](Bytes &B) { Put32(B, SectionTableOffset(ImageSpec()) + 20, 0xFFFFF000); },
       EFI_UNSUPPORTED, 11},
      {"truncated file", [](Bytes &B) { B.resize(200); }, EFI_UNSUPPORTED, 1},
      {"TE header behind a DOS header", [](Bytes &B) { Put16(B, kPeOffset, 0x5A56); }, EFI_UNSUPPORTED, 3},
      {"unknown machine", [](Bytes &B) { Put16(B, kPeOffset + 4, 0x1234); }, EFI_UNSUPPORTED, 6},
  };
  // A fresh file for each case keeps one broken field from hiding the next.
  for (const HeaderCase &Case : Cases) {
    Bytes File = BuildPe(OneSection());
    Case.Break(File);
    Loaded L(File);
    EXPECT_EQ(L.InfoStatus, Case.Status) << Case.Name;
    // The cases share one status, so only the error code shows which kind of check refused the
    // image.
    EXPECT_EQ(L.Context.ErrorCode, Case.Code) << Case.Name;
  }
}

TEST_F(PeCoffTest, ShortVirtualSizeIsCopiedAndTheRestZeroed) {
  ImageSpec S;
  SectionSpec Data;
  Data.Va = 0x1000;
  // The file supplies 0x1000 of these 0x3000 bytes. The image ends at 0x1000 + 0x3000 = 0x4000,
  // the LoadSize expected below.
  Data.VirtualSize = 0x3000;
  Data.Data = Bytes(0x1000, 0x5A);
  S.Sections.push_back(Data);
  S.PadToImage = false;
  Loaded L(BuildPe(S));
  ASSERT_EQ(L.InfoStatus, EFI_SUCCESS);
  ASSERT_EQ(L.Load(), EFI_SUCCESS);
  EXPECT_EQ(L.Context.LoadSize, 0x4000u);
  // Load filled the memory with 0xCC, so the zeros from 0x2000 on must have been written by the
  // loader.
  for (size_t I = 0; I < 0x3000; I++) {
    ASSERT_EQ(*L.At(0x1000 + I), I < 0x1000 ? 0x5A : 0) << I;
  }
  EXPECT_EQ(std::memcmp(L.At(0), L.File.data(), 0x400), 0);
}

TEST_F(PeCoffTest, RawDataLongerThanVirtualSizeIsCutToIt) {
  ImageSpec S;
  SectionSpec Data;
  Data.Va = 0x1000;
  Data.VirtualSize = 0x10;
  Data.Data = Bytes(0x200, 0x77);
  S.Sections.push_back(Data);
  Loaded L(BuildPe(S));
  ASSERT_EQ(L.Load(), EFI_SUCCESS);
  // The last byte inside VirtualSize 0x10 is copied, and the next one still holds the fill from
  // Load: the surplus file data is neither copied nor replaced by zeros.
  EXPECT_EQ(*L.At(0x100F), 0x77);
  EXPECT_EQ(*L.At(0x1010), 0xCC);
}

TEST_F(PeCoffTest, LoadChecksAddressAlignmentAndFit) {
  {
    Loaded L(BuildPe(OneSection()));
    // The destination lies 0x800 past a 64 KB boundary, which breaks the section alignment of
    // 0x1000.
    EXPECT_EQ(L.Load(0x800), EFI_INVALID_PARAMETER);
    EXPECT_EQ(L.Context.ErrorCode, 7u);
  }
  {
    ImageSpec S = OneSection();
    S.Characteristics |= 1;  // stripped
    Loaded L(BuildPe(S));
    EXPECT_TRUE(L.Context.NoRelocations);
    // Without relocations an image can only run at its linked base, and the block that Load
    // allocates lies elsewhere.
    EXPECT_EQ(L.Load(), EFI_INVALID_PARAMETER);
    EXPECT_EQ(L.Context.ErrorCode, 5u);
  }
  {
    // A section reaching past SizeOfImage.
    ImageSpec S = OneSection();
    // The section ends at 0x2000, past this size. Describing the image still succeeds; the misfit
    // shows up when the section is loaded.
    S.SizeOfImage = 0x1800;
    S.PadToImage = false;
    Loaded L(BuildPe(S));
    ASSERT_EQ(L.InfoStatus, EFI_SUCCESS);
    EXPECT_EQ(L.Load(), EFI_LOAD_ERROR);
    EXPECT_EQ(L.Context.ErrorCode, 8u);
  }
}

// The entry point is an address inside the loaded image: its last byte is
// the last one allowed.
TEST_F(PeCoffTest, EntryPointLiesInsideTheImage) {
  const struct {
    uint32_t Entry;
    EFI_STATUS Status;
  } Cases[] = {{0x1FFF, EFI_SUCCESS}, {0x2000, EFI_LOAD_ERROR}, {0x2001, EFI_LOAD_ERROR}};
  for (bool Pe64 : {true, false}) {
    for (const auto &C : Cases) {
      ImageSpec S = OneSection();
      S.Pe64 = Pe64;
      S.Machine = Pe64 ? 0x8664 : 0x014C;
      S.Entry = C.Entry;
      Loaded L(BuildPe(S));
      ASSERT_EQ(L.InfoStatus, EFI_SUCCESS);
      // The boundary cases are only meaningful if the image ends at exactly 0x2000, so that is
      // settled before loading.
      ASSERT_EQ(L.Context.LoadSize, 0x2000u) << "SizeOfImage";
      EXPECT_EQ(L.Load(), C.Status) << std::hex << C.Entry << " pe64 " << Pe64;
      if (C.Status == EFI_SUCCESS) {
        // EntryPoint is an absolute address in the loaded image, not the RVA from the header.
        EXPECT_EQ(L.Context.EntryPoint, L.Context.ImageAddress + C.Entry);
      } else {
        EXPECT_EQ(L.Context.ErrorCode, 5u);
      }
    }
  }
}

TEST_F(PeCoffTest, RuntimeDriverWithoutRelocationsIsCode4) {
  ImageSpec S = OneSection();
  S.Characteristics |= 1;
  S.Subsystem = 12;
  Bytes File = BuildPe(S);
  // The block comes first because its address has to be in the file before GetPeImageInfo reads
  // the linked base. A stripped image anywhere else is refused with code 5, as tested above, and
  // would not get as far as code 4.
  void *Block = std::aligned_alloc(0x1000, 0x2000);
  // Linked at the very address it is loaded to.
  Put64(File, ImageBaseOffset(S), reinterpret_cast<UINTN>(Block));
  Loaded L(File);
  // Loaded::Load would allocate a block of its own at another address, so the test calls
  // LoadPeImage directly.
  L.Context.ImageAddress = reinterpret_cast<UINTN>(Block);
  EXPECT_EQ(LoadPeImage(&L.Context), EFI_LOAD_ERROR);
  EXPECT_EQ(L.Context.ErrorCode, 4u);
  std::free(Block);
}

namespace {

// An image whose data section at 0x2000 holds values at 0x2000 + 8 * i and
// whose .reloc section at 0x3000 holds Blocks.
Loaded RelocatedImage(const Bytes &Blocks, bool Pe64 = true) {
  ImageSpec S = OneSection();
  S.Pe64 = Pe64;
  SectionSpec Data;
  Data.Va = 0x2000;
  Data.VirtualSize = 0x1000;
  Data.Data = Bytes(0x1000, 0);
  // One slot for each fixup width: 8 bytes at 0x2000, 4 at 0x2008, and 2 each at 0x2010 and
  // 0x2018. They do not overlap, so each fixup can be checked alone.
  Put64(Data.Data, 0x00, 0x1122334455667788ull);
  Put32(Data.Data, 0x08, 0x10001000);
  Put16(Data.Data, 0x10, 0x1234);
  Put16(Data.Data, 0x18, 0x1234);
  S.Sections.push_back(Data);
  AddDirectorySection(S, 0x3000, Blocks, kDirRelocations);
  // Returned as a temporary, the object is built directly in the caller's variable. Naming it
  // first could move it and leave ReadContext pointing at the old Buffer.
  return Loaded(BuildPe(S));
}

} // namespace

TEST_F(PeCoffTest, FixupsOfEveryTypeAddTheAdjustment) {
  // The top four bits of an entry are the type and the low twelve the offset in the page: 0xA000
  // is a 64-bit fixup at 0x2000, 0x3008 a 32-bit one at 0x2008, 0x1010 adds the high half and
  // 0x2018 the low half. The entry 0x0000 is padding that the walk skips.
  Bytes Blocks = RelocBlock(0x2000, {0xA000, 0x3008, 0x1010, 0x2018, 0x0000});
  Loaded L = RelocatedImage(Blocks);
  ASSERT_EQ(L.Load(), EFI_SUCCESS);
  // The target less the linked base 0x10000000, which is 0x113456789. The 32-bit field thus
  // becomes 0x10001000 + 0x13456789 = 0x23457789, the high half 0x1234 + 0x1345 = 0x2579 and the
  // low half 0x1234 + 0x6789 = 0x79BD.
  const uint64_t Adjust = 0x0000000123450000ull + 0x6789 - 0x10000000;
  L.Context.TargetAddress = 0x0000000123456789ull;
  uint8_t Log[64];
  std::memset(Log, 0xEE, sizeof(Log));
  L.Context.FixupData = Log;
  ASSERT_EQ(RelocatePeImage(&L.Context), EFI_SUCCESS);
  EXPECT_EQ(Get64(L.At(0x2000)), 0x1122334455667788ull + Adjust);
  EXPECT_EQ(Get32(L.At(0x2008)), static_cast<uint32_t>(0x10001000 + Adjust));
  EXPECT_EQ(Get16(L.At(0x2010)), static_cast<uint16_t>(0x1234 + (Adjust >> 16)));
  EXPECT_EQ(Get16(L.At(0x2018)), static_cast<uint16_t>(0x1234 + Adjust));
  // The rewritten base, and the log with each value at its own alignment.
  EXPECT_EQ(Get64(L.At(ImageBaseOffset(ImageSpec()))), 0x0000000123456789ull);
  EXPECT_EQ(L.Context.FixupDataSize, (Blocks.size() / 2) * 8);
  // The widths only fall, from 8 to 4 to 2, so with Log on an 8-byte boundary the values lie at 0,
  // 8, 12 and 14 with no padding between them.
  uint8_t *LogAt = Log;
  EXPECT_EQ(Get64(LogAt), 0x1122334455667788ull + Adjust);
  LogAt += 8;
  EXPECT_EQ(Get32(LogAt), static_cast<uint32_t>(0x10001000 + Adjust));
  LogAt += 4;
  EXPECT_EQ(Get16(LogAt), static_cast<uint16_t>(0x1234 + (Adjust >> 16)));
  EXPECT_EQ(Get16(LogAt + 2), static_cast<uint16_t>(0x1234 + Adjust));
}

TEST_F(PeCoffTest, BadRelocationsFailWithCode9) {
  struct Case {
    const char *Name;
    Bytes Blocks;
    EFI_STATUS Status;
  };
  Bytes ZeroSize = RelocBlock(0x2000, {0xA000});
  // Offset 4 of a block is its SizeOfBlock. With 0 there, a walk that trusted it would stay on the
  // same block forever.
  Put32(ZeroSize, 4, 0);
  Bytes PastDirectory = RelocBlock(0x2000, {0xA000});
  Put32(PastDirectory, 4, 0x100);
  Bytes Tail = RelocBlock(0x2000, {0xA000});
  // Four more bytes are only half of a block header, so the walk accepts the first block and fails
  // on reading the second.
  Tail.resize(Tail.size() + 4);
  const Case Cases[] = {
      {"type 4", RelocBlock(0x2000, {0x4000, 0x0000}), EFI_UNSUPPORTED},
      {"type 5", RelocBlock(0x2000, {0x5000}), EFI_UNSUPPORTED},
      {"block of size 0", ZeroSize, EFI_LOAD_ERROR},
      {"block past the directory", PastDirectory, EFI_LOAD_ERROR},
      {"header cut by the directory end", Tail, EFI_LOAD_ERROR},
      {"page outside the image", RelocBlock(0x5000, {0xA000}), EFI_LOAD_ERROR},
      // The page lies inside, the 8-byte field at its offset 0xFFC does not.
      {"field past the image end", RelocBlock(0x3000, {0xAFFC}), EFI_LOAD_ERROR},
      {"32-bit field past the end", RelocBlock(0x3000, {0x3FFE}), EFI_LOAD_ERROR},
      // e_lfanew: the headers checked at load must stay as they were.
      {"field in the headers", RelocBlock(0x0000, {0x303C}), EFI_LOAD_ERROR},
  };
  for (const Case &C : Cases) {
    Loaded L = RelocatedImage(C.Blocks);
    ASSERT_EQ(L.Load(), EFI_SUCCESS) << C.Name;
    // Any target other than the linked base 0x10000000 will do; an equal one would skip the blocks
    // and report success.
    L.Context.TargetAddress = 0x40000000;
    EXPECT_EQ(RelocatePeImage(&L.Context), C.Status) << C.Name;
    EXPECT_EQ(L.Context.ErrorCode, 9u) << C.Name;
  }
}

TEST_F(PeCoffTest, NoAdjustmentLeavesTheImageAlone) {
  // Type 4 is refused when blocks are walked, as the cases above show, so success here proves that
  // a zero adjustment never looks at them.
  Loaded L = RelocatedImage(RelocBlock(0x2000, {0x4000}));
  ASSERT_EQ(L.Load(), EFI_SUCCESS);
  L.Context.TargetAddress = 0x10000000;
  EXPECT_EQ(RelocatePeImage(&L.Context), EFI_SUCCESS);
  EXPECT_EQ(Get64(L.At(0x2000)), 0x1122334455667788ull);
}

TEST_F(PeCoffTest, CodeViewPathAndDebugDataBehindTheSections) {
  // In a section: the record's path.
  {
    ImageSpec S = OneSection();
    // The debug entry takes 28 bytes and the record follows it directly, hence the RVA 0x2000 +
    // 28. The record's size is filled in at offset 16 once the record is built.
    Bytes Debug = CodeViewEntry(0x2000 + 28, 0, 0);
    Bytes Record = RsdsRecord("c:\\build\\X64\\Module.dll");
    Put32(Debug, 16, static_cast<uint32_t>(Record.size()));
    Append(Debug, Record);
    AddDirectorySection(S, 0x2000, Debug, kDirDebug, 0, 28);
    Loaded L(BuildPe(S));
    ASSERT_EQ(L.InfoStatus, EFI_SUCCESS);
    EXPECT_EQ(L.Context.DebugEntryRva, 0x2000u);
    ASSERT_EQ(L.Load(), EFI_SUCCESS);
    ASSERT_NE(L.Context.PdbPath, nullptr);
    EXPECT_STREQ(L.Context.PdbPath, "c:\\build\\X64\\Module.dll");
    EXPECT_EQ(L.Context.CodeViewRecord, L.At(0x2000 + 28));
  }
  // Only in the file: loaded behind the last section, LoadSize grown.
  {
    ImageSpec S = OneSection();
    S.SizeOfImage = 0x3000;
    Bytes Record = RsdsRecord("/tmp/Other.debug");
    // The entry has no RVA, only a file offset. The loader must bring the record in itself and
    // write its new address back into the entry at offset 20.
    Bytes Debug = CodeViewEntry(0, 0x2800, static_cast<uint32_t>(Record.size()));
    AddDirectorySection(S, 0x2000, Debug, kDirDebug);
    Bytes File = BuildPe(S);
    Grow(File, 0x2800 + Record.size());
    std::memcpy(File.data() + 0x2800, Record.data(), Record.size());
    Loaded L(File);
    ASSERT_EQ(L.InfoStatus, EFI_SUCCESS);
    // The described size already includes the record, so a caller that allocates LoadSize bytes
    // has room for it.
    EXPECT_EQ(L.Context.LoadSize, 0x3000u + Record.size());
    ASSERT_EQ(L.Load(), EFI_SUCCESS);
    // The last section ends at 0x2000 + 28.
    EXPECT_EQ(Get32(L.At(0x2000 + 20)), 0x2000u + 28);
    ASSERT_NE(L.Context.PdbPath, nullptr);
    EXPECT_STREQ(L.Context.PdbPath, "/tmp/Other.debug");
  }
  // Too short for its signature.
  {
    ImageSpec S = OneSection();
    // An RSDS header is 24 bytes long, so a record of 20 cannot hold one, let alone a path.
    Bytes Debug = CodeViewEntry(0x2000 + 28, 0, 20);
    Append(Debug, RsdsRecord(""));
    AddDirectorySection(S, 0x2000, Debug, kDirDebug, 0, 28);
    Loaded L(BuildPe(S));
    EXPECT_EQ(L.Load(), EFI_UNSUPPORTED);
    EXPECT_EQ(L.Context.ErrorCode, 11u);
  }
}

namespace {

// Root -> named "HII" -> one id subdirectory -> one id subdirectory -> data.
Bytes HiiResources(uint32_t Va, uint16_t RootIds = 0) {
  // Each directory is a 16-byte header with 8-byte entries behind it, so the entry of the
  // directory at 0x20 lies at 0x30 and that of the one at 0x40 at 0x50. Bit 31 marks a name string
  // or a subdirectory; the 0x60 at the last level lacks it and so leads to a data entry.
  Bytes R(0x100, 0);
  Put16(R, 12, 1);  // one named entry
  Put16(R, 14, RootIds);
  Put32(R, 16, 0x80000000u | 0x80);  // name string at 0x80
  Put32(R, 20, 0x80000000u | 0x20);  // subdirectory at 0x20
  Put16(R, 0x20 + 14, 1);
  Put32(R, 0x30 + 4, 0x80000000u | 0x40);
  Put16(R, 0x40 + 14, 1);
  Put32(R, 0x50 + 4, 0x60);  // data entry at 0x60
  // The data entry holds an RVA, so Va is added here; the other offsets count from the start of
  // the resource directory.
  Put32(R, 0x60, Va + 0xC0);
  Put32(R, 0x64, 0x10);
  // A resource name is a count of 16-bit characters followed by the characters, without a
  // terminator.
  Put16(R, 0x80, 3);
  Put16(R, 0x82, 'H');
  Put16(R, 0x84, 'I');
  Put16(R, 0x86, 'I');
  return R;
}

} // namespace

TEST_F(PeCoffTest, HiiResourceIsFoundThroughTwoLevels) {
  ImageSpec S = OneSection();
  AddDirectorySection(S, 0x2000, HiiResources(0x2000), kDirResources);
  Loaded L(BuildPe(S));
  ASSERT_EQ(L.Load(), EFI_SUCCESS);
  EXPECT_EQ(L.Context.ResourceData, L.At(0x20C0));

  // Entry counts and offsets beyond the directory are refused.
  const std::pair<size_t, uint32_t> Breaks[] = {{14, 0x40}, {20, 0x800000F8u}, {16, 0x800000FFu}, {0x60, 0x7FFFFF00}};
  // The directory is 0x100 bytes long. An id count of 0x40 asks for 65 entries, far more than fit;
  // a subdirectory at 0xF8 needs 16 bytes and ends at 0x108; a name at 0xFF has no room for its
  // 2-byte length; and the data RVA 0x7FFFFF00 lies far outside the image.
  for (auto [At, Value] : Breaks) {
    ImageSpec Bad = OneSection();
    Bytes R = HiiResources(0x2000);
    // The count at offset 14 is 16 bits wide; a 32-bit store would also overwrite the name field
    // of the first entry.
    if (At == 14) {
      Put16(R, At, static_cast<uint16_t>(Value));
    } else {
      Put32(R, At, Value);
    }
    AddDirectorySection(Bad, 0x2000, R, kDirResources);
    Loaded B(BuildPe(Bad));
    EXPECT_EQ(B.Load(), EFI_UNSUPPORTED) << At;
    EXPECT_EQ(B.Context.ErrorCode, 11u) << At;
  }
}

TEST_F(PeCoffTest, TeImagesLoadAndRelocateAcrossTheStrippedHeaders) {
  ImageSpec S = OneSection();
  S.Pe64 = false;
  S.Machine = 0x014C;
  SectionSpec Data;
  Data.Va = 0x2000;
  Data.VirtualSize = 0x100;
  Data.Data = Bytes(0x100, 0);
  Put32(Data.Data, 0, 0x10001004);
  S.Sections.push_back(Data);
  AddDirectorySection(S, 0x3000, RelocBlock(0x2000, {0x3000}), kDirRelocations);
  Bytes Pe = BuildPe(S);
  Bytes Te = ToTe(Pe);
  Loaded L(Te);
  ASSERT_EQ(L.InfoStatus, EFI_SUCCESS);
  const uint32_t Stripped = SectionTableOffset(S);
  // The TE form drops everything in front of the section table and puts a 40-byte header there, so
  // each section lies this much lower than its RVA.
  const uint64_t Adjust = Stripped - 40;
  EXPECT_TRUE(L.Context.TeImage);
  EXPECT_EQ(L.Context.SizeOfHeaders, 0x1000u - Adjust);
  EXPECT_EQ(L.Context.ImageAddress, 0x10000000u + Adjust);
  // The last section holds one relocation block of 12 bytes: its 8-byte header, one entry and two
  // bytes of padding.
  EXPECT_EQ(L.Context.LoadSize, 0x300Cu - Adjust);
  ASSERT_EQ(L.Load(Adjust), EFI_SUCCESS);  // the PE base on a page
  EXPECT_EQ(L.Context.EntryPoint, L.Context.ImageAddress + 0x1000 - Adjust);
  EXPECT_EQ(std::memcmp(L.At(0x2000 - Adjust), Pe.data() + 0x2000, 0x100), 0);
  // RelocatePeImage takes Adjust off the target again, so the new base is 0x50000000 and the
  // adjustment 0x40000000. That turns the stored 0x10001004 into 0x50001004.
  L.Context.TargetAddress = 0x50000000 + Adjust;
  ASSERT_EQ(RelocatePeImage(&L.Context), EFI_SUCCESS);
  EXPECT_EQ(Get32(L.At(0x2000 - Adjust)), 0x50001004u);
  // The TE header keeps its base as 64 bits at offset 16, even for this 32-bit image.
  EXPECT_EQ(Get64(L.At(16)), 0x50000000u);
}

// A TE image's first relocation page starts in front of its stripped
// headers: fields behind the TE header in it are relocated, fields in front
// of it or inside it are refused.
TEST_F(PeCoffTest, TeFirstPageFixupsAreBoundedByTheTeHeader) {
  ImageSpec S = OneSection();
  S.Pe64 = false;
  S.Machine = 0x014C;
  const uint32_t Adjust = SectionTableOffset(S) - 40;
  const struct {
    const char *Name;
    uint16_t Offset;
    EFI_STATUS Status;
  } Cases[] = {{"behind the TE header", 0x800, EFI_SUCCESS},
               {"in front of the TE header", 0x3C, EFI_LOAD_ERROR},
               {"inside the TE header", uint16_t(Adjust + 8), EFI_LOAD_ERROR}};
  for (const auto &C : Cases) {
    // Works on a copy, since adding to S would pile up a section at 0x3000 with every case.
    ImageSpec T = S;
    AddDirectorySection(T, 0x3000, RelocBlock(0x0000, {uint16_t(0x3000 | C.Offset)}), kDirRelocations);
    Loaded L(ToTe(BuildPe(T)));
    ASSERT_EQ(L.InfoStatus, EFI_SUCCESS) << C.Name;
    ASSERT_EQ(L.Load(Adjust), EFI_SUCCESS) << C.Name;
    L.Context.TargetAddress = 0x50000000 + Adjust;
    EXPECT_EQ(RelocatePeImage(&L.Context), C.Status) << C.Name;
  }
}

TEST_F(PeCoffTest, TeHeaderArithmeticIsBounded) {
  Bytes Te = ToTe(BuildPe(OneSection()));
  struct Case {
    const char *Name;
    std::function<void(Bytes &)> Break;
  };
  // The offsets are those of the TE header: section count at 4, stripped size at 6, relocation
  // directory at 24 and debug directory at 32. With BaseOfCode 0x1000, a stripped size of 0x1029
  // gives 0x1000 - 0x1029 + 40 = -1 for the headers, and 39 is one less than the TE header itself.
  const Case Cases[] = {
      // SizeOfHeaders = BaseOfCode - StrippedSize + 40 would wrap.
      {"stripped past the code", [](Bytes &B) { Put16(B, 6, 0x1000 + 41); }},
      {"stripped below its header", [](Bytes &B) { Put16(B, 6, 39); }},
      {"relocations without address", [](Bytes &B) { Put32(B, 24, 0); Put32(B, 28, 8); }},
      {"debug without address", [](Bytes &B) { Put32(B, 32, 0); Put32(B, 36, 28); }},
      {"section table past the headers", [](Bytes &B) { B[4] = 200; }},
  };
  for (const Case &C : Cases) {
    Bytes File = Te;
    C.Break(File);
    Loaded L(File);
    EXPECT_EQ(L.InfoStatus, EFI_UNSUPPORTED) << C.Name;
    EXPECT_EQ(L.Context.ErrorCode, 11u) << C.Name;
  }
  // An RVA below the stripped size is not an address in the image.
  Loaded L(Te);
  // A nonzero address makes sure that the null pointer below comes from the RVA check and not from
  // the sum.
  L.Context.ImageAddress = 0x10000;
  EXPECT_EQ(ImageAddressOf(&L.Context, 0x10, L.Context.TeStrippedSize - 40), nullptr);
  EXPECT_EQ(L.Context.ErrorCode, 5u);
}

TEST_F(PeCoffTest, MachineTypeOfImagesInMemory) {
  Bytes Pe = BuildPe(OneSection());
  Bytes Te = ToTe(Pe);
  Bytes Garbage(64, 0x11);
  EXPECT_EQ(PeCoffLoaderGetMachineType(Pe.data()), 0x8664);
  EXPECT_EQ(PeCoffLoaderGetMachineType(Te.data()), 0x8664);
  // A pointer straight to the PE signature works as well, because the DOS header is optional for
  // this function.
  EXPECT_EQ(PeCoffLoaderGetMachineType(Pe.data() + kPeOffset), 0x8664);
  EXPECT_EQ(PeCoffLoaderGetMachineType(Garbage.data()), 0);
  EXPECT_EQ(PeCoffLoaderGetMachineType(nullptr), 0);
  // A null pointer raises an assertion as well as returning 0, and the last recorded one must
  // carry the exact text given to ASSERT_TEXT.
  ASSERT_FALSE(Host::Machine::Assertions().empty());
  EXPECT_NE(Host::Machine::Assertions().back().find("Pe32Data != ((void *) 0)"), std::string::npos);
}

TEST_F(PeCoffTest, ReadersStopAtTheirBuffer) {
  uint8_t Data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  PE_IMAGE_BUFFER Buffer = {Data, sizeof(Data)};
  uint8_t Out[8] = {};
  UINTN Size = 8;
  // Only two bytes remain behind offset 6, so Size comes back as 2 although 8 were asked for, and
  // the short read still counts as success.
  EXPECT_EQ(ReadImageBuffer(&Buffer, 6, &Size, Out), EFI_SUCCESS);
  EXPECT_EQ(Size, 2u);
  EXPECT_EQ(Out[1], 8);
  Size = 4;
  // This offset plus the size would wrap to 2 and look valid. ReadImageBuffer compares the offset
  // with the buffer size first and returns no bytes.
  EXPECT_EQ(ReadImageBuffer(&Buffer, static_cast<UINTN>(-2), &Size, Out), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u);
  Size = 4;
  // ReadImageBytes knows no buffer size, so offset and length must already fit the data, as 2 + 4
  // does here.
  EXPECT_EQ(ReadImageBytes(Data, 2, &Size, Out), EFI_SUCCESS);
  EXPECT_EQ(Out[0], 3);
  // The same address is not copied onto itself.
  EXPECT_EQ(ReadImageBytes(Data, 2, &Size, Data + 2), EFI_SUCCESS);
}
