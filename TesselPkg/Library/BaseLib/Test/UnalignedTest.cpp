// Values at odd addresses are little-endian; GUIDs compare and copy there.
#include <gtest/gtest.h>

#include <Library/BaseLib.h>

#include <cstring>

#include "AssertRecorder.h"

namespace {

using Texts = std::vector<std::string>;

// Exercises loads, stores, byte swaps and GUID operations at addresses that are not aligned for
// their types. Values are placed in or read from plain byte arrays, so the tests see the exact
// byte order and any write beside the target. The fixture empties the shared AssertRecorder before
// a test; only the NULL test expects entries in it.
class UnalignedTest : public ::testing::Test {
 protected:
  void SetUp() override { AssertRecorder::Clear(); }
};

TEST_F(UnalignedTest, LittleEndianAtEveryOffset) {
  // Eight consecutive offsets cover every alignment of an 8-byte value.
  for (size_t Offset = 0; Offset < 8; Offset++) {
    SCOPED_TRACE(Offset);
    UINT8 Bytes[24] = {};
    for (int I = 0; I < 8; I++) {
      Bytes[Offset + I] = static_cast<UINT8>(0x11 * (I + 1));
    }
    EXPECT_EQ(LoadUnaligned16(Bytes + Offset), 0x2211u);
    EXPECT_EQ(LoadUnaligned32(Bytes + Offset), 0x44332211u);
    EXPECT_EQ(LoadUnaligned64(Bytes + Offset), 0x8877665544332211ull);
    EXPECT_EQ(LoadUnaligned64Unchecked(Bytes + Offset), 0x8877665544332211ull);

    UINT8 Out[24] = {};
    EXPECT_EQ(StoreUnaligned16(Out + Offset, 0xBEEF), 0xBEEF);
    // The stores sit back to back, 2 + 4 + 8 = 14 bytes, so one that writes too much spoils its
    // neighbour or the zero byte checked last. At offset 7 that byte has index 21, still inside
    // Out.
    EXPECT_EQ(StoreUnaligned32(Out + Offset + 2, 0x01020304u), 0x01020304u);
    EXPECT_EQ(StoreUnaligned64(Out + Offset + 6, 0x0A0B0C0D0E0F1011ull), 0x0A0B0C0D0E0F1011ull);
    const UINT8 Expected[] = {0xEF, 0xBE, 0x04, 0x03, 0x02, 0x01, 0x11, 0x10,
                              0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A};
    EXPECT_EQ(std::memcmp(Out + Offset, Expected, sizeof(Expected)), 0);
    EXPECT_EQ(Out[Offset + sizeof(Expected)], 0);
  }
  EXPECT_TRUE(AssertRecorder::All().empty());
}

TEST_F(UnalignedTest, NullBufferAssertsAndIsNotTouched) {
  EXPECT_EQ(LoadUnaligned32(nullptr), 0u);
  // The value comes back even though nothing was stored.
  EXPECT_EQ(StoreUnaligned64(nullptr, 5), 5u);
  EXPECT_EQ(AssertRecorder::Texts(), (Texts{"Buffer != ((void *) 0)", "Buffer != ((void *) 0)"}));
}

TEST_F(UnalignedTest, ByteSwaps) {
  EXPECT_EQ(ByteSwap32(0x11223344u), 0x44332211u);
  EXPECT_EQ(ByteSwap16(0x1122), 0x2211);
  EXPECT_EQ(ByteSwap64(0x1122334455667788ull), 0x8877665544332211ull);
}

TEST_F(UnalignedTest, GuidsAtOddAddresses) {
  const GUID Reference = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  UINT8 Storage[40] = {};
  GUID *First = reinterpret_cast<GUID *>(Storage + 1);
  // The first GUID ends before index 17, so the two do not overlap and both addresses have odd
  // offsets.
  GUID *Second = reinterpret_cast<GUID *>(Storage + 19);
  std::memcpy(Storage + 1, &Reference, sizeof(GUID));
  std::memcpy(Storage + 19, &Reference, sizeof(GUID));
  EXPECT_TRUE(CompareGuid(First, Second));
  // Changes the last byte, then after restoring it the first, so that each 8-byte half is shown to
  // matter.
  Storage[19 + 15] ^= 1;
  EXPECT_FALSE(CompareGuid(First, Second));
  Storage[19 + 15] ^= 1;
  Storage[19] ^= 0x80;
  EXPECT_FALSE(CompareGuid(First, Second));

  UINT8 Copy[20] = {};
  EXPECT_EQ(GuidCopy(reinterpret_cast<GUID *>(Copy + 3), First), reinterpret_cast<GUID *>(Copy + 3));
  EXPECT_EQ(std::memcmp(Copy + 3, &Reference, sizeof(GUID)), 0);
  // The copy fills indexes 3 to 18; the bytes on either side must stay zero.
  EXPECT_EQ(Copy[2], 0);
  EXPECT_EQ(Copy[19], 0);

  UINT8 Unchecked[17] = {};
  GuidCopyUnchecked(reinterpret_cast<GUID *>(Unchecked + 1), &Reference);
  EXPECT_EQ(std::memcmp(Unchecked + 1, &Reference, sizeof(GUID)), 0);
  EXPECT_TRUE(AssertRecorder::All().empty());
}

}  // namespace
