// The HII stand-in: the string-package reader against malformed packages,
// and the database and string protocols' statuses.
#include <Guid/Guids.h>
#include <Host/Hii.h>
#include <Host/Platform.h>
#include <Host/Services.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiImage.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Host;
using Bytes = std::vector<UINT8>;

// Appends the low byte first, so 0x1234 becomes 34 12.
void Put16(Bytes &Out, UINT16 Value) {
  Out.push_back((UINT8)Value);
  Out.push_back((UINT8)(Value >> 8));
}
// Adds the terminating NUL too, so "Six" takes 8 bytes.
void PutUcs2(Bytes &Out, const std::u16string &Text) {
  for (char16_t Char : Text) Put16(Out, (UINT16)Char);
  Put16(Out, 0);
}

// A string package written byte by byte, so the reader is checked against
// the format rather than against the stand-in's own encoder.
Bytes StringPackageBytes(const std::string &Language, const Bytes &Blocks) {
  // The fixed part is 46 bytes: the package header at 0, the header size at 4, the string offset
  // at 8, 32 bytes left zero from 12, and LanguageName at 44. The language text follows with its
  // NUL, so "en-US" gives a header size of 46 + 6 = 52, which is also where the blocks start.
  Bytes Out(12, 0);
  Out.resize(12 + 32, 0);
  Put16(Out, 0);  // LanguageName
  Out.insert(Out.end(), Language.begin(), Language.end());
  Out.push_back(0);
  UINT32 HdrSize = (UINT32)Out.size();
  Out.insert(Out.end(), Blocks.begin(), Blocks.end());
  // The length fills the low 24 bits and the type the top 8. It can be set only now, since it
  // counts the blocks as well.
  UINT32 Header = (UINT32)Out.size() | (EFI_HII_PACKAGE_STRINGS << 24);
  std::memcpy(Out.data(), &Header, 4);
  std::memcpy(Out.data() + 4, &HdrSize, 4);
  std::memcpy(Out.data() + 8, &HdrSize, 4);
  return Out;
}

// Every block kind: ids 1 "One", 2-3 skipped, 4 "Four" (compressed), 5 and
// 6 a pair, 7 a duplicate of 1, an extended font block, the end.
Bytes SampleBlocks() {
  Bytes Blocks;
  Blocks.push_back(EFI_HII_SIBT_STRING_UCS2);
  PutUcs2(Blocks, u"One");
  // A skip uses up ids without giving them strings, so the next string gets id 4.
  Blocks.insert(Blocks.end(), {EFI_HII_SIBT_SKIP1, 2});
  // The 0 after the type is the font id; the text follows in single bytes up to its NUL.
  Blocks.insert(Blocks.end(), {EFI_HII_SIBT_STRING_SCSU_FONT, 0, 'F', 'o', 'u', 'r', 0});
  Blocks.push_back(EFI_HII_SIBT_STRINGS_UCS2);
  Put16(Blocks, 2);
  PutUcs2(Blocks, u"Five");
  PutUcs2(Blocks, u"Six");
  Blocks.push_back(EFI_HII_SIBT_DUPLICATE);
  Put16(Blocks, 1);
  // The 5 counts the whole block: two type bytes, the length byte itself and two bytes of data.
  // The block takes no id, so the last id stays 7.
  Blocks.insert(Blocks.end(), {EFI_HII_SIBT_EXT1, EFI_HII_SIBT_FONT, 5, 0xAA, 0xBB});
  Blocks.push_back(EFI_HII_SIBT_END);
  return Blocks;
}

Bytes ListBytes(const std::vector<Bytes> &Packages) {
  // A list is a 16-byte GUID, a 32-bit length at offset 16, the packages from offset 20, and a
  // 4-byte end package. The length counts all of it, so it is filled in last.
  Bytes Out(20, 0);
  EFI_GUID Guid = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  std::memcpy(Out.data(), &Guid, 16);
  for (const Bytes &Each : Packages) Out.insert(Out.end(), Each.begin(), Each.end());
  Out.insert(Out.end(), {4, 0, 0, EFI_HII_PACKAGE_END});
  UINT32 Length = (UINT32)Out.size();
  std::memcpy(Out.data() + 16, &Length, 4);
  return Out;
}

TEST(HiiStringPackage, ReadsEveryBlockKind) {
  Bytes Package = StringPackageBytes("en-US;en-GB", SampleBlocks());
  Hii::StringPackage Read;
  std::string Problem;
  ASSERT_TRUE(Hii::ParseStringPackage(Package.data(), Package.size(), Read, Problem)) << Problem;
  EXPECT_EQ(Read.Language, "en-US;en-GB");
  EXPECT_EQ(Hii::PrimaryLanguage(Read), "en-US");
  std::map<EFI_STRING_ID, std::u16string> Expected = {
      {1, u"One"}, {4, u"Four"}, {5, u"Five"}, {6, u"Six"}, {7, u"One"}};
  // Comparing whole maps also proves that the skipped ids 2 and 3 have no entry, not even an empty
  // one.
  EXPECT_EQ(Read.Strings, Expected);
  EXPECT_EQ(Read.LastId, 7);

  // What the stand-in exports reads back to the same strings.
  Bytes Again = Hii::EncodeStringPackage(Read);
  Hii::StringPackage Reread;
  ASSERT_TRUE(Hii::ParseStringPackage(Again.data(), Again.size(), Reread, Problem)) << Problem;
  EXPECT_EQ(Reread.Strings, Expected);
  // The encoder has to keep the ids as well as the texts: dropping the gap at 2 and 3 would
  // renumber every string after it.
  EXPECT_EQ(Reread.LastId, 7);
  EXPECT_EQ(Reread.Language, Read.Language);
}

TEST(HiiStringPackage, MalformedPackagesAreRefused) {
  const Bytes Good = StringPackageBytes("en-US", SampleBlocks());
  // The good package has a 52-byte header and 48 bytes of blocks, 100 in all, so each size fits in
  // its lowest byte and one-byte edits are enough. Setting P[5] to 0x40 makes the header size
  // 0x4034, far past the end. The cases that cut bytes off also correct the length, so that the
  // missing data is what gets refused and not a length mismatch.
  struct Case {
    const char *Name;
    void (*Damage)(Bytes &);
  } Cases[] = {
      {"length beyond the bytes", [](Bytes &P) { P[0] = (UINT8)(P[0] + 1); }},
      {"header size below the fixed part", [](Bytes &P) { P[4] = 10; }},
      {"header size beyond the package", [](Bytes &P) { P[5] = 0x40; }},
      {"string info before the header end", [](Bytes &P) { P[8] = 20; }},
      {"language not ended", [](Bytes &P) { P[P[4] - 1] = 'x'; }},
      {"no end block", [](Bytes &P) { P.pop_back(); P[0] = (UINT8)(P[0] - 1); }},
      {"unknown block type", [](Bytes &P) { P[P[8]] = 0x7E; }},
      {"UCS-2 string runs out", [](Bytes &P) { P.resize(P[8] + 4); P[0] = (UINT8)P.size(); }},
      {"wrong package type", [](Bytes &P) { P[3] = EFI_HII_PACKAGE_FORMS; }},
  };
  for (const Case &Each : Cases) {
    Bytes Package = Good;
    Each.Damage(Package);
    Hii::StringPackage Read;
    std::string Problem;
    EXPECT_FALSE(Hii::ParseStringPackage(Package.data(), Package.size(), Read, Problem)) << Each.Name;
    EXPECT_FALSE(Problem.empty()) << Each.Name;
    // When only the end block is missing, every string lies ahead of the fault, yet none of them
    // may be left in the result.
    EXPECT_TRUE(Read.Strings.empty()) << Each.Name;
  }

  // These packages have a correct header, so the refusal must come from the blocks. The extended
  // block of length 2 is shorter than its own 3-byte header. The skip case uses up ids 1 to 65535
  // and then asks for one more, which a 16-bit id cannot hold. The last case claims 65535 strings
  // but carries one.
  struct BlockCase {
    const char *Name;
    Bytes Blocks;
  } BlockCases[] = {
      {"duplicate of a missing id", {EFI_HII_SIBT_DUPLICATE, 9, 0, EFI_HII_SIBT_END}},
      {"extended block shorter than its header", {EFI_HII_SIBT_EXT1, EFI_HII_SIBT_FONT, 2, EFI_HII_SIBT_END}},
      {"extended block past the end", {EFI_HII_SIBT_EXT2, EFI_HII_SIBT_FONT, 0xFF, 0x7F, EFI_HII_SIBT_END}},
      {"skip past the last id", {EFI_HII_SIBT_SKIP2, 0xFF, 0xFF, EFI_HII_SIBT_SKIP1, 1, EFI_HII_SIBT_END}},
      {"compressed string with a window tag", {EFI_HII_SIBT_STRING_SCSU, 'a', 0x01, 'b', 0, EFI_HII_SIBT_END}},
      {"string count beyond the data", {EFI_HII_SIBT_STRINGS_UCS2, 0xFF, 0xFF, 'a', 0, 0, 0, EFI_HII_SIBT_END}},
  };
  for (const BlockCase &Each : BlockCases) {
    Bytes Package = StringPackageBytes("en-US", Each.Blocks);
    Hii::StringPackage Read;
    std::string Problem;
    EXPECT_FALSE(Hii::ParseStringPackage(Package.data(), Package.size(), Read, Problem)) << Each.Name;
  }
}

TEST(HiiPackageList, MalformedListsAreRefused) {
  const Bytes Good = ListBytes({StringPackageBytes("en-US", SampleBlocks())});
  Hii::PackageList List;
  std::string Problem;
  ASSERT_TRUE(Hii::ParsePackageList(Good.data(), Good.size(), List, Problem)) << Problem;
  // The good list is 20 + 100 + 4 = 124 bytes, so its length sits in P[16] alone and adding 1 does
  // not carry. The package's 24-bit length is in P[20] to P[22], and 0x10 in the top byte makes it
  // over a million. The two cases that move the end also adjust P[16], so the list length still
  // agrees with the bytes.
  struct Case {
    const char *Name;
    void (*Damage)(Bytes &);
  } Cases[] = {
      {"list length differs", [](Bytes &P) { P[16]++; }},
      {"package of length 0", [](Bytes &P) { P[20] = P[21] = P[22] = 0; }},
      {"package past the list", [](Bytes &P) { P[22] = 0x10; }},
      {"end package missing", [](Bytes &P) { P.resize(P.size() - 4); P[16] = (UINT8)(P[16] - 4); }},
      {"bytes after the end", [](Bytes &P) { P.push_back(0); P[16]++; }},
      {"header truncated", [](Bytes &P) { P.resize(10); }},
  };
  for (const Case &Each : Cases) {
    Bytes Damaged = Good;
    Each.Damage(Damaged);
    EXPECT_FALSE(Hii::ParsePackageList(Damaged.data(), Damaged.size(), List, Problem)) << Each.Name;
    // List is shared by all the cases and still holds the good package from the first parse, so
    // this also proves that a failed parse clears old contents.
    EXPECT_TRUE(List.Packages.empty()) << Each.Name;
  }
}

class HiiProtocols : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlatform();
    Hii::Reset();
    StartPlatform();
    // The protocols must be installed before they can be located below. A failed assertion in
    // SetUp keeps the test body from running, so tests may use the pointers and the handle
    // unchecked.
    Hii::Install();
    EFI_GUID DatabaseGuid = gEfiHiiDatabaseProtocolGuid, StringGuid = gEfiHiiStringProtocolGuid;
    ASSERT_EQ(Bs::LocateProtocol(&DatabaseGuid, nullptr, (VOID **)&Database), EFI_SUCCESS);
    ASSERT_EQ(Bs::LocateProtocol(&StringGuid, nullptr, (VOID **)&Strings), EFI_SUCCESS);
    // French has a string for id 1 only, while English goes up to 7. The tests use that difference
    // to tell a missing translation from a missing id.
    Bytes French = StringPackageBytes("fr-FR", {EFI_HII_SIBT_STRING_SCSU, 'U', 'n', 0, EFI_HII_SIBT_END});
    List = ListBytes({StringPackageBytes("en-US;en-GB", SampleBlocks()), French});
    ASSERT_EQ(Database->NewPackageList(Database, (EFI_HII_PACKAGE_LIST_HEADER *)List.data(), Driver, &Handle),
              EFI_SUCCESS);
  }
  void TearDown() override {
    Hii::Reset();
    ResetPlatform();
  }
  // The list exported in two passes, and read back by the host's own parser.
  void ExportAndRead(Bytes &Exported, Hii::PackageList &Read) {
    UINTN Size = 0;
    // The probe with size 0 and no buffer fails on purpose and leaves the needed size in Size. An
    // ASSERT returns only from this helper, so a caller that must stop on failure wraps the call
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(Database->ExportPackageLists(Database, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    Exported.assign(Size, 0);
    ASSERT_EQ(Database->ExportPackageLists(Database, Handle, &Size, (EFI_HII_PACKAGE_LIST_HEADER *)Exported.data()),
              EFI_SUCCESS);
    std::string Problem;
    ASSERT_TRUE(Hii::ParsePackageList(Exported.data(), Exported.size(), Read, Problem)) << Problem;
  }
  // Asks for the size first and then reads. A status other than EFI_BUFFER_TOO_SMALL from the
  // probe is the answer itself, and Text then keeps its old value, so a test must check the status
  // before the text.
  EFI_STATUS Get(const char *Language, EFI_STRING_ID Id, std::u16string &Text) {
    UINTN Size = 0;
    EFI_STATUS Status = Strings->GetString(Strings, Language, Handle, Id, nullptr, &Size, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) return Status;
    std::vector<CHAR16> Buffer(Size / 2);
    Status = Strings->GetString(Strings, Language, Handle, Id, Buffer.data(), &Size, nullptr);
    if (Status == EFI_SUCCESS) Text = Buffer.data();
    return Status;
  }

  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  // Kept after SetUp so that tests can compare an export with it, damage a copy of it or use it as
  // an update.
  Bytes List;
  int DriverObject = 0;
  // The address of a member serves as a driver handle that is not null and is easy to recognise
  // when the database gives it back.
  EFI_HANDLE Driver = &DriverObject;
  EFI_HII_HANDLE Handle = nullptr;
};

TEST_F(HiiProtocols, GetStringStatuses) {
  std::u16string Text;
  EXPECT_EQ(Get("en-US", 5, Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Five");
  EXPECT_EQ(Get("EN-us", 1, Text), EFI_SUCCESS);  // tags compare without case
  EXPECT_EQ(Get("fr-FR", 1, Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Un");
  // Id 5 exists in the list but not in French, so the language is at fault. An id that no package
  // has gives EFI_NOT_FOUND instead.
  EXPECT_EQ(Get("fr-FR", 5, Text), EFI_INVALID_LANGUAGE);  // English only
  EXPECT_EQ(Get("de-DE", 1, Text), EFI_INVALID_LANGUAGE);
  EXPECT_EQ(Get("en-US", 2, Text), EFI_NOT_FOUND);  // skipped everywhere
  EXPECT_EQ(Get("en-US", 99, Text), EFI_NOT_FOUND);

  UINTN Size = 4;
  CHAR16 Small[2];
  EXPECT_EQ(Strings->GetString(Strings, "en-US", Handle, 5, Small, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // "Five" needs 4 characters and a NUL, 10 bytes in all, and the failed call reports that size.
  EXPECT_EQ(Size, 10u);
  // Size is now 10, so a null buffer is an error here; with a size of 0 the same call would be a
  // plain size probe.
  EXPECT_EQ(Strings->GetString(Strings, "en-US", Handle, 5, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Strings->GetString(Strings, nullptr, Handle, 5, Small, &Size, nullptr), EFI_INVALID_PARAMETER);
  Size = 0;
  // The address of a local variable stands for a handle the database never gave out.
  EXPECT_EQ(Strings->GetString(Strings, "en-US", (EFI_HII_HANDLE)&Size, 5, nullptr, &Size, nullptr),
            EFI_NOT_FOUND);
}

TEST_F(HiiProtocols, LanguagesPrimaryAndSecondary) {
  char Buffer[32];
  UINTN Size = 0;
  EXPECT_EQ(Strings->GetLanguages(Strings, Handle, nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  // sizeof counts the literal's NUL, so 12 bytes are expected. Each package adds only its first
  // language, which is why en-GB is absent.
  EXPECT_EQ(Size, sizeof("en-US;fr-FR"));
  EXPECT_EQ(Strings->GetLanguages(Strings, Handle, Buffer, &Size), EFI_SUCCESS);
  EXPECT_STREQ(Buffer, "en-US;fr-FR");

  // Size goes in as the capacity and comes out as the length used, so it is set again before each
  // read.
  Size = sizeof(Buffer);
  EXPECT_EQ(Strings->GetSecondaryLanguages(Strings, Handle, "en-US", Buffer, &Size), EFI_SUCCESS);
  EXPECT_STREQ(Buffer, "en-GB");
  Size = sizeof(Buffer);
  EXPECT_EQ(Strings->GetSecondaryLanguages(Strings, Handle, "fr-FR", Buffer, &Size), EFI_SUCCESS);
  // A package with no secondary language is a success with an empty text; only an unknown language
  // is an error.
  EXPECT_STREQ(Buffer, "");
  EXPECT_EQ(Strings->GetSecondaryLanguages(Strings, Handle, "de", Buffer, &Size), EFI_INVALID_LANGUAGE);
}

TEST_F(HiiProtocols, NewAndSetStringShareIdsAcrossLanguages) {
  EFI_STRING_ID Id = 0;
  EXPECT_EQ(Strings->NewString(Strings, Handle, &Id, "fr-FR", nullptr, (EFI_STRING)u"Huit", nullptr), EFI_SUCCESS);
  // The new id follows the highest in the whole list, 7 from the English package, although French
  // itself stops at 1.
  EXPECT_EQ(Id, 8);
  std::u16string Text;
  EXPECT_EQ(Get("fr-FR", 8, Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Huit");
  // Id 8 is now taken for the whole list, but English has no text for it until SetString supplies
  // one.
  EXPECT_EQ(Get("en-US", 8, Text), EFI_INVALID_LANGUAGE);
  EXPECT_EQ(Strings->SetString(Strings, Handle, 8, "en-US", (EFI_STRING)u"Eight", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Get("en-US", 8, Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Eight");
  // SetString fills in ids that exist and creates none: 9 has not been given out yet, and the list
  // has no de-DE package.
  EXPECT_EQ(Strings->SetString(Strings, Handle, 9, "en-US", (EFI_STRING)u"x", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Strings->SetString(Strings, Handle, 1, "de-DE", (EFI_STRING)u"x", nullptr), EFI_NOT_FOUND);

  // A new language gets its own package, named by a string of its own.
  EXPECT_EQ(Strings->NewString(Strings, Handle, &Id, "de-DE", u"Deutsch", (EFI_STRING)u"Zehn", nullptr),
            EFI_SUCCESS);
  // The language's name is stored first and takes id 9, so the string itself gets 10.
  EXPECT_EQ(Id, 10);
  EXPECT_EQ(Get("de-DE", 9, Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Deutsch");

  // The export carries the changes and reads back.
  Bytes Exported;
  Hii::PackageList Read;
  ASSERT_NO_FATAL_FAILURE(ExportAndRead(Exported, Read));
  ASSERT_EQ(Read.Packages.size(), 3u);
  // The new package goes to the end, so English stays at index 0 and German is at 2.
  EXPECT_EQ(Read.Packages[0].Strings.Strings.at(8), u"Eight");
  EXPECT_EQ(Read.Packages[2].Strings.Strings.at(10), u"Zehn");
  // Only the 16 bytes of the list's GUID can be compared, because the length right after them has
  // grown.
  EXPECT_EQ(std::memcmp(Exported.data(), List.data(), 16), 0);
}

// A new string in "" made a package without a language, and one in "a;b"
// a package that no lookup by that tag finds; the export of either list no
// longer read back.
TEST_F(HiiProtocols, NewStringRefusesATagThatNamesNoPackage) {
  // The tags are an empty one, two joined by a separator, and a separator alone.
  for (const char *Language : {"", "de-DE;fr-FR", ";"}) {
    EFI_STRING_ID Id = 0;
    EXPECT_EQ(Strings->NewString(Strings, Handle, &Id, Language, nullptr, (EFI_STRING)u"x", nullptr),
              EFI_INVALID_PARAMETER)
        << '"' << Language << '"';
  }
  Bytes Exported;
  Hii::PackageList Read;
  ASSERT_NO_FATAL_FAILURE(ExportAndRead(Exported, Read));
  // Still the two packages from SetUp, so no refused call left one behind.
  EXPECT_EQ(Read.Packages.size(), 2u);
}

TEST_F(HiiProtocols, DatabaseStatuses) {
  EFI_HII_HANDLE Other = nullptr;
  Bytes Bad = List;
  // The last byte of a list is the type of its end package.
  Bad[Bad.size() - 1] = 0;  // no end package
  EXPECT_EQ(Database->NewPackageList(Database, (EFI_HII_PACKAGE_LIST_HEADER *)Bad.data(), nullptr, &Other),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Database->NewPackageList(Database, nullptr, nullptr, &Other), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Database->NewPackageList(Database, (EFI_HII_PACKAGE_LIST_HEADER *)List.data(), nullptr, nullptr),
            EFI_INVALID_PARAMETER);

  EFI_HANDLE Found = nullptr;
  EXPECT_EQ(Database->GetPackageListHandle(Database, Handle, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Driver);

  EFI_HII_HANDLE Handles[4];
  UINTN Size = sizeof(Handles);
  EXPECT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_STRINGS, nullptr, &Size, Handles), EFI_SUCCESS);
  // Size comes back as the bytes used, one handle, and not the room for four that went in.
  EXPECT_EQ(Size, sizeof(EFI_HII_HANDLE));
  EXPECT_EQ(Handles[0], Handle);
  Size = sizeof(Handles);
  EXPECT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_FORMS, nullptr, &Size, Handles), EFI_NOT_FOUND);

  EXPECT_EQ(Database->RemovePackageList(Database, Handle), EFI_SUCCESS);
  // From here on the handle is stale, and every call that looks it up must answer EFI_NOT_FOUND.
  EXPECT_EQ(Database->RemovePackageList(Database, Handle), EFI_NOT_FOUND);
  std::u16string Text;
  EXPECT_EQ(Get("en-US", 1, Text), EFI_NOT_FOUND);
  Size = 0;
  EXPECT_EQ(Database->ExportPackageLists(Database, Handle, &Size, nullptr), EFI_NOT_FOUND);
  // Both the list and the handle are bad here. The null list decides the status, so the arguments
  // are checked before the handle is looked up.
  EXPECT_EQ(Database->UpdatePackageList(Database, Handle, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Database->UpdatePackageList(Database, Handle, (EFI_HII_PACKAGE_LIST_HEADER *)List.data()), EFI_NOT_FOUND);
}

// A GUID package: its 4-byte header, the GUID, then Payload.
Bytes GuidPackageBytes(UINT8 GuidByte, const std::string &Payload) {
  Bytes Out(4, 0);
  // Only the last byte varies, so packages made with different GuidByte values differ in GUID and
  // those with the same value match.
  EFI_GUID Guid = {0x0A0B0C0D, 0x1111, 0x2222, {3, 3, 3, 3, 3, 3, 3, GuidByte}};
  Out.insert(Out.end(), (const UINT8 *)&Guid, (const UINT8 *)&Guid + sizeof(Guid));
  Out.insert(Out.end(), Payload.begin(), Payload.end());
  UINT32 Header = (UINT32)Out.size() | ((UINT32)EFI_HII_PACKAGE_TYPE_GUID << 24);
  std::memcpy(Out.data(), &Header, 4);
  return Out;
}

TEST_F(HiiProtocols, UpdateReplacesThePackagesOfTheTypesItCarries) {
  // Sums up the exported list as one text per package, in order, so each step can compare contents
  // and order at once. A string package shows its primary language. A GUID package shows what
  // follows its first 20 bytes, the 4-byte header and the 16-byte GUID.
  auto Payloads = [this]() {
    Bytes Exported;
    Hii::PackageList Read;
    ExportAndRead(Exported, Read);
    std::vector<std::string> Out;
    for (const Hii::Package &Each : Read.Packages) {
      Out.push_back(Each.IsString ? "strings " + Hii::PrimaryLanguage(Each.Strings)
                                  : std::string(Each.Bytes.begin() + 20, Each.Bytes.end()));
    }
    return Out;
  };
  // Strings are not carried, so both string packages stay; the GUID
  // package is added.
  Bytes First = ListBytes({GuidPackageBytes(1, "one")});
  ASSERT_EQ(Database->UpdatePackageList(Database, Handle, (EFI_HII_PACKAGE_LIST_HEADER *)First.data()), EFI_SUCCESS);
  EXPECT_EQ(Payloads(), (std::vector<std::string>{"strings en-US", "strings fr-FR", "one"}));
  // A GUID package replaces only the one of its own GUID.
  Bytes Second = ListBytes({GuidPackageBytes(1, "uno"), GuidPackageBytes(2, "two")});
  ASSERT_EQ(Database->UpdatePackageList(Database, Handle, (EFI_HII_PACKAGE_LIST_HEADER *)Second.data()), EFI_SUCCESS);
  // "uno" takes the place of "one" because both carry GUID byte 1, while "two" has a GUID of its
  // own and is added.
  EXPECT_EQ(Payloads(), (std::vector<std::string>{"strings en-US", "strings fr-FR", "uno", "two"}));
  // Carrying strings replaces every string package.
  Bytes Third = ListBytes({StringPackageBytes("de-DE", {EFI_HII_SIBT_STRING_SCSU, 'E', 0, EFI_HII_SIBT_END})});
  ASSERT_EQ(Database->UpdatePackageList(Database, Handle, (EFI_HII_PACKAGE_LIST_HEADER *)Third.data()), EFI_SUCCESS);
  // The replaced string packages leave the front of the list and the new one goes to the end,
  // after the GUID packages that stayed.
  EXPECT_EQ(Payloads(), (std::vector<std::string>{"uno", "two", "strings de-DE"}));
  // An update that does not parse changes nothing.
  Bytes Bad = ListBytes({GuidPackageBytes(1, "bad")});
  // Breaks the end package's type. The GUID package itself is well formed and would replace "uno",
  // so the unchanged list shows that nothing was applied before the refusal.
  Bad[Bad.size() - 1] = 0;
  EXPECT_EQ(Database->UpdatePackageList(Database, Handle, (EFI_HII_PACKAGE_LIST_HEADER *)Bad.data()),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Payloads(), (std::vector<std::string>{"uno", "two", "strings de-DE"}));
}

TEST_F(HiiProtocols, RoutingFontAndImageAreLocatable) {
  EFI_GUID Guids[] = {gEfiHiiConfigRoutingProtocolGuid, gEfiHiiFontProtocolGuid, gEfiHiiImageProtocolGuid};
  for (EFI_GUID &Guid : Guids) {
    VOID *Interface = nullptr;
    EXPECT_EQ(Bs::LocateProtocol(&Guid, nullptr, &Interface), EFI_SUCCESS);
    EXPECT_NE(Interface, nullptr);
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
  // Index 0 must stay the config routing GUID, since the result is used as that protocol.
  Bs::LocateProtocol(&Guids[0], nullptr, (VOID **)&Routing);
  EFI_STRING Results = nullptr;
  // The protocol can be located, but the call itself answers that it is unsupported.
  EXPECT_EQ(Routing->ExportConfig(Routing, &Results), EFI_UNSUPPORTED);
}

TEST_F(HiiProtocols, PlatformLanguageIsAGlobalVariable) {
  ASSERT_EQ(Hii::SetPlatformLanguage("fr-FR"), EFI_SUCCESS);
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  char Data[16] = {};
  UINTN Size = sizeof(Data);
  UINT32 Attributes = 0;
  ASSERT_EQ(Rt::GetVariable((CHAR16 *)u"PlatformLang", &Guid, &Attributes, &Size, Data), EFI_SUCCESS);
  // The variable's name is 16-bit text but its value is ASCII, so "fr-FR" with its NUL takes 6
  // bytes.
  EXPECT_EQ(Size, 6u);
  EXPECT_STREQ(Data, "fr-FR");
  // The equality is exact, so an extra attribute fails the test just as a missing one does.
  EXPECT_EQ(Attributes, (UINT32)(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                 EFI_VARIABLE_RUNTIME_ACCESS));
}

}  // namespace
