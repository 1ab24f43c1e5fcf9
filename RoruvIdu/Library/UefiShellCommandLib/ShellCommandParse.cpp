// The parse step every built-in command starts with: its words against its
// option table, a rejected word reported in the command's own package.
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>

SHELL_ARG_PACKAGE *ShellCommandParseWords(const CHAR16 *CommandName, const SHELL_OPTION_SPEC *Table,
                                          BOOLEAN AlwaysAllowNumbers, EFI_HII_HANDLE HiiHandle,
                                          EFI_STRING_ID UnknownFlagId, SHELL_STATUS *Status) {
  SHELL_ARG_PACKAGE *Package = NULL;
  PoolPtr<CHAR16> Problem;
  EFI_STATUS Parsed = ShellArgsParse(Table, &Package, Problem.Out(), AlwaysAllowNumbers);
  if (EFI_ERROR(Parsed)) {
    if (Parsed == EFI_VOLUME_CORRUPTED && Problem.Get() != NULL) {
      ShellPrintHiiAt(-1, -1, NULL, UnknownFlagId, HiiHandle, CommandName, Problem.Get());
    }
    *Status = Parsed == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
    return NULL;
  }
  *Status = SHELL_SUCCESS;
  if (Package == NULL) {
    // No words at all: an empty package, so the handlers need no second case.
    static const CHAR16 *const kNothing[] = {NULL};
    ShellArgsParseArgv(FALSE, Table, &Package, NULL, (CHAR16 **)kNothing, 0, FALSE, NULL);
  }
  if (Package == NULL) {
    *Status = SHELL_OUT_OF_RESOURCES;
  }
  return Package;
}
