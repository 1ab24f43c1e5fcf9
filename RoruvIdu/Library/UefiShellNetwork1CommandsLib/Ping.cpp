// The ping command: ICMP echo requests to one host over an IPv4 child.
#include "Network1Internal.h"

SHELL_STATUS EFIAPI PingCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_UNSUPPORTED; }
