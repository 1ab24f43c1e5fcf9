// Save-file records: what a save builds is what a load accepts, and a
// record whose sizes, name or CRC lie is refused before anything is made of
// it, with no pool left behind.
#include <Host/Platform.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../DmpstoreFile.h"

namespace {

constexpr EFI_GUID kVendor = {0x5E2B0F4C, 0x7A1D, 0x4C3E, {0x9B, 0x8F, 0x1D, 0x2C, 0x3B, 0x4A, 0x59, 0x68}};

class DmpstoreFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    Host::StartPlatform();
    gBS = Host::BootServices();
  }
  void TearDown() override {
    EXPECT_TRUE(Host::Memory::Outstanding().empty());
    gBS = nullptr;
    Host::ResetPlatform();
  }

  std::vector<UINT8> Build(const CHAR16 *Name, std::vector<UINT8> Data) {
    UINTN Size = 0;
    UINT8 *Record = DmpstoreRecordBuild(Name, kVendor, 7, (UINT32)Data.size(), Data.data(), &Size);
    EXPECT_NE(Record, nullptr);
    std::vector<UINT8> Out(Record, Record + Size);
    PoolFree(Record);
    return Out;
  }

  // The record with its CRC made right again after a change.
  void Reseal(std::vector<UINT8> &Record) {
    UINT32 Crc = 0;
    gBS->CalculateCrc32(Record.data(), Record.size() - 4, &Crc);
    std::memcpy(Record.data() + Record.size() - 4, &Crc, 4);
  }

  EFI_STATUS Parse(const std::vector<UINT8> &Record) {
    SAVED_VARIABLE_NODE *Node = nullptr;
    EFI_STATUS Status = DmpstoreRecordParse(Record.data(), Record.size(), &Node);
    if (Node != nullptr) {
      PoolFree(Node);
    }
    return Status;
  }
};

TEST_F(DmpstoreFileTest, WhatIsBuiltParsesBack) {
  std::vector<UINT8> Record = Build(u"LongName", {1, 2, 3});
  ASSERT_EQ(Record.size(), 18u + 3 + 32);
  SAVED_VARIABLE_NODE *Node = nullptr;
  ASSERT_EQ(DmpstoreRecordParse(Record.data(), Record.size(), &Node), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Node->Name), u"LongName");
  EXPECT_TRUE(Node->Guid == kVendor);
  EXPECT_EQ(Node->Attributes, 7u);
  ASSERT_EQ(Node->DataSize, 3u);
  EXPECT_EQ(Node->Data[2], 3);
  EXPECT_EQ(Node->Signature, kSavedVariableSignature);
  PoolFree(Node);
}

TEST_F(DmpstoreFileTest, SizesAreCheckedInSixtyFourBits) {
  UINT64 Size = 0;
  struct Case {
    UINT32 NameSize, DataSize;
    UINT64 Remaining;
    bool Valid;
  } Cases[] = {
      {4, 1, 37, true},
      {4, 1, 36, false},                     // one byte short
      {0xFFFFFFF0u, 0x20, 0x1000, false},    // the 32-bit sum wraps to 0x30
      {0xFFFFFFFFu, 0xFFFFFFFFu, ~0ull, false},  // odd, and past any file
      {3, 0, 100, false},                    // half a character
      {0, 0, 100, false},                    // no name
      {2, 0, 100, false},                    // only the NUL
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(DmpstoreRecordSizesValid(C.NameSize, C.DataSize, C.Remaining, &Size) != FALSE, C.Valid)
        << C.NameSize << " " << C.DataSize;
  }
}

TEST_F(DmpstoreFileTest, NamesEndAtTheirOnlyNul) {
  std::vector<UINT8> Good = Build(u"AB", {9});
  std::vector<UINT8> NoEnd = Good;
  NoEnd[8 + 4] = 'C';  // the terminator becomes a character
  Reseal(NoEnd);
  EXPECT_EQ(Parse(NoEnd), EFI_VOLUME_CORRUPTED);
  std::vector<UINT8> Inside = Good;
  Inside[8] = 0;  // the name's first character
  Reseal(Inside);
  EXPECT_EQ(Parse(Inside), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Parse(Good), EFI_SUCCESS);
}

TEST_F(DmpstoreFileTest, AnyChangedByteIsRefused) {
  const std::vector<UINT8> Good = Build(u"Z", {1, 2});
  for (size_t Offset = 0; Offset < Good.size(); Offset++) {
    std::vector<UINT8> Bad = Good;
    Bad[Offset] ^= 0x01;
    EXPECT_NE(Parse(Bad), EFI_SUCCESS) << "byte " << Offset;
  }
  // A record shorter than its sizes say.
  SAVED_VARIABLE_NODE *Node = nullptr;
  EXPECT_EQ(DmpstoreRecordParse(Good.data(), Good.size() - 1, &Node), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Node, nullptr);
}

}  // namespace
