// Strings of a published package list, fetched in the best language.
#include <Guid/Guids.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLibServices.h>

#include "HiiLibInternal.h"

EFI_STRING HiiFetchString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language) {
  ASSERT_TEXT(HiiHandle != nullptr, "HiiHandle != ((void *) 0)");
  ASSERT(StringId != 0);
  if (HiiHandle == nullptr || StringId == 0 || !HiiLibReady()) {
    return nullptr;
  }

  CHAR8 *Supported = HiiListLanguages(HiiHandle);
  if (Supported == nullptr) {
    return nullptr;
  }
  CHAR8 *PlatformLanguage = nullptr;
  UINTN PlatformLanguageSize = 0;
  ReadVariableAlloc(u"PlatformLang", &gEfiGlobalVariableGuid, (VOID **)&PlatformLanguage,
                    &PlatformLanguageSize);
  // The variable comes from outside: only a properly ended string counts.
  const CHAR8 *PlatformCandidate = "";
  if (PlatformLanguage != nullptr && PlatformLanguageSize != 0 &&
      AsciiStrnLenS(PlatformLanguage, PlatformLanguageSize) < PlatformLanguageSize) {
    PlatformCandidate = PlatformLanguage;
  }
  CHAR8 *Best = PickBestLanguage(Supported, /* Iso639Language */ FALSE,
                                 Language != nullptr ? Language : "", PlatformCandidate, Supported,
                                 (const CHAR8 *)nullptr);

  EFI_STRING String = nullptr;
  if (Best != nullptr) {
    UINTN StringSize = 0;
    EFI_STATUS Status = gHiiString->GetString(gHiiString, Best, HiiHandle, StringId, nullptr,
                                              &StringSize, nullptr);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      String = (EFI_STRING)PoolAllocZero(StringSize);
      if (String != nullptr) {
        Status = gHiiString->GetString(gHiiString, Best, HiiHandle, StringId, String, &StringSize,
                                       nullptr);
        if (EFI_ERROR(Status)) {
          PoolFree(String);
          String = nullptr;
        }
      }
    }
    PoolFree(Best);
  }
  if (PlatformLanguage != nullptr) {
    PoolFree(PlatformLanguage);
  }
  PoolFree(Supported);
  return String;
}
