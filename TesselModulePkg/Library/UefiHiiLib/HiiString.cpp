// Strings of a published package list, fetched in the best language.
#include <Guid/Guids.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLibServices.h>

#include "HiiLibInternal.h"

EFI_STRING HiiFetchString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language) {
  ASSERT_TEXT(HiiHandle != NULL, "HiiHandle != ((void *) 0)");
  ASSERT(StringId != 0);
  if (HiiHandle == NULL || StringId == 0 || !HiiLibReady()) {
    return NULL;
  }

  CHAR8 *Supported = HiiListLanguages(HiiHandle);
  if (Supported == NULL) {
    return NULL;
  }
  CHAR8 *PlatformLanguage = NULL;
  UINTN PlatformLanguageSize = 0;
  ReadVariableAlloc(u"PlatformLang", &gEfiGlobalVariableGuid, (VOID **)&PlatformLanguage,
                    &PlatformLanguageSize);
  // The variable comes from outside: only a properly ended string counts.
  const CHAR8 *PlatformCandidate = "";
  if (PlatformLanguage != NULL && PlatformLanguageSize != 0 &&
      AsciiStrnLenS(PlatformLanguage, PlatformLanguageSize) < PlatformLanguageSize) {
    PlatformCandidate = PlatformLanguage;
  }
  CHAR8 *Best = PickBestLanguage(Supported, /* Iso639Language */ FALSE,
                                 Language != NULL ? Language : "", PlatformCandidate, Supported,
                                 (const CHAR8 *)NULL);

  EFI_STRING String = NULL;
  if (Best != NULL) {
    UINTN StringSize = 0;
    EFI_STATUS Status = gHiiString->GetString(gHiiString, Best, HiiHandle, StringId, NULL,
                                              &StringSize, NULL);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      String = (EFI_STRING)PoolAllocZero(StringSize);
      if (String != NULL) {
        Status = gHiiString->GetString(gHiiString, Best, HiiHandle, StringId, String, &StringSize,
                                       NULL);
        if (EFI_ERROR(Status)) {
          PoolFree(String);
          String = NULL;
        }
      }
    }
    PoolFree(Best);
  }
  if (PlatformLanguage != NULL) {
    PoolFree(PlatformLanguage);
  }
  PoolFree(Supported);
  return String;
}
