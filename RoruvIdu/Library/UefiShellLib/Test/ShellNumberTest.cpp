// The number texts: which words are numbers, what they are worth, and
// which words are flags.
#include <Library/ShellArgsLib.h>

#include <optional>
#include <string>

#include "ShellArgsFixture.h"

namespace {

// Runs tables of short texts through the number parser, the yes-or-no and value helpers, the form
// check and the flag test. Each row holds one input with its switches and the expected result, and
// the loops name the row in a failure message where the text is printable. The groups share no
// data, so a row can be added to one without touching the others. Reading them together shows
// where the functions differ on the same text, such as "-5" or "12 34".
class ShellNumberTest : public ShellArgsFixture {};

struct ParseCase {
  const char16_t *Text;  // nullptr for NULL
  bool ForceHex;
  bool StopAtSpace;
  EFI_STATUS Status;
  UINT64 Value;  // also checked after EFI_DEVICE_ERROR
};

// The two overflow rows expect the value gathered before the digit that no longer fits.
// 18446744073709551616 is one above MAX_UINT64, so dropping its last 6 leaves 1844674407370955161;
// 0x1 followed by sixteen zeros leaves 0x1 followed by fifteen. Leading zeros must not count as
// overflow, hence the long text worth 42.
const ParseCase kParse[] = {
    {u"0x1F", false, false, EFI_SUCCESS, 31},
    {u"0X1f", false, false, EFI_SUCCESS, 31},
    {u"1F", false, false, EFI_SUCCESS, 31},  // retried as hexadecimal
    {u"1F", true, false, EFI_SUCCESS, 31},
    {u"31", false, false, EFI_SUCCESS, 31},
    {u"31", true, false, EFI_SUCCESS, 0x31},
    {u"007", false, false, EFI_SUCCESS, 7},
    {u"0", false, false, EFI_SUCCESS, 0},
    {u"18446744073709551615", false, false, EFI_SUCCESS, MAX_UINT64},
    {u"18446744073709551616", false, false, EFI_DEVICE_ERROR, 1844674407370955161ULL},
    {u"0xFFFFFFFFFFFFFFFF", false, false, EFI_SUCCESS, MAX_UINT64},
    {u"0x10000000000000000", false, false, EFI_DEVICE_ERROR, 0x1000000000000000ULL},
    {u"000000000000000000000000042", false, false, EFI_SUCCESS, 42},
    {u"12 34", false, true, EFI_SUCCESS, 12},
    {u"0x12 34", false, true, EFI_SUCCESS, 0x12},
    {u"12 34", false, false, EFI_INVALID_PARAMETER, 0},
    {u"0x 5", false, true, EFI_INVALID_PARAMETER, 0},
    {u"-5", false, false, EFI_INVALID_PARAMETER, 0},  // no "0 with success" for a sign
    {u"-5", true, false, EFI_INVALID_PARAMETER, 0},
    {u"-0x5", false, false, EFI_INVALID_PARAMETER, 0},
    {u"+5", false, false, EFI_INVALID_PARAMETER, 0},
    {u"", false, false, EFI_INVALID_PARAMETER, 0},
    {u"-", false, false, EFI_INVALID_PARAMETER, 0},
    {nullptr, false, false, EFI_INVALID_PARAMETER, 0},
    {u"xyz", false, false, EFI_INVALID_PARAMETER, 0},
    {u"x5", false, false, EFI_INVALID_PARAMETER, 0},
    {u"12g", false, false, EFI_INVALID_PARAMETER, 0},
    {u"5:00", false, false, EFI_INVALID_PARAMETER, 0},
};

TEST_F(ShellNumberTest, ParseUint64Table) {
  for (const ParseCase &Case : kParse) {
    // The NULL row needs its own label because taking the length of a null text would read through
    // it. The others are narrowed character by character, which suits only ASCII texts.
    SCOPED_TRACE(Case.Text == nullptr ? std::string("NULL")
                                      : std::string(Case.Text, Case.Text + std::char_traits<char16_t>::length(Case.Text)));
    // No row expects 0xA5A5, so a parser that reports success without storing a result fails the
    // value check.
    UINT64 Value = 0xA5A5;
    EFI_STATUS Status = ShellParseUint64(Case.Text, &Value, Case.ForceHex, Case.StopAtSpace);
    EXPECT_EQ(Status, Case.Status);
    // After EFI_INVALID_PARAMETER the output is not compared, so the 0 in those rows is no promise
    // about what it holds.
    if (Status == EFI_SUCCESS || Status == EFI_DEVICE_ERROR) {
      EXPECT_EQ(Value, Case.Value);
    }
    // Without an output a valid number reads as EFI_NOT_FOUND, everything else as before.
    EXPECT_EQ(ShellParseUint64(Case.Text, nullptr, Case.ForceHex, Case.StopAtSpace),
              Case.Status == EFI_SUCCESS ? EFI_NOT_FOUND : Case.Status);
  }
}

TEST_F(ShellNumberTest, IsNumberAndStrToValue) {
  EXPECT_TRUE(ShellIsNumber(u"12a", FALSE));  // hexadecimal
  EXPECT_TRUE(ShellIsNumber(u"0x12", FALSE));
  EXPECT_TRUE(ShellIsNumber(u"12", TRUE));
  EXPECT_FALSE(ShellIsNumber(u"xyz", FALSE));
  EXPECT_FALSE(ShellIsNumber(u"-5", FALSE));
  EXPECT_FALSE(ShellIsNumber(u"12 34", FALSE));
  EXPECT_FALSE(ShellIsNumber(u"99999999999999999999", FALSE));  // does not fit
  EXPECT_FALSE(ShellIsNumber(nullptr, FALSE));

  EXPECT_EQ(ShellStrToValue(u"10"), 10u);
  EXPECT_EQ(ShellStrToValue(u"1A"), 0x1Au);
  EXPECT_EQ(ShellStrToValue(u"0x10"), 0x10u);
  // The value helper stops at the space, while ShellIsNumber above rejects the same text.
  EXPECT_EQ(ShellStrToValue(u"12 34"), 12u);
  // MAX_UINTN doubles as the error result, so a caller cannot tell it from a text worth exactly
  // that.
  EXPECT_EQ(ShellStrToValue(u"zz"), MAX_UINTN);
  EXPECT_EQ(ShellStrToValue(u"-1"), MAX_UINTN);
  EXPECT_EQ(ShellStrToValue(nullptr), MAX_UINTN);
  // Above a 32-bit UINTN it is an error there, not a truncated value.
  EXPECT_EQ(ShellStrToValue(u"0x100000000"), sizeof(UINTN) == 8 ? (UINTN)0x100000000ULL : MAX_UINTN);
}

// This check judges form, not value: "-5" and a bare "0x" pass here, though the parser table
// refuses "-5". Passing it therefore does not mean that ShellParseUint64 will succeed.
TEST_F(ShellNumberTest, CheckNumberText) {
  struct {
    const char16_t *Text;
    bool ForceHex, StopAtSpace, TimeNumbers, Number;
  } const Cases[] = {
      {u"-5", false, false, false, true},   {u"-", false, false, false, false},
      {u"", false, false, false, false},    {u"0x", false, false, false, true},
      {u"x1", false, false, false, false},  {u"1f", false, false, false, false},
      {u"1f", true, false, false, true},    {u"08:00", false, false, true, true},
      {u"08:00", false, false, false, false}, {u"12 x", false, true, false, true},
      {u"12 x", false, false, false, false}, {u"--5", false, false, false, false},
      {nullptr, false, false, false, false},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(ShellCheckNumberText(Case.Text, Case.ForceHex, Case.StopAtSpace, Case.TimeNumbers), Case.Number)
        << (Case.Text == nullptr ? "NULL" : "case");
  }
  for (CHAR16 Char : std::u16string(u"0123456789abcdefABCDEF")) {
    EXPECT_TRUE(ShellIsHexDigit(Char));
  }
  // Most of these sit just outside a digit range, such as '/' before '0', ':' after '9', '@'
  // before 'A' and 'g' after 'f', to catch a bound that is off by one.
  for (CHAR16 Char : std::u16string(u"gG/:@`xX -")) {
    EXPECT_FALSE(ShellIsHexDigit(Char));
  }
}

// Allowing numbers frees "-5" and "+5" from being flags but not "/5" or a lone "-". "-08:00" needs
// both switches, as TimeNumbers without AllowNumbers changes nothing.
TEST_F(ShellNumberTest, LooksLikeFlag) {
  struct {
    const char16_t *Word;
    bool AllowNumbers, TimeNumbers, Flag;
  } const Cases[] = {
      {u"-a", false, false, true},      {u"/a", false, false, true},    {u"+a", false, false, true},
      {u"a-", false, false, false},     {u"5", false, false, false},    {u"-5", false, false, true},
      {u"-5", true, false, false},      {u"+5", true, false, false},    {u"/5", true, false, true},
      {u"-", true, false, true},        {u"-5a", true, false, true},    {u"-08:00", true, false, true},
      {u"-08:00", true, true, false},   {u"-08:00", false, true, true},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(ShellArgsLooksLikeFlag(Case.Word, Case.AllowNumbers, Case.TimeNumbers), Case.Flag)
        << std::string(Case.Word, Case.Word + std::char_traits<char16_t>::length(Case.Word)) << " "
        << Case.AllowNumbers << Case.TimeNumbers;
  }
}

}  // namespace
