// Serial ports over host terminals (a pseudo-terminal a test holds, for
// one): each is a handle with the serial I/O protocol and a device path,
// whose attributes are the terminal's line settings.
#pragma once

#include <Uefi.h>

#include <string>

namespace Host::Serial {

// The runner's "--serial PATH": opens the terminal, sets it to the
// protocol's defaults (115200 baud, 8 data bits, no parity, 1 stop bit)
// and installs the port. nullptr, with the reason in Problem, when the
// path is not a terminal that can be opened.
EFI_HANDLE AddPort(const std::string &Path, std::string &Problem);

// Uninstalls every port and closes its terminal.
void Reset();

}  // namespace Host::Serial
