// Driver names through the component name protocols, in the best of the
// driver's languages: version 2 lists RFC 4646 tags ("en-US;fr"), version 1
// runs of ISO 639-2 codes ("engfra"), so each gets its own choice.
#include "HandleDbInternal.h"

#include <Guid/Guids.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibServices.h>
#include <Protocol/ComponentName.h>

namespace {

using namespace HandleDb;

enum class LanguageForm { Rfc4646, Iso639 };

// A global language variable as a terminated pool string; NULL when it is
// missing or empty. Its bytes come from whoever wrote it, so a missing
// terminator is supplied rather than trusted.
CHAR8 *LanguageVariable(const CHAR16 *Name) {
  VOID *Value = NULL;
  UINTN Size = 0;
  if (EFI_ERROR(ReadVariableAlloc(Name, &gEfiGlobalVariableGuid, &Value, &Size)) || Value == NULL) {
    return NULL;
  }
  PoolPtr<CHAR8> Raw((CHAR8 *)Value);
  UINTN Length = AsciiStrnLenS(Raw.Get(), Size);
  if (Length == 0) {
    return NULL;
  }
  auto *Text = (CHAR8 *)PoolAlloc(Length + 1);
  if (Text == NULL) {
    return NULL;
  }
  MemCopy(Text, Raw.Get(), Length);
  Text[Length] = '\0';
  return Text;
}

CHAR8 *LanguagePick(const CHAR8 *Supported, const CHAR8 *Language, LanguageForm Form) {
  if (Supported == NULL || *Supported == '\0') {
    return NULL;
  }
  BOOLEAN Iso639 = Form == LanguageForm::Iso639;
  PoolPtr<CHAR8> Platform(LanguageVariable(Iso639 ? u"Lang" : u"PlatformLang"));
  // The supported list itself comes last: its first entry is the fallback.
  return PickBestLanguage(Supported, Iso639 ? 1 : 0, Language != NULL ? Language : "",
                          Platform.Get() != NULL ? Platform.Get() : "", Supported, (const CHAR8 *)NULL);
}

CHAR16 *DriverNameFrom(EFI_HANDLE DriverHandle, const EFI_GUID &Protocol, const CHAR8 *Language, LanguageForm Form) {
  EFI_COMPONENT_NAME2_PROTOCOL *Names = NULL;
  if (EFI_ERROR(gBS->OpenProtocol(DriverHandle, (EFI_GUID *)&Protocol, (VOID **)&Names, gImageHandle, NULL,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      Names == NULL || Names->GetDriverName == NULL) {
    return NULL;
  }
  PoolPtr<CHAR8> Best(LanguagePick(Names->SupportedLanguages, Language, Form));
  // A driver cannot answer without a language.
  if (Best.Get() == NULL) {
    return NULL;
  }
  CHAR16 *Name = NULL;
  if (EFI_ERROR(Names->GetDriverName(Names, Best.Get(), &Name))) {
    return NULL;
  }
  return Name;
}

}  // namespace

CHAR8 *HandleDbPickLanguage(const CHAR8 *SupportedLanguages, const CHAR8 *Language) {
  return LanguagePick(SupportedLanguages, Language, LanguageForm::Rfc4646);
}

CHAR8 *HandleDbPickIso639Language(const CHAR8 *SupportedLanguages, const CHAR8 *Language) {
  return LanguagePick(SupportedLanguages, Language, LanguageForm::Iso639);
}

CHAR16 *HandleDbDriverName(EFI_HANDLE DriverHandle, const CHAR8 *Language) {
  if (DriverHandle == NULL) {
    return NULL;
  }
  CHAR16 *Name = DriverNameFrom(DriverHandle, gEfiComponentName2ProtocolGuid, Language, LanguageForm::Rfc4646);
  if (Name == NULL) {
    Name = DriverNameFrom(DriverHandle, gEfiComponentNameProtocolGuid, Language, LanguageForm::Iso639);
  }
  return Name;
}
