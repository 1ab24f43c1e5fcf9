// The parser over tables of command lines, its page-break rule, and its
// behaviour when pool runs out.
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellArgsLib.h>
#include <Protocol/ShellDynamicCommand.h>  // its layout asserts run in both host builds

#include <optional>
#include <string>
#include <vector>

#include "../ShellArgsInternal.h"
#include "ShellArgsFixture.h"

namespace {

// Feeds literal word lists to the argument parser and compares the status, the problem word, the
// positional words and the option values with what each case expects. Parse is the usual way in:
// it builds the argument vector, calls ShellArgsParseArgv and hands back whatever came out. The
// test then owns the package and the problem word and has to free both, since the fixture counts
// outstanding pool when the test ends. Tests that need null entries, a null ProblemParam or the
// parameters protocol call the parser directly.
constexpr SHELL_OPTION_SPEC kTable[] = {
    {u"-sfo", OptionFlag},     {u"-a", OptionPrefix},      {u"-l", OptionValue}, {u"-s", OptionValueList},
    {u"-t", OptionTwoValues},  {u"-z", OptionTimestamp},   {u"-v", OptionFlag},  {u"+x", OptionFlag},
    {nullptr, OptionKindEnd},
};
constexpr SHELL_OPTION_SPEC kNoOptions[] = {{nullptr, OptionKindEnd}};

// Both pointers start null, so a test can tell whether the parser handed anything out. The
// receiver frees Package with ShellArgsFree and Problem with PoolFree.
struct Parsed {
  EFI_STATUS Status = EFI_SUCCESS;
  SHELL_ARG_PACKAGE *Package = nullptr;
  CHAR16 *Problem = nullptr;
};

// Takes the words by reference because the result points into them: the vector must outlive the
// returned pointers and must not be resized meanwhile.
std::vector<CHAR16 *> ArgvOf(std::vector<std::u16string> &Words) {
  std::vector<CHAR16 *> Argv;
  for (std::u16string &Word : Words) {
    Argv.push_back(Word.data());
  }
  return Argv;
}

// Words is a private copy that is destroyed on return. The tests read names and values after that,
// so the package and the problem word must hold their own copies of the text and not point into
// the argument vector.
Parsed Parse(std::vector<std::u16string> Words, bool AllowNumbers, const SHELL_OPTION_SPEC *Table = kTable,
             EFI_SHELL_PROTOCOL *Shell = nullptr, bool AutoPageBreak = true) {
  std::vector<CHAR16 *> Argv = ArgvOf(Words);
  Parsed Result;
  Result.Status = ShellArgsParseArgv(AutoPageBreak, Table, &Result.Package, &Result.Problem, Argv.data(),
                                     Argv.size(), AllowNumbers, Shell);
  return Result;
}

// Keeps a missing value apart from an empty one: "-a" alone as a prefix option answers u"", while
// "-l" at the end of the line answers null, which becomes nullopt here.
std::optional<std::u16string> Text(const CHAR16 *Value) {
  return Value == nullptr ? std::nullopt : std::optional<std::u16string>(Value);
}

// Value is nullopt both for an absent option and for one present without a value; Present tells
// the two apart.
struct FlagCheck {
  std::u16string Key;
  bool Present;
  std::optional<std::u16string> Value;
};

struct LineCase {
  const char *What;
  std::vector<std::u16string> Words;
  bool AllowNumbers;
  EFI_STATUS Status;
  std::u16string Problem;                  // for EFI_VOLUME_CORRUPTED
  std::vector<std::u16string> Positional;  // for EFI_SUCCESS
  std::vector<FlagCheck> Flags;
};

// The command name counts as position 0, so it heads the Positional list of the accepted lines. In
// {cmd, -t, x, y, z} the option takes "x y" as one value and z becomes position 1. A caret is
// removed from a protected positional word, "^-x" giving "-x", but stays when the word is an
// option's value. Rejected rows leave Positional and Flags empty, because the test never reads
// them.
const LineCase kLines[] = {
    {"prefix alone has an empty value", {u"ls", u"-a"}, false, EFI_SUCCESS, u"", {u"ls"}, {{u"-a", true, u""}}},
    {"prefix keeps the rest of its word", {u"ls", u"-ar"}, false, EFI_SUCCESS, u"", {u"ls"}, {{u"-a", true, u"r"}}},
    {"prefix matches without regard to case",
     {u"ls", u"-AR"}, false, EFI_SUCCESS, u"", {u"ls"}, {{u"-a", true, u"R"}, {u"-A", true, u"R"}}},
    {"value option at the end has no value",
     {u"cmd", u"-l"}, false, EFI_SUCCESS, u"", {u"cmd"}, {{u"-l", true, std::nullopt}}},
    {"value option followed by a flag has no value",
     {u"cmd", u"-l", u"-v"}, false, EFI_SUCCESS, u"", {u"cmd"}, {{u"-l", true, std::nullopt}, {u"-v", true, std::nullopt}}},
    {"repeated option answers its last occurrence",
     {u"cmd", u"-l", u"en", u"-l", u"fr"}, false, EFI_SUCCESS, u"", {u"cmd"}, {{u"-l", true, u"fr"}}},
    {"list joins its words until the next flag",
     {u"cmd", u"-s", u"a", u"b", u"c", u"-v", u"d"}, false, EFI_SUCCESS, u"", {u"cmd", u"d"},
     {{u"-s", true, u"a b c"}, {u"-v", true, std::nullopt}}},
    {"two values take exactly two words",
     {u"cmd", u"-t", u"x", u"y", u"z"}, false, EFI_SUCCESS, u"", {u"cmd", u"z"}, {{u"-t", true, u"x y"}}},
    {"two values cut short keep the partial value",
     {u"cmd", u"-t", u"x", u"-v"}, false, EFI_SUCCESS, u"", {u"cmd"}, {{u"-t", true, u"x"}, {u"-v", true, std::nullopt}}},
    {"whole-word rows: -sfo is not the list -s",
     {u"cmd", u"-sfo"}, false, EFI_SUCCESS, u"", {u"cmd"}, {{u"-sfo", true, std::nullopt}, {u"-s", false, std::nullopt}}},
    {"flag matches without regard to case",
     {u"cmd", u"-V"}, false, EFI_SUCCESS, u"", {u"cmd"}, {{u"-v", true, std::nullopt}, {u"-V", true, std::nullopt}}},
    {"plus rows are options too", {u"cmd", u"+X"}, false, EFI_SUCCESS, u"", {u"cmd"}, {{u"+x", true, std::nullopt}}},
    {"-? and -b are always accepted",
     {u"cmd", u"-?", u"-b"}, false, EFI_SUCCESS, u"", {u"cmd"}, {{u"-?", true, std::nullopt}, {u"-b", true, std::nullopt}}},
    {"the always-accepted words are case-sensitive", {u"cmd", u"-B"}, false, EFI_VOLUME_CORRUPTED, u"-B", {}, {}},
    {"unknown dash flag", {u"cmd", u"a", u"-q"}, false, EFI_VOLUME_CORRUPTED, u"-q", {}, {}},
    {"unknown slash flag", {u"cmd", u"/q"}, false, EFI_VOLUME_CORRUPTED, u"/q", {}, {}},
    {"unknown plus flag", {u"cmd", u"+q"}, false, EFI_VOLUME_CORRUPTED, u"+q", {}, {}},
    {"negative number is a flag by default", {u"cmd", u"-5"}, false, EFI_VOLUME_CORRUPTED, u"-5", {}, {}},
    {"negative number allowed", {u"cmd", u"-5", u"+7"}, true, EFI_SUCCESS, u"", {u"cmd", u"-5", u"+7"}, {}},
    {"allowed numbers never include slash words", {u"cmd", u"/5"}, true, EFI_VOLUME_CORRUPTED, u"/5", {}, {}},
    {"negative value of a value option",
     {u"cmd", u"-l", u"-5"}, true, EFI_SUCCESS, u"", {u"cmd"}, {{u"-l", true, u"-5"}}},
    {"negative value refused without numbers", {u"cmd", u"-l", u"-5"}, false, EFI_VOLUME_CORRUPTED, u"-5", {}, {}},
    {"signed time for a timestamp option",
     {u"timezone", u"-z", u"-08:00"}, true, EFI_SUCCESS, u"", {u"timezone"}, {{u"-z", true, u"-08:00"}}},
    {"signed time is no number for other options", {u"cmd", u"-l", u"-08:00"}, true, EFI_VOLUME_CORRUPTED,
     u"-08:00", {}, {}},
    {"caret protects a dash word", {u"cmd", u"^-x", u"^/y", u"^+z"}, false, EFI_SUCCESS, u"",
     {u"cmd", u"-x", u"/y", u"+z"}, {}},
    {"caret before anything else stays", {u"cmd", u"^x", u"^"}, false, EFI_SUCCESS, u"", {u"cmd", u"^x", u"^"}, {}},
    {"caret-protected word is a value", {u"cmd", u"-l", u"^-x"}, false, EFI_SUCCESS, u"", {u"cmd"},
     {{u"-l", true, u"^-x"}}},
    {"positions follow the line", {u"cmd", u"a", u"-v", u"b"}, false, EFI_SUCCESS, u"", {u"cmd", u"a", u"b"},
     {{u"-v", true, std::nullopt}}},
    {"absent option", {u"cmd"}, false, EFI_SUCCESS, u"", {u"cmd"}, {{u"-v", false, std::nullopt}}},
};

class ShellArgsParseTest : public ShellArgsFixture {};

TEST_F(ShellArgsParseTest, CommandLineTable) {
  for (const LineCase &Case : kLines) {
    SCOPED_TRACE(Case.What);
    Parsed Result = Parse(Case.Words, Case.AllowNumbers);
    // Asserted, not just expected: with another status the checks below would read a package or a
    // problem word that may not exist.
    ASSERT_EQ(Result.Status, Case.Status);
    if (Case.Status != EFI_SUCCESS) {
      EXPECT_EQ(Result.Package, nullptr);
      ASSERT_NE(Result.Problem, nullptr);
      EXPECT_EQ(std::u16string(Result.Problem), Case.Problem);
      PoolFree(Result.Problem);
      continue;
    }
    EXPECT_EQ(Result.Problem, nullptr);
    ASSERT_EQ(ShellArgsPositionalCount(Result.Package), Case.Positional.size());
    for (size_t Index = 0; Index < Case.Positional.size(); Index++) {
      EXPECT_EQ(Text(ShellArgsPositional(Result.Package, Index)), Case.Positional[Index]) << Index;
    }
    // The first position past the end must answer null, which also shows that no extra word was
    // recorded.
    EXPECT_EQ(ShellArgsPositional(Result.Package, Case.Positional.size()), nullptr);
    for (const FlagCheck &Flag : Case.Flags) {
      EXPECT_EQ(ShellArgsHasFlag(Result.Package, Flag.Key.c_str()), Flag.Present) << "flag";
      EXPECT_EQ(Text(ShellArgsFlagValue(Result.Package, Flag.Key.c_str())), Flag.Value) << "value";
    }
    ShellArgsFree(Result.Package);
  }
}

// The item keeps the word as typed, and the package runs from the last
// word to the first.
TEST_F(ShellArgsParseTest, ItemsKeepTheWordAsTypedInReverseOrder) {
  Parsed Result = Parse({u"cmd", u"-V", u"-AR", u"pos"}, false);
  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  std::vector<std::u16string> Names;
  for (LIST_LINK *Link = GetFirstNode(Result.Package); !NodeIsListHead(Result.Package, Link);
       Link = GetNodeAfter(Result.Package, Link)) {
    SHELL_ARG_ITEM *Item = ShellArgItemFromLink(Link);
    // Only option items have a Name; a positional item has a null one and is listed by its value
    // with '=' in front. The next line checks the matching rule on Position: it is MAX_UINTN
    // exactly for the items that have a name.
    Names.push_back(Item->Name != nullptr ? Item->Name : u"=" + std::u16string(Item->Value));
    EXPECT_EQ(Item->Position == MAX_UINTN, Item->Name != nullptr);
  }
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"=pos", u"-AR", u"-V", u"=cmd"}));
  ShellArgsFree(Result.Package);
}

TEST_F(ShellArgsParseTest, FirstMatchingRowWins) {
  // A prefix row ahead of a longer flag swallows it.
  constexpr SHELL_OPTION_SPEC Table[] = {{u"-a", OptionPrefix}, {u"-all", OptionFlag}, {nullptr, OptionKindEnd}};
  Parsed Result = Parse({u"cmd", u"-all"}, false, Table);
  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  // The row "-a" comes first and takes "-all" as its own prefix, leaving "ll" as the value; the
  // later "-all" row is not reached.
  EXPECT_EQ(Text(ShellArgsFlagValue(Result.Package, u"-a")), u"ll");
  ShellArgsFree(Result.Package);

  // "-b" of a table never becomes a value option: the always-accepted flag comes first.
  constexpr SHELL_OPTION_SPEC ValueB[] = {{u"-b", OptionValue}, {nullptr, OptionKindEnd}};
  Result = Parse({u"cmd", u"-b", u"word"}, false, ValueB);
  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  // Had the table's row been used, "word" would be the value of "-b". It is position 1 instead.
  EXPECT_EQ(ShellArgsFlagValue(Result.Package, u"-b"), nullptr);
  EXPECT_EQ(Text(ShellArgsPositional(Result.Package, 1)), u"word");
  ShellArgsFree(Result.Package);
}

TEST_F(ShellArgsParseTest, NullWordsAreSkippedAndEmptyTablesAccepted) {
  std::u16string Cmd = u"cmd", Word = u"w";
  CHAR16 *Argv[] = {Cmd.data(), nullptr, Word.data(), nullptr};
  SHELL_ARG_PACKAGE *Package = nullptr;
  ASSERT_EQ(ShellArgsParseArgv(TRUE, kNoOptions, &Package, nullptr, Argv, 4, FALSE, nullptr), EFI_SUCCESS);
  // Two of the four entries are null. They use up no position either, so "w" is at 1 although it
  // stands at index 2 of Argv.
  EXPECT_EQ(ShellArgsPositionalCount(Package), 2u);
  EXPECT_EQ(Text(ShellArgsPositional(Package, 1)), u"w");
  ShellArgsFree(Package);

  // No ProblemParam to receive the word: the failure is still reported.
  std::u16string Flag = u"-x";
  CHAR16 *Bad[] = {Cmd.data(), Flag.data()};
  // Package still holds the pointer freed above, so the null check that follows proves that a
  // failed parse stores null itself.
  EXPECT_EQ(ShellArgsParseArgv(TRUE, kNoOptions, &Package, nullptr, Bad, 2, FALSE, nullptr), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Package, nullptr);
}

TEST_F(ShellArgsParseTest, QueriesOfNullPackage) {
  EXPECT_FALSE(ShellArgsHasFlag(nullptr, u"-v"));
  EXPECT_EQ(ShellArgsFlagValue(nullptr, u"-v"), nullptr);
  EXPECT_EQ(ShellArgsPositional(nullptr, 0), nullptr);
  EXPECT_EQ(ShellArgsPositionalCount(nullptr), 0u);
  ShellArgsFree(nullptr);
  Parsed Result = Parse({u"cmd", u"-v"}, false);
  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  // A null key is also tried on a real package, where the null-package answer cannot hide the
  // result.
  EXPECT_FALSE(ShellArgsHasFlag(Result.Package, nullptr));
  ShellArgsFree(Result.Package);
}

// The page-break callback takes no arguments, so its count has to live in a global, which the
// tests zero before they parse.
UINTN gPageBreaks = 0;
VOID EFIAPI CountPageBreak(VOID) { gPageBreaks++; }

TEST_F(ShellArgsParseTest, DashBSwitchesThePageBreakOn) {
  // Only EnablePageBreak is filled in. Any other member the parser called would be a null function
  // pointer and would crash the test.
  EFI_SHELL_PROTOCOL Shell = {};
  Shell.EnablePageBreak = CountPageBreak;
  struct {
    std::vector<std::u16string> Words;
    bool Auto;
    UINTN Breaks;
  } const Cases[] = {
      {{u"cmd", u"-b"}, true, 1},
      {{u"cmd", u"-b"}, false, 0},
      {{u"cmd", u"-v"}, true, 0},
      {{u"cmd", u"-b", u"-q"}, true, 0},  // a rejected line changes nothing
  };
  for (const auto &Case : Cases) {
    gPageBreaks = 0;
    Parsed Result = Parse(Case.Words, false, kTable, &Shell, Case.Auto);
    EXPECT_EQ(gPageBreaks, Case.Breaks);
    // For the rejected line Package is null, which ShellArgsFree accepts; the problem word "-q" is
    // freed separately.
    ShellArgsFree(Result.Package);
    if (Result.Problem != nullptr) {
      PoolFree(Result.Problem);
    }
  }
  // Without a bound shell the flag is only recorded.
  Parsed Result = Parse({u"cmd", u"-b"}, false, kTable, nullptr, true);
  EXPECT_TRUE(ShellArgsHasFlag(Result.Package, u"-b"));
  ShellArgsFree(Result.Package);
}

TEST_F(ShellArgsParseTest, ParametersInstanceSuppliesTheWords) {
  EFI_SHELL_PROTOCOL Shell = {};
  Shell.EnablePageBreak = CountPageBreak;
  gPageBreaks = 0;
  std::vector<std::u16string> Words = {u"cmd", u"-b", u"x"};
  std::vector<CHAR16 *> Argv = ArgvOf(Words);
  // This entry takes the words and their count from the protocol instance. It has no page-break
  // argument, yet "-b" must still reach the shell's callback once.
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {Argv.data(), Argv.size(), nullptr, nullptr, nullptr};
  SHELL_ARG_PACKAGE *Package = nullptr;
  ASSERT_EQ(ShellArgsParseParameters(&Parameters, &Shell, kTable, &Package, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(gPageBreaks, 1u);
  EXPECT_EQ(Text(ShellArgsPositional(Package, 1)), u"x");
  ShellArgsFree(Package);

  // With no words at all the call succeeds but yields a null package, so callers cannot take
  // EFI_SUCCESS as proof that a package exists.
  Parameters.Argc = 0;
  Package = reinterpret_cast<SHELL_ARG_PACKAGE *>(&Parameters);  // overwritten
  EXPECT_EQ(ShellArgsParseParameters(&Parameters, &Shell, kTable, &Package, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Package, nullptr);
}

// Every allocation of a line fails in turn, until the line parses: each
// failure gives EFI_OUT_OF_RESOURCES, no package, no problem word and no
// leaked pool. The lines use each kind of item, and a rejected word whose
// copy is the last allocation.
TEST_F(ShellArgsParseTest, EveryAllocationFailureIsClean) {
  struct {
    std::vector<std::u16string> Words;
    EFI_STATUS Final;
  } const Lines[] = {
      {{u"cmd", u"-AR", u"-l", u"en", u"-s", u"a", u"b", u"-t", u"x", u"pos"}, EFI_SUCCESS},
      {{u"cmd", u"-v", u"-q"}, EFI_VOLUME_CORRUPTED},
  };
  for (const auto &Line : Lines) {
    // Nth names the allocation that fails. Each round gets one allocation further than the last,
    // until Nth lies beyond the final one and the line reaches its normal status.
    for (UINT64 Nth = 1;; Nth++) {
      SCOPED_TRACE(Nth);
      Host::Memory::FailAllocation(Nth);
      Parsed Result = Parse(Line.Words, false);
      // Zero switches the failure off again, before the checks and the next round.
      Host::Memory::FailAllocation(0);
      if (Result.Status == Line.Final) {
        ShellArgsFree(Result.Package);
        if (Result.Problem != nullptr) {
          PoolFree(Result.Problem);
        }
        // Ending at Nth 4 or later means that at least three rounds failed as they should. A
        // parser that ignored a failed allocation would reach its final status too early and be
        // caught here.
        ASSERT_GT(Nth, 3u);
        break;
      }
      ASSERT_EQ(Result.Status, EFI_OUT_OF_RESOURCES);
      EXPECT_EQ(Result.Package, nullptr);
      EXPECT_EQ(Result.Problem, nullptr);
      // Compared with the fixture's count inside the loop, so a leak is reported for the round
      // that caused it and not only at the end of the test.
      EXPECT_EQ(Host::Memory::Outstanding().size(), Outstanding);
      // Bounds the loop in case the parse keeps reporting EFI_OUT_OF_RESOURCES.
      ASSERT_LT(Nth, 100u);
    }
  }
}

}  // namespace
