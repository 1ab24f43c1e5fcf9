// Splitting and resolving the paths images give.
#include "Paths.h"

#include "HostNames.h"

#include <cerrno>
#include <unistd.h>

namespace Host::Storage {

// Doubled and trailing separators vanish because an empty Component is not stored: `\EFI\\Boot\`
// gives Absolute and the two components EFI and Boot.
EFI_STATUS PathParse(const CHAR16 *Text, ParsedPath &Out) {
  Out = ParsedPath{};
  std::u16string Component;
  for (size_t I = 0;; I++) {
    // The bound is tested before the read, so the closing zero must sit at index kMaxPathChars - 1
    // or lower.
    if (I == kMaxPathChars) {
      return EFI_INVALID_PARAMETER;
    }
    CHAR16 C = Text[I];
    if (C == u'\\' || C == u'/' || C == 0) {
      if (I == 0 && C != 0) {
        Out.Absolute = true;
      }
      if (!Component.empty()) {
        if (Component.size() > kMaxNameChars) {
          return EFI_INVALID_PARAMETER;
        }
        Out.Components.push_back(std::move(Component));
        // A moved-from string has unspecified contents, so it is emptied before the next component
        // is collected.
        Component.clear();
      }
      if (C == 0) {
        return EFI_SUCCESS;
      }
      continue;
    }
    Component.push_back(C);
  }
}

EFI_STATUS PathResolve(const Volume &Owner, const std::vector<std::string> &Start,
                       bool StartIsDirectory, const ParsedPath &Parsed, ResolvedPath &Out) {
  Out = ResolvedPath{};
  std::vector<std::string> Current = Parsed.Absolute ? std::vector<std::string>{} : Start;
  bool IsDirectory = Parsed.Absolute || StartIsDirectory;
  for (size_t I = 0; I < Parsed.Components.size(); I++) {
    const std::u16string &Name = Parsed.Components[I];
    // This runs before the dot cases, so "file\." and "file\.." fail just as "file\x" does.
    if (!IsDirectory) {
      return EFI_NOT_FOUND;
    }
    if (Name == u".") {
      continue;
    }
    if (Name == u"..") {
      if (Current.empty()) {
        return EFI_NOT_FOUND;
      }
      // IsDirectory needs no update, as it is already true here and the parent of a folder is a
      // folder.
      Current.pop_back();
      continue;
    }
    // Each step opens Current anew from the root descriptor.
    int Folder = OpenFolder(Owner.RootFd, Current);
    if (Folder < 0) {
      return StatusFromErrno(errno);
    }
    DirEntry Entry;
    bool Found = FindEntry(Folder, Name, Entry);
    close(Folder);
    if (!Found) {
      if (I + 1 != Parsed.Components.size()) {
        return EFI_NOT_FOUND;
      }
      Out.Path = std::move(Current);
      Out.Missing = Name;
      return EFI_SUCCESS;
    }
    Current.push_back(Entry.HostName);
    IsDirectory = Entry.Directory;
  }
  Out.Path = std::move(Current);
  Out.Found = true;
  Out.Directory = IsDirectory;
  return EFI_SUCCESS;
}

}  // namespace Host::Storage
