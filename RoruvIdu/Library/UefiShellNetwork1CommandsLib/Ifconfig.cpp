// The ifconfig command: lists, clears and sets the IPv4 configuration of
// the interfaces.
#include "Network1Internal.h"

// Registered so that help and the profile list know the command; the
// configuration it drives is not there yet.
SHELL_STATUS EFIAPI IfconfigCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_UNSUPPORTED; }
