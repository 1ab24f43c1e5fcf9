// drvcfg's driver-configuration side: forcing defaults, validating and
// setting options, and carrying out the action a driver asks for.
#include "Drvcfg.h"

#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibServices.h>
#include <Protocol/DriverConfiguration.h>

namespace {

// Walks drivers, their controllers and the children of those, and makes the requested
// configuration call on each match. The entry point builds a NULL-terminated driver list, opens
// the newer or older configuration protocol on each driver, and picks a language that driver
// supports. Each controller or child then goes through one helper, which prints a header, makes
// the call and passes any action the driver asks for to the action routine. Failures are
// remembered in one result while the walk goes on, so one failing driver does not hide the others.
VOID WaitForEnter() {
  VOID *Response = NULL;
  ShellPromptAnswer(ShellPromptEnterContinue, NULL, &Response);
  // The prompt can hand back an allocated answer. Only the keypress matters here, so the answer is
  // dropped.
  if (Response != NULL) {
    PoolFree(Response);
  }
}

VOID ClearConsole() { gST->ConOut->ClearScreen(gST->ConOut); }

// One controller (and child, or none): the action Request asks for, with
// its result line. FALSE when the driver's call failed.
BOOLEAN ConfigureOne(EFI_DRIVER_CONFIGURATION2_PROTOCOL *Config, EFI_HANDLE Driver, EFI_HANDLE Controller,
                     EFI_HANDLE Child, CHAR8 *Language, const DrvcfgRequest &Request, BOOLEAN SetOptions,
                     EFI_STRING_ID HeaderId) {
  UINTN DriverNumber = HandleDbIndexFromHandle(Driver);
  UINTN ControllerNumber = HandleDbIndexFromHandle(Controller);
  UINTN ChildNumber = HandleDbIndexFromHandle(Child);
  // Kept as a lambda because setting options clears the screen and the header must then be printed
  // again. The child format takes one more number than the controller format, so the argument list
  // has to match HeaderId.
  auto Header = [&]() {
    if (HeaderId == STR_DRVCFG_CHILD_LANG) {
      ShellPrintHiiAt(-1, -1, NULL, HeaderId, gShellDriver1HiiHandle, DriverNumber, ControllerNumber, ChildNumber,
                      Config->SupportedLanguages);
    } else {
      ShellPrintHiiAt(-1, -1, NULL, HeaderId, gShellDriver1HiiHandle, DriverNumber, ControllerNumber,
                      Config->SupportedLanguages);
    }
  };
  Header();
  EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = EfiDriverConfigurationActionNone;
  // The order gives defaults first, then validation, then setting. Validation asks for no action,
  // so only the other two go on to DrvcfgPerformAction.
  if (Request.ForceDefaults) {
    EFI_STATUS Status = Config->ForceDefaults(Config, Controller, Child, Request.DefaultType, &Action);
    if (EFI_ERROR(Status)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_FORCE_FAILED, gShellDriver1HiiHandle, Status);
      return FALSE;
    }
    ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_DEF_FORCED, gShellDriver1HiiHandle);
    DrvcfgPerformAction(Driver, Controller, Child, Action);
  } else if (Request.Validate) {
    EFI_STATUS Status = Config->OptionsValid(Config, Controller, Child);
    if (EFI_ERROR(Status)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_OPTIONS_INVALID, gShellDriver1HiiHandle, Status);
      return FALSE;
    }
    ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_OPTIONS_VALID, gShellDriver1HiiHandle);
  } else if (SetOptions) {
    // The driver may draw its own screens during SetOptions. Clearing before and after keeps its
    // output apart from the shell's, and the header is repeated because the first one has been
    // wiped.
    ClearConsole();
    EFI_STATUS Status = Config->SetOptions(Config, Controller, Child, Language, &Action);
    ClearConsole();
    Header();
    if (EFI_ERROR(Status)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_NOT_SET, gShellDriver1HiiHandle, Status);
      return FALSE;
    }
    ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_OPTIONS_SET, gShellDriver1HiiHandle);
    DrvcfgPerformAction(Driver, Controller, Child, Action);
  } else {
    // With nothing to do, the header alone is the listing, and this ends its line.
    ShellPrintAt(-1, -1, u"\n");
  }
  return TRUE;
}

struct Related {
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
};

VOID RelatedTo(EFI_HANDLE Driver, EFI_HANDLE Controller, UINT64 Mask, Related &Out) {
  EFI_HANDLE *Buffer = NULL;
  // On failure both fields are reset, so loops over Count run zero times and never touch a NULL
  // array. On success Out owns the buffer and frees it when it goes out of scope.
  if (EFI_ERROR(HandleDbRelatedHandles(Driver, Controller, Mask, &Out.Count, &Buffer))) {
    Out.Count = 0;
    Buffer = NULL;
  }
  Out.Handles.Reset(Buffer);
}

}  // namespace

EFI_STATUS DrvcfgPerformAction(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child, UINTN Action) {
  switch (Action) {
    case EfiDriverConfigurationActionNone:
      ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_NONE, gShellDriver1HiiHandle);
      return EFI_SUCCESS;
    case EfiDriverConfigurationActionStopController:
      ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_STOP, gShellDriver1HiiHandle);
      ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_ENTER_S, gShellDriver1HiiHandle, u"stop controller");
      WaitForEnter();
      // Naming the driver limits the disconnect to that driver. A NULL Child stops the controller
      // as a whole, while a given one stops only that child.
      gBS->DisconnectController(Controller, Driver, Child);
      ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_CTRL_S, gShellDriver1HiiHandle, u"stopped");
      return EFI_SUCCESS;
    case EfiDriverConfigurationActionRestartController: {
      ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_RESTART_S, gShellDriver1HiiHandle, u"controller");
      ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_ENTER_S, gShellDriver1HiiHandle, u"restart controller");
      WaitForEnter();
      gBS->DisconnectController(Controller, Driver, Child);
      // ConnectController takes a NULL-terminated list of driver images, hence the second element.
      // Passing this driver asks for it to be tried first, and TRUE connects recursively so that
      // child devices come back too.
      EFI_HANDLE Drivers[2] = {Driver, NULL};
      gBS->ConnectController(Controller, Drivers, NULL, TRUE);
      ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_CTRL_S, gShellDriver1HiiHandle, u"restarted");
      return EFI_SUCCESS;
    }
    case EfiDriverConfigurationActionRestartPlatform:
      ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_RESTART_S, gShellDriver1HiiHandle, u"platform");
      ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_ENTER_S, gShellDriver1HiiHandle, u"restart platform");
      WaitForEnter();
      // A successful reset does not return, so the line below matters only if the call comes back.
      gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL);
      return EFI_SUCCESS;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

SHELL_STATUS DrvcfgViaConfigurationProtocol(const DrvcfgRequest &Request, EFI_HANDLE DriverHandle,
                                            EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle) {
  // With -c and no particular child, -s is dropped for the whole call: no options are set, and the
  // walk only prints each controller and child. The local copy must be used from here on instead
  // of Request.SetOptions.
  BOOLEAN SetOptions = Request.SetOptions && !(Request.AllChildren && ChildHandle == NULL);
  if (Request.ForceDefaults) {
    ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_FORCE_D, gShellDriver1HiiHandle, (UINTN)Request.DefaultType);
  } else if (Request.Validate) {
    ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_VALIDATE, gShellDriver1HiiHandle);
  } else if (SetOptions) {
    ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_SET, gShellDriver1HiiHandle);
  }
  PoolPtr<EFI_HANDLE> Drivers;
  if (DriverHandle != NULL) {
    // Two zeroed slots hold the one driver and the NULL that ends the list, so the loop below
    // handles a single driver and a full search alike. The PoolPtr frees either list.
    Drivers.Reset((EFI_HANDLE *)PoolAllocZero(2 * sizeof(EFI_HANDLE)));
    if (Drivers.Get() == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    Drivers.Get()[0] = DriverHandle;
  } else {
    static const EFI_GUID *const kConfiguration[] = {&gEfiDriverConfigurationProtocolGuid,
                                                     &gEfiDriverConfiguration2ProtocolGuid, NULL};
    Drivers.Reset(HandleDbHandlesByProtocols(kConfiguration));
  }
  if (Drivers.Get() == NULL || Drivers.Get()[0] == NULL) {
    return SHELL_NOT_FOUND;
  }
  // A later success does not reset this, and a later failure replaces it. If one driver is
  // unsupported and a following one fails a call, the result is the device error.
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (EFI_HANDLE *Driver = Drivers.Get(); *Driver != NULL; Driver++) {
    EFI_DRIVER_CONFIGURATION2_PROTOCOL *Config = NULL;
    BOOLEAN Iso = FALSE;
    // The newer protocol is preferred. The older one has the same member layout, so one pointer
    // type serves both; they differ in language codes, which Iso records: three-letter ISO 639-2
    // codes such as "eng" for the older, RFC 4646 tags such as "en" for the newer.
    if (EFI_ERROR(gBS->OpenProtocol(*Driver, (EFI_GUID *)&gEfiDriverConfiguration2ProtocolGuid, (VOID **)&Config,
                                    gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      if (EFI_ERROR(gBS->OpenProtocol(*Driver, (EFI_GUID *)&gEfiDriverConfigurationProtocolGuid, (VOID **)&Config,
                                      gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
        Result = SHELL_UNSUPPORTED;
        continue;
      }
      Iso = TRUE;
    }
    // An unsupported request falls back to the driver's first language.
    PoolPtr<CHAR8> Language(PickBestLanguage(Config->SupportedLanguages, Iso,
                                             Request.Language != NULL ? Request.Language : (const CHAR8 *)"",
                                             Config->SupportedLanguages, (const CHAR8 *)NULL));
    if (Language.Get() == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_VALUE, gShellDriver1HiiHandle, u"drvcfg", u"-l");
      Result = SHELL_INVALID_PARAMETER;
      continue;
    }
    Related Controllers;
    // Controllers this driver manages, each of which is a starting point for the child search
    // further down. A driver that manages none gives an empty list and leaves Result as it is.
    RelatedTo(*Driver, NULL, RelationDevice | RelationController, Controllers);
    // Without a controller, options are set once for the driver as a whole, with NULL for
    // controller and child. The action it asks for is then carried out on each controller it
    // manages, and the walk below is skipped so the driver is not asked again per controller.
    if (SetOptions && ControllerHandle == NULL) {
      EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = EfiDriverConfigurationActionNone;
      ClearConsole();
      EFI_STATUS Status = Config->SetOptions(Config, NULL, NULL, Language.Get(), &Action);
      ClearConsole();
      ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_ALL_LANG, gShellDriver1HiiHandle, HandleDbIndexFromHandle(*Driver),
                      Config->SupportedLanguages);
      if (EFI_ERROR(Status)) {
        ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_NOT_SET, gShellDriver1HiiHandle, Status);
        Result = SHELL_DEVICE_ERROR;
      } else {
        ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_OPTIONS_SET, gShellDriver1HiiHandle);
        for (UINTN Index = 0; Index < Controllers.Count; Index++) {
          DrvcfgPerformAction(*Driver, Controllers.Handles.Get()[Index], NULL, Action);
        }
      }
      continue;
    }
    for (UINTN Index = 0; Index < Controllers.Count; Index++) {
      EFI_HANDLE Controller = Controllers.Handles.Get()[Index];
      if (ControllerHandle != NULL && Controller != ControllerHandle) {
        continue;
      }
      // When a child is named, the controller itself is left alone and serves only to find that
      // child.
      if (ChildHandle == NULL &&
          !ConfigureOne(Config, *Driver, Controller, NULL, Language.Get(), Request, SetOptions, STR_DRVCFG_CTRL_LANG)) {
        Result = SHELL_DEVICE_ERROR;
      }
      // Children are visited only with -c or a named child. With -c, a controller with two
      // children leads to three ConfigureOne calls: one for itself and one for each child.
      if (!Request.AllChildren && ChildHandle == NULL) {
        continue;
      }
      Related Children;
      RelatedTo(*Driver, Controller, RelationDevice | RelationChildController, Children);
      for (UINTN Child = 0; Child < Children.Count; Child++) {
        EFI_HANDLE Each = Children.Handles.Get()[Child];
        if (ChildHandle != NULL && Each != ChildHandle) {
          continue;
        }
        if (!ConfigureOne(Config, *Driver, Controller, Each, Language.Get(), Request, SetOptions,
                          STR_DRVCFG_CHILD_LANG)) {
          Result = SHELL_DEVICE_ERROR;
        }
      }
    }
  }
  return Result;
}
