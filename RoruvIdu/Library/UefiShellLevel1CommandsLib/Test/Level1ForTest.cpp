// for and endfor over whole scripts: the values each form yields, nesting,
// leaving and re-entering a loop, and the lines the loop refuses.
#include "Level1Fixture.h"

namespace {

std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

// Runs "for %a <Form>" around "echo [%a]" and gives the echoed lines.
struct LoopCase {
  const char16_t *Form;
  const char16_t *Output;
};

TEST_F(Level1Test, RangesYieldTheirValuesInclusively) {
  const LoopCase Cases[] = {
      {u"run (1 3)", u"[1]\n[2]\n[3]\n"},
      {u"run (3 1)", u"[3]\n[2]\n[1]\n"},
      {u"run (5 5)", u"[5]\n"},
      {u"run (1 5 2)", u"[1]\n[3]\n[5]\n"},
      {u"run (1 6 2)", u"[1]\n[3]\n[5]\n"},
      {u"run (1 5 -1)", u""},
      {u"run (-3 -1)", u"[-3]\n[-2]\n[-1]\n"},
      {u"run (10 1 -4)", u"[10]\n[6]\n[2]\n"},
      {u"run (1 5 )", u"[1]\n[2]\n[3]\n[4]\n[5]\n"},
      {u"run ( 0x2 4 )", u"[2]\n[3]\n[4]\n"},
      {u"RUN (0 999999 500000)", u"[0]\n[500000]\n"},
  };
  for (const LoopCase &Case : Cases) {
    Push({u"for %a " + std::u16string(Case.Form), u"echo [%a]", u"endfor", u"echo after %a"});
    Result Run = RunScript();
    EXPECT_EQ(Run.Failure, SHELL_SUCCESS) << Narrow(Case.Form);
    EXPECT_EQ(Run.Output, std::u16string(Case.Output) + u"after %a\n") << Narrow(Case.Form);
    EXPECT_EQ(Variable(u"%a"), u"(none)") << "the loop removes the variable it brought in";
    EXPECT_EQ(LineAt(1)->LoopState, nullptr);
    ShellScriptStackPop();
  }
}

TEST_F(Level1Test, BadRangesAreRefusedWithTheirText) {
  const struct {
    const char16_t *Form;
    const char16_t *Message;  // "" for a silent refusal
  } Cases[] = {
      {u"run (1234567 2)", u"The argument '(1234567 2' is incorrect. Line: 1\r\n"},
      {u"run (1 2 3 )", u"The argument '(1 2 3 ' is incorrect. Line: 1\r\n"},
      {u"run (1 2 3 4)", u"The argument '(1 2 3 4' is incorrect. Line: 1\r\n"},
      {u"run 1 2)", u"The argument '1 2)' is incorrect. Line: 1\r\n"},
      {u"run (1 2", u"The argument '(1 2' is incorrect. Line: 1\r\n"},
      {u"run (1 2) x", u""},
      {u"run (1)", u"The argument '(1' is incorrect. Line: 1\r\n"},
      {u"run (a 2)", u"The argument '(a 2' is incorrect. Line: 1\r\n"},
      {u"run (1x 2)", u"The argument '(1x 2' is incorrect. Line: 1\r\n"},
      {u"run (- 2)", u"The argument '(- 2' is incorrect. Line: 1\r\n"},
      // A zero step would never reach the end.
      {u"run (1 10 0)", u"The argument '(1 10 0' is incorrect. Line: 1\r\n"},
      {u"run (1 10 -0)", u"The argument '(1 10 -0' is incorrect. Line: 1\r\n"},
      {u"of x y", u"The argument 'of' is incorrect. Line: 1\r\n"},
  };
  for (const auto &Case : Cases) {
    Push({u"for %a " + std::u16string(Case.Form), u"echo [%a]", u"endfor"});
    Result Run = RunScript();
    EXPECT_FALSE(Run.Runaway) << Narrow(Case.Form);
    EXPECT_EQ(Run.Failure, SHELL_INVALID_PARAMETER) << Narrow(Case.Form);
    EXPECT_EQ(Run.Output, Case.Message) << Narrow(Case.Form);
    EXPECT_EQ(LineAt(1)->LoopState, nullptr) << Narrow(Case.Form);
    EXPECT_EQ(Variable(u"%a"), u"(none)") << Narrow(Case.Form);
    ShellScriptStackPop();
  }
}

TEST_F(Level1Test, SetsYieldWordsQuotedTextsAndMatchedFiles) {
  Fake.Files[u"*.txt"] = {u"fs0:\\a.txt", u"fs0:\\b c.txt"};
  const LoopCase Cases[] = {
      {u"in a \"b c\" *.txt", u"[a]\n[b c]\n[fs0:\\a.txt]\n[fs0:\\b c.txt]\n"},
      {u"in *.nothing x", u"[*.nothing]\n[x]\n"},
      {u"IN \"\" y", u"[]\n[y]\n"},
      {u"in one", u"[one]\n"},
  };
  for (const LoopCase &Case : Cases) {
    Push({u"for %a " + std::u16string(Case.Form), u"echo [%a]", u"endfor"});
    Result Run = RunScript();
    EXPECT_EQ(Run.Failure, SHELL_SUCCESS) << Narrow(Case.Form);
    EXPECT_EQ(Run.Output, Case.Output) << Narrow(Case.Form);
    ShellScriptStackPop();
  }
}

TEST_F(Level1Test, TheLineIsCheckedOnEveryVisitAndParsedOnTheFirst) {
  const struct {
    std::vector<std::u16string> Lines;
    SHELL_STATUS Status;
    const char16_t *Output;
  } Cases[] = {
      {{u"for %a in", u"endfor"}, SHELL_INVALID_PARAMETER, u"for: Too few arguments\r\n"},
      {{u"for %1 in a", u"endfor"}, SHELL_INVALID_PARAMETER, u"The script's Indexvar '%1' is incorrect\r\n"},
      {{u"for %ab in a", u"endfor"}, SHELL_INVALID_PARAMETER, u"The script's Indexvar '%ab' is incorrect\r\n"},
      {{u"echo x", u"for %a in a", u"echo %a"}, SHELL_DEVICE_ERROR,
       u"x\nNo matching 'EndFor' for 'For' statement found. Line: 2\r\n"},
      {{u"echo x", u"endfor"}, SHELL_NOT_FOUND, u"x\nNo matching 'For' for 'EndFor' statement found. Line: 2\r\n"},
      {{u"endfor extra"}, SHELL_INVALID_PARAMETER, u"endfor: Too many arguments\r\n"},
  };
  for (const auto &Case : Cases) {
    Push(Case.Lines);
    Result Run = RunScript();
    EXPECT_EQ(Run.Failure, Case.Status) << Narrow(Case.Lines[0]);
    EXPECT_EQ(Run.Output, Case.Output) << Narrow(Case.Lines[0]);
    ShellScriptStackPop();
  }
}

TEST_F(Level1Test, TheRecordLivesOnTheForLineWhileTheLoopRuns) {
  SHELL_SCRIPT *Script = Push({u"for %a in x \"y z\"", u"endfor"});
  EXPECT_EQ(RunCommand(u"for %a in x \"y z\""), SHELL_SUCCESS);
  EXPECT_EQ(Script->CurrentLine, LineAt(1)) << "the body comes next";
  EXPECT_EQ(Variable(u"%a"), u"x");
  auto *Record = static_cast<const UINT32 *>(LineAt(1)->LoopState);
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(*Record, 0x73494653u);
  Script->CurrentLine = LineAt(2);
  EXPECT_EQ(RunCommand(u"endfor"), SHELL_SUCCESS);
  EXPECT_EQ(Script->CurrentLine, LineAt(1));
  // The line is not read again: words that no longer form a loop still step it.
  EXPECT_EQ(RunCommand(u"for q of nothing"), SHELL_SUCCESS);
  EXPECT_EQ(Variable(u"%a"), u"y z");
  EXPECT_EQ(RunCommand(u"for q of nothing"), SHELL_SUCCESS);
  EXPECT_EQ(Script->CurrentLine, nullptr) << "past the endfor, which was the last line";
  EXPECT_EQ(LineAt(1)->LoopState, nullptr);
  EXPECT_EQ(Variable(u"%a"), u"(none)");
}

TEST_F(Level1Test, NestedLoopsOnTheSameLetterShareTheVariable) {
  Push({u"for %a in x y",           // 1
        u"  for %a run (1 2)",      // 2
        u"    echo inner %a",       // 3
        u"  endfor",                // 4
        u"  echo outer %a",         // 5
        u"endfor",                  // 6
        u"echo done %a"});          // 7
  Result Run = RunScript();
  EXPECT_EQ(Run.Failure, SHELL_SUCCESS);
  // The inner loop overwrites the outer value and leaves the variable in
  // place; its last value is the one past its end.
  EXPECT_EQ(Run.Output, u"inner 1\ninner 2\nouter 3\ninner 1\ninner 2\nouter 3\ndone %a\n");
}

TEST_F(Level1Test, NestedLoopsOnTwoLettersMultiply) {
  Push({u"for %a in x y", u"for %b run (1 2)", u"echo %a%b", u"endfor", u"endfor"});
  Result Run = RunScript();
  EXPECT_EQ(Run.Failure, SHELL_SUCCESS);
  EXPECT_EQ(Run.Output, u"x1\nx2\ny1\ny2\n");
}

TEST_F(Level1Test, LeavingALoopByGotoKeepsItsRecordForTheNextArrival) {
  // Each loop is left by goto in its first pass; a later arrival by
  // ordinary advance restarts the set and goes on with the range.
  Push({u"echo start",                 // 1
        u"for %s in a b c",            // 2
        u"  echo set %s",              // 3
        u"  if %s == b then",          // 4 (the fixture's if always holds)
        u"    goto out1",              // 5
        u"  endif",                    // 6
        u"endfor",                     // 7
        u":out1",                      // 8
        u"for %n run (1 9 3)",         // 9
        u"  echo run %n",              // 10
        u"  goto out2",                // 11
        u"endfor",                     // 12
        u":out2",                      // 13
        u"goto again",                 // 14
        u":again",                     // 15
        u"echo end"});                 // 16
  Result Run = RunScript();
  EXPECT_EQ(Run.Failure, SHELL_SUCCESS);
  EXPECT_EQ(Run.Output, u"start\nset a\nrun 1\nend\n");
  EXPECT_NE(LineAt(2)->LoopState, nullptr) << "goto out of a loop leaves its record";
  EXPECT_NE(LineAt(9)->LoopState, nullptr);

  // Back to the top by goto: each loop line is reached by ordinary advance.
  SHELL_SCRIPT *Script = ShellScriptStackTop();
  Script->CurrentLine = LineAt(2);
  Script->CurrentLine->RestartPending = TRUE;
  EXPECT_EQ(RunCommand(u"for %s in a b c"), SHELL_SUCCESS);
  EXPECT_EQ(Variable(u"%s"), u"a") << "a set starts over";
  Script->CurrentLine = LineAt(9);
  Script->CurrentLine->RestartPending = TRUE;
  EXPECT_EQ(RunCommand(u"for %n run (1 9 3)"), SHELL_SUCCESS);
  EXPECT_EQ(Variable(u"%n"), u"1") << "a range goes on from its value without a step";
  Script->CurrentLine = LineAt(12);
  EXPECT_EQ(RunCommand(u"endfor"), SHELL_SUCCESS);
  EXPECT_EQ(RunCommand(u"for %n run (1 9 3)"), SHELL_SUCCESS);
  EXPECT_EQ(Variable(u"%n"), u"4");
}

TEST_F(Level1Test, AnOuterVariableSurvivesAnInnerLoopOfItsOwnLetterEndingAtOnce) {
  SHELL_SCRIPT *Script = Push({u"for %a in keep", u"endfor"});
  ASSERT_EQ(LoopVariableSet(u"%a", u"outer", &Script->LoopVariableList), EFI_SUCCESS);
  EXPECT_EQ(RunCommand(u"for %a run (1 0 1)"), SHELL_SUCCESS);
  EXPECT_EQ(Script->CurrentLine, nullptr);
  EXPECT_EQ(Variable(u"%a"), u"1") << "the variable existed, so the loop leaves it";
}

}  // namespace

#ifdef LEVEL1_SCRIPTS
#include <fstream>
#include <sstream>

namespace {

std::vector<std::u16string> ReadLines(const std::string &Path) {
  std::ifstream File(Path);
  EXPECT_TRUE(File.good()) << Path;
  std::vector<std::u16string> Lines;
  for (std::string Line; std::getline(File, Line);) {
    Lines.emplace_back(Line.begin(), Line.end());
  }
  return Lines;
}

// The scripts of the end-to-end suite that call no other script and end
// without an error give their expected text here too, so a script and its
// expected file cannot drift apart from what the commands do.
TEST_F(Level1Test, EndToEndScriptsGiveTheirExpectedText) {
  Host::Clock::SetVirtual(true);
  for (const char *Name : {"for-set", "for-run", "goto", "stall", "nesting"}) {
    const std::string Base = std::string(LEVEL1_SCRIPTS) + "/" + Name;
    Push(ReadLines(Base + ".nsh"));
    Result Run = RunScript();
    EXPECT_EQ(Run.Failure, SHELL_SUCCESS) << Name << " line " << Run.FailedLine;
    std::u16string Expected;
    for (const std::u16string &Line : ReadLines(Base + ".expected")) {
      Expected += Line + u"\n";
    }
    EXPECT_EQ(Narrow(Run.Output), Narrow(Expected)) << Name;
    ShellScriptStackPop();
  }
}

}  // namespace
#endif
