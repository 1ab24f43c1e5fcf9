// Shared pieces of the interactive command set: its string package, the
// common start of every handler and the handlers themselves.
#pragma once

#include <Uefi.h>

#include <Library/ShellArgsLib.h>
#include <Library/ShellCommandLib.h>

#include "Level3CommandsStrings.h"

extern EFI_HII_HANDLE gShellLevel3HiiHandle;

// Rebinds the library and parses the command's words. On a rejected word
// the unknown-flag message is printed, *Status set and NULL returned; a
// command without words gives an empty package.
SHELL_ARG_PACKAGE *Level3Parse(const CHAR16 *CommandName, const SHELL_OPTION_SPEC *Table, BOOLEAN AlwaysAllowNumbers,
                               SHELL_STATUS *Status);

// Walks the files every positional word of Package names (a pattern opened
// with OpenMode): a word that cannot be searched or matches nothing prints
// OpenFailId with the word and ends the walk with SHELL_NOT_FOUND; a
// matching file that did not open prints "cannot open". Visit is called for every other
// file while the status is success and no break is requested; its result
// is the status. A requested break ends the walk and makes the result
// SHELL_ABORTED.
typedef SHELL_STATUS (*LEVEL3_FILE_VISIT)(EFI_SHELL_FILE_INFO *Entry, VOID *Context);
SHELL_STATUS Level3ForEachFile(const CHAR16 *CommandName, SHELL_ARG_PACKAGE *Package, UINT64 OpenMode,
                               EFI_STRING_ID OpenFailId, LEVEL3_FILE_VISIT Visit, VOID *Context);

SHELL_STATUS EFIAPI TypeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TouchCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI VerCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI AliasCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ClsCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EchoCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI PauseCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI GetmtcCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI HelpCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
