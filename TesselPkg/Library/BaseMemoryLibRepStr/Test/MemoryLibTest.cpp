// Copy, fill, zero and compare, with their range assertions, and a random
// differential run of copy and compare against the C library.
#include <Base.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DebugLibInternal.h"

namespace {

using namespace Host::Machine;

// Runs the memory routines on small buffers and compares both the bytes left behind and the
// assertion texts recorded on the way. Each test starts from a reset platform with assertions set
// to return, so a rejected call comes back and its result can be checked. The recorded assertions
// pile up within a test, which is why the order of calls matters wherever the texts are compared
// as a list.
class MemoryLib : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    DebugPortForgetProbe();
    SetAssertPolicy(AssertPolicy::Return);
  }
  void TearDown() override { Host::ResetPlatform(); }

  static std::vector<std::string> AssertionTexts() {
    std::vector<std::string> Texts;
    // The loop takes a copy of each line, so trimming the carriage return leaves the recorded log
    // alone. Whatever precedes the first "): " is dropped, and a line without that mark is kept
    // whole.
    for (std::string Line : Assertions()) {
      if (!Line.empty() && Line.back() == '\r') {
        Line.pop_back();
      }
      size_t Colon = Line.find("): ");
      Texts.push_back(Colon == std::string::npos ? Line : Line.substr(Colon + 3));
    }
    return Texts;
  }
};

std::vector<UINT8> Pattern(UINTN Size) {
  std::vector<UINT8> Bytes(Size);
  for (UINTN I = 0; I < Size; I++) {
    // Bytes count up from 1, so within the 32 bytes used here no two are equal and a misplaced
    // byte shows.
    Bytes[I] = (UINT8)(I + 1);
  }
  return Bytes;
}

TEST_F(MemoryLib, CopyHandlesOverlapInBothDirections) {
  // Ten bytes move by less than their length, so source and target overlap for every shift. The
  // distances lie on both sides of the 8-byte word size, and offset 10 keeps even a shift of 9
  // inside the 32 bytes.
  for (int Shift : {1, -1, 7, -7, 9, -9}) {
    std::vector<UINT8> Bytes = Pattern(32);
    std::vector<UINT8> Expected = Bytes;
    UINT8 *Source = Bytes.data() + 10;
    memmove(Expected.data() + 10 + Shift, Expected.data() + 10, 10);
    EXPECT_EQ(MemCopy(Source + Shift, Source, 10), Source + Shift);
    EXPECT_EQ(Bytes, Expected) << Shift;
  }
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(MemoryLib, CopyAgreesWithMemmoveOnRandomRanges) {
  // The fixed seed makes every run use the same ranges, so a failure can be repeated.
  std::mt19937 Random(1105);
  for (int Round = 0; Round < 2000; Round++) {
    std::vector<UINT8> Bytes(96);
    for (UINT8 &Byte : Bytes) {
      Byte = (UINT8)Random();
    }
    std::vector<UINT8> Expected = Bytes;
    UINTN Length = Random() % 40;
    // Length is at most 39, so the modulus is at least 57 and both ranges end inside the 96 bytes.
    UINTN From = Random() % (96 - Length);
    UINTN To = Random() % (96 - Length);
    memmove(Expected.data() + To, Expected.data() + From, Length);
    MemCopy(Bytes.data() + To, Bytes.data() + From, Length);
    ASSERT_EQ(Bytes, Expected) << From << " -> " << To << " length " << Length;

    std::vector<UINT8> Other = Bytes;
    if (Length > 0 && Random() % 2 == 0) {
      // The XOR value is 1 to 255, never 0, so the chosen byte is sure to differ.
      Other[From + Random() % Length] ^= (UINT8)(1 + Random() % 255);
    }
    int C = memcmp(Bytes.data() + From, Other.data() + From, Length);
    INTN Ours = MemCompare(Bytes.data() + From, Other.data() + From, Length);
    // Only sign and equality are compared, since memcmp promises no particular magnitude.
    ASSERT_EQ(Ours < 0, C < 0);
    ASSERT_EQ(Ours == 0, C == 0);
  }
}

TEST_F(MemoryLib, CompareReturnsTheUnsignedByteDifference) {
  UINT8 Destination[] = {1, 2, 0xFF};
  UINT8 Source[] = {1, 2, 0x01};
  // 0xFF - 0x01 is 254 when the bytes are unsigned; signed bytes would give -2.
  EXPECT_EQ(MemCompare(Destination, Source, 3), 254);
  EXPECT_EQ(MemCompare(Source, Destination, 3), -254);
  EXPECT_EQ(MemCompare(Destination, Source, 2), 0);
  EXPECT_EQ(MemCompare(nullptr, nullptr, 0), 0);
  EXPECT_EQ(MemCompare(nullptr, Source, 0), 0);
  EXPECT_EQ(MemCompare(Source, Source, 3), 0);
  EXPECT_TRUE(Assertions().empty());
  // With a nonzero length a null buffer asserts and the result is 0, the same value as for equal
  // buffers.
  EXPECT_EQ(MemCompare(nullptr, Source, 1), 0);
  EXPECT_EQ(MemCompare(Source, nullptr, 1), 0);
  std::vector<std::string> Expected = {"DestinationBuffer != ((void *) 0)",
                                       "SourceBuffer != ((void *) 0)"};
  EXPECT_EQ(AssertionTexts(), Expected);
}

TEST_F(MemoryLib, FillsAndZeroStopAtTheLength) {
  for (UINTN Offset = 0; Offset < 8; Offset++) {
    std::vector<UINT8> Bytes(32, 0xEE);
    // Thirteen bytes make one whole word and a five-byte tail, tried at each of the eight
    // alignments.
    MemZero(Bytes.data() + Offset, 13);
    for (UINTN I = 0; I < Bytes.size(); I++) {
      EXPECT_EQ(Bytes[I], I >= Offset && I < Offset + 13 ? 0 : 0xEE) << Offset << " " << I;
    }
  }
  std::vector<UINT8> Bytes(16, 0);
  EXPECT_EQ(MemFill(Bytes.data() + 3, 5, 0x7C), Bytes.data() + 3);
  EXPECT_EQ(Bytes, (std::vector<UINT8>{0, 0, 0, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0, 0, 0, 0, 0, 0,
                                       0, 0}));
  EXPECT_FALSE(MemIsAllZero(Bytes.data(), 16));
  EXPECT_TRUE(MemIsAllZero(Bytes.data() + 8, 8));
  EXPECT_TRUE(MemIsAllZero(nullptr, 0));

  alignas(2) UINT16 Units[6] = {};
  // The length of 8 is in bytes: four units, indices 1 to 4, are written and the neighbours 0 and
  // 5 stay 0.
  MemFill16(Units + 1, 8, 0xA55A);
  EXPECT_EQ(Units[0], 0);
  EXPECT_EQ(Units[4], 0xA55A);
  EXPECT_EQ(Units[5], 0);
  EXPECT_TRUE(Assertions().empty());

  // Length 0 touches nothing and checks nothing.
  EXPECT_EQ(MemFill(nullptr, 0, 1), nullptr);
  EXPECT_EQ(MemZero(nullptr, 0), nullptr);
  EXPECT_EQ(MemFill16(nullptr, 0, 1), nullptr);
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(MemoryLib, BadArgumentsAssertAndWriteNothing) {
  alignas(2) UINT8 Bytes[8] = {};
  const UINTN Top = MAX_ADDRESS - 3;  // four bytes below the end of the address space
  MemFill16(Bytes + 1, 4, 0xFFFF);
  MemFill16(Bytes, 3, 0xFFFF);
  MemFill16(nullptr, 2, 0xFFFF);
  MemZero(nullptr, 1);
  // Four bytes from Top still fit, so 5 is the smallest length that runs over the end.
  MemZero((VOID *)Top, 5);
  MemCopy(Bytes, (const VOID *)Top, 5);
  MemCopy((VOID *)Top, Bytes, 5);
  MemFill((VOID *)Top, 5, 0);
  EXPECT_FALSE(MemIsAllZero((const VOID *)Top, 5));
  EXPECT_EQ(MemCompare(Bytes, (const VOID *)Top, 5), 0);
  for (UINT8 Byte : Bytes) {
    EXPECT_EQ(Byte, 0);
  }
  const std::string Max = DEBUG_MAX_ADDRESS_TEXT;
  std::vector<std::string> Expected = {
      "(((UINTN)Buffer) & (sizeof (Value) - 1)) == 0",
      "(Length & (sizeof (Value) - 1)) == 0",
      "Buffer != ((void *) 0)",
      "Buffer != ((void *) 0)",
      "Length <= (" + Max + " - (UINTN)Buffer + 1)",
      "(Length - 1) <= (" + Max + " - (UINTN)SourceBuffer)",
      "(Length - 1) <= (" + Max + " - (UINTN)DestinationBuffer)",
      "(Length - 1) <= (" + Max + " - (UINTN)Buffer)",
      "(Length - 1) <= (" + Max + " - (UINTN)Buffer)",
      "(Length - 1) <= (" + Max + " - (UINTN)SourceBuffer)",
  };
  // The list follows the order of the calls above, one text for each, so adding or moving a call
  // means changing the list too.
  EXPECT_EQ(AssertionTexts(), Expected);
}

TEST_F(MemoryLib, AddressTextsFollowTheBuild) {
#if defined(MDE_CPU_X64)
  EXPECT_STREQ(DEBUG_MAX_ADDRESS_TEXT, "0xFFFFFFFFFFFFFFFFULL");
#else
  EXPECT_STREQ(DEBUG_MAX_ADDRESS_TEXT, "0xFFFFFFFF");
#endif
}

}  // namespace
