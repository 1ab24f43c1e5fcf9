// Registration of the network command set.
#include "Network1Internal.h"

#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellNetwork1CommandsLib.h>

// Publishes the set's strings, enters its commands in the shell and gives the handlers their
// common parsing step. Registration fills this handle first, because the command entries and later
// the parser's error messages draw their text from it. Unregistering withdraws the strings and
// clears the handle, so a second call does nothing.
EFI_HII_HANDLE gShellNetwork1HiiHandle = NULL;

namespace {

constexpr EFI_GUID kNetwork1PackageListGuid = {
    0xF3D301BB, 0xF4A5, 0x45A8, {0xB0, 0xB7, 0xFA, 0x99, 0x9C, 0x62, 0x37, 0xAE}};

const CHAR16 *EFIAPI Network1ManFileName(VOID) { return u"ShellCommands"; }

// ping before ifconfig: the order the commands are entered in.
const SHELL_COMMAND_ENTRY kNetwork1Commands[] = {
    {u"ping", PingCommandHandler, TRUE, STR_GET_HELP_PING},
    {u"ifconfig", IfconfigCommandHandler, TRUE, STR_GET_HELP_IFCONFIG},
};

}  // namespace

SHELL_ARG_PACKAGE *Network1Parse(const CHAR16 *CommandName, const SHELL_OPTION_SPEC *Table, SHELL_STATUS *Status) {
  // The libraries are bound before a word is parsed; if either step fails, the caller gets NULL
  // and SHELL_NOT_FOUND, with no message from here.
  if (EFI_ERROR(ShellLibRebind()) || EFI_ERROR(ShellCommandLibPrepare())) {
    *Status = SHELL_NOT_FOUND;
    return NULL;
  }
  return ShellCommandParseWords(CommandName, Table, /* AlwaysAllowNumbers */ TRUE, gShellNetwork1HiiHandle,
                                STR_GEN_PARAM_INV, Status);
}

EFI_STATUS ShellNetwork1CommandsRegister(EFI_HANDLE ImageHandle) {
  gShellNetwork1HiiHandle =
      HiiPublishPackages(&kNetwork1PackageListGuid, ImageHandle, Network1CommandsStrings, (const UINT8 *)NULL);
  if (gShellNetwork1HiiHandle == NULL) {
    return EFI_DEVICE_ERROR;
  }
  return ShellCommandRegisterEntries(kNetwork1Commands, ARRAY_SIZE(kNetwork1Commands), Network1ManFileName,
                                     u"network1", gShellNetwork1HiiHandle);
}

VOID ShellNetwork1CommandsUnregister(VOID) {
  if (gShellNetwork1HiiHandle != NULL) {
    HiiUnpublishPackages(gShellNetwork1HiiHandle);
    gShellNetwork1HiiHandle = NULL;
  }
}
