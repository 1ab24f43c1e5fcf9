// One line made ready to run, as a table: the escapes and the comment, the
// order of the positional replacements, and the line limit at its edges.
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>

#include <LibraryTest.h>

#include <string>
#include <vector>

#include "../ShellScript.h"

namespace {

class ShellScriptLineTest : public LibraryTest {
 protected:
  // Prepares Text with Words as Argv (all of them counted in Argc).
  EFI_STATUS Prepare(const std::u16string &Text, std::vector<std::u16string> Words = {}) {
    std::vector<CHAR16 *> Argv;
    for (std::u16string &Word : Words) {
      Argv.push_back(reinterpret_cast<CHAR16 *>(Word.data()));
    }
    EFI_STATUS Status = ShellScriptPrepareLine(reinterpret_cast<const CHAR16 *>(Text.c_str()),
                                               Argv.empty() ? nullptr : Argv.data(), Argv.size(), Line.data(),
                                               Scratch.data());
    Result = std::u16string(Line.data());
    return Status;
  }

  std::vector<CHAR16> Line = std::vector<CHAR16>(kShellScriptBufferSize / sizeof(CHAR16), u'?');
  std::vector<CHAR16> Scratch = std::vector<CHAR16>(kShellScriptBufferSize / sizeof(CHAR16), u'?');
  std::u16string Result;
};

TEST_F(ShellScriptLineTest, EscapesCommentsAndArguments) {
  const std::vector<std::u16string> Words = {u"s.nsh", u"a", u"\"b c\"", u"%1"};
  struct {
    const char16_t *Text, *Expected;
  } Cases[] = {
      {u"echo a^#b # c", u"echo a^#b "},
      {u"echo ^^#x", u"echo ^^#x"},
      {u"^:label", u":label"},
      {u"echo a^:b", u"echo a:b"},
      {u"   # nothing", u"   "},
      {u"#", u""},
      {u"echo %0 %1 %2", u"echo s.nsh a \"b c\""},
      {u"echo %3", u"echo a"},  // an argument's own "%1" is replaced after it
      {u"echo %4 %9 %10", u"echo \"\" \"\" a0"},
      {u"echo ^%1", u"echo ^a"},
      {u"echo %%1", u"echo %a"},
      {u"echo # %1", u"echo "},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Prepare(Case.Text, Words), EFI_SUCCESS) << std::string(Case.Text, Case.Text + 5);
    EXPECT_EQ(Result, Case.Expected);
  }
  // Without a vector only the quotes for missing arguments go in; %0 stays.
  EXPECT_EQ(Prepare(u"x %0 %1"), EFI_SUCCESS);
  EXPECT_EQ(Result, u"x %0 \"\"");
  // Words past the tenth are never taken.
  std::vector<std::u16string> Many;
  for (int I = 0; I < 12; I++) {
    Many.push_back(u"w" + std::u16string(1, static_cast<char16_t>(u'a' + I)));
  }
  EXPECT_EQ(Prepare(u"%9 %10 %11", Many), EFI_SUCCESS);
  EXPECT_EQ(Result, u"wj wb0 wb1");
}

TEST_F(ShellScriptLineTest, TheLimitHoldsForTheLineAndForWhatItGrowsTo) {
  const UINTN Limit = kShellScriptLineLimit;
  const std::u16string Grown = u"%1" + std::u16string(Limit - 4, u'x');  // 2 short of the limit
  struct {
    std::u16string Text;
    std::u16string Argument;
    EFI_STATUS Status;
    UINTN Length;
  } Cases[] = {
      {std::u16string(Limit, u'x'), u"", EFI_SUCCESS, Limit},
      {std::u16string(Limit + 1, u'x'), u"", EFI_BAD_BUFFER_SIZE, 0},
      // A comment does not make a long line short enough.
      {std::u16string(10, u'x') + u"#" + std::u16string(Limit, u'y'), u"", EFI_BAD_BUFFER_SIZE, 0},
      {Grown, u"abcd", EFI_SUCCESS, Limit},
      {Grown, u"abcde", EFI_BAD_BUFFER_SIZE, 0},
      // The quotes for a missing argument take exactly the reference's room.
      {u"%2" + std::u16string(Limit - 2, u'x'), u"a", EFI_SUCCESS, Limit},
  };
  for (const auto &Case : Cases) {
    std::vector<std::u16string> Words = {u"s.nsh"};
    if (!Case.Argument.empty()) {
      Words.push_back(Case.Argument);
    }
    EXPECT_EQ(Prepare(Case.Text, Words), Case.Status) << Case.Text.size();
    EXPECT_EQ(Result.size(), Case.Length);
  }
}

TEST_F(ShellScriptLineTest, AFailedReplacementKeepsNoMemory) {
  const size_t Before = Host::Memory::Outstanding().size();
  Host::Memory::FailAllocation(1);
  EXPECT_EQ(Prepare(u"echo %1", {u"s.nsh", u"a"}), EFI_OUT_OF_RESOURCES);
  Host::Memory::FailAllocation(0);
  EXPECT_EQ(Result, u"");
  EXPECT_EQ(Host::Memory::Outstanding().size(), Before);
  EXPECT_EQ(ShellScriptPrepareLine(nullptr, nullptr, 0, Line.data(), Scratch.data()), EFI_INVALID_PARAMETER);
}

}  // namespace
