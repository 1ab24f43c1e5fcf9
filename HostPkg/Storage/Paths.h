// Paths given by images: split into components, then resolved one component
// at a time from the volume's root, so that no text an image gives is ever
// handed to the host as a path.
#pragma once

#include "Volume.h"

#include <string>
#include <vector>

namespace Host::Storage {

struct ParsedPath {
  bool Absolute = false;  // began with a separator: from the root
  std::vector<std::u16string> Components;  // without empty ones
};

// Splits Text at '\' and '/'. EFI_INVALID_PARAMETER when it does not end
// within kMaxPathChars or a component is longer than a name can be.
EFI_STATUS PathParse(const CHAR16 *Text, ParsedPath &Out);

struct ResolvedPath {
  std::vector<std::string> Path;  // the entry, or the folder to create it in
  bool Found = false;
  bool Directory = false;
  std::u16string Missing;  // when not Found: the last component's name
};

// Resolves Parsed from Start (the host path of a handle, a folder when
// StartIsDirectory) or from the root when it is absolute. "." stays, ".."
// goes up and fails with EFI_NOT_FOUND at the root. A missing last component
// is not an error: Found is false and Path is its folder. A missing folder on
// the way, or a component below a file, is EFI_NOT_FOUND.
EFI_STATUS PathResolve(const Volume &Owner, const std::vector<std::string> &Start,
                       bool StartIsDirectory, const ParsedPath &Parsed, ResolvedPath &Out);

}  // namespace Host::Storage
