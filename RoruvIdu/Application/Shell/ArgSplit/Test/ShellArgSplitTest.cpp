// The word syntax over a table of lines, the reader's statuses and bounds,
// the partial vector of an unreadable line, pool failures, and the swapping
// of an instance's vector.
#include <gtest/gtest.h>

#include <Host/Platform.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <string>
#include <vector>

#include "../ShellArgSplit.h"

namespace {

// Runs the argument splitter, its word reader and the vector swap on a fresh host platform for
// each test, and checks that every pool block is given back. SetUp notes how many blocks the
// started platform holds, and TearDown compares before it resets the platform, so a test must free
// each vector it obtained, partial ones included. Table tests go through SplitLine, which copies
// the words out and frees the vector at once; the others call the functions directly to look at
// the walker, the buffer or the saved pair.
class ShellArgSplitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    Host::StartPlatform();
    gBS = Host::BootServices();
    Outstanding = Host::Memory::Outstanding().size();
  }
  void TearDown() override {
    EXPECT_EQ(Host::Memory::Outstanding().size(), Outstanding) << "pool left allocated";
    gBS = nullptr;
    Host::ResetPlatform();
  }
  // Blocks in use once the platform is up; tests compare with this and not with zero, because the
  // platform may hold some of its own.
  size_t Outstanding = 0;
};

// The outcome of one split, kept as copies so that nothing refers to the pool any more.
struct Split {
  EFI_STATUS Status;
  std::vector<std::u16string> Words;
  bool ArgvNull;
};

Split SplitLine(const CHAR16 *Line, BOOLEAN StripQuotes) {
  // Both outputs start with junk. The splitter must overwrite them even when it finds no words, or
  // the loop below would read through address 1.
  CHAR16 **Argv = reinterpret_cast<CHAR16 **>(1);
  UINTN Argc = 99;
  Split Result;
  Result.Status = ShellParamsSplitCommandLine(Line, StripQuotes, &Argv, &Argc);
  Result.ArgvNull = Argv == nullptr;
  for (UINTN Index = 0; Index < Argc; Index++) {
    Result.Words.emplace_back(Argv[Index]);
  }
  ShellParamsFreeArgv(Argv, Argc);
  return Result;
}

// A line with the words expected with quotes removed and with quotes kept. An empty Stripped list
// marks a line that cannot be read.
struct LineCase {
  const char *What;
  const CHAR16 *Line;
  std::vector<std::u16string> Stripped;
  std::vector<std::u16string> Kept;
};

// Escapes go in both modes, quotes only in one: in the row for an escaped quote inside quotes, the
// caret keeps the second quote from closing the part, so the word is a"b stripped and "a"b" kept.
// In the last row the only closing quote is escaped, so the part never closes.
const LineCase kLines[] = {
    {"blanks between words, a quoted path", u"ls   -b  \"fs0:\\a b\"", {u"ls", u"-b", u"fs0:\\a b"},
     {u"ls", u"-b", u"\"fs0:\\a b\""}},
    {"quoted part inside a word", u"a\"b c\"d", {u"ab cd"}, {u"a\"b c\"d"}},
    {"escaped quotes are characters", u"echo ^\"x^\"", {u"echo", u"\"x\""}, {u"echo", u"\"x\""}},
    {"escaped blank joins", u"a^ b c", {u"a b", u"c"}, {u"a b", u"c"}},
    {"double caret gives one", u"^^x ^^", {u"^x", u"^"}, {u"^x", u"^"}},
    {"trailing caret dropped", u"echo x^", {u"echo", u"x"}, {u"echo", u"x"}},
    {"lone caret word is empty", u"echo ^", {u"echo", u""}, {u"echo", u""}},
    {"escaped quote inside quotes", u"\"a^\"b\" c", {u"a\"b", u"c"}, {u"\"a\"b\"", u"c"}},
    {"tab is part of a word", u"a\tb", {u"a\tb"}, {u"a\tb"}},
    {"tabs and blanks trimmed at both ends", u" \t a b \t ", {u"a", u"b"}, {u"a", u"b"}},
    {"empty quotes give an empty word", u"x \"\"", {u"x", u""}, {u"x", u"\"\""}},
    {"caret before quote end inside quotes", u"\"a^\"", {}, {}},
};

TEST_F(ShellArgSplitTest, WordSyntaxTable) {
  for (const LineCase &Case : kLines) {
    SCOPED_TRACE(Case.What);
    Split Stripped = SplitLine(Case.Line, TRUE);
    Split Kept = SplitLine(Case.Line, FALSE);
    if (Case.Stripped.empty()) {
      EXPECT_EQ(Stripped.Status, EFI_INVALID_PARAMETER);
      // The first word is already unreadable, so the counting pass finds 0 words and no array is
      // allocated. The filling pass still runs and supplies the error.
      EXPECT_TRUE(Stripped.ArgvNull);
      continue;
    }
    EXPECT_EQ(Stripped.Status, EFI_SUCCESS);
    EXPECT_EQ(Stripped.Words, Case.Stripped);
    EXPECT_EQ(Kept.Status, EFI_SUCCESS);
    EXPECT_EQ(Kept.Words, Case.Kept);
  }
}

TEST_F(ShellArgSplitTest, EmptyAndBlankLinesGiveNoVector) {
  // NULL and the empty line return before anything is allocated. The last line is blank only
  // because tabs are trimmed at the ends; untrimmed, its tab would be a word.
  for (const CHAR16 *Line : {static_cast<const CHAR16 *>(nullptr), u"", u"   ", u" \t "}) {
    Split Result = SplitLine(Line, TRUE);
    EXPECT_EQ(Result.Status, EFI_SUCCESS);
    EXPECT_TRUE(Result.Words.empty());
    EXPECT_TRUE(Result.ArgvNull);
  }
}

// The counting pass stops before the unclosed word; the filling pass fails
// on it and leaves the words before it for the caller.
TEST_F(ShellArgSplitTest, UnclosedQuoteLeavesEarlierWords) {
  CHAR16 **Argv = nullptr;
  UINTN Argc = 0;
  EXPECT_EQ(ShellParamsSplitCommandLine(u"cp a \"b c", TRUE, &Argv, &Argc), EFI_INVALID_PARAMETER);
  // The array was sized for the two countable words and both were stored before the third failed,
  // so the caller owns them despite the error.
  ASSERT_EQ(Argc, 2u);
  EXPECT_EQ(std::u16string(Argv[0]), u"cp");
  EXPECT_EQ(std::u16string(Argv[1]), u"a");
  ShellParamsFreeArgv(Argv, Argc);
}

TEST_F(ShellArgSplitTest, ReaderStatusesAndWalker) {
  CHAR16 Buffer[16];
  std::u16string Line = u"  one \"two";
  CHAR16 *Walker = Line.data();
  EXPECT_EQ(ShellParamsNextToken(nullptr, Buffer, sizeof(Buffer), TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellParamsNextToken(&Walker, nullptr, sizeof(Buffer), TRUE), EFI_INVALID_PARAMETER);
  // One byte cannot hold even the terminator. None of the three refused calls moves Walker, so the
  // next call still starts at the beginning of the line.
  EXPECT_EQ(ShellParamsNextToken(&Walker, Buffer, 1, TRUE), EFI_INVALID_PARAMETER);
  ASSERT_EQ(ShellParamsNextToken(&Walker, Buffer, sizeof(Buffer), TRUE), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer), u"one");
  // Two blanks and three letters: the walker rests on the blank after the word, not on the next
  // word.
  EXPECT_EQ(Walker, Line.data() + 5);
  EXPECT_EQ(ShellParamsNextToken(&Walker, Buffer, sizeof(Buffer), TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(Walker, nullptr);
  EXPECT_EQ(ShellParamsNextToken(&Walker, Buffer, sizeof(Buffer), TRUE), EFI_INVALID_PARAMETER);

  std::u16string Blanks = u"word   ";
  Walker = Blanks.data();
  ASSERT_EQ(ShellParamsNextToken(&Walker, Buffer, sizeof(Buffer), TRUE), EFI_SUCCESS);
  // Trailing blanks look like more text to a caller that tests only for the terminator, yet hold
  // no word. The splitter trims its line first for this reason; otherwise such a line would end in
  // an error.
  EXPECT_EQ(ShellParamsNextToken(&Walker, Buffer, sizeof(Buffer), TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Walker, nullptr);
}

// A word longer than the buffer is cut to BufferSize / 2 - 1 characters and
// nothing past the buffer is written; the walker still passes the whole word.
TEST_F(ShellArgSplitTest, ReaderKeepsToItsBuffer) {
  // Guard lies directly behind Buffer, so a write past the end of the buffer would change its
  // marks.
  struct Guarded {
    CHAR16 Buffer[4];
    CHAR16 Guard[4];
  } Memory;
  for (CHAR16 &Char : Memory.Guard) {
    Char = u'#';
  }
  std::u16string Line = u"abcdefgh next";
  CHAR16 *Walker = Line.data();
  ASSERT_EQ(ShellParamsNextToken(&Walker, Memory.Buffer, sizeof(Memory.Buffer), TRUE), EFI_SUCCESS);
  // 8 bytes are 4 characters, less one for the terminator.
  EXPECT_EQ(std::u16string(Memory.Buffer), u"abc");
  EXPECT_EQ(std::u16string(Memory.Guard, 4), u"####");
  EXPECT_EQ(Walker, Line.data() + 8);

  // A cut between '^' and its follower drops the dangling '^'.
  std::u16string Escaped = u"ab^cd";
  Walker = Escaped.data();
  ASSERT_EQ(ShellParamsNextToken(&Walker, Memory.Buffer, sizeof(Memory.Buffer), TRUE), EFI_SUCCESS);
  // The cut comes before the escapes are removed: the first 3 raw characters are ab^, so the
  // result has 2 characters although c would have fitted.
  EXPECT_EQ(std::u16string(Memory.Buffer), u"ab");
}

// A trailing '^' is the last character of its allocation: it escapes the
// terminator, which still ends the text, and nothing past it is read (ASan
// would report it). A lone '^' at the end is dropped from its word.
TEST_F(ShellArgSplitTest, TrailingCaretStopsAtTheTerminator) {
  const struct {
    const CHAR16 *Text;
    EFI_STATUS Status;
    const CHAR16 *Word;  // nullptr: the walker is NULL, no word
  } Cases[] = {
      {u"^", EFI_SUCCESS, u""},
      {u"x^", EFI_SUCCESS, u"x"},
      {u"x^ y", EFI_SUCCESS, u"x y"},
      // The quote's partner cannot be the escaped terminator.
      {u"\"^", EFI_NOT_FOUND, nullptr},
  };
  for (const auto &Case : Cases) {
    const std::u16string Shown(Case.Text);
    size_t Length = std::char_traits<char16_t>::length(Case.Text);
    // Holds the text and its terminator and nothing more, so a read one character too far leaves
    // the allocation.
    std::vector<CHAR16> Exact(Case.Text, Case.Text + Length + 1);
    CHAR16 *Walker = Exact.data();
    CHAR16 Buffer[8] = {};
    EXPECT_EQ(ShellParamsNextToken(&Walker, Buffer, sizeof(Buffer), TRUE), Case.Status)
        << std::string(Shown.begin(), Shown.end());
    if (Case.Word == nullptr) {
      EXPECT_EQ(Walker, nullptr) << std::string(Shown.begin(), Shown.end());
    } else {
      EXPECT_EQ(std::u16string(Buffer), Case.Word) << std::string(Shown.begin(), Shown.end());
      // Each readable case is a single word, as the blank in the third is escaped, so the walker
      // must end on the terminator.
      EXPECT_EQ(Walker, Exact.data() + Length) << std::string(Shown.begin(), Shown.end());
    }
  }
}

TEST_F(ShellArgSplitTest, EveryAllocationFailureIsClean) {
  // Fails the first allocation, then the second, and so on until a run needs fewer than Nth and
  // succeeds.
  for (UINT64 Nth = 1;; Nth++) {
    SCOPED_TRACE(Nth);
    CHAR16 **Argv = nullptr;
    UINTN Argc = 0;
    Host::Memory::FailAllocation(Nth);
    EFI_STATUS Status = ShellParamsSplitCommandLine(u"a b c", TRUE, &Argv, &Argc);
    Host::Memory::FailAllocation(0);
    // A failure can leave part of a vector: with Nth 5 the array and the first word exist, so Argc
    // is 1 and both blocks are freed here. With Nth 3 the array itself is missing and Argv is
    // NULL.
    ShellParamsFreeArgv(Argv, Argc);
    EXPECT_EQ(Host::Memory::Outstanding().size(), Outstanding);
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(Argc, 3u);
      EXPECT_EQ(Nth, 7u);  // line, word buffer, array, three words, then none fails
      break;
    }
    ASSERT_EQ(Status, EFI_OUT_OF_RESOURCES);
    // Ends the loop if the split keeps failing for some other reason.
    ASSERT_LT(Nth, 20u);
  }
}

// A script's vector comes back, and the command's is freed, after each line
// it runs; a failed replace changes nothing.
TEST_F(ShellArgSplitTest, ReplaceAndRestoreNest) {
  EFI_SHELL_PARAMETERS_PROTOCOL Params = {};
  ASSERT_EQ(ShellParamsSplitCommandLine(u"s.nsh arg", TRUE, &Params.Argv, &Params.Argc), EFI_SUCCESS);
  CHAR16 **ScriptArgv = Params.Argv;

  CHAR16 **Saved = nullptr;
  UINTN SavedCount = 0;
  ASSERT_EQ(ShellParamsReplaceArgs(&Params, u"echo hi there", TRUE, &Saved, &SavedCount), EFI_SUCCESS);
  EXPECT_EQ(Params.Argc, 3u);
  EXPECT_EQ(std::u16string(Params.Argv[2]), u"there");
  EXPECT_EQ(Saved, ScriptArgv);
  EXPECT_EQ(SavedCount, 2u);

  CHAR16 **Unchanged = Params.Argv;
  CHAR16 **Other = nullptr;
  UINTN OtherCount = 0;
  // The split stores a before it meets the open quote. Replace has to free that partial vector
  // itself, since it hands nothing out on failure.
  EXPECT_EQ(ShellParamsReplaceArgs(&Params, u"a \"b", TRUE, &Other, &OtherCount), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Params.Argv, Unchanged);
  EXPECT_EQ(Other, nullptr);
  EXPECT_EQ(ShellParamsReplaceArgs(nullptr, u"a", TRUE, &Other, &OtherCount), EFI_INVALID_PARAMETER);

  // Frees the echo vector and gives the script's back. The saved pair is cleared because the
  // instance owns that vector again, and a second owner would free it twice.
  ShellParamsRestoreArgs(&Params, &Saved, &SavedCount);
  EXPECT_EQ(Params.Argv, ScriptArgv);
  EXPECT_EQ(Params.Argc, 2u);
  EXPECT_EQ(std::u16string(Params.Argv[1]), u"arg");
  EXPECT_EQ(Saved, nullptr);
  EXPECT_EQ(SavedCount, 0u);

  CHAR16 **NoneArgv = nullptr;
  UINTN NoneCount = 0;
  // Restoring an empty pair frees the current vector and leaves none, which is how this test
  // returns its last blocks before TearDown counts them.
  ShellParamsRestoreArgs(&Params, &NoneArgv, &NoneCount);
  EXPECT_EQ(Params.Argv, nullptr);
  EXPECT_EQ(Params.Argc, 0u);
}

TEST_F(ShellArgSplitTest, CrcUpdateCoversTheHeaderOnly) {
  EFI_SYSTEM_TABLE *Table = Host::SystemTable();
  UINT32 Before = Table->Hdr.CRC32;
  // A wrong old value must not affect the result: the field counts as 0 during the calculation, so
  // the platform's own CRC comes back.
  Table->Hdr.CRC32 = 0x12345678;
  ShellSystemTableCrcUpdate(&Table->Hdr);
  EXPECT_EQ(Table->Hdr.CRC32, Before);

  struct {
    EFI_TABLE_HEADER Hdr;
    UINT32 Tail;
  } Small = {{0, 0, sizeof(EFI_TABLE_HEADER), 0xFFFFFFFF, 0}, 1};
  ShellSystemTableCrcUpdate(&Small.Hdr);
  UINT32 First = Small.Hdr.CRC32;
  Small.Tail = 2;
  ShellSystemTableCrcUpdate(&Small.Hdr);
  EXPECT_EQ(Small.Hdr.CRC32, First);
  UINT32 Expected = 0;
  // Repeats the calculation by hand; without clearing the field first, the CRC would include its
  // own earlier value.
  Small.Hdr.CRC32 = 0;
  gBS->CalculateCrc32(&Small.Hdr, sizeof(Small.Hdr), &Expected);
  EXPECT_EQ(First, Expected);
}

}  // namespace
