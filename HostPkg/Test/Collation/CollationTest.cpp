// The collation stand-in: its rules as tables, and its instances as the
// protocol database shows them to images.
#include <Host/Collation.h>
#include <Host/Platform.h>
#include <Host/Services.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Host;

// Runs the collation rules first as plain functions over tables of inputs, then through protocol
// instances looked up in the handle database the way an image looks them up. The fixture starts a
// fresh platform for each of the protocol tests and clears the collation instances, so the handle
// counts depend only on what the test installs. Its two helpers turn a GUID into the handles that
// carry it, and a handle into the interface on it. The GUIDs are kept as writable copies because
// those boot services take a pointer to a non-const GUID.
EFI_GUID gCollation2 = gEfiUnicodeCollation2ProtocolGuid;
EFI_GUID gCollation1 = gEfiUnicodeCollationProtocolGuid;

TEST(CollationRules, MetaiMatchPatterns) {
  struct Case {
    const char16_t *String;
    const char16_t *Pattern;
    bool Match;
  };
  const Case Cases[] = {
      // Literals, without regard to case.
      {u"", u"", true},
      {u"readme.txt", u"README.TXT", true},
      {u"readme.txt", u"readme.tx", false},
      {u"readme.tx", u"readme.txt", false},
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9", true},
      // '*'
      {u"", u"*", true},
      {u"anything", u"*", true},
      {u"a.efi", u"*.EFI", true},
      {u"a.efi.bak", u"*.efi", false},
      {u"abcabd", u"*ab?", true},
      {u"mississippi", u"m*iss*ppi", true},
      {u"mississippi", u"m*iss*ppx", false},
      {u"x", u"**x**", true},
      {u"abc", u"a*c*", true},
      // '?'
      {u"a", u"?", true},
      {u"", u"?", false},
      {u"ab", u"?", false},
      {u"fs0:", u"fs?:", true},
      // Sets and ranges.
      {u"b", u"[abc]", true},
      {u"B", u"[abc]", true},
      {u"d", u"[abc]", false},
      {u"q", u"[a-z]", true},
      {u"Q", u"[a-z]", true},
      {u"5", u"[a-z]", false},
      {u"7", u"[0-9a-f]", true},
      {u"E", u"[0-9a-f]", true},
      {u"g", u"[0-9a-f]", false},
      {u"-", u"[a-]", true},
      {u"file3.txt", u"file[0-9].*", true},
      {u"fileA.txt", u"file[0-9].*", false},
      // No escape character: a set holds the special characters.
      {u"*", u"[*]", true},
      {u"x", u"[*]", false},
      {u"a?", u"a[?]", true},
      {u"ab", u"a[?]", false},
      {u"[", u"[[]", true},
      {u"]", u"[]]", true},
      {u"^", u"[^]", true},
      {u"^*", u"^*", true},
      // A set without its ']' matches nothing, even where '*' could retry.
      {u"a", u"[a", false},
      {u"xa", u"*[a", false},
      {u"", u"[a", false},
  };
  for (const Case &C : Cases) {
    // The message narrows each 16-bit unit to a char, so characters beyond 0xFF print wrongly
    // there; the match itself gets the full strings.
    EXPECT_EQ(Collation::MetaiMatch(C.String, C.Pattern), C.Match)
        << std::string(C.String, C.String + std::char_traits<char16_t>::length(C.String)) << " ~ "
        << std::string(C.Pattern, C.Pattern + std::char_traits<char16_t>::length(C.Pattern));
  }
}

TEST(CollationRules, ManyStarsAgainstALongMissStayCheap) {
  // Backtracking at every '*' would take exponential time here.
  std::u16string String(4000, u'a');
  // The pattern is 200 times "*a" and then 'b'. Every "*a" finds its place among the 4000 letters,
  // so the miss shows only at the last character, when a matcher that retried each star would have
  // the most ways left to try.
  std::u16string Pattern;
  for (int Index = 0; Index < 200; Index++) {
    Pattern += u"*a";
  }
  Pattern += u"b";
  EXPECT_FALSE(Collation::MetaiMatch(String.c_str(), Pattern.c_str()));
  // One 'b' at the end makes the same pattern match, so the quick miss above cannot come from
  // simply giving up.
  String += u"b";
  EXPECT_TRUE(Collation::MetaiMatch(String.c_str(), Pattern.c_str()));
}

TEST(CollationRules, StriCollOrdersWithoutCase) {
  struct Case {
    const char16_t *First;
    const char16_t *Second;
    int Sign;
  };
  const Case Cases[] = {
      {u"alias", u"ALIAS", 0},      {u"alias", u"attrib", -1}, {u"bcfg", u"Attrib", 1},
      {u"abc", u"ab", 1},           {u"", u"", 0},            {u"", u"a", -1},
      {u"\u00e0", u"\u00c0", 0},    {u"\u00f7", u"\u00d7", 1},  // the signs do not pair
      // In upper case: '_' (0x5F) sorts after 'a' (as 'A', 0x41).
      {u"_", u"a", 1},
  };
  for (const Case &C : Cases) {
    INTN Result = Collation::StriColl(C.First, C.Second);
    // Only the sign is compared, since the table states an order and not a distance.
    int Sign = Result < 0 ? -1 : (Result > 0 ? 1 : 0);
    EXPECT_EQ(Sign, C.Sign);
  }
}

class CollationProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlatform();
    StartPlatform();
    // The platform may install its own instance; each test counts only the
    // instances it makes.
    Collation::Reset();
  }
  void TearDown() override {
    // The instances go while the platform that lists them is still up, the reverse of the order in
    // SetUp.
    Collation::Reset();
    ResetPlatform();
  }
  // An ASSERT cannot be used in a function that returns a value, so a failed lookup is only
  // recorded and the test runs on with whatever is in Protocol, null if the call left it alone.
  static EFI_UNICODE_COLLATION_PROTOCOL *On(EFI_HANDLE Handle, EFI_GUID &Guid) {
    EFI_UNICODE_COLLATION_PROTOCOL *Protocol = nullptr;
    EXPECT_EQ(Bs::HandleProtocol(Handle, &Guid, (VOID **)&Protocol), EFI_SUCCESS);
    return Protocol;
  }
  // A failed lookup is not a test failure: it gives an empty list, which is how the tests see that
  // no instance is left.
  static std::vector<EFI_HANDLE> Handles(EFI_GUID &Guid) {
    UINTN Count = 0;
    EFI_HANDLE *Buffer = nullptr;
    std::vector<EFI_HANDLE> Found;
    if (Bs::LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Buffer) == EFI_SUCCESS) {
      // The handles are copied out first, because the buffer comes from pool and is the caller's
      // to free.
      Found.assign(Buffer, Buffer + Count);
      Bs::FreePool(Buffer);
    }
    return Found;
  }
};

TEST_F(CollationProtocol, InstallOffersBothVersionsOnOneHandle) {
  EFI_HANDLE Handle = Collation::Install();
  ASSERT_NE(Handle, nullptr);
  EFI_UNICODE_COLLATION_PROTOCOL *Two = On(Handle, gCollation2);
  EFI_UNICODE_COLLATION_PROTOCOL *One = On(Handle, gCollation1);
  ASSERT_NE(Two, nullptr);
  ASSERT_NE(One, nullptr);
  // The two versions name languages differently: RFC 4646 codes such as "en" in the newer one,
  // three-letter ISO 639-2 codes such as "eng" in the older.
  EXPECT_STREQ(Two->SupportedLanguages, "en");
  EXPECT_STREQ(One->SupportedLanguages, "eng");

  // The members, as an image calls them.
  CHAR16 Text[] = u"Mixed Case \u00e9\u00c9 1";
  // Both calls change Text in place, so the lower-case step starts from the upper-case result. The
  // accented pair shows that folding reaches beyond ASCII.
  Two->StrUpr(Two, Text);
  EXPECT_EQ(std::u16string(Text), u"MIXED CASE \u00c9\u00c9 1");
  One->StrLwr(One, Text);
  EXPECT_EQ(std::u16string(Text), u"mixed case \u00e9\u00e9 1");
  EXPECT_EQ(Two->StriColl(Two, (CHAR16 *)u"Shell", (CHAR16 *)u"sHELL"), 0);
  EXPECT_TRUE(Two->MetaiMatch(Two, (CHAR16 *)u"Startup.nsh", (CHAR16 *)u"*.NSH"));
  // "*" matches every string, the empty one included, so FALSE here can only come from the null
  // pointer.
  EXPECT_FALSE(Two->MetaiMatch(Two, nullptr, (CHAR16 *)u"*"));
}

TEST_F(CollationProtocol, FatNamesBothWays) {
  ASSERT_NE(Collation::Install(), nullptr);
  EFI_UNICODE_COLLATION_PROTOCOL *Two = Handles(gCollation2).empty()
                                            ? nullptr
                                            : On(Handles(gCollation2)[0], gCollation2);
  ASSERT_NE(Two, nullptr);
  struct ToFat {
    const char16_t *String;
    UINTN FatSize;
    const char *Want;  // the bytes written; the rest stay '#'
    bool Substituted;
  };
  // In "a+b[1]" the '+', '[' and ']' each become '_', giving the six bytes A_B_1_ and TRUE.
  // Dropping '.' and ' ', as in "a.b c", or cutting a long name at FatSize does not count as a
  // substitution.
  const ToFat Cases[] = {
      {u"readme", 8, "README##", false},
      {u"a.b c", 8, "ABC#####", false},
      {u"toolongname", 8, "TOOLONGN", false},
      {u"a+b[1]", 8, "A_B_1_##", true},
      {u"\u0100x", 3, "_X#", true},  // beyond Latin-1
      {u"\u00e9", 2, "\xc9#", false},
  };
  for (const ToFat &C : Cases) {
    CHAR8 Fat[9];
    std::memset(Fat, '#', sizeof(Fat));
    EXPECT_EQ(Two->StrToFat(Two, (CHAR16 *)C.String, C.FatSize, Fat) != FALSE, C.Substituted);
    // The length is passed explicitly because StrToFat adds neither a NUL nor padding: after "ABC"
    // the '#' fill is still there.
    EXPECT_EQ(std::string(Fat, C.FatSize), C.Want);
  }

  CHAR16 Name[12];
  CHAR8 Fat[] = {'A', 'B', ' ', '\xe9', 'X', 'Y'};
  // The size of 4 stops the copy before 'X', and the NUL that ends Name has to come from FatToStr,
  // as Name starts uninitialised.
  Two->FatToStr(Two, 4, Fat, Name);
  EXPECT_EQ(std::u16string(Name), u"AB \u00e9");
  // Here the zero at index 2 ends the name before the size does, so 'Z' is not reached.
  CHAR8 Short[] = {'O', 'K', 0, 'Z'};
  Two->FatToStr(Two, 4, Short, Name);
  EXPECT_EQ(std::u16string(Name), u"OK");
}

TEST_F(CollationProtocol, InstancesWithDifferentLanguagesLiveSideBySide) {
  EFI_HANDLE French = Collation::InstallInstance(Collation::Version::Two, "fr;fr-FR");
  EFI_HANDLE English = Collation::InstallInstance(Collation::Version::Two, "en-US;en");
  EFI_HANDLE Old = Collation::InstallInstance(Collation::Version::One, "fra");
  ASSERT_NE(French, nullptr);
  ASSERT_NE(English, nullptr);
  ASSERT_NE(Old, nullptr);
  std::vector<EFI_HANDLE> Two = Handles(gCollation2);
  ASSERT_EQ(Two.size(), 2u);
  // Handles are listed in the order they were installed.
  EXPECT_STREQ(On(Two[0], gCollation2)->SupportedLanguages, "fr;fr-FR");
  EXPECT_STREQ(On(Two[1], gCollation2)->SupportedLanguages, "en-US;en");
  // The older version is listed under its own GUID, so "fra" does not add to the two handles
  // counted above.
  ASSERT_EQ(Handles(gCollation1).size(), 1u);
  EXPECT_STREQ(On(Old, gCollation1)->SupportedLanguages, "fra");

  // One Reset takes away the instances of both versions.
  Collation::Reset();
  EXPECT_TRUE(Handles(gCollation2).empty());
  EXPECT_TRUE(Handles(gCollation1).empty());
}

}  // namespace
