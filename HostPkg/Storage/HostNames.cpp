// Name conversion, FAT name rules and listing of host folders.
#include "HostNames.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Host::Storage {
namespace {

// Upper case of the letters FAT volumes commonly fold: Latin-1, Greek and
// Cyrillic besides ASCII. Other characters compare as they are.
char16_t FoldCase(char16_t C) {
  if (C >= u'a' && C <= u'z') {
    return (char16_t)(C - 0x20);
  }
  if ((C >= 0xE0 && C <= 0xFE && C != 0xF7) || (C >= 0x3B1 && C <= 0x3C9 && C != 0x3C2) ||
      (C >= 0x430 && C <= 0x44F)) {
    return (char16_t)(C - 0x20);
  }
  if (C >= 0x450 && C <= 0x45F) {
    return (char16_t)(C - 0x50);
  }
  if (C == 0xFF) {
    return 0x178;
  }
  return C;
}

bool IsSurrogate(char16_t C) { return C >= 0xD800 && C <= 0xDFFF; }

}  // namespace

bool HostNameToName(const std::string &HostName, std::u16string &Name) {
  Name.clear();
  const auto *Bytes = (const unsigned char *)HostName.data();
  size_t Size = HostName.size();
  for (size_t I = 0; I < Size;) {
    unsigned char Lead = Bytes[I];
    uint32_t Code = 0;
    size_t Length = 0;
    uint32_t Minimum = 0;
    if (Lead < 0x80) {
      Code = Lead;
      Length = 1;
    } else if ((Lead & 0xE0) == 0xC0) {
      Code = Lead & 0x1F;
      Length = 2;
      Minimum = 0x80;
    } else if ((Lead & 0xF0) == 0xE0) {
      Code = Lead & 0x0F;
      Length = 3;
      Minimum = 0x800;
    } else {
      return false;  // four-byte forms are beyond the BMP; the rest is malformed
    }
    if (Length > Size - I) {
      return false;
    }
    for (size_t K = 1; K < Length; K++) {
      if ((Bytes[I + K] & 0xC0) != 0x80) {
        return false;
      }
      Code = Code << 6 | (Bytes[I + K] & 0x3F);
    }
    if (Code < Minimum || IsSurrogate((char16_t)Code) || (Length == 3 && Code > 0xFFFF)) {
      return false;
    }
    Name.push_back((char16_t)Code);
    I += Length;
  }
  return true;
}

bool NameToHostName(const std::u16string &Name, std::string &HostName) {
  HostName.clear();
  for (char16_t C : Name) {
    if (IsSurrogate(C)) {
      return false;
    }
    if (C < 0x80) {
      HostName.push_back((char)C);
    } else if (C < 0x800) {
      HostName.push_back((char)(0xC0 | C >> 6));
      HostName.push_back((char)(0x80 | (C & 0x3F)));
    } else {
      HostName.push_back((char)(0xE0 | C >> 12));
      HostName.push_back((char)(0x80 | (C >> 6 & 0x3F)));
      HostName.push_back((char)(0x80 | (C & 0x3F)));
    }
  }
  return true;
}

bool NamesMatch(const std::u16string &A, const std::u16string &B) {
  if (A.size() != B.size()) {
    return false;
  }
  for (size_t I = 0; I < A.size(); I++) {
    if (FoldCase(A[I]) != FoldCase(B[I])) {
      return false;
    }
  }
  return true;
}

bool IsFatName(const std::u16string &Name) {
  if (Name.empty() || Name.size() > kMaxNameChars || Name == u"." || Name == u"..") {
    return false;
  }
  static constexpr char16_t kForbidden[] = u"\\/:*?\"<>|";
  for (char16_t C : Name) {
    if (C < 0x20 || C == 0x7F || IsSurrogate(C) ||
        std::char_traits<char16_t>::find(kForbidden, 9, C) != nullptr) {
      return false;
    }
  }
  return true;
}

bool ListDirectory(int DirFd, std::vector<DirEntry> &Entries) {
  Entries.clear();
  int Listing = dup(DirFd);
  if (Listing < 0) {
    return false;
  }
  DIR *Dir = fdopendir(Listing);
  if (Dir == nullptr) {
    close(Listing);
    return false;
  }
  // The duplicate shares its position with DirFd: start from the top.
  rewinddir(Dir);
  while (dirent *Entry = readdir(Dir)) {
    DirEntry Found;
    Found.HostName = Entry->d_name;
    if (!HostNameToName(Found.HostName, Found.Name) || !IsFatName(Found.Name)) {
      continue;
    }
    // The entry's own type, never what a link points at.
    struct stat Info {};
    if (fstatat(DirFd, Entry->d_name, &Info, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if (!S_ISDIR(Info.st_mode) && !S_ISREG(Info.st_mode)) {
      continue;
    }
    Found.Directory = S_ISDIR(Info.st_mode);
    Entries.push_back(std::move(Found));
  }
  closedir(Dir);
  std::sort(Entries.begin(), Entries.end(),
            [](const DirEntry &A, const DirEntry &B) { return A.HostName < B.HostName; });
  return true;
}

bool FindEntry(int DirFd, const std::u16string &Name, DirEntry &Found) {
  std::vector<DirEntry> Entries;
  if (!ListDirectory(DirFd, Entries)) {
    return false;
  }
  for (const DirEntry &Entry : Entries) {
    if (Entry.Name == Name) {
      Found = Entry;
      return true;
    }
  }
  for (const DirEntry &Entry : Entries) {
    if (NamesMatch(Entry.Name, Name)) {
      Found = Entry;
      return true;
    }
  }
  return false;
}

int OpenFolder(int RootFd, const std::vector<std::string> &Path) {
  int Current = fcntl(RootFd, F_DUPFD_CLOEXEC, 0);
  for (const std::string &Name : Path) {
    if (Current < 0) {
      return -1;
    }
    int Next = openat(Current, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int Saved = errno;
    close(Current);
    errno = Saved;
    Current = Next;
  }
  return Current;
}

EFI_STATUS StatusFromErrno(int Error) {
  switch (Error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return EFI_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
    case EBUSY:
      return EFI_ACCESS_DENIED;
    case EROFS:
      return EFI_WRITE_PROTECTED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return EFI_VOLUME_FULL;
    case ENAMETOOLONG:
      return EFI_INVALID_PARAMETER;
    case ENOMEM:
      return EFI_OUT_OF_RESOURCES;
    default:
      return EFI_DEVICE_ERROR;
  }
}

}  // namespace Host::Storage
