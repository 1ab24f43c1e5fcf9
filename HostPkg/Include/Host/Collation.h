// Unicode collation stand-in: case-insensitive comparison, wild-card
// matching and FAT 8.3 conversions for English text, offered as the
// collation protocol in its two versions. The rules work on the Latin-1
// range: letters there change case, every other character stays itself.
#pragma once

#include <Protocol/UnicodeCollation.h>
#include <Uefi.h>

#include <string>

namespace Host::Collation {

enum class Version { One, Two };

// Installs both versions on one new handle, as a firmware's collation
// driver does: version 2 with the languages "en", version 1 with "eng".
// Returns the handle, or nullptr when the protocols cannot be installed.
EFI_HANDLE Install();

// Installs one instance of Which on a new handle, naming the ';'-separated
// Languages (RFC 4646 tags for version 2, ISO 639-2 codes for version 1).
// Several instances with different languages may live side by side.
EFI_HANDLE InstallInstance(Version Which, const std::string &Languages);

// Uninstalls and frees every instance.
void Reset();

// The rules behind the members.
CHAR16 ToUpper(CHAR16 Char);
CHAR16 ToLower(CHAR16 Char);
INTN StriColl(const CHAR16 *First, const CHAR16 *Second);
// '*' any run of characters, '?' any one, "[set]" one character of the set,
// which holds single characters and ranges ("[a-cx]"). There is no escape
// character: a '*', '?' or '[' stands for itself inside a set ("[*]"), and
// a ']' right after the '[' belongs to the set. A set without its ']'
// matches nothing.
bool MetaiMatch(const CHAR16 *String, const CHAR16 *Pattern);
// FatSize bytes of Fat (fewer when a NUL comes first) as a NUL-terminated
// string; String must hold FatSize + 1 characters.
void FatToStr(UINTN FatSize, const CHAR8 *Fat, CHAR16 *String);
// String in upper case as FAT bytes, at most FatSize, without the '.' and
// ' ' that 8.3 entries do not store. Characters FAT cannot hold become '_';
// returns true when that happened.
bool StrToFat(const CHAR16 *String, UINTN FatSize, CHAR8 *Fat);

}  // namespace Host::Collation
