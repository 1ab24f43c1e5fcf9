// The languages of a published package list.
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>

#include "HiiLibInternal.h"

// Returns the languages of a package list as one pool string, which the caller frees with
// PoolFree. The string protocol is asked twice, first without a buffer to learn the size and then
// for the text itself.
CHAR8 *HiiListLanguages(EFI_HII_HANDLE HiiHandle) {
  ASSERT_TEXT(HiiHandle != NULL, "HiiHandle != ((void *) 0)");
  if (HiiHandle == NULL || !HiiLibReady()) {
    return NULL;
  }
  UINTN Size = 0;
  EFI_STATUS Status = gHiiString->GetLanguages(gHiiString, HiiHandle, NULL, &Size);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  CHAR8 *Languages = (CHAR8 *)PoolAllocZero(Size);
  if (Languages == NULL) {
    return NULL;
  }
  Status = gHiiString->GetLanguages(gHiiString, HiiHandle, Languages, &Size);
  if (EFI_ERROR(Status)) {
    PoolFree(Languages);
    return NULL;
  }
  return Languages;
}
