// Sorting device paths by their text, and the case-insensitive string
// order, both through the platform's Unicode collation protocol.
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/UnicodeCollation.h>

#include "UefiSortLibInternal.h"

namespace {

// Found on first use and kept for the life of the image.
EFI_UNICODE_COLLATION_PROTOCOL *gCollation = NULL;
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *gPathToText = NULL;

// A failed lookup asserts but stores nothing, so the next call tries again. The comparison
// functions turn the NULL into a result of 0, which makes the entries they compare count as equal.
EFI_UNICODE_COLLATION_PROTOCOL *Collation() {
  if (gCollation == NULL) {
    VOID *Interface = NULL;
    EFI_STATUS Status =
        gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiUnicodeCollation2ProtocolGuid), NULL, &Interface);
    ASSERT_EFI_ERROR(Status);
    if (!EFI_ERROR(Status)) {
      gCollation = (EFI_UNICODE_COLLATION_PROTOCOL *)Interface;
    }
  }
  return gCollation;
}

// The path's text as new pool, or NULL when the to-text protocol is absent
// or the conversion fails.
CHAR16 *PathText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (gPathToText == NULL) {
    VOID *Interface = NULL;
    if (EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiDevicePathToTextProtocolGuid), NULL,
                                      &Interface))) {
      return NULL;
    }
    gPathToText = (EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *)Interface;
  }
  // With both flags FALSE the text is the full form rather than the shortened display form, so
  // paths that differ in a detail the short form may drop still get different texts.
  return gPathToText->ConvertDevicePathToText(Path, /* DisplayOnly */ FALSE, /* AllowShortcuts */ FALSE);
}

}  // namespace

VOID SortLibForgetProtocols(VOID) {
  gCollation = NULL;
  gPathToText = NULL;
}

// Count is a number of elements, not bytes. Each element is a pointer to a device path, so sorting
// reorders the pointers and leaves the paths where they are.
VOID SortBuffer(VOID *BufferToSort, UINTN Count) {
  ASSERT(BufferToSort != ((void *) 0));
  if (BufferToSort == NULL) {
    return;
  }
  // Scratch room for a single element, here one pointer, which QuickSortRange needs while it
  // exchanges entries.
  VOID *Buffer = PoolAllocZero(sizeof(EFI_DEVICE_PATH_PROTOCOL *));
  ASSERT(Buffer != ((void *) 0));
  if (Buffer == NULL) {
    return;
  }
  QuickSortRange(BufferToSort, Count, sizeof(EFI_DEVICE_PATH_PROTOCOL *), DevicePathOrder, Buffer);
  PoolFree(Buffer);
}

// Both arguments point at array elements, which are themselves pointers, hence the extra
// dereference. A NULL path sorts before a set one, and two NULL paths are equal.
INTN EFIAPI DevicePathOrder(const VOID *Buffer1, const VOID *Buffer2) {
  const EFI_DEVICE_PATH_PROTOCOL *Path1 = *(EFI_DEVICE_PATH_PROTOCOL *const *)Buffer1;
  const EFI_DEVICE_PATH_PROTOCOL *Path2 = *(EFI_DEVICE_PATH_PROTOCOL *const *)Buffer2;
  if (Path1 == NULL) {
    return Path2 == NULL ? 0 : -1;
  }
  if (Path2 == NULL) {
    return 1;
  }

  // Fetched before either text is made, so the early return has no pool to free.
  EFI_UNICODE_COLLATION_PROTOCOL *Protocol = Collation();
  if (Protocol == NULL) {
    return 0;
  }
  CHAR16 *Text1 = PathText(Path1);
  CHAR16 *Text2 = PathText(Path2);
  INTN Result;
  if (Text1 == NULL) {
    Result = -1;
  } else if (Text2 == NULL) {
    Result = 1;
  } else {
    Result = Protocol->StriColl(Protocol, Text1, Text2);
  }
  if (Text1 != NULL) {
    PoolFree(Text1);
  }
  if (Text2 != NULL) {
    PoolFree(Text2);
  }
  return Result;
}

// As in DevicePathOrder, the arguments are the addresses of string pointers. Both strings must be
// set, since they go to StriColl unchecked; "Boot" and "BOOT" compare as 0.
INTN EFIAPI StrOrderNoCase(const VOID *Buffer1, const VOID *Buffer2) {
  EFI_UNICODE_COLLATION_PROTOCOL *Protocol = Collation();
  if (Protocol == NULL) {
    return 0;
  }
  return Protocol->StriColl(Protocol, *(CHAR16 *const *)Buffer1, *(CHAR16 *const *)Buffer2);
}
