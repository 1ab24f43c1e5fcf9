// attrib
#include "Level2Internal.h"

SHELL_STATUS EFIAPI AttribCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_UNSUPPORTED; }
