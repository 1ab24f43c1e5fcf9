// What the starter and Execute share inside the library.
#pragma once

#include "ShellImage.h"

#include <Library/BaseLib.h>

// The bound services (zero until ShellImageBind).
extern SHELL_IMAGE_SERVICES mShellImageServices;

// Saves the store's shell variables into *Saved (made empty first) and
// applies Environment. On failure nothing was changed and *Saved is empty.
EFI_STATUS ShellImageEnvApply(const CHAR16 *const *Environment, LIST_LINK *Saved);

// Takes the store back to *Saved, keeping every non-volatile variable made
// in between, and frees *Saved's entries.
EFI_STATUS ShellImageEnvRestore(LIST_LINK *Saved);

// Loads the shell's environment list again from the store, which a started
// image, a nested shell or the store functions changed behind its back.
VOID ShellImageEnvReload(VOID);
