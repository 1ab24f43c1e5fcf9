// The database of the HII stand-in, shared by its protocol files.
#pragma once

#include <Host/Hii.h>

namespace Host::Hii {

struct Registered {
  EFI_HII_HANDLE Handle;
  EFI_HANDLE DriverHandle;
  PackageList List;
};

// The registered list with this handle, or nullptr.
Registered *FindList(EFI_HII_HANDLE Handle);
// The string package of List whose primary language is Language (compared
// without regard to case), or nullptr.
StringPackage *FindLanguage(PackageList &List, const char *Language);

// Copies Text (NUL added) into Buffer of *Size bytes, two-pass style.
EFI_STATUS CopyOut(const void *Text, size_t Bytes, void *Buffer, UINTN *Size);

}  // namespace Host::Hii
