// The print engine: its conversion vocabulary, buffer rules and entry checks,
// and a differential run against the C library's snprintf.
#include <Base.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Library/BaseLib.h>
#include <Library/PrintLib.h>
#include <Uefi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DebugLibInternal.h"
#include "PrintTestSupport.h"

namespace {

using PrintTest::Ascii;
using PrintTest::Wide;

// Checks the print functions with tables of exact texts, boundary cases, seeded random formats and
// a comparison with snprintf. The fixture resets the host platform before and after a test and
// lets assertions return, so a refused call comes back with its result and leaves a text that
// AssertionTexts can read. CountWide and CoreAscii call PrintFormatCore directly, for the counting
// mode and for sizes and flags that the front ends do not pass on. The main table and the random
// formats run through narrow output, wide output and counting, which must agree with one another.
class PrintEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    DebugPortForgetProbe();
    // The engine returns 0 after a failed check, and the tests can see that only if the assertion
    // itself returns.
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
  }
  void TearDown() override { Host::ResetPlatform(); }

  // Cuts a recorded line down to the asserted expression, so that expected texts do not depend on
  // what stands before it. A trailing '\r' goes first, then the part up to and including "): "; a
  // line without that mark is kept whole.
  static std::vector<std::string> AssertionTexts() {
    std::vector<std::string> Texts;
    for (std::string Line : Host::Machine::Assertions()) {
      if (!Line.empty() && Line.back() == '\r') {
        Line.pop_back();
      }
      size_t Colon = Line.find("): ");
      Texts.push_back(Colon == std::string::npos ? Line : Line.substr(Colon + 3));
    }
    return Texts;
  }
};

// The null buffer and size 0 are accepted because of the count flag. The result is the length the
// output would have without a limit.
UINTN EFIAPI CountWide(const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Count = PrintFormatCore(nullptr, 0, PRINT_FLAG_COUNT_ONLY | PRINT_FLAG_FORMAT_WIDE |
                                                PRINT_FLAG_OUTPUT_WIDE,
                                Format, Marker);
  VA_END(Marker);
  return Count;
}

// BufferSize is in characters, and Format is untyped because Flags decides whether it is read as
// ASCII or wide.
UINTN EFIAPI CoreAscii(VOID *Buffer, UINTN BufferSize, UINTN Flags, const VOID *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Count = PrintFormatCore(Buffer, BufferSize, Flags, Format, Marker);
  VA_END(Marker);
  return Count;
}

// Every row passes its two values in UINTN slots; strings go as pointers.
struct EngineCase {
  const char *Format;
  // Both values are passed whatever the format says; a row that uses one or none leaves the rest
  // unread.
  UINTN First;
  UINTN Second;
  const char *Expected;
};

TEST_F(PrintEngine, ConversionsFlagsAndPadding) {
  const char *Abcdef = "abcdef";
  const char *Ab = "ab";
  const CHAR16 *WideText = u"wide";
  // Negative numbers are cast to UINTN because the engine reads that slot and sign-extends its low
  // 32 bits. To trace "%,10d|" with 123456: 6 digits and 1 comma make 7, so 3 blanks come first.
  const EngineCase Cases[] = {
      {"%5d", (UINTN)-42, 0, "  -42"},
      {"%05d", (UINTN)-42, 0, "-0042"},
      {"%-5d|", (UINTN)-42, 0, "-42  |"},
      {"%+d", 7, 0, "+7"},
      {"% d", 7, 0, " 7"},
      {"% d", (UINTN)-7, 0, "-7"},
      {"%,d", 1234567, 0, "1,234,567"},
      {"%,d", 999, 0, "999"},
      {"%,d", (UINTN)-1234, 0, "-1,234"},
      {"%,08d", 1234, 0, "   1,234"},  // "," turns zero padding off
      // The commas count in the width: a group of three digits more or less
      // adds no comma.
      {"%,10d|", 123, 0, "       123|"},
      {"%,10d|", 123456, 0, "   123,456|"},
      {"%,10d|", 123456789, 0, "123,456,789|"},
      {"%,12d|", 123456789, 0, " 123,456,789|"},
      {"%,10d|", (UINTN)-123456, 0, "  -123,456|"},
      {"%-,10d|", 123, 0, "123       |"},
      {"%-,10d|", 123456, 0, "123,456   |"},
      {"%,-10d|", 123456789, 0, "123,456,789|"},
      {"%-,12d|", 123456789, 0, "123,456,789 |"},
      {"%x", 255, 0, "FF"},
      {"%04x", 255, 0, "00FF"},
      {"%4X", 255, 0, "00FF"},
      {"%4x", 255, 0, "  FF"},
      {"%X", 255, 0, "FF"},
      {"%x", (UINTN)-1, 0, "FFFFFFFF"},
      {"%,x", 0x123456, 0, "123456"},  // hexadecimal never groups
      {"%+x", 255, 0, "+FF"},
      {"% x", 255, 0, " FF"},
      {"%+u", 7, 0, "7"},
      {"% u", 7, 0, " 7"},
      {"%u", (UINTN)-1, 0, "4294967295"},
      {"%d", 0x80000000u, 0, "-2147483648"},
      {"%.0d", 0, 0, ""},
      {"%d", 0, 0, "0"},
      {"%.3d", 7, 0, "007"},
      {"%+.3d", 7, 0, "+007"},
      {"%8.3d|", 7, 0, "     007|"},
      {"%-8.3d|", 7, 0, "007     |"},
      {"%*d", 6, 42, "    42"},
      {"%.*d", 4, 42, "0042"},
      {"%.3a", (UINTN)Abcdef, 0, "abc"},
      {"%.5a", (UINTN)Ab, 0, "   ab"},
      {"%2a", (UINTN)Abcdef, 0, "abcdef"},
      {"%8a|", (UINTN)Ab, 0, "      ab|"},
      {"%-8a|", (UINTN)Ab, 0, "ab      |"},
      {"%a", 0, 0, "<null string>"},
      {"%s", (UINTN)WideText, 0, "wide"},
      {"%S", (UINTN)WideText, 0, "wide"},
      {"%.2s", (UINTN)WideText, 0, "wi"},
      {"%s", 0, 0, "<null string>"},
      {"%c%c", 'o', 0x10000 | 'k', "ok"},  // only the low 16 bits
      {"%3c|", 'z', 0, "  z|"},
      {"%p", 0x1234, 0, "1234"},
      {"%08p", 0x1234, 0, "00001234"},
      {"%+ ,p", 0x1234, 0, "1234"},
      {"100%%", 0, 0, "100%"},
      {"%Q", 0, 0, "Q"},
      {"%B", 0, 0, "B"},
      {"end%", 0, 0, "end"},
      {"a\nb", 0, 0, "a\r\nb"},
      {"a\r\nb", 0, 0, "a\r\nb"},
      {"a\n\rb", 0, 0, "a\r\nb"},
      {"a\rb", 0, 0, "a\rb"},
      {"a%\nb", 0, 0, "a\r\nb"},
      {"%d %d", 1, 2, "1 2"},
  };
  // One row is printed narrow, printed wide and counted, so a difference between the two character
  // widths or between writing and counting shows up under the same format.
  for (const EngineCase &Case : Cases) {
    EXPECT_EQ(Ascii(Case.Format, Case.First, Case.Second), Case.Expected) << Case.Format;
    EXPECT_EQ(Wide(Case.Format, Case.First, Case.Second), Case.Expected) << Case.Format;
    std::u16string WideFormat = PrintTest::Widen(Case.Format);
    EXPECT_EQ(CountWide(WideFormat.c_str(), Case.First, Case.Second), strlen(Case.Expected))
        << Case.Format;
  }
  // Odd formats such as "%Q" and "end%" are in the table too, and none of them may raise an
  // assertion.
  EXPECT_TRUE(Host::Machine::Assertions().empty());
}

// The casts to UINT64 are part of the test: with 'l' or 'L' the engine reads an argument of that
// size from the list.
TEST_F(PrintEngine, LongValuesTakeSixtyFourBits) {
  EXPECT_EQ(Ascii("%lx", (UINT64)-1), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(Ascii("%Lx", (UINT64)0x123456789ABCDEFULL), "123456789ABCDEF");
  // The magnitude 2^63 does not fit in INT64, so this row depends on the engine negating as
  // unsigned.
  EXPECT_EQ(Ascii("%ld", (UINT64)INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(Ascii("%lu", (UINT64)-1), "18446744073709551615");
  // 13 digits take (13 - 1) / 3 = 4 commas.
  EXPECT_EQ(Ascii("%,ld", (UINT64)-1234567890123LL), "-1,234,567,890,123");
  // A 64-bit argument is two slots on IA32: the next argument must still be
  // found after it.
  EXPECT_EQ(Ascii("%lx %d %Lu", (UINT64)0x100000000ULL, (UINTN)5, (UINT64)7), "100000000 5 7");
}

TEST_F(PrintEngine, WideStringsNarrowAndAsciiStringsWiden) {
  CHAR8 Narrow[16];
  // The two bytes of 0x03C0 differ, which shows which one the narrow output keeps.
  const CHAR16 Pi[] = {0x03C0, u'x', 0};
  EXPECT_EQ(AsciiBufPrint(Narrow, sizeof(Narrow), "%s", Pi), 2u);
  EXPECT_EQ((UINT8)Narrow[0], 0xC0);  // the low byte of each character
  EXPECT_EQ(Narrow[1], 'x');

  CHAR16 WideOut[16];
  // The top bit of 0xE9 is set, so reading it as a signed character would fill the upper byte with
  // ones.
  const CHAR8 High[] = {(CHAR8)0xE9, 0};
  EXPECT_EQ(WideBufPrint(WideOut, sizeof(WideOut), u"%a%c", High, (UINTN)0x263A), 2u);
  EXPECT_EQ(WideOut[0], 0x00E9);  // zero-extended, not sign-extended
  EXPECT_EQ(WideOut[1], 0x263A);

  // A wide format character reaches ASCII output as its low byte.
  const CHAR16 WideFormat[] = {0x0141, 0};
  // Goes through CoreAscii because AsciiBufPrint takes an ASCII format.
  EXPECT_EQ(CoreAscii(Narrow, sizeof(Narrow), PRINT_FLAG_FORMAT_WIDE, WideFormat), 1u);
  EXPECT_EQ((UINT8)Narrow[0], 0x41);
}

TEST_F(PrintEngine, OutputIsCutAtTheBufferAndAlwaysTerminated) {
  CHAR8 Buffer[10];
  // Filled with a visible character, so that a terminator found later must have been written by
  // the call.
  memset(Buffer, '#', sizeof(Buffer));
  // 16 characters meet 10 bytes: 9 are kept and the last byte takes the terminator. The result is
  // the number written, where snprintf would return the full 16.
  EXPECT_EQ(AsciiBufPrint(Buffer, sizeof(Buffer), "%a", "0123456789ABCDEF"), 9u);
  EXPECT_STREQ(Buffer, "012345678");

  // Padding and number digits stop at the end as well.
  EXPECT_EQ(AsciiBufPrint(Buffer, sizeof(Buffer), "%20d", (UINTN)5), 9u);
  EXPECT_STREQ(Buffer, "         ");
  // "ab" leaves 7 places, and the commas use two of them: "1,234,5".
  EXPECT_EQ(AsciiBufPrint(Buffer, sizeof(Buffer), "ab%,ld", (UINT64)1234567890123ULL), 9u);
  EXPECT_STREQ(Buffer, "ab1,234,5");
  // A line end that does not fit whole keeps the "\r".
  EXPECT_EQ(AsciiBufPrint(Buffer, sizeof(Buffer), "12345678\n"), 9u);
  EXPECT_STREQ(Buffer, "12345678\r");

  CHAR16 WideBuffer[4];
  // 8 bytes are 4 wide characters: three digits and the terminator.
  EXPECT_EQ(WideBufPrint(WideBuffer, sizeof(WideBuffer), u"%d", (UINTN)123456), 3u);
  EXPECT_EQ(std::u16string(WideBuffer), u"123");
  // An odd byte size gives the whole characters only.
  EXPECT_EQ(WideBufPrint(WideBuffer, 5, u"abc"), 1u);
  EXPECT_EQ(std::u16string(WideBuffer), u"a");

  CHAR8 One[1] = {'#'};
  // A single byte is the terminator's place, so the format is not walked at all.
  EXPECT_EQ(AsciiBufPrint(One, 1, "abc"), 0u);
  EXPECT_EQ(One[0], 0);
}

TEST_F(PrintEngine, CountingMatchesWritingWithoutALimit) {
  // %a takes an ASCII string even in a wide format. The width of 2 does not cut the 6 characters.
  EXPECT_EQ(CountWide(u"%2a", "abcdef"), 6u);
  // The parts are 11 + 1 + 9 + 2 = 23 characters, as the line end counts as two.
  EXPECT_EQ(CountWide(u"%g|%r\n", nullptr, (UINTN)RETURN_NOT_FOUND), strlen("<null guid>|Not Found\r\n"));
  // Counting is not bounded by any buffer.
  EXPECT_EQ(CountWide(u"%*d", (UINTN)5000000, (UINTN)1), 5000000u);
  // It saturates instead of wrapping.
  EXPECT_EQ(CountWide(u"%*d%*d", MAX_UINTN - 1, (UINTN)1, MAX_UINTN - 1, (UINTN)1), MAX_UINTN);
}

// Bytes are in memory order. On a little-endian machine the bytes 33 22 11 00 at the start print
// as "00112233", because the first field is a 32-bit number.
struct GuidText {
  UINT8 Bytes[16];
  const char *Text;
};

const GuidText kGuidTexts[] = {
#include "GuidTexts.inc"
};

TEST_F(PrintEngine, GuidsMatchAnIndependentTable) {
  for (const GuidText &Row : kGuidTexts) {
    GUID Guid;
    // Copying into a real GUID gives it the right alignment, which a byte array does not promise.
    memcpy(&Guid, Row.Bytes, sizeof(Guid));
    EXPECT_EQ(Ascii("%g", &Guid), Row.Text);
    EXPECT_EQ(Wide("%g", &Guid), Row.Text);
  }
  EXPECT_EQ(Ascii("%g", (const GUID *)nullptr), "<null guid>");
  // Bytes is the first member, so the address of the row is also the address of its GUID. The text
  // has 36 characters, which leaves 4 blanks at width 40.
  EXPECT_EQ(Ascii("[%40g]", &kGuidTexts[0]), std::string("[    ") + kGuidTexts[0].Text + "]");
}

TEST_F(PrintEngine, TimesPrintMonthDayYearHourMinute) {
  EFI_TIME Time = {};
  Time.Year = 2026;
  Time.Month = 2;
  Time.Day = 9;
  Time.Hour = 7;
  Time.Minute = 5;
  // Set to a value that would stand out, since %t leaves the seconds out.
  Time.Second = 59;
  // Single-digit month, day, hour and minute show the zero padding.
  EXPECT_EQ(Ascii("%t", &Time), "02/09/2026  07:05");
  EXPECT_EQ(Wide("%t", (const EFI_TIME *)nullptr), "<null time>");
}

TEST_F(PrintEngine, StatusNamesCoverTheWholeTable) {
  const char *const Warnings[] = {"Success",
                                  "Warning Unknown Glyph",
                                  "Warning Delete Failure",
                                  "Warning Write Failure",
                                  "Warning Buffer Too Small",
                                  "Warning Stale Data"};
  // The index is the error number. Slot 0 is a filler, because error 0 has no name.
  const char *const Errors[] = {
      nullptr,          "Load Error",       "Invalid Parameter",  "Unsupported",
      "Bad Buffer Size", "Buffer Too Small", "Not Ready",          "Device Error",
      "Write Protected", "Out of Resources", "Volume Corrupt",     "Volume Full",
      "No Media",        "Media changed",    "Not Found",          "Access Denied",
      "No Response",     "No mapping",       "Time out",           "Not started",
      "Already started", "Aborted",          "ICMP Error",         "TFTP Error",
      "Protocol Error",  "Incompatible Version", "Security Violation", "CRC Error",
      "End of Media",    "Reserved (29)",    "Reserved (30)",      "End of File",
      "Invalid Language", "Compromised Data"};
  for (UINTN Warning = 0; Warning < ARRAY_SIZE(Warnings); Warning++) {
    EXPECT_EQ(Ascii("%r", ENCODE_WARNING(Warning)), Warnings[Warning]);
  }
  // Starts at 1 to step over the null slot, which cannot be compared as text.
  for (UINTN Error = 1; Error < ARRAY_SIZE(Errors); Error++) {
    EXPECT_EQ(Ascii("%r", ENCODE_ERROR(Error)), Errors[Error]);
    EXPECT_EQ(Wide("%r", ENCODE_ERROR(Error)), Errors[Error]);
  }
  EXPECT_EQ(Ascii("%r", (UINTN)EFI_NOT_FOUND), "Not Found");
  // 6 is the first number past the named warnings, so it falls back to eight hexadecimal digits.
  EXPECT_EQ(Ascii("%r", ENCODE_WARNING(6)), "00000006");
  EXPECT_EQ(Ascii("%r", (UINTN)0x12345678), "12345678");
  // Unknown errors show the low 32 bits: the error bit is bit 31 only in the
  // 32-bit builds.
#if defined(MDE_CPU_IA32)
  EXPECT_EQ(Ascii("%r", ENCODE_ERROR(0)), "80000000");
  EXPECT_EQ(Ascii("%r", ENCODE_ERROR(34)), "80000022");
  EXPECT_EQ(sizeof(EFI_STATUS), 4u);
#else
  EXPECT_EQ(Ascii("%r", ENCODE_ERROR(0)), "00000000");
  EXPECT_EQ(Ascii("%r", ENCODE_ERROR(34)), "00000022");
  // The error bit is clear and the number is past the warnings, so there is no name. The output
  // keeps just the low half, although 5 by itself would be "Warning Stale Data".
  EXPECT_EQ(Ascii("%r", (UINTN)0x0000000100000005ULL), "00000005");
  EXPECT_EQ(sizeof(EFI_STATUS), 8u);
#endif
  // "Aborted" has 7 characters, so 13 blanks follow it.
  EXPECT_EQ(Ascii("[%-20r]", (UINTN)RETURN_ABORTED), "[Aborted             ]");
}

TEST_F(PrintEngine, EntryChecksAssertAndPrintNothing) {
  // Seven marks and the terminator fill the array; comparing it again at the end shows that no
  // refused call wrote even a terminator.
  CHAR8 Buffer[8] = "#######";
  EXPECT_EQ(CoreAscii(nullptr, 8, 0, "x"), 0u);
  EXPECT_EQ(CoreAscii(Buffer, 8, 0, nullptr), 0u);
  // Claiming 1000001 characters for 8 bytes works here because the size is refused before anything
  // is written. In the next call the output flag selects the other assertion text.
  EXPECT_EQ(CoreAscii(Buffer, 1000001, 0, "x"), 0u);
  EXPECT_EQ(CoreAscii(Buffer, 1000001, PRINT_FLAG_OUTPUT_WIDE, u"x"), 0u);
  std::vector<std::string> Expected = {
      "(Buffer != ((void *) 0))", "(Format != ((void *) 0))",
      "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))",
      "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"};
  EXPECT_EQ(AssertionTexts(), Expected);
  EXPECT_STREQ(Buffer, "#######");

  // A zero-sized buffer is no error: nothing is produced.
  EXPECT_EQ(CoreAscii(nullptr, 0, 0, nullptr), 0u);
  // Still four, so the call with size 0 and two null pointers added none.
  EXPECT_EQ(AssertionTexts().size(), 4u);
}

TEST_F(PrintEngine, FormatOfAMillionCharactersIsTheLimit) {
  // Exactly at the limit, so the first call goes through and the one after push_back is refused.
  std::string Format(1000000, 'a');
  std::vector<CHAR8> Buffer(8);
  // The limit concerns the format; the output is cut at 7 characters as usual.
  EXPECT_EQ(AsciiBufPrint(Buffer.data(), Buffer.size(), Format.c_str()), 7u);
  EXPECT_TRUE(Host::Machine::Assertions().empty());
  Format.push_back('a');
  EXPECT_EQ(AsciiBufPrint(Buffer.data(), Buffer.size(), Format.c_str()), 0u);
  std::u16string WideFormat(1000001, u'a');
  std::vector<CHAR16> WideBuffer(8);
  // The wide front end takes bytes, hence the size times 2.
  EXPECT_EQ(WideBufPrint(WideBuffer.data(), WideBuffer.size() * 2, WideFormat.c_str()), 0u);
  std::vector<std::string> Expected = {
      "(AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= "
      "(_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))",
      "(StrnLenS ((CHAR16 *)Format, (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) + 1) <= "
      "(_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"};
  EXPECT_EQ(AssertionTexts(), Expected);
}

TEST_F(PrintEngine, WideFrontEndRefusesOddAddresses) {
  // The alignment makes Storage + 1 certain to be odd; a plain byte array could start at an odd
  // address itself.
  alignas(2) CHAR8 Storage[32];
  const CHAR16 Format[] = u"x";
  EXPECT_EQ(WideBufPrint((CHAR16 *)(Storage + 1), 16, Format), 0u);
  alignas(2) CHAR8 FormatStorage[8] = {0, 'x', 0, 0, 0};
  // The buffer has to be even here, because its check comes first and would hide the one for the
  // format.
  EXPECT_EQ(WideBufPrint((CHAR16 *)Storage, 16, (const CHAR16 *)(FormatStorage + 1)), 0u);
  std::vector<std::string> Expected = {"(((UINTN) (StartOfBuffer)) & 0x01) == 0",
                                       "(((UINTN) (FormatString)) & 0x01) == 0"};
  EXPECT_EQ(AssertionTexts(), Expected);
}

TEST_F(PrintEngine, WideValueToTextAndDecimal) {
  CHAR16 Buffer[32];
  struct ValueCase {
    UINTN Flags;
    INT64 Value;
    UINTN Width;
    const char16_t *Expected;
  } Cases[] = {
      {0, 0, 0, u"0"},
      {0, -42, 0, u"-42"},
      {VALUE_TEXT_ZERO_PAD, -42, 5, u"-0042"},
      {VALUE_TEXT_HEX | VALUE_TEXT_ZERO_PAD, 0x0A, 4, u"000A"},
      {VALUE_TEXT_HEX | VALUE_TEXT_ZERO_PAD, 0xBE, 2, u"BE"},
      {VALUE_TEXT_HEX, -1, 0, u"FFFFFFFFFFFFFFFF"},
      {0, INT64_MIN, 0, u"-9223372036854775808"},
      {VALUE_TEXT_ZERO_PAD, 123456, 3, u"123456"},  // a width never cuts
  };
  for (const ValueCase &Case : Cases) {
    EXPECT_EQ(WideValueToText(Buffer, sizeof(Buffer), Case.Flags, Case.Value, Case.Width),
              RETURN_SUCCESS);
    EXPECT_EQ(std::u16string(Buffer), Case.Expected);
  }

  // Exactly the size that WideValueToDecimal assumes. INT64_MIN gives the longest text: a sign and
  // 19 digits, then the terminator.
  CHAR16 Decimal[WIDE_DECIMAL_BUFFER_CHARS];
  EXPECT_EQ(WideValueToDecimal(Decimal, INT64_MIN), RETURN_SUCCESS);
  EXPECT_EQ(std::u16string(Decimal), u"-9223372036854775808");
  EXPECT_EQ(WideValueToDecimal(Decimal, INT64_MAX), RETURN_SUCCESS);
  EXPECT_EQ(std::u16string(Decimal), u"9223372036854775807");
  EXPECT_TRUE(Host::Machine::Assertions().empty());

  // Too small a buffer leaves it untouched.
  CHAR16 Small[4] = {u'#', u'#', u'#', u'#'};
  // Four digits and the terminator need 10 bytes, and Small has 8.
  EXPECT_EQ(WideValueToText(Small, sizeof(Small), 0, 1234, 0), RETURN_BUFFER_TOO_SMALL);
  // The digit alone would fit, but padding to width 4 needs the same 10 bytes.
  EXPECT_EQ(WideValueToText(Small, sizeof(Small), VALUE_TEXT_ZERO_PAD, 1, 4),
            RETURN_BUFFER_TOO_SMALL);
  // Width + 1 would wrap to 0 here, so the refusal depends on Width being compared with BufferSize
  // first.
  EXPECT_EQ(WideValueToText(Small, sizeof(Small), VALUE_TEXT_ZERO_PAD, 1, MAX_UINTN),
            RETURN_BUFFER_TOO_SMALL);
  EXPECT_EQ(Small[0], u'#');
  EXPECT_EQ(WideValueToText(nullptr, 8, 0, 1, 0), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(WideValueToText((CHAR16 *)((UINT8 *)Buffer + 1), 8, 0, 1, 0),
            RETURN_INVALID_PARAMETER);
  // One byte above the largest accepted size of 2000001.
  EXPECT_EQ(WideValueToText(Buffer, 2000002, 0, 1, 0), RETURN_INVALID_PARAMETER);
  std::vector<std::string> Texts = AssertionTexts();
  // Ends the test on a mismatch, since the lines below index into the list. Three calls were too
  // small and three had a bad argument.
  ASSERT_EQ(Texts.size(), 6u);
  EXPECT_EQ(Texts[0], "(BufferSize >= (Width + 1) * Increment)");
  EXPECT_EQ(Texts[2], "(BufferSize >= (Width + 1) * Increment)");
}

// Random formats over arguments that are all one valid pointer (to text that
// reads as an ASCII string, a wide string, a GUID and a time): whatever the
// format, the writer must stop inside the buffer, terminate, and produce
// exactly the prefix of what the counter counts.
TEST_F(PrintEngine, RandomFormatsStayInsideTheBuffer) {
  // The zero bytes after "abc" end the text in both readings: three ASCII characters, or two wide
  // ones on a little-endian machine. The alignment suits the wide, GUID and time readings.
  alignas(8) static UINT8 Argument[64] = {'a', 'b', 'c'};
  // The same value also serves as a plain number, so a '*' can ask for a width or precision as
  // large as an address.
  const UINTN P = (UINTN)Argument;
  // '%' is repeated to make conversions frequent among the random characters.
  const char kAlphabet[] = "%%%%%-+ ,.0123456789*lLaAsScduxXpgtrQ\r\n";
  // A fixed seed gives the same formats on each run, so a failure can be repeated.
  std::mt19937 Random(0xF0A7);
  for (int Round = 0; Round < 20000; Round++) {
    std::string Format;
    UINTN Length = 1 + Random() % 24;
    for (UINTN I = 0; I < Length; I++) {
      Format.push_back(kAlphabet[Random() % (sizeof(kAlphabet) - 1)]);
    }
    std::u16string WideFormat = PrintTest::Widen(Format.c_str());
    // An argument taken needs a character of its own besides the '%', so a format of at most 24
    // characters cannot use up the 24 values.
    UINTN Count = CountWide(WideFormat.c_str(), P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,
                            P, P, P, P, P, P, P, P);
    UINTN Size = 1 + Random() % 48;
    // The extra element lies just past the size given to the call and must keep its mark.
    std::vector<CHAR16> Buffer(Size + 1, 0xBEEF);
    UINTN Written = WideBufPrint(Buffer.data(), Size * sizeof(CHAR16), WideFormat.c_str(), P, P,
                                 P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P);
    // When the text fits, the whole count is written; otherwise Size - 1 characters, with the
    // terminator in the last place.
    ASSERT_EQ(Written, MIN(Count, Size - 1)) << Format;
    ASSERT_EQ(Buffer[Written], 0) << Format;
    ASSERT_EQ(Buffer[Size], 0xBEEF) << Format;

    std::vector<CHAR8> Narrow(Size + 1, '#');
    UINTN NarrowWritten = AsciiBufPrint(Narrow.data(), Size, Format.c_str(), P, P, P, P, P, P, P,
                                        P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P);
    // The two widths must stop at the same character, although one size is given in characters and
    // the other in bytes.
    ASSERT_EQ(NarrowWritten, Written) << Format;
    ASSERT_EQ(Narrow[Size], '#') << Format;
  }
  EXPECT_TRUE(Host::Machine::Assertions().empty());
}

// --- Differential run against snprintf -------------------------------------
//
// The engine's documented differences from C are mapped: hexadecimal is
// upper case, and the flags C ignores ('+' and ' ' for unsigned and
// hexadecimal conversions) are not generated. Grouping, %X and string
// precision have no C counterpart and are covered by the table above.

TEST_F(PrintEngine, IntegersAgreeWithTheCLibrary) {
  std::mt19937_64 Random(0x7E55E1);
  // Mixes small numbers, small negatives, edge values and full 64-bit patterns. Uniform 64-bit
  // values alone would hardly ever hit 0 or the limits of 32 bits.
  auto Value = [&Random]() -> UINT64 {
    switch (Random() % 5) {
      case 0:
        return Random() % 10;
      case 1:
        return Random() % 100000;
      case 2:
        return (UINT64)(-(INT64)(Random() % 100000));
      case 3: {
        const UINT64 Edges[] = {0,          1,          0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                0x100000000, (UINT64)INT64_MAX, (UINT64)INT64_MIN, UINT64_MAX};
        return Edges[Random() % ARRAY_SIZE(Edges)];
      }
      default:
        return Random();
    }
  };

  const UINTN kCases = 12000;
  UINTN Mismatches = 0;
  for (UINTN Case = 0; Case < kCases; Case++) {
    const char Conversion = "dux"[Random() % 3];
    const bool Long = Random() % 2 == 0;
    std::string Flags;
    if (Random() % 3 == 0) Flags += '-';
    if (Conversion == 'd' && Random() % 3 == 0) Flags += '+';
    if (Conversion == 'd' && Random() % 4 == 0) Flags += ' ';
    if (Random() % 3 == 0) Flags += '0';
    std::string Spec = Flags;
    // Widths from 1 to 25 reach past the 20 digits of the longest number, so both padded and
    // unpadded results occur.
    if (Random() % 2 == 0) Spec += std::to_string(1 + Random() % 25);
    // Precisions run from 0 to 21; 0 brings in the case where the value 0 prints no digits.
    if (Random() % 3 == 0) Spec += "." + std::to_string(Random() % 22);

    UINT64 V = Value();
    // Width and precision stay far below 128, so snprintf does not cut its text.
    char Expected[128];
    std::string Ours = "%" + Spec + (Long ? "l" : "") + Conversion;
    // C needs "ll" for 64 bits, because its long has 32 bits on some platforms; the engine takes a
    // single 'l'.
    std::string Theirs = "%" + Spec + (Long ? "ll" : "") + Conversion;
    if (Long) {
      if (Conversion == 'd') {
        snprintf(Expected, sizeof(Expected), Theirs.c_str(), (long long)V);
      } else {
        snprintf(Expected, sizeof(Expected), Theirs.c_str(), (unsigned long long)V);
      }
    } else if (Conversion == 'd') {
      // Without a length modifier snprintf reads an int, so the value is cut to 32 bits just as
      // the engine does.
      snprintf(Expected, sizeof(Expected), Theirs.c_str(), (int)(UINT32)V);
    } else {
      snprintf(Expected, sizeof(Expected), Theirs.c_str(), (unsigned)(UINT32)V);
    }
    // Letters appear in hexadecimal results alone, so decimal texts pass through unchanged.
    for (char *C = Expected; *C != 0; C++) {
      if (*C >= 'a' && *C <= 'f') *C = (char)(*C - 'a' + 'A');
    }

    // The argument's type follows the 'l': a UINT64 with it, a UINTN slot without it.
    std::string Got = Long ? Ascii(Ours.c_str(), V) : Ascii(Ours.c_str(), (UINTN)(UINT32)V);
    std::string GotWide = Long ? Wide(Ours.c_str(), V) : Wide(Ours.c_str(), (UINTN)(UINT32)V);
    if (Got != Expected || GotWide != Expected) {
      ADD_FAILURE() << Ours << " of 0x" << std::hex << V << ": got '" << Got << "' / '"
                    << GotWide << "', C gives '" << Expected << "'";
      // ADD_FAILURE lets the loop go on, so several mismatches can be compared; the 21st ends it.
      if (++Mismatches > 20) break;
    }
  }
}

}  // namespace
