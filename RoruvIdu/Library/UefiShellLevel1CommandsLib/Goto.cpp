// goto label: on from the line ":label", searched down from here and then
// from the top, never inside a loop the search would have to enter.
#include "Level1Internal.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiLib.h>

// Turns the one positional argument into the text ":label" and leaves the move through the script
// to ScriptSeekTag, after checking that a script line is current and the word count is right.
SHELL_STATUS EFIAPI GotoCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static const SHELL_OPTION_SPEC kNoOptions[] = {{NULL, OptionKindEnd}};
  Level1Bind();
  SHELL_SCRIPT *Script = ShellScriptStackTop();
  if (Level1CurrentLine(Script) == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_SCRIPT, gShellLevel1HiiHandle, u"Goto");
    return SHELL_UNSUPPORTED;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level1Parse(u"goto", kNoOptions, &Status);
  if (Package == NULL) {
    return Status;
  }
  const UINTN Count = ShellArgsPositionalCount(Package);
  // The command word counts as position 0: "goto end" gives 2, a bare "goto" 1 and "goto a b" 3.
  if (Count != 2) {
    ShellPrintHiiAt(-1, -1, NULL, Count > 2 ? STR_GEN_TOO_MANY : STR_GEN_TOO_FEW, gShellLevel1HiiHandle, u"goto");
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  // Built before the package that supplies the label is freed; "end" becomes ":end".
  CHAR16 *Target = StrJoinFormat(NULL, u":%s", ShellArgsPositional(Package, 1));
  ShellArgsFree(Package);
  if (Target == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // Read before the seek, which can move the current line, so the message names the goto's own
  // line.
  const INT32 LineNumber = Level1LineNumber(Script);
  if (!ScriptSeekTag(GetNodeAfter, u"endfor", u"for", Target, Script, FALSE, FALSE, TRUE)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_SYNTAX_NO_MATCHING, gShellLevel1HiiHandle, Target, u"Goto", LineNumber);
    Status = SHELL_NOT_FOUND;
  }
  PoolFree(Target);
  return Status;
}
