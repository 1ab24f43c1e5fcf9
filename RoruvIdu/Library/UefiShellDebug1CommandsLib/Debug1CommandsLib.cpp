// Registration of the debug command set and the start every handler
// shares.
#include "Debug1Internal.h"

#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/ShellBcfgCommandLib.h>
#include <Library/ShellDebug1CommandsLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_HII_HANDLE gShellDebug1HiiHandle = NULL;

namespace {

constexpr EFI_GUID kDebug1PackageListGuid = {0x25F200AA, 0xD3CB, 0x470A, {0xBF, 0x51, 0xE7, 0xD1, 0x62, 0xD2, 0x2E, 0x6F}};

const CHAR16 *EFIAPI Debug1ManFileName(VOID) { return u"Debug1Commands"; }

// In the order the set registers. The table ends with an empty row, so it
// stays well formed whichever of the set's commands a build carries; the
// row is not registered.
const SHELL_COMMAND_ENTRY kDebug1Commands[] = {
    {u"setsize", SetsizeCommandHandler, TRUE, STR_GET_HELP_SETSIZE},
    {u"comp", CompCommandHandler, TRUE, STR_GET_HELP_COMP},
    {u"mode", ModeCommandHandler, TRUE, STR_GET_HELP_MODE},
    {u"memmap", MemmapCommandHandler, TRUE, STR_GET_HELP_MEMMAP},
    {u"eficompress", EficompressCommandHandler, TRUE, STR_GET_HELP_EFICOMPRESS},
    {u"efidecompress", EfidecompressCommandHandler, TRUE, STR_GET_HELP_EFIDECOMPRESS},
    {u"dmem", DmemCommandHandler, TRUE, STR_GET_HELP_DMEM},
    {u"loadpcirom", LoadpciromCommandHandler, TRUE, STR_GET_HELP_LOAD_PCI_ROM},
    {u"mm", MmCommandHandler, TRUE, STR_GET_HELP_MM},
    {u"setvar", SetvarCommandHandler, TRUE, STR_GET_HELP_SETVAR},
    {u"sermode", SermodeCommandHandler, TRUE, STR_GET_HELP_SERMODE},
    {u"pci", PciCommandHandler, TRUE, STR_GET_HELP_PCI},
    {u"smbiosview", SmbiosviewCommandHandler, TRUE, STR_GET_HELP_SMBIOSVIEW},
    {u"dmpstore", DmpstoreCommandHandler, TRUE, STR_GET_HELP_DMPSTORE},
    {u"dblk", DblkCommandHandler, TRUE, STR_GET_HELP_DBLK},
    {u"edit", EditCommandHandler, TRUE, STR_GET_HELP_EDIT},
    {u"hexedit", HexeditCommandHandler, TRUE, STR_GET_HELP_HEXEDIT},
    {NULL, NULL, FALSE, 0},
};

const SHELL_BUILTIN_ALIAS_ENTRY kDebug1Aliases[] = {{u"dmem", u"mem"}};

// The boot-option group registers from inside this set's step, so that
// its command joins the "Debug1" profile; a command left unregistered
// there is tried once more under "Install1".
EFI_STATUS Debug1RegisterBootOptionGroup(EFI_HANDLE ImageHandle) {
  EFI_STATUS Status = BcfgCommandRegister(ImageHandle, gST, u"Debug1");
  if (!ShellCommandTableContains(u"bcfg")) {
    Status = BcfgCommandRegister(ImageHandle, gST, u"Install1");
    ASSERT_EFI_ERROR(Status);
  }
  return Status;
}

}  // namespace

SHELL_ARG_PACKAGE *Debug1Parse(const CHAR16 *CommandName, const SHELL_OPTION_SPEC *Table, BOOLEAN AlwaysAllowNumbers,
                               SHELL_STATUS *Status) {
  EFI_STATUS Bound = ShellLibRebind();
  ASSERT_EFI_ERROR(Bound);
  Bound = ShellCommandLibPrepare();
  ASSERT_EFI_ERROR(Bound);
  return ShellCommandParseWords(CommandName, Table, AlwaysAllowNumbers, gShellDebug1HiiHandle, STR_GEN_PROBLEM,
                                Status);
}

EFI_STATUS ShellDebug1CommandsRegister(EFI_HANDLE ImageHandle) {
  gShellDebug1HiiHandle =
      HiiPublishPackages(&kDebug1PackageListGuid, ImageHandle, Debug1CommandsStrings, (const UINT8 *)NULL);
  ASSERT(gShellDebug1HiiHandle != NULL);
  if (gShellDebug1HiiHandle == NULL) {
    return EFI_DEVICE_ERROR;
  }
  ShellCommandRegisterEntries(kDebug1Commands, ARRAY_SIZE(kDebug1Commands) - 1, Debug1ManFileName, u"Debug1",
                              gShellDebug1HiiHandle);
  ShellBuiltinAliasAddEntries(kDebug1Aliases, ARRAY_SIZE(kDebug1Aliases));
  return Debug1RegisterBootOptionGroup(ImageHandle);
}

VOID ShellDebug1CommandsUnregister(VOID) {
  BcfgCommandUnregister();
  if (gShellDebug1HiiHandle != NULL) {
    HiiUnpublishPackages(gShellDebug1HiiHandle);
    gShellDebug1HiiHandle = NULL;
  }
}
