// Strict parsers: accept/reject tables, overflow, and never reading past
// the end of a string.
#include <gtest/gtest.h>

#include <Library/BaseLib.h>

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "AssertRecorder.h"

namespace {

using Texts = std::vector<std::string>;

// Checks the BaseLib string parsers against tables that pair a text with the status and output it
// must give. A row's text is copied by Exact into a heap buffer that ends at the NUL, the output
// is filled with a marker value, the parser runs, and both the status and the output are compared,
// so stray writes on a refused text show up too. The fixture empties the shared AssertRecorder
// before a test begins, and the tests then demand either exact assertion texts or none. A last
// test feeds random IPv6 text to StrParseIpv6 and to inet_pton and requires the same verdict and
// bytes.
class StringParseTest : public ::testing::Test {
 protected:
  void SetUp() override { AssertRecorder::Clear(); }
};

// A heap copy of Text with its NUL as the very last unit, so a read past
// the terminator is an address-sanitizer fault.
std::unique_ptr<CHAR16[]> Exact(const std::u16string &Text) {
  // An empty Text still gets one unit, the NUL, so parsers receive a valid pointer even for
  // nothing.
  auto Copy = std::make_unique<CHAR16[]>(Text.size() + 1);
  std::copy(Text.begin(), Text.end(), Copy.get());
  Copy[Text.size()] = 0;
  return Copy;
}

TEST_F(StringParseTest, Decimal) {
  // The overflow rows depend on the width of UINTN: the largest value has 20 digits with 64 bits
  // and 10 with 32. OverMax is exactly one more than Max.
  constexpr bool k64 = sizeof(UINTN) == 8;
  const std::u16string Max = k64 ? u"18446744073709551615" : u"4294967295";
  const std::u16string OverMax = k64 ? u"18446744073709551616" : u"4294967296";
  struct Case {
    std::u16string Text;
    RETURN_STATUS Status;
    UINTN Data;
    // Index in Text at which the returned end pointer must stand.
    size_t End;
  };
  // Two blanks and four digits put the end of "  0042x" at 6. Text without digits succeeds with 0
  // and an end pointer at the start, which covers "-1" as well, since the sign is not a digit. On
  // overflow the value saturates and the end pointer stays on the digit that did not fit: the last
  // digit of OverMax, or the added 0 at index Max.size().
  const Case Cases[] = {
      {u"  0042x", RETURN_SUCCESS, 42, 6},
      {u"\t7", RETURN_SUCCESS, 7, 2},
      {u"", RETURN_SUCCESS, 0, 0},
      {u"x", RETURN_SUCCESS, 0, 0},
      {u"000", RETURN_SUCCESS, 0, 3},
      {u"-1", RETURN_SUCCESS, 0, 0},
      {Max, RETURN_SUCCESS, MAX_UINTN, Max.size()},
      {u"000" + Max, RETURN_SUCCESS, MAX_UINTN, Max.size() + 3},
      {OverMax, RETURN_UNSUPPORTED, MAX_UINTN, OverMax.size() - 1},
      {Max + u"0", RETURN_UNSUPPORTED, MAX_UINTN, Max.size()},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(std::string(C.Text.begin(), C.Text.end()));
    auto Text = Exact(C.Text);
    CHAR16 *End = nullptr;
    // No row expects 12345, so a parser that returns without storing a result is caught.
    UINTN Data = 12345;
    EXPECT_EQ(StrParseDecimal(Text.get(), &End, &Data), C.Status);
    EXPECT_EQ(Data, C.Data);
    EXPECT_EQ(End - Text.get(), static_cast<ptrdiff_t>(C.End));
  }
  UINTN Data = 0;
  // The end pointer is optional, and passing NULL for it raises no assertion.
  EXPECT_EQ(StrParseDecimal(u"15", nullptr, &Data), RETURN_SUCCESS);
  EXPECT_EQ(Data, 15u);
  EXPECT_TRUE(AssertRecorder::All().empty());
}

TEST_F(StringParseTest, Hex64) {
  struct Case {
    std::u16string Text;
    RETURN_STATUS Status;
    UINT64 Data;
  };
  // An x counts as a prefix only after a zero, so "x1F" gives 0, and in "0xx1" the second x ends
  // the number. Leading zeros do not count towards the width: twenty digits starting with 0000
  // still fit, while a 1 followed by sixteen zeros is 2^64 and overflows by one.
  const Case Cases[] = {
      {u"0x1F", RETURN_SUCCESS, 31},
      {u"1f", RETURN_SUCCESS, 31},
      {u"x1F", RETURN_SUCCESS, 0},
      {u"  00X00ff", RETURN_SUCCESS, 255},
      {u"0x", RETURN_SUCCESS, 0},
      {u"0xx1", RETURN_SUCCESS, 0},
      {u"12g4", RETURN_SUCCESS, 0x12},
      {u"FFFFFFFFFFFFFFFF", RETURN_SUCCESS, MAX_UINT64},
      {u"0000FFFFFFFFFFFFFFFF", RETURN_SUCCESS, MAX_UINT64},
      {u"FFFFFFFFFFFFFFFFF", RETURN_UNSUPPORTED, MAX_UINT64},
      {u"10000000000000000", RETURN_UNSUPPORTED, MAX_UINT64},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(std::string(C.Text.begin(), C.Text.end()));
    auto Text = Exact(C.Text);
    UINT64 Data = 12345;
    EXPECT_EQ(StrParseHex64(Text.get(), nullptr, &Data), C.Status);
    EXPECT_EQ(Data, C.Data);
  }
  EXPECT_TRUE(AssertRecorder::All().empty());
}

TEST_F(StringParseTest, IntegerParsersRefuseNullAndOverlongStrings) {
  UINTN Data = 7;
  EXPECT_EQ(StrParseDecimal(nullptr, nullptr, &Data), RETURN_INVALID_PARAMETER);
  // The list must match as a whole, so this also proves that exactly one assertion fired.
  EXPECT_EQ(AssertRecorder::Texts(), Texts{"(String != ((void *) 0))"});

  AssertRecorder::Clear();
  // One character beyond the limit of 1000000. The digits would overflow as well, but the length
  // is refused first, hence the invalid parameter status instead of RETURN_UNSUPPORTED.
  std::u16string Long(1000001, u'1');
  UINT64 Hex = 7;
  EXPECT_EQ(StrParseHex64(Long.c_str(), nullptr, &Hex), RETURN_INVALID_PARAMETER);
  // A refused argument leaves the output alone, unlike an overflow, which stores the maximum.
  EXPECT_EQ(Hex, 7u);
  EXPECT_EQ(AssertRecorder::Texts(),
            Texts{"(StrnLenS (String, _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength + 1) <= "
                  "_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength)"});
}

TEST_F(StringParseTest, HexBytes) {
  struct Case {
    std::u16string Text;
    // Length counts characters and MaxBufferSize counts bytes; two characters make one byte, so a
    // Length of 4 needs room for 2.
    UINTN Length;
    UINTN MaxBufferSize;
    RETURN_STATUS Status;
    Texts Asserts;
    std::vector<UINT8> Bytes;  // the buffer afterwards
  };
  // Three bytes are one more than the longest result here, so a write past the converted bytes
  // changes the last 0xEE.
  const std::vector<UINT8> Untouched(3, 0xEE);
  // Only Length characters are looked at, so the ZZ after "A1b2" does no harm. "A1bG" must leave
  // even the first byte alone, which means the digits are checked before the first store. The
  // Length of 1000002 is even but also too big for the buffer, so its single assertion pins the
  // limit test ahead of the size test.
  const Case Cases[] = {
      {u"A1b2", 4, 3, RETURN_SUCCESS, {}, {0xA1, 0xB2, 0xEE}},
      {u"A1b2ZZ", 4, 2, RETURN_SUCCESS, {}, {0xA1, 0xB2, 0xEE}},
      {u"", 0, 0, RETURN_SUCCESS, {}, Untouched},
      {u"A1b2", 3, 3, RETURN_INVALID_PARAMETER, {"((Length & 0x00000001) == 0)"}, Untouched},
      {u"A1b2", 4, 1, RETURN_BUFFER_TOO_SMALL, {"(MaxBufferSize >= Length / 2)"}, Untouched},
      {u"A1bG", 4, 3, RETURN_UNSUPPORTED, {}, Untouched},
      // Length runs past the terminator: the NUL ends the check.
      {u"A1", 6, 3, RETURN_UNSUPPORTED, {}, Untouched},
      {u"A1", 1000002, 3, RETURN_INVALID_PARAMETER,
       {"(Length <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"}, Untouched},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(std::string(C.Text.begin(), C.Text.end()) + " / " + std::to_string(C.Length));
    // The recorder accumulates, so it is emptied for each row to keep one row's assertions out of
    // the next comparison.
    AssertRecorder::Clear();
    auto Text = Exact(C.Text);
    std::vector<UINT8> Buffer = Untouched;
    EXPECT_EQ(StrParseHexBytes(Text.get(), C.Length, Buffer.data(), C.MaxBufferSize), C.Status);
    EXPECT_EQ(AssertRecorder::Texts(), C.Asserts);
    EXPECT_EQ(Buffer, C.Bytes);
  }
  AssertRecorder::Clear();
  EXPECT_EQ(StrParseHexBytes(u"A1", 2, nullptr, 1), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(AssertRecorder::Texts(), Texts{"(Buffer != ((void *) 0))"});
}

TEST_F(StringParseTest, Guid) {
  // Expected bytes as a registry-format parser such as Python's uuid gives
  // them in little-endian layout.
  struct Case {
    std::u16string Text;
    bool Accepted;
    std::array<UINT8, 16> Bytes;
  };
  // The first three fields are stored low byte first, so 8BE4DF61 becomes 61 DF E4 8B, while the
  // last eight bytes keep the order of the text.
  const std::array<UINT8, 16> kGlobal = {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11,
                                         0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C};
  const std::array<UINT8, 16> kSequence = {0x03, 0x02, 0x01, 0x00, 0x05, 0x04, 0x07, 0x06,
                                           0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  // The parser reads 36 characters and ignores what follows, so trailing text is accepted but
  // braces are not. In "8BE4DF6-193CA" the length is unchanged and only the dash has moved, which
  // shows that dash positions are checked.
  const Case Cases[] = {
      {u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", true, kGlobal},
      {u"8be4df61-93ca-11d2-aa0d-00e098032b8c", true, kGlobal},
      {u"00010203-0405-0607-0809-0a0b0c0d0e0f", true, kSequence},
      {u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C trailing", true, kGlobal},
      {u"8BE4DF61-93CA-11D2-AA0D-00E098032B8", false, {}},
      {u"8BE4DF61-93CA-11D2-AA0D", false, {}},
      {u"8BE4DF6193CA-11D2-AA0D-00E098032B8C", false, {}},
      {u"8BE4DF61-93CA-11D2_AA0D-00E098032B8C", false, {}},
      {u"8BE4DF61-93CA-11D2-AA0D-00E098032B8G", false, {}},
      {u"{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}", false, {}},
      {u"8BE4DF6-193CA-11D2-AA0D-00E098032B8C", false, {}},
      {u"", false, {}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(std::string(C.Text.begin(), C.Text.end()));
    auto Text = Exact(C.Text);
    std::array<UINT8, 16> Out;
    Out.fill(0xEE);
    GUID Guid;
    // The marker goes in and the result comes out as raw bytes, so the comparison covers the
    // layout in memory and not just the field values.
    std::memcpy(&Guid, Out.data(), sizeof(Guid));
    RETURN_STATUS Status = StrParseGuid(Text.get(), &Guid);
    std::memcpy(Out.data(), &Guid, sizeof(Guid));
    if (C.Accepted) {
      EXPECT_EQ(Status, RETURN_SUCCESS);
      EXPECT_EQ(Out, C.Bytes);
    } else {
      EXPECT_EQ(Status, RETURN_UNSUPPORTED);
      std::array<UINT8, 16> Untouched;
      Untouched.fill(0xEE);
      EXPECT_EQ(Out, Untouched);
    }
  }
  EXPECT_TRUE(AssertRecorder::All().empty());
}

TEST_F(StringParseTest, Ipv4) {
  struct Case {
    std::u16string Text;
    bool Accepted;
    std::array<UINT8, 4> Bytes;
  };
  // Unlike the GUID parser, this one must consume the whole string, so a trailing dot, letter or
  // second prefix is refused. A prefix length may be 0 to 32 and does not alter the address. The
  // row with the very long last number makes sure that a huge value is refused and does not wrap
  // into range.
  const Case Cases[] = {
      {u"192.168.0.1", true, {192, 168, 0, 1}},
      {u"192.168.0.1/24", true, {192, 168, 0, 1}},
      {u"0.0.0.0/0", true, {0, 0, 0, 0}},
      {u"255.255.255.255/32", true, {255, 255, 255, 255}},
      // Leading zeros are decimal, not octal.
      {u"010.001.0.09", true, {10, 1, 0, 9}},
      {u"192.168.0.256", false, {}},
      {u"192.168.0", false, {}},
      {u"192.168.0.1/33", false, {}},
      {u"192.168.0.1x", false, {}},
      {u"192.168.0.1/", false, {}},
      {u"192.168.0.1.", false, {}},
      {u"192.168.0.1/24/1", false, {}},
      {u"192.168..1", false, {}},
      {u" 192.168.0.1", false, {}},
      {u"192. 168.0.1", false, {}},
      {u"1.2.3.99999999999999999999999", false, {}},
      {u"", false, {}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(std::string(C.Text.begin(), C.Text.end()));
    auto Text = Exact(C.Text);
    EFI_IPv4_ADDRESS Address;
    std::memset(&Address, 0xEE, sizeof(Address));
    RETURN_STATUS Status = StrParseIpv4(Text.get(), &Address);
    std::array<UINT8, 4> Out;
    std::memcpy(Out.data(), Address.Addr, 4);
    if (C.Accepted) {
      EXPECT_EQ(Status, RETURN_SUCCESS);
      EXPECT_EQ(Out, C.Bytes);
    } else {
      EXPECT_EQ(Status, RETURN_INVALID_PARAMETER);
      // The extra parentheses keep the macro from splitting the braced list at its commas.
      EXPECT_EQ(Out, (std::array<UINT8, 4>{0xEE, 0xEE, 0xEE, 0xEE}));
    }
  }
  EXPECT_TRUE(AssertRecorder::All().empty());
}

TEST_F(StringParseTest, Ipv6) {
  using Bytes = std::array<UINT8, 16>;
  struct Case {
    std::u16string Text;
    bool Accepted;
    Bytes Address;
  };
  // A "::" stands for as many zero groups as are needed to reach eight: two in "1:2:3::6:7:8", one
  // in "1:2:3:4:5:6:7::". It must stand for at least one, so it is refused beside eight written
  // groups, and it may appear once only. A single colon at either end is refused, also in front of
  // a prefix as in "fe80:/64".
  const Case Cases[] = {
      {u"fe80::1", true, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {u"::", true, {}},
      {u"::1", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {u"1::", true, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {u"1:2:3:4:5:6:7:8", true, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      {u"1:2:3::6:7:8", true, {0, 1, 0, 2, 0, 3, 0, 0, 0, 0, 0, 6, 0, 7, 0, 8}},
      {u"1:2:3:4:5:6:7::", true, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}},
      {u"::2:3:4:5:6:7:8", true, {0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      {u"ABCD:ef01::0/128", true, {0xAB, 0xCD, 0xEF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {u"fe80::/64", true, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {u"::/0", true, {}},
      {u"1:2:3:4:5:6:7:8:9", false, {}},
      {u"1::2::3", false, {}},
      {u":1", false, {}},
      {u"12345::1", false, {}},
      {u"1:2:3:4:5:6:7:8::", false, {}},
      {u"::1:2:3:4:5:6:7:8", false, {}},
      {u"1:2:3:4:5:6:7", false, {}},
      {u"1:2:3:4:5:6:7:", false, {}},
      {u":::", false, {}},
      {u"1:::2", false, {}},
      {u"fe80::1/129", false, {}},
      {u"fe80::1/", false, {}},
      {u"fe80:/64", false, {}},
      {u"/64", false, {}},
      {u"fe80::1 ", false, {}},
      {u"fe80::g", false, {}},
      {u"192.168.0.1", false, {}},
      {u"", false, {}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(std::string(C.Text.begin(), C.Text.end()));
    auto Text = Exact(C.Text);
    EFI_IPv6_ADDRESS Address;
    // For "::" all sixteen markers must turn into zeros, so a parser that skips the zero groups
    // without writing them fails.
    std::memset(&Address, 0xEE, sizeof(Address));
    RETURN_STATUS Status = StrParseIpv6(Text.get(), &Address);
    Bytes Out;
    std::memcpy(Out.data(), Address.Addr, 16);
    if (C.Accepted) {
      EXPECT_EQ(Status, RETURN_SUCCESS);
      EXPECT_EQ(Out, C.Address);
    } else {
      EXPECT_EQ(Status, RETURN_INVALID_PARAMETER);
      Bytes Untouched;
      Untouched.fill(0xEE);
      EXPECT_EQ(Out, Untouched);
    }
  }
  EXPECT_TRUE(AssertRecorder::All().empty());
}

TEST_F(StringParseTest, HexDigits) {
  const std::u16string Digits = u"0123456789abcdefABCDEF";
  // Runs parallel to Digits: index 10 is 'a' and index 16 is 'A', both worth 10.
  const UINTN Values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t I = 0; I < Digits.size(); I++) {
    EXPECT_TRUE(IsHexDigitChar(Digits[I]));
    EXPECT_EQ(HexCharValue(Digits[I]), Values[I]);
  }
  // Mostly the direct neighbours of the three digit ranges, where a comparison that is off by one
  // would let them in; the last is a wide digit outside ASCII.
  for (CHAR16 Other : {u'g', u'G', u'/', u':', u'@', u'`', u'\0', u'\xFF10'}) {
    EXPECT_FALSE(IsHexDigitChar(Other));
    // The value 0 is also that of '0', so callers need IsHexDigitChar to tell the two apart.
    EXPECT_EQ(HexCharValue(Other), 0u);
  }
}

}  // namespace

namespace {

// Text that is often an address and often nearly one: groups of 0 to 5
// hexadecimal digits joined by ':' or "::", now and then a stray character.
std::string RandomIpv6Text(std::mt19937 &Random) {
  static const char kHex[] = "0123456789abcdefABCDEF";
  std::string Text;
  // Gives 0 to 9 groups, so some texts have one group too many.
  int Groups = static_cast<int>(Random() % 10);
  for (int G = 0; G < Groups; G++) {
    // The first group seldom gets a separator in front, which yields both a valid leading "::" and
    // an invalid leading ":".
    if (G != 0 || Random() % 6 == 0) {
      Text += (Random() % 7 == 0) ? "::" : ":";
    }
    int Digits = static_cast<int>(Random() % 6);
    // A group of five digits spoils the whole address, so half of them are cut to one digit to
    // keep enough valid texts.
    if (Digits == 5 && Random() % 2 == 0) {
      Digits = 1;
    }
    for (int D = 0; D < Digits; D++) {
      // The subtraction leaves the terminating NUL out of the choice.
      Text += kHex[Random() % (sizeof(kHex) - 1)];
    }
  }
  if (Random() % 8 == 0) {
    Text += "::";
  }
  if (Random() % 20 == 0) {
    // The added 1 allows insertion at the very end and avoids a division by zero for empty text.
    // Neither '/' nor '.' is ever produced, which keeps prefixes and dotted tails out of the
    // comparison.
    Text.insert(Random() % (Text.size() + 1), 1, "g: x"[Random() % 4]);
  }
  return Text;
}

}  // namespace

// Without prefixes and dotted tails, which the C library treats otherwise,
// both parsers describe the same language of addresses.
TEST_F(StringParseTest, Ipv6AgreesWithTheCLibrary) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 Random(6);
  int Accepted = 0;
  for (int I = 0; I < 100000; I++) {
    std::string Text = RandomIpv6Text(Random);
    SCOPED_TRACE(Text);
    UINT8 Expected[16];
    // inet_pton returns 1 only for a valid address and writes it in network byte order, the order
    // compared below.
    bool Oracle = inet_pton(AF_INET6, Text.c_str(), Expected) == 1;
    auto Wide = Exact(std::u16string(Text.begin(), Text.end()));
    EFI_IPv6_ADDRESS Address;
    RETURN_STATUS Status = StrParseIpv6(Wide.get(), &Address);
    // ASSERT stops at the first disagreement, whose text the trace prints. Address is left unset
    // beforehand and is read only after both parsers have accepted.
    ASSERT_EQ(Status == RETURN_SUCCESS, Oracle);
    if (Oracle) {
      ASSERT_EQ(std::memcmp(Address.Addr, Expected, 16), 0);
      Accepted++;
    }
  }
  // The generator must reach both sides of the language to show anything.
  EXPECT_GT(Accepted, 5000);
  EXPECT_LT(Accepted, 95000);
}
