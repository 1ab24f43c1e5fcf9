// The whole Shell, started in this process as firmware starts its image, for
// the fuzz targets of what it reads from outside: its options, the
// variables it loads, the scripts it runs and the files they name. The
// Shell's own code, the level 1 and level 3 commands and one command of the
// harness ("fuzz-probe", which runs a target's own calls inside the running
// Shell) are linked in. Each run finds the variables, the files of its one
// file system (a temporary folder) and the console keys as it asked for;
// after it, a block of pool the Shell did not give back, consoles left
// replaced in the system table, a folder of the run gone or a file made
// outside the file system's folder ends the process with the reason.
#pragma once

#include <Uefi.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ShellFuzz {

struct File {
  std::string Name;   // relative to fs0:\, '/' between folders; a trailing '/' makes a folder
  std::string Bytes;
};

struct Variable {
  std::u16string Name;
  EFI_GUID Guid;
  UINT32 Attributes;
  std::string Data;
};

struct Machine {
  // The load options after the image's own name; the image gets none when
  // NoLoadOptions is set.
  std::u16string Options;
  bool NoLoadOptions = false;
  std::vector<File> Files;
  std::vector<Variable> Variables;
  // Scripted keys of the console (none: any wait for a key ends the run).
  std::string Keys;
  // Run by the command "fuzz-probe" while the Shell runs.
  std::function<void()> Probe;
  // Every folder of Files must still be a folder after the run (nothing
  // but a delete may take one away, and only the file members' target
  // deletes).
  bool FoldersStay = true;
  // How many looks at the user break a run may take before the harness
  // presses it, so that a script that loops for ever ends.
  UINT64 BreakBudget = 200;
};

// The GUID of the Shell's variables.
inline constexpr EFI_GUID kShellVariableGuid = {
    0x158DEF5A, 0xF656, 0x419C, {0xB0, 0x27, 0x7A, 0x31, 0x92, 0xC0, 0x79, 0xD2}};

// Starts the Shell on the machine and returns the status it hands back.
EFI_STATUS Run(const Machine &M);

// The host folder behind fs0: during a run.
const std::string &Folder();

// A probe: reads the standard input of "fuzz-probe" line by line through
// the Shell's text-input wrapper (either form) and prints each line.
void EchoStandardInput();

// Bytes of fuzz input as UCS-2 text (an odd last byte is dropped).
std::u16string Utf16(const uint8_t *Data, size_t Size);
// Splits Text at the first occurrence of Mark: the part before it into
// Head, the rest into Tail (empty when Mark does not occur).
void SplitAt(const std::string &Text, const std::string &Mark, std::string &Head, std::string &Tail);

}  // namespace ShellFuzz
