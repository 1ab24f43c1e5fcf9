// The condition of the if command, kept apart from the handler so that it
// can be driven over plain word arrays. A condition is a run of statements
// joined by "and"/"or" and closed by "then":
//
//   if [/i] [/s] statement { (and | or) statement } then
//   statement := [not] ( isint(t) | exist(s)(n) | exist(s) n | available(n)
//                       | profile(p) | operand operator operand )
//
// Statements are combined strictly from left to right, and the value is
// decided as soon as an "or" follows a true value or an "and" a false one.
#pragma once

#include <ShellBase.h>
#include <Uefi.h>

// The connective on either side of a statement.
typedef enum {
  EndTagOr = 0,
  EndTagAnd = 1,
  EndTagThen = 2,
  EndTagMax = 3,  // none: before the first statement
} END_TAG_TYPE;

// In the order the words are tried: the first one a word begins with wins.
typedef enum {
  OperatorGreaterThan,
  OperatorLessThan,
  OperatorEqual,
  OperatorNotEqual,
  OperatorGreatorOrEqual,
  OperatorLessOrEqual,
  OperatorUnicodeEqual,
  OperatorUnsignedGreaterThan,
  OperatorUnsignedLessThan,
  OperatorUnsignedGreaterOrEqual,
  OperatorUnsignedLessOrEqual,
  OperatorMax
} BIN_OPERATOR_TYPE;

typedef struct {
  BOOLEAN CaseInsensitive;  // "/i"
  BOOLEAN ForceString;      // "/s"
} IF_FLAGS;

// Compares the first StrLen (Keyword) characters at *Walker with Keyword
// without regard to case. On a match *Walker moves past them and the
// blanks after them and *Matched is TRUE; otherwise both stay. EFI_SUCCESS,
// or EFI_OUT_OF_RESOURCES when the copy cannot be made.
// FALSE when the first letters of Text and Keyword are plain ASCII and
// differ with case folded, so the collation call can be passed over; any
// other letter leaves the answer to the collation.
inline BOOLEAN IfFirstLetterMayMatch(const CHAR16 *Text, const CHAR16 *Keyword) {
  const CHAR16 A = Text[0] >= u'A' && Text[0] <= u'Z' ? Text[0] + (u'a' - u'A') : Text[0];
  const CHAR16 B = Keyword[0] >= u'A' && Keyword[0] <= u'Z' ? Keyword[0] + (u'a' - u'A') : Keyword[0];
  return A >= 0x80 || B >= 0x80 || A == B;
}

EFI_STATUS IfTakeKeyword(const CHAR16 **Walker, const CHAR16 *Keyword, BOOLEAN *Matched);

// Takes "/i" and "/s" from the words right after the command word, each at
// most once; the first other word ends them. Returns the index of the
// condition's first word.
UINTN IfTakeFlags(CHAR16 *const *Argv, UINTN Argc, IF_FLAGS *Flags);

// TRUE when Text reads as a number of a comparison: an unsigned number of
// ShellParseUint64 (decimal, else hexadecimal) that fits a UINTN, or '-'
// and such a number no larger than the magnitude of the smallest INTN.
// *Value (may be NULL) receives the value, negated in two's complement.
BOOLEAN IfNumberValue(const CHAR16 *Text, UINTN *Value);

// The truth of Left Operator Right: as numbers when both read as numbers
// and Flags do not force strings, else as strings (without regard to case
// only, under /i).
BOOLEAN IfCompare(const CHAR16 *Left, const CHAR16 *Right, BIN_OPERATOR_TYPE Operator, const IF_FLAGS *Flags);

// Evaluates one statement of Count words (at least one). A syntax error
// prints its message and gives EFI_INVALID_PARAMETER; EFI_OUT_OF_RESOURCES
// when memory runs out.
EFI_STATUS IfEvaluateStatement(CHAR16 *const *Words, UINTN Count, const IF_FLAGS *Flags, BOOLEAN *Truth);

// Evaluates the condition of a whole if line (Argv[0] "if", the condition
// from Argv[Start]). On success *Value is the condition and *Deciding the
// index of the word at which it was decided: the "then", or the first word
// of the statement after which an early decision was taken. A malformed
// line prints its message (LineNumber is the script line it names) and
// gives SHELL_INVALID_PARAMETER; SHELL_OUT_OF_RESOURCES when memory runs
// out.
SHELL_STATUS IfEvaluateCondition(CHAR16 *const *Argv, UINTN Argc, UINTN Start, const IF_FLAGS *Flags,
                                 UINTN LineNumber, BOOLEAN *Value, UINTN *Deciding);

// With Result FALSE, moves the running script past the block the current
// line opens: to the line after its "else" (at the same depth) or its
// "endif". Nothing with Result TRUE. EFI_NOT_FOUND when no script runs or
// the script ends first (the current line then stays).
EFI_STATUS IfSkipToElseOrEndif(BOOLEAN Result);
