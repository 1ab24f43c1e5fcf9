// Host file operations for the variables file: whole-file reads, atomic
// replacement and setting a damaged file aside.
#pragma once

#include <Uefi.h>

#include <string>
#include <vector>

namespace Host::Runtime {

enum class ReadOutcome { Read, Missing, Failed };

// Reads all of Path (at most kVariableFileMaxSize bytes; a larger file fails).
ReadOutcome VariableFileReadAll(const std::string &Path, std::vector<UINT8> &Bytes,
                                std::string &Problem);

// Replaces Path with Bytes so that a crash at any moment leaves either the
// old file or the new one: a temporary file beside it, synced, then renamed
// over it, and the folder synced.
bool VariableFileReplace(const std::string &Path, const std::vector<UINT8> &Bytes,
                         std::string &Problem);

// Renames Path to Path.damaged, or Path.damaged.N when that is taken: an
// earlier damaged file is never overwritten. Gives the new name in Moved.
bool VariableFileSetAside(const std::string &Path, std::string &Moved, std::string &Problem);

}  // namespace Host::Runtime
