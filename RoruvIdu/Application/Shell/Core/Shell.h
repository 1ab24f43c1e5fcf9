// The running shell: its global record, its start-up and main loop, the
// road of one command line, and the protocol instance it offers to the
// commands and images it runs.
#pragma once

#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/HiiPackages.h>
#include <Protocol/SimpleTextInEx.h>

#include "../StdFiles/ShellStdFiles.h"

// The shell's own command-line options, one bit each.
enum : UINT16 {
  kShellOptStartup = 1u << 0,
  kShellOptNoStartup = 1u << 1,
  kShellOptNoConsoleOut = 1u << 2,
  kShellOptNoConsoleIn = 1u << 3,
  kShellOptNoInterrupt = 1u << 4,
  kShellOptNoMap = 1u << 5,
  kShellOptNoVersion = 1u << 6,
  kShellOptDelay = 1u << 7,
  kShellOptExit = 1u << 8,
  kShellOptNoNest = 1u << 9,
};

typedef struct {
  UINT16 Options;
  UINTN StartupDelay;
  CHAR16 *FileName;
  CHAR16 *FileOptions;
} SHELL_START_OPTIONS;

typedef struct {
  LIST_LINK Link;
  VOID *Buffer;
} SHELL_BUFFER_NODE;

typedef struct {
  LIST_LINK Link;
  EFI_SHELL_PROTOCOL *Interface;
  EFI_HANDLE Handle;
} SHELL_OLD_INSTANCE;

#include "../ConsoleLogger/ShellConsoleLogger.h"

typedef struct {
  EFI_SHELL_PARAMETERS_PROTOCOL *NewShellParametersProtocol;
  EFI_SHELL_PROTOCOL *NewEfiShellProtocol;
  BOOLEAN PageBreakEnabled;
  BOOLEAN StartedAsRoot;
  SHELL_START_OPTIONS ShellInitSettings;
  LIST_LINK HandedOutBuffers;
  LIST_LINK LineHistory;
  BOOLEAN LineEditInsert;
  EFI_HII_HANDLE HiiHandle;
  UINTN LogScreens;
  EFI_DEVICE_PATH_PROTOCOL *OwnDevicePath;
  EFI_DEVICE_PATH_PROTOCOL *OwnFilePath;
  SHELL_CONSOLE_LOG *ConsoleInfo;
  EFI_SHELL_PARAMETERS_PROTOCOL *ParentParameters;
  LIST_LINK OldShellList;
  LIST_LINK SplitList;
  VOID *BreakKeyHandles[4];
  VOID *PauseKeyHandles[4];
  BOOLEAN OutputPaused;
} SHELL_STATE;

extern SHELL_STATE ShellInfoObject;

inline BOOLEAN ShellOptionSet(UINT16 Bit) { return (ShellInfoObject.ShellInitSettings.Options & Bit) != 0; }

// ---------------------------------------------------------------------------
// Start-up and main loop
// ---------------------------------------------------------------------------
EFI_STATUS EFIAPI ShellEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS ShellMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI ShellKeyNotify(EFI_KEY_DATA *KeyData);

// The command groups the image carries, registered in the order start-up
// calls them and removed in the reverse order.
typedef struct {
  EFI_STATUS (*Register)(EFI_HANDLE ImageHandle);
  VOID (*Unregister)(VOID);
} SHELL_COMMAND_GROUP;
// The image's groups, ended by a row of NULLs.
extern const SHELL_COMMAND_GROUP ShellCommandGroups[];

// The parameters instance of this shell (step "own parameters").
EFI_STATUS ShellOwnParametersInstall(EFI_HANDLE ImageHandle);
VOID ShellOwnParametersRemove(EFI_HANDLE ImageHandle);
// The shell's own options, from the words of its parameters instance.
EFI_STATUS ShellOwnOptionsRead(VOID);
// "startup.nsh" or the file named on the command line.
EFI_STATUS ShellFirstWork(VOID);
// Reads and runs lines until an exit is pending.
VOID ShellMainLoop(VOID);

VOID *ShellBufferListAdd(VOID *Buffer);
VOID ShellBufferListFree(LIST_LINK *ListHead);
VOID ShellBufferListRestore(LIST_LINK *SavedHead);

// ---------------------------------------------------------------------------
// One command line
// ---------------------------------------------------------------------------
typedef enum {
  WordBuiltin = 0,
  WordScript = 1,
  WordImage = 2,
  WordDriveChange = 3,
  WordUnknown = 4,
} SHELL_WORD_KIND;

EFI_STATUS ShellRunLine(const CHAR16 *CmdLine, EFI_STATUS *CommandStatus);
// ShellRunLine for a line that has been expanded already (a side of a pipe
// line): it is never expanded a second time.
EFI_STATUS ShellRunLineEx(const CHAR16 *CmdLine, EFI_STATUS *CommandStatus, BOOLEAN Expanded);
SHELL_WORD_KIND ShellClassifyWord(const CHAR16 *Word);
EFI_STATUS ShellRecordLastError(UINT64 Code);
BOOLEAN ShellIsScriptControlWord(const CHAR16 *Word);
// The command status a caller sees for a command's SHELL_STATUS: 0 for
// success, else the status with the error bit of EFI_STATUS set.
EFI_STATUS ShellCommandStatusOf(UINT64 Status);

// The script runner, which arrives with scripts; until then a script is
// reported as not supported.
EFI_STATUS ShellRunScript(const CHAR16 *ScriptPath, const CHAR16 *CmdLine,
                          EFI_SHELL_PARAMETERS_PROTOCOL *Parameters);
// Starting an image, which arrives with image starting.
EFI_STATUS ShellStartImage(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *CmdLine,
                           EFI_STATUS *ExitStatus);

// ---------------------------------------------------------------------------
// The protocol instance
// ---------------------------------------------------------------------------
extern EFI_SHELL_PROTOCOL ShellProtocolInstance;
EFI_STATUS ShellProtocolInstall(EFI_HANDLE ImageHandle);
VOID ShellProtocolRemove(EFI_HANDLE ImageHandle);
// The setter the shell itself uses: no read-only names.
EFI_STATUS ShellInternalSetEnv(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile);
// The mapping and device-name members (ShellProtocolMaps.cpp,
// ShellDeviceName.cpp).
const EFI_DEVICE_PATH_PROTOCOL *EFIAPI ShellGetDevicePathFromMap(const CHAR16 *Mapping);
const CHAR16 *EFIAPI ShellGetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath);
EFI_STATUS EFIAPI ShellSetMap(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *Mapping);
const CHAR16 *EFIAPI ShellGetCurDir(const CHAR16 *Mapping);
EFI_STATUS EFIAPI ShellSetCurDir(const CHAR16 *FileSystem, const CHAR16 *Dir);
EFI_STATUS EFIAPI ShellGetDeviceName(EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, CHAR8 *Language,
                                     CHAR16 **BestDeviceName);
EFI_STATUS ShellInternalSetAlias(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile);

// ---------------------------------------------------------------------------
// Standard handles
// ---------------------------------------------------------------------------
#include "../LineEditor/ShellLineEditor.h"
// Set while an ASCII input redirection ("<a") is in force.
extern BOOLEAN ShellAsciiInputRedirect;
