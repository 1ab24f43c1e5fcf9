// Shared pieces of the driver-model command set: its string package, the
// common start of every handler, the reading of handle words and the
// handlers themselves.
#pragma once

#include <Uefi.h>

#include <Library/MemoryAllocationLib.h>
#include <Library/ShellArgsLib.h>
#include <Library/ShellCommandLib.h>

#include "Driver1CommandsStrings.h"

extern EFI_HII_HANDLE gShellDriver1HiiHandle;
// TRUE only while reconnect runs the disconnect and connect handlers, so
// that connect accepts the child handle reconnect passes on.
extern BOOLEAN ReconnectInProgress;

// Rebinds the library and parses the command's words against Table. On a
// rejected word the unknown-flag message is printed, *Status set and NULL
// returned.
SHELL_ARG_PACKAGE *Driver1Parse(const CHAR16 *CommandName, const SHELL_OPTION_SPEC *Table, SHELL_STATUS *Status);

// A handler's whole course: parse the words against Table, hand them to
// Run, free them. Driver1LanguageCommand also hands Run the -l language
// (NULL without -l).
SHELL_STATUS Driver1Command(const CHAR16 *CommandName, const SHELL_OPTION_SPEC *Table,
                            SHELL_STATUS (*Run)(SHELL_ARG_PACKAGE *Package));
SHELL_STATUS Driver1LanguageCommand(const CHAR16 *CommandName, const SHELL_OPTION_SPEC *Table,
                                    SHELL_STATUS (*Run)(SHELL_ARG_PACKAGE *Package, const CHAR8 *Language));

// What a handle word (a hexadecimal handle number) names.
enum class HandleWord {
  Absent,     // no word
  NotNumber,  // not a hexadecimal number
  NoHandle,   // a number that names no live handle
  Found,
};

// Reads Word (may be NULL) as a handle number. *Handle receives the handle
// (NULL unless Found) and *Number the number as typed (0 unless it is one).
HandleWord Driver1ReadHandle(const CHAR16 *Word, EFI_HANDLE *Handle, UINT64 *Number);

// Reads positional Index of Package as a handle; anything but Absent and
// Found prints the not-found message with the word and returns FALSE.
BOOLEAN Driver1RequireHandle(const CHAR16 *CommandName, const SHELL_ARG_PACKAGE *Package, UINTN Index,
                             EFI_HANDLE *Handle, UINT64 *Number);

// TRUE when Handle carries Guid (tested on behalf of the shell image).
BOOLEAN Driver1HandleHas(EFI_HANDLE Handle, const EFI_GUID *Guid);

// The device's name through the shell, a pool string or NULL.
CHAR16 *Driver1DeviceName(EFI_HANDLE Handle, UINT32 Flags, const CHAR8 *Language);

// The shell status for the status of a firmware call the command reports.
SHELL_STATUS Driver1StatusOf(EFI_STATUS Status);

// Connects what the console variable Name (a multi-instance device path
// under the global variable GUID) names. A variable that is not a whole,
// well-formed device path is refused with EFI_VOLUME_CORRUPTED before any
// of it is followed. EFI_SUCCESS when at least one instance connected,
// EFI_NOT_FOUND when none did, EFI_UNSUPPORTED for an empty one, or the
// error of reading it.
EFI_STATUS ConnectConsoleVariable(const CHAR16 *Name);

// The -l value as an ASCII language in *Language (left empty without -l).
// A -l without a value prints the missing-value message; then, as when out
// of memory, *Status says why and the result is FALSE.
BOOLEAN Driver1Language(const CHAR16 *CommandName, const SHELL_ARG_PACKAGE *Package, PoolPtr<CHAR8> *Language,
                        SHELL_STATUS *Status);

// A GUID written as 8-4-4-4-12 hexadecimal digits; EFI_UNSUPPORTED for any
// other text.
EFI_STATUS DhParseGuidText(const CHAR16 *Text, EFI_GUID *Guid);

SHELL_STATUS EFIAPI OpeninfoCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI UnloadCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DrvcfgCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DrvdiagCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DhCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DevicesCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DevtreeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DriversCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ConnectCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DisconnectCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ReconnectCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
