// The runner's HOB list from a file, refused with a reason when it is not a
// whole list, and its firmware volume of host files.
#include <Guid/Guids.h>
#include <Host/HandOff.h>
#include <Host/Platform.h>
#include <Host/Services.h>
#include <Pi/PiHob.h>
#include <Protocol/FirmwareVolume2.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<UINT8>;

// mkstemp creates the file and writes its unique name over the X's, so tests that run at once
// don't collide. Its descriptor is closed at once because the stream opens the file again by name.
// The stream is a temporary, so the bytes are flushed and the file closed by the end of that
// statement. The file outlives this call, and File() records the name for removal.
std::string Write(const Bytes &B) {
  char Name[] = "/tmp/handoff-XXXXXX";
  int Fd = mkstemp(Name);
  close(Fd);
  std::ofstream(Name, std::ios::binary).write(reinterpret_cast<const char *>(B.data()), B.size());
  return Name;
}

void Put16(Bytes &B, size_t At, UINT16 V) { std::memcpy(B.data() + At, &V, 2); }

// A PHIT, one GUID HOB of 32 bytes, the end HOB.
Bytes GoodList() {
  // The list is 96 bytes long, with the HOBs at offsets 0, 56 and 88. Each starts with a 16-bit
  // type and a 16-bit length, and the rest stays zero. The damage cases below patch these fixed
  // offsets, so a change of layout here must be carried over to them.
  Bytes B(56 + 32 + 8, 0);
  Put16(B, 0, EFI_HOB_TYPE_HANDOFF);
  Put16(B, 2, 56);
  Put16(B, 56, EFI_HOB_TYPE_GUID_EXTENSION);
  Put16(B, 58, 32);
  Put16(B, 88, EFI_HOB_TYPE_END_OF_HOB_LIST);
  Put16(B, 90, 8);
  return B;
}

// Finds the list as an image would, by its GUID in the system table, and gives null when no entry
// matches.
VOID *InstalledHobList() {
  EFI_SYSTEM_TABLE *St = Host::SystemTable();
  for (UINTN I = 0; I < St->NumberOfTableEntries; I++) {
    if (std::memcmp(&St->ConfigurationTable[I].VendorGuid, &gEfiHobListGuid, 16) == 0) {
      return St->ConfigurationTable[I].VendorTable;
    }
  }
  return nullptr;
}

class HandOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    Host::StartPlatform();
    Host::HandOff::Reset();
  }
  void TearDown() override {
    for (const std::string &F : Files) {
      std::remove(F.c_str());
    }
    Host::HandOff::Reset();
    Host::ResetPlatform();
  }
  // The name is recorded before it is handed out, so TearDown removes the file even when an
  // assertion ends the test early.
  std::string File(const Bytes &B) {
    Files.push_back(Write(B));
    return Files.back();
  }
  std::vector<std::string> Files;
};

TEST_F(HandOffTest, AWholeListBecomesTheHobListTable) {
  std::string Problem;
  VOID *Before = InstalledHobList();
  ASSERT_TRUE(Host::HandOff::LoadHobListFile(File(GoodList()), Problem)) << Problem;
  auto *List = static_cast<UINT8 *>(InstalledHobList());
  ASSERT_NE(List, nullptr);
  EXPECT_NE(List, Before);
  // Only the first 48 bytes can match the file: the last 8 of the 56-byte hand-off HOB hold an
  // address that depends on where the list was loaded.
  EXPECT_EQ(std::memcmp(List, GoodList().data(), 56 - 8), 0);
  // The hand-off HOB's end of list is where the end HOB lies here.
  EXPECT_EQ(reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(List)->EfiEndOfHobList, (UINT64)(UINTN)(List + 88));
}

TEST_F(HandOffTest, ListsThatAreNotWholeAreRefusedWithTheirReason) {
  struct Case {
    const char *Reason;
    void (*Break)(Bytes &);
  };
  // HOBs are counted from 0, so HOB 1 is the GUID HOB, whose length lies at offset 58. A length of
  // 0 would never advance a walk, 36 is not a multiple of 8, and 0x1000 runs past the 96 bytes.
  const Case Cases[] = {
      {"too short", [](Bytes &B) { B.resize(60); }},
      {"not a whole number of 8-byte units", [](Bytes &B) { B.push_back(0); }},
      {"does not begin with the hand-off HOB", [](Bytes &B) { Put16(B, 0, EFI_HOB_TYPE_GUID_EXTENSION); }},
      {"HOB 1 has a bad length", [](Bytes &B) { Put16(B, 58, 0); }},
      {"HOB 1 has a bad length", [](Bytes &B) { Put16(B, 58, 36); }},
      {"HOB 1 has a bad length", [](Bytes &B) { Put16(B, 58, 0x1000); }},
      {"no end HOB", [](Bytes &B) { Put16(B, 88, EFI_HOB_TYPE_GUID_EXTENSION); }},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Reason);
    Bytes B = GoodList();
    C.Break(B);
    std::string Problem;
    VOID *Before = InstalledHobList();
    EXPECT_FALSE(Host::HandOff::LoadHobListFile(File(B), Problem));
    EXPECT_NE(Problem.find(C.Reason), std::string::npos) << Problem;
    // A refused file must leave the table entry as it was before the call.
    EXPECT_EQ(InstalledHobList(), Before);
  }
  std::string Problem;
  EXPECT_FALSE(Host::HandOff::LoadHobListFile("/nonexistent/list", Problem));
  EXPECT_NE(Problem.find("cannot read"), std::string::npos);
}

TEST_F(HandOffTest, TheVolumeServesEachFilesRawSection) {
  std::string Problem;
  // The first argument has no "=path" part and the second no valid GUID. Neither may bring a
  // volume into being, so the handle is still null.
  EXPECT_FALSE(Host::HandOff::AddVolumeFile("80CF7257-87AB-47F9-A3FE-D50B76D89541", Problem));
  EXPECT_FALSE(Host::HandOff::AddVolumeFile("not-a-guid=/dev/null", Problem));
  EXPECT_EQ(Host::HandOff::VolumeHandle(), nullptr);
  ASSERT_TRUE(Host::HandOff::AddVolumeFile("80CF7257-87AB-47F9-A3FE-D50B76D89541=" + File({1, 2, 3}), Problem))
      << Problem;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = nullptr;
  EFI_GUID Fv2 = gEfiFirmwareVolume2ProtocolGuid;
  ASSERT_EQ(Host::Bs::HandleProtocol(Host::HandOff::VolumeHandle(), &Fv2, (VOID **)&Fv), EFI_SUCCESS);
  const EFI_GUID Name = {0x80CF7257, 0x87AB, 0x47F9, {0xA3, 0xFE, 0xD5, 0x0B, 0x76, 0xD8, 0x95, 0x41}};
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  // Starts at 1 so that the 0 expected below proves the call wrote it.
  UINT32 Auth = 1;
  ASSERT_EQ(Fv->ReadSection(Fv, &Name, 0x19, 0, &Buffer, &Size, &Auth), EFI_SUCCESS);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(static_cast<UINT8 *>(Buffer)[2], 3);
  EXPECT_EQ(Auth, 0u);
  // Buffer went in as null, so ReadSection allocated it from pool and the caller frees it. It is
  // set to null again so the next calls don't take the freed pointer for a caller's buffer.
  Host::Bs::FreePool(Buffer);
  Buffer = nullptr;
  // The three misses each change one thing: the section type, the instance (only instance 0
  // exists) and the file name.
  EXPECT_EQ(Fv->ReadSection(Fv, &Name, 0x10, 0, &Buffer, &Size, &Auth), EFI_NOT_FOUND);
  EXPECT_EQ(Fv->ReadSection(Fv, &Name, 0x19, 1, &Buffer, &Size, &Auth), EFI_NOT_FOUND);
  const EFI_GUID Other = {1, 2, 3, {4}};
  EXPECT_EQ(Fv->ReadSection(Fv, &Other, 0x19, 0, &Buffer, &Size, &Auth), EFI_NOT_FOUND);
}

}  // namespace
