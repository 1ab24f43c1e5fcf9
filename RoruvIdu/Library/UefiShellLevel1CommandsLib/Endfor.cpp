// endfor: back to the matching for line, which steps its loop or ends it.
#include "Level1Internal.h"

#include <Library/ShellOutputLib.h>

// Checks that a script is running and that no arguments were given, then searches backwards for
// the matching for, passing over nested loops.
SHELL_STATUS EFIAPI EndforCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  Level1Prepare();
  SHELL_SCRIPT *Script = ShellScriptStackTop();
  if (Level1CurrentLine(Script) == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_SCRIPT, gShellLevel1HiiHandle, u"endfor");
    return SHELL_UNSUPPORTED;
  }
  if (Level1Argc() > 1) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel1HiiHandle, u"endfor");
    return SHELL_INVALID_PARAMETER;
  }
  // Read before the search, which may move the script's current line, so that the message names
  // the endfor line.
  const INT32 LineNumber = Level1LineNumber(Script);
  if (!ScriptSeekTag(GetNodeBefore, u"for", u"endfor", NULL, Script, FALSE, FALSE, FALSE)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_SYNTAX_NO_MATCHING, gShellLevel1HiiHandle, u"For", u"EndFor", LineNumber);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}
