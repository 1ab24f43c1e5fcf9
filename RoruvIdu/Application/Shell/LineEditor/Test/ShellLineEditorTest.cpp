// The editing keys on the screen model: each rule over a table of key
// scripts, wrapped lines and the cursor, the line limits, overwrite of a
// full line, scroll-back, and input that ends.
#include "LineEditorFixture.h"

namespace {

using LineEditor = LineEditorFixture;

std::string Times(const char *Key, int Count) {
  std::string Keys;
  for (int Index = 0; Index < Count; Index++) {
    Keys += Key;
  }
  return Keys;
}

TEST_F(LineEditor, SmallOrMissingBuffers) {
  CHAR16 Buffer[2] = {};
  UINTN Size = 3;
  EXPECT_EQ(ShellLineEditorRead(&Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(ShellLineEditorRead(nullptr, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellLineEditorRead(&Size, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(LineEditor, EachKeyRuleEditsTheLineTheScreenAndTheCursor) {
  struct {
    const char *Keys;
    const char16_t *Line;
    UINTN Column;  // of the cursor before Enter
  } Cases[] = {
      {"abc", u"abc", 10},
      {"abc\b\bX", u"aX", 9},
      {"abc\\{left}\\{left}X", u"aXbc", 9},
      {"abc\\{home}X", u"Xabc", 8},
      {"abc\\{home}\\{end}X", u"abcX", 11},
      {"abc\\{home}\\{del}", u"bc", 7},
      {"abc\\{left}\\{del}", u"ab", 9},
      {"abc\\{del}", u"abc", 10},
      {"abc\\{ins}\\{home}XY", u"XYc", 9},
      {"abc\\{ins}\\{left}XYZ", u"abXYZ", 12},
      {"abc\\eX", u"X", 8},
      {"\\{left}\b\\{del}\\{right}\\ea\\{right}", u"a", 8},
      // Control characters and unknown scan codes are ignored.
      {"a^A\x02"
       "b\\{f1}\\{pgup}c",
       u"abc", 10},
      {"abc\\{home}\\{right}\\{right}\b", u"ac", 8},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(ReadProbed(C.Keys), C.Line) << C.Keys;
    EXPECT_EQ(Probe().Column, C.Column) << C.Keys;
    EXPECT_EQ(Probe().Row, 0u) << C.Keys;
    // Only the line is left on the screen: every character taken out was
    // blanked.
    EXPECT_EQ(Row(0), u"Shell> " + std::u16string(C.Line)) << C.Keys;
  }
}

TEST_F(LineEditor, ThroughTheConsoleEnterEndsAtTheLineEndAndInsertModeLasts) {
  std::u16string Line = ReadKeys("abcdef\\{home}\\{ins}\r");
  EXPECT_EQ(Line, u"abcdef");
  // Enter moved to the end of the line, then the shell's printing ended the
  // line, so what follows starts at the next row's start.
  EXPECT_EQ(Cursor().Column, 0u);
  EXPECT_EQ(Cursor().Row, 1u);
  EXPECT_EQ(Insert, FALSE);
  EXPECT_EQ(HistoryLines(), std::vector<std::u16string>{u"abcdef"});
  EXPECT_NE(Transcript().find(u"abcdef\r\n"), std::u16string::npos);
}

TEST_F(LineEditor, WrappedLineMovesTheCursorAcrossRows) {
  // 80 columns, the prompt ends at column 7: 100 characters end at (27, 1).
  const std::string Text = Repeat('x', 72) + Repeat('y', 28);
  struct {
    std::string Keys;
    UINTN Column, Row;
  } Cases[] = {
      {Text, 27, 1},
      {Text + "\\{home}", 7, 0},
      {Text + "\\{home}\\{end}", 27, 1},
      {Text + "\\{left}", 26, 1},
      {Text + Times("\\{left}", 28), 79, 0},
      {Text + "\\{home}" + Times("\\{right}", 73), 0, 1},
      {Text + Times("\\{left}", 27) + "\b", 79, 0},
  };
  for (const auto &C : Cases) {
    ReadProbed(C.Keys);
    EXPECT_EQ(Probe().Column, C.Column) << C.Keys;
    EXPECT_EQ(Probe().Row, C.Row) << C.Keys;
  }
  // Backspace over column 0 pulls the second row back.
  EXPECT_EQ(Row(0), u"Shell> " + std::u16string(72, u'x') + u"y");
  EXPECT_EQ(Row(1), std::u16string(26, u'y'));
}

TEST_F(LineEditor, LineLimitsOfScreenAndBuffer) {
  // 80 x 25 with the prompt ending at column 10: (24 x 80 - 10) - 1.
  std::u16string Line = ReadProbed(Repeat('a', 1950), {}, 8000, 0, u"fs0:\\abc> ");
  EXPECT_EQ(Line.size(), 1909u);
  EXPECT_EQ(LastSize, 1909u * 2);
  // The line and the cursor after it fit on the screen unscrolled.
  EXPECT_EQ(Row(0), u"fs0:\\abc> " + std::u16string(70, u'a'));
  EXPECT_EQ(Row(23), std::u16string(79, u'a'));
  EXPECT_EQ(Probe().Column, 79u);
  EXPECT_EQ(Probe().Row, 23u);

  // Half the buffer holds the line and its terminator.
  struct {
    UINTN Size;
    const char16_t *Line;
  } Sizes[] = {{12, u"abcde"}, {13, u"abcde"}, {4, u"a"}, {5, u"a"}};
  for (const auto &S : Sizes) {
    EXPECT_EQ(ReadProbed("abcdefgh", {}, S.Size), S.Line) << S.Size;
  }
}

TEST_F(LineEditor, FullLineCanBeTypedOverButNotGrown) {
  struct {
    const char *Keys;
    const char16_t *Line;
  } Cases[] = {
      {"abcdef", u"abcd"},
      {"abcd\\{home}X", u"abcd"},
      {"abcd\\{ins}X", u"abcd"},
      {"abcd\\{ins}\\{home}XY", u"XYcd"},
      {"abcd\\{ins}\\{left}Z", u"abcZ"},
      {"abcd\\{left}\\{del}\\{ins}XY", u"abcX"},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(ReadProbed(C.Keys, {}, 10), C.Line) << C.Keys;
    EXPECT_EQ(Row(0), u"Shell> " + std::u16string(C.Line)) << C.Keys;
  }
}

TEST_F(LineEditor, LineOnTheLastRowFollowsTheScroll) {
  // The wrapped line scrolls the screen once; Home and End still find it.
  std::u16string Line =
      ReadProbed(Repeat('x', 72) + Repeat('y', 28) + "\\{home}H\\{end}E\\{home}", {}, 512, 24);
  EXPECT_EQ(Line, u"H" + std::u16string(72, u'x') + std::u16string(28, u'y') + u"E");
  // Enter's line feed on the last row scrolled once more.
  EXPECT_EQ(Row(22), u"Shell> H" + std::u16string(72, u'x'));
  EXPECT_EQ(Row(23), std::u16string(28, u'y') + u"E");
  EXPECT_EQ(Probe().Column, 7u);
  EXPECT_EQ(Probe().Row, 23u);

  // Exactly a full row from the prompt: the wrap itself scrolls.
  Line = ReadProbed(Repeat('z', 73) + "\\{left}\\{left}", {}, 512, 24);
  EXPECT_EQ(Row(22), u"Shell> " + std::u16string(73, u'z'));
  EXPECT_EQ(Probe().Column, 78u);
  EXPECT_EQ(Probe().Row, 23u);
}

// Scroll-back calls, and how much had been printed when the live screen
// came back.
std::vector<std::string> gScrollCalls;
EFI_STATUS ScrollHistory(BOOLEAN Forward) {
  gScrollCalls.push_back(Forward ? "down" : "up");
  return EFI_SUCCESS;
}
VOID EndScrollBack() {
  gScrollCalls.push_back("live:" + std::to_string(Host::Console::Transcript(Host::Console::Screen::ConOut).size()));
}

TEST_F(LineEditor, PageKeysScrollBackAndTheNextKeyFirstComesBack) {
  gScrollCalls.clear();
  Finish();
  Start("a\\{pgup}\\{pgup}\\{pgdn}b\\{pgup}\r");
  Services.ScrollHistory = ScrollHistory;
  Services.EndScrollBack = EndScrollBack;
  Rebind();
  std::u16string Line;
  ASSERT_EQ(Read(Line), EFI_SUCCESS);
  EXPECT_EQ(Line, u"ab");
  // "Shell> " and "a" were out when the live screen came back, "b" not yet.
  const std::vector<std::string> Expected = {"up", "up", "down", "live:8", "up", "live:9"};
  EXPECT_EQ(gScrollCalls, Expected);
  EXPECT_EQ(Row(0), u"Shell> ab");
}

TEST_F(LineEditor, InputThatHasEndedIsReportedNotWaitedOn) {
  struct {
    const char *Keys;
    EFI_STATUS AtEnd;
    UINT32 EventType;
    EFI_STATUS Result;
  } Cases[] = {
      // Signalled for ever, never a key: the end of the input.
      {"ab", EFI_NOT_READY, EVT_NOTIFY_WAIT, EFI_END_OF_FILE},
      // A key event that cannot be waited on.
      {"ab", EFI_NOT_READY, EVT_NOTIFY_SIGNAL, EFI_END_OF_FILE},
      // Read errors are handed on.
      {"ab", EFI_DEVICE_ERROR, EVT_NOTIFY_WAIT, EFI_DEVICE_ERROR},
      {"", EFI_END_OF_FILE, EVT_NOTIFY_WAIT, EFI_END_OF_FILE},
  };
  for (const auto &C : Cases) {
    ProbeScope Scope(C.Keys, /* Enter */ false, C.AtEnd, C.EventType);
    CHAR16 Buffer[16];
    MemFill16(Buffer, sizeof(Buffer), 0x5A5A);
    UINTN Size = sizeof(Buffer);
    EXPECT_EQ(ShellLineEditorRead(&Size, Buffer), C.Result) << C.Keys;
    EXPECT_EQ(Size, 0u);
    EXPECT_EQ(Buffer[0], 0);
    EXPECT_EQ(Buffer[1], 0);
    EXPECT_LE(gProbe.Reads, kLineEditIdleWakeupsMax + 2);
  }
  EXPECT_TRUE(HistoryLines().empty());
}

}  // namespace
