// The HII stand-in: the HII database and string protocols over string
// packages in the UEFI format, and the configuration routing, font and
// image protocols, which are only there to be located.
#pragma once

#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>
#include <Uefi.h>

#include <map>
#include <string>
#include <vector>

namespace Host::Hii {

// Installs the HII protocols on a new handle: all five, or all but
// configuration routing. StartPlatform calls it.
enum class ConfigRouting { Installed, Absent };
void Install(ConfigRouting Routing = ConfigRouting::Installed);
// Forgets every package list.
void Reset();

// Sets the "PlatformLang" global variable (boot-service, runtime access,
// non-volatile) to Tag; the runner's --lang option.
EFI_STATUS SetPlatformLanguage(const std::string &Tag);

// One string package, decoded. Ids without a string in this language
// (skipped) are absent from Strings.
struct StringPackage {
  std::string Language;  // the whole field: primary tag, then ";"-separated secondary ones
  std::u16string LanguageWindow;  // 16 characters
  EFI_STRING_ID LanguageName = 0;
  std::map<EFI_STRING_ID, std::u16string> Strings;
  EFI_STRING_ID LastId = 0;  // the highest id the package gives out
};

// A package of a list: string packages decoded, the others kept as bytes.
struct Package {
  UINT8 Type = 0;
  std::vector<UINT8> Bytes;  // header included; empty for string packages
  bool IsString = false;
  StringPackage Strings;
};

struct PackageList {
  EFI_GUID Guid{};
  std::vector<Package> Packages;  // without the end package
};

// Reads one string package (header included); false with a reason when any
// part of it is malformed or of a form this stand-in does not decode.
bool ParseStringPackage(const UINT8 *Data, size_t Size, StringPackage &Out, std::string &Problem);
// Reads a whole package list of Size bytes; PackageLength must equal Size.
bool ParsePackageList(const UINT8 *Data, size_t Size, PackageList &Out, std::string &Problem);
// The UEFI bytes of a decoded string package: UCS-2 string blocks, skips for
// the missing ids, the end block.
std::vector<UINT8> EncodeStringPackage(const StringPackage &Package);
std::vector<UINT8> EncodePackageList(const PackageList &List);

// The primary language of a package: its Language field up to the first ';'.
std::string PrimaryLanguage(const StringPackage &Package);

// Protocol members as ordinary functions, for the protocol tables and tests.
EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *List, EFI_HANDLE DriverHandle,
                          EFI_HII_HANDLE *Handle);
EFI_STATUS RemovePackageList(EFI_HII_HANDLE Handle);
// Replaces, in the list registered as Handle, every package of a type that
// List carries (for GUID packages, of the same GUID) by List's packages.
// EFI_NOT_FOUND for an unknown Handle; EFI_INVALID_PARAMETER for a List
// that is missing or does not parse (the registered list is then unchanged).
EFI_STATUS UpdatePackageList(EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER *List);
// All lists currently registered, in registration order.
std::vector<EFI_HII_HANDLE> Handles();

extern const EFI_HII_DATABASE_PROTOCOL kDatabaseProtocol;
extern const EFI_HII_STRING_PROTOCOL kStringProtocol;

}  // namespace Host::Hii
