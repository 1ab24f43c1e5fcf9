// The prompts: the key table of every answer type, echo, breaks and the
// free-text answer.
#include <string>

#include "ShellOutputFixture.h"

namespace {

using ShellPrompt = ShellOutputFixture;

// Keys are typed in order, and Echo is the whole transcript, prompt and line end included.
struct KeyCase {
  UINTN Type;
  const char *Keys;
  UINT32 Answer;
  const char16_t *Echo;
};

TEST_F(ShellPrompt, EveryTypeAnswersFromItsKeyTable) {
  // A key outside the type's table is echoed and passed over: "xY" shows both and answers yes. The
  // arrow key leaves no echo, type 9 answers like yes/no, and Enter echoes its own CR before the
  // closing CR LF.
  const KeyCase Cases[] = {
      {ShellPromptYesNo, "xY", ShellPromptResponseYes, u"Ok? xY\r\n"},
      {ShellPromptYesNo, "cn", ShellPromptResponseNo, u"Ok? cn\r\n"},
      {9, "aN", ShellPromptResponseNo, u"Ok? aN\r\n"},
      {ShellPromptYesNoCancel, "xC", ShellPromptResponseCancel, u"Ok? xC\r\n"},
      {ShellPromptQuitContinue, "Q", ShellPromptResponseQuit, u"Ok? Q\r\n"},
      {ShellPromptQuitContinue, "r", ShellPromptResponseContinue, u"Ok? r\r\n"},
      {ShellPromptYesNoAllCancel, "\\{up}xA", ShellPromptResponseAll, u"Ok? xA\r\n"},
      {ShellPromptYesNoAllCancel, "c", ShellPromptResponseCancel, u"Ok? c\r\n"},
      {ShellPromptEnterContinue, "y\r", ShellPromptResponseContinue, u"Ok? y\r\r\n"},
  };
  for (const KeyCase &C : Cases) {
    // Start runs again for each row to load its keys, and the TearDown below checks that row for
    // leaks.
    Start(C.Keys);
    VOID *Response = nullptr;
    EXPECT_EQ(ShellPromptAnswer(C.Type, u"Ok? ", &Response), EFI_SUCCESS) << C.Keys;
    ASSERT_NE(Response, nullptr);
    EXPECT_EQ(*static_cast<UINT32 *>(Response), C.Answer) << C.Keys;
    PoolFree(Response);
    EXPECT_EQ(Transcript(), C.Echo) << C.Keys;
    TearDown();
  }
  // The framework calls TearDown once more after the body, so a started platform has to be there
  // for it.
  Start("");
}

// Enter ends the answer and is echoed, but is not stored in it. The caller frees the returned
// string.
TEST_F(ShellPrompt, FreeTextEndsAtEnter) {
  Start("dir a\r");
  VOID *Response = nullptr;
  EXPECT_EQ(ShellPromptAnswer(ShellPromptFreeform, nullptr, &Response), EFI_SUCCESS);
  ASSERT_NE(Response, nullptr);
  EXPECT_EQ(std::u16string(static_cast<CHAR16 *>(Response)), u"dir a");
  PoolFree(Response);
  EXPECT_EQ(Transcript(), u"dir a\r\r\n");

  // An empty answer is an empty string, and no Response frees it.
  Start("\r");
  Response = nullptr;
  EXPECT_EQ(ShellPromptAnswer(ShellPromptFreeform, nullptr, &Response), EFI_SUCCESS);
  ASSERT_NE(Response, nullptr);
  EXPECT_EQ(*static_cast<CHAR16 *>(Response), u'\0');
  PoolFree(Response);
  Start("ab\r");
  EXPECT_EQ(ShellPromptAnswer(ShellPromptFreeform, nullptr, nullptr), EFI_SUCCESS);
}

TEST_F(ShellPrompt, ABreakAbortsWithoutAnAnswer) {
  gBS->SignalEvent(Shell.ExecutionBreak);
  // A non-null start value proves that the failing call itself sets the pointer to null.
  VOID *Response = reinterpret_cast<VOID *>(1);
  EXPECT_EQ(ShellPromptAnswer(ShellPromptYesNo, u"Ok? ", &Response), EFI_ABORTED);
  EXPECT_EQ(Response, nullptr);
  // The break stays requested for the next prompt of the same line.
  EXPECT_EQ(ShellPromptAnswer(ShellPromptFreeform, u"", &Response), EFI_ABORTED);
  EXPECT_EQ(Response, nullptr);
  // Both aborted prompts still end their line.
  EXPECT_EQ(Transcript(), u"Ok? \r\n\r\n");
}

TEST_F(ShellPrompt, OutOfPoolForTheAnswer) {
  Start("y");
  // Without a prompt text nothing is printed first, so the first allocation is the answer's.
  VOID *Response = reinterpret_cast<VOID *>(1);
  Host::Memory::FailAllocation(1);
  EXPECT_EQ(ShellPromptAnswer(ShellPromptYesNo, nullptr, &Response), EFI_OUT_OF_RESOURCES);
  Host::Memory::FailAllocation(0);
  EXPECT_EQ(Response, nullptr);
}

TEST_F(ShellPrompt, HiiPromptIsFetched) {
  gFakeHiiStrings[3] = u"%EContinue?%N ";
  Start("n");
  // This has to follow Start, which empties the string table.
  gFakeHiiStrings[3] = u"%EContinue?%N ";
  VOID *Response = nullptr;
  EXPECT_EQ(ShellPromptAnswerHii(ShellPromptYesNo, 3, nullptr, &Response), EFI_SUCCESS);
  ASSERT_NE(Response, nullptr);
  EXPECT_EQ(*static_cast<UINT32 *>(Response), ShellPromptResponseNo);
  PoolFree(Response);
  EXPECT_EQ(Transcript(), u"Continue? n\r\n");
}

}  // namespace
