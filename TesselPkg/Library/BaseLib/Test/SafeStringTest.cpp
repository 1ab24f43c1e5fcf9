// Bounded lengths, copies and appends: the order of the checks (which
// assertion and which status come first), and a destination that changes
// only on success.
#include <gtest/gtest.h>

#include <Library/BaseLib.h>

#include <cstring>
#include <string>
#include <vector>

#include "AssertRecorder.h"

namespace {

using Texts = std::vector<std::string>;

// Fills the buffers before a call. It is not zero, so a stray terminator or any other stray write
// shows up.
constexpr CHAR16 kGuard = 0xAAAA;
// One more than 1000000, the largest DestMax that DestMaxAtTheLimitIsAccepted shows to pass.
constexpr UINTN kOverLimit = 1000001;

// The condition texts with their macros already expanded, as the assertion prints them. They are
// compared whole, so a change of spacing or of a parameter name in the library's condition needs
// the same change here.
const char *const kDestNull = "(Destination != ((void *) 0))";
const char *const kSourceNull = "(Source != ((void *) 0))";
const char *const kDestMaxLimit = "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))";
const char *const kLengthLimit = "(Length <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))";
const char *const kDestMaxZero = "(DestMax != 0)";
const char *const kDestTooSmall = "(DestMax > SourceLen)";
// In the appends CopyLen is the room left after the text already there: DestMax 5 with "ab" leaves
// 3. It is 0 when no NUL lies within DestMax.
const char *const kCopyLenZero = "(CopyLen != 0)";
const char *const kCopyTooSmall = "(CopyLen > SourceLen)";
const char *const kWideOverlap =
    "InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1)";
// Widening mixes two unit sizes, so here the destination is counted in bytes, DestMax * 2, against
// a source of one byte per character.
const char *const kByteOverlap =
    "!InternalSafeStringIsOverlap (Destination, DestMax * sizeof(CHAR16), (void *)Source, SourceLen + 1)";

class SafeStringTest : public ::testing::Test {
 protected:
  void SetUp() override { AssertRecorder::Clear(); }
};

TEST_F(SafeStringTest, BoundedLength) {
  struct Case {
    const char *Text;  // nullptr: a NULL string
    UINTN MaxSize;
    UINTN Length;
  };
  // A result equal to MaxSize means that no NUL was seen within the bound, or that it lies just
  // past it: "abc" gives 3 for a bound of 3 as well as 4.
  const Case Cases[] = {
      {nullptr, 5, 0}, {"abc", 0, 0}, {"abc", 2, 2}, {"abc", 3, 3}, {"abc", 4, 3}, {"", 7, 0},
  };
  for (const auto &C : Cases) {
    std::u16string Wide = C.Text ? std::u16string(C.Text, C.Text + std::strlen(C.Text)) : u"";
    EXPECT_EQ(StrnLenS(C.Text ? Wide.c_str() : nullptr, C.MaxSize), C.Length) << "case " << (&C - Cases);
    EXPECT_EQ(AsciiStrnLenS(C.Text, C.MaxSize), C.Length) << "case " << (&C - Cases);
  }
  // The bound is honoured exactly: nothing past MaxSize is read.
  std::vector<CHAR16> Unterminated(3, u'x');
  // There is no NUL in the vector, so the bound alone stops the scan at its last element.
  EXPECT_EQ(StrnLenS(Unterminated.data(), Unterminated.size()), 3u);
  std::vector<CHAR8> AsciiUnterminated(3, 'x');
  EXPECT_EQ(AsciiStrnLenS(AsciiUnterminated.data(), AsciiUnterminated.size()), 3u);
  EXPECT_TRUE(AssertRecorder::All().empty());
}

enum class Op { Copy, CopyN, Append, AppendN, Widen };

// One row of the table. Length is 0 and ignored for the forms that take none, and a null Result
// marks a call that must fail and leave the destination as it was.
struct CopyCase {
  const char *Name;
  Op Operation;
  const char16_t *Initial;  // destination before the call; nullptr: NULL destination
  bool Terminated;          // Initial carries its NUL
  UINTN DestMax;
  const char *Source;  // nullptr: NULL source; widened for the wide forms
  UINTN Length;
  RETURN_STATUS Status;
  Texts Asserts;
  const char16_t *Result;  // destination after a successful call
};

// Rows with two faults fix the order of the checks: NULL comes before the sizes, then DestMax over
// the limit, then Length over the limit, then DestMax 0. The n-forms measure the source only up to
// Length: "ab" with Length 10 counts as 2 and fits in 4, while "abcdef" with Length 4 counts as 4
// and leaves no place for the NUL. In "widen zero-extends" the byte 0xE9 must become 0x00E9, not
// 0xFFE9, even where CHAR8 is signed.
const CopyCase kCopyCases[] = {
    {"copy fits", Op::Copy, u"", true, 4, "abc", 0, RETURN_SUCCESS, {}, u"abc"},
    {"copy of empty source", Op::Copy, u"zz", true, 1, "", 0, RETURN_SUCCESS, {}, u""},
    {"copy leaves no room for the NUL", Op::Copy, u"zz", true, 3, "abc", 0, RETURN_BUFFER_TOO_SMALL,
     {kDestTooSmall}, nullptr},
    {"copy to NULL", Op::Copy, nullptr, true, 4, "abc", 0, RETURN_INVALID_PARAMETER, {kDestNull}, nullptr},
    {"copy from NULL", Op::Copy, u"", true, 4, nullptr, 0, RETURN_INVALID_PARAMETER, {kSourceNull}, nullptr},
    {"copy over the limit", Op::Copy, u"", true, kOverLimit, "abc", 0, RETURN_INVALID_PARAMETER,
     {kDestMaxLimit}, nullptr},
    {"copy into nothing", Op::Copy, u"", true, 0, "abc", 0, RETURN_INVALID_PARAMETER, {kDestMaxZero}, nullptr},
    {"copy checks NULL before size", Op::Copy, nullptr, true, 0, nullptr, 0, RETURN_INVALID_PARAMETER,
     {kDestNull}, nullptr},

    {"n-copy cut at Length", Op::CopyN, u"", true, 4, "abcdef", 3, RETURN_SUCCESS, {}, u"abc"},
    {"n-copy Length equal to DestMax", Op::CopyN, u"", true, 4, "abcdef", 4, RETURN_BUFFER_TOO_SMALL,
     {kDestTooSmall}, nullptr},
    {"n-copy Length at DestMax, short source", Op::CopyN, u"", true, 4, "ab", 10, RETURN_SUCCESS, {}, u"ab"},
    {"n-copy Length 0", Op::CopyN, u"zz", true, 4, "abc", 0, RETURN_SUCCESS, {}, u""},
    {"n-copy Length checked before DestMax 0", Op::CopyN, u"", true, 0, "abc", kOverLimit,
     RETURN_INVALID_PARAMETER, {kLengthLimit}, nullptr},
    {"n-copy DestMax checked before Length", Op::CopyN, u"", true, kOverLimit, "abc", kOverLimit,
     RETURN_INVALID_PARAMETER, {kDestMaxLimit}, nullptr},

    {"append fits", Op::Append, u"ab", true, 6, "cde", 0, RETURN_SUCCESS, {}, u"abcde"},
    {"append leaves no room for the NUL", Op::Append, u"ab", true, 5, "cde", 0, RETURN_BUFFER_TOO_SMALL,
     {kCopyTooSmall}, nullptr},
    {"append to unterminated", Op::Append, u"abcd", false, 4, "x", 0, RETURN_BAD_BUFFER_SIZE,
     {kCopyLenZero}, nullptr},
    {"append to NULL", Op::Append, nullptr, true, 4, "x", 0, RETURN_INVALID_PARAMETER, {kDestNull}, nullptr},
    {"append into nothing", Op::Append, u"ab", true, 0, "x", 0, RETURN_INVALID_PARAMETER, {kDestMaxZero},
     nullptr},

    {"n-append cut at Length", Op::AppendN, u"ab", true, 4, "cdef", 1, RETURN_SUCCESS, {}, u"abc"},
    {"n-append Length equal to room", Op::AppendN, u"ab", true, 4, "cdef", 2, RETURN_BUFFER_TOO_SMALL,
     {kCopyTooSmall}, nullptr},
    {"n-append Length beyond room, short source", Op::AppendN, u"ab", true, 4, "c", 5, RETURN_SUCCESS, {},
     u"abc"},
    {"n-append to unterminated", Op::AppendN, u"abcd", false, 4, "x", 1, RETURN_BAD_BUFFER_SIZE,
     {kCopyLenZero}, nullptr},
    {"n-append Length over the limit", Op::AppendN, u"ab", true, 4, "x", kOverLimit, RETURN_INVALID_PARAMETER,
     {kLengthLimit}, nullptr},

    {"widen fits", Op::Widen, u"", true, 4, "abc", 0, RETURN_SUCCESS, {}, u"abc"},
    {"widen zero-extends", Op::Widen, u"", true, 3, "\xE9\x7F", 0, RETURN_SUCCESS, {}, u"\u00E9\u007F"},
    {"widen leaves no room for the NUL", Op::Widen, u"", true, 3, "abc", 0, RETURN_BUFFER_TOO_SMALL,
     {kDestTooSmall}, nullptr},
    {"widen from NULL", Op::Widen, u"", true, 3, nullptr, 0, RETURN_INVALID_PARAMETER, {kSourceNull}, nullptr},
    {"widen over the limit", Op::Widen, u"", true, kOverLimit, "a", 0, RETURN_INVALID_PARAMETER,
     {kDestMaxLimit}, nullptr},
    {"widen into nothing", Op::Widen, u"", true, 0, "a", 0, RETURN_INVALID_PARAMETER, {kDestMaxZero}, nullptr},
};

// Makes the one call a row asks for. The wide copy of the source is a local that lives until the
// call has returned.
RETURN_STATUS RunCase(const CopyCase &C, CHAR16 *Destination) {
  std::u16string WideSource = C.Source ? std::u16string(C.Source, C.Source + std::strlen(C.Source)) : u"";
  // c_str() is never null, so a NULL source has to be passed on separately.
  const CHAR16 *Source = C.Source ? WideSource.c_str() : nullptr;
  switch (C.Operation) {
    case Op::Copy:
      return StrCopyS(Destination, C.DestMax, Source);
    case Op::CopyN:
      return StrnCopyS(Destination, C.DestMax, Source, C.Length);
    case Op::Append:
      return StrAppendS(Destination, C.DestMax, Source);
    case Op::AppendN:
      return StrnAppendS(Destination, C.DestMax, Source, C.Length);
    case Op::Widen:
      // Takes the narrow text itself, with the source before the destination, unlike the other
      // four.
      return AsciiStrWidenS(C.Source, Destination, C.DestMax);
  }
  // No row expects this status, so an operation without a case above would fail its row.
  return RETURN_ABORTED;
}

TEST_F(SafeStringTest, CopyAndAppendTable) {
  for (const auto &C : kCopyCases) {
    SCOPED_TRACE(C.Name);
    AssertRecorder::Clear();
    // Larger than each DestMax that a successful row gives. The rows with kOverLimit claim more
    // than is here, but must be refused before anything is written.
    std::vector<CHAR16> Buffer(32, kGuard);
    if (C.Initial != nullptr) {
      std::u16string Initial(C.Initial);
      std::copy(Initial.begin(), Initial.end(), Buffer.begin());
      // Without the NUL, "abcd" runs on into guard units, so an append with DestMax 4 finds no end
      // within its bound.
      if (C.Terminated) {
        Buffer[Initial.size()] = 0;
      }
    }
    const std::vector<CHAR16> Before = Buffer;

    // For a NULL destination the buffer is not passed at all, and the comparison below still
    // expects it untouched.
    RETURN_STATUS Status = RunCase(C, C.Initial != nullptr ? Buffer.data() : nullptr);

    EXPECT_EQ(Status, C.Status);
    // The whole list is compared: a failing call must assert once and stop there, and a successful
    // one must not assert.
    EXPECT_EQ(AssertRecorder::Texts(), C.Asserts);
    if (C.Result == nullptr) {
      EXPECT_EQ(Buffer, Before) << "destination changed by a failing call";
      continue;
    }
    std::u16string Expected(C.Result);
    // Only the result and its NUL may differ from the snapshot. Copying "" over "zz" clears unit 0
    // and leaves the second 'z' in place.
    std::vector<CHAR16> After = Before;
    std::copy(Expected.begin(), Expected.end(), After.begin());
    After[Expected.size()] = 0;
    EXPECT_EQ(Buffer, After);
  }
}

TEST_F(SafeStringTest, OverlapIsRefusedAndMeasuredOnTheWholeDestination) {
  // Both indexes count CHAR16 units in the same buffer.
  struct Case {
    const char *Name;
    Op Operation;
    size_t DestIndex;
    UINTN DestMax;
    size_t SourceIndex;
    RETURN_STATUS Status;
  };
  // The buffer holds "abcdef" from index 0 and "gh" from index 8.
  const Case Cases[] = {
      {"onto itself", Op::Copy, 0, 8, 0, RETURN_ACCESS_DENIED},
      {"source inside the destination", Op::Copy, 0, 10, 8, RETURN_ACCESS_DENIED},
      {"source right after the destination", Op::Copy, 0, 8, 8, RETURN_SUCCESS},
      {"source ending below the destination", Op::Copy, 12, 4, 8, RETURN_SUCCESS},
      {"source before, running into the destination", Op::Copy, 3, 8, 0, RETURN_ACCESS_DENIED},
      {"source before, ending at the destination", Op::Copy, 7, 8, 0, RETURN_SUCCESS},
      // "abcdef" is there already: the free tail starts at index 6, yet the
      // source inside the used part still counts.
      {"append from the used part", Op::Append, 0, 12, 1, RETURN_ACCESS_DENIED},
      {"n-copy onto itself", Op::CopyN, 0, 8, 0, RETURN_ACCESS_DENIED},
      {"n-append from the used part", Op::AppendN, 0, 12, 1, RETURN_ACCESS_DENIED},
  };
  // The destination counts with all of DestMax, not just the units that would be written. Copying
  // "gh" from index 8 to index 0 would write units 0 to 2, yet with DestMax 10 the destination
  // reaches unit 9 and the call is refused; with DestMax 8 it ends at unit 7 and the call
  // succeeds. The source counts with its NUL: "abcdef" takes units 0 to 6, so a destination at 3
  // collides and one at 7 does not.
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    AssertRecorder::Clear();
    std::vector<CHAR16> Buffer(24, kGuard);
    const std::u16string First = u"abcdef", Second = u"gh";
    std::copy(First.begin(), First.end(), Buffer.begin());
    Buffer[6] = 0;
    std::copy(Second.begin(), Second.end(), Buffer.begin() + 8);
    Buffer[10] = 0;
    const std::vector<CHAR16> Before = Buffer;

    CHAR16 *Destination = Buffer.data() + C.DestIndex;
    const CHAR16 *Source = Buffer.data() + C.SourceIndex;
    // A status that no row expects, so a row whose operation makes no call would fail.
    RETURN_STATUS Status = RETURN_ABORTED;
    switch (C.Operation) {
      case Op::Copy: Status = StrCopyS(Destination, C.DestMax, Source); break;
      // Length 2 fits the room in both n-rows, so overlap is the only reason left to refuse.
      case Op::CopyN: Status = StrnCopyS(Destination, C.DestMax, Source, 2); break;
      case Op::Append: Status = StrAppendS(Destination, C.DestMax, Source); break;
      case Op::AppendN: Status = StrnAppendS(Destination, C.DestMax, Source, 2); break;
      case Op::Widen: break;
    }
    EXPECT_EQ(Status, C.Status);
    if (C.Status == RETURN_ACCESS_DENIED) {
      EXPECT_EQ(AssertRecorder::Texts(), Texts{kWideOverlap});
      EXPECT_EQ(Buffer, Before);
    } else {
      EXPECT_TRUE(AssertRecorder::All().empty());
    }
  }
}

TEST_F(SafeStringTest, WidenOverlapIsMeasuredInBytes) {
  alignas(2) CHAR8 Bytes[16] = "abc";
  CHAR16 *Destination = reinterpret_cast<CHAR16 *>(Bytes + 4);
  // The source with its NUL takes bytes 0 to 3 and the destination bytes 4 to 11, so they touch
  // without overlapping.
  EXPECT_EQ(AsciiStrWidenS(Bytes, Destination, 4), RETURN_SUCCESS);
  EXPECT_EQ(std::u16string(Destination), u"abc");

  AssertRecorder::Clear();
  // Five bytes, to bring the NUL along: byte 4 was overwritten by the call above.
  std::memcpy(Bytes, "abcd", 5);
  // The six destination bytes cover the source.
  EXPECT_EQ(AsciiStrWidenS(Bytes + 2, reinterpret_cast<CHAR16 *>(Bytes), 3), RETURN_ACCESS_DENIED);
  EXPECT_EQ(AssertRecorder::Texts(), Texts{kByteOverlap});
  EXPECT_EQ(std::memcmp(Bytes, "abcd", 5), 0);
}

TEST_F(SafeStringTest, DestMaxAtTheLimitIsAccepted) {
  // The source sits below the destination, so the 2 MB destination range
  // cannot reach it.
  std::vector<CHAR16> Buffer(16, kGuard);
  Buffer[0] = u'a';
  Buffer[1] = 0;
  // DestMax goes far past the 16 units here. The call may write just the 'a' and its NUL, which
  // the guard in unit 4 confirms.
  EXPECT_EQ(StrCopyS(Buffer.data() + 2, 1000000, Buffer.data()), RETURN_SUCCESS);
  EXPECT_EQ(Buffer[2], u'a');
  EXPECT_EQ(Buffer[3], 0);
  EXPECT_EQ(Buffer[4], kGuard);
  EXPECT_TRUE(AssertRecorder::All().empty());
}

TEST_F(SafeStringTest, OddDestinationAssertsThenTheChecksGoOn) {
  // The array is aligned to 2, which makes Bytes + 1 an odd address for certain.
  alignas(2) static CHAR8 Bytes[8];
  CHAR16 *Odd = reinterpret_cast<CHAR16 *>(Bytes + 1);
  // DestMax 0 ends the call before anything is written through the misaligned pointer.
  EXPECT_EQ(StrCopyS(Odd, 0, u"a"), RETURN_INVALID_PARAMETER);
  // The order matters: the alignment assertion comes first and returns no status by itself, then
  // the check of DestMax decides the result.
  EXPECT_EQ(AssertRecorder::Texts(), (Texts{"((UINTN) Destination & 0x00000001) == 0", kDestMaxZero}));
  // The assertion line names the source by its path in the repository.
  EXPECT_EQ(AssertRecorder::All()[0].File, "TesselPkg/Library/BaseLib/SafeString.cpp");
}

// The two predicates answer in opposite senses: NoStrOverlap is true for ranges that are apart,
// IsOverlap for ranges that meet.
TEST_F(SafeStringTest, OverlapPredicate) {
  alignas(2) CHAR16 Buffer[8] = {};
  EXPECT_FALSE(InternalSafeStringNoStrOverlap(Buffer, 2, Buffer, 1));
  EXPECT_FALSE(InternalSafeStringNoStrOverlap(Buffer, 2, Buffer + 1, 1));
  EXPECT_TRUE(InternalSafeStringNoStrOverlap(Buffer, 2, Buffer + 2, 1));
  // Source units 0 to 2 share unit 2 with the destination. One unit less, as in the next line, and
  // they only touch.
  EXPECT_FALSE(InternalSafeStringNoStrOverlap(Buffer + 2, 2, Buffer, 3));
  EXPECT_TRUE(InternalSafeStringNoStrOverlap(Buffer + 2, 2, Buffer, 2));
  // Ranges near the top of the address space are compared by distance, so
  // an end address that would wrap does not hide an overlap.
  const CHAR16 *High = reinterpret_cast<const CHAR16 *>(MAX_UINTN - 3);
  // High is 4 bytes below the wrap, so 8 units from it would end at a small address, while High +
  // 1 is only 2 bytes away.
  EXPECT_FALSE(InternalSafeStringNoStrOverlap(High, 8, High + 1, 1));
  // At the same start even an empty second range counts as overlap.
  EXPECT_TRUE(InternalSafeStringIsOverlap(Buffer, 1, Buffer, 0));
}

}  // namespace
