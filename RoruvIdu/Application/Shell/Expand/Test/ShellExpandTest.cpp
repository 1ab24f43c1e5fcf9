// Expansion over a table of lines against a fake shell (variables in list
// order, aliases, commands, loop variables); whole results where the value
// sizes cascade; the string limit; pool failures; and the pipe and escape
// searches the dispatcher shares.
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>

#include <LibraryTest.h>

#include <string>
#include <utility>
#include <vector>

#include "../ShellExpand.h"

namespace {

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

// The shell the expansion sees. Values stay put while a line expands.
struct FakeShell {
  // The order matters: NameList is built from it, and the cascade cases below depend on which name
  // the expansion meets first.
  Pairs Environment;
  // Each name is followed by its own NUL. The terminator that c_str() adds then reads as the empty
  // name that ends the list.
  std::u16string NameList;
  Pairs Aliases = {{u"dir", u"ls"}, {u"more2", u"more -b"}};
  std::vector<std::u16string> Commands = {u"ls", u"echo", u"help", u"more"};
  // The list links live inside these nodes, so the vector must not grow or move once they are
  // linked to LoopHead.
  std::vector<SHELL_ALIAS_NODE> LoopNodes;
  LIST_LINK LoopHead;
  bool ScriptRuns = false;
};
// The service callbacks take no context argument, so they reach the fixture's shell through this
// pointer, which is set only between SetUp and TearDown.
FakeShell *gShell;

// A null name asks for the list of names, any other for one value. The pointers lead into gShell's
// strings and hold only until SetEnvironment runs again.
const CHAR16 *EFIAPI FakeGetEnv(const CHAR16 *Name) {
  if (Name == nullptr) {
    return gShell->NameList.c_str();
  }
  for (const auto &[Key, Value] : gShell->Environment) {
    if (Key == Name) {
      return Value.c_str();
    }
  }
  return nullptr;
}

const CHAR16 *EFIAPI FakeGetAlias(const CHAR16 *Alias, BOOLEAN *Volatile) {
  // The expansion is expected to ask without the volatile flag. A non-null pointer here fails
  // whichever test is running.
  EXPECT_EQ(Volatile, nullptr);
  for (const auto &[Key, Value] : gShell->Aliases) {
    if (Key == Alias) {
      return Value.c_str();
    }
  }
  return nullptr;
}

BOOLEAN FakeIsCommand(const CHAR16 *Name) {
  for (const auto &Command : gShell->Commands) {
    if (Command == Name) {
      return TRUE;
    }
  }
  return FALSE;
}

// Null stands for "no script runs", which differs from a running script with an empty list.
LIST_LINK *FakeLoopVariables() { return gShell->ScriptRuns ? &gShell->LoopHead : nullptr; }

constexpr SHELL_EXPAND_SERVICES kFakeServices = {FakeGetEnv, FakeGetAlias, FakeIsCommand, FakeLoopVariables};

class ShellExpandTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    gShell = &Shell;
    ShellExpandBind(&kFakeServices);
  }
  void TearDown() override {
    // Unbind first: the fake callbacks dereference gShell, so none may stay bound once it is null.
    ShellExpandBind(nullptr);
    gShell = nullptr;
    LibraryTest::TearDown();
  }

  // Replaces the variables and rebuilds the name list with them, since the two must agree. Names a
  // and z give "a\0z\0", and the string's own terminator closes the list.
  void SetEnvironment(Pairs Environment) {
    Shell.Environment = std::move(Environment);
    Shell.NameList.clear();
    for (const auto &Pair : Shell.Environment) {
      Shell.NameList += Pair.first;
      Shell.NameList.push_back(u'\0');
    }
  }
  // Alias and CommandString point into Storage, which must outlive the run.
  void SetLoopVariables(Pairs &Storage) {
    Shell.ScriptRuns = true;
    // All nodes are made before the first is linked. Adding them one at a time could move the
    // vector's storage and leave earlier links pointing at freed memory.
    Shell.LoopNodes.assign(Storage.size(), SHELL_ALIAS_NODE{});
    InitEmptyList(&Shell.LoopHead);
    for (size_t Index = 0; Index < Storage.size(); Index++) {
      Shell.LoopNodes[Index].Alias = Storage[Index].first.data();
      Shell.LoopNodes[Index].CommandString = Storage[Index].second.data();
      LinkAtListBack(&Shell.LoopHead, &Shell.LoopNodes[Index].Link);
    }
  }

  // Null tells whether the expansion cleared the caller's pointer. Text then stays empty, so a
  // failed line can be told from one that expanded to nothing.
  struct Result {
    EFI_STATUS Status;
    bool Null;
    std::u16string Text;
  };
  // Runs one line through the expansion. The text is copied to the pool because the expansion may
  // free the line and put another block in its place; whatever comes back is freed here.
  static Result Expand(const std::u16string &Text) {
    CHAR16 *Line = static_cast<CHAR16 *>(PoolAllocCopy((Text.size() + 1) * sizeof(CHAR16), Text.c_str()));
    EXPECT_NE(Line, nullptr);
    // Braced initialisers are evaluated left to right, so the null test sees Line as
    // ShellExpandLine left it.
    Result Out{ShellExpandLine(&Line), Line == nullptr, {}};
    if (Line != nullptr) {
      Out.Text = Line;
      PoolFree(Line);
    }
    return Out;
  }

  FakeShell Shell;
};

struct ExpandCase {
  const char *What;
  const CHAR16 *Line;
  Pairs Environment;
  const CHAR16 *Expected;
};

const Pairs kX = {{u"x", u"1"}};

// Each row names the rule it pins down. In the growth row, the 8 characters of "echo %a%" become
// 17 when a brings four references, then 5 + 4 * 32 = 133 when b replaces them, so a size taken
// from the first line would be far too small.
const ExpandCase kCases[] = {
    {"alias of the first word, rest kept", u"dir -b fs0:", {}, u"ls -b fs0:"},
    {"alias of a line of one word", u"dir", {}, u"ls"},
    {"alias only for the first word", u"echo dir", {}, u"echo dir"},
    {"alias text used verbatim", u"more2 x", {}, u"more -b x"},
    {"blanks and tabs trimmed", u" \t echo  hi \t ", {}, u"echo  hi"},
    {"blank line", u"  \t ", {}, u""},
    {"variable replaced", u"echo %x%", kX, u"echo 1"},
    {"escaped reference kept, caret dropped", u"echo ^%x%", kX, u"echo %x%"},
    {"unknown reference removed", u"echo %y%", kX, u"echo"},
    {"unknown removed between text", u"a%y%b%x%", kX, u"ab1"},
    {"two adjacent percent signs stay", u"echo 50%%", kX, u"echo 50%%"},
    {"a name cannot start with a digit", u"echo %1abc%", kX, u"echo %1abc%"},
    {"reference inside quotes replaced", u"echo \"%x%\"", kX, u"echo \"1\""},
    {"unknown inside quotes removed", u"echo \"a%y%b\"", kX, u"echo \"ab\""},
    {"quoted part before a reference", u"echo \"q\" %y% z", kX, u"echo \"q\"  z"},
    {"a pair spanning a quote stays", u"echo %y\"z%", kX, u"echo %y\"z%"},
    {"lone percent with an escaped one", u"echo 50^% %y", kX, u"echo 50% %y"},
    {"help request", u"ls -?", {}, u"help ls -?"},
    {"help request on a later word, quoted", u"echo a \"-?\"", {}, u"help echo a \"-?\""},
    {"question mark not starting a word", u"echo a-? b?", {}, u"echo a-? b?"},
    {"help after an alias", u"dir -?", {}, u"help ls -?"},
    {"cascade: a value expanded by a later name", u"echo %a%", {{u"a", u"<%z%>"}, {u"z", u"deep"}}, u"echo <deep>"},
    {"no cascade back to an earlier name", u"echo %a%", {{u"z", u"deep"}, {u"a", u"<%z%>"}}, u"echo <>"},
    {"value growing past the first measure",
     u"echo %a%",
     {{u"a", u"%b%%b%%b%%b%"}, {u"b", u"0123456789abcdef0123456789abcdef"}},
     u"echo 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
     u"0123456789abcdef0123456789abcdef"},
    // Each segment of a pipe line is expanded here once, so the dispatcher
    // runs the segments as they are.
    {"alias in every pipe segment", u"dir | dir |a dir", {}, u"ls | ls |a ls"},
    {"alias before a pipe without blanks", u"dir|more", {}, u"ls|more"},
    {"quoted bar is no segment", u"echo \"a | dir\"", {}, u"echo \"a | dir\""},
    {"help request of its own segment only", u"ls -? | more", {}, u"help ls -? | more"},
    {"help request of a later segment", u"ls |a more -?", {}, u"ls |a help more -?"},
    {"escape resolved once on a pipe line", u"echo ^%x^% | more", kX, u"echo %x% | more"},
    {"value that holds a reference once expanded", u"echo %e% | more", {{u"x", u"1"}, {u"e", u"^%x^%"}},
     u"echo %x% | more"},
};

TEST_F(ShellExpandTest, LineTable) {
  for (const ExpandCase &Case : kCases) {
    SCOPED_TRACE(Case.What);
    // Set anew for each row, also when empty, so no variable of the row before remains.
    SetEnvironment(Case.Environment);
    Result Out = Expand(Case.Line);
    EXPECT_EQ(Out.Status, EFI_SUCCESS);
    EXPECT_EQ(Out.Text, Case.Expected);
  }
}

// The alias for dir is still registered, but a command of the same name wins and the line stays as
// typed.
TEST_F(ShellExpandTest, NoAliasWhenACommandHasTheName) {
  Shell.Commands.push_back(u"dir");
  EXPECT_EQ(Expand(u"dir -b fs0:").Text, u"dir -b fs0:");
}

TEST_F(ShellExpandTest, LoopVariablesOfTheRunningScript) {
  Pairs Storage = {{u"%a", u"fs0:\\x y"}, {u"%b", u"%x%"}};
  SetEnvironment(kX);
  // Must come before SetLoopVariables, which sets ScriptRuns: until then the fake hands out no
  // list.
  EXPECT_EQ(Expand(u"ls %a %b").Text, u"ls %a %b") << "no script runs";
  SetLoopVariables(Storage);
  // Loop variables come after the shell variables: a value holding a
  // reference is no longer replaced, and then removed.
  EXPECT_EQ(Expand(u"ls %a %b ^%a").Text, u"ls fs0:\\x y  %a");
  // A for line names its own variable: an inner loop on an outer loop's
  // letter gets its index word as written, the rest expanded.
  // (The index word's '%' then pairs with the next one, so the reference
  // the value brought stays, as the removal walk reads the line.)
  EXPECT_EQ(Expand(u"for %a in %b %a").Text, u"for %a in %x% fs0:\\x y");
  // The word is recognised in any letter case and after leading blanks, which are trimmed while
  // its spelling is kept.
  EXPECT_EQ(Expand(u"  FOR %a run (1 3)").Text, u"FOR %a run (1 3)");
  EXPECT_EQ(Expand(u"format %a").Text, u"format fs0:\\x y") << "only the word for";
}

// The fault: values whose references cascade past the size measured at the
// start must still come out whole.
TEST_F(ShellExpandTest, LongCascadedValuesComeOutWhole) {
  // Both references cascade through b to c, so the 12 characters of the line grow to 5 + 4 * 5002
  // + 1 = 20,014.
  std::u16string Long(5000, u'v');
  SetEnvironment({{u"a", u"%b%%b%"}, {u"b", u"[%c%]"}, {u"c", Long}});
  Result Out = Expand(u"type %a% %a%");
  ASSERT_EQ(Out.Status, EFI_SUCCESS);
  std::u16string One = u"[" + Long + u"]";
  EXPECT_EQ(Out.Text, u"type " + One + One + u" " + One + One);
}

TEST_F(ShellExpandTest, ResultsPastTheStringLimitFailTheLine) {
  // Two copies of a value of 600,000 characters pass 1,000,000.
  std::u16string Big(600000, u'b');
  // The full result would be 5 + 600,000 + 1 + 600,000 = 1,200,006 characters, though either copy
  // alone would fit.
  SetEnvironment({{u"v", Big}});
  Result Out = Expand(u"echo %v% %v%");
  EXPECT_EQ(Out.Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(Out.Null);
  // Doubling cascades reach the limit in 20 steps.
  Pairs Doubling;
  // Each value names the next letter twice, so after n names the line holds 5 + 3 * 2^n
  // characters: 786,437 after 18, and 1,572,869 after one more. The 22 names leave some margin
  // past that point.
  for (char16_t Name = u'a'; Name < u'a' + 22; Name++) {
    Doubling.push_back({std::u16string(1, Name), u"%" + std::u16string(1, Name + 1) + u"%%" +
                                                     std::u16string(1, Name + 1) + u"%"});
  }
  SetEnvironment(Doubling);
  Out = Expand(u"echo %a%");
  EXPECT_EQ(Out.Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(Out.Null);
  // One value exactly at the limit is still whole.
  std::u16string Fits(1000000 - 5, u'f');
  // "echo " takes 5 characters, so the value fills the line to exactly 1,000,000 and a limit test
  // that is off by one would show here.
  SetEnvironment({{u"v", Fits}});
  Out = Expand(u"echo %v%");
  EXPECT_EQ(Out.Status, EFI_SUCCESS);
  EXPECT_EQ(Out.Text.size(), 1000000u);
  // Running into the limit is an ordinary failure reported by status, so no assertion may have
  // fired on the way.
  EXPECT_TRUE(Host::Machine::Assertions().empty());
}

// The line holds nothing to replace, so its own length, one over the limit, is what gets it
// refused.
TEST_F(ShellExpandTest, LineOverTheLimitIsRefused) {
  std::u16string Text(1000001, u'a');
  Result Out = Expand(Text);
  EXPECT_EQ(Out.Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(Out.Null);
}

// Fails the first allocation, then the second, and so on, until a run needs fewer allocations than
// Nth and succeeds. The line uses an alias, a cascade, an unknown name, a loop variable, an
// escape, a help request and a pipe, so that many different steps get their turn to fail.
TEST_F(ShellExpandTest, EveryAllocationFailureFreesTheLine) {
  SetEnvironment({{u"a", u"%x%%x%"}, {u"x", u"1"}});
  Pairs Storage = {{u"%i", u"it"}};
  SetLoopVariables(Storage);
  for (UINT64 Nth = 1;; Nth++) {
    SCOPED_TRACE(Nth);
    // Copied before the failure is armed, so this allocation is not among those counted. sizeof
    // gives bytes with the terminator included.
    CHAR16 *Line = static_cast<CHAR16 *>(PoolAllocCopy(sizeof(u" dir %a% %y% %i ^% -? | dir"),
                                                       u" dir %a% %y% %i ^% -? | dir"));
    Host::Memory::FailAllocation(Nth);
    EFI_STATUS Status = ShellExpandLine(&Line);
    Host::Memory::FailAllocation(0);
    if (Status == EFI_SUCCESS) {
      // dir becomes ls in both segments, %a% becomes %x%%x% and then 11, %y% goes and leaves two
      // blanks, and ^% loses its caret. The help request puts help in front of its own segment
      // only.
      EXPECT_EQ(std::u16string(Line), u"help ls 11  it % -? | ls");
      PoolFree(Line);
      break;
    }
    ASSERT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Line, nullptr);
    // A failed run must give back the line and every intermediate string, or blocks would pile up
    // above Baseline.
    EXPECT_EQ(Host::Memory::Outstanding().size(), Baseline);
    // Ends the otherwise endless loop if no run ever succeeds.
    ASSERT_LT(Nth, 60u);
  }
}

// With nothing bound, dir is not looked up as an alias and %x% counts as unknown and is removed.
// Escapes and the help request still work, as they need only the text.
TEST_F(ShellExpandTest, WithoutServicesOnlyTextRulesApply) {
  ShellExpandBind(nullptr);
  EXPECT_EQ(Expand(u"dir %x% ^%x% -?").Text, u"help dir  %x% -?");
}

TEST_F(ShellExpandTest, NullLineIsRefused) {
  EXPECT_EQ(ShellExpandLine(nullptr), EFI_INVALID_PARAMETER);
  CHAR16 *Line = nullptr;
  EXPECT_EQ(ShellExpandLine(&Line), EFI_INVALID_PARAMETER);
  // Each refused call is expected to leave one assertion: one for the null argument, one for the
  // null line.
  EXPECT_EQ(Host::Machine::Assertions().size(), 2u);
}

TEST_F(ShellExpandTest, TrimBlanks) {
  struct Case {
    const CHAR16 *Text;
    const CHAR16 *Expected;
  };
  // For "  a b  " the two leading blanks are dropped by moving the text down, giving "a b  ", and
  // the end is then cut back to length 3.
  for (const Case &C : {Case{u"  a b  ", u"a b"}, Case{u"\t\ta\t", u"a"}, Case{u"", u""}, Case{u" \t ", u""},
                        Case{u"a", u"a"}, Case{u"a ^ ", u"a ^"}}) {
    std::u16string Buffer = C.Text;
    CHAR16 *String = Buffer.data();
    EXPECT_EQ(ShellTrimBlanks(&String), EFI_SUCCESS);
    EXPECT_EQ(String, Buffer.data()) << "trimmed in place";
    // Read through the pointer up to the new terminator: Buffer itself keeps its old size and
    // would still show the old tail.
    EXPECT_EQ(std::u16string(String), C.Expected);
  }
  CHAR16 *Null = nullptr;
  EXPECT_EQ(ShellTrimBlanks(&Null), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellTrimBlanks(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host::Machine::Assertions().size(), 2u);
}

TEST_F(ShellExpandTest, PipeTable) {
  struct Case {
    const CHAR16 *Line;
    int Pipe;  // index of the pipe found, -1 for none
  };
  for (const Case &C : {
           // Indexes count from 0 and include quotes and carets: in the row expecting 13, the bar
           // at 8 is inside the quotes and the one at 13 is the first outside.
           Case{u"a | b", 2},
           Case{u"a ^| b", -1},
           Case{u"\"a | b\"", -1},
           Case{u"a \"| b", 3},                   // an unclosed quote protects nothing
           Case{u"echo \"a | b | c\"", -1},       // every bar inside one quoted part
           Case{u"echo \"a | b\" | c", 13},
           Case{u"\"x\" \"y\" | c", 8},
           Case{u"a ^\"| b\"", 4},                 // an escaped quote opens nothing
           Case{u"a^^|b", 3},                     // the caret is escaped, not the bar
           Case{u"a |a b", 2},
           Case{u"", -1},
           Case{u"^", -1},
       }) {
    SCOPED_TRACE(testing::Message() << std::string(C.Line, C.Line + std::char_traits<char16_t>::length(C.Line)));
    CHAR16 *Found = ShellFindPipe(C.Line);
    EXPECT_EQ(Found == nullptr ? -1 : static_cast<int>(Found - C.Line), C.Pipe);
    // Both functions must agree on every line, so the yes-or-no answer is checked against the same
    // index.
    EXPECT_EQ(ShellLineHasPipe(C.Line), C.Pipe >= 0);
  }
  EXPECT_FALSE(ShellLineHasPipe(nullptr));
}

TEST_F(ShellExpandTest, FindUnescapedTable) {
  struct Case {
    const CHAR16 *String;
    const CHAR16 *Find;
    BOOLEAN CheckEscape;
    int Index;  // -1 for NULL
  };
  for (const Case &C : {
           // The caret at 1 covers the sign at 2, so the search goes on to 4. With CheckEscape
           // FALSE, the same text gives 2.
           Case{u"a^%b%", u"%", TRUE, 4},
           Case{u"a^%b%", u"%", FALSE, 2},
           Case{u"%x", u"%", TRUE, 0},  // the start is taken without looking before it
           Case{u"x^ab ab", u"ab", TRUE, 5},
           Case{u"aab", u"ab", TRUE, 1},
           Case{u"ab", u"%", TRUE, -1},
           Case{u"a^%", u"%", TRUE, -1},
           Case{u"ab", u"", TRUE, 0},
       }) {
    CHAR16 *Found = ShellFindUnescaped(C.String, C.Find, C.CheckEscape);
    EXPECT_EQ(Found == nullptr ? -1 : static_cast<int>(Found - C.String), C.Index)
        << std::string(C.String, C.String + std::char_traits<char16_t>::length(C.String));
  }
  EXPECT_EQ(ShellFindUnescaped(nullptr, u"%", TRUE), nullptr);
  EXPECT_EQ(ShellFindUnescaped(u"%", nullptr, TRUE), nullptr);
}

TEST_F(ShellExpandTest, FindUnescapedCharTable) {
  struct Case {
    const CHAR16 *String;
    const CHAR16 *CharList;
    int Index;  // the terminator's index when nothing is found
  };
  for (const Case &C : {
           // The caret at 1 takes the bar at 2 with it, which leaves the one at 4. In "^^|" the
           // first caret covers the second, so the bar counts.
           Case{u"a^|b|c", u"|", 4},
           Case{u"abc", u"|", 3},
           Case{u"^", u"|", 1},  // a trailing escape stops at the terminator
           Case{u"a;b|", u"|;", 1},
           Case{u"^^|", u"|", 2},
           Case{u"|", u"|", 0},
       }) {
    CHAR16 *Found = ShellFindUnescapedChar(C.String, C.CharList, u'^');
    // Unlike ShellFindUnescaped, a miss returns the terminator's address. Null would make the
    // subtraction below meaningless, so the test stops here.
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(static_cast<int>(Found - C.String), C.Index)
        << std::string(C.String, C.String + std::char_traits<char16_t>::length(C.String));
  }
  EXPECT_EQ(ShellFindUnescapedChar(nullptr, u"|", u'^'), nullptr);
}

}  // namespace
