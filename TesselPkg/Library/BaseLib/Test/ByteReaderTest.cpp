// The checked reader: every range is judged against the bytes that are there
// without wrapping, a failed read changes nothing it was given, and any
// failure stays visible in Failed().
#include <gtest/gtest.h>

#include <Library/ByteReader.h>

#include <cstring>

namespace {

// Each byte is its index plus one, so a value read back shows both its offset and its byte order:
// 0x0302 can only be the two bytes at offset 1, low byte first.
const UINT8 kBytes[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                          0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

// Inside is the one answer expected alike from Contains, RangeInside, Sub and At.
struct RangeCase {
  const char *What;
  UINT64 Offset;
  UINT64 Length;
  bool Inside;
};

// The wrapping rows are chosen so that a plain sum would look good: 0x8000000000000000 +
// 0x8000000000000008 wraps to 8, which is below 16. The last row would become offset 0 if cut to
// 32 bits. An empty range may start at 16 but not at 17.
const RangeCase kRanges[] = {
    {"whole view", 0, 16, true},
    {"empty at the end", 16, 0, true},
    {"last byte", 15, 1, true},
    {"one past the end", 15, 2, false},
    {"empty past the end", 17, 0, false},
    {"offset near the top wraps", MAX_UINT64, 2, false},
    {"length near the top wraps", 1, MAX_UINT64, false},
    {"both large, sum wraps to inside", 0x8000000000000000ull, 0x8000000000000008ull, false},
    {"offset past 32 bits", 0x100000000ull, 1, false},
};

TEST(ByteReaderTest, RangesAtExactBoundsAndWrappingOffsets) {
  for (const RangeCase &Case : kRanges) {
    SCOPED_TRACE(Case.What);
    // A fresh reader for each row, because a failure stays set and would spoil the Failed() checks
    // of the rows after it.
    ByteReader Reader(kBytes, sizeof(kBytes));
    EXPECT_EQ(static_cast<bool>(Reader.Contains(Case.Offset, Case.Length)), Case.Inside);
    EXPECT_EQ(static_cast<bool>(RangeInside(Case.Offset, Case.Length, sizeof(kBytes))), Case.Inside);
    EXPECT_FALSE(Reader.Failed()) << "Contains only asks";

    ByteReader Sub;
    EXPECT_EQ(static_cast<bool>(Reader.Sub(Case.Offset, Case.Length, Sub)), Case.Inside);
    EXPECT_EQ(static_cast<bool>(Reader.Failed()), !Case.Inside);
    if (Case.Inside) {
      EXPECT_EQ(Sub.Size(), Case.Length);
      EXPECT_EQ(Sub.Data(), kBytes + Case.Offset);
    } else {
      EXPECT_EQ(Sub.Size(), 0u) << "a failed Sub leaves its output alone";
    }
    // The empty range at offset 16 must give a pointer too, not nullptr, so callers can tell it
    // from a failure.
    EXPECT_EQ(Reader.At(Case.Offset, Case.Length) != nullptr, Case.Inside);
  }
}

TEST(ByteReaderTest, FieldsAreLittleEndianAtAnyOffsetAndZeroOutside) {
  ByteReader Reader(kBytes, sizeof(kBytes));
  EXPECT_EQ(Reader.Le8(15), 0x10u);
  EXPECT_EQ(Reader.Le16(1), 0x0302u);
  // The last three bytes, 0x0E 0x0F 0x10, ending exactly at the end of the view.
  EXPECT_EQ(Reader.Le24(13), 0x100F0Eu);
  EXPECT_EQ(Reader.Le32(3), 0x07060504u);
  EXPECT_EQ(Reader.Le64(8), 0x100F0E0D0C0B0A09ull);
  UINT32 Value = 0xAAAAAAAA;
  EXPECT_TRUE(Reader.Read(12, Value));
  EXPECT_EQ(Value, 0x100F0E0Du);
  EXPECT_FALSE(Reader.Failed());

  // One byte short of each width at the end of the view.
  EXPECT_EQ(Reader.Le16(15), 0u);
  EXPECT_EQ(Reader.Le32(13), 0u);
  EXPECT_EQ(Reader.Le64(9), 0u);
  // Offset MAX_UINT64 - 1 plus 4 bytes would wrap to 2, inside the view.
  EXPECT_EQ(Reader.Le32(MAX_UINT64 - 1), 0u);
  EXPECT_FALSE(Reader.Read(13, Value));
  EXPECT_EQ(Value, 0x100F0E0Du) << "a failed read leaves its output alone";
  EXPECT_TRUE(Reader.Failed());
}

TEST(ByteReaderTest, CursorStopsAtTheEndAndAFailedReadDoesNotMove) {
  ByteReader Reader(kBytes, sizeof(kBytes));
  UINT16 Half = 0;
  UINT32 Word = 0;
  UINT64 Quad = 0;
  EXPECT_TRUE(Reader.ReadLe16(Half));
  EXPECT_EQ(Half, 0x0201u);
  EXPECT_TRUE(Reader.Skip(2));
  EXPECT_TRUE(Reader.ReadLe32(Word));
  EXPECT_EQ(Word, 0x08070605u);
  EXPECT_EQ(Reader.Offset(), 8u);
  // The cursor is at 8 with 8 bytes left, so 9 is one too many. Adding MAX_UINT64 would wrap to 7
  // and move the cursor back.
  EXPECT_FALSE(Reader.Skip(9));
  EXPECT_FALSE(Reader.Skip(MAX_UINT64));
  EXPECT_EQ(Reader.Offset(), 8u);
  EXPECT_TRUE(Reader.ReadLe64(Quad));
  EXPECT_EQ(Quad, 0x100F0E0D0C0B0A09ull);
  EXPECT_EQ(Reader.Remaining(), 0u);
  UINT8 Byte = 0x55;
  EXPECT_FALSE(Reader.Read8(Byte));
  EXPECT_EQ(Byte, 0x55);
  EXPECT_TRUE(Reader.Skip(0)) << "nothing is always there";

  // A second reader, since the first has failed by now and Failed() is checked below.
  ByteReader Guids(kBytes, sizeof(kBytes));
  GUID Guid = {};
  ASSERT_TRUE(Guids.ReadGuid(Guid));
  EXPECT_EQ(Guid.Data1, 0x04030201u);
  EXPECT_EQ(Guid.Data2, 0x0605u);
  EXPECT_EQ(Guid.Data3, 0x0807u);
  EXPECT_EQ(Guid.Data4[7], 0x10);
  EXPECT_FALSE(Guids.Failed());
  // The first GUID took all 16 bytes, so nothing is left and Guid must keep its fields.
  EXPECT_FALSE(Guids.ReadGuid(Guid));
  EXPECT_EQ(Guid.Data1, 0x04030201u);
}

TEST(ByteReaderTest, ErrorIsStickyAndSubRangesCarryIt) {
  ByteReader Reader(kBytes, sizeof(kBytes));
  // 12 + 8 ends at 20, past the 16 bytes. This form of Sub returns no status, so both the parent
  // and the result must carry the failure.
  ByteReader Bad = Reader.Sub(12, 8);
  EXPECT_TRUE(Reader.Failed());
  EXPECT_TRUE(Bad.Failed());
  EXPECT_EQ(Bad.Size(), 0u);
  // Later good reads still read, but the error stays.
  EXPECT_EQ(Reader.Le16(0), 0x0201u);
  EXPECT_TRUE(Reader.Failed());

  ByteReader Good = ByteReader(kBytes, sizeof(kBytes)).Sub(4, 4);
  EXPECT_FALSE(Good.Failed());
  EXPECT_EQ(Good.Le32(0), 0x08070605u);
  // The parent has a byte there (0x09 at offset 8), but the sub-range ends before it.
  EXPECT_EQ(Good.Le8(4), 0u) << "a sub-range reads only its own bytes";
  EXPECT_TRUE(Good.Failed());

  // A null pointer makes the stated size of 64 count as 0.
  ByteReader Null(nullptr, 64);
  EXPECT_EQ(Null.Size(), 0u);
  EXPECT_EQ(Null.Le8(0), 0u);
  EXPECT_TRUE(Null.Failed());
}

TEST(ByteReaderTest, ArithmeticRefusesToWrap) {
  UINT64 Out = 7;
  EXPECT_TRUE(AddWithoutWrap(MAX_UINT64 - 1, 1, &Out));
  EXPECT_EQ(Out, MAX_UINT64);
  EXPECT_FALSE(AddWithoutWrap(MAX_UINT64, 1, &Out));
  EXPECT_EQ(Out, MAX_UINT64);
  EXPECT_TRUE(MultiplyWithoutWrap(0, MAX_UINT64, &Out));
  EXPECT_EQ(Out, 0u);
  // (2^32 - 1) * (2^32 + 1) is exactly 2^64 - 1, the largest product that fits.
  EXPECT_TRUE(MultiplyWithoutWrap(0xFFFFFFFFull, 0x100000001ull, &Out));
  EXPECT_EQ(Out, MAX_UINT64);
  EXPECT_FALSE(MultiplyWithoutWrap(0x100000000ull, 0x100000000ull, &Out));
  EXPECT_TRUE(AlignUpWithoutWrap(9, 8, &Out));
  EXPECT_EQ(Out, 16u);
  EXPECT_TRUE(AlignUpWithoutWrap(MAX_UINT64 - 7, 8, &Out));
  EXPECT_EQ(Out, MAX_UINT64 - 7);
  // MAX_UINT64 - 7 is already a multiple of 8. One more would have to round up to 2^64.
  EXPECT_FALSE(AlignUpWithoutWrap(MAX_UINT64 - 6, 8, &Out));
  EXPECT_TRUE(RangesOverlap(0, 4, 3, 1));
  // Ranges are half open: 0 to 4 only touches a range that starts at 4. An empty range overlaps
  // nothing, even at the same start.
  EXPECT_FALSE(RangesOverlap(0, 4, 4, 1));
  EXPECT_FALSE(RangesOverlap(0, 0, 0, 4));
}

}  // namespace
