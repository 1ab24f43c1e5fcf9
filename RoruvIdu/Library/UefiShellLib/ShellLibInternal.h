// The binding's state that the file side of the library reads.
#pragma once

#include <Library/ShellLib.h>
#include <Protocol/ShellOldInterfaces.h>

extern EFI_SHELL_ENVIRONMENT2 *mEfiShellEnvironment2;
extern EFI_SHELL_INTERFACE *mEfiShellInterface;
EFI_STATUS ShellGlobOpenOld(const CHAR16 *Pattern, EFI_SHELL_FILE_INFO *ListHead);
