// Publishing package lists and fetching strings through the host
// platform's HII database and string protocols.
#include <Guid/Guids.h>
#include <Host/Hii.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Host/Services.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Uefi.h>

#include <gtest/gtest.h>

#include <LibraryTest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DebugLibInternal.h"
#include "HiiLibTestStrings.h"

namespace {

using namespace Host;

// Builds package arrays in memory, publishes them through the library and checks what the host
// database then holds and what strings come back. The helpers go from packages to arrays:
// RawPackage and Strings make packages, PackageArray puts the length prefix in front, and the
// fixture publishes, exports and fetches. The fixture looks the protocols up before a test body
// runs, so the allocation counts in the tests start at the library call itself. Lists are
// published under one GUID and told apart by handle.
constexpr EFI_GUID kListGuid = {0x5E1F0A11, 0x7D2C, 0x4B8E, {0x9A, 0x01, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};

// A package array as a build puts it into an image: its total length, then
// the packages.
std::vector<UINT8> PackageArray(const std::vector<UINT8> &Packages) {
  std::vector<UINT8> Array(4);
  UINT32 Length = (UINT32)(Packages.size() + 4);
  std::memcpy(Array.data(), &Length, 4);
  Array.insert(Array.end(), Packages.begin(), Packages.end());
  return Array;
}

// The header packs the length into the low 24 bits and the type into the top 8, so a length of 96
// starts with byte 0x60. Length must be at least 4 to hold that header; the rest is filler.
std::vector<UINT8> RawPackage(UINT8 Type, size_t Length) {
  std::vector<UINT8> Package(Length, 0xA5);
  UINT32 Header = (UINT32)Length | ((UINT32)Type << 24);
  std::memcpy(Package.data(), &Header, 4);
  return Package;
}

// Ids count from 1 in the order of Texts. An empty text uses up its id without storing a string,
// which is how a language gets a gap: {"Bonjour", ""} defines id 1 and leaves id 2 without text,
// with LastId 2.
std::vector<UINT8> Strings(const char *Language, std::vector<std::u16string> Texts) {
  Hii::StringPackage Package;
  Package.Language = Language;
  Package.LanguageWindow.assign(16, u'\0');
  EFI_STRING_ID Id = 1;
  for (auto &Text : Texts) {
    if (!Text.empty()) Package.Strings[Id] = Text;
    Package.LastId = Id++;
  }
  return Hii::EncodeStringPackage(Package);
}

class HiiLib : public LibraryTest {
 protected:
  void SetUp() override {
    // The platform installs the HII protocols as it starts.
    LibraryTest::SetUp();
    DebugPortForgetProbe();
    // HiiLibReady keeps pointers it already has, so the lookup is made explicitly here to take the
    // protocols of the platform just started.
    ASSERT_EQ(HiiLibLocateProtocols(), EFI_SUCCESS);
    // Taken last, so that what the start and the lookup allocated counts as part of the baseline.
    Baseline = Memory::Outstanding().size();
  }

  // The closing null is cast because a variable argument is read back as a pointer and gets no
  // conversion from a prototype.
  EFI_HII_HANDLE Publish(const std::vector<UINT8> &Array) {
    return HiiPublishPackages(&kListGuid, nullptr, Array.data(), (const UINT8 *)nullptr);
  }
  // Reads a list back as the database holds it, header and end package included: the first call
  // yields the size, the second the bytes.
  std::vector<UINT8> Export(EFI_HII_HANDLE Handle) {
    EFI_HII_DATABASE_PROTOCOL *Database = (EFI_HII_DATABASE_PROTOCOL *)&Hii::kDatabaseProtocol;
    UINTN Size = 0;
    EXPECT_EQ(Database->ExportPackageLists(Database, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<UINT8> Bytes(Size);
    EXPECT_EQ(Database->ExportPackageLists(Database, Handle, &Size, (EFI_HII_PACKAGE_LIST_HEADER *)Bytes.data()),
              EFI_SUCCESS);
    return Bytes;
  }
  // Copies the string and frees the pool buffer, so a test can compare values without leaking. A
  // NULL result becomes the text "(null)", which lets the tables list failures beside ordinary
  // strings.
  std::u16string Fetch(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const char *Language) {
    EFI_STRING String = HiiFetchString(Handle, Id, Language);
    if (String == nullptr) return u"(null)";
    std::u16string Text = String;
    PoolFree(String);
    return Text;
  }
};

TEST_F(HiiLib, PublishJoinsArraysBehindOneHeaderAndTheEndPackage) {
  std::vector<UINT8> First = PackageArray(RawPackage(EFI_HII_PACKAGE_TYPE_GUID, 96));
  std::vector<UINT8> Second = PackageArray(RawPackage(EFI_HII_PACKAGE_FORMS, 56));
  ASSERT_EQ(First.size(), 100u);
  ASSERT_EQ(Second.size(), 60u);
  EFI_HII_HANDLE Handle =
      HiiPublishPackages(&kListGuid, nullptr, First.data(), Second.data(), (const UINT8 *)nullptr);
  ASSERT_NE(Handle, nullptr);

  std::vector<UINT8> List = Export(Handle);
  // 20 bytes of list header (GUID 16, length 4), packages of 96 and 56, and 4 for the end package.
  // The second package therefore starts at 20 + 96 = 116 and the end package at 116 + 56 = 172.
  ASSERT_EQ(List.size(), 176u);
  UINT32 PackageLength;
  std::memcpy(&PackageLength, List.data() + 16, 4);
  EXPECT_EQ(PackageLength, 176u);
  EXPECT_EQ(std::memcmp(List.data(), &kListGuid, 16), 0);
  EXPECT_EQ(std::memcmp(List.data() + 20, First.data() + 4, 96), 0);
  EXPECT_EQ(std::memcmp(List.data() + 116, Second.data() + 4, 56), 0);
  const UINT8 End[] = {0x04, 0x00, 0x00, 0xDF};
  EXPECT_EQ(std::memcmp(List.data() + 172, End, 4), 0);
  HiiUnpublishPackages(Handle);
  EXPECT_TRUE(Hii::Handles().empty());
}

TEST_F(HiiLib, PublishRefusalsGiveNullAndFreeTheList) {
  // An array of just its prefix has length 4: valid, but it adds nothing to the list, so the total
  // stays 0 as it does with no arrays.
  std::vector<UINT8> Empty = PackageArray({});
  EXPECT_EQ(Publish(Empty), nullptr);
  EXPECT_EQ(HiiPublishPackages(&kListGuid, nullptr, (const UINT8 *)nullptr), nullptr);
  // A package that claims more bytes than the list holds: the database refuses.
  std::vector<UINT8> Bad = RawPackage(EFI_HII_PACKAGE_FORMS, 8);
  // The low length byte now claims 64 bytes for a package of 8.
  Bad[0] = 0x40;
  EXPECT_EQ(Publish(PackageArray(Bad)), nullptr);
  std::vector<UINT8> Good = PackageArray(Strings("en-US", {u"Hello"}));
  // The protocols are already known, so the next allocation is the buffer for the list.
  Memory::FailAllocation(1);
  EXPECT_EQ(Publish(Good), nullptr);
  EXPECT_TRUE(Hii::Handles().empty());
  EXPECT_TRUE(Machine::Assertions().empty());
}

// Both packages of the bilingual list go into one array, English first; that order decides the
// fallback language and the order of the language list. The table then varies the variable, the
// list, the id and the requested language.
TEST_F(HiiLib, FetchStringLanguageTable) {
  std::vector<UINT8> English = Strings("en-US", {u"Hello", u"World"});
  std::vector<UINT8> Both = English;
  std::vector<UINT8> French = Strings("fr-FR", {u"Bonjour", u""});  // id 2 skipped in French
  Both.insert(Both.end(), French.begin(), French.end());
  EFI_HII_HANDLE EnglishOnly = Publish(PackageArray(English));
  EFI_HII_HANDLE Bilingual = Publish(PackageArray(Both));
  ASSERT_NE(EnglishOnly, nullptr);
  ASSERT_NE(Bilingual, nullptr);

  struct Case {
    const char *PlatformLang;  // nullptr: variable unset
    EFI_HII_HANDLE Handle;
    EFI_STRING_ID Id;
    const char *Language;
    std::u16string Expected;
  } Cases[] = {
      {nullptr, EnglishOnly, 1, "fr-FR", u"Hello"},
      {"fr-FR", EnglishOnly, 1, nullptr, u"Hello"},
      {nullptr, EnglishOnly, 2, nullptr, u"World"},
      {nullptr, EnglishOnly, 3, nullptr, u"(null)"},  // unknown id
      {nullptr, Bilingual, 1, nullptr, u"Hello"},      // first language is the last resort
      {"fr-FR", Bilingual, 1, nullptr, u"Bonjour"},
      {"fr", Bilingual, 1, nullptr, u"Bonjour"},
      {"fr-FR", Bilingual, 1, "en", u"Hello"},         // asked language wins over PlatformLang
      {"fr-FR", Bilingual, 2, nullptr, u"(null)"},     // no French text for this id
      {"de-DE", Bilingual, 1, "de", u"Hello"},
  };
  for (const Case &Each : Cases) {
    if (Each.PlatformLang != nullptr) {
      ASSERT_EQ(Hii::SetPlatformLanguage(Each.PlatformLang), EFI_SUCCESS);
    } else {
      EFI_GUID Guid = gEfiGlobalVariableGuid;
      // Setting a variable with no attributes and no data deletes it, so a value from an earlier
      // row cannot leak into this one.
      Rt::SetVariable((CHAR16 *)u"PlatformLang", &Guid, 0, 0, nullptr);
    }
    EXPECT_EQ(Fetch(Each.Handle, Each.Id, Each.Language), Each.Expected)
        << (Each.PlatformLang ? Each.PlatformLang : "unset") << " id " << Each.Id;
  }

  CHAR8 *Languages = HiiListLanguages(Bilingual);
  ASSERT_NE(Languages, nullptr);
  EXPECT_STREQ(Languages, "en-US;fr-FR");
  PoolFree(Languages);
  HiiUnpublishPackages(EnglishOnly);
  HiiUnpublishPackages(Bilingual);
  EXPECT_TRUE(Machine::Assertions().empty());
}

TEST_F(HiiLib, PlatformLangWithoutTerminatorIsIgnored) {
  EFI_HII_HANDLE Handle = Publish(PackageArray(Strings("en-US", {u"Hello"})));
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  // Size 2 stores the two letters without the NUL. The length scan then stops at 2, which is not
  // below the size, and the fetch goes on with an empty platform candidate.
  ASSERT_EQ(Rt::SetVariable((CHAR16 *)u"PlatformLang", &Guid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 2,
                            (VOID *)"fr"),
            EFI_SUCCESS);
  EXPECT_EQ(Fetch(Handle, 1, nullptr), u"Hello");
  HiiUnpublishPackages(Handle);
}

TEST_F(HiiLib, FetchOutOfMemoryAtEachStepGivesNull) {
  EFI_HII_HANDLE Handle = Publish(PackageArray(Strings("en-US", {u"Hello"})));
  ASSERT_EQ(Hii::SetPlatformLanguage("en-US"), EFI_SUCCESS);
  // The allocations in order: languages, PlatformLang (a failed read
  // counts as an unset variable), the best language, the string.
  const std::u16string Expected[] = {u"(null)", u"Hello", u"(null)", u"(null)"};
  // Failing the second allocation still gives "Hello", because the platform candidate stays empty
  // and the supported list supplies en-US.
  for (UINT64 Nth = 1; Nth <= 4; Nth++) {
    Memory::FailAllocation(Nth);
    EXPECT_EQ(Fetch(Handle, 1, nullptr), Expected[Nth - 1]) << "allocation " << Nth;
  }
  Memory::FailAllocation(0);
  EXPECT_EQ(Fetch(Handle, 1, nullptr), u"Hello");
  HiiUnpublishPackages(Handle);
}

TEST_F(HiiLib, UnpublishedListGivesNullAndASecondRemoveAsserts) {
  EFI_HII_HANDLE Handle = Publish(PackageArray(Strings("en-US", {u"Hello"})));
  HiiUnpublishPackages(Handle);
  // The protocol no longer knows the handle, so the size query does not answer
  // EFI_BUFFER_TOO_SMALL and both readers return NULL without asserting.
  EXPECT_EQ(Fetch(Handle, 1, nullptr), u"(null)");
  EXPECT_EQ(HiiListLanguages(Handle), nullptr);
  EXPECT_TRUE(Machine::Assertions().empty());
  // Removal has no result to return, so the failing status shows up as an assertion.
  HiiUnpublishPackages(Handle);
  EXPECT_EQ(Machine::Assertions().size(), 1u);
}

TEST_F(HiiLib, PackagesFromTheStringToolPublishAndFetch) {
  EFI_HII_HANDLE Handle = HiiPublishPackages(&kListGuid, nullptr, HiiLibTestStrings, (const UINT8 *)nullptr);
  ASSERT_NE(Handle, nullptr);
  // The request "fr" is enough to select the fr-FR strings.
  EXPECT_EQ(Fetch(Handle, STR_TEST_HELLO, "fr"), u"Bonjour");
  EXPECT_EQ(Fetch(Handle, STR_TEST_LONG, "en-US"), u"First line\r\nsecond \"line\" \u00E9");
  EXPECT_EQ(Fetch(Handle, STR_TEST_LONG, "fr-FR"), u"Premi\u00E8re ligne");
  CHAR8 *Languages = HiiListLanguages(Handle);
  EXPECT_STREQ(Languages, "en-US;fr-FR");
  PoolFree(Languages);
  HiiUnpublishPackages(Handle);
}

}  // namespace
