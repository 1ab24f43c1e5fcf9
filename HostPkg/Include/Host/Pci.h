// PCI functions over configuration-space dumps: the text that a listing
// tool's "-xxxx" form prints (a function's header line, "BB:DD.F" or
// "SSSS:BB:DD.F" and a description, then rows "OFF: xx xx ..." of 16
// bytes), 256 or 4096 bytes per function. Each segment gets a root bridge
// (root bridge I/O, buses 0 to 255) and each function a handle with PCI
// I/O and a device path; configuration reads and writes go to the bytes.
#pragma once

#include <Uefi.h>

#include <string>
#include <vector>

namespace Host::Pci {

struct Function {
  UINT16 Segment = 0;
  UINT8 Bus = 0;
  UINT8 Device = 0;
  UINT8 FunctionNumber = 0;
  std::vector<UINT8> Config;  // 256 or 4096 bytes
};

// Reads a dump's text; false, with the line and the reason in Problem, on
// anything that is not a well-formed dump (a row outside its function,
// bytes that are not hexadecimal, a function given twice, a size other than
// 256 or 4096 bytes, ...). Rows left out read as zero.
bool ParseDump(const std::string &Text, std::vector<Function> &Functions, std::string &Problem);

// The runner's "--pci FILE": reads the dump and adds its functions.
bool AddDumpFile(const std::string &Path, std::string &Problem);
// Adds functions (after those already added); false when one is already
// there.
bool AddFunctions(const std::vector<Function> &Functions, std::string &Problem);

// The bytes of a function as they are now (writes included); nullptr when
// there is no such function.
const std::vector<UINT8> *ConfigOf(UINT16 Segment, UINT8 Bus, UINT8 Device, UINT8 FunctionNumber);

// Uninstalls every root bridge and function.
void Reset();

}  // namespace Host::Pci
