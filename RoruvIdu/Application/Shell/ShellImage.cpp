// The Shell image: the shell and the command groups it carries, in the
// order they register.
#include "Core/Shell.h"

const SHELL_COMMAND_GROUP ShellCommandGroups[] = {
    {NULL, NULL},
};

EFI_IMAGE_ENTRY
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return ShellEntry(ImageHandle, SystemTable);
}
