// for and endfor, one visit of a line at a time: the lines the loop
// refuses, the record it keeps on its line, and leaving and re-entering a
// loop. What whole scripts print is the ".nsh" suite's, in the real Shell.
#include "Level1Fixture.h"

namespace {

std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

// A refused for line is refused at its first visit: nothing is built, no
// variable is brought in, and the script stays on the line.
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
    const std::u16string Line = u"for %a " + std::u16string(Case.Form);
    SHELL_SCRIPT *Script = Push({Line, u"echo [%a]", u"endfor"});
    EXPECT_EQ(RunCommand(Line), SHELL_INVALID_PARAMETER) << Narrow(Case.Form);
    EXPECT_EQ(TakeOutput(), Case.Message) << Narrow(Case.Form);
    EXPECT_EQ(Script->CurrentLine, LineAt(1)) << Narrow(Case.Form);
    EXPECT_EQ(LineAt(1)->LoopState, nullptr) << Narrow(Case.Form);
    EXPECT_EQ(Variable(u"%a"), u"(none)") << Narrow(Case.Form);
    ShellScriptStackPop();
  }
}

TEST_F(Level1Test, TheLineIsCheckedOnEveryVisitAndParsedOnTheFirst) {
  const struct {
    std::vector<std::u16string> Lines;
    UINTN Run;  // the number of the line that runs
    SHELL_STATUS Status;
    const char16_t *Output;
  } Cases[] = {
      {{u"for %a in", u"endfor"}, 1, SHELL_INVALID_PARAMETER, u"for: Too few arguments\r\n"},
      {{u"for %1 in a", u"endfor"}, 1, SHELL_INVALID_PARAMETER, u"The script's Indexvar '%1' is incorrect\r\n"},
      {{u"for %ab in a", u"endfor"}, 1, SHELL_INVALID_PARAMETER, u"The script's Indexvar '%ab' is incorrect\r\n"},
      {{u"echo x", u"for %a in a", u"echo %a"}, 2, SHELL_DEVICE_ERROR,
       u"No matching 'EndFor' for 'For' statement found. Line: 2\r\n"},
      {{u"echo x", u"endfor"}, 2, SHELL_NOT_FOUND, u"No matching 'For' for 'EndFor' statement found. Line: 2\r\n"},
      {{u"endfor extra"}, 1, SHELL_INVALID_PARAMETER, u"endfor: Too many arguments\r\n"},
  };
  for (const auto &Case : Cases) {
    SHELL_SCRIPT *Script = Push(Case.Lines);
    Script->CurrentLine = LineAt(Case.Run);
    EXPECT_EQ(RunCommand(Case.Lines[Case.Run - 1]), Case.Status) << Narrow(Case.Lines[0]);
    EXPECT_EQ(TakeOutput(), Case.Output) << Narrow(Case.Lines[0]);
    EXPECT_EQ(Script->CurrentLine, LineAt(Case.Run)) << Narrow(Case.Lines[0]);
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

// A loop left by goto keeps its record on its line. Arriving at the line
// again by ordinary advance (RestartPending) starts a set over, while a
// range goes on from the value it had, without a step.
TEST_F(Level1Test, LeavingALoopKeepsItsRecordForTheNextArrival) {
  SHELL_SCRIPT *Script = Push({u"for %s in a b c",      // 1
                               u"endfor",               // 2
                               u"for %n run (1 9 3)",   // 3
                               u"endfor",               // 4
                               u"echo out"});           // 5
  // Each loop takes one step, then the script leaves it.
  for (const UINTN Loop : {1u, 3u}) {
    const std::u16string ForLine = Loop == 1 ? u"for %s in a b c" : u"for %n run (1 9 3)";
    Script->CurrentLine = LineAt(Loop);
    ASSERT_EQ(RunCommand(ForLine), SHELL_SUCCESS);
    Script->CurrentLine = LineAt(Loop + 1);
    ASSERT_EQ(RunCommand(u"endfor"), SHELL_SUCCESS);
    ASSERT_EQ(Script->CurrentLine, LineAt(Loop));
    ASSERT_EQ(RunCommand(ForLine), SHELL_SUCCESS);
    Script->CurrentLine = LineAt(5);
  }
  EXPECT_EQ(Variable(u"%s"), u"b");
  EXPECT_EQ(Variable(u"%n"), u"4");
  EXPECT_NE(LineAt(1)->LoopState, nullptr) << "leaving a loop leaves its record";
  EXPECT_NE(LineAt(3)->LoopState, nullptr);

  Script->CurrentLine = LineAt(1);
  Script->CurrentLine->RestartPending = TRUE;
  EXPECT_EQ(RunCommand(u"for %s in a b c"), SHELL_SUCCESS);
  EXPECT_EQ(Variable(u"%s"), u"a") << "a set starts over";
  EXPECT_FALSE(LineAt(1)->RestartPending);
  Script->CurrentLine = LineAt(3);
  Script->CurrentLine->RestartPending = TRUE;
  EXPECT_EQ(RunCommand(u"for %n run (1 9 3)"), SHELL_SUCCESS);
  EXPECT_EQ(Variable(u"%n"), u"4") << "a range goes on from its value without a step";
  Script->CurrentLine = LineAt(4);
  EXPECT_EQ(RunCommand(u"endfor"), SHELL_SUCCESS);
  EXPECT_EQ(RunCommand(u"for %n run (1 9 3)"), SHELL_SUCCESS);
  EXPECT_EQ(Variable(u"%n"), u"7");
  EXPECT_EQ(TakeOutput(), u"");
}

TEST_F(Level1Test, AnOuterVariableSurvivesAnInnerLoopOfItsOwnLetterEndingAtOnce) {
  SHELL_SCRIPT *Script = Push({u"for %a in keep", u"endfor"});
  ASSERT_EQ(LoopVariableSet(u"%a", u"outer", &Script->LoopVariableList), EFI_SUCCESS);
  EXPECT_EQ(RunCommand(u"for %a run (1 0 1)"), SHELL_SUCCESS);
  EXPECT_EQ(Script->CurrentLine, nullptr);
  EXPECT_EQ(Variable(u"%a"), u"1") << "the variable existed, so the loop leaves it";
}

}  // namespace
