// reset [-w [text]] | [-s [text]] | [-c [text]], each with [-fwui]
#include "Level2SystemInternal.h"

#include <Guid/Guids.h>
#include <Library/BaseLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

const SHELL_OPTION_SPEC kResetOptions[] = {
    {u"-w", OptionValue}, {u"-s", OptionValue}, {u"-c", OptionValue}, {u"-fwui", OptionFlag}, {NULL, OptionKindEnd}};

constexpr UINT32 kOsIndicationsAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Asks the firmware to stop in its setup screen on the next boot, when it
// can. FALSE when the capability or the request cannot be read or written.
BOOLEAN RequestFirmwareSetup() {
  EFI_GUID Global = gEfiGlobalVariableGuid;
  UINT64 Supported = 0;
  UINTN Size = sizeof(Supported);
  if (EFI_ERROR(gRT->GetVariable((CHAR16 *)u"OsIndicationsSupported", &Global, NULL, &Size, &Supported)) ||
      Size != sizeof(Supported)) {
    return FALSE;
  }
  if ((Supported & EFI_OS_INDICATIONS_BOOT_TO_FW_UI) == 0) {
    // Firmware without the capability resets without the request.
    return TRUE;
  }
  UINT64 Indications = 0;
  Size = sizeof(Indications);
  if (EFI_ERROR(gRT->GetVariable((CHAR16 *)u"OsIndications", &Global, NULL, &Size, &Indications)) ||
      Size != sizeof(Indications)) {
    Indications = 0;
  }
  Indications |= EFI_OS_INDICATIONS_BOOT_TO_FW_UI;
  return !EFI_ERROR(gRT->SetVariable((CHAR16 *)u"OsIndications", &Global, kOsIndicationsAttributes, sizeof(Indications),
                                     &Indications));
}

VOID ResetWith(EFI_RESET_TYPE Type, const CHAR16 *Data) {
  gRT->ResetSystem(Type, EFI_SUCCESS, Data != NULL ? StrSize(Data) : 0, (VOID *)Data);
}

}  // namespace

SHELL_STATUS EFIAPI ResetCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level2Parse(u"reset", kResetOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  BOOLEAN Warm = ShellArgsHasFlag(Package, u"-w");
  BOOLEAN Shutdown = ShellArgsHasFlag(Package, u"-s");
  BOOLEAN Cold = ShellArgsHasFlag(Package, u"-c");
  // Every refusal comes before the firmware-setup request is written, so a
  // refused reset leaves "OsIndications" as it was.
  if (ShellArgsPositionalCount(Package) > 1 || (Warm && (Shutdown || Cold)) || (Shutdown && Cold)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel2HiiHandle, u"reset");
    Status = SHELL_INVALID_PARAMETER;
  } else if (ShellArgsHasFlag(Package, u"-fwui") && !RequestFirmwareSetup()) {
    Status = SHELL_UNSUPPORTED;
  } else if (Warm) {
    ResetWith(EfiResetWarm, ShellArgsFlagValue(Package, u"-w"));
  } else if (Shutdown) {
    const CHAR16 *Data = ShellArgsFlagValue(Package, u"-s");
    ShellPrintHiiAt(-1, -1, NULL, STR_RESET_SHUTDOWN_DATA, gShellLevel2HiiHandle, Data != NULL ? Data : u"",
                    Data != NULL ? StrSize(Data) : (UINTN)0);
    ResetWith(EfiResetShutdown, Data);
  } else {
    ResetWith(EfiResetCold, ShellArgsFlagValue(Package, u"-c"));
  }
  ShellArgsFree(Package);
  return Status;
}
