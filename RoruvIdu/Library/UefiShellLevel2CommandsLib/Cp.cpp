// cp [-r] [-q] src [src...] [dst]
#include "Level2Internal.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>

namespace {

// Handles the cp command line and leaves the copying to CpCheckDestination. CpCommandHandler
// gathers the sources into one list, picks the destination (the last argument, or the current
// directory when there is just one argument) and passes both on. All ways through meet again at
// the end, where the list is closed and the arguments are freed. A break requested by then
// overrides whatever status was reached.
const SHELL_OPTION_SPEC kCpOptions[] = {{u"-r", OptionFlag}, {u"-q", OptionFlag}, {NULL, OptionKindEnd}};

}  // namespace

SHELL_STATUS EFIAPI CpCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level2Parse(u"cp", kCpOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  // The command's own name is included, so 2 means a single source and 3 or more means sources 1
  // to Count - 2 with the destination at Count - 1.
  const UINTN Count = ShellArgsPositionalCount(Package);
  const BOOLEAN Recursive = ShellArgsHasFlag(Package, u"-r");
  // In a running script nobody is asked about overwriting, as if -q had been given.
  const BOOLEAN Quiet = ShellArgsHasFlag(Package, u"-q") || gEfiShellProtocol->BatchIsActive();
  EFI_SHELL_FILE_INFO *List = NULL;
  if (Count < 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellLevel2HiiHandle, u"cp");
    Status = SHELL_INVALID_PARAMETER;
  } else if (Count == 2) {
    const CHAR16 *Cwd = ShellQueryCurDir(NULL);
    const CHAR16 *Source = ShellArgsPositional(Package, 1);
    if (Cwd == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_CWD, gShellLevel2HiiHandle, u"cp");
      Status = SHELL_INVALID_PARAMETER;
    } else if (EFI_ERROR(ShellGlobOpen(Source, EFI_FILE_MODE_READ, &List)) || List == NULL ||
               IsListEmpty(&List->Link)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_NF, gShellLevel2HiiHandle, u"cp", Source);
      Status = SHELL_NOT_FOUND;
    } else {
      CHAR16 *Destination = Level2Dup(Cwd);
      if (Destination == NULL) {
        ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_MEM, gShellLevel2HiiHandle, u"cp");
        Status = SHELL_OUT_OF_RESOURCES;
      } else {
        Status = CpCheckDestination(List, Destination, Quiet, Recursive);
        PoolFree(Destination);
      }
    }
  } else {
    // Every source is found before anything is copied. Sources are opened
    // for reading only: a read-only file or volume is a source like any.
    for (UINTN Index = 1; Index + 1 < Count && !ShellBreakRequested(); Index++) {
      const CHAR16 *Source = ShellArgsPositional(Package, Index);
      if (EFI_ERROR(ShellGlobOpen(Source, EFI_FILE_MODE_READ, &List))) {
        ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_NF, gShellLevel2HiiHandle, u"cp", Source);
        Status = SHELL_NOT_FOUND;
        break;
      }
    }
    if (Status == SHELL_SUCCESS && List != NULL && !IsListEmpty(&List->Link) && !ShellBreakRequested()) {
      // PathCanonicalize edits in place, and the argument text belongs to the package, so a copy
      // is tidied instead.
      CHAR16 *Destination = Level2Dup(ShellArgsPositional(Package, Count - 1));
      if (Destination == NULL) {
        ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_MEM, gShellLevel2HiiHandle, u"cp");
        Status = SHELL_OUT_OF_RESOURCES;
      } else {
        PathCanonicalize(Destination);
        Status = CpCheckDestination(List, Destination, Quiet, Recursive);
        PoolFree(Destination);
      }
    }
  }
  // A failed close is reported only when nothing went wrong before it, so it can't hide the first
  // error.
  if (List != NULL && EFI_ERROR(ShellGlobClose(&List)) && Status == SHELL_SUCCESS) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_ERROR, gShellLevel2HiiHandle, u"cp",
                    ShellArgsPositional(Package, Count - 1), EFI_ACCESS_DENIED);
    Status = SHELL_ACCESS_DENIED;
  }
  ShellArgsFree(Package);
  // Tested last, because the loops that stop on a break leave Status as it was.
  return ShellBreakRequested() ? SHELL_ABORTED : Status;
}
