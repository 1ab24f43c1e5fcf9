// The pipe runner with a recording stand-in for the dispatcher: it runs
// pipe lines through ShellRunPipe and other lines through the redirection
// step around a few toy commands.
//   emit TEXT   writes TEXT
//   tag NAME    writes NAME(input)
//   bytes       keeps the raw bytes of its input
//   fail        fails with EFI_DEVICE_ERROR
//   nest        runs "emit a | tag b" as a script line would, then writes n
#include "../../Expand/ShellExpand.h"
#include "RedirectFixture.h"

namespace {

struct Call {
  std::u16string Line;
  bool StatusAsked;
  BOOLEAN Expanded;
};

class ShellPipeTest : public RedirectTest {
 protected:
  static inline std::vector<Call> Calls;
  static inline Bytes LastInput;
  static inline EFI_STATUS NestedStatus = EFI_SUCCESS;

  static std::u16string InputText(const Bytes &Raw) {
    std::u16string Text;
    for (size_t At = 0; At + 1 < Raw.size(); At += 2) {
      Text.push_back(char16_t(Raw[At] | (Raw[At + 1] << 8)));
    }
    if (!Text.empty() && Text[0] == 0xFEFF) {
      Text.erase(0, 1);
    }
    return Text;
  }

  // A command's output that cannot be written is its failure, as a real
  // command would report it.
  static EFI_STATUS Write(SHELL_FILE_HANDLE File, const std::u16string &Text) {
    UINTN Size = Text.size() * sizeof(char16_t);
    EFI_STATUS Status = gEfiShellProtocol->WriteFile(File, &Size, (VOID *)Text.data());
    if (!WritesMayFail) {
      EXPECT_EQ(Status, EFI_SUCCESS);
    }
    return Status;
  }

  static EFI_STATUS Command(const std::u16string &Word, const std::u16string &Argument) {
    EFI_SHELL_PARAMETERS_PROTOCOL &P = Current->Params;
    if (Word == u"emit") {
      return Write(P.StdOut, Argument);
    } else if (Word == u"tag") {
      return Write(P.StdOut, Argument + u"(" + InputText(ReadHandle(P.StdIn)) + u")");
    } else if (Word == u"bytes") {
      LastInput = ReadHandle(P.StdIn);
    } else if (Word == u"fail") {
      return EFI_DEVICE_ERROR;
    } else if (Word == u"nest") {
      NestedStatus = FakeRunLine(u"emit a | tag b", nullptr, FALSE);
      WriteHandle(P.StdOut, u"n");
    } else {
      ADD_FAILURE() << "unknown command";
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS FakeRunLine(const CHAR16 *Line, EFI_STATUS *CommandStatus, BOOLEAN Expanded) {
    Calls.push_back({Line, CommandStatus != nullptr, Expanded});
    std::u16string Text(Line);
    Text.erase(0, Text.find_first_not_of(u' '));
    if (ShellLineHasPipe(Text.c_str())) {
      return ShellRunPipe(Text.c_str());
    }
    std::vector<CHAR16> Copy(Text.begin(), Text.end());
    Copy.push_back(0);
    SHELL_REDIRECT_STATE State;
    EFI_STATUS Status = ShellRedirectApply(Copy.data(), &Current->Params, gST, &State);
    if (!EFI_ERROR(Status)) {
      std::u16string Cut(Copy.data());
      Cut.erase(Cut.find_last_not_of(u' ') + 1);
      size_t Blank = Cut.find(u' ');
      Status = Command(Cut.substr(0, Blank), Blank == std::u16string::npos ? u"" : Cut.substr(Blank + 1));
    }
    ShellRedirectRestore(&State);
    return Status;
  }

  void SetUp() override {
    RedirectTest::SetUp();
    Calls.clear();
    LastInput.clear();
    NestedStatus = EFI_SUCCESS;
    SHELL_REDIRECT_SERVICES Services = {FakeRunLine, &SplitList, &AsciiInput, &Hii, RecordPrint};
    ShellRedirectBind(&Services);
  }

  std::u16string ScreenText() { return InputText(Screen.Written); }
};

TEST_F(ShellPipeTest, TwoStagesPassTheLeftOutputToTheRight) {
  EXPECT_EQ(ShellRunPipe(u"emit hello | tag up"), EFI_SUCCESS);
  EXPECT_EQ(ScreenText(), u"up(hello)");
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].Line, u"emit hello ");
  EXPECT_EQ(Calls[1].Line, u" tag up");
  // Each side runs as it is: the line was expanded before it was cut.
  for (const Call &C : Calls) {
    EXPECT_TRUE(C.Expanded);
    EXPECT_FALSE(C.StatusAsked);
  }
}

TEST_F(ShellPipeTest, ThreeStagesChainFromLeftToRight) {
  EXPECT_EQ(ShellRunPipe(u"emit ab | tag 1 | tag 2"), EFI_SUCCESS);
  EXPECT_EQ(ScreenText(), u"2(1(ab))");
  std::vector<std::u16string> Lines;
  for (const Call &C : Calls) {
    Lines.push_back(C.Line);
    EXPECT_TRUE(C.Expanded);
  }
  EXPECT_EQ(Lines, (std::vector<std::u16string>{u"emit ab ", u" tag 1 | tag 2", u"tag 1 ", u" tag 2"}));
}

TEST_F(ShellPipeTest, AsciiPipesCarryOneBytePerCharacter) {
  EXPECT_EQ(ShellRunPipe(u"emit hi |a bytes"), EFI_SUCCESS);
  EXPECT_EQ(LastInput, Ascii("hi"));
  EXPECT_EQ(Calls.back().Line, u"bytes");
  EXPECT_EQ(ShellRunPipe(u"emit hi | bytes"), EFI_SUCCESS);
  EXPECT_EQ(LastInput, Ucs2(u"hi", true));
}

TEST_F(ShellPipeTest, EmptySidesAreRefusedBeforeAnythingRuns) {
  for (const char16_t *Line : {u"emit x |", u"| tag y", u"emit x |a", u"emit x |   ", u"emit x", u"  | tag"}) {
    EXPECT_EQ(ShellRunPipe(Line), EFI_INVALID_PARAMETER) << std::string(Line, Line + 6);
  }
  EXPECT_TRUE(Calls.empty());
  EXPECT_EQ(ShellRunPipe(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellPipeTest, AFailedLeftSideEndsThePipe) {
  EXPECT_EQ(ShellRunPipe(u"fail | tag x"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Calls.size(), 1u);
  EXPECT_TRUE(Screen.Written.empty());
}

// A script with a pipe, run on the left side of a pipe, would need its
// output in two places: it is refused, nothing is made, nothing closed
// twice, and the outer pipe goes on.
TEST_F(ShellPipeTest, NestedPipesOnTheLeftAreRefusedCleanly) {
  EXPECT_EQ(ShellRunPipe(u"nest | tag o"), EFI_SUCCESS);
  EXPECT_EQ(NestedStatus, EFI_UNSUPPORTED);
  EXPECT_EQ(ScreenText(), u"o(n)");
}

TEST_F(ShellPipeTest, PipesOnTheRightSideRunWithTheirOwnEnds) {
  EXPECT_EQ(ShellRunPipe(u"emit x | nest"), EFI_SUCCESS);
  EXPECT_EQ(NestedStatus, EFI_SUCCESS);
  EXPECT_EQ(ScreenText(), u"b(a)n");
}

TEST_F(ShellPipeTest, RedirectionCannotTakeAPipeEnd) {
  WriteHost("in.txt", Ascii("x"));
  EXPECT_EQ(ShellRunPipe(u"emit x | tag y < in.txt"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellRunPipe(u"emit x > f.txt | tag y"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Printed, (std::vector<EFI_STRING_ID>{kShellRedirectStrUnable, kShellRedirectStrUnable}));
  EXPECT_FALSE(HostHas("f.txt"));
  // The error output is no end of the pipe.
  EXPECT_EQ(ShellRunPipe(u"emit x 2> e.txt | tag y"), EFI_SUCCESS);
  EXPECT_EQ(ScreenText(), u"y(x)");
  EXPECT_EQ(ReadHost("e.txt"), Ucs2(u"", true));
}

TEST_F(ShellPipeTest, EveryAllocationFailureEndsThePipeCleanly) {
  UINT64 Start = Host::Memory::AllocationCount();
  ASSERT_EQ(ShellRunPipe(u"emit ab | tag 1 |a tag 2"), EFI_SUCCESS);
  UINT64 Allocations = Host::Memory::AllocationCount() - Start;
  WritesMayFail = true;
  for (UINT64 Nth = 1; Nth <= Allocations; Nth++) {
    SCOPED_TRACE(Nth);
    Host::Memory::FailAllocation(Nth);
    EFI_STATUS Status = ShellRunPipe(u"emit ab | tag 1 |a tag 2");
    Host::Memory::FailAllocation(0);
    // Whether the pipe machinery or a side's output ran out, the line
    // fails for want of memory.
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    EXPECT_TRUE(IsListEmpty(&SplitList));
    EXPECT_EQ(Params.StdOut, &Screen.File);
    EXPECT_EQ(Params.StdIn, &Keyboard.File);
  }
}

TEST_F(ShellPipeTest, WithoutALineRunnerNothingRuns) {
  ShellRedirectBind(nullptr);
  EXPECT_EQ(ShellRunPipe(u"emit x | tag y"), EFI_UNSUPPORTED);
  EXPECT_TRUE(Calls.empty());
}

}  // namespace
