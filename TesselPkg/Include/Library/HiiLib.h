// Publishing HII package lists and fetching their strings in the best
// language, over the HII database and string protocols.
#pragma once

#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>
#include <Uefi.h>

// Locates the HII database and string protocols for this image; the image
// entry calls it once. EFI_NOT_FOUND when either is missing (the other
// routines then locate again on their next call).
EFI_STATUS HiiLibLocateProtocols(VOID);

// Publishes one package list headed by PackageListGuid and bound to
// DeviceHandle (may be NULL), made of the packages of every package array
// up to the NULL that ends the arguments. A package array is a UINT32 total
// length (these 4 bytes included) followed by packages. Returns the
// database's handle, or NULL when the arrays hold nothing, the list cannot
// be allocated or the database refuses it.
EFI_HII_HANDLE EFIAPI HiiPublishPackages(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...);

// Removes a published list; a NULL handle or a failure is an assertion.
VOID HiiUnpublishPackages(EFI_HII_HANDLE HiiHandle);

// A new pool ASCII string of the list's languages, ";"-separated; NULL on
// any failure.
CHAR8 *HiiListLanguages(EFI_HII_HANDLE HiiHandle);

// A new pool copy of string StringId in the best of Language (may be NULL),
// the "PlatformLang" variable and the list's first language; NULL when the
// list, the language or the string is missing, or out of memory.
EFI_STRING HiiFetchString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language);
