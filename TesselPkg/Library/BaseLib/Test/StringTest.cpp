// Unbounded strings: the length limit, comparison signs and search.
#include <gtest/gtest.h>

#include <Library/BaseLib.h>

#include <string>

#include "AssertRecorder.h"

namespace {

// Pins down the unbounded string functions for wide and ASCII text: length and size at the limit,
// the sign of comparisons, and substring search. Bad arguments are expected to leave an entry in
// the shared AssertRecorder and still return a defined result, so the tests check both. The
// fixture empties the recorder before a test, and a test clears it again between steps whose
// assertions must be told apart.
class StringTest : public ::testing::Test {
 protected:
  void SetUp() override { AssertRecorder::Clear(); }
};

using Texts = std::vector<std::string>;

TEST_F(StringTest, LengthLimitIsOneMillionCharacters) {
  std::u16string AtLimit(1000000, u'x');
  EXPECT_EQ(StrLen(AtLimit.c_str()), 1000000u);
  // The size counts the NUL and is in bytes: (1000000 + 1) * 2.
  EXPECT_EQ(StrSize(AtLimit.c_str()), 2000002u);
  EXPECT_TRUE(AssertRecorder::All().empty());

  std::u16string Over(1000001, u'x');
  // The assertion only reports; the count goes on to the true length.
  EXPECT_EQ(StrLen(Over.c_str()), 1000001u);
  EXPECT_EQ(AssertRecorder::Texts(), Texts{"Length < _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength"});

  AssertRecorder::Clear();
  std::string AsciiAtLimit(1000000, 'x');
  EXPECT_EQ(AsciiStrLength(AsciiAtLimit.c_str()), 1000000u);
  EXPECT_EQ(AsciiStrSize(AsciiAtLimit.c_str()), 1000001u);
  EXPECT_TRUE(AssertRecorder::All().empty());
  std::string AsciiOver(1000001, 'x');
  EXPECT_EQ(AsciiStrLength(AsciiOver.c_str()), 1000001u);
  EXPECT_EQ(AssertRecorder::Texts(), Texts{"Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength"});
}

TEST_F(StringTest, NullAndOddStringsAssertWithoutFaulting) {
  EXPECT_EQ(StrLen(nullptr), 0u);
  EXPECT_EQ(AssertRecorder::Texts(), Texts{"String != ((void *) 0)"});

  AssertRecorder::Clear();
  // A refused comparison gives 0, the same as equality, so only the recorder reveals the error.
  EXPECT_EQ(StrCompare(nullptr, u"a"), 0);
  EXPECT_EQ(StrStr(u"a", nullptr), nullptr);
  EXPECT_EQ(AsciiStrLength(nullptr), 0u);
  EXPECT_EQ(AssertRecorder::All().size(), 3u);

  // Only the alignment test fires; a read of the odd string is never made.
  AssertRecorder::Clear();
  // The alignment makes kBytes even, so kBytes + 1 is certain to be odd.
  alignas(2) static const char kBytes[] = {'\0', '\0', '\0', '\0'};
  EXPECT_EQ(StrLen(reinterpret_cast<const CHAR16 *>(kBytes + 1)), 0u);
  EXPECT_EQ(AssertRecorder::Texts(), Texts{"((UINTN) String & 0x00000001) == 0"});
}

TEST_F(StringTest, ComparisonSigns) {
  struct Case {
    const CHAR16 *First;
    const CHAR16 *Second;
    UINTN Length;  // 0: StrCompare, else StrCompareN
    int Sign;
  };
  // Length is an upper bound: "abc" and "abd" are equal over 2 units, and a Length of 100 stops at
  // the difference. Where one string ends first, its NUL is compared and sorts below any other
  // unit.
  const Case Cases[] = {
      {u"a", u"b", 0, -1},
      {u"b", u"a", 0, 1},
      {u"abc", u"abc", 0, 0},
      {u"ab", u"abc", 0, -1},
      {u"abc", u"ab", 0, 1},
      // Units compare unsigned: 0xFFFF is above every ASCII character.
      {u"\xFFFF", u"a", 0, 1},
      {u"abc", u"abd", 2, 0},
      {u"abc", u"abd", 3, -1},
      {u"abc", u"abd", 100, -1},
      {u"ab", u"abc", 2, 0},
      {u"ab", u"abc", 3, -1},
  };
  for (const auto &C : Cases) {
    INTN Result = C.Length == 0 ? StrCompare(C.First, C.Second) : StrCompareN(C.First, C.Second, C.Length);
    // Reduces any difference to -1, 0 or 1, since the functions promise more than a sign, as the
    // -2 below shows.
    int Sign = (Result > 0) - (Result < 0);
    EXPECT_EQ(Sign, C.Sign) << "case " << (&C - Cases);
  }
  EXPECT_EQ(StrCompare(u"a", u"c"), -2);
  EXPECT_EQ(InternalStrCompareN(u"abc", u"abd", 3), -1);
  // Length 0 checks nothing, not even NULL.
  EXPECT_EQ(StrCompareN(nullptr, nullptr, 0), 0);
  EXPECT_TRUE(AssertRecorder::All().empty());
}

TEST_F(StringTest, AsciiComparisonIsSignedBytes) {
  // As a signed byte 0xE9 is -23, which is below 'a' at 97; the wide comparison above orders high
  // units the other way.
  EXPECT_LT(AsciiStrCompareN("\xE9", "a", 1), 0);
  EXPECT_LT(AsciiStrCompare("\xE9tat", "a"), 0);
  EXPECT_EQ(AsciiStrCompareN("abc", "abd", 2), 0);
  EXPECT_LT(AsciiStrCompareN("abc", "abd", 3), 0);
  EXPECT_EQ(AsciiStrCompare("etc/fstab", "etc/fstab"), 0);
  EXPECT_GT(AsciiStrCompare("etc/fstab2", "etc/fstab"), 0);
  EXPECT_LT(AsciiStrCompare("etc", "etc/fstab"), 0);
  EXPECT_TRUE(AssertRecorder::All().empty());
}

TEST_F(StringTest, Search) {
  // The repeated letters force a restart: "aab" matches two units at offset 0, fails on the third,
  // and must still be found at 1.
  static const CHAR16 kText[] = u"aaab";
  struct Case {
    const CHAR16 *Search;
    ptrdiff_t Offset;  // -1: not found
  };
  const Case Cases[] = {
      {u"", 0}, {u"aab", 1}, {u"b", 3}, {u"aaab", 0}, {u"aaaab", -1}, {u"ba", -1}, {u"c", -1},
  };
  for (const auto &C : Cases) {
    const CHAR16 *Found = StrStr(kText, C.Search);
    if (C.Offset < 0) {
      EXPECT_EQ(Found, nullptr) << "case " << (&C - Cases);
    } else {
      EXPECT_EQ(Found, kText + C.Offset) << "case " << (&C - Cases);
    }
  }
  EXPECT_EQ(StrStr(u"abc", u"cd"), nullptr);
  static const CHAR16 kEmpty[] = u"";
  // An empty search matches at once, and the named array gives a pointer to compare with.
  EXPECT_EQ(StrStr(kEmpty, u""), kEmpty);
  EXPECT_EQ(StrStr(kEmpty, u"a"), nullptr);
}

}  // namespace
