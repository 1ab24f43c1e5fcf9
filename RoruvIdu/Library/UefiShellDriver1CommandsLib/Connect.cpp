// connect [[DeviceHandle] [DriverHandle] | -c | -r]
// disconnect DeviceHandle [DriverHandle [ChildHandle]] | disconnect -r [-nc]
// reconnect DeviceHandle [DriverHandle [ChildHandle]] | reconnect -r
#include "Driver1Internal.h"

#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>

namespace {

// Each table ends with an entry whose name is NULL, so new options go before it. The entries here
// are plain flags that take no value.
const SHELL_OPTION_SPEC kConnectOptions[] = {{u"-c", OptionFlag}, {u"-r", OptionFlag}, {NULL, OptionKindEnd}};
const SHELL_OPTION_SPEC kDisconnectOptions[] = {{u"-r", OptionFlag}, {u"-nc", OptionFlag}, {NULL, OptionKindEnd}};
// The -r flag has to stay in the two tables above as well, because reconnect hands its words to
// the disconnect and connect handlers and each parses them again.
const SHELL_OPTION_SPEC kReconnectOptions[] = {{u"-r", OptionFlag}, {NULL, OptionKindEnd}};

// The console variables, in the order the consoles are connected.
const CHAR16 *const kConsoleVariables[] = {u"ConInDev", u"ConOutDev", u"ErrOutDev", u"ErrOut", u"ConIn", u"ConOut"};

// Every console variable, each tried whatever the others gave; TRUE when
// all of them connected.
BOOLEAN ConnectConsoles() {
  BOOLEAN All = TRUE;
  for (const CHAR16 *Name : kConsoleVariables) {
    if (EFI_ERROR(ConnectConsoleVariable(Name))) {
      All = FALSE;
    }
  }
  return All;
}

// The hexadecimal handle number of a word, for messages that show what was
// typed; 0 for a word that is absent or not a number.
UINT64 TypedNumber(const CHAR16 *Word) {
  UINT64 Value = 0;
  if (Word == NULL || EFI_ERROR(ShellParseUint64(Word, &Value, TRUE, FALSE))) {
    return 0;
  }
  return Value;
}

// Settles which controller and which driver are meant before anything is connected, so a refused
// word leaves the system unchanged. Succeeds when at least one connect succeeded.
SHELL_STATUS ConnectRun(SHELL_ARG_PACKAGE *Package) {
  UINTN Count = ShellArgsPositionalCount(Package);
  BOOLEAN Consoles = ShellArgsHasFlag(Package, u"-c");
  BOOLEAN Recursive = ShellArgsHasFlag(Package, u"-r");
  // The count includes the command's own name, so 3 means two handles. During a reconnect 4 is let
  // through, because disconnect also takes a child handle; that third word is never read here.
  // With -c no handle may follow, with -r at most one, and the two flags exclude each other.
  if (Count > (ReconnectInProgress ? 4u : 3u) || (Consoles && Count > 1) || (Recursive && Count > 2) ||
      (Recursive && Consoles)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellDriver1HiiHandle, u"connect");
    return SHELL_INVALID_PARAMETER;
  }
  if (Consoles) {
    return ConnectConsoles() ? SHELL_SUCCESS : SHELL_DEVICE_ERROR;
  }

  const CHAR16 *Word1 = ShellArgsPositional(Package, 1);
  const CHAR16 *Word2 = ShellArgsPositional(Package, 2);
  EFI_HANDLE Handle1 = NULL, Handle2 = NULL;
  UINT64 Number1 = 0, Number2 = 0;
  HandleWord Kind1 = Driver1ReadHandle(Word1, &Handle1, &Number1);
  HandleWord Kind2 = Driver1ReadHandle(Word2, &Handle2, &Number2);
  // Both words are checked before returning, so two bad words give two messages.
  if (Kind1 == HandleWord::NotNumber || Kind2 == HandleWord::NotNumber) {
    if (Kind1 == HandleWord::NotNumber) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_INV_HANDLE, gShellDriver1HiiHandle, u"connect", Word1);
    }
    if (Kind2 == HandleWord::NotNumber) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_INV_HANDLE, gShellDriver1HiiHandle, u"connect", Word2);
    }
    return SHELL_INVALID_PARAMETER;
  }
  // Only the first refused word is reported. With two handles the second must carry the driver
  // binding protocol; the order is device, then driver.
  const CHAR16 *Refused = NULL;
  if (Kind1 == HandleWord::NoHandle) {
    Refused = Word1;
  } else if (Kind2 == HandleWord::NoHandle) {
    Refused = Word2;
  } else if (Handle1 != NULL && Handle2 != NULL &&
             !Driver1HandleHas(Handle2, (EFI_GUID *)&gEfiDriverBindingProtocolGuid)) {
    Refused = Word2;
  }
  if (Refused != NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_INV_HANDLE, gShellDriver1HiiHandle, u"connect", Refused);
    return SHELL_INVALID_PARAMETER;
  }

  EFI_HANDLE Controller = NULL, Driver = NULL;
  if (Handle1 != NULL && Handle2 != NULL) {
    Controller = Handle1;
    Driver = Handle2;
  } else if (Handle1 != NULL) {
    // A lone handle may be either kind: with a driver binding it is the driver to offer to the
    // devices, without one it is the device to connect.
    if (Driver1HandleHas(Handle1, (EFI_GUID *)&gEfiDriverBindingProtocolGuid)) {
      Driver = Handle1;
    } else {
      Controller = Handle1;
    }
  }
  PoolPtr<EFI_HANDLE> Drivers;
  if (Driver != NULL) {
    // ConnectController takes a list of drivers ended by NULL. Two zeroed slots hold the one
    // driver and that end mark. Without a driver the list stays NULL and the firmware chooses
    // among all its drivers.
    Drivers.Reset((EFI_HANDLE *)PoolAllocZero(2 * sizeof(EFI_HANDLE)));
    if (Drivers.Get() == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_CONNECT_NONE, gShellDriver1HiiHandle);
      return SHELL_DEVICE_ERROR;
    }
    Drivers.Get()[0] = Driver;
  }

  BOOLEAN AnyConnected = FALSE;
  if (Controller != NULL) {
    EFI_STATUS Status = gBS->ConnectController(Controller, Drivers.Get(), NULL, Recursive);
    if (!EFI_ERROR(Status)) {
      AnyConnected = TRUE;
    }
    // A failure is printed only when the user named both device and driver. With a lone device the
    // general message below covers it.
    if (!EFI_ERROR(Status) || Handle2 != NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_HANDLE_RESULT, gShellDriver1HiiHandle, u"Connect",
                      HandleDbIndexFromHandle(Controller), Status);
    }
  } else {
    // With no device named, each handle that has a device path is tried. The list is taken before
    // the first connect, so handles created during the loop are not visited. Failures are passed
    // over silently, since many handles will have nothing to connect.
    PoolPtr<EFI_HANDLE> Handles(HandleDbHandlesByProtocol((EFI_GUID *)&gEfiDevicePathProtocolGuid));
    for (EFI_HANDLE *Each = Handles.Get(); Each != NULL && *Each != NULL; Each++) {
      EFI_STATUS Status = gBS->ConnectController(*Each, Drivers.Get(), NULL, Recursive);
      if (!EFI_ERROR(Status)) {
        AnyConnected = TRUE;
        ShellPrintHiiAt(-1, -1, NULL, STR_HANDLE_RESULT, gShellDriver1HiiHandle, u"Connect",
                        HandleDbIndexFromHandle(*Each), Status);
      }
    }
  }
  if (!AnyConnected) {
    ShellPrintHiiAt(-1, -1, NULL, STR_CONNECT_NONE, gShellDriver1HiiHandle);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS DisconnectRun(SHELL_ARG_PACKAGE *Package) {
  UINTN Count = ShellArgsPositionalCount(Package);
  if (ShellArgsHasFlag(Package, u"-r")) {
    if (Count > 1) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellDriver1HiiHandle, u"disconnect");
      return SHELL_INVALID_PARAMETER;
    }
    // The handle list is a snapshot, and an earlier disconnect may remove handles that come later
    // in it. Single results are therefore ignored and the command still reports success.
    UINTN HandleCount = 0;
    EFI_HANDLE *Handles = NULL;
    if (!EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &HandleCount, &Handles))) {
      for (UINTN Index = 0; Index < HandleCount; Index++) {
        gBS->DisconnectController(Handles[Index], NULL, NULL);
      }
      PoolFree(Handles);
    }
    // The consoles were disconnected with everything else, so they are brought back unless -nc
    // asks otherwise. The result does not change the command's status.
    if (!ShellArgsHasFlag(Package, u"-nc")) {
      ConnectConsoles();
    }
    return SHELL_SUCCESS;
  }
  // The -nc flag has a meaning only together with -r, which was handled above. A count of 1 is the
  // command name alone.
  if (ShellArgsHasFlag(Package, u"-nc") || Count <= 1) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellDriver1HiiHandle, u"disconnect");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count > 4) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellDriver1HiiHandle, u"disconnect");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_HANDLE Handles[3] = {};
  UINT64 Numbers[3] = {};
  // Position 0 is the command name, so the handles are words 1 to 3. All of them are checked
  // before anything is disconnected.
  for (UINTN Index = 0; Index < 3; Index++) {
    if (!Driver1RequireHandle(u"disconnect", Package, Index + 1, &Handles[Index], &Numbers[Index])) {
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Handles[1] != NULL && !Driver1HandleHas(Handles[1], (EFI_GUID *)&gEfiDriverBindingProtocolGuid)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_HANDLE_NOT, gShellDriver1HiiHandle, u"disconnect",
                    (UINTN)TypedNumber(ShellArgsPositional(Package, 2)), u"driver handle");
    return SHELL_INVALID_PARAMETER;
  }
  // A NULL driver means every driver managing the device, and a NULL child means all its children.
  EFI_STATUS Status = gBS->DisconnectController(Handles[0], Handles[1], Handles[2]);
  // Each number named a handle, so it fits a UINTN, the width %x reads.
  ShellPrintHiiAt(-1, -1, NULL, STR_3P_RESULT, gShellDriver1HiiHandle, u"Disconnect", (UINTN)Numbers[0],
                  (UINTN)Numbers[1], (UINTN)Numbers[2], Status);
  return Driver1StatusOf(Status);
}

}  // namespace

SHELL_STATUS EFIAPI ConnectCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return Driver1Command(u"connect", kConnectOptions, ConnectRun);
}

SHELL_STATUS EFIAPI DisconnectCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return Driver1Command(u"disconnect", kDisconnectOptions, DisconnectRun);
}

SHELL_STATUS EFIAPI ReconnectCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // ConnectRun reads this to accept the child handle: "reconnect 3 5 7" counts 4 words, one more
  // than connect takes by itself. It is cleared on the single way out, so do not add an early
  // return between.
  ReconnectInProgress = TRUE;
  SHELL_STATUS Status = SHELL_SUCCESS;
  // This parse only checks the words against reconnect's own options and finds -r. When it fails,
  // Status already holds the result to return.
  SHELL_ARG_PACKAGE *Package = Driver1Parse(u"reconnect", kReconnectOptions, &Status);
  if (Package != NULL) {
    BOOLEAN Recursive = ShellArgsHasFlag(Package, u"-r");
    ShellArgsFree(Package);
    // The two handlers parse the same words against their own tables.
    Status = DisconnectCommandHandler(ImageHandle, SystemTable);
    // Nothing is connected after a failed disconnect, and that failure becomes the command's
    // result.
    if (Status == SHELL_SUCCESS) {
      if (Recursive) {
        ConnectConsoles();
      }
      Status = ConnectCommandHandler(ImageHandle, SystemTable);
    }
  }
  ReconnectInProgress = FALSE;
  return Status;
}
