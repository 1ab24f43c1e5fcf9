// Registration of the driver-model command set and the start every handler
// shares.
#include "Driver1Internal.h"

#include <Library/DebugLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/ShellDriver1CommandsLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Shell.h>

// Publishes the command set's string package, registers its commands against that package, and
// supplies the helpers the handlers use to parse words, read handle numbers and map statuses.
// Registration has to come first, because it fills the global package handle that parsing and
// error messages print from. A handler then goes through one of the two command wrappers, which
// parse, call its run function and free the parsed words. Unregistering withdraws the strings and
// clears the global again.
EFI_HII_HANDLE gShellDriver1HiiHandle = NULL;
BOOLEAN ReconnectInProgress = FALSE;

namespace {

constexpr EFI_GUID kDriver1PackageListGuid = {
    0x0AF0B742, 0x63EC, 0x45BD, {0x8D, 0xB6, 0x71, 0xAD, 0x7F, 0x2F, 0xE8, 0xE8}};

const CHAR16 *EFIAPI Driver1ManFileName(VOID) { return u"Driver1Commands"; }

const SHELL_COMMAND_ENTRY kDriver1Commands[] = {
    {u"connect", ConnectCommandHandler, TRUE, STR_GET_HELP_CONNECT},
    {u"devices", DevicesCommandHandler, TRUE, STR_GET_HELP_DEVICES},
    {u"openinfo", OpeninfoCommandHandler, TRUE, STR_GET_HELP_OPENINFO},
    {u"disconnect", DisconnectCommandHandler, TRUE, STR_GET_HELP_DISCONNECT},
    {u"reconnect", ReconnectCommandHandler, TRUE, STR_GET_HELP_RECONNECT},
    {u"unload", UnloadCommandHandler, TRUE, STR_GET_HELP_UNLOAD},
    {u"drvdiag", DrvdiagCommandHandler, TRUE, STR_GET_HELP_DRVDIAG},
    {u"dh", DhCommandHandler, TRUE, STR_GET_HELP_DH},
    {u"drivers", DriversCommandHandler, TRUE, STR_GET_HELP_DRIVERS},
    {u"devtree", DevtreeCommandHandler, TRUE, STR_GET_HELP_DEVTREE},
    {u"drvcfg", DrvcfgCommandHandler, TRUE, STR_GET_HELP_DRVCFG},
};

}  // namespace

// Rebinding happens on each call, before any word is parsed. A NULL result means there is nothing
// to free, and the caller returns the value left in *Status.
SHELL_ARG_PACKAGE *Driver1Parse(const CHAR16 *CommandName, const SHELL_OPTION_SPEC *Table, SHELL_STATUS *Status) {
  EFI_STATUS Bound = ShellLibRebind();
  ASSERT_EFI_ERROR(Bound);
  Bound = ShellCommandLibPrepare();
  ASSERT_EFI_ERROR(Bound);
  return ShellCommandParseWords(CommandName, Table, FALSE, gShellDriver1HiiHandle, STR_GEN_PROBLEM, Status);
}

// Run only borrows Package: it is freed as soon as Run returns, so Run must neither free it nor
// keep pointers into it.
SHELL_STATUS Driver1Command(const CHAR16 *CommandName, const SHELL_OPTION_SPEC *Table,
                            SHELL_STATUS (*Run)(SHELL_ARG_PACKAGE *Package)) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Driver1Parse(CommandName, Table, &Status);
  if (Package == NULL) {
    return Status;
  }
  Status = Run(Package);
  ShellArgsFree(Package);
  return Status;
}

SHELL_STATUS Driver1LanguageCommand(const CHAR16 *CommandName, const SHELL_OPTION_SPEC *Table,
                                    SHELL_STATUS (*Run)(SHELL_ARG_PACKAGE *Package, const CHAR8 *Language)) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Driver1Parse(CommandName, Table, &Status);
  if (Package == NULL) {
    return Status;
  }
  PoolPtr<CHAR8> Language;
  // When the language cannot be read, Run is skipped and Status already holds the reason, but
  // control still reaches the free below. The language string belongs to the local PoolPtr and
  // goes away on return, so Run must not keep it.
  if (Driver1Language(CommandName, Package, &Language, &Status)) {
    Status = Run(Package, Language.Get());
  }
  ShellArgsFree(Package);
  return Status;
}

HandleWord Driver1ReadHandle(const CHAR16 *Word, EFI_HANDLE *Handle, UINT64 *Number) {
  *Handle = NULL;
  *Number = 0;
  if (Word == NULL) {
    return HandleWord::Absent;
  }
  UINT64 Value = 0;
  if (EFI_ERROR(ShellParseUint64(Word, &Value, TRUE, FALSE))) {
    return HandleWord::NotNumber;
  }
  *Number = Value;
  // A number past what a handle number can be on this build names nothing;
  // it must not wrap onto a small one.
  if (Value > MAX_UINTN) {
    // *Number is already stored here, so a caller can still report what was typed. On a 32-bit
    // build, 0x100000001 would otherwise be cast to 1 and select handle 1.
    return HandleWord::NoHandle;
  }
  *Handle = HandleDbHandleFromIndex((UINTN)Value);
  return *Handle == NULL ? HandleWord::NoHandle : HandleWord::Found;
}

BOOLEAN Driver1RequireHandle(const CHAR16 *CommandName, const SHELL_ARG_PACKAGE *Package, UINTN Index,
                             EFI_HANDLE *Handle, UINT64 *Number) {
  const CHAR16 *Word = ShellArgsPositional(Package, Index);
  HandleWord Kind = Driver1ReadHandle(Word, Handle, Number);
  // An absent word passes with *Handle NULL, so a caller that needs the handle must test for NULL
  // itself. Word is never NULL in the message, since a NULL word reads as Absent.
  if (Kind == HandleWord::NotNumber || Kind == HandleWord::NoHandle) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_INV_HANDLE, gShellDriver1HiiHandle, CommandName, Word);
    return FALSE;
  }
  return TRUE;
}

CHAR16 *Driver1DeviceName(EFI_HANDLE Handle, UINT32 Flags, const CHAR8 *Language) {
  CHAR16 *Name = NULL;
  if (gEfiShellProtocol == NULL ||
      EFI_ERROR(gEfiShellProtocol->GetDeviceName(Handle, Flags, (CHAR8 *)Language, &Name))) {
    return NULL;
  }
  return Name;
}

// The test-only open asks whether the protocol is present without fetching an interface, so no
// interface pointer is passed and nothing has to be closed. A NULL handle answers FALSE before the
// firmware is called.
BOOLEAN Driver1HandleHas(EFI_HANDLE Handle, const EFI_GUID *Guid) {
  return Handle != NULL && !EFI_ERROR(gBS->OpenProtocol(Handle, (EFI_GUID *)Guid, NULL, gImageHandle, NULL,
                                                        EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

SHELL_STATUS Driver1StatusOf(EFI_STATUS Status) {
  if (Status == EFI_SECURITY_VIOLATION) {
    return SHELL_SECURITY_VIOLATION;
  }
  if (Status == EFI_INVALID_PARAMETER) {
    return SHELL_INVALID_PARAMETER;
  }
  // Every other error collapses into not found, EFI_DEVICE_ERROR included. Warning codes are not
  // errors to EFI_ERROR, so they count as success.
  return EFI_ERROR(Status) ? SHELL_NOT_FOUND : SHELL_SUCCESS;
}

EFI_STATUS ShellDriver1CommandsRegister(EFI_HANDLE ImageHandle) {
  gShellDriver1HiiHandle =
      HiiPublishPackages(&kDriver1PackageListGuid, ImageHandle, Driver1CommandsStrings, (const UINT8 *)NULL);
  ASSERT(gShellDriver1HiiHandle != NULL);
  // The assertion may be compiled out, so the failure is also tested here, before any command is
  // registered with a NULL string package.
  if (gShellDriver1HiiHandle == NULL) {
    return EFI_DEVICE_ERROR;
  }
  ShellCommandRegisterEntries(kDriver1Commands, ARRAY_SIZE(kDriver1Commands), Driver1ManFileName, u"Driver1",
                              gShellDriver1HiiHandle);
  return EFI_SUCCESS;
}

VOID ShellDriver1CommandsUnregister(VOID) {
  if (gShellDriver1HiiHandle != NULL) {
    HiiUnpublishPackages(gShellDriver1HiiHandle);
    // Clearing the handle makes a second call do nothing instead of withdrawing the same package
    // list twice.
    gShellDriver1HiiHandle = NULL;
  }
}
