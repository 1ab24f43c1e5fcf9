// Volume-image files: the FV2 HOB that marks a file as done, the
// realignment copy (used size, erase byte, alignments above a page), the
// layouts refused before anything is copied, the security check, every
// volume-image section of a file, and the three HOBs.
#include "FvServicesFixture.h"

using namespace FwVolTest;

namespace {

const EFI_GUID ImageFile = MakeGuid(0x61);
const EFI_GUID InnerPeim = MakeGuid(0x71);
const EFI_GUID BootName = MakeGuid(0xF0);

// A small inner volume with one PEIM.
Bytes InnerVolume(uint32_t Attributes, bool UsedSize = false, uint8_t Tag = 0x71) {
  return Volume({.ErasePolarity = true,
                 .ExtHeader = UsedSize,
                 .FvName = MakeGuid(Tag),
                 .Attributes = Attributes,
                 .Length = 0x800,
                 .UsedSizeEntry = UsedSize},
                {{MakeGuid(Tag), EFI_FV_FILETYPE_PEIM, {Tag, 2, 3}}});
}

uint32_t UsedSizeOf(const Bytes &Volume) {
  uint32_t Used;
  std::memcpy(&Used, Volume.data() + 72 + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) + 4, 4);
  return Used;
}

class FvFileTest : public CoreFixture {
 protected:
  // Boots a volume whose one file holds these sections and processes it.
  EFI_STATUS BootAndProcess(const Bytes &FileSections) {
    BootVolume = Boot(Volume({.ExtHeader = true, .Length = 0x4000},
                             {{ImageFile, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, FileSections}}));
    File = FindFile(0, ImageFile);
    return ProcessFvFile(&State, &State.Fv[0], File);
  }

  // Where the first section's data lies in the booted volume.
  const uint8_t *FirstSectionData() const {
    return static_cast<const uint8_t *>(File) + sizeof(EFI_FFS_FILE_HEADER) + sizeof(EFI_COMMON_SECTION_HEADER);
  }

  uint8_t *BootVolume = nullptr;
  EFI_PEI_FILE_HANDLE File = nullptr;
};

TEST_F(FvFileTest, AFileAlreadyNamedByAnFv2HobIsNotProcessedAgain) {
  Boot(Volume({.Length = 0x2000},
              {{ImageFile, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, InnerVolume(EFI_FVB2_MEMORY_MAPPED))}}));
  VOID *Hob = nullptr;
  ASSERT_EQ(PeiCreateHob(Services(), EFI_HOB_TYPE_FV2, sizeof(EFI_HOB_FIRMWARE_VOLUME2), &Hob), EFI_SUCCESS);
  static_cast<EFI_HOB_FIRMWARE_VOLUME2 *>(Hob)->FileName = ImageFile;
  EFI_PEI_FILE_HANDLE Image = FindFile(0, ImageFile);
  EXPECT_EQ(ProcessFvFile(&State, &State.Fv[0], Image), EFI_SUCCESS);
  EXPECT_EQ(State.FvCount, 1u);
  EXPECT_TRUE(Contains(Host::Machine::DebugText(), CoreText("FV file %p has been dispatched!", Image)));
}

// 16 bytes, and 8 KB: above a page, the block is cut down to the aligned part.
class FvFileAlignmentTest : public FvFileTest, public ::testing::WithParamInterface<UINT32> {};
INSTANTIATE_TEST_SUITE_P(Exponents, FvFileAlignmentTest, ::testing::Values(4u, 13u));

TEST_P(FvFileAlignmentTest, AMisalignedVolumeIsCopiedToAlignedPagesUpToItsUsedSize) {
  const UINT32 Exponent = GetParam();
  {
    Bytes Inner = InnerVolume(EFI_FVB2_MEMORY_MAPPED | (Exponent << EFI_FVB2_ALIGNMENT_SHIFT), /* UsedSize */ true);
    const uint32_t Used = UsedSizeOf(Inner);
    ASSERT_LT(Used, 0x800u);
    // The section's data sits 4 bytes past an 8-byte boundary.
    ASSERT_EQ(BootAndProcess(Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Inner)), EFI_SUCCESS);
    ASSERT_EQ(State.FvCount, 2u);
    const auto *Copy = reinterpret_cast<const uint8_t *>(State.Fv[1].VolumeHeader);
    EXPECT_NE(Copy, FirstSectionData());
    EXPECT_EQ(reinterpret_cast<UINTN>(Copy) & ((UINTN(1) << Exponent) - 1), 0u);
    EXPECT_EQ(std::memcmp(Copy, Inner.data(), Used), 0);
    EXPECT_EQ(std::count(Copy + Used, Copy + 0x800, 0xFF), 0x800 - Used) << "the rest is erased";
    EXPECT_NE(FindFile(1, InnerPeim), nullptr);

    std::string Text = Host::Machine::DebugText();
    EXPECT_TRUE(Contains(Text, CoreText("%a() FV at 0x%x, FvAlignment required is 0x%x", "ProcessFvFile",
                                        FirstSectionData(), UINTN(1) << Exponent)));
    EXPECT_TRUE(Contains(Text, CoreText("FV at 0x%x has 0x%x used size, and erase byte is 0x%02x",
                                        FirstSectionData(), UINTN(Used), UINTN(0xFF))));

    auto Fv = HobsOfType(EFI_HOB_TYPE_FV), Fv2 = HobsOfType(EFI_HOB_TYPE_FV2), Fv3 = HobsOfType(EFI_HOB_TYPE_FV3);
    ASSERT_EQ(Fv.size(), 1u);
    ASSERT_EQ(Fv2.size(), 1u);
    ASSERT_EQ(Fv3.size(), 1u);
    const auto *H1 = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME *>(Fv[0]);
    const auto *H2 = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME2 *>(Fv2[0]);
    const auto *H3 = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME3 *>(Fv3[0]);
    EXPECT_EQ(H1->BaseAddress, reinterpret_cast<UINTN>(Copy));
    EXPECT_EQ(H1->Length, 0x800u);
    EXPECT_EQ(H2->BaseAddress, reinterpret_cast<UINTN>(Copy));
    EXPECT_TRUE(PeiFvGuidEqual(&H2->FvName, &BootName));
    EXPECT_TRUE(PeiFvGuidEqual(&H2->FileName, &ImageFile));
    EXPECT_EQ(H3->Length, 0x800u);
    EXPECT_EQ(H3->ExtractedFv, TRUE);
    EXPECT_EQ(H3->AuthenticationStatus, 0u);
    EXPECT_TRUE(PeiFvGuidEqual(&H3->FileName, &ImageFile));
  }
}

TEST_F(FvFileTest, AnAlignedVolumeIsUsedInPlace) {
  // A 4-byte section in front puts the volume on 8 bytes.
  ASSERT_EQ(BootAndProcess(Sections({Section(EFI_SECTION_RAW, {}),
                                     Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, InnerVolume(EFI_FVB2_MEMORY_MAPPED))})),
            EFI_SUCCESS);
  ASSERT_EQ(State.FvCount, 2u);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(State.Fv[1].VolumeHeader),
            FirstSectionData() + sizeof(EFI_COMMON_SECTION_HEADER));
  EXPECT_NE(FindFile(1, InnerPeim), nullptr);
}

TEST_F(FvFileTest, EveryVolumeImageSectionOfTheFileBecomesAVolume) {
  ASSERT_EQ(BootAndProcess(Sections({Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, InnerVolume(0, false, 0x71)),
                                     Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, InnerVolume(0, false, 0x72))})),
            EFI_SUCCESS);
  ASSERT_EQ(State.FvCount, 3u);
  EXPECT_NE(FindFile(1, MakeGuid(0x71)), nullptr);
  EXPECT_NE(FindFile(2, MakeGuid(0x72)), nullptr);
  EXPECT_EQ(HobsOfType(EFI_HOB_TYPE_FV3).size(), 2u);
}

TEST_F(FvFileTest, ASignedVolumeThatNobodyCheckedIsRefused) {
  // Used in place without a handler, so its status is "signed, not tested".
  Bytes Guided = GuidedSection(MakeGuid(0x5C), EFI_GUIDED_SECTION_AUTH_STATUS_VALID,
                               Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, InnerVolume(0)));
  EXPECT_EQ(BootAndProcess(Guided), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(State.FvCount, 1u);
  EXPECT_TRUE(HobsOfType(EFI_HOB_TYPE_FV).empty());
}

// FV info 2 goes first, so the new volume is recorded with its section's
// status at once instead of being updated by the FV info that follows.
TEST_F(FvFileTest, TheVolumeIsAnnouncedByFvInfo2FirstWithItsSectionsStatus) {
  const EFI_GUID Signed = MakeGuid(0x5D);
  TestGuidedExtraction Handler;
  Handler.Status = 0x02; // signed, and the handler checked it
  ASSERT_EQ(Install(Signed, &Handler.Ppi), EFI_SUCCESS);
  AddGuidHob(Signed, Signed);
  ASSERT_EQ(BootAndProcess(GuidedSection(Signed, EFI_GUIDED_SECTION_PROCESSING_REQUIRED,
                                         Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, InnerVolume(0)))),
            EFI_SUCCESS);
  ASSERT_EQ(State.FvCount, 2u);
  EXPECT_EQ(State.Fv[1].AuthenticationStatus, 0x02u);
  EXPECT_FALSE(Contains(Host::Machine::DebugText(), "Update AuthenticationStatus"));

  UINTN Info2At = State.PpiCount, InfoAt = State.PpiCount;
  for (UINTN Index = 0; Index < State.PpiCount; Index++) {
    if (PeiFvGuidEqual(State.PpiDescriptors[Index]->Guid, &FvInfo2Guid)) {
      Info2At = Index;
    } else if (PeiFvGuidEqual(State.PpiDescriptors[Index]->Guid, &FvInfoGuid)) {
      InfoAt = Index;
    }
  }
  ASSERT_LT(InfoAt, State.PpiCount);
  EXPECT_LT(Info2At, InfoAt);
  auto Fv3 = HobsOfType(EFI_HOB_TYPE_FV3);
  ASSERT_EQ(Fv3.size(), 1u);
  EXPECT_EQ(reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME3 *>(Fv3[0])->AuthenticationStatus, 0x02u);
}

// Mutations of one good inner volume; each must be refused before a copy.
struct Refusal {
  const char *What;
  size_t SectionBytes; // 0: the whole volume
  void (*Mutate)(Bytes &);
};

void SetUsedSize(Bytes &V, uint32_t Used) { std::memcpy(V.data() + 72 + 20 + 4, &Used, 4); }

const Refusal Refusals[] = {
    {"used size beyond the volume", 0, [](Bytes &V) { SetUsedSize(V, 0x801); }},
    {"volume longer than its section", 0x7F8, [](Bytes &) {}},
    {"section shorter than a header", 60, [](Bytes &) {}},
    {"extended header beyond the volume", 0,
     [](Bytes &V) {
       uint32_t Size = 0x800;
       std::memcpy(V.data() + 72 + 16, &Size, 4);
     }},
    {"extended header offset beyond the volume", 0,
     [](Bytes &V) {
       uint16_t Offset = 0x7F0;
       std::memcpy(V.data() + 52, &Offset, 2);
     }},
};

TEST(FwVolImageLayout, RefusesVolumesTheirSectionCannotHold) {
  Bytes Good = InnerVolume(EFI_FVB2_MEMORY_MAPPED | (3u << EFI_FVB2_ALIGNMENT_SHIFT), /* UsedSize */ true);
  FV_IMAGE_LAYOUT Layout;
  ASSERT_EQ(FwVolImageLayout(Good.data() + 0, Good.size(), &Layout), EFI_SUCCESS);
  EXPECT_EQ(Layout.FvLength, 0x800u);
  EXPECT_EQ(Layout.CopySize, UsedSizeOf(Good));
  EXPECT_EQ(Layout.EraseByte, 0xFF);
  EXPECT_EQ(Layout.Alignment, 8u) << "8 at least";
  for (const Refusal &R : Refusals) {
    SCOPED_TRACE(R.What);
    Bytes Bad = Good;
    R.Mutate(Bad);
    // A copy of exactly the section's bytes, so a read past them is caught.
    Bytes Section(Bad.begin(), Bad.begin() + (R.SectionBytes != 0 ? R.SectionBytes : Bad.size()));
    EXPECT_EQ(FwVolImageLayout(Section.data(), Section.size(), &Layout), EFI_VOLUME_CORRUPTED);
  }

  Bytes Weak = InnerVolume(EFI_FVB2_WEAK_ALIGNMENT | (20u << EFI_FVB2_ALIGNMENT_SHIFT));
  ASSERT_EQ(FwVolImageLayout(Weak.data(), Weak.size(), &Layout), EFI_SUCCESS);
  EXPECT_EQ(Layout.Alignment, 8u) << "weak alignment asks for what the walker needs";
}

TEST_F(FvFileTest, AVolumeWhoseUsedSizeExceedsItsLengthIsRefusedBeforeAnyCopy) {
  Bytes Inner = InnerVolume(EFI_FVB2_MEMORY_MAPPED | (12u << EFI_FVB2_ALIGNMENT_SHIFT), /* UsedSize */ true);
  SetUsedSize(Inner, 0x10000);
  const EFI_PHYSICAL_ADDRESS FreeTop = State.HobList->EfiFreeMemoryTop;
  EXPECT_EQ(BootAndProcess(Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Inner)), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(State.FvCount, 1u);
  EXPECT_EQ(State.HobList->EfiFreeMemoryTop, FreeTop) << "no pages taken";
  EXPECT_TRUE(HobsOfType(EFI_HOB_TYPE_FV).empty());
}

TEST_F(FvFileTest, AVolumeLongerThanItsSectionIsRefusedEvenInPlace) {
  Bytes Inner = InnerVolume(EFI_FVB2_MEMORY_MAPPED);
  Inner.resize(0x400); // the header still claims 0x800
  EXPECT_EQ(BootAndProcess(Sections({Section(EFI_SECTION_RAW, {}), Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Inner)})),
            EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(State.FvCount, 1u);
}

} // namespace

// Twelve volumes, each the one volume image of the one before. The first
// eight below the processed one are found inside each other's notifications;
// the rest wait for the dispatcher, which finds them when it meets the file.
TEST_F(FvFileTest, DeeplyNestedVolumesAreLeftToTheDispatcher) {
  const unsigned Depth = 12;
  Bytes Inner = Volume({.Length = 0x200}, {{InnerPeim, EFI_FV_FILETYPE_PEIM, {1, 2, 3}}});
  for (unsigned Level = Depth; Level > 0; Level--) {
    // An empty raw section in front keeps the inner volume on 8 bytes, so
    // it is used in place.
    Bytes Data = Sections({Section(EFI_SECTION_RAW, {}), Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Inner)});
    uint32_t Length = uint32_t((Data.size() + 0x100 + 0xFF) & ~size_t(0xFF));
    Inner = Volume({.Length = Length}, {{MakeGuid(0xA0 + Level), EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, Data}});
  }
  // Inner is now the first of the chain; it sits in the booted volume.
  ASSERT_EQ(BootAndProcess(Sections({Section(EFI_SECTION_RAW, {}), Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Inner)})),
            EFI_SUCCESS);
  EXPECT_EQ(State.VolumeImageDepth, 0u);
  ASSERT_EQ(State.FvCount, 1u + 1u + PEI_MAX_NESTED_VOLUME_IMAGES);
  EXPECT_TRUE(Contains(Host::Machine::DebugText(), "are left to the dispatcher"));

  UINTN Last = State.FvCount - 1;
  EFI_PEI_FILE_HANDLE Waiting = FindFile(Last, MakeGuid(0xA0 + PEI_MAX_NESTED_VOLUME_IMAGES + 1));
  ASSERT_NE(Waiting, nullptr);
  EXPECT_EQ(ProcessFvFile(&State, &State.Fv[Last], Waiting), EFI_SUCCESS);
  ASSERT_EQ(State.FvCount, 1u + 1u + Depth);
  EXPECT_NE(FindFile(State.FvCount - 1, InnerPeim), nullptr);
}
