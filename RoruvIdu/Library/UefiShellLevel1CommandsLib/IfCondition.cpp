// The condition of an if line: statements joined by "and"/"or", read from
// left to right up to "then".
#include <Library/ShellCommandLib.h>
#include <Library/ShellOutputLib.h>

#include "IfExpression.h"
#include "Level1Internal.h"

namespace {

END_TAG_TYPE ConnectiveOf(const CHAR16 *Word) {
  if (IfFirstLetterMayMatch(Word, u"or") && ShellCommandStriColl(Word, u"or") == 0) {
    return EndTagOr;
  }
  if (IfFirstLetterMayMatch(Word, u"and") && ShellCommandStriColl(Word, u"and") == 0) {
    return EndTagAnd;
  }
  if (IfFirstLetterMayMatch(Word, u"then") && ShellCommandStriColl(Word, u"then") == 0) {
    return EndTagThen;
  }
  return EndTagMax;
}

}  // namespace

SHELL_STATUS IfEvaluateCondition(CHAR16 *const *Argv, UINTN Argc, UINTN Start, const IF_FLAGS *Flags,
                                 UINTN LineNumber, BOOLEAN *Value, UINTN *Deciding) {
  *Value = FALSE;
  *Deciding = 0;
  // The shape is checked before anything is evaluated, so that an early
  // decision cannot hide a line without "then" or with words after it.
  UINTN Then = Start;
  while (Then < Argc && ConnectiveOf(Argv[Then]) != EndTagThen) {
    Then++;
  }
  if (Then == Argc) {
    ShellPrintHiiAt(-1, -1, NULL, STR_SYNTAX_NO_MATCHING, gShellLevel1HiiHandle, u"Then", u"If", LineNumber);
    return SHELL_INVALID_PARAMETER;
  }
  if (Then != Argc - 1) {
    ShellPrintHiiAt(-1, -1, NULL, STR_IF_THEN_LAST, gShellLevel1HiiHandle, u"if");
    return SHELL_INVALID_PARAMETER;
  }

  BOOLEAN Result = FALSE;
  END_TAG_TYPE Before = EndTagMax;
  // Each statement's words run from StartParameterNumber up to the
  // connective at EndParameterNumber that closes it.
  UINTN StartParameterNumber = Start;
  for (;;) {
    UINTN EndParameterNumber = StartParameterNumber;
    while (ConnectiveOf(Argv[EndParameterNumber]) == EndTagMax) {
      EndParameterNumber++;  // stops at the "then" at the latest
    }
    if (EndParameterNumber == StartParameterNumber) {
      if (ConnectiveOf(Argv[EndParameterNumber]) == EndTagThen && Before == EndTagThen) {
        *Value = Result;
        *Deciding = StartParameterNumber;
        return SHELL_SUCCESS;
      }
      // No statement where one must stand: at the start, or after "and"
      // or "or" (a dangling connective, or two in a row).
      ShellPrintHiiAt(-1, -1, NULL, STR_IF_SYNTAX_AFTER, gShellLevel1HiiHandle, u"if",
                      Argv[StartParameterNumber - 1]);
      return SHELL_INVALID_PARAMETER;
    }
    BOOLEAN Truth = FALSE;
    EFI_STATUS Status = IfEvaluateStatement(Argv + StartParameterNumber, EndParameterNumber - StartParameterNumber,
                                            Flags, &Truth);
    if (EFI_ERROR(Status)) {
      return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
    }
    switch (Before) {
      case EndTagOr:
        Result = Result || Truth;
        break;
      case EndTagAnd:
        Result = Result && Truth;
        break;
      default:
        Result = Truth;
        break;
    }
    END_TAG_TYPE After = ConnectiveOf(Argv[EndParameterNumber]);
    if ((After == EndTagOr && Result) || (After == EndTagAnd && !Result)) {
      *Value = Result;
      *Deciding = StartParameterNumber;
      return SHELL_SUCCESS;
    }
    Before = After;
    StartParameterNumber = After == EndTagThen ? EndParameterNumber : EndParameterNumber + 1;
  }
}
