// Names as the volume shows them, and the host folders behind them. An
// image sees UCS-2 names that FAT could hold; the host has UTF-8 names of
// any kind. Only entries that map both ways are shown, so every name an image
// can see it can also open, and nothing it sees is a link.
#pragma once

#include <Uefi.h>

#include <string>
#include <vector>

namespace Host::Storage {

// Longest name of one component, in characters, as on FAT.
inline constexpr size_t kMaxNameChars = 255;
// Longest path an image may give, in characters, terminator included.
inline constexpr size_t kMaxPathChars = 32 * 1024;

// Strict UTF-8 to UCS-2: false for malformed text or characters beyond the
// BMP, which UCS-2 cannot hold.
bool HostNameToName(const std::string &HostName, std::u16string &Name);
// UCS-2 to UTF-8: false for a lone surrogate.
bool NameToHostName(const std::u16string &Name, std::string &HostName);

// FAT compares names without regard to case.
bool NamesMatch(const std::u16string &A, const std::u16string &B);

// A name a new file or folder may take: 1 to 255 characters, none of them a
// control character or one of \ / : * ? " < > |, and not "." or "..".
bool IsFatName(const std::u16string &Name);

struct DirEntry {
  std::string HostName;
  std::u16string Name;
  bool Directory = false;
};

// The visible entries of the folder DirFd (folders and regular files with
// FAT names; never links), sorted by host name. False when it cannot be read.
bool ListDirectory(int DirFd, std::vector<DirEntry> &Entries);

// Name in DirFd: an entry of exactly that name if there is one, otherwise
// the first that matches without regard to case.
bool FindEntry(int DirFd, const std::u16string &Name, DirEntry &Found);

// Opens the folder at Path below RootFd one component at a time, following
// no link. Returns -1 with errno set when any component is missing, is not a
// folder, or is a link.
int OpenFolder(int RootFd, const std::vector<std::string> &Path);

// The status an image gets for a host errno.
EFI_STATUS StatusFromErrno(int Error);

}  // namespace Host::Storage
