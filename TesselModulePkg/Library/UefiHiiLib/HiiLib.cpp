// Package lists: building one from the package arrays of an image and
// handing it to the HII database.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "HiiLibInternal.h"

// Joins the package arrays passed as variable arguments into one package list, registers it with
// the HII database, and removes it again by its handle. Publishing and removing both go through
// HiiLibReady first, which looks up the two shared protocol pointers while either is NULL. The
// list is built in a temporary pool buffer that is freed once the database has answered.
EFI_HII_DATABASE_PROTOCOL *gHiiDatabase;
EFI_HII_STRING_PROTOCOL *gHiiString;

namespace {

// Length 4 in the low three bytes, little-endian, then the type: the package is a bare header.
constexpr UINT8 kEndPackage[] = {0x04, 0x00, 0x00, EFI_HII_PACKAGE_END};
constexpr UINTN kArrayPrefixSize = sizeof(UINT32);

// The length field of a package array; arrays are built into the image,
// so a length below its own prefix is a build fault.
UINT32 HiiArrayLength(const UINT8 *Array) {
  UINT32 Length = LoadUnaligned32(Array);
  ASSERT(Length >= kArrayPrefixSize);
  return Length;
}

}  // namespace

// A failed lookup resets its pointer to NULL, so a later HiiLibReady tries again.
EFI_STATUS HiiLibLocateProtocols(VOID) {
  if (gBS == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = gBS->LocateProtocol((EFI_GUID *)&gEfiHiiDatabaseProtocolGuid, NULL,
                                          (VOID **)&gHiiDatabase);
  if (EFI_ERROR(Status)) {
    gHiiDatabase = NULL;
    return Status;
  }
  Status = gBS->LocateProtocol((EFI_GUID *)&gEfiHiiStringProtocolGuid, NULL, (VOID **)&gHiiString);
  if (EFI_ERROR(Status)) {
    gHiiString = NULL;
  }
  return Status;
}

BOOLEAN HiiLibReady(VOID) {
  if (gHiiDatabase == NULL || gHiiString == NULL) {
    HiiLibLocateProtocols();
  }
  return gHiiDatabase != NULL && gHiiString != NULL;
}

EFI_HII_HANDLE EFIAPI HiiPublishPackages(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...) {
  ASSERT_TEXT(PackageListGuid != NULL, "PackageListGuid != ((void *) 0)");
  if (PackageListGuid == NULL || !HiiLibReady()) {
    return NULL;
  }

  // Measure first: the list is one allocation.
  UINTN PackagesSize = 0;
  VA_LIST Arrays;
  VA_START(Arrays, DeviceHandle);
  for (const UINT8 *Array = VA_ARG(Arrays, const UINT8 *); Array != NULL;
       Array = VA_ARG(Arrays, const UINT8 *)) {
    UINT32 Length = HiiArrayLength(Array);
    // ASSERT can return or be compiled out, so the length is tested again: below 4 the subtraction
    // would wrap.
    if (Length < kArrayPrefixSize) {
      VA_END(Arrays);
      return NULL;
    }
    PackagesSize += Length - kArrayPrefixSize;
  }
  VA_END(Arrays);
  if (PackagesSize == 0) {
    return NULL;
  }
  // Arrays of 100 and 60 bytes carry 96 and 56 bytes of packages, so the list takes 20 + 152 + 4 =
  // 176.
  UINTN ListSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + PackagesSize + sizeof(kEndPackage);
  // PackageLength is a 32-bit field.
  if (ListSize > 0xFFFFFFFFu) {
    return NULL;
  }

  UINT8 *List = (UINT8 *)PoolAllocZero(ListSize);
  if (List == NULL) {
    return NULL;
  }
  EFI_HII_PACKAGE_LIST_HEADER *Header = (EFI_HII_PACKAGE_LIST_HEADER *)List;
  GuidCopy(&Header->PackageListGuid, PackageListGuid);
  Header->PackageLength = (UINT32)ListSize;
  UINT8 *Fill = List + sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  // The first walk used up the arguments, so the second starts over; it must add up the same
  // lengths, or Fill would miss the space left for the end package.
  VA_START(Arrays, DeviceHandle);
  for (const UINT8 *Array = VA_ARG(Arrays, const UINT8 *); Array != NULL;
       Array = VA_ARG(Arrays, const UINT8 *)) {
    UINT32 Length = HiiArrayLength(Array);
    MemCopy(Fill, Array + kArrayPrefixSize, Length - kArrayPrefixSize);
    Fill += Length - kArrayPrefixSize;
  }
  VA_END(Arrays);
  MemCopy(Fill, kEndPackage, sizeof(kEndPackage));

  EFI_HII_HANDLE Handle = NULL;
  EFI_STATUS Status = gHiiDatabase->NewPackageList(gHiiDatabase, Header, DeviceHandle, &Handle);
  // The database keeps a copy of its own.
  PoolFree(List);
  return EFI_ERROR(Status) ? NULL : Handle;
}

VOID HiiUnpublishPackages(EFI_HII_HANDLE HiiHandle) {
  ASSERT_TEXT(HiiHandle != NULL, "HiiHandle != ((void *) 0)");
  if (HiiHandle == NULL || !HiiLibReady()) {
    return;
  }
  EFI_STATUS Status = gHiiDatabase->RemovePackageList(gHiiDatabase, HiiHandle);
  ASSERT_EFI_ERROR(Status);
}
