// HII package-list files as drvcfg reads and writes them: a run of package
// lists, each a 20-byte header (the list's GUID and its length, header
// included) followed by packages (a 24-bit length, header included, and an
// 8-bit type), the last of them the end package.
#pragma once

#include <Uefi.h>

#include <Protocol/DevicePath.h>
#include <Protocol/HiiPackages.h>

// Why a buffer is not a file of package lists, in the order the checks run.
enum class PackageFileProblem {
  None,
  Truncated,      // no bytes, or too few left for a list header
  ListLength,     // a list shorter than its header or longer than what is left
  PackageLength,  // a package header cut off, or a package shorter than its header or past its list
  NoEnd,          // a list without its end package, or with bytes after it
  DevicePath,     // a device-path package whose path is not whole inside it
};

// Checks every list, package and device path of Data (Size bytes) before
// any of it is used.
PackageFileProblem PackageFileCheck(const UINT8 *Data, UINTN Size);

// Calls Visit for each device-path package of a buffer that passed
// PackageFileCheck, with the list it is in (its offset and length in Data)
// and its path, in order, until Visit returns FALSE.
typedef BOOLEAN (*PACKAGE_PATH_VISIT)(UINTN ListOffset, UINT32 ListLength, const EFI_DEVICE_PATH_PROTOCOL *Path,
                                      VOID *Context);
VOID PackageFileDevicePaths(const UINT8 *Data, UINTN Size, PACKAGE_PATH_VISIT Visit, VOID *Context);
