// else and endif, the lines that close the branches an if opens. Reaching
// else means the if branch ran, so else moves on to the matching endif;
// endif only checks that it closes an if.
#include "Level1Internal.h"

#include <Library/ShellOutputLib.h>

namespace {

// The checks both share; SHELL_SUCCESS when the line may act.
SHELL_STATUS IfBlockLineCheck(const CHAR16 *Name, SHELL_SCRIPT **Script) {
  Level1Prepare();
  if (Level1Argc() > 1) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel1HiiHandle, u"if");
    return SHELL_INVALID_PARAMETER;
  }
  *Script = ShellScriptStackTop();
  if (Level1CurrentLine(*Script) == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_SCRIPT, gShellLevel1HiiHandle, Name);
    return SHELL_UNSUPPORTED;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS IfBlockNoMatch(const CHAR16 *Wanted, const CHAR16 *Statement, const SHELL_SCRIPT *Script) {
  ShellPrintHiiAt(-1, -1, NULL, STR_SYNTAX_NO_MATCHING, gShellLevel1HiiHandle, Wanted, Statement,
                  Level1LineNumber(Script));
  return SHELL_DEVICE_ERROR;
}

}  // namespace

SHELL_STATUS EFIAPI ElseCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_SCRIPT *Script = NULL;
  SHELL_STATUS Status = IfBlockLineCheck(u"Else", &Script);
  if (Status != SHELL_SUCCESS) {
    return Status;
  }
  // The owning if must stand above, with no other else of its own between.
  if (!ScriptSeekTag(GetNodeBefore, u"if", u"endif", NULL, Script, FALSE, TRUE, FALSE) ||
      !ScriptSeekTag(GetNodeBefore, u"if", u"else", NULL, Script, FALSE, TRUE, FALSE)) {
    return IfBlockNoMatch(u"If", u"Else", Script);
  }
  const INT32 LineNumber = Level1LineNumber(Script);
  if (!ScriptSeekTag(GetNodeAfter, u"endif", u"if", NULL, Script, FALSE, FALSE, FALSE)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_SYNTAX_NO_MATCHING, gShellLevel1HiiHandle, u"EndIf", u"Else", LineNumber);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI EndifCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_SCRIPT *Script = NULL;
  SHELL_STATUS Status = IfBlockLineCheck(u"Endif", &Script);
  if (Status != SHELL_SUCCESS) {
    return Status;
  }
  // Each endif of nested blocks would otherwise search back to its if,
  // which costs the blocks the square of their number.
  BOOLEAN Closes = FALSE;
  if (!IfEndifClosesKnown(Script, &Closes)) {
    Closes = ScriptSeekTag(GetNodeBefore, u"if", u"endif", NULL, Script, FALSE, TRUE, FALSE);
  }
  if (!Closes) {
    return IfBlockNoMatch(u"If", u"EndIf", Script);
  }
  return SHELL_SUCCESS;
}
