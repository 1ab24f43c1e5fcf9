// The history: Up and Down with their wrap-around, the limit of 32 lines,
// what is remembered, and the F7 listing with its page prompt.
#include <Library/HiiLib.h>

#include "LineEditorFixture.h"

// The shell's string package, as far as the editor uses it.
EFI_STRING HiiFetchString(EFI_HII_HANDLE, EFI_STRING_ID StringId, const CHAR8 *) {
  static const char16_t Prompt[] = u"%NPress ENTER to continue:%E";
  return StringId == kLineEditStrEnterToContinue ? (EFI_STRING)PoolAllocCopy(sizeof(Prompt), Prompt) : nullptr;
}

namespace {

using LineHistory = LineEditorFixture;

const std::vector<std::u16string> kAbc = {u"A", u"B", u"C"};

TEST_F(LineHistory, UpAndDownWrapAroundTheHistory) {
  struct {
    const char *Keys;
    std::vector<std::u16string> History;
    const char16_t *Line;
    UINTN Column;  // of the cursor before Enter
  } Cases[] = {
      {"x\\{up}", {}, u"x", 8},
      {"x\\{down}", {}, u"x", 8},
      {"\\{up}", kAbc, u"C", 8},
      {"\\{up}\\{up}", kAbc, u"B", 8},
      {"\\{up}\\{up}\\{up}", kAbc, u"A", 8},
      {"\\{up}\\{up}\\{up}\\{up}", kAbc, u"C", 8},
      {"\\{down}", kAbc, u"A", 8},
      {"\\{up}\\{down}", kAbc, u"A", 8},
      {"\\{up}\\{up}\\{down}", kAbc, u"C", 8},
      // The chosen line can be edited like a typed one.
      {"\\{up}\\{left}z", kAbc, u"zC", 8},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(ReadProbed(C.Keys, C.History), C.Line) << C.Keys;
    EXPECT_EQ(Probe().Column, C.Column) << C.Keys;
  }
}

TEST_F(LineHistory, ChosenLineReplacesALongerOneAndIsCutToTheLimit) {
  std::u16string Line = ReadProbed("a much longer line\\{left}\\{left}\\{up}", {u"ls", u"dir"});
  EXPECT_EQ(Line, u"dir");
  EXPECT_EQ(Row(0), u"Shell> dir");
  EXPECT_EQ(Probe().Column, 10u);

  // A wrapped line chosen from the middle of a wrapped line.
  const std::u16string Long(120, u'L');
  Line = ReadProbed(Repeat('s', 90) + "\\{home}\\{right}\\{up}", {Long});
  EXPECT_EQ(Line, Long);
  EXPECT_EQ(Row(1), std::u16string(47, u'L'));
  EXPECT_EQ(Probe().Column, 47u);
  EXPECT_EQ(Probe().Row, 1u);

  // At most the line's room of it.
  EXPECT_EQ(ReadProbed("\\{up}", {u"abcdefgh"}, 10), u"abcd");
}

TEST_F(LineHistory, FinishedLinesAreRememberedAndTheOldestGoes) {
  Finish();
  std::string Keys;
  for (int Index = 1; Index <= 33; Index++) {
    Keys += "line " + std::to_string(Index) + "\r";
  }
  // Empty, cleared and listed lines are not remembered.
  Keys += "\r";
  Keys += "gone\\e\r";
  Start(Keys);
  for (int Index = 0; Index < 35; Index++) {
    std::u16string Line;
    ASSERT_EQ(Read(Line), EFI_SUCCESS);
  }
  std::vector<std::u16string> Lines = HistoryLines();
  ASSERT_EQ(Lines.size(), 32u);
  EXPECT_EQ(Lines.front(), u"line 2");
  EXPECT_EQ(Lines.back(), u"line 33");

  // Up in a later read starts again from the newest.
  EXPECT_EQ(ReadProbed("\\{up}\\{up}", {u"one", u"two"}), u"one");
  EXPECT_EQ(HistoryLines(), (std::vector<std::u16string>{u"one", u"two", u"one"}));
}

TEST_F(LineHistory, OutOfPoolTheLineIsSimplyNotRemembered) {
  for (UINT64 Failing : {1, 2}) {
    Host::Memory::FailAllocation(Failing);
    LineEditHistoryRemember(u"dir", 3);
    Host::Memory::FailAllocation(0);
    EXPECT_TRUE(HistoryLines().empty()) << Failing;
  }
  LineEditHistoryRemember(u"dir", 3);
  EXPECT_EQ(HistoryLines(), std::vector<std::u16string>{u"dir"});
  FreeHistory();
}

TEST_F(LineHistory, F7ListsTheHistoryAndEndsWithAnEmptyLine) {
  std::u16string Line = ReadProbed("typed\\{f7}", {u"ls", u"cd fs0:\\", u"echo %H"});
  EXPECT_EQ(Line, u"");
  EXPECT_EQ(LastSize, 0u);
  EXPECT_EQ(Row(0), u"Shell> typed");
  EXPECT_EQ(Row(1), u" 1. ls");
  EXPECT_EQ(Row(2), u" 2. cd fs0:\\");
  // History text is shown as it is, escapes and all.
  EXPECT_EQ(Row(3), u" 3. echo %H");
  // The listing is not remembered, nor the line it ended.
  EXPECT_EQ(HistoryLines().size(), 3u);
  // Enter was never read.
  EXPECT_EQ(gProbe.Probe.Row, 0u);
  EXPECT_EQ(gProbe.Enter, true);
}

TEST_F(LineHistory, F7PausesBeforeAFullScreen) {
  std::vector<std::u16string> Lines;
  for (int Index = 1; Index <= 30; Index++) {
    Lines.push_back(u"cmd" + std::u16string(Index % 7 == 0 ? 90 : 1, u'x'));
  }
  Finish();
  // The Enter after F7 answers the page prompt.
  Start("\\{f7}\r");
  AddHistory(Lines);
  std::u16string Line;
  ASSERT_EQ(Read(Line), EFI_SUCCESS);
  EXPECT_EQ(Line, u"");
  std::u16string Text = Transcript();
  size_t Prompt = Text.find(u"Press ENTER to continue:");
  ASSERT_NE(Prompt, std::u16string::npos);
  EXPECT_EQ(Text.find(u"Press ENTER", Prompt + 1), std::u16string::npos);
  // Three of the first 21 entries take two rows: 24 rows are full after
  // entry 21, so the prompt stands between it and entry 22.
  EXPECT_LT(Text.find(u"21. "), Prompt);
  EXPECT_GT(Text.find(u"22. "), Prompt);
  EXPECT_NE(Text.find(u"30. cmdx"), std::u16string::npos);
}

}  // namespace
