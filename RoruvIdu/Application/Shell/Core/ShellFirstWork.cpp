// What the shell does before its prompt: the "startup.nsh" countdown and
// script, or the file named on its command line.
#include "Shell.h"

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePath.h>

#include "ShellStrings.h"

namespace {

// Counts down the start-up delay; TRUE when the script should run (no key,
// or a key other than Escape).
BOOLEAN CountDown(VOID) {
  const SHELL_START_OPTIONS &Settings = ShellInfoObject.ShellInitSettings;
  gST->ConOut->EnableCursor(gST->ConOut, FALSE);
  EFI_INPUT_KEY Key = {0, 0};
  BOOLEAN KeyRead = FALSE;
  for (UINTN Left = Settings.StartupDelay; Left > 0 && !KeyRead; Left--) {
    ShellPrintHiiAt(0, gST->ConOut->Mode->CursorRow, NULL, STR_SHELL_STARTUP_QUESTION, ShellInfoObject.HiiHandle,
                    (INT32)Left);
    gBS->Stall(1000000);
    if (!ShellOptionSet(kShellOptNoConsoleIn)) {
      KeyRead = !EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key));
    }
  }
  ShellPrintHiiAt(-1, -1, NULL, STR_SHELL_CRLF, ShellInfoObject.HiiHandle);
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  return !(KeyRead && Key.UnicodeChar == 0 && Key.ScanCode == SCAN_ESC);
}

// The path of "startup.nsh": beside the shell image on its own device when
// it is there, else wherever a command file would be found.
CHAR16 *StartupScriptPath(VOID) {
  CHAR16 *Path = NULL;
  EFI_DEVICE_PATH_PROTOCOL *Device =
      ShellInfoObject.OwnDevicePath != NULL ? DevicePathClone(ShellInfoObject.OwnDevicePath) : NULL;
  EFI_DEVICE_PATH_PROTOCOL *Walk = Device;
  const CHAR16 *Map = Device != NULL ? gEfiShellProtocol->GetMapFromDevicePath(&Walk) : NULL;
  if (Map != NULL) {
    CHAR16 *Name = (CHAR16 *)PoolAllocCopy(StrSize(Map), Map);
    if (Name != NULL) {
      for (CHAR16 *C = Name; *C != 0; C++) {
        if (*C == u';') {
          *C = 0;
          break;
        }
      }
      ShellInternalSetEnv(u"homefilesystem", Name, TRUE);
      const EFI_DEVICE_PATH_PROTOCOL *File = ShellInfoObject.OwnFilePath;
      if (File != NULL && DevicePathType(File) == MEDIA_DEVICE_PATH && DevicePathSubType(File) == MEDIA_FILEPATH_DP &&
          DevicePathNodeLen(File) > 4) {
        CHAR16 *Dir = (CHAR16 *)PoolAllocCopy(DevicePathNodeLen(File) - 4 + sizeof(CHAR16),
                                    (const UINT8 *)File + 4);
        if (Dir != NULL) {
          Dir[(DevicePathNodeLen(File) - 4) / sizeof(CHAR16)] = 0;
          PathDropLastElement(Dir);
          Path = StrJoinFormat(NULL, u"%s%sstartup.nsh", Name, Dir);
          PoolFree(Dir);
        }
      }
      PoolFree(Name);
    }
  }
  if (Device != NULL) {
    PoolFree(Device);
  }
  if (Path == NULL || EFI_ERROR(ShellPathIsFile(Path))) {
    if (Path != NULL) {
      PoolFree(Path);
    }
    Path = ShellLocateFile(u"startup.nsh");
  }
  return Path;
}

EFI_STATUS RunStartupScript(VOID) {
  if (ShellOptionSet(kShellOptNoStartup) && !ShellOptionSet(kShellOptStartup)) {
    return EFI_SUCCESS;
  }
  if (!CountDown()) {
    return EFI_SUCCESS;
  }
  PoolPtr<CHAR16> Path(StartupScriptPath());
  if (Path.Get() == NULL) {
    return EFI_SUCCESS;
  }
  PoolPtr<CHAR16> Full(ShellMakeFullPath(Path.Get()));
  const CHAR16 *Script = Full.Get() != NULL ? Full.Get() : Path.Get();
  return ShellRunScript(Script, Script, ShellInfoObject.NewShellParametersProtocol);
}

EFI_STATUS RunNamedFile(VOID) {
  const SHELL_START_OPTIONS &Settings = ShellInfoObject.ShellInitSettings;
  CHAR16 *Line = Settings.FileOptions != NULL
                     ? StrJoinFormat(NULL, u"%s %s", Settings.FileName, Settings.FileOptions)
                     : StrJoinFormat(NULL, u"%s", Settings.FileName);
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Only a built-in command or an application leaves a command status. For
  // a script, a drive change or an unknown word the result of the line
  // stands in, so "-exit" never hands back a value nobody set.
  constexpr EFI_STATUS kNoCommandStatus = MAX_UINTN;
  EFI_STATUS CommandStatus = kNoCommandStatus;
  EFI_STATUS Status = ShellRunLine(Line, &CommandStatus);
  if (CommandStatus == kNoCommandStatus) {
    CommandStatus = EFI_ERROR(Status) ? Status : EFI_SUCCESS;
  }
  // An exit the file asked for itself stands: toggling it here would
  // withdraw it and lose its code.
  if (ShellOptionSet(kShellOptExit) && !ExitPending) {
    ShellCommandToggleExit(gEfiShellProtocol->BatchIsActive(), (UINT64)CommandStatus);
  }
  PoolFree(Line);
  return Status;
}

}  // namespace

EFI_STATUS ShellFirstWork(VOID) {
  const SHELL_START_OPTIONS &Settings = ShellInfoObject.ShellInitSettings;
  if (ShellOptionSet(kShellOptStartup) || Settings.FileName == NULL) {
    return RunStartupScript();
  }
  return RunNamedFile();
}
