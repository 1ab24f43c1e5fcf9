// Shared pieces of the file and system command set: its string package,
// the common start of every handler and the handlers themselves.
#pragma once

#include <Uefi.h>

#include <Library/ShellArgsLib.h>
#include <Library/ShellCommandLib.h>
#include <Protocol/Shell.h>
#include <Protocol/SimpleFileSystem.h>

#include "Level2CommandsStrings.h"

extern EFI_HII_HANDLE gShellLevel2HiiHandle;

// Rebinds the library and parses the command's words. On a rejected word
// the unknown-flag message is printed, *Status set and NULL returned; a
// command without words gives an empty package.
SHELL_ARG_PACKAGE *Level2Parse(const CHAR16 *CommandName, const SHELL_OPTION_SPEC *Table, BOOLEAN AlwaysAllowNumbers,
                               SHELL_STATUS *Status);

// The file commands.
SHELL_STATUS EFIAPI AttribCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CdCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CpCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MkdirCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MvCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI LsCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI RmCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI VolCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The system commands.

// Helpers of the file commands.
// The volume information of the file system Handle lies on, in pool (the
// size asked first); NULL when it cannot be read.
EFI_FILE_SYSTEM_INFO *Level2FsInfoGet(SHELL_FILE_HANDLE Handle);
// "." or "..", compared exactly.
BOOLEAN Level2IsDotName(const CHAR16 *Name);
// The first Count characters of both, compared without case; -1 when the
// working copies cannot be had.
INTN StrnCompareNoCase(const CHAR16 *First, const CHAR16 *Second, UINTN Count);
// A new pool copy; NULL when out of memory.
CHAR16 *Level2Dup(const CHAR16 *Text);
// The SHELL_STATUS of an EFI error: its number without the error bit.
SHELL_STATUS Level2StatusOf(EFI_STATUS Status);

// The copy engine. Slot remembers the answers all and cancel of the
// overwrite question across a list and the directories below it; a list
// copied with a NULL Slot is the outermost one and prints "- [ok]" when it
// succeeds. Quiet asks nothing and prints no "Copying" lines.
#include <Library/ShellOutputLib.h>
SHELL_STATUS CpCopyFileList(EFI_SHELL_FILE_INFO *List, const CHAR16 *Destination, BOOLEAN Quiet, BOOLEAN Recursive,
                            SHELL_PROMPT_RESPONSE *Slot, const CHAR16 *CommandName);
SHELL_STATUS CpCopyOneFile(const CHAR16 *Source, const CHAR16 *Destination, SHELL_PROMPT_RESPONSE *Slot, BOOLEAN Quiet,
                           const CHAR16 *CommandName);
SHELL_STATUS CpCheckDestination(EFI_SHELL_FILE_INFO *List, const CHAR16 *Destination, BOOLEAN Quiet, BOOLEAN Recursive);
// Deletes FullName (with Info, NULL when unknown) and, for a directory,
// everything below it after asking unless Quiet. Parent gives the map of a
// name that lacks one.
SHELL_STATUS RmDeleteTree(const CHAR16 *FullName, const EFI_FILE_INFO *Info, const CHAR16 *Parent, BOOLEAN Quiet);
// The current directory is Target or lies below it: compared as paths,
// without case, never as a pattern. A test that cannot be made says TRUE.
BOOLEAN Level2CwdInside(const CHAR16 *Target);

// ls: converts Time, stamped in its own zone (local = UTC - TimeZone), into
// LocalZone in place; the other fields stay.
VOID LsShiftTimeToZone(EFI_TIME *Time, INT16 LocalZone);
SHELL_STATUS EFIAPI MapCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SetCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ParseCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ResetCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI LoadCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DateCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TimeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TimezoneCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
