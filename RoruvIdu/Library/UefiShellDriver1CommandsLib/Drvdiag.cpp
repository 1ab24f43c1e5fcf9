// drvdiag [-c] [-l Lang] [-s|-e|-m] [DriverHandle [ControllerHandle [ChildHandle]]]
#include "Driver1Internal.h"

#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DriverDiagnostics.h>

namespace {

// Lists the driver, controller and child combinations that diagnostics can be run on, or runs them
// and prints each result. The handler gives the option table and DrvdiagRun to a shared language
// command. DrvdiagRun turns flags and words into a DiagRequest, then nests three loops: a
// NULL-terminated array of drivers, a counted array of controllers for each, and a counted array
// of children for each of those. The innermost step prints a line in list mode and otherwise calls
// RunOne, which picks the protocol and language for one combination.
const SHELL_OPTION_SPEC kDrvdiagOptions[] = {{u"-c", OptionFlag}, {u"-s", OptionFlag},  {u"-e", OptionFlag},
                                             {u"-m", OptionFlag}, {u"-l", OptionValue}, {NULL, OptionKindEnd}};

// List stands for none of -s, -e and -m. RunOne must not be called with it, because its choice of
// type would fall through to manufacturing.
enum class DiagMode { List, Standard, Extended, Manufacturing };

struct DiagRequest {
  DiagMode Mode;
  BOOLEAN AllChildren;
  const CHAR8 *Language;  // NULL without -l
};

// The language form decides the protocol: an ISO 639-2 code (three
// letters) belongs to driver diagnostics, anything else is an RFC 4646 tag
// for driver diagnostics 2, which is also the first choice without -l.
EFI_STATUS RunOne(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child, const DiagRequest &Request) {
  // The tests run in order and stop at the terminator, so a short string is not read past its end:
  // "eng" is taken as ISO, "en" fails at the third character and "en-US" at the fourth.
  BOOLEAN Iso = Request.Language != NULL && Request.Language[0] != 0 && Request.Language[1] != 0 &&
                Request.Language[2] != 0 && Request.Language[3] == 0;
  EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *Diagnostics = NULL;
  EFI_STATUS Status = EFI_UNSUPPORTED;
  // Differs from Iso when no language was given and the older protocol was opened as the fallback;
  // the language must then be picked in the older form too.
  BOOLEAN UsingIso = FALSE;
  if (!Iso) {
    Status = gBS->OpenProtocol(Driver, (EFI_GUID *)&gEfiDriverDiagnostics2ProtocolGuid, (VOID **)&Diagnostics,
                               gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  }
  // The fallback is open only without -l. With a tag such as "en-US" the failure is returned,
  // since the older protocol doesn't take that form.
  if (Iso || (EFI_ERROR(Status) && Request.Language == NULL)) {
    // Both protocols have the same layout, RunDiagnostics followed by SupportedLanguages, so one
    // pointer type serves for either.
    Status = gBS->OpenProtocol(Driver, (EFI_GUID *)&gEfiDriverDiagnosticsProtocolGuid, (VOID **)&Diagnostics,
                               gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    UsingIso = TRUE;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // An ISO protocol's languages are a run of three-letter codes, so they
  // are picked as such.
  PoolPtr<CHAR8> Language(UsingIso ? HandleDbPickIso639Language(Diagnostics->SupportedLanguages, Request.Language)
                                   : HandleDbPickLanguage(Diagnostics->SupportedLanguages, Request.Language));
  EFI_DRIVER_DIAGNOSTIC_TYPE Type = Request.Mode == DiagMode::Standard   ? EfiDriverDiagnosticTypeStandard
                                    : Request.Mode == DiagMode::Extended ? EfiDriverDiagnosticTypeExtended
                                                                         : EfiDriverDiagnosticTypeManufacturing;
  EFI_GUID *ErrorType = NULL;
  UINTN BufferSize = 0;
  CHAR16 *Buffer = NULL;
  Status = Diagnostics->RunDiagnostics(Diagnostics, Controller, Child, Type, Language.Get(), &ErrorType, &BufferSize,
                                       &Buffer);
  // The driver's text is not shown.
  if (Buffer != NULL) {
    // The driver allocates this buffer from pool and leaves freeing it to the caller, whatever
    // status it returned.
    gBS->FreePool(Buffer);
  }
  return Status;
}

// Checks the whole command line before any driver is touched, so a refused argument means that no
// diagnostics have run.
SHELL_STATUS DrvdiagRun(SHELL_ARG_PACKAGE *Package, const CHAR8 *Language) {
  UINTN Count = ShellArgsPositionalCount(Package);
  UINTN Modes = (ShellArgsHasFlag(Package, u"-s") ? 1 : 0) + (ShellArgsHasFlag(Package, u"-e") ? 1 : 0) +
                (ShellArgsHasFlag(Package, u"-m") ? 1 : 0);
  // The count includes the command name, so 4 is the name plus three handles. Two mode flags
  // together, such as -s -e, make Modes 2 and are refused.
  if (Count > 4 || Modes > 1) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellDriver1HiiHandle, u"drvdiag");
    return SHELL_INVALID_PARAMETER;
  }
  DiagRequest Request;
  Request.Mode = ShellArgsHasFlag(Package, u"-s")   ? DiagMode::Standard
                 : ShellArgsHasFlag(Package, u"-e") ? DiagMode::Extended
                 : ShellArgsHasFlag(Package, u"-m") ? DiagMode::Manufacturing
                                                    : DiagMode::List;
  Request.AllChildren = ShellArgsHasFlag(Package, u"-c");
  Request.Language = Language;
  // A word that names no handle is refused: taking it as not given would
  // run the diagnostics of every driver on every controller.
  EFI_HANDLE Handles[3] = {};
  UINT64 Numbers[3] = {};
  for (UINTN Index = 0; Index < 3; Index++) {
    // Word 0 is the command name, so driver, controller and child are words 1, 2 and 3 and land in
    // slots 0, 1 and 2.
    if (!Driver1RequireHandle(u"drvdiag", Package, Index + 1, &Handles[Index], &Numbers[Index])) {
      return SHELL_INVALID_PARAMETER;
    }
  }
  // -c asks for all children and a third handle names one, so the two exclude each other.
  if (Request.AllChildren && Handles[2] != NULL) {
    return SHELL_INVALID_PARAMETER;
  }
  PoolPtr<EFI_HANDLE> Drivers;
  if (Handles[0] != NULL) {
    // The second slot stays NULL and ends the driver loop, just as in the array made by the
    // protocol search.
    Drivers.Reset((EFI_HANDLE *)PoolAllocZero(2 * sizeof(EFI_HANDLE)));
    if (Drivers.Get() == NULL) {
      return SHELL_NOT_FOUND;
    }
    Drivers.Get()[0] = Handles[0];
  } else {
    static const EFI_GUID *const kDiagnostics[] = {&gEfiDriverDiagnosticsProtocolGuid,
                                                   &gEfiDriverDiagnostics2ProtocolGuid, NULL};
    Drivers.Reset(HandleDbHandlesByProtocols(kDiagnostics));
  }
  if (Drivers.Get() == NULL || Drivers.Get()[0] == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PROTOCOL_NF, gShellDriver1HiiHandle, u"drvdiag",
                    u"gEfiDriverDiagnosticsProtocolGuid", &gEfiDriverDiagnosticsProtocolGuid);
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PROTOCOL_NF, gShellDriver1HiiHandle, u"drvdiag",
                    u"gEfiDriverDiagnostics2ProtocolGuid", &gEfiDriverDiagnostics2ProtocolGuid);
    return SHELL_NOT_FOUND;
  }
  BOOLEAN List = Request.Mode == DiagMode::List;
  if (List) {
    ShellPrintHiiAt(-1, -1, NULL, STR_DRVDIAG_HEADER, gShellDriver1HiiHandle);
  }
  // Keeps the latest error; a later success doesn't clear it. If the first controller fails and
  // the second passes, the command still returns the first one's error.
  EFI_STATUS Failure = EFI_SUCCESS;
  for (EFI_HANDLE *Driver = Drivers.Get(); *Driver != NULL; Driver++) {
    UINTN DriverNumber = HandleDbIndexFromHandle(*Driver);
    if (List) {
      ShellPrintHiiAt(-1, -1, NULL, STR_DRVDIAG_DRIVER_HEADER, gShellDriver1HiiHandle, DriverNumber);
    }
    UINTN ControllerCount = 0;
    PoolPtr<EFI_HANDLE> Controllers;
    if (Handles[1] != NULL) {
      Controllers.Reset((EFI_HANDLE *)PoolAllocZero(2 * sizeof(EFI_HANDLE)));
      if (Controllers.Get() == NULL) {
        return SHELL_NOT_FOUND;
      }
      Controllers.Get()[0] = Handles[1];
      ControllerCount = 1;
    } else {
      EFI_HANDLE *Found = NULL;
      if (EFI_ERROR(
              HandleDbRelatedHandles(*Driver, NULL, RelationDevice | RelationController, &ControllerCount, &Found))) {
        // A failed search counts as no controllers, so this driver is skipped and the remaining
        // ones still get their turn.
        ControllerCount = 0;
        Found = NULL;
      }
      Controllers.Reset(Found);
    }
    if (ControllerCount == 0) {
      if (List) {
        ShellPrintHiiAt(-1, -1, NULL, STR_DRVDIAG_DRIVER_NO_HANDLES, gShellDriver1HiiHandle);
      }
      continue;
    }
    if (List) {
      ShellPrintAt(-1, -1, u"\r\n");
    }
    for (UINTN Index = 0; Index < ControllerCount; Index++) {
      EFI_HANDLE Controller = Controllers.Get()[Index];
      // Without -c there is exactly one round per controller, with the child from the command
      // line. That may be NULL, which means the controller itself is diagnosed.
      UINTN ChildCount = 1;
      PoolPtr<EFI_HANDLE> Children;
      EFI_HANDLE Single[1] = {Handles[2]};
      const EFI_HANDLE *ChildList = Single;
      if (Request.AllChildren) {
        EFI_HANDLE *Found = NULL;
        if (EFI_ERROR(HandleDbRelatedHandles(*Driver, Controller, RelationDevice | RelationChildController, &ChildCount,
                                             &Found))) {
          // With -c, a controller whose children can't be found, or that has none, gets no round
          // at all, not even for itself.
          ChildCount = 0;
          Found = NULL;
        }
        // Children owns the array and ChildList only points into it, so the memory lasts until
        // this controller is done.
        Children.Reset(Found);
        ChildList = Found;
      }
      for (UINTN Child = 0; Child < ChildCount; Child++) {
        UINTN ControllerNumber = HandleDbIndexFromHandle(Controller);
        // A NULL child is shown as number 0.
        UINTN ChildNumber = ChildList[Child] != NULL ? HandleDbIndexFromHandle(ChildList[Child]) : 0;
        if (List) {
          ShellPrintHiiAt(-1, -1, NULL, STR_DRVDIAG_DRIVER_LINE, gShellDriver1HiiHandle, DriverNumber, ControllerNumber,
                          ChildNumber);
          // List mode leaves here, so it never starts a driver's diagnostics.
          continue;
        }
        EFI_STATUS Status = RunOne(*Driver, Controller, ChildList[Child], Request);
        ShellPrintHiiAt(-1, -1, NULL, STR_3P_RESULT, gShellDriver1HiiHandle, u"DrvDiag", DriverNumber, ControllerNumber,
                        ChildNumber, Status);
        if (EFI_ERROR(Status)) {
          Failure = Status;
        }
      }
    }
  }
  return Driver1StatusOf(Failure);
}

}  // namespace

SHELL_STATUS EFIAPI DrvdiagCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return Driver1LanguageCommand(u"drvdiag", kDrvdiagOptions, DrvdiagRun);
}
