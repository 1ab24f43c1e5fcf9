// The HII string protocol over the decoded string packages of the database.
#include <Guid/Guids.h>
#include <Host/Hii.h>
#include <Host/Services.h>

#include "HiiInternal.h"

#include <cstring>

namespace Host::Hii {

namespace {

// Ids of a list are shared by all its languages.
EFI_STRING_ID LastIdOf(const PackageList &List) {
  // Stays 0 for a list without string packages, which makes 1 the first id handed out.
  EFI_STRING_ID Last = 0;
  for (const Package &Each : List.Packages) {
    if (Each.IsString && Each.Strings.LastId > Last) Last = Each.Strings.LastId;
  }
  return Last;
}

// Tells an id that has text in some language from one that is merely reserved or unknown.
// StrGetString picks its error code by this.
bool IdHasString(const PackageList &List, EFI_STRING_ID Id) {
  for (const Package &Each : List.Packages) {
    if (Each.IsString && Each.Strings.Strings.count(Id) != 0) return true;
  }
  return false;
}

// Text over the limit is cut there, not refused.
std::u16string TextOf(const CHAR16 *String) {
  std::u16string Text;
  // Bounded like every string the platform takes from an image.
  for (size_t Index = 0; String[Index] != 0 && Index < 1000000; Index++) Text.push_back(String[Index]);
  return Text;
}

// A package's length field has 24 bits; a change that would not fit is
// refused rather than exported wrongly.
constexpr size_t kMaxPackageLength = 0xFFFFFF;

// Bounds from above the size EncodeStringPackage would give the package once Id holds Text. It
// must be kept in step with the encoder, since callers rely on it before they store a string.
bool FitsWith(const StringPackage &Package, EFI_STRING_ID Id, const std::u16string &Text) {
  // The two single bytes are the tag's terminating zero and the end block.
  size_t Size = EFI_HII_STRING_PACKAGE_HDR_FIXED_SIZE + Package.Language.size() + 1 + 1;
  for (const auto &[Each, Old] : Package.Strings) {
    // The old text of Id is left out because Text replaces it. A 10-character string counts 3 + 1
    // + 22 = 26 bytes: skip block, type byte, and text with its zero.
    if (Each != Id) Size += 3 + 1 + (Old.size() + 1) * 2;  // a skip before it, at most
  }
  // The last 3 bytes allow for a trailing skip up to LastId.
  Size += 3 + 1 + (Text.size() + 1) * 2 + 3;
  return Size <= kMaxPackageLength;
}

// The size counts the terminating zero, so an empty list still takes one byte.
EFI_STATUS CopyLanguages(const std::string &Text, CHAR8 *Buffer, UINTN *Size) {
  return CopyOut(Text.c_str(), Text.size() + 1, Buffer, Size);
}

// Works out the ids and builds any new package on the side, then commits. A refusal therefore
// leaves both the list and StringId as they were.
EFI_STATUS EFIAPI StrNewString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                               EFI_STRING_ID *StringId, const CHAR8 *Language, const CHAR16 *LanguageName,
                               const EFI_STRING String, const EFI_FONT_INFO *StringFontInfo) {
  if (This == nullptr || StringId == nullptr || Language == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A string package carries one language tag, and one without a tag does
  // not read back: a list of tags or no tag at all names no package.
  if (Language[0] == '\0' || std::strchr(Language, ';') != nullptr) return EFI_INVALID_PARAMETER;
  Registered *Found = FindList(PackageList);
  if (Found == nullptr) return EFI_NOT_FOUND;
  // Everything is checked before the list changes.
  StringPackage *Target = FindLanguage(Found->List, Language);
  bool NewLanguage = Target == nullptr;
  // LanguageName matters only when this call creates the language; for an existing one it is
  // ignored.
  bool NamesLanguage = NewLanguage && LanguageName != nullptr;
  // The next id follows the highest one in any language, not just in Target. With Last at 7, a
  // string in a known language gets 8; a new language with a name takes 8 for the name and 9 for
  // the string.
  UINT32 Last = LastIdOf(Found->List);
  UINT32 NameId = NamesLanguage ? Last + 1 : 0;
  UINT32 Id = Last + 1 + (NamesLanguage ? 1 : 0);
  // The sum is kept in 32 bits so that passing 65535 shows here instead of wrapping to a low id
  // already in use.
  if (Id > 0xFFFF) return EFI_OUT_OF_RESOURCES;
  std::u16string Text = TextOf(String);
  StringPackage Made;
  if (NewLanguage) {
    Made.Language = Language;
    Made.LanguageWindow.assign(16, u'\0');
    if (NamesLanguage) {
      Made.Strings[(EFI_STRING_ID)NameId] = TextOf(LanguageName);
      Made.LanguageName = (EFI_STRING_ID)NameId;
    }
  }
  // Made already holds the language name at this point, so its size is counted too.
  if (!FitsWith(NewLanguage ? Made : *Target, (EFI_STRING_ID)Id, Text)) return EFI_OUT_OF_RESOURCES;

  if (NewLanguage) {
    Package Added;
    Added.Type = EFI_HII_PACKAGE_STRINGS;
    Added.IsString = true;
    Added.Strings = std::move(Made);
    Found->List.Packages.push_back(std::move(Added));
    // Made has been moved from, so Target must point at the package now in the list.
    Target = &Found->List.Packages.back().Strings;
  }
  Target->Strings[(EFI_STRING_ID)Id] = std::move(Text);
  // The id is reserved in every language.
  for (Package &Each : Found->List.Packages) {
    if (Each.IsString) Each.Strings.LastId = (EFI_STRING_ID)Id;
  }
  *StringId = Id;
  return EFI_SUCCESS;
}

// A missing text has two causes with different codes: EFI_INVALID_LANGUAGE when another language
// has the id, EFI_NOT_FOUND when none does.
EFI_STATUS EFIAPI StrGetString(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language,
                               EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, EFI_STRING String,
                               UINTN *StringSize, EFI_FONT_INFO **StringFontInfo) {
  if (This == nullptr || Language == nullptr || StringId == 0 || StringSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A null buffer is accepted only with a size of 0, the form a caller uses to ask for the size.
  if (String == nullptr && *StringSize != 0) return EFI_INVALID_PARAMETER;
  Registered *Found = FindList(PackageList);
  if (Found == nullptr) return EFI_NOT_FOUND;
  StringPackage *Target = FindLanguage(Found->List, Language);
  const std::u16string *Text = nullptr;
  if (Target != nullptr) {
    auto Entry = Target->Strings.find(StringId);
    if (Entry != Target->Strings.end()) Text = &Entry->second;
  }
  if (Text == nullptr) {
    return IdHasString(Found->List, StringId) ? EFI_INVALID_LANGUAGE : EFI_NOT_FOUND;
  }
  // Fonts are not kept with the strings, so a caller that asks for one gets null.
  if (StringFontInfo != nullptr) *StringFontInfo = nullptr;
  // The size is in bytes and includes the terminating zero: a text of 2 characters needs 6 bytes.
  return CopyOut(Text->c_str(), (Text->size() + 1) * sizeof(CHAR16), String, StringSize);
}

// Replaces a text, or adds the translation of an id that another language already has. It makes
// neither new ids nor new languages.
EFI_STATUS EFIAPI StrSetString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                               EFI_STRING_ID StringId, const CHAR8 *Language, const EFI_STRING String,
                               const EFI_FONT_INFO *StringFontInfo) {
  if (This == nullptr || Language == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  Registered *Found = FindList(PackageList);
  if (Found == nullptr) return EFI_NOT_FOUND;
  StringPackage *Target = FindLanguage(Found->List, Language);
  // The limit is the list's highest id, not Target's, so a language that lacks this id can still
  // receive it.
  if (Target == nullptr || StringId == 0 || StringId > LastIdOf(Found->List)) return EFI_NOT_FOUND;
  std::u16string Text = TextOf(String);
  if (!FitsWith(*Target, StringId, Text)) return EFI_OUT_OF_RESOURCES;
  Target->Strings[StringId] = std::move(Text);
  // Decoded packages of one list may end at different ids. LastId must not fall below a stored id,
  // as both the encoder and LastIdOf depend on it.
  if (StringId > Target->LastId) Target->LastId = StringId;
  return EFI_SUCCESS;
}

// Lists the first tag of each string package, in list order. Packages tagged "en-US;en" and
// "fr-FR" give "en-US;fr-FR".
EFI_STATUS EFIAPI StrGetLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                  CHAR8 *Languages, UINTN *LanguagesSize) {
  if (This == nullptr || LanguagesSize == nullptr) return EFI_INVALID_PARAMETER;
  if (Languages == nullptr && *LanguagesSize != 0) return EFI_INVALID_PARAMETER;
  Registered *Found = FindList(PackageList);
  if (Found == nullptr) return EFI_NOT_FOUND;
  std::string Text;
  for (const Package &Each : Found->List.Packages) {
    if (!Each.IsString) continue;
    // Written only between tags, so the list neither starts nor ends with a separator.
    if (!Text.empty()) Text += ';';
    Text += PrimaryLanguage(Each.Strings);
  }
  return CopyLanguages(Text, Languages, LanguagesSize);
}

// Returns what follows the first tag: "en;fr;de" gives "fr;de". A package with a single tag, such
// as any that StrNewString makes, gives an empty string and not an error.
EFI_STATUS EFIAPI StrGetSecondaryLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                           const CHAR8 *PrimaryLanguageTag, CHAR8 *SecondaryLanguages,
                                           UINTN *SecondaryLanguagesSize) {
  if (This == nullptr || PrimaryLanguageTag == nullptr || SecondaryLanguagesSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (SecondaryLanguages == nullptr && *SecondaryLanguagesSize != 0) return EFI_INVALID_PARAMETER;
  Registered *Found = FindList(PackageList);
  if (Found == nullptr) return EFI_NOT_FOUND;
  StringPackage *Target = FindLanguage(Found->List, PrimaryLanguageTag);
  if (Target == nullptr) return EFI_INVALID_LANGUAGE;
  size_t Separator = Target->Language.find(';');
  std::string Text = Separator == std::string::npos ? std::string() : Target->Language.substr(Separator + 1);
  return CopyLanguages(Text, SecondaryLanguages, SecondaryLanguagesSize);
}

}  // namespace

// The initializers are positional, so their order must match the members of the protocol
// structure.
constexpr EFI_HII_STRING_PROTOCOL kStringProtocol = {StrNewString, StrGetString, StrSetString,
                                                     StrGetLanguages, StrGetSecondaryLanguages};

EFI_STATUS SetPlatformLanguage(const std::string &Tag) {
  std::vector<CHAR8> Data(Tag.begin(), Tag.end());
  // The terminating zero is stored as part of the variable: "en" takes 3 bytes.
  Data.push_back('\0');
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  // The non-volatile attribute asks for the value to outlive a reset, and runtime access needs
  // boot service access set along with it.
  return Rt::SetVariable((CHAR16 *)u"PlatformLang", &Guid,
                         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                             EFI_VARIABLE_RUNTIME_ACCESS,
                         Data.size(), Data.data());
}

}  // namespace Host::Hii
