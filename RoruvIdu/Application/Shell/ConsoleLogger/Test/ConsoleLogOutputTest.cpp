// OutputString: paging at a full page, quitting and Ctrl-C at the prompt,
// the Ctrl-S pause, and output refused after a quit until the next prompt.
#include "ConsoleLogFixture.h"

namespace {

using ConsoleLogOutput = ConsoleLogTest;

const std::u16string kPrompt = u"Press ENTER to continue or 'Q' break:";

std::u16string Repeat(const std::u16string &Line, int Times) {
  std::u16string Text;
  for (int N = 0; N < Times; N++) {
    Text += Line;
  }
  return Text;
}

TEST_F(ConsoleLogOutput, PagesStopAfterAScreenLessThePromptRow) {
  const std::u16string Long = u"L" + std::u16string(99, u'x') + u"\r\n";  // two rows
  const std::u16string Exact = u"L" + std::u16string(79, u'x') + u"\r\n";  // two rows: the wrap, then the line end
  struct {
    const char *Name;
    const char *Keys;
    BOOLEAN Paging;
    std::u16string Text;
    std::u16string Marker;
    size_t Printed;
    size_t Prompts;
    EFI_STATUS Status;
  } const Cases[] = {
      {"q quits", "q", TRUE, Lines(0, 30), u"line ", 24, 1, EFI_DEVICE_ERROR},
      {"other keys go on", "\rx", TRUE, Lines(0, 50), u"line ", 50, 2, EFI_SUCCESS},
      {"wrapped lines", "q", TRUE, Repeat(Long, 20), u"Lx", 12, 1, EFI_DEVICE_ERROR},
      {"lines of the screen width", "q", TRUE, Repeat(Exact, 20), u"Lx", 12, 1, EFI_DEVICE_ERROR},
      {"paging off", "", FALSE, Lines(0, 60), u"line ", 60, 0, EFI_SUCCESS},
  };
  for (const auto &C : Cases) {
    Start(C.Keys);
    PageBreak = C.Paging;
    Host::Console::ClearTranscript(Host::Console::Screen::ConOut);
    EXPECT_EQ(Print(C.Text), C.Status) << C.Name;
    EXPECT_EQ(Count(Transcript(), C.Marker), C.Printed) << C.Name;
    EXPECT_EQ(Count(Transcript(), kPrompt), C.Prompts) << C.Name;
    EXPECT_EQ(PageBreak, C.Paging) << C.Name;
    const bool Quit = C.Status == EFI_DEVICE_ERROR;
    EXPECT_EQ(BreakSignalled(), Quit) << C.Name;
    EXPECT_EQ(Log->OutputEnabled, !Quit) << C.Name;
    if (Quit) {
      // Refused, without printing, until the main loop's next prompt.
      EXPECT_EQ(Print(u"later\r\n"), EFI_DEVICE_ERROR);
      EXPECT_EQ(Count(Transcript(), u"later"), 0u);
      ConsoleLogResetCounters(Log);
      EXPECT_EQ(Log->PageRowCount, 0u);
      EXPECT_EQ(Print(u"later\r\n"), EFI_SUCCESS);
      EXPECT_EQ(Count(Transcript(), u"later"), 1u);
    }
    EXPECT_TRUE(Host::Machine::Assertions().empty()) << C.Name;
  }
}

// Ctrl-C at the page-break prompt ends the output as Q does and leaves the
// shell running: whether the prompt reads the Ctrl-C key itself (its
// notification signals the break) or the break came before the prompt and
// the prompt gives no answer at all.
TEST_F(ConsoleLogOutput, CtrlCAtThePromptQuitsAndNeverHalts) {
  struct {
    const char *Name;
    const char *Keys;
  } const Cases[] = {
      {"typed at the prompt", "^C"},
      {"typed before the prompt", "\\{after:5}^C"},
  };
  for (const auto &C : Cases) {
    Start(C.Keys);
    PageBreak = TRUE;
    Host::Console::ClearTranscript(Host::Console::Screen::ConOut);
    EXPECT_EQ(Print(Lines(0, 30)), EFI_DEVICE_ERROR) << C.Name;
    EXPECT_EQ(Count(Transcript(), u"line "), 24u) << C.Name;
    EXPECT_EQ(Count(Transcript(), kPrompt), 1u) << C.Name;
    EXPECT_FALSE(Log->OutputEnabled) << C.Name;
    EXPECT_TRUE(BreakSignalled()) << C.Name;
    EXPECT_TRUE(Host::Machine::Assertions().empty()) << C.Name;
    EXPECT_TRUE(PageBreak) << C.Name;
    ConsoleLogResetCounters(Log);
    EXPECT_EQ(Print(u"next\r\n"), EFI_SUCCESS) << C.Name;
  }
}

// Ctrl-S holds output at the next write until a key other than Ctrl-S;
// the key that resumes it is used up, the one after it is not.
TEST_F(ConsoleLogOutput, CtrlSPausesUntilAnotherKey) {
  struct {
    const char *Name;
    const char *Keys;
  } const Cases[] = {
      {"another key resumes", "\\{after:2}^Sxy"},
      {"Ctrl-S again keeps waiting", "\\{after:2}^S^Sxy"},
  };
  for (const auto &C : Cases) {
    Start(C.Keys);
    Host::Console::ClearTranscript(Host::Console::Screen::ConOut);
    for (int N = 0; N < 10; N++) {
      ASSERT_EQ(Print(Lines(N, N + 1)), EFI_SUCCESS) << C.Name;
    }
    EXPECT_EQ(Transcript(), Lines(0, 10)) << C.Name;
    EXPECT_FALSE(Paused) << C.Name;
    EFI_INPUT_KEY Key = {};
    ASSERT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_SUCCESS) << C.Name;
    EXPECT_EQ(Key.UnicodeChar, u'y') << C.Name;
    EXPECT_TRUE(Host::Machine::Assertions().empty()) << C.Name;
  }
}

TEST_F(ConsoleLogOutput, APromptWithoutItsTextStillAsks) {
  // A shell whose string package is not there yet: the prompt has no text
  // but still takes the answer.
  Start("q");
  HiiHandle = nullptr;
  PageBreak = TRUE;
  Host::Console::ClearTranscript(Host::Console::Screen::ConOut);
  EXPECT_EQ(Print(Lines(0, 26)), EFI_DEVICE_ERROR);
  EXPECT_EQ(Count(Transcript(), u"line "), 24u);
  EXPECT_EQ(Count(Transcript(), kPrompt), 0u);
  EXPECT_TRUE(Host::Machine::Assertions().empty());
}

}  // namespace
