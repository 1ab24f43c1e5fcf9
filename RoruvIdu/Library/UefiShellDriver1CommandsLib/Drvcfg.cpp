// drvcfg [-l Lang] [-c] [-f Type|-v|-s] [DriverHandle [DeviceHandle [ChildHandle]]] [-i File] [-o File]
#include "Drvcfg.h"

#include <Library/DebugLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/HiiConfigAccess.h>

namespace {

// Decides which of drvcfg's two sides serves a command line, checks the words, and passes the work
// on. The handler tries the HII option table first and turns to the configuration-protocol table
// when a word is unknown or more than one handle is given. The run function then validates files,
// numbers, handles and option pairs before anything is changed, and fills a request for the
// protocol side. From there it imports, exports or lists through HII, or calls the configuration
// protocols. The handler owns the parsed words throughout and frees them once the run function
// returns.
const SHELL_OPTION_SPEC kHiiOptions[] = {{u"-s", OptionFlag},  {u"-l", OptionValue}, {u"-f", OptionValue},
                                         {u"-o", OptionValue}, {u"-i", OptionValue}, {NULL, OptionKindEnd}};
const SHELL_OPTION_SPEC kConfigOptions[] = {{u"-c", OptionFlag},  {u"-s", OptionFlag},  {u"-v", OptionFlag},
                                            {u"-l", OptionValue}, {u"-f", OptionValue}, {NULL, OptionKindEnd}};

// Prints the clash itself, so a caller only has to return. Callers chain these tests with ||,
// which stops at the first clash: -v with both -f and -s reports just -v and -f.
BOOLEAN Conflict(const SHELL_ARG_PACKAGE *Package, const CHAR16 *First, const CHAR16 *Second) {
  if (ShellArgsHasFlag(Package, First) && ShellArgsHasFlag(Package, Second)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_CONFLICT, gShellDriver1HiiHandle, u"drvcfg", First, Second);
    return TRUE;
  }
  return FALSE;
}

SHELL_STATUS DrvcfgRun(SHELL_ARG_PACKAGE *Package, BOOLEAN UseHii) {
  // The command name is positional 0, so four positionals are the name plus driver, controller and
  // child handles.
  if (ShellArgsPositionalCount(Package) > 4) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellDriver1HiiHandle, u"drvcfg");
    return SHELL_INVALID_PARAMETER;
  }
  PoolPtr<CHAR8> Language;
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!Driver1Language(u"drvcfg", Package, &Language, &Status)) {
    return Status;
  }
  BOOLEAN Import = ShellArgsHasFlag(Package, u"-i");
  BOOLEAN Export = ShellArgsHasFlag(Package, u"-o");
  const CHAR16 *ImportName = ShellArgsFlagValue(Package, u"-i");
  const CHAR16 *ExportName = ShellArgsFlagValue(Package, u"-o");
  // An import file must already exist and an export file must not, so an export never overwrites.
  // With both options given these checks are skipped, and the command is refused further down as a
  // conflict instead of over a file name.
  if (!(Import && Export)) {
    if (ImportName != NULL && EFI_ERROR(ShellPathExists(ImportName))) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_NF, gShellDriver1HiiHandle, u"drvcfg", ImportName);
      return SHELL_INVALID_PARAMETER;
    }
    if (ExportName != NULL && !EFI_ERROR(ShellPathExists(ExportName))) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_EXIST, gShellDriver1HiiHandle, u"drvcfg", ExportName);
      return SHELL_INVALID_PARAMETER;
    }
  }
  DrvcfgRequest Request = {};
  // Borrowed from the local Language, which outlives each use of Request in this function. It is
  // NULL without -l.
  Request.Language = Language.Get();
  if (ShellArgsHasFlag(Package, u"-f")) {
    const CHAR16 *Value = ShellArgsFlagValue(Package, u"-f");
    if (Value == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_VALUE, gShellDriver1HiiHandle, u"drvcfg", u"-f");
      return SHELL_INVALID_PARAMETER;
    }
    // A type is decimal, or hexadecimal after "0x": a word such as "abc" is
    // a typo, not a number. It is 32 bits wide: a larger one is refused,
    // not cut.
    UINT64 Type = 0;
    // The text check runs before the parse. The value is read into 64 bits so that the range test
    // sees it whole: 0x100000000 is refused, where a plain cast would have made it type 0.
    if (!ShellCheckNumberText(Value, FALSE, FALSE, FALSE) || EFI_ERROR(ShellParseUint64(Value, &Type, FALSE, FALSE)) ||
        Type > MAX_UINT32) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PROBLEM_VAL, gShellDriver1HiiHandle, u"drvcfg", Value, u"-f");
      return SHELL_INVALID_PARAMETER;
    }
    Request.ForceDefaults = TRUE;
    Request.DefaultType = (UINT32)Type;
  }
  // A handle word that names no handle is refused: taken as not given, a
  // typo would turn a command on one controller into one on every driver.
  EFI_HANDLE Handles[3] = {};
  UINT64 Numbers[3] = {};
  for (UINTN Index = 0; Index < 3; Index++) {
    // Handle words start at positional 1, hence the offset. A missing word leaves its handle NULL,
    // which the later steps read as "not restricted", while Numbers keeps the typed value for
    // messages.
    if (!Driver1RequireHandle(u"drvcfg", Package, Index + 1, &Handles[Index], &Numbers[Index])) {
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Import && ImportName == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_VALUE, gShellDriver1HiiHandle, u"drvcfg", u"-i");
    return SHELL_INVALID_PARAMETER;
  }
  if (Export && ExportName == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_VALUE, gShellDriver1HiiHandle, u"drvcfg", u"-o");
    return SHELL_INVALID_PARAMETER;
  }
  // A file transfer does not also configure: -s or -f beside -i or -o is
  // refused rather than silently dropped.
  if (Conflict(Package, u"-v", u"-f") || Conflict(Package, u"-v", u"-s") || Conflict(Package, u"-s", u"-f") ||
      Conflict(Package, u"-i", u"-o") || Conflict(Package, u"-i", u"-s") || Conflict(Package, u"-i", u"-f") ||
      Conflict(Package, u"-o", u"-s") || Conflict(Package, u"-o", u"-f")) {
    return SHELL_INVALID_PARAMETER;
  }
  Request.AllChildren = ShellArgsHasFlag(Package, u"-c");
  Request.Validate = ShellArgsHasFlag(Package, u"-v");
  Request.SetOptions = ShellArgsHasFlag(Package, u"-s");

  // Setting options and forcing defaults go through the configuration protocols even when the
  // words parsed as HII words. Import and export cannot get here with this TRUE: the conflict
  // checks refuse them beside -s or -f, and the configuration table has no -i or -o.
  BOOLEAN ViaProtocol = !UseHii || Request.SetOptions || Request.ForceDefaults;
  if (UseHii && Handles[0] != NULL && !Driver1HandleHas(Handles[0], &gEfiHiiConfigAccessProtocolGuid)) {
    // A file transfer needs the driver's HII side, so it stops here. A plain query is sent to the
    // configuration protocols instead, so a driver that offers only those can still answer.
    if (Import || Export) {
      ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_NOT_SUPPORT, gShellDriver1HiiHandle, (UINTN)Numbers[0]);
      return SHELL_UNSUPPORTED;
    }
    ViaProtocol = TRUE;
  }
  if (!ViaProtocol) {
    if (Import) {
      return DrvcfgImport(ImportName, Handles[0]);
    }
    if (Export) {
      return DrvcfgExport(ExportName, Handles[0]);
    }
    if (Handles[0] != NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_LINE_HII, gShellDriver1HiiHandle, (UINTN)Numbers[0]);
      return SHELL_SUCCESS;
    }
    BOOLEAN Listed = FALSE;
    PoolPtr<EFI_HANDLE> Access(HandleDbHandlesByProtocol(&gEfiHiiConfigAccessProtocolGuid));
    // The list ends with a NULL handle and may itself be NULL, so both are tested.
    for (EFI_HANDLE *Each = Access.Get(); Each != NULL && *Each != NULL; Each++) {
      ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_LINE_HII, gShellDriver1HiiHandle, HandleDbIndexFromHandle(*Each));
      Listed = TRUE;
    }
    // No option is set in Request at this point, so this call only lists drivers and their
    // languages. The "none found" message needs both sides to come up empty, and a bare listing
    // reports success either way.
    SHELL_STATUS Others = DrvcfgViaConfigurationProtocol(Request, NULL, NULL, NULL);
    if (!Listed && Others != SHELL_SUCCESS) {
      ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_NONE_FOUND, gShellDriver1HiiHandle);
    }
    return SHELL_SUCCESS;
  }
  Status = DrvcfgViaConfigurationProtocol(Request, Handles[0], Handles[1], Handles[2]);
  if (Status == SHELL_UNSUPPORTED) {
    ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_NOT_SUPPORT, gShellDriver1HiiHandle, (UINTN)Numbers[0]);
  }
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI DrvcfgCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_STATUS Bound = ShellLibRebind();
  ASSERT_EFI_ERROR(Bound);
  Bound = ShellCommandLibPrepare();
  ASSERT_EFI_ERROR(Bound);
  // The HII words first, quietly: a word they do not know may belong to
  // the configuration protocols' words.
  SHELL_ARG_PACKAGE *Package = NULL;
  PoolPtr<CHAR16> Problem;
  BOOLEAN UseHii = FALSE;
  // The limit of two is the command name and one handle. So "drvcfg 1A" stays on the HII side,
  // while "drvcfg 1A 2B" names a controller as well; its package is freed below and the words are
  // parsed again with the other table. An unknown word such as -v leaves Problem set and no
  // package, which also leads to the second table.
  if (!EFI_ERROR(ShellArgsParse(kHiiOptions, &Package, Problem.Out(), FALSE)) && Package != NULL &&
      ShellArgsPositionalCount(Package) <= 2) {
    UseHii = TRUE;
  } else if (Package == NULL && Problem.Get() == NULL) {
    // No words at all.
    UseHii = TRUE;
  } else if (Package != NULL) {
    ShellArgsFree(Package);
    Package = NULL;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!UseHii) {
    // This parse reports problems to the user, unlike the quiet first one, so a word that neither
    // table knows is reported once.
    Package = Driver1Parse(u"drvcfg", kConfigOptions, &Status);
    if (Package == NULL) {
      return Status;
    }
  } else if (Package == NULL) {
    // Reached when the quiet parse gave neither a package nor a problem word. The run function
    // needs a package, so the words are parsed again the ordinary way.
    Package = Driver1Parse(u"drvcfg", kHiiOptions, &Status);
    if (Package == NULL) {
      return Status;
    }
  }
  Status = DrvcfgRun(Package, UseHii);
  ShellArgsFree(Package);
  return Status;
}
