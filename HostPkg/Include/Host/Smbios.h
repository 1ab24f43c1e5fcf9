// SMBIOS tables for the host platform, from a table dump in the format of
// `dmidecode --dump-bin`: an entry point at offset 0 and the structure
// table at offset 0x20.
#pragma once

#include <string>

namespace Host::Smbios {

// Places the entry point and the structure table of the dump at addresses
// the platform chooses (the table below 4 GiB, so a 32-bit entry point can
// name it), points the entry point at its table, makes both readable through
// the memory-access layer and publishes the entry point as the SMBIOS 2.x or
// 3.0 configuration table by its anchor. A table shorter or longer than its
// entry point says is published as it stands. False, with Problem set, for
// a file that cannot be read or holds no entry point.
bool PublishDump(const std::string &Path, std::string &Problem);

}  // namespace Host::Smbios
