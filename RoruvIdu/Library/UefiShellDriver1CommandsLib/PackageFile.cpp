// The checked walk of HII package-list files.
#include "PackageFile.h"

#include <Library/ByteReader.h>
#include <Library/DevicePathLib.h>

namespace {

// Walks a file of HII package lists laid end to end, checking lengths, end packages and device
// paths on the way. FileWalk cuts out one list at a time and ListCheck steps through its packages,
// handing valid device paths to an optional visitor. The same walk serves as a pure check when
// there is no visitor.
constexpr UINTN kListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr UINTN kPackageHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);

// One list, [0, List.Size()): its packages, the end package last.
PackageFileProblem ListCheck(const ByteReader &List, PACKAGE_PATH_VISIT Visit, UINTN ListOffset, VOID *Context,
                             BOOLEAN *Stop) {
  UINTN Offset = kListHeaderSize;
  for (;;) {
    if (!List.Contains(Offset, kPackageHeaderSize)) {
      // Ending exactly on a package boundary means the end package is absent; one to three
      // leftover bytes are a broken header.
      return Offset == List.Size() ? PackageFileProblem::NoEnd : PackageFileProblem::PackageLength;
    }
    UINT32 Header = List.Le32(Offset);
    // The low 24 bits are the length and the top 8 the type: 0x08000014 is type 8, 20 bytes long.
    UINT32 Length = Header & 0xFFFFFF;
    UINT8 Type = (UINT8)(Header >> 24);
    // A length below the header size must be refused, as zero would keep the loop on the same
    // package forever.
    if (Length < kPackageHeaderSize || !List.Contains(Offset, Length)) {
      return PackageFileProblem::PackageLength;
    }
    if (Type == EFI_HII_PACKAGE_END) {
      return Length == kPackageHeaderSize && Offset + Length == List.Size() ? PackageFileProblem::None
                                                                            : PackageFileProblem::NoEnd;
    }
    if (Type == EFI_HII_PACKAGE_DEVICE_PATH) {
      const UINT8 *Path = List.At(Offset + kPackageHeaderSize, Length - kPackageHeaderSize);
      if (Path == NULL || !DevicePathIsValid(Path, Length - kPackageHeaderSize)) {
        return PackageFileProblem::DevicePath;
      }
      // After a visitor returns FALSE, the rest of this list is still checked but no longer
      // visited, and FileWalk starts no further list.
      if (Visit != NULL && !*Stop &&
          !Visit(ListOffset, (UINT32)List.Size(), (const EFI_DEVICE_PATH_PROTOCOL *)Path, Context)) {
        *Stop = TRUE;
      }
    }
    Offset += Length;
  }
}

PackageFileProblem FileWalk(const UINT8 *Data, UINTN Size, PACKAGE_PATH_VISIT Visit, VOID *Context) {
  ByteReader File(Data, Size);
  if (Size == 0) {
    return PackageFileProblem::Truncated;
  }
  BOOLEAN Stop = FALSE;
  UINTN Offset = 0;
  while (Offset < Size && !Stop) {
    if (!File.Contains(Offset, kListHeaderSize)) {
      return PackageFileProblem::Truncated;
    }
    // The length follows the list's 16-byte GUID and includes the header.
    UINT32 Length = File.Le32(Offset + 16);
    if (Length < kListHeaderSize || !File.Contains(Offset, Length)) {
      return PackageFileProblem::ListLength;
    }
    PackageFileProblem Problem = ListCheck(File.Sub(Offset, Length), Visit, Offset, Context, &Stop);
    if (Problem != PackageFileProblem::None) {
      return Problem;
    }
    Offset += Length;
  }
  return PackageFileProblem::None;
}

}  // namespace

PackageFileProblem PackageFileCheck(const UINT8 *Data, UINTN Size) { return FileWalk(Data, Size, NULL, NULL); }

// Drops the walk's result, and visits made before a fault is met have already happened, so callers
// that need all or nothing run PackageFileCheck first.
VOID PackageFileDevicePaths(const UINT8 *Data, UINTN Size, PACKAGE_PATH_VISIT Visit, VOID *Context) {
  FileWalk(Data, Size, Visit, Context);
}
