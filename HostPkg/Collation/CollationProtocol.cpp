// The collation protocol members over the rules, and the instances this
// platform installs.
#include <Host/Collation.h>
#include <Host/Services.h>

#include <list>
#include <memory>

namespace Host::Collation {
namespace {

// Puts the collation rules behind the UEFI collation protocols. The members deal with null
// pointers before calling the rules, which read their strings unchecked, and turn bool into
// BOOLEAN. Each installed protocol is backed by a heap record that holds the function table, the
// language string, the GUID and the handle. Install puts both protocol versions on one handle,
// InstallInstance puts one version on a handle of its own, and Reset withdraws the records before
// freeing them.
INTN EFIAPI MemberStriColl(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *Str1, CHAR16 *Str2) {
  if (Str1 == nullptr || Str2 == nullptr) {
    // No status to give: a missing string orders first.
    return Str1 == Str2 ? 0 : (Str1 == nullptr ? -1 : 1);
  }
  return StriColl(Str1, Str2);
}

BOOLEAN EFIAPI MemberMetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *String,
                                CHAR16 *Pattern) {
  if (String == nullptr || Pattern == nullptr) {
    return FALSE;
  }
  return MetaiMatch(String, Pattern) ? TRUE : FALSE;
}

// Works in place and maps one character to one, so the string keeps its length. A null string ends
// the loop at once.
VOID EFIAPI MemberStrLwr(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *Str) {
  for (; Str != nullptr && *Str != 0; Str++) {
    *Str = ToLower(*Str);
  }
}

VOID EFIAPI MemberStrUpr(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *Str) {
  for (; Str != nullptr && *Str != 0; Str++) {
    *Str = ToUpper(*Str);
  }
}

VOID EFIAPI MemberFatToStr(EFI_UNICODE_COLLATION_PROTOCOL *, UINTN FatSize, CHAR8 *Fat,
                           CHAR16 *String) {
  if (String == nullptr) {
    return;
  }
  // Without a FAT name the result is an empty string, so the caller does not read old contents.
  if (Fat == nullptr) {
    *String = 0;
    return;
  }
  // String needs room for FatSize characters and the NUL.
  FatToStr(FatSize, Fat, String);
}

// TRUE means that a character was replaced, not that the call succeeded: "a+b.txt" with FatSize 8
// gives A_BTXT and TRUE. No NUL is added, and unused bytes of Fat stay as they were.
BOOLEAN EFIAPI MemberStrToFat(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *String, UINTN FatSize,
                              CHAR8 *Fat) {
  if (String == nullptr || Fat == nullptr) {
    return FALSE;
  }
  return StrToFat(String, FatSize, Fat) ? TRUE : FALSE;
}

constexpr EFI_UNICODE_COLLATION_PROTOCOL kMembers = {
    MemberStriColl, MemberMetaiMatch, MemberStrLwr, MemberStrUpr,
    MemberFatToStr, MemberStrToFat,   nullptr,
};

struct Instance {
  EFI_UNICODE_COLLATION_PROTOCOL Protocol = kMembers;
  // The protocol's language pointer leads into this string, so it must not change or move while
  // installed.
  std::string Languages;
  EFI_HANDLE Handle = nullptr;
  EFI_GUID Guid;
};

// A list, so the protocol structures never move once installed.
std::list<std::unique_ptr<Instance>> gInstances;

Instance &NewInstance(Version Which, const std::string &Languages) {
  auto Made = std::make_unique<Instance>();
  Made->Languages = Languages;
  // Taken from the copy inside the record, already at its final address; the caller's string may
  // be gone later.
  Made->Protocol.SupportedLanguages = Made->Languages.data();
  Made->Guid = Which == Version::Two ? gEfiUnicodeCollation2ProtocolGuid
                                     : gEfiUnicodeCollationProtocolGuid;
  gInstances.push_back(std::move(Made));
  return *gInstances.back();
}

}  // namespace

EFI_HANDLE InstallInstance(Version Which, const std::string &Languages) {
  Instance &Made = NewInstance(Which, Languages);
  EFI_STATUS Status = Bs::InstallMultipleProtocolInterfaces(&Made.Handle, &Made.Guid,
                                                            &Made.Protocol, nullptr);
  // The failed record is the last in the list, so popping it leaves the earlier instances alone.
  if (EFI_ERROR(Status)) {
    gInstances.pop_back();
    return nullptr;
  }
  return Made.Handle;
}

EFI_HANDLE Install() {
  Instance &Two = NewInstance(Version::Two, "en");
  // The older protocol names languages by three-letter codes, the newer one by tags such as "en".
  Instance &One = NewInstance(Version::One, "eng");
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Bs::InstallMultipleProtocolInterfaces(&Handle, &Two.Guid, &Two.Protocol,
                                                            &One.Guid, &One.Protocol, nullptr);
  if (EFI_ERROR(Status)) {
    gInstances.pop_back();
    gInstances.pop_back();
    return nullptr;
  }
  // Both records keep the shared handle, because Reset uninstalls them one by one.
  Two.Handle = Handle;
  One.Handle = Handle;
  return Handle;
}

void Reset() {
  // After the core's own reset the handles are gone and this fails
  // harmlessly; before it, the instances must leave the database first.
  for (auto &Each : gInstances) {
    Bs::UninstallProtocolInterface(Each->Handle, &Each->Guid, &Each->Protocol);
  }
  gInstances.clear();
}

}  // namespace Host::Collation
