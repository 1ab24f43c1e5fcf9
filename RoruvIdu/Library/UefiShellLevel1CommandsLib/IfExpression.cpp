// Statements of the if command: the unary tests, the error-status operands
// and the comparisons.
#include "IfExpression.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellArgsLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>

#include "Level1Internal.h"

namespace {

struct OperatorWord {
  const CHAR16 *Word;
  BIN_OPERATOR_TYPE Operator;
};

constexpr OperatorWord kOperators[] = {
    {u"gt", OperatorGreaterThan},
    {u"lt", OperatorLessThan},
    {u"eq", OperatorEqual},
    {u"ne", OperatorNotEqual},
    {u"ge", OperatorGreatorOrEqual},
    {u"le", OperatorLessOrEqual},
    {u"==", OperatorUnicodeEqual},
    {u"ugt", OperatorUnsignedGreaterThan},
    {u"ult", OperatorUnsignedLessThan},
    {u"uge", OperatorUnsignedGreaterOrEqual},
    {u"ule", OperatorUnsignedLessOrEqual},
};
static_assert(ARRAY_SIZE(kOperators) == OperatorMax);

// The three families of error statuses: the error bit alone, and with the
// bit below it (OEM) or the one below that (PI).
struct StatusOperand {
  const CHAR16 *Keyword;
  UINTN TopBits;
};

constexpr StatusOperand kStatusOperands[] = {
    {u"efierror", MAX_BIT},
    {u"pierror", MAX_BIT | (MAX_BIT >> 2)},
    {u"oemerror", MAX_BIT | (MAX_BIT >> 1)},
};

CHAR16 *CopyOf(const CHAR16 *Text, UINTN Length) {
  CHAR16 *Copy = (CHAR16 *)PoolAlloc((Length + 1) * sizeof(CHAR16));
  if (Copy != NULL) {
    MemCopy(Copy, Text, Length * sizeof(CHAR16));
    Copy[Length] = u'\0';
  }
  return Copy;
}

VOID PrintSyntaxAfterAnalyzing(const CHAR16 *What) {
  ShellPrintHiiAt(-1, -1, NULL, STR_IF_SYNTAX_ANALYZING, gShellLevel1HiiHandle, What);
}

// The argument of "keyword(text)" once the keyword has been taken: Rest
// must be '(' and text, and the word must end with the ')'. *Argument
// receives a pool copy of the text; FALSE (no copy) when the form is wrong.
EFI_STATUS TakeParenthesised(const CHAR16 *Rest, CHAR16 **Argument, BOOLEAN *WellFormed) {
  *Argument = NULL;
  *WellFormed = FALSE;
  BOOLEAN Open = FALSE;
  EFI_STATUS Status = IfTakeKeyword(&Rest, u"(", &Open);
  if (EFI_ERROR(Status) || !Open) {
    return Status;
  }
  UINTN Length = StrLen(Rest);
  if (Length == 0 || Rest[Length - 1] != u')') {
    return EFI_SUCCESS;
  }
  *Argument = CopyOf(Rest, Length - 1);
  if (*Argument == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *WellFormed = TRUE;
  return EFI_SUCCESS;
}

// TRUE when the first occurrence of Name in "profiles" stands between
// two ';'.
BOOLEAN ProfileListed(const CHAR16 *Name) {
  const CHAR16 *List = ShellQueryEnv(u"profiles");
  if (List == NULL || *Name == u'\0') {
    return FALSE;
  }
  UINTN Length = StrLen(Name);
  // Every occurrence is looked at: a name can also be the tail of a longer
  // profile listed before it ("ab" before "b").
  for (const CHAR16 *Found = StrStr(List, Name); Found != NULL; Found = StrStr(Found + 1, Name)) {
    if (Found > List && Found[-1] == u';' && Found[Length] == u';') {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN PathAvailable(const CHAR16 *Name) {
  if (!EFI_ERROR(ShellPathIsFile(Name))) {
    return TRUE;
  }
  CHAR16 *Found = ShellLocateFile(Name);
  if (Found == NULL) {
    return FALSE;
  }
  BOOLEAN IsFile = !EFI_ERROR(ShellPathIsFile(Found));
  PoolFree(Found);
  return IsFile;
}

enum class UnaryTest { Isint, Exist, Available, Profile };

struct UnaryKeyword {
  const CHAR16 *Keyword;
  const CHAR16 *Shown;  // the name the syntax message gives
  UnaryTest Test;
};

// "exists" before "exist", or the longer word would read as the shorter.
constexpr UnaryKeyword kUnaryKeywords[] = {
    {u"isint", u"isint", UnaryTest::Isint},
    {u"exists", u"exist(s)", UnaryTest::Exist},
    {u"exist", u"exist(s)", UnaryTest::Exist},
    {u"available", u"available", UnaryTest::Available},
    {u"profile", u"profile", UnaryTest::Profile},
};

BOOLEAN RunUnaryTest(UnaryTest Test, const CHAR16 *Argument) {
  switch (Test) {
    case UnaryTest::Isint:
      return IfNumberValue(Argument, NULL);
    case UnaryTest::Exist:
      return *Argument != u'\0' && !EFI_ERROR(ShellPathExists(Argument));
    case UnaryTest::Available:
      return *Argument != u'\0' && PathAvailable(Argument);
    case UnaryTest::Profile:
      return ProfileListed(Argument);
  }
  return FALSE;
}

// Words[0] begins with the unary keyword Key, whose text follows at Rest.
EFI_STATUS EvaluateUnary(const UnaryKeyword &Key, const CHAR16 *Rest, CHAR16 *const *Words, UINTN Count,
                         BOOLEAN *Truth) {
  PoolPtr<CHAR16> Argument;
  const CHAR16 *Name = NULL;
  BOOLEAN WellFormed = FALSE;
  UINTN Used = 1;
  if (Key.Test == UnaryTest::Exist && *Rest == u'\0') {
    // The two-word form: the keyword alone, then exactly the name.
    WellFormed = Count == 2;
    Name = WellFormed ? Words[1] : NULL;
    Used = 2;
  } else {
    EFI_STATUS Status = TakeParenthesised(Rest, Argument.Out(), &WellFormed);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Name = Argument.Get();
  }
  if (!WellFormed) {
    PrintSyntaxAfterAnalyzing(Key.Shown);
    return EFI_INVALID_PARAMETER;
  }
  if (Count > Used) {
    // Words after a complete test are refused rather than ignored.
    ShellPrintHiiAt(-1, -1, NULL, STR_IF_SYNTAX_WORD, gShellLevel1HiiHandle, Words[Used - 1]);
    return EFI_INVALID_PARAMETER;
  }
  *Truth = RunUnaryTest(Key.Test, Name);
  return EFI_SUCCESS;
}

// One operand of a comparison as a pool string: the word itself, or the
// text of an error-status form. *IsStatusForm tells which. A malformed
// status form prints its message and gives EFI_INVALID_PARAMETER.
EFI_STATUS ReadOperand(const CHAR16 *Word, CHAR16 **Text, BOOLEAN *IsStatusForm) {
  *Text = NULL;
  *IsStatusForm = FALSE;
  for (const StatusOperand &Form : kStatusOperands) {
    const CHAR16 *Rest = Word;
    BOOLEAN Matched = FALSE;
    EFI_STATUS Status = IfTakeKeyword(&Rest, Form.Keyword, &Matched);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (!Matched) {
      continue;
    }
    *IsStatusForm = TRUE;
    PoolPtr<CHAR16> Argument;
    BOOLEAN WellFormed = FALSE;
    Status = TakeParenthesised(Rest, Argument.Out(), &WellFormed);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT64 Number = 0;
    // A number wider than a UINTN would lose its top bits to the status
    // bits; it is refused rather than folded.
    if (!WellFormed || EFI_ERROR(ShellParseUint64(Argument.Get(), &Number, FALSE, FALSE)) || Number > MAX_UINTN) {
      PrintSyntaxAfterAnalyzing(Form.Keyword);
      return EFI_INVALID_PARAMETER;
    }
    CHAR16 Buffer[2 + 16 + 1];
    WideBufPrint(Buffer, sizeof(Buffer), u"0x%Lx", (UINT64)((UINTN)Number | Form.TopBits));
    *Text = CopyOf(Buffer, StrLen(Buffer));
    return *Text != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  *Text = CopyOf(Word, StrLen(Word));
  return *Text != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS FindOperator(const CHAR16 *Word, BIN_OPERATOR_TYPE *Operator) {
  *Operator = OperatorMax;
  for (const OperatorWord &Entry : kOperators) {
    const CHAR16 *Walker = Word;
    BOOLEAN Matched = FALSE;
    EFI_STATUS Status = IfTakeKeyword(&Walker, Entry.Word, &Matched);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Matched) {
      *Operator = Entry.Operator;
      return EFI_SUCCESS;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EvaluateComparison(CHAR16 *const *Words, UINTN Count, const IF_FLAGS *Flags, BOOLEAN *Truth) {
  if (Count < 3) {
    PrintSyntaxAfterAnalyzing(Words[0]);
    return EFI_INVALID_PARAMETER;
  }
  PoolPtr<CHAR16> Compare1;
  PoolPtr<CHAR16> Compare2;
  BOOLEAN StatusForm = FALSE;
  EFI_STATUS Status = ReadOperand(Words[0], Compare1.Out(), &StatusForm);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Count > 3) {
    // Whatever the left operand, a comparison is three words; more would
    // otherwise be passed over unseen.
    ShellPrintHiiAt(-1, -1, NULL, STR_IF_SYNTAX_WORD, gShellLevel1HiiHandle, Words[2]);
    return EFI_INVALID_PARAMETER;
  }
  BIN_OPERATOR_TYPE Operator = OperatorMax;
  Status = FindOperator(Words[1], &Operator);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Operator == OperatorMax) {
    ShellPrintHiiAt(-1, -1, NULL, STR_IF_NO_OPERATOR, gShellLevel1HiiHandle, Words[1]);
  }
  // The right operand is read even after a bad operator, so that its own
  // fault is reported too.
  Status = ReadOperand(Words[2], Compare2.Out(), &StatusForm);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Operator == OperatorMax) {
    return EFI_INVALID_PARAMETER;
  }
  *Truth = IfCompare(Compare1.Get(), Compare2.Get(), Operator, Flags);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS IfTakeKeyword(const CHAR16 **Walker, const CHAR16 *Keyword, BOOLEAN *Matched) {
  *Matched = FALSE;
  UINTN KeywordLength = StrLen(Keyword);
  UINTN Available = 0;
  while (Available < KeywordLength && (*Walker)[Available] != u'\0') {
    Available++;
  }
  // A shorter text, or a plain ASCII first letter that differs with case
  // folded, cannot match: no copy and no collation call for those.
  if (Available != KeywordLength || (KeywordLength > 0 && !IfFirstLetterMayMatch(*Walker, Keyword))) {
    return EFI_SUCCESS;
  }
  // Every statement tries a dozen keywords: a short text is compared from
  // the stack, and only a longer keyword's from a pool copy.
  CHAR16 Small[32];
  CHAR16 *Copy = Small;
  if (Available < ARRAY_SIZE(Small)) {
    MemCopy(Small, *Walker, Available * sizeof(CHAR16));
    Small[Available] = u'\0';
  } else {
    Copy = CopyOf(*Walker, Available);
    if (Copy == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  *Matched = ShellCommandStriColl(Copy, Keyword) == 0;
  if (Copy != Small) {
    PoolFree(Copy);
  }
  if (*Matched) {
    const CHAR16 *After = *Walker + KeywordLength;
    while (*After == u' ') {
      After++;
    }
    *Walker = After;
  }
  return EFI_SUCCESS;
}

UINTN IfTakeFlags(CHAR16 *const *Argv, UINTN Argc, IF_FLAGS *Flags) {
  Flags->CaseInsensitive = FALSE;
  Flags->ForceString = FALSE;
  UINTN Index = 1;
  for (; Index < Argc; Index++) {
    // Most conditions hold no flag: a word that does not begin with '/' is
    // neither, without the collation call.
    const BOOLEAN Slash = IfFirstLetterMayMatch(Argv[Index], u"/");
    if (Slash && !Flags->CaseInsensitive && ShellCommandStriColl(Argv[Index], u"/i") == 0) {
      Flags->CaseInsensitive = TRUE;
    } else if (Slash && !Flags->ForceString && ShellCommandStriColl(Argv[Index], u"/s") == 0) {
      Flags->ForceString = TRUE;
    } else {
      break;
    }
  }
  return Index;
}

BOOLEAN IfNumberValue(const CHAR16 *Text, UINTN *Value) {
  BOOLEAN Negative = *Text == u'-';
  UINT64 Magnitude = 0;
  if (EFI_ERROR(ShellParseUint64(Negative ? Text + 1 : Text, &Magnitude, FALSE, FALSE)) ||
      Magnitude > (Negative ? (UINT64)MAX_INTN + 1 : (UINT64)MAX_UINTN)) {
    return FALSE;
  }
  if (Value != NULL) {
    *Value = Negative ? (UINTN)0 - (UINTN)Magnitude : (UINTN)Magnitude;
  }
  return TRUE;
}

BOOLEAN IfCompare(const CHAR16 *Left, const CHAR16 *Right, BIN_OPERATOR_TYPE Operator, const IF_FLAGS *Flags) {
  UINTN Value1 = 0;
  UINTN Value2 = 0;
  if (!Flags->ForceString && IfNumberValue(Left, &Value1) && IfNumberValue(Right, &Value2)) {
    INTN Signed1 = (INTN)Value1;
    INTN Signed2 = (INTN)Value2;
    switch (Operator) {
      case OperatorGreaterThan:
        return Signed1 > Signed2;
      case OperatorLessThan:
        return Signed1 < Signed2;
      case OperatorGreatorOrEqual:
        return Signed1 >= Signed2;
      case OperatorLessOrEqual:
        return Signed1 <= Signed2;
      case OperatorEqual:
      case OperatorUnicodeEqual:
        return Value1 == Value2;
      case OperatorNotEqual:
        return Value1 != Value2;
      case OperatorUnsignedGreaterThan:
        return Value1 > Value2;
      case OperatorUnsignedLessThan:
        return Value1 < Value2;
      case OperatorUnsignedGreaterOrEqual:
        return Value1 >= Value2;
      case OperatorUnsignedLessOrEqual:
        return Value1 <= Value2;
      case OperatorMax:
        break;
    }
    return FALSE;
  }
  // Under /i only the comparison without regard to case counts: "x ne X"
  // is then false, and "x gt Y" follows the letters, not their codes.
  INTN Order = Flags->CaseInsensitive ? ShellCommandStriColl(Left, Right) : StrCompare(Left, Right);
  switch (Operator) {
    case OperatorGreaterThan:
    case OperatorUnsignedGreaterThan:
      return Order > 0;
    case OperatorLessThan:
    case OperatorUnsignedLessThan:
      return Order < 0;
    case OperatorEqual:
    case OperatorUnicodeEqual:
      return Order == 0;
    case OperatorNotEqual:
      return Order != 0;
    case OperatorGreatorOrEqual:
    case OperatorUnsignedGreaterOrEqual:
      return Order >= 0;
    case OperatorLessOrEqual:
    case OperatorUnsignedLessOrEqual:
      return Order <= 0;
    case OperatorMax:
      break;
  }
  return FALSE;
}

EFI_STATUS IfEvaluateStatement(CHAR16 *const *Words, UINTN Count, const IF_FLAGS *Flags, BOOLEAN *Truth) {
  *Truth = FALSE;
  const CHAR16 *Walker = Words[0];
  BOOLEAN Negate = FALSE;
  EFI_STATUS Status = IfTakeKeyword(&Walker, u"not", &Negate);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Negate) {
    if (Count == 1) {
      PrintSyntaxAfterAnalyzing(Words[0]);
      return EFI_INVALID_PARAMETER;
    }
    Words++;
    Count--;
  }

  BOOLEAN Result = FALSE;
  const UnaryKeyword *Unary = NULL;
  const CHAR16 *Rest = Words[0];
  for (const UnaryKeyword &Key : kUnaryKeywords) {
    BOOLEAN Matched = FALSE;
    Rest = Words[0];
    Status = IfTakeKeyword(&Rest, Key.Keyword, &Matched);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Matched) {
      Unary = &Key;
      break;
    }
  }
  Status = Unary != NULL ? EvaluateUnary(*Unary, Rest, Words, Count, &Result)
                         : EvaluateComparison(Words, Count, Flags, &Result);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Truth = Negate ? !Result : Result;
  return EFI_SUCCESS;
}
