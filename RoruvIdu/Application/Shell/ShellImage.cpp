// The Shell image: the shell and the command groups it carries, in the
// order they register.
#include "Core/Shell.h"

#include <Library/ShellDebug1CommandsLib.h>
#include <Library/ShellDriver1CommandsLib.h>
#include <Library/ShellLevel1CommandsLib.h>
#include <Library/ShellLevel2CommandsLib.h>
#include <Library/ShellLevel3CommandsLib.h>
#include <Library/ShellNetwork1CommandsLib.h>

// Pairs each command group's register function with its unregister function, closing with a {NULL,
// NULL} row in place of a count. Row order matters: level 2 stands before level 1. The firmware
// entry point below only hands over to the shell.
const SHELL_COMMAND_GROUP ShellCommandGroups[] = {
    {ShellLevel2CommandsRegister, ShellLevel2CommandsUnregister},
    {ShellLevel1CommandsRegister, ShellLevel1CommandsUnregister},
    {ShellLevel3CommandsRegister, ShellLevel3CommandsUnregister},
    {ShellDriver1CommandsRegister, ShellDriver1CommandsUnregister},
    {ShellDebug1CommandsRegister, ShellDebug1CommandsUnregister},
    {ShellNetwork1CommandsRegister, ShellNetwork1CommandsUnregister},
    {NULL, NULL},
};

EFI_IMAGE_ENTRY
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Both arguments pass through unchanged, and the shell's status becomes the image's.
  return ShellEntry(ImageHandle, SystemTable);
}
