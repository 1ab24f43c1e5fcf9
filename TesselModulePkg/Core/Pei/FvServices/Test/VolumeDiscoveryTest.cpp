// Volumes announced through the FV info PPIs: waiting for a PPI of their
// format, announced twice, corrupt, and the volume-image files of a new
// volume handed on at once unless their dependency must wait.
#include "FvServicesFixture.h"

using namespace FwVolTest;

namespace {

const EFI_GUID PeimA = MakeGuid(0x0A);
const EFI_GUID OtherFormat = MakeGuid(0x99);
const EFI_GUID Needed = MakeGuid(0x42);

class VolumeDiscoveryTest : public CoreFixture {};

TEST_F(VolumeDiscoveryTest, AVolumeOfAnUnknownFormatWaitsUntilAPpiOfThatFormatArrives) {
  Boot(Volume({}, {}));
  uint8_t *First = Place(Volume({}, {{PeimA, EFI_FV_FILETYPE_PEIM, {1}}}), 8);
  uint8_t *Second = Place(Volume({}, {}), 8);
  const UINTN Callbacks = State.CallbackCount;
  ASSERT_EQ(Announce(OtherFormat, First, 0x1000), EFI_SUCCESS);
  ASSERT_EQ(Announce(OtherFormat, Second, 0x1000, &FvInfo2Guid, 0x2), EFI_SUCCESS);
  EXPECT_EQ(State.FvCount, 1u);
  EXPECT_EQ(State.UnknownVolumeCount, 2u);
  EXPECT_EQ(State.CallbackCount, Callbacks + 1) << "one waiting notification per format";
  EXPECT_TRUE(Contains(Host::Machine::DebugText(),
                       CoreText("Fail to process FV %p because no corresponding EFI_FIRMWARE_VOLUME_PPI is found!",
                                First)));

  // The older format's walker serves the new format too.
  VOID *Walker = nullptr;
  ASSERT_EQ(PeiLocatePpi(Services(), &Ffs2, 0, nullptr, &Walker), EFI_SUCCESS);
  ASSERT_EQ(Install(OtherFormat, Walker), EFI_SUCCESS);
  ASSERT_EQ(State.FvCount, 3u);
  EXPECT_EQ(State.UnknownVolumeCount, 0u);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(State.Fv[1].VolumeHeader), First);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(State.Fv[2].VolumeHeader), Second);
  EXPECT_EQ(State.Fv[2].AuthenticationStatus, 0x2u);
  EXPECT_EQ(State.Fv[1].VolumePpi, Walker);
  EXPECT_NE(FindFile(1, PeimA), nullptr);
}

TEST_F(VolumeDiscoveryTest, AVolumeAnnouncedTwiceIsRecordedOnceAndTakesTheNewerStatus) {
  Boot(Volume({}, {}));
  uint8_t *Second = Place(Volume({}, {}), 8);
  ASSERT_EQ(Announce(Ffs2, Second, 0x1000), EFI_SUCCESS);
  ASSERT_EQ(State.FvCount, 2u);
  EXPECT_TRUE(Contains(Host::Machine::DebugText(),
                       CoreText("The %dth FV start address is 0x%11p, size is 0x%08x, handle is 0x%p", UINTN(1),
                                Second, UINTN(0x1000), Second)));

  Host::Machine::ClearDebugText();
  ASSERT_EQ(Announce(Ffs2, Second, 0x1000, &FvInfo2Guid, 0x8), EFI_SUCCESS);
  EXPECT_EQ(State.FvCount, 2u);
  EXPECT_EQ(State.Fv[1].AuthenticationStatus, 0x8u);
  std::string Text = Host::Machine::DebugText();
  EXPECT_TRUE(Contains(Text, "Update AuthenticationStatus of the 1th FV to 0x8!"));
  EXPECT_TRUE(Contains(Text, CoreText("The FV %p has already been processed!", Second)));

  // The older PPI carries no status, so it changes nothing.
  Host::Machine::ClearDebugText();
  ASSERT_EQ(Announce(Ffs2, Second, 0x1000), EFI_SUCCESS);
  EXPECT_EQ(State.Fv[1].AuthenticationStatus, 0x8u);
  EXPECT_FALSE(Contains(Host::Machine::DebugText(), "Update AuthenticationStatus"));
}

TEST_F(VolumeDiscoveryTest, ACorruptOrMislabelledVolumeIsNotRecorded) {
  Boot(Volume({}, {}));
  Bytes Corrupt = Volume({}, {});
  Corrupt[50] ^= 1; // header checksum
  ASSERT_EQ(Announce(Ffs2, Place(Corrupt, 8), 0x1000), EFI_SUCCESS);
  EXPECT_TRUE(Contains(Host::Machine::DebugText(), "Fail to process new found FV, FV may be corrupted!"));

  // Announced as the older format while its header says the newer one.
  ASSERT_EQ(Announce(Ffs2, Place(Volume({.Ffs3 = true}, {}), 8), 0x1000), EFI_SUCCESS);
  EXPECT_EQ(Host::Machine::Assertions().size(), 1u);
  EXPECT_EQ(State.FvCount, 1u);
}

// A volume-image file: its dependency section (when Depends) and one
// volume-image section holding a small volume with one PEIM.
FileLayout VolumeImageFile(const EFI_GUID &Name, uint8_t PeimTag, bool Depends) {
  Bytes Inner = Volume({.Length = 0x200}, {{MakeGuid(PeimTag), EFI_FV_FILETYPE_PEIM, {PeimTag}}});
  Bytes Depex = {EFI_DEP_PUSH};
  Append(Depex, &Needed, sizeof(Needed));
  Depex.push_back(EFI_DEP_END);
  if (Depends) {
    return {Name, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
            Sections({Section(EFI_SECTION_PEI_DEPEX, Depex), Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Inner)})};
  }
  return {Name, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Inner)};
}

TEST_F(VolumeDiscoveryTest, VolumeImagesOfANewVolumeAreProcessedAtOnceUnlessTheirDependencyWaits) {
  Boot(Volume({}, {}));
  const EFI_GUID Ready = MakeGuid(0x61), Waiting = MakeGuid(0x62);
  uint8_t *Outer = Place(Volume({}, {VolumeImageFile(Ready, 0x71, false), VolumeImageFile(Waiting, 0x72, true)}), 8);
  ASSERT_EQ(Announce(Ffs2, Outer, 0x1000), EFI_SUCCESS);
  ASSERT_EQ(State.FvCount, 3u) << "boot, outer, and the ready file's volume";
  EXPECT_NE(FindFile(2, MakeGuid(0x71)), nullptr);
  EFI_PEI_FILE_HANDLE ReadyFile = FindFile(1, Ready);
  EXPECT_TRUE(Contains(Host::Machine::DebugText(),
                       CoreText("Found firmware volume Image File %p in FV[%d] %p", ReadyFile, UINTN(1), Outer)));

  // Once its dependency holds, the dispatcher hands the other file on.
  UINT32 Dummy = 0;
  ASSERT_EQ(Install(Needed, &Dummy), EFI_SUCCESS);
  ASSERT_EQ(ProcessFvFile(&State, &State.Fv[1], FindFile(1, Waiting)), EFI_SUCCESS);
  ASSERT_EQ(State.FvCount, 4u);
  EXPECT_NE(FindFile(3, MakeGuid(0x72)), nullptr);
}

} // namespace
