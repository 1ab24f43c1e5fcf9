// mkdir dir [dir...]
#include "Level2Internal.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>

namespace {

// Creates each named directory along with its missing parents. The handler reports a name that
// already opens as a directory, and for the others works on a canonical copy, calling
// EnsureDirectory on each parent before the whole path. An existing directory is an error but lets
// later names run, whereas a failed creation ends the command.
const SHELL_OPTION_SPEC kMkdirOptions[] = {{NULL, OptionKindEnd}};

// Opens Path as a directory, creating it when it does not open.
BOOLEAN EnsureDirectory(const CHAR16 *Path) {
  SHELL_FILE_HANDLE Handle = NULL;
  if (!EFI_ERROR(ShellOpenPathEx(Path, &Handle, EFI_FILE_MODE_READ, EFI_FILE_DIRECTORY))) {
    ShellHandleClose(&Handle);
    return TRUE;
  }
  if (EFI_ERROR(ShellMakeDirectory(Path, &Handle))) {
    return FALSE;
  }
  ShellHandleClose(&Handle);
  return TRUE;
}

}  // namespace

SHELL_STATUS EFIAPI MkdirCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level2Parse(u"mkdir", kMkdirOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  if (ShellArgsPositionalCount(Package) < 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellLevel2HiiHandle, u"mkdir");
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  for (UINTN Index = 1; Index < ShellArgsPositionalCount(Package); Index++) {
    const CHAR16 *Name = ShellArgsPositional(Package, Index);
    SHELL_FILE_HANDLE Existing = NULL;
    if (!EFI_ERROR(ShellOpenPathEx(Name, &Existing, EFI_FILE_MODE_READ, EFI_FILE_DIRECTORY))) {
      ShellHandleClose(&Existing);
      ShellPrintHiiAt(-1, -1, NULL, STR_MKDIR_ALREADY, gShellLevel2HiiHandle, Name);
      // A later success does not clear this, so the command still returns an error after handling
      // the remaining names.
      Status = SHELL_INVALID_PARAMETER;
      continue;
    }
    CHAR16 *Path = Level2Dup(Name);
    if (Path == NULL) {
      Status = SHELL_OUT_OF_RESOURCES;
      break;
    }
    PathCanonicalize(Path);
    // Each parent in turn, then the whole path.
    BOOLEAN Made = TRUE;
    // Cuts the path after each backslash: "fs0:\a\b" is first tried as "fs0:\a\". The root's
    // backslash after ':' is passed over, and starting at 1 keeps Path[I - 1] in range. The saved
    // character goes back even when creation fails.
    for (UINTN I = 1; Made && Path[I] != u'\0'; I++) {
      if (Path[I] == u'\\' && Path[I - 1] != u':') {
        const CHAR16 Saved = Path[I + 1];
        Path[I + 1] = u'\0';
        Made = EnsureDirectory(Path);
        Path[I + 1] = Saved;
      }
    }
    Made = Made && EnsureDirectory(Path);
    PoolFree(Path);
    if (!Made) {
      ShellPrintHiiAt(-1, -1, NULL, STR_MKDIR_CREATEFAIL, gShellLevel2HiiHandle, Name);
      Status = SHELL_ACCESS_DENIED;
      break;
    }
  }
  ShellArgsFree(Package);
  return Status;
}
