// cp
#include "Level2Internal.h"

SHELL_STATUS EFIAPI CpCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_UNSUPPORTED; }
