// exit [/b] [code]: asks the shell, or with /b only the running script, to
// end. The runner and the main loop act on the request.
#include "Level1Internal.h"

#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>

SHELL_STATUS EFIAPI ExitCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static const SHELL_OPTION_SPEC kExitOptions[] = {{u"/b", OptionFlag}, {NULL, OptionKindEnd}};
  Level1Bind();
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level1Parse(u"exit", kExitOptions, &Status);
  if (Package == NULL) {
    return Status;
  }
  UINT64 Code = 0;
  const CHAR16 *CodeText = ShellArgsPositional(Package, 1);
  // Words after the code are passed over.
  if (CodeText != NULL && EFI_ERROR(ShellParseUint64(CodeText, &Code, FALSE, FALSE))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel1HiiHandle, u"exit", CodeText);
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  const BOOLEAN InScript = gEfiShellProtocol != NULL && gEfiShellProtocol->BatchIsActive != NULL &&
                           gEfiShellProtocol->BatchIsActive();
  ShellCommandToggleExit(InScript && ShellArgsHasFlag(Package, u"/b"), Code);
  ShellArgsFree(Package);
  return SHELL_SUCCESS;
}
