// set [-v] [name [value]] | set -d name
#include "Level2SystemInternal.h"

#include <Library/BaseLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>

namespace {

// Shows, sets or deletes shell environment variables, picking the action from the options and the
// number of words. The command name counts as the first word, so "set" alone is one word and lists
// the variables, two words show one of them, and three assign. Once parsing has succeeded, the
// branches meet at one exit that frees the package.
const SHELL_OPTION_SPEC kSetOptions[] = {{u"-d", OptionValue}, {u"-v", OptionFlag}, {NULL, OptionKindEnd}};

VOID PrintVariable(const CHAR16 *Name, const CHAR16 *Value) {
  ShellPrintHiiAt(-1, -1, NULL, STR_SET_DISP, gShellLevel2HiiHandle, Name, Value);
}

}  // namespace

SHELL_STATUS EFIAPI SetCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level2Parse(u"set", kSetOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  UINTN Words = ShellArgsPositionalCount(Package);
  BOOLEAN Volatile = ShellArgsHasFlag(Package, u"-v");
  BOOLEAN Delete = ShellArgsHasFlag(Package, u"-d");
  // -d takes the name as its own value, so "set -d foo" counts one word and a second one is
  // already too many.
  if (Words > 3 || (Delete && Words > 1)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel2HiiHandle, u"set");
    Status = SHELL_INVALID_PARAMETER;
  } else if (Delete) {
    const CHAR16 *Name = ShellArgsFlagValue(Package, u"-d");
    if (Name == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_VALUE, gShellLevel2HiiHandle, u"set", u"-d");
      Status = SHELL_INVALID_PARAMETER;
    } else if (EFI_ERROR(gEfiShellProtocol->SetEnv(Name, u"", Volatile))) {
      ShellPrintHiiAt(-1, -1, NULL, STR_SET_ND, gShellLevel2HiiHandle, u"set", Name);
      Status = SHELL_DEVICE_ERROR;
    }
  } else if (Words == 1) {
    // The names, each ended by a terminator, the list by an empty name.
    const CHAR16 *Names = gEfiShellProtocol->GetEnv(NULL);
    for (const CHAR16 *Name = Names; Name != NULL && *Name != 0; Name += StrLen(Name) + 1) {
      const CHAR16 *Value = gEfiShellProtocol->GetEnv(Name);
      PrintVariable(Name, Value != NULL ? Value : u"");
    }
  } else if (Words == 3) {
    const CHAR16 *Name = ShellArgsPositional(Package, 1);
    EFI_STATUS Set = gEfiShellProtocol->SetEnv(Name, ShellArgsPositional(Package, 2), Volatile);
    if (EFI_ERROR(Set)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_SET_ERROR_SET, gShellLevel2HiiHandle, u"set", Name);
      // EFI error codes have the top bit set and shell codes do not; clearing it turns
      // EFI_ACCESS_DENIED, the top bit plus 15, into 15, SHELL_ACCESS_DENIED.
      Status = (SHELL_STATUS)(Set & ~MAX_BIT);
    }
  } else {
    const CHAR16 *Name = ShellArgsPositional(Package, 1);
    const CHAR16 *Value = ShellQueryEnv(Name);
    if (Value == NULL) {
      // Status is not changed here, so asking for an unknown name prints a message but still
      // returns SHELL_SUCCESS.
      ShellPrintHiiAt(-1, -1, NULL, STR_SET_NF, gShellLevel2HiiHandle, u"set", Name);
    } else {
      PrintVariable(Name, Value);
    }
  }
  ShellArgsFree(Package);
  return Status;
}
