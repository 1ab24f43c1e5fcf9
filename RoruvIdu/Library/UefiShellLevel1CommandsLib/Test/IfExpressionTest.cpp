// The condition of the if command over word arrays: every operator,
// numbers and strings, the unary tests over a host folder, the
// error-status operands, the connectives and the syntax errors with the
// messages they print.
#include "IfFixture.h"

#include "../IfExpression.h"

namespace {

using namespace IfTest;

constexpr bool k32 = sizeof(UINTN) == 4;

enum Outcome { False, True, Refused };

struct Case {
  std::u16string Condition;  // the words after "if", "then" included
  Outcome Expected;
  std::u16string Message;  // what is printed, empty for nothing
};

class IfCondition : public IfFixture {
 protected:
  // Runs "if <Condition>" through the flag and condition readers.
  Outcome Evaluate(const std::u16string &Condition, UINTN *DecidingWord = nullptr) {
    Words Line(u"if " + Condition);
    IF_FLAGS Flags;
    UINTN Start = IfTakeFlags(Line.Data(), Line.Count(), &Flags);
    BOOLEAN Value = FALSE;
    UINTN Deciding = 0;
    SHELL_STATUS Status = IfEvaluateCondition(Line.Data(), Line.Count(), Start, &Flags, 7, &Value, &Deciding);
    if (DecidingWord != nullptr) {
      *DecidingWord = Deciding;
    }
    if (Status != SHELL_SUCCESS) {
      EXPECT_EQ(Status, SHELL_INVALID_PARAMETER) << std::string(Condition.begin(), Condition.end());
      return Refused;
    }
    return Value ? True : False;
  }
  void Check(const std::vector<Case> &Cases) {
    for (const Case &C : Cases) {
      std::string Shown(C.Condition.begin(), C.Condition.end());
      EXPECT_EQ(Evaluate(C.Condition), C.Expected) << Shown;
      EXPECT_EQ(TakeOutput(), C.Message) << Shown;
    }
  }
};

TEST_F(IfCondition, NumbersCompareByValueAndEverythingElseAsText) {
  Check({
      {u"5 gt 10 then", False, u""},
      {u"10 gt 5 then", True, u""},
      {u"pear gt apple then", True, u""},
      {u"/s 5 gt 10 then", True, u""},
      // Words of hexadecimal digits are numbers, so case does not matter.
      {u"face == FACE then", True, u""},
      {u"10 == A then", True, u""},
      {u"0x10 eq 16 then", True, u""},
      {u"0x10 eq 10 then", False, u""},
      {u"007 eq 7 then", True, u""},
      {u"-1 lt 0 then", True, u""},
      {u"-1 ult 0 then", False, u""},
      {u"-1 ugt 1 then", True, u""},
      {u"-0x10 lt -15 then", True, u""},
      // Negative numbers keep their sign through every signed operator...
      {u"-1 le 0 then", True, u""},
      {u"0 le -1 then", False, u""},
      {u"-1 ge -2 then", True, u""},
      {u"-1 ge 0 then", False, u""},
      {u"-2 gt -3 then", True, u""},
      {u"-3 gt -2 then", False, u""},
      {u"-2 gt 1 then", False, u""},
      // ...and become their two's complement under the unsigned ones, so
      // -1 is the largest value there is.
      {u"-1 ule 0 then", False, u""},
      {u"0 ule -1 then", True, u""},
      {u"-2 ule -1 then", True, u""},
      {u"-1 uge 1 then", True, u""},
      {u"3 ge 3 then", True, u""},
      {u"3 le 2 then", False, u""},
      {u"2 ne 3 then", True, u""},
      {u"3 uge 3 then", True, u""},
      {u"4 ule 3 then", False, u""},
      {u"abc lt abd then", True, u""},
      {u"abc ge abc then", True, u""},
      {u"b le a then", False, u""},
      {u"x uge y then", False, u""},
      {u"a ult b then", True, u""},
      {u"a ne b then", True, u""},
      {u"a eq a then", True, u""},
      // Case counts without /i: 'x' comes after 'Y' by code.
      {u"x ne X then", True, u""},
      {u"x gt Y then", True, u""},
      // Operators are words of either case, taken by their beginning.
      {u"a EQ a then", True, u""},
      {u"b gte b then", False, u""},
      {u"a === a then", True, u""},
  });
}

TEST_F(IfCondition, AnyCaseOnlyUnderSlashI) {
  Check({
      {u"/i x ne X then", False, u""},
      {u"/i x eq X then", True, u""},
      {u"/i x gt Y then", False, u""},
      {u"/i apple lt Banana then", True, u""},
      {u"apple lt Banana then", False, u""},
      {u"/I Pear == pEAR then", True, u""},
      {u"/i /s 5 gt 10 then", True, u""},
      {u"/s /i 5 gt 10 then", True, u""},
      {u"/s /i Five == five then", True, u""},
  });
}

TEST_F(IfCondition, FlagsAreOnlyTheLeadingWords) {
  Check({
      // A flag elsewhere is an operand like any other word.
      {u"a == /i then", False, u""},
      {u"a == a /i then", Refused, u"Syntax after a\r\n"},
      // Each flag once: a second /i is the start of the condition.
      {u"/i /i a == A then", Refused, u"Syntax after ==\r\n"},
      {u"/i then", Refused, u"if: Syntax after '/i' is incorrect\r\n"},
  });
}

TEST_F(IfCondition, NumbersThatDoNotFitCompareAsText) {
  UINTN Value = 0;
  EXPECT_TRUE(IfNumberValue(u"-1", &Value));
  EXPECT_EQ(Value, MAX_UINTN);
  EXPECT_TRUE(IfNumberValue(k32 ? u"-2147483648" : u"-9223372036854775808", &Value));
  EXPECT_EQ((INTN)Value, -MAX_INTN - 1);
  EXPECT_FALSE(IfNumberValue(k32 ? u"-2147483649" : u"-9223372036854775809", nullptr));
  EXPECT_TRUE(IfNumberValue(k32 ? u"0xFFFFFFFF" : u"0xFFFFFFFFFFFFFFFF", &Value));
  EXPECT_EQ(Value, MAX_UINTN);
  EXPECT_EQ(IfNumberValue(u"4294967296", nullptr), !k32);
  EXPECT_FALSE(IfNumberValue(u"18446744073709551616", nullptr));
  EXPECT_FALSE(IfNumberValue(u"--1", nullptr));
  EXPECT_FALSE(IfNumberValue(u"-", nullptr));
  EXPECT_FALSE(IfNumberValue(u"", nullptr));
  EXPECT_FALSE(IfNumberValue(u"1 2", nullptr));

  Check({
      // As text, "1..." comes before "2"; as a number it would not.
      {u"100000000000000000000 lt 2 then", True, u""},
      {u"4294967296 eq 0x100000000 then", k32 ? False : True, u""},
      {k32 ? u"0xFFFFFFFF lt 0 then" : u"0xFFFFFFFFFFFFFFFF lt 0 then", True, u""},
  });
}

TEST_F(IfCondition, Isint) {
  Check({
      {u"isint(5) then", True, u""},
      {u"ISINT(0x1F) then", True, u""},
      {u"isint(1F) then", True, u""},
      {u"isint(-5) then", True, u""},
      {u"isint(xyz) then", False, u""},
      {u"isint() then", False, u""},
      {u"not isint(xyz) then", True, u""},
      {u"not isint(abc) then", False, u""},  // hexadecimal digits
      {u"isint (5) then", Refused, u"Syntax after analyzing isint\r\n"},
      {u"isint(5 then", Refused, u"Syntax after analyzing isint\r\n"},
      {u"isint5) then", Refused, u"Syntax after analyzing isint\r\n"},
      {u"isint(5) 6 then", Refused, u"Syntax after isint(5)\r\n"},
  });
}

TEST_F(IfCondition, ExistAndAvailableOverTheFolder) {
  Check({
      {u"exist a.txt then", True, u""},
      {u"exists a.txt then", True, u""},
      {u"exist(a.txt) then", True, u""},
      {u"Exists(fs0:\\a.txt) then", True, u""},
      {u"exist sub then", True, u""},
      {u"exist *.txt then", True, u""},
      {u"exist *.bin then", False, u""},
      {u"exist x.txt then", False, u""},
      {u"not exist x.txt then", True, u""},
      {u"exist() then", False, u""},
      {u"exist then", Refused, u"Syntax after analyzing exist(s)\r\n"},
      {u"exist a.txt b.txt then", Refused, u"Syntax after analyzing exist(s)\r\n"},
      {u"exists(a.txt then", Refused, u"Syntax after analyzing exist(s)\r\n"},
      {u"exist(a.txt) b.txt then", Refused, u"Syntax after exist(a.txt)\r\n"},
      {u"available(a.txt) then", True, u""},
      // Found along "path".
      {u"available(tool.efi) then", True, u""},
      {u"available(sub) then", False, u""},
      {u"available(x.txt) then", False, u""},
      {u"available a.txt then", Refused, u"Syntax after analyzing available\r\n"},
  });
}

TEST_F(IfCondition, ProfileMatchesWholeNamesWithCase) {
  Check({{u"profile(Driver1) then", False, u""}});
  Fake.Env[u"profiles"] = u";Driver1;ab;b;";
  Check({
      {u"profile(Driver1) then", True, u""},
      {u"profile(driver1) then", False, u""},
      {u"profile(Driver) then", False, u""},
      {u"profile(1) then", False, u""},
      // "b" is listed, though its first occurrence is the tail of "ab".
      {u"profile(b) then", True, u""},
      {u"profile() then", False, u""},
      {u"profile Driver1 then", Refused, u"Syntax after analyzing profile\r\n"},
  });
}

TEST_F(IfCondition, ErrorStatusOperands) {
  const std::u16string Efi14 = HexText(MAX_BIT | 14);
  const std::u16string Pi1 = HexText(MAX_BIT | (MAX_BIT >> 2) | 1);
  const std::u16string Oem16 = HexText(MAX_BIT | (MAX_BIT >> 1) | 16);
  EXPECT_EQ(Efi14, k32 ? u"0x8000000E" : u"0x800000000000000E");
  EXPECT_EQ(Oem16, k32 ? u"0xC0000010" : u"0xC000000000000010");
  Check({
      {u"efierror(14) == " + Efi14 + u" then", True, u""},
      {Efi14 + u" eq efierror(0xE) then", True, u""},
      {u"pierror(1) == " + Pi1 + u" then", True, u""},
      {u"oemerror(0x10) == " + Oem16 + u" then", True, u""},
      {u"OEMERROR(16) ugt efierror(16) then", True, u""},
      // As text the operand reads like the status the shell writes.
      {u"/s efierror(14) == " + Efi14 + u" then", True, u""},
      {u"efierror(14) ne 14 then", True, u""},
      {u"efierror(x) == 1 then", Refused, u"Syntax after analyzing efierror\r\n"},
      {u"efierror(-1) == 1 then", Refused, u"Syntax after analyzing efierror\r\n"},
      {u"efierror 14 == 1 then", Refused, u"Syntax after analyzing efierror\r\n"},
      {u"efierror(14)x == 1 then", Refused, u"Syntax after analyzing efierror\r\n"},
      {u"1 == pierror(1 then", Refused, u"Syntax after analyzing pierror\r\n"},
      {u"efierror(0x100000000) ne 0 then", k32 ? Refused : True,
       k32 ? u"Syntax after analyzing efierror\r\n" : u""},
      {u"efierror(14) == 14 x then", Refused, u"Syntax after 14\r\n"},
  });
}

// "lasterror" keeps the low 32 bits of a status, so an application's
// EFI_NOT_FOUND matches efierror(14) only where a status is 32 bits wide.
TEST_F(IfCondition, LastErrorOfAnApplicationAgainstEfierror) {
  const std::u16string LastError = HexText((UINT64)EFI_NOT_FOUND & 0xFFFFFFFFu);
  Check({{LastError + u" == efierror(14) then", k32 ? True : False, u""}});
}

TEST_F(IfCondition, ComparisonSyntax) {
  Check({
      {u"a == then", Refused, u"Syntax after analyzing a\r\n"},
      {u"a then", Refused, u"Syntax after analyzing a\r\n"},
      {u"a == b c then", Refused, u"Syntax after b\r\n"},
      {u"a = a then", Refused, u"Binary operator not found first in '='\r\n"},
      {u"a foo b then", Refused, u"Binary operator not found first in 'foo'\r\n"},
      // The right operand is read after a bad operator, and its fault told.
      {u"a foo efierror(x) then", Refused,
       u"Binary operator not found first in 'foo'\r\nSyntax after analyzing efierror\r\n"},
      {u"not then", Refused, u"Syntax after analyzing not\r\n"},
      {u"not a == b then", True, u""},
      {u"NOT a == a then", False, u""},
  });
}

TEST_F(IfCondition, ConnectivesGoLeftToRightAndDecideEarly) {
  Check({
      {u"a == b or b == b then", True, u""},
      {u"a == a and b == c then", False, u""},
      {u"a == a and b == b and c == c then", True, u""},
      {u"a == b or b == c or c == c then", True, u""},
      // No precedence: with and binding tighter this would be true.
      {u"a == b and b == b or c == c then", False, u""},
      {u"a == b or b == b and c == d then", False, u""},
      {u"a == b OR b == b AND c == c then", True, u""},
      {u"a == b Or b == b aNd c == c THEN", True, u""},
      // Decided before the malformed rest is looked at.
      {u"a == a or x then", True, u""},
      {u"a == b and x then", False, u""},
  });
  UINTN Deciding = 0;
  EXPECT_EQ(Evaluate(u"a == b or c == c or x then", &Deciding), True);
  EXPECT_EQ(Deciding, 5u);  // the "c" that began the deciding statement
  EXPECT_EQ(Evaluate(u"/i a == A then", &Deciding), True);
  EXPECT_EQ(Deciding, 5u);  // the "then"
}

TEST_F(IfCondition, LineShape) {
  Check({
      {u"a == a", Refused, u"No matching 'Then' for 'If' statement found. Line: 7\r\n"},
      {u"a == a then echo", Refused, u"if: Then cannot be followed by anything\r\n"},
      // The shape is checked before an early decision could hide it.
      {u"a == a or x then echo", Refused, u"if: Then cannot be followed by anything\r\n"},
      {u"a == a or x", Refused, u"No matching 'Then' for 'If' statement found. Line: 7\r\n"},
      {u"then a == a then", Refused, u"if: Then cannot be followed by anything\r\n"},
      // A connective needs a statement after it.
      {u"a == a and then", Refused, u"if: Syntax after 'and' is incorrect\r\n"},
      {u"a == b or or b == b then", Refused, u"if: Syntax after 'or' is incorrect\r\n"},
      {u"and a == a then", Refused, u"if: Syntax after 'if' is incorrect\r\n"},
  });
}

TEST_F(IfCondition, TakeKeyword) {
  const CHAR16 *Text = u"ISINT  (5)";
  const CHAR16 *Walker = Text;
  BOOLEAN Matched = FALSE;
  EXPECT_EQ(IfTakeKeyword(&Walker, u"isint", &Matched), EFI_SUCCESS);
  EXPECT_TRUE(Matched);
  EXPECT_EQ(Walker, Text + 7);
  EXPECT_EQ(IfTakeKeyword(&Walker, u"isint", &Matched), EFI_SUCCESS);
  EXPECT_FALSE(Matched);
  EXPECT_EQ(Walker, Text + 7);
  const CHAR16 *Short = u"is";
  EXPECT_EQ(IfTakeKeyword(&Short, u"isint", &Matched), EFI_SUCCESS);
  EXPECT_FALSE(Matched);
}

}  // namespace
