// The shell image: library set-up and command registration around
// ShellMain, which builds the shell up step by step, runs it, and takes it
// down again in the reverse order from wherever the build-up stopped.
#include "Shell.h"

#include <Guid/Guids.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibServices.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/UnicodeCollation.h>

#include "../ArgSplit/ShellArgSplit.h"
#include "../EnvStore/ShellEnvStore.h"
#include "../Expand/ShellExpand.h"
#include "../FileOps/ShellFileOps.h"
#include "../Help/ShellHelp.h"
#include "../Image/ShellImage.h"
#include "../Redirect/ShellRedirect.h"
#include "../Script/ShellScript.h"
#include "ShellStrings.h"

namespace {

constexpr EFI_GUID kShellPackageListGuid = {0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}};

// A key to register for: one character together with the exact shift state it must arrive with.
struct KeyRegistration {
  CHAR16 Char;
  UINT32 Shift;
};
// EFI_SHIFT_STATE_VALID belongs in the value because a keyboard driver sets it beside the modifier
// bits whenever it reports a shift state.
constexpr UINT32 kLeftCtrl = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
constexpr UINT32 kRightCtrl = EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED;
// Consoles report Ctrl with a letter in two ways: as the letter with the Ctrl bit, or as the
// control code, which is the letter's low five bits ('c' is 0x63, giving 0x03; 's' is 0x73, giving
// 0x13). Two forms times two Ctrl keys make the four rows.
const KeyRegistration kBreakKeys[4] = {{u'c', kLeftCtrl}, {u'c', kRightCtrl}, {0x03, kLeftCtrl}, {0x03, kRightCtrl}};
const KeyRegistration kPauseKeys[4] = {{u's', kLeftCtrl}, {u's', kRightCtrl}, {0x13, kLeftCtrl}, {0x13, kRightCtrl}};

// How far ShellMain got, so the tear-down undoes exactly that.
struct BuiltUp {
  // TRUE from the moment the string package is published until TearDown withdraws it.
  BOOLEAN Package;
  BOOLEAN NullConIn;
  // The real console input and its handle, meaningful only while NullConIn is TRUE.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *SavedConIn;
  EFI_HANDLE SavedConInHandle;
};

// Console input that has ended before it began, for "-noconsolein": a
// read reports the end, and a wait for a key returns at once so that the
// reader sees it instead of waiting for ever.
EFI_STATUS EFIAPI NullInReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI NullInRead(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *Key) {
  return Key == NULL ? EFI_INVALID_PARAMETER : EFI_END_OF_FILE;
}
// The firmware calls this whenever the event is waited on or checked while unsignalled; signalling
// it right here is what lets the wait end immediately.
VOID EFIAPI NullInWaitNotify(EFI_EVENT Event, VOID *) { gBS->SignalEvent(Event); }
// WaitForKey stays NULL until NullConInInstall creates the event, so the table is complete only
// after that.
EFI_SIMPLE_TEXT_INPUT_PROTOCOL mNullConIn = {NullInReset, NullInRead, NULL};
EFI_HANDLE mNullConInHandle = NULL;

// Puts the ended input in place of the real one. Everything that can fail comes before the system
// table is touched, so an error return leaves gST and Up unchanged.
EFI_STATUS NullConInInstall(BuiltUp &Up) {
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, NullInWaitNotify, NULL, &mNullConIn.WaitForKey);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A NULL handle makes InstallProtocolInterface create a new one, which then carries this input
  // protocol and no extended one.
  mNullConInHandle = NULL;
  Status = gBS->InstallProtocolInterface(&mNullConInHandle, (EFI_GUID *)&gEfiSimpleTextInProtocolGuid,
                                         EFI_NATIVE_INTERFACE, &mNullConIn);
  if (EFI_ERROR(Status)) {
    gBS->CloseEvent(mNullConIn.WaitForKey);
    return Status;
  }
  // The originals have to be saved before the two assignments below overwrite them;
  // NullConInRemove has no other source for them.
  Up.SavedConIn = gST->ConIn;
  Up.SavedConInHandle = gST->ConsoleInHandle;
  gST->ConIn = &mNullConIn;
  gST->ConsoleInHandle = mNullConInHandle;
  Up.NullConIn = TRUE;
  return EFI_SUCCESS;
}

// Undoes NullConInInstall and does nothing if that never succeeded. The system table gets the real
// input back first, so it never points at an interface already uninstalled or an event already
// closed.
VOID NullConInRemove(BuiltUp &Up) {
  if (!Up.NullConIn) {
    return;
  }
  gST->ConIn = Up.SavedConIn;
  gST->ConsoleInHandle = Up.SavedConInHandle;
  gBS->UninstallProtocolInterface(mNullConInHandle, (EFI_GUID *)&gEfiSimpleTextInProtocolGuid, &mNullConIn);
  gBS->CloseEvent(mNullConIn.WaitForKey);
  mNullConInHandle = NULL;
  Up.NullConIn = FALSE;
}

// Looks up extended input on whatever handle the system table names at this moment, so the answer
// changes while the null input is installed. NULL means the console has no such protocol. An open
// with GET_PROTOCOL needs no matching close.
EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *ConsoleInputEx(VOID) {
  VOID *InputEx = NULL;
  if (EFI_ERROR(gBS->OpenProtocol(gST->ConsoleInHandle, (EFI_GUID *)&gEfiSimpleTextInputExProtocolGuid, &InputEx,
                                  gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return NULL;
  }
  return (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *)InputEx;
}

// Stops at the first failure and leaves the handles gained so far in Handles. Those it did not
// reach keep the NULL that ShellMain's zeroing gave them, and UnregisterKeys later goes through
// all four.
EFI_STATUS RegisterKeys(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx, const KeyRegistration (&Keys)[4],
                        VOID *(&Handles)[4]) {
  for (UINTN I = 0; I < 4; I++) {
    EFI_KEY_DATA Key = {};
    Key.Key.UnicodeChar = Keys[I].Char;
    Key.KeyState.KeyShiftState = Keys[I].Shift;
    EFI_STATUS Status = InputEx->RegisterKeyNotify(InputEx, &Key, ShellKeyNotify, &Handles[I]);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Must run while gST->ConsoleInHandle is the real console: on the null input's handle
// ConsoleInputEx finds nothing, and the notifications would stay registered after the shell has
// gone.
VOID UnregisterKeys(VOID) {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx = ConsoleInputEx();
  if (InputEx == NULL) {
    return;
  }
  for (UINTN I = 0; I < 4; I++) {
    InputEx->UnregisterKeyNotify(InputEx, ShellInfoObject.BreakKeyHandles[I]);
    InputEx->UnregisterKeyNotify(InputEx, ShellInfoObject.PauseKeyHandles[I]);
    ShellInfoObject.BreakKeyHandles[I] = NULL;
    ShellInfoObject.PauseKeyHandles[I] = NULL;
  }
}

// Break keys depend on the no-interrupt option and pause keys on the no-console-in option, so a
// shell without console input can still be interrupted. A console lacking extended input only gets
// a message; a failed registration is returned and ends start-up.
EFI_STATUS KeyNotifications(VOID) {
  if (!ShellOptionSet(kShellOptNoInterrupt)) {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx = ConsoleInputEx();
    if (InputEx != NULL) {
      // The break keys are of use only with an event to signal, so without one the start-up ends
      // here.
      if (ShellProtocolInstance.ExecutionBreak == NULL) {
        return EFI_UNSUPPORTED;
      }
      EFI_STATUS Status = RegisterKeys(InputEx, kBreakKeys, ShellInfoObject.BreakKeyHandles);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    } else {
      ShellPrintHiiAt(-1, -1, NULL, STR_SHELL_NO_IN_EX, ShellInfoObject.HiiHandle);
    }
  }
  if (!ShellOptionSet(kShellOptNoConsoleIn)) {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx = ConsoleInputEx();
    if (InputEx != NULL) {
      EFI_STATUS Status = RegisterKeys(InputEx, kPauseKeys, ShellInfoObject.PauseKeyHandles);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    } else {
      ShellPrintHiiAt(-1, -1, NULL, STR_SHELL_NO_IN_EX, ShellInfoObject.HiiHandle);
    }
  }
  return EFI_SUCCESS;
}

// Keeps copies of the device path and file path this image was loaded from, for the help and image
// services. Both stay NULL when the image has no device handle or the device has no path; start-up
// goes on regardless.
VOID OwnPaths(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(ImageHandle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Loaded,
                                        ImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  VOID *Device = NULL;
  if (Loaded->DeviceHandle != NULL &&
      !EFI_ERROR(gBS->OpenProtocol(Loaded->DeviceHandle, (EFI_GUID *)&gEfiDevicePathProtocolGuid, &Device,
                                   ImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    // These are clones because the originals belong to the firmware; TearDown frees them.
    ShellInfoObject.OwnDevicePath = DevicePathClone((EFI_DEVICE_PATH_PROTOCOL *)Device);
    // An image loaded from memory may have no file path, so NULL is kept as a valid value.
    ShellInfoObject.OwnFilePath = Loaded->FilePath != NULL ? DevicePathClone(Loaded->FilePath) : NULL;
    gBS->CloseProtocol(Loaded->DeviceHandle, (EFI_GUID *)&gEfiDevicePathProtocolGuid, ImageHandle, NULL);
  }
  gBS->CloseProtocol(ImageHandle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, ImageHandle, NULL);
}

VOID Banner(VOID) {
  ShellPrintHiiAt(0, gST->ConOut->Mode->CursorRow, NULL, STR_VER_OUTPUT_MAIN_SHELL, ShellInfoObject.HiiHandle,
                  u"Interactive", (INT32)ShellProtocolInstance.MajorVersion,
                  (INT32)ShellProtocolInstance.MinorVersion);
  ShellPrintHiiAt(-1, -1, NULL, STR_VER_OUTPUT_MAIN_SUPPLIER, ShellInfoObject.HiiHandle, u"Marlin");
  // The table revision holds the major number in the upper 16 bits and the minor in the lower:
  // 0x00020046 gives 2 and 70.
  ShellPrintHiiAt(-1, -1, NULL, STR_VER_OUTPUT_MAIN_UEFI, ShellInfoObject.HiiHandle,
                  (INT32)(gST->Hdr.Revision >> 16), (INT32)(gST->Hdr.Revision & 0xFFFF),
                  gST->FirmwareVendor != NULL ? gST->FirmwareVendor : u"", gST->FirmwareRevision);
}

// Enters each alias of the command library's list as a volatile one, replacing an alias of the
// same name that is already there.
VOID BuiltinAliases(VOID) {
  for (LIST_LINK *L = GetFirstNode(&ShellBuiltinAliasList); !NodeIsListHead(&ShellBuiltinAliasList, L);
       L = GetNodeAfter(&ShellBuiltinAliasList, L)) {
    SHELL_ALIAS_NODE *Node = BASE_CR(L, SHELL_ALIAS_NODE, Link);
    EFI_STATUS Status = ShellInternalSetAlias(Node->CommandString, Node->Alias, TRUE, TRUE);
    ASSERT_EFI_ERROR(Status);
  }
}

VOID FixedVariables(VOID) {
  CHAR16 *Text = (CHAR16 *)PoolAllocZero(100);
  ASSERT(Text != NULL);
  // Where the assertion does not stop the program, the shell starts without these three variables.
  if (Text == NULL) {
    return;
  }
  WideBufPrint(Text, 100, u"%d", 3);
  ASSERT_EFI_ERROR(ShellInternalSetEnv(u"uefishellsupport", Text, TRUE));
  WideBufPrint(Text, 100, u"%d.%d", (INT32)ShellProtocolInstance.MajorVersion,
               (INT32)ShellProtocolInstance.MinorVersion);
  ASSERT_EFI_ERROR(ShellInternalSetEnv(u"uefishellversion", Text, TRUE));
  // Same split as in the banner: a revision of 0x00020046 becomes "2.70".
  WideBufPrint(Text, 100, u"%d.%d", (INT32)(gST->Hdr.Revision >> 16), (INT32)(gST->Hdr.Revision & 0xFFFF));
  ASSERT_EFI_ERROR(ShellInternalSetEnv(u"uefiversion", Text, TRUE));
  PoolFree(Text);
}

// The services the expansion asks of the running shell.
BOOLEAN ExpandIsCommand(const CHAR16 *Name) { return ShellCommandTableContains(Name); }
// Asks for the script stack's top on each call, so the variables are those of the script running
// now; NULL means no script is running.
LIST_LINK *ExpandLoopVariables(VOID) {
  SHELL_SCRIPT *Script = ShellScriptStackTop();
  return Script != NULL ? &Script->LoopVariableList : NULL;
}
SHELL_EXPAND_SERVICES mExpandServices;

BOOLEAN StdFilesConsoleOutDisabled(VOID) { return ShellOptionSet(kShellOptNoConsoleOut); }

// Holds addresses rather than values, so it can be bound before the string package exists: the
// logger sees the HII handle, the page-break flag and the break event as they are when it needs
// them.
const SHELL_CONSOLE_LOG_SERVICES kLoggerServices = {
    &ShellInfoObject.PageBreakEnabled, &ShellInfoObject.OutputPaused,   StdFilesConsoleOutDisabled,
    &ShellProtocolInstance.ExecutionBreak, &ShellInfoObject.HiiHandle, STR_SHELL_QUIT_CONT};

// With no console log there is nothing to scroll, and that counts as success.
EFI_STATUS LineEditScroll(BOOLEAN Forward) {
  return ShellInfoObject.ConsoleInfo != NULL ? ConsoleLogScrollHistory(Forward, ShellInfoObject.ConsoleInfo)
                                             : EFI_SUCCESS;
}

// Back from an older screen of the scroll-back to the live one.
VOID LineEditLive(VOID) {
  SHELL_CONSOLE_LOG *Log = ShellInfoObject.ConsoleInfo;
  // Equal start rows mean the live screen is already showing; without this test the screen would
  // be cleared and redrawn for nothing.
  if (Log != NULL && Log->CurrentStartRow != Log->OriginalStartRow) {
    // The clear goes straight to OldConOut and not through gST->ConOut, and the start row is set
    // back before the redraw is asked for.
    Log->OldConOut->ClearScreen(Log->OldConOut);
    Log->CurrentStartRow = Log->OriginalStartRow;
    ConsoleLogRedraw(Log);
  }
}

// Connects the line editor to the shell's record. The history and insert mode are passed by
// address but the HII handle by value, so this must run after the string package is published. The
// table is static so that its address stays good after the return.
VOID BindLineEditor(VOID) {
  static SHELL_LINE_EDITOR_SERVICES Services;
  Services.History = &ShellInfoObject.LineHistory;
  Services.InsertMode = &ShellInfoObject.LineEditInsert;
  Services.HiiHandle = ShellInfoObject.HiiHandle;
  Services.GetCurDir = ShellProtocolInstance.GetCurDir;
  Services.FindFiles = ShellProtocolInstance.FindFiles;
  Services.FreeFileList = ShellProtocolInstance.FreeFileList;
  Services.PathIsDirectory = ShellPathIsDirectory;
  Services.ScrollHistory = LineEditScroll;
  Services.EndScrollBack = LineEditLive;
  ShellLineEditorBind(&Services);
}
BOOLEAN StdFilesAsciiInput(VOID) { return ShellAsciiInputRedirect; }
const SHELL_STD_FILES_SERVICES kStdFilesServices = {ShellLineEditorRead, StdFilesConsoleOutDisabled,
                                                    StdFilesAsciiInput};

// Takes down whatever exists, from any point ShellMain reached after installing the console log.
// Most steps test a pointer, flag or list first and reset it afterwards, which is why ShellMain
// zeroes the record before building anything.
VOID TearDown(EFI_HANDLE ImageHandle, BuiltUp &Up) {
  // Comes first because UnregisterKeys below needs the real console handle back in the system
  // table.
  NullConInRemove(Up);
  if (ShellInfoObject.OwnDevicePath != NULL) {
    PoolFree(ShellInfoObject.OwnDevicePath);
    ShellInfoObject.OwnDevicePath = NULL;
  }
  if (ShellInfoObject.OwnFilePath != NULL) {
    PoolFree(ShellInfoObject.OwnFilePath);
    ShellInfoObject.OwnFilePath = NULL;
  }
  // Runs without a test, so it is also called when start-up stopped at the string package, before
  // ShellOwnParametersInstall.
  ShellOwnParametersRemove(ImageHandle);
  // Set only once there is a protocol instance, so an early failure skips the variable, the key
  // notifications and the removal together.
  if (ShellInfoObject.NewEfiShellProtocol != NULL) {
    if (ShellInfoObject.StartedAsRoot) {
      // A NULL value deletes the variable; this happens while the shell protocol is still
      // installed.
      ShellInternalSetEnv(u"cwd", NULL, TRUE);
    }
    UnregisterKeys();
    ShellProtocolRemove(ImageHandle);
  }
  if (!IsListEmpty(&ShellInfoObject.HandedOutBuffers)) {
    ShellBufferListFree(&ShellInfoObject.HandedOutBuffers);
  }
  // By now each pipe line should have taken its own entry off again. The loop frees leftovers
  // where the assertion does not stop the program.
  ASSERT(IsListEmpty(&ShellInfoObject.SplitList));
  while (!IsListEmpty(&ShellInfoObject.SplitList)) {
    SPLIT_LIST *Split = BASE_CR(GetFirstNode(&ShellInfoObject.SplitList), SPLIT_LIST, Link);
    UnlinkListEntry(&Split->Link);
    PoolFree(Split);
  }
  SHELL_START_OPTIONS &Settings = ShellInfoObject.ShellInitSettings;
  if (Settings.FileName != NULL) {
    PoolFree(Settings.FileName);
    Settings.FileName = NULL;
  }
  if (Settings.FileOptions != NULL) {
    PoolFree(Settings.FileOptions);
    Settings.FileOptions = NULL;
  }
  // The package goes after the steps above, since the shell's messages take their text from it
  // through HiiHandle.
  if (Up.Package) {
    HiiUnpublishPackages(ShellInfoObject.HiiHandle);
    ShellInfoObject.HiiHandle = NULL;
    Up.Package = FALSE;
  }
  // The editor's services point at LineHistory, so the editor is unbound before that list is
  // freed.
  ShellLineEditorBind(NULL);
  ShellHelpBind(NULL);
  if (!IsListEmpty(&ShellInfoObject.LineHistory)) {
    ShellBufferListFree(&ShellInfoObject.LineHistory);
  }
  // The log was the first thing built and is among the last removed, so output during the
  // tear-down still passes through it. Its services are unbound only after the uninstall,
  // mirroring the order in ShellMain.
  if (ShellInfoObject.ConsoleInfo != NULL) {
    ConsoleLogUninstall(ImageHandle, ShellInfoObject.ConsoleInfo);
    ShellInfoObject.ConsoleInfo = NULL;
  }
  ConsoleLogBind(NULL);
  ShellEnvListFree(&ShellEnvList);
  // Leaves a valid empty list head, so a later walk or free of the list finds nothing.
  InitEmptyList(&ShellEnvList);
}

// The main loop's prompt, before a line a script echoes.
VOID ScriptPrintPrompt(VOID) {
  const CHAR16 *Cwd = gEfiShellProtocol->GetEnv(u"cwd");
  // A missing, empty or one-character directory gets the plain prompt; "FS0:\" with its five
  // characters gets the prompt that shows it.
  if (Cwd != NULL && StrLen(Cwd) >= 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_SHELL_CURDIR, ShellInfoObject.HiiHandle, Cwd);
  } else {
    ShellPrintHiiAt(-1, -1, NULL, STR_SHELL_SHELL, ShellInfoObject.HiiHandle);
  }
}

VOID ScriptReportLineError(EFI_STATUS Status, UINTN LineNumber) {
  ShellPrintHiiAt(-1, -1, NULL, STR_SHELL_ERROR_SCRIPT, ShellInfoObject.HiiHandle, Status, (INT32)LineNumber);
}

const SHELL_SCRIPT_SERVICES kScriptServices = {ShellRunLine,           ShellInternalSetEnv,
                                               ScriptPrintPrompt,      ScriptReportLineError,
                                               &ShellInfoObject.HandedOutBuffers, ShellBufferListRestore};

EFI_DEVICE_PATH_PROTOCOL *HelpOwnDevicePath(VOID) { return ShellInfoObject.OwnDevicePath; }

// This and the getters below read the shell's record when called. ShellImageBind runs before
// OwnPaths has filled in the paths, so a table of plain pointer values would hold NULLs.
EFI_SHELL_PARAMETERS_PROTOCOL *ImageParameters(VOID) { return ShellInfoObject.NewShellParametersProtocol; }
const EFI_DEVICE_PATH_PROTOCOL *ImageOwnDevicePath(VOID) { return ShellInfoObject.OwnDevicePath; }
const EFI_DEVICE_PATH_PROTOCOL *ImageOwnFilePath(VOID) { return ShellInfoObject.OwnFilePath; }
BOOLEAN ImageNoNest(VOID) { return ShellOptionSet(kShellOptNoNest); }
const CHAR16 *EFIAPI ImageGetEnv(const CHAR16 *Name) { return ShellProtocolInstance.GetEnv(Name); }
CHAR16 *EFIAPI ImageShellPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return ShellProtocolInstance.GetFilePathFromDevicePath(Path);
}
VOID ImageNotApplication(VOID) {
  ShellPrintHiiAt(-1, -1, NULL, STR_SHELL_IMAGE_NOT_APP, ShellInfoObject.HiiHandle);
}
// Takes ShellRunLineEx instead of ShellRunLine because each side of a pipe line is already
// expanded and must not be expanded again.
const SHELL_REDIRECT_SERVICES kRedirectServices = {ShellRunLineEx, &ShellInfoObject.SplitList,
                                                   &ShellAsciiInputRedirect, &ShellInfoObject.HiiHandle,
                                                   ShellPrintHiiAt};

const SHELL_IMAGE_SERVICES kImageServices = {ShellRunLine,       ImageParameters, ImageOwnDevicePath,
                                             ImageOwnFilePath,   ImageNoNest,     ImageGetEnv,
                                             ImageShellPath,     ImageNotApplication};
const SHELL_HELP_SERVICES kHelpServices = {HelpOwnDevicePath, ShellOpenByDevicePath};

// The common way out once the console log is in place. An exit that is pending overrides Status,
// even an error, so the caller receives the code given to the exit.
EFI_STATUS Leave(EFI_HANDLE ImageHandle, BuiltUp &Up, EFI_STATUS Status) {
  TearDown(ImageHandle, Up);
  return ExitPending ? (EFI_STATUS)PendingExitCode : Status;
}

}  // namespace

// The order of the steps carries the dependencies: the log before the texts, the texts before
// anything that prints a message, the protocols before the services built on them, and the options
// before the steps they switch off. A failure after the log is installed must return through
// Leave, or what was built stays behind in the firmware.
EFI_STATUS ShellMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)SystemTable;
  // A shell another shell started leaves the user's screen as it is.
  VOID *Parent = NULL;
  // A parent shell puts the parameters protocol on the image handle of what it starts, so finding
  // it there tells that this shell is a child.
  BOOLEAN Child = !EFI_ERROR(gBS->OpenProtocol(ImageHandle, (EFI_GUID *)&gEfiShellParametersProtocolGuid, &Parent,
                                               ImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  EFI_STATUS Status = Child ? EFI_SUCCESS : gST->ConOut->ClearScreen(gST->ConOut);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // TearDown's NULL tests and UnregisterKeys rely on this zeroing. It also wipes the list heads,
  // so these are set up after it.
  MemZero(&ShellInfoObject, sizeof(ShellInfoObject));
  ShellInfoObject.LineEditInsert = TRUE;
  ShellInfoObject.LogScreens = 3;
  // The default delay; the options are read later and can change it, and the no-interrupt option
  // sets it to 0.
  ShellInfoObject.ShellInitSettings.StartupDelay = 5;
  InitEmptyList(&ShellInfoObject.HandedOutBuffers);
  InitEmptyList(&ShellInfoObject.LineHistory);
  InitEmptyList(&ShellInfoObject.SplitList);
  InitEmptyList(&ShellInfoObject.OldShellList);
  BuiltUp Up = {};
  ShellAsciiInputRedirect = FALSE;
  ShellStdFilesBind(&kStdFilesServices);

  // A timeout of 0 turns the watchdog off. The boot manager arms it before starting an
  // application, and an interactive shell would otherwise be reset after a few minutes.
  gBS->SetWatchdogTimer(0, 0, 0, NULL);

  ConsoleLogBind(&kLoggerServices);
  Status = ConsoleLogInstall(ImageHandle, ShellInfoObject.LogScreens, &ShellInfoObject.ConsoleInfo);
  // Returns directly instead of through Leave: apart from the bindings nothing has been built yet,
  // and the logger's is undone here.
  if (EFI_ERROR(Status)) {
    ShellInfoObject.ConsoleInfo = NULL;
    ConsoleLogBind(NULL);
    return Status;
  }
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);

  ShellInfoObject.HiiHandle = HiiPublishPackages(&kShellPackageListGuid, ImageHandle, ShellStrings, (const UINT8 *)NULL);
  if (ShellInfoObject.HiiHandle == NULL) {
    return Leave(ImageHandle, Up, EFI_NOT_STARTED);
  }
  Up.Package = TRUE;

  Status = ShellOwnParametersInstall(ImageHandle);
  if (EFI_ERROR(Status)) {
    return Leave(ImageHandle, Up, Status);
  }
  Status = ShellProtocolInstall(ImageHandle);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Leave(ImageHandle, Up, Status);
  }
  // Follows ShellProtocolInstall so that the instance just installed can be found. A failure here
  // or in the next call is only asserted and does not end start-up.
  Status = ShellLibLocateProtocols();
  ASSERT_EFI_ERROR(Status);
  Status = ShellCommandLibPrepare();
  ASSERT_EFI_ERROR(Status);
  mExpandServices.GetEnv = ShellProtocolInstance.GetEnv;
  mExpandServices.GetAlias = ShellProtocolInstance.GetAlias;
  mExpandServices.IsCommand = ExpandIsCommand;
  mExpandServices.LoopVariables = ExpandLoopVariables;
  ShellExpandBind(&mExpandServices);
  ShellScriptBind(&kScriptServices);
  ShellImageBind(&kImageServices);
  ShellRedirectBind(&kRedirectServices);
  ShellHelpBind(&kHelpServices);
  BindLineEditor();

  // The stored variables are loaded into an emptied list, so nothing left in it from before gets
  // mixed with them.
  ShellEnvListFree(&ShellEnvList);
  InitEmptyList(&ShellEnvList);
  ShellEnvListLoad(&ShellEnvList);

  // Only the presence of a collation protocol is checked, the newer one first and then the older;
  // the pointer is not used afterwards.
  VOID *Collation = NULL;
  Status = gBS->LocateProtocol((EFI_GUID *)&gEfiUnicodeCollation2ProtocolGuid, NULL, &Collation);
  if (EFI_ERROR(Status)) {
    Status = gBS->LocateProtocol((EFI_GUID *)&gEfiUnicodeCollationProtocolGuid, NULL, &Collation);
  }
  if (EFI_ERROR(Status)) {
    return Leave(ImageHandle, Up, Status);
  }

  // Until this call no option bit is set, so ShellOptionSet answers FALSE to everything before it,
  // including the console-output test handed to the logger.
  Status = ShellOwnOptionsRead();
  if (EFI_ERROR(Status)) {
    return Leave(ImageHandle, Up, Status);
  }
  // Runs before "nonesting" is set below, so both the flag and the variable reflect the same
  // option: given, they are TRUE and "True"; otherwise FALSE and "False".
  ShellEnvNoNestWritable = ShellOptionSet(kShellOptNoNest);
  if (ShellOptionSet(kShellOptNoInterrupt)) {
    ShellInfoObject.ShellInitSettings.StartupDelay = 0;
  }

  // No file system or block device is no reason to stop: the shell then
  // simply has no mappings.
  ShellMapRebuildAll();

  ShellInternalSetEnv(u"nonesting", ShellOptionSet(kShellOptNoNest) ? u"True" : u"False", TRUE);
  OwnPaths(ImageHandle);

  if (!ShellOptionSet(kShellOptNoVersion)) {
    Banner();
  }
  // Runs the command as if it had been typed, so it needs the registered command groups, the bound
  // services and the mappings rebuilt above.
  if (!ShellOptionSet(kShellOptNoMap) && ShellCommandTableContains(u"map")) {
    Status = ShellRunLine(u"map", NULL);
    ASSERT_EFI_ERROR(Status);
  }
  BuiltinAliases();
  if (mProfileList != NULL) {
    ShellInternalSetEnv(u"profiles", mProfileList, TRUE);
  }
  FixedVariables();

  // Must precede NullConInInstall: the notifications belong on the real console, and the null
  // handle has no extended input to register with.
  Status = KeyNotifications();
  if (EFI_ERROR(Status)) {
    return Leave(ImageHandle, Up, Status);
  }
  if (ShellOptionSet(kShellOptNoConsoleIn)) {
    Status = NullConInInstall(Up);
    if (EFI_ERROR(Status)) {
      return Leave(ImageHandle, Up, Status);
    }
  }

  // The startup script or the file named on the command line runs here, before any prompt; an
  // error from it ends the shell.
  Status = ShellFirstWork();
  if (EFI_ERROR(Status)) {
    return Leave(ImageHandle, Up, Status);
  }
  // No prompt appears when the exit option was given, when there is no console input to read lines
  // from, or when the first work has already asked for an exit.
  if (!ShellOptionSet(kShellOptExit) && !ShellOptionSet(kShellOptNoConsoleIn) && !ExitPending) {
    ShellMainLoop();
  }
  return Leave(ImageHandle, Up, EFI_SUCCESS);
}

// Sets up the libraries and commands, runs ShellMain and removes them again in roughly the
// opposite order. ShellMain's status is returned only after the clean-up, whichever way it ended.
EFI_STATUS EFIAPI ShellEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // What every UEFI firmware must give an application: the tables, and the
  // device-path utilities (checked by the library's own set-up).
  ASSERT(ImageHandle != NULL && SystemTable != NULL);
  // Fills in gBS, gRT and gST, so no code that uses them may run before it.
  UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  ASSERT(gBS != NULL && gRT != NULL);
  EFI_STATUS Status = DevicePathLibConstructor(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR(Status);
  // The HOB list, the DXE services table and HII configuration routing are
  // not looked for: UEFI leaves them out of what firmware must provide, and
  // start-up needs none of them. A command that needs one finds it itself
  // and reports it unsupported when it is not there.
  //
  // The HII string and database protocols and a collation protocol are
  // optional in UEFI too, but without them the shell has no texts to print
  // and cannot compare a command's name: it ends, as it would later, with
  // the status of a string package it cannot publish or of a collation it
  // cannot find, and the boot manager goes on to its next option.
  if (EFI_ERROR(HiiLibLocateProtocols())) {
    return EFI_NOT_STARTED;
  }

  ShellLibClearProtocols();
  Status = ShellCommandLibSetUp();
  // The tear-down is called even though the set-up failed, to release what it had already
  // acquired, and the caller gets EFI_NOT_FOUND whatever the actual error was.
  if (EFI_ERROR(Status)) {
    ShellCommandLibTearDown();
    return EFI_NOT_FOUND;
  }

  // Counts the groups registered and afterwards drives their removal: with three groups, 0, 1 and
  // 2 are registered, Groups ends at 3, and the loop below removes 2, 1 and 0.
  UINTN Groups = 0;
  for (; ShellCommandGroups[Groups].Register != NULL; Groups++) {
    Status = ShellCommandGroups[Groups].Register(ImageHandle);
    ASSERT_EFI_ERROR(Status);
  }

  // The groups have to be registered by now, because ShellMain looks up and runs commands during
  // its own start-up.
  Status = ShellMain(ImageHandle, SystemTable);

  while (Groups > 0) {
    Groups--;
    // A group with nothing to undo may leave Unregister NULL; only a NULL Register ends the table.
    if (ShellCommandGroups[Groups].Unregister != NULL) {
      ShellCommandGroups[Groups].Unregister();
    }
  }
  // Follows the removal of the groups, which still need the command library when they unregister.
  ShellCommandLibTearDown();
  HandleDbNamesFree();
  HandleDbIndexListFree();
  ShellLibReleaseProtocols(ImageHandle);
  return Status;
}
