// cd [path]
#include "Level2Internal.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiLib.h>

namespace {

// Shows the current directory or changes it within the volume the shell already stands on.
// CdCommandHandler turns its argument into a full path on the current map, tidies it with
// PathCanonicalize, checks that it is a directory and hands the map and the rest to SetCurDir as
// two strings. A path on another map is refused. Package, Path and Full are released by hand on
// each way out, while Cwd is only read.
const SHELL_OPTION_SPEC kCdOptions[] = {{NULL, OptionKindEnd}};

// Characters before the first ':' of Text, or none.
UINTN MapLength(const CHAR16 *Text, BOOLEAN *HasMap) {
  const CHAR16 *Colon = StrStr(Text, u":");
  *HasMap = Colon != NULL;
  return Colon != NULL ? (UINTN)(Colon - Text) : 0;
}

}  // namespace

SHELL_STATUS EFIAPI CdCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level2Parse(u"cd", kCdOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  // The command's own name counts too, so 1 means no argument and 2 means one path.
  const UINTN Count = ShellArgsPositionalCount(Package);
  const CHAR16 *Cwd = gEfiShellProtocol->GetCurDir(NULL);
  if (Count > 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel2HiiHandle, u"cd");
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  if (Cwd == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_CWD, gShellLevel2HiiHandle, u"cd");
    ShellArgsFree(Package);
    return SHELL_NOT_FOUND;
  }
  if (Count < 2) {
    ShellPrintAt(-1, -1, u"%s\r\n", Cwd);
    ShellArgsFree(Package);
    return SHELL_SUCCESS;
  }
  CHAR16 *Path = NULL;
  if (EFI_ERROR(ShellDupWithoutQuotes(&Path, ShellArgsPositional(Package, 1)))) {
    ShellArgsFree(Package);
    return SHELL_OUT_OF_RESOURCES;
  }
  BOOLEAN PathHasMap = FALSE;
  BOOLEAN CwdHasMap = FALSE;
  const UINTN PathMap = MapLength(Path, &PathHasMap);
  const UINTN CwdMap = MapLength(Cwd, &CwdHasMap);
  // Lengths are compared first, so the comparison covers whole map names: "FS0:" matches "fs0:",
  // while "fs10:" already differs from "fs0:" in length (4 against 3).
  if (PathHasMap && (!CwdHasMap || PathMap != CwdMap || StrnCompareNoCase(Path, Cwd, PathMap) != 0)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_CD_NF, gShellLevel2HiiHandle, u"cd");
    PoolFree(Path);
    ShellArgsFree(Package);
    return SHELL_NOT_FOUND;
  }
  CHAR16 *Full = NULL;
  // With "fs0:\efi" current, "fs0:boot" and "boot" become "fs0:\efi\boot", "\boot" becomes
  // "fs0:\boot", and "fs0:\boot" or a bare "fs0:" is taken as it stands. Reading one past the
  // colon stays inside the string, since at worst the terminator is there.
  if (PathHasMap && Path[PathMap + 1] != u'\0' && Path[PathMap + 1] != u'\\' && Path[PathMap + 1] != u'/') {
    Full = StrJoinFormat(NULL, u"%s\\%s", Cwd, Path + PathMap + 1);
  } else if (Path[0] == u'\\' || Path[0] == u'/') {
    Full = StrJoinFormat(NULL, u"%.*s%s", CwdMap + 1, Cwd, Path);
  } else if (!PathHasMap) {
    Full = StrJoinFormat(NULL, u"%s\\%s", Cwd, Path);
  } else {
    Full = Level2Dup(Path);
  }
  PoolFree(Path);
  if (Full == NULL) {
    ShellArgsFree(Package);
    return SHELL_OUT_OF_RESOURCES;
  }
  PathCanonicalize(Full);
  BOOLEAN FullHasMap = FALSE;
  const UINTN FullMap = MapLength(Full, &FullHasMap);
  // If only a bare map is left, nothing is set and the command succeeds.
  if (FullHasMap && Full[FullMap + 1] != u'\0') {
    if (EFI_ERROR(ShellPathIsDirectory(Full))) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NOT_DIR, gShellLevel2HiiHandle, u"cd", Full);
      Status = SHELL_NOT_FOUND;
    } else {
      // The string is cut after the colon just long enough to copy "fs0:", then restored, because
      // SetCurDir and the error message still need the rest.
      const CHAR16 Saved = Full[FullMap + 1];
      Full[FullMap + 1] = u'\0';
      CHAR16 *Map = Level2Dup(Full);
      Full[FullMap + 1] = Saved;
      if (Map == NULL) {
        Status = SHELL_OUT_OF_RESOURCES;
      } else {
        // The rest without its first character, the root's '\'.
        if (EFI_ERROR(gEfiShellProtocol->SetCurDir(Map, Full + FullMap + 2))) {
          ShellPrintHiiAt(-1, -1, NULL, STR_GEN_DIR_NF, gShellLevel2HiiHandle, u"cd", Full);
          Status = SHELL_NOT_FOUND;
        }
        PoolFree(Map);
      }
    }
  }
  PoolFree(Full);
  ShellArgsFree(Package);
  return Status;
}
