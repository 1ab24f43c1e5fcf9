// Shared pieces of the debug command set: its string package, the common
// start of every handler and the handlers themselves.
#pragma once

#include <Uefi.h>

#include <Library/ScopedOwner.h>
#include <Library/ShellArgsLib.h>
#include <Library/ShellCommandLib.h>

#include "Debug1CommandsStrings.h"

extern EFI_HII_HANDLE gShellDebug1HiiHandle;

// Rebinds the library and parses the command's words. On a rejected word
// the unknown-flag message is printed, *Status set and NULL returned; a
// command without words gives an empty package.
SHELL_ARG_PACKAGE *Debug1Parse(const CHAR16 *CommandName, const SHELL_OPTION_SPEC *Table, BOOLEAN AlwaysAllowNumbers,
                               SHELL_STATUS *Status);

struct Debug1ArgsCloser {
  static RETURN_STATUS Close(SHELL_ARG_PACKAGE *Package) {
    ShellArgsFree(Package);
    return RETURN_SUCCESS;
  }
};
// The parsed words of a command, freed when the handler returns.
using Debug1Args = ScopedOwner<SHELL_ARG_PACKAGE *, Debug1ArgsCloser>;

// The two file names of eficompress and efidecompress: exactly two
// positional words and no flags; otherwise the message is printed, *Status
// set and NULL returned.
SHELL_ARG_PACKAGE *Debug1ParseTwoFiles(const CHAR16 *CommandName, SHELL_STATUS *Status);
// Finds the input InName on the path and opens it for reading (*InPath,
// *In). Neither it nor OutName may be a directory. On failure the message
// naming the problem has been printed and the command's status comes back.
SHELL_STATUS Debug1OpenInput(const CHAR16 *CommandName, const CHAR16 *InName, const CHAR16 *OutName, CHAR16 **InPath,
                             SHELL_FILE_HANDLE *In);

SHELL_STATUS EFIAPI EficompressCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EfidecompressCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Loads and starts the EFI driver images of the option ROM in RomBuffer
// (images named "FileName[index]"): EFI_SUCCESS when at least one started,
// else EFI_NOT_FOUND. A corrupt image is reported and ends the walk.
EFI_STATUS LoadpciromImages(const VOID *RomBuffer, UINTN RomSize, const CHAR16 *FileName);
SHELL_STATUS EFIAPI EditCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI HexeditCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI LoadpciromCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

SHELL_STATUS EFIAPI SetsizeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CompCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ModeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MemmapCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DmemCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SetvarCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DmpstoreCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DblkCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SmbiosviewCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI PciCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MmCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SermodeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
