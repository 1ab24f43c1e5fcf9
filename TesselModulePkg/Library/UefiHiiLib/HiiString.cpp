// Strings of a published package list, fetched in the best language.
#include <Guid/Guids.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLibServices.h>

#include "HiiLibInternal.h"

// Chooses one language for a string, then reads the string in that language into a pool buffer the
// caller frees. The choice weighs the languages the list offers against the requested one and the
// PlatformLang variable. The PoolPtr holders free the intermediate buffers as they go out of
// scope, and Release hands the result over on success.
EFI_STRING HiiFetchString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language) {
  ASSERT_TEXT(HiiHandle != NULL, "HiiHandle != ((void *) 0)");
  ASSERT(StringId != 0);
  if (HiiHandle == NULL || StringId == 0 || !HiiLibReady()) {
    return NULL;
  }

  PoolPtr<CHAR8> Supported(HiiListLanguages(HiiHandle));
  if (Supported.Get() == NULL) {
    return NULL;
  }
  PoolPtr<CHAR8> PlatformLanguage;
  UINTN PlatformLanguageSize = 0;
  ReadVariableAlloc(u"PlatformLang", &gEfiGlobalVariableGuid, (VOID **)PlatformLanguage.Out(),
                    &PlatformLanguageSize);
  // The variable comes from outside: only a properly ended string counts.
  const CHAR8 *PlatformCandidate = "";
  if (PlatformLanguage.Get() != NULL && PlatformLanguageSize != 0 &&
      AsciiStrnLenS(PlatformLanguage.Get(), PlatformLanguageSize) < PlatformLanguageSize) {
    PlatformCandidate = PlatformLanguage.Get();
  }
  // Candidates go in order of preference; the supported list closes them, so its first language is
  // the fallback, and NULL ends the arguments.
  PoolPtr<CHAR8> Best(PickBestLanguage(Supported.Get(), /* Iso639Language */ FALSE,
                                       Language != NULL ? Language : "", PlatformCandidate,
                                       Supported.Get(), (const CHAR8 *)NULL));
  if (Best.Get() == NULL) {
    return NULL;
  }
  UINTN StringSize = 0;
  EFI_STATUS Status = gHiiString->GetString(gHiiString, Best.Get(), HiiHandle, StringId, NULL,
                                            &StringSize, NULL);
  // An id with no text in Best ends here: no second language is tried.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  PoolPtr<CHAR16> String((EFI_STRING)PoolAllocZero(StringSize));
  if (String.Get() == NULL) {
    return NULL;
  }
  Status = gHiiString->GetString(gHiiString, Best.Get(), HiiHandle, StringId, String.Get(),
                                 &StringSize, NULL);
  return EFI_ERROR(Status) ? NULL : String.Release();
}
