// The languages of a published package list.
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>

#include "HiiLibInternal.h"

CHAR8 *HiiListLanguages(EFI_HII_HANDLE HiiHandle) {
  ASSERT_TEXT(HiiHandle != nullptr, "HiiHandle != ((void *) 0)");
  if (HiiHandle == nullptr || !HiiLibReady()) {
    return nullptr;
  }
  UINTN Size = 0;
  EFI_STATUS Status = gHiiString->GetLanguages(gHiiString, HiiHandle, nullptr, &Size);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  CHAR8 *Languages = (CHAR8 *)PoolAllocZero(Size);
  if (Languages == nullptr) {
    return nullptr;
  }
  Status = gHiiString->GetLanguages(gHiiString, HiiHandle, Languages, &Size);
  if (EFI_ERROR(Status)) {
    PoolFree(Languages);
    return nullptr;
  }
  return Languages;
}
