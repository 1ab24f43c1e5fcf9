// The control commands other than for: registration and help pages, the
// block moves of goto, else and endif, shift, exit and stall.
#include <Library/HiiLib.h>

#include <map>

#include "Level1Fixture.h"

// Runs the control command handlers one line at a time against scripts built in pool, and checks
// their status, output and effect on the script. A test pushes a script, places its CurrentLine
// and calls RunCommand, which splits the text into the words the fake parameters protocol holds
// and calls the handler. What a handler prints gathers in Fake.Output until TakeOutput empties it.
// SetUp installs the fake protocols before the shell library locates them, and counts the
// outstanding pool last, so that what registration allocated is not taken for a leak.
void Level1Test::SetUp() {
  LibraryTest::SetUp();
  Level1Fake::gShell = &Fake;
  Host::Console::ConsoleOptions Console;
  Console.KeysGiven = true;
  Console.Output = Host::Console::Terminal::No;
  Console.Out = [](std::string_view) {};
  Console.Err = [](std::string_view) {};
  std::string Problem;
  ASSERT_TRUE(Host::Console::Init(Console, Problem)) << Problem;
  ShellCollation = nullptr;
  ASSERT_EQ(ShellCommandLibSetUp(), EFI_SUCCESS);

  Fake.Protocol.WriteFile = Level1Fake::Write;
  Fake.Protocol.BatchIsActive = Level1Fake::BatchIsActive;
  Fake.Protocol.MajorVersion = SHELL_MAJOR_VERSION;
  Fake.Protocol.MinorVersion = SHELL_MINOR_VERSION;
  Fake.Parameters.StdOut = &Level1Fake::gStdOut;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Image, (EFI_GUID *)&gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE,
                                          &Fake.Protocol),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallProtocolInterface(&Image, (EFI_GUID *)&gEfiShellParametersProtocolGuid,
                                          EFI_NATIVE_INTERFACE, &Fake.Parameters),
            EFI_SUCCESS);
  gImageHandle = Image;
  ShellLibClearProtocols();
  ASSERT_EQ(ShellLibLocateProtocols(), EFI_SUCCESS);
  ASSERT_EQ(ShellLevel1CommandsRegister(Image), EFI_SUCCESS);
  ExitPending = FALSE;
  ExitOnlyScript = FALSE;
  PendingExitCode = 0;
  Baseline = Host::Memory::Outstanding().size();
}

// Scripts a test left on the stack are popped first, so their pool is not counted against the
// commands. The count must be compared before the commands are unregistered, because Baseline was
// taken with them registered.
void Level1Test::TearDown() {
  while (!IsListEmpty(&ShellScriptStack)) {
    ShellScriptStackPop();
  }
  EXPECT_EQ(Host::Memory::Outstanding().size(), Baseline) << "pool leaked by the commands";
  ShellLevel1CommandsUnregister();
  ShellCommandLibTearDown();
  ShellLibReleaseProtocols(Image);
  ShellLibClearProtocols();
  gImageHandle = nullptr;
  Level1Fake::gShell = nullptr;
  // Unregistering and releasing have changed the amount of outstanding pool, so the count is taken
  // afresh before the base class tears down.
  Baseline = Host::Memory::Outstanding().size();
  LibraryTest::TearDown();
}

namespace {
// Copies the text with its terminator into pool, hence the size plus one: "a" takes two CHAR16.
// Script text has to be pool, since popping the script is what frees it.
CHAR16 *PoolText(const std::u16string &Text) {
  return static_cast<CHAR16 *>(PoolAllocCopy((Text.size() + 1) * sizeof(CHAR16), Text.c_str()));
}
}  // namespace

// Builds the script as pool objects and hands it to the script stack. The returned pointer is
// borrowed: it is good until the script is popped, and the test must not free it.
SHELL_SCRIPT *Level1Test::Push(const std::vector<std::u16string> &Lines, const std::vector<std::u16string> &Args) {
  auto *Script = static_cast<SHELL_SCRIPT *>(PoolAllocZero(sizeof(SHELL_SCRIPT)));
  Script->ScriptName = PoolText(u"fs0:\\t.nsh");
  Script->Argc = Args.size();
  // One zeroed slot more than there are arguments keeps a null pointer after the last one.
  Script->Argv = static_cast<CHAR16 **>(PoolAllocZero((Args.size() + 1) * sizeof(CHAR16 *)));
  for (size_t I = 0; I < Args.size(); I++) {
    Script->Argv[I] = PoolText(Args[I]);
  }
  InitEmptyList(&Script->LineList);
  InitEmptyList(&Script->LoopVariableList);
  UINTN Number = 1;
  for (const std::u16string &Text : Lines) {
    auto *Line = static_cast<SHELL_SCRIPT_LINE *>(PoolAllocZero(sizeof(SHELL_SCRIPT_LINE)));
    Line->LineNumber = Number++;
    Line->LineText = PoolText(Text);
    LinkAtListBack(&Script->LineList, &Line->Link);
  }
  // A script without lines gets a null CurrentLine. Taking the first node of an empty list would
  // give the list head, which is no line.
  Script->CurrentLine = IsListEmpty(&Script->LineList)
                            ? nullptr
                            : BASE_CR(GetFirstNode(&Script->LineList), SHELL_SCRIPT_LINE, Link);
  EXPECT_EQ(ShellScriptStackPush(Script), EFI_SUCCESS);
  return Script;
}

// Looks in the script on top of the stack, so one must have been pushed. A number that is not
// there marks the test as failed but does not stop it, and the caller gets null.
SHELL_SCRIPT_LINE *Level1Test::LineAt(UINTN Number) {
  SHELL_SCRIPT *Script = ShellScriptStackTop();
  if (Number == 0) {
    // The head is not inside a line record, so this pointer serves for comparing addresses and its
    // fields must not be read.
    return reinterpret_cast<SHELL_SCRIPT_LINE *>(&Script->LineList);
  }
  for (LIST_LINK *L = GetFirstNode(&Script->LineList); !NodeIsListHead(&Script->LineList, L);
       L = GetNodeAfter(&Script->LineList, L)) {
    SHELL_SCRIPT_LINE *Line = BASE_CR(L, SHELL_SCRIPT_LINE, Link);
    if (Line->LineNumber == Number) {
      return Line;
    }
  }
  ADD_FAILURE() << "no line " << Number;
  return nullptr;
}

// Any tells a word in progress from a gap, so leading, trailing and repeated blanks give no empty
// words. For example, the text for %a in x "y z" gives five words, the last of them "y z" with its
// quotes.
void Level1Test::SetWords(const std::u16string &Text) {
  Fake.Words.clear();
  std::u16string Word;
  bool Quoted = false, Any = false;
  for (char16_t C : Text) {
    if (C == u' ' && !Quoted) {
      if (Any) {
        Fake.Words.push_back(Word);
      }
      Word.clear();
      Any = false;
      continue;
    }
    // A quote flips the state and is still added to the word below. A blank inside quotes
    // therefore fails the test above and becomes part of the word.
    Quoted = C == u'"' ? !Quoted : Quoted;
    Word += C;
    Any = true;
  }
  if (Any) {
    Fake.Words.push_back(Word);
  }
  // The pointers are collected after the last word is stored, because growing the vector can move
  // the strings and their characters. They stay good until the next SetWords.
  Fake.Argv.clear();
  for (std::u16string &W : Fake.Words) {
    Fake.Argv.push_back(W.data());
  }
  // The closing null is not counted in Argc, which is taken from Words.
  Fake.Argv.push_back(nullptr);
  Fake.Parameters.Argv = Fake.Argv.data();
  Fake.Parameters.Argc = Fake.Words.size();
}

// The handler gets its words through the parameters protocol, not from the script's line.
// CurrentLine is not touched here, so a test has to place it first, and the text may differ from
// what that line holds.
SHELL_STATUS Level1Test::RunCommand(const std::u16string &Text) {
  SetWords(Text);
  static const std::map<std::u16string, SHELL_BUILTIN_HANDLER> kHandlers = {
      {u"stall", StallCommandHandler}, {u"for", ForCommandHandler},     {u"goto", GotoCommandHandler},
      {u"if", IfCommandHandler},       {u"shift", ShiftCommandHandler}, {u"exit", ExitCommandHandler},
      {u"else", ElseCommandHandler},   {u"endif", EndifCommandHandler}, {u"endfor", EndforCommandHandler},
  };
  // The name is looked up exactly as written, in lower case. An empty text looks up the empty
  // name, which is not in the table, and so fails the test instead of reading a first word that is
  // not there.
  auto Handler = kHandlers.find(Fake.Words.empty() ? u"" : Fake.Words[0]);
  if (Handler == kHandlers.end()) {
    ADD_FAILURE() << "not a control command";
    return SHELL_UNSUPPORTED;
  }
  return Handler->second(nullptr, gST);
}

// Reads the loop variables of the script on top of the stack, so one must be there. Names are
// compared by content and with case, which lets %a and %A be told apart.
std::u16string Level1Test::Variable(const std::u16string &Name) {
  SHELL_SCRIPT *Script = ShellScriptStackTop();
  for (LIST_LINK *L = GetFirstNode(&Script->LoopVariableList); !NodeIsListHead(&Script->LoopVariableList, L);
       L = GetNodeAfter(&Script->LoopVariableList, L)) {
    auto *Node = BASE_CR(L, SHELL_ALIAS_NODE, Link);
    if (Node->Alias == Name) {
      return Node->CommandString;
    }
  }
  return u"(none)";
}

// Swapping with an empty string also clears the collected output, so each check sees what was
// printed since the one before it.
std::u16string Level1Test::TakeOutput() {
  std::u16string Text;
  Text.swap(Fake.Output);
  return Text;
}

namespace {

// Cuts each CHAR16 to one char, which is enough for the ASCII text put into failure messages.
std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

TEST_F(Level1Test, RegistersTheSetInItsOrderWithItsHelpPages) {
  struct Row {
    const char16_t *Name;
    EFI_STRING_ID Help;
    BOOLEAN AffectsLastError;
  };
  // The help ids do not follow the order of the rows, and exit is the one command here expected to
  // affect the last error.
  const Row Rows[] = {{u"stall", 24, FALSE}, {u"for", 17, FALSE},  {u"goto", 19, FALSE},
                      {u"if", 21, FALSE},    {u"shift", 22, FALSE}, {u"exit", 16, TRUE},
                      {u"else", 23, FALSE},  {u"endif", 20, FALSE}, {u"endfor", 18, FALSE}};
  for (const Row &R : Rows) {
    const SHELL_COMMAND_NODE *Node = ShellCommandFind(R.Name);
    ASSERT_NE(Node, nullptr) << Narrow(R.Name);
    EXPECT_EQ(Node->HelpStringId, R.Help) << Narrow(R.Name);
    EXPECT_EQ(Node->AffectsLastError, R.AffectsLastError) << Narrow(R.Name);
    EXPECT_EQ(std::u16string(Node->ManFileNameOf()), u"ShellCommands");
    EFI_STRING Page = HiiFetchString(Node->HiiHandle, R.Help, nullptr);
    ASSERT_NE(Page, nullptr);
    std::u16string Text(Page);
    PoolFree(Page);
    // Searching backwards from position 0 can match at position 0 alone, so this tests that the
    // page starts with the title line.
    EXPECT_EQ(Text.rfind(u".TH " + std::u16string(R.Name) + u" 0 \"", 0), 0u) << Narrow(Text);
    for (const char16_t *Section : {u".SH NAME\r\n", u".SH SYNOPSIS\r\n", u".SH DESCRIPTION\r\n"}) {
      EXPECT_NE(Text.find(Section), std::u16string::npos) << Narrow(R.Name);
    }
    // help lists each command on one line of 80 columns: the name in a
    // 16-column field, then the NAME section, which must be one line short
    // enough not to reach the last column.
    const size_t Name = Text.find(u".SH NAME\r\n") + 10;
    // Name lies past the ten characters of the heading: eight of ".SH NAME" and two for the line
    // end. The text runs up to the line end before the next section, so a second line in it would
    // show as a line end inside Brief.
    const std::u16string Brief = Text.substr(Name, Text.find(u"\r\n.SH ", Name) - Name);
    EXPECT_EQ(Brief.find_first_of(u"\r\n"), std::u16string::npos) << Narrow(Brief);
    // 16 columns for the name and 63 for the text make 79, which leaves the last of the 80 free.
    EXPECT_LE(Brief.size(), 63u) << Narrow(Brief);
  }
  EFI_STRING Language = HiiFetchString(gShellLevel1HiiHandle, 1, nullptr);
  ASSERT_NE(Language, nullptr);
  EXPECT_EQ(std::u16string(Language), u"english");
  PoolFree(Language);
}

// No script is pushed, so the stack is empty and the fake BatchIsActive reports FALSE, which is
// how the handlers see the prompt.
TEST_F(Level1Test, CommandsOfAScriptAreRefusedAtThePrompt) {
  const struct {
    const char16_t *Line;
    const char16_t *Message;
    SHELL_STATUS Status;
  } Cases[] = {
      {u"for %a in x y", u"The command 'for' is incorrect outside of a script\r\n", SHELL_UNSUPPORTED},
      {u"goto end", u"The command 'Goto' is incorrect outside of a script\r\n", SHELL_UNSUPPORTED},
      {u"shift", u"The command 'shift' is incorrect outside of a script\r\n", SHELL_UNSUPPORTED},
      {u"else", u"The command 'Else' is incorrect outside of a script\r\n", SHELL_UNSUPPORTED},
      {u"endif", u"The command 'Endif' is incorrect outside of a script\r\n", SHELL_UNSUPPORTED},
      {u"endfor", u"The command 'endfor' is incorrect outside of a script\r\n", SHELL_UNSUPPORTED},
      // The word count of else and endif is checked first.
      {u"else x", u"if: Too many arguments\r\n", SHELL_INVALID_PARAMETER},
      {u"endif x", u"if: Too many arguments\r\n", SHELL_INVALID_PARAMETER},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(RunCommand(Case.Line), Case.Status) << Narrow(Case.Line);
    EXPECT_EQ(TakeOutput(), Case.Message) << Narrow(Case.Line);
  }
}

TEST_F(Level1Test, GotoGoesDownThenWrapsAndNeverIntoALoop) {
  Push({u"echo top",                   // 1
        u":Start",                     // 2
        u"goto later",                 // 3
        u"for %a in x",                // 4
        u":inside",                    // 5
        u"endfor",                     // 6
        u":later and more words",      // 7
        u"endfor",                     // 8 (an endfor with no loop open is passed over)
        u":end"});                     // 9
  SHELL_SCRIPT *Script = ShellScriptStackTop();
  Script->CurrentLine = LineAt(3);
  EXPECT_EQ(RunCommand(u"goto later"), SHELL_SUCCESS);
  EXPECT_EQ(Script->CurrentLine, LineAt(7));
  EXPECT_EQ(RunCommand(u"goto END"), SHELL_SUCCESS) << "labels compare without regard to case";
  EXPECT_EQ(Script->CurrentLine, LineAt(9));
  EXPECT_EQ(RunCommand(u"goto start"), SHELL_SUCCESS) << "found by wrapping to the top";
  EXPECT_EQ(Script->CurrentLine, LineAt(2));
  EXPECT_EQ(TakeOutput(), u"");

  Script->CurrentLine = LineAt(1);
  EXPECT_EQ(RunCommand(u"goto inside"), SHELL_NOT_FOUND);
  EXPECT_EQ(Script->CurrentLine, LineAt(1));
  EXPECT_EQ(TakeOutput(), u"No matching ':inside' for 'Goto' statement found. Line: 1\r\n");
  // From inside the loop, the label further up in the same loop is not seen
  // after wrapping: the loop's for opens a block again.
  Script->CurrentLine = LineAt(6);
  EXPECT_EQ(RunCommand(u"goto inside"), SHELL_NOT_FOUND);
  EXPECT_EQ(TakeOutput(), u"No matching ':inside' for 'Goto' statement found. Line: 6\r\n");

  // These three are refused for their words alone, so the messages carry no line number and the
  // script does not move.
  Script->CurrentLine = LineAt(3);
  EXPECT_EQ(RunCommand(u"goto"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(RunCommand(u"goto a b"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(RunCommand(u"goto -x"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"goto: Too few arguments\r\ngoto: Too many arguments\r\ngoto: Unknown flag - '-x'\r\n");
  EXPECT_EQ(Script->CurrentLine, LineAt(3));
}

TEST_F(Level1Test, ElseMovesToItsEndifAndEndifOnlyChecks) {
  Push({u"if a then",   // 1
        u"  if b then", // 2
        u"  else",      // 3
        u"  endif",     // 4
        u"else",        // 5
        u"endif",       // 6
        u"else",        // 7
        u"endif"});     // 8
  SHELL_SCRIPT *Script = ShellScriptStackTop();
  Script->CurrentLine = LineAt(3);
  EXPECT_EQ(RunCommand(u"else"), SHELL_SUCCESS);
  EXPECT_EQ(Script->CurrentLine, LineAt(4));
  EXPECT_EQ(RunCommand(u"endif"), SHELL_SUCCESS);
  EXPECT_EQ(Script->CurrentLine, LineAt(4)) << "endif leaves the script where it is";
  Script->CurrentLine = LineAt(5);
  EXPECT_EQ(RunCommand(u"else"), SHELL_SUCCESS) << "the nested block is passed over";
  EXPECT_EQ(Script->CurrentLine, LineAt(6));
  EXPECT_EQ(TakeOutput(), u"");

  // Line 7: the if above is closed by line 6, so this else has no if.
  Script->CurrentLine = LineAt(7);
  EXPECT_EQ(RunCommand(u"else"), SHELL_DEVICE_ERROR);
  Script->CurrentLine = LineAt(8);
  EXPECT_EQ(RunCommand(u"endif"), SHELL_DEVICE_ERROR);
  EXPECT_EQ(TakeOutput(), u"No matching 'If' for 'Else' statement found. Line: 7\r\n"
                          u"No matching 'If' for 'EndIf' statement found. Line: 8\r\n");
}

TEST_F(Level1Test, ElseFaultsNameTheTagsAndTheLine) {
  // A second else of one if, and an else whose block never ends.
  Push({u"if a then", u"else", u"else", u"endif", u"if b then", u"else"});
  SHELL_SCRIPT *Script = ShellScriptStackTop();
  Script->CurrentLine = LineAt(3);
  EXPECT_EQ(RunCommand(u"else"), SHELL_DEVICE_ERROR);
  EXPECT_EQ(Script->CurrentLine, LineAt(3));
  Script->CurrentLine = LineAt(6);
  EXPECT_EQ(RunCommand(u"else"), SHELL_DEVICE_ERROR);
  EXPECT_EQ(TakeOutput(), u"No matching 'If' for 'Else' statement found. Line: 3\r\n"
                          u"No matching 'EndIf' for 'Else' statement found. Line: 6\r\n");
}

TEST_F(Level1Test, ShiftMovesTheScriptsArgumentsDown) {
  SHELL_SCRIPT *Script = Push({u"shift"}, {u"t.nsh", u"a", u"b", u"c"});
  // The first shift drops the script's own name: Argc goes from 4 to 3 and Argv[0] becomes "a".
  // Words after shift are ignored. The pool check in TearDown also covers the argument that was
  // dropped.
  EXPECT_EQ(RunCommand(u"shift ignored words"), SHELL_SUCCESS);
  ASSERT_EQ(Script->Argc, 3u);
  EXPECT_EQ(std::u16string(Script->Argv[0]), u"a");
  EXPECT_EQ(std::u16string(Script->Argv[1]), u"b");
  EXPECT_EQ(std::u16string(Script->Argv[2]), u"c");
  EXPECT_EQ(Script->Argv[3], nullptr);
  EXPECT_EQ(RunCommand(u"shift"), SHELL_SUCCESS);
  EXPECT_EQ(RunCommand(u"shift"), SHELL_SUCCESS);
  ASSERT_EQ(Script->Argc, 1u);
  EXPECT_EQ(std::u16string(Script->Argv[0]), u"c");
  // With one argument left the shift is refused and Argc stays 1, so the list is not emptied.
  EXPECT_EQ(RunCommand(u"shift"), SHELL_UNSUPPORTED);
  EXPECT_EQ(Script->Argc, 1u);
  EXPECT_EQ(TakeOutput(), u"shift: Too few arguments\r\n");
}

TEST_F(Level1Test, ExitRecordsTheRequestAndItsCode) {
  const struct {
    bool InScript;
    const char16_t *Line;
    BOOLEAN ScriptOnly;
    UINT64 Code;
  } Cases[] = {
      {true, u"exit /b 5", TRUE, 5},
      {true, u"exit /B 0x10 words after", TRUE, 16},
      {true, u"exit 7", FALSE, 7},
      {false, u"exit /b 3", FALSE, 3},  // /b at the prompt ends the shell
      {false, u"exit", FALSE, 0},
      {false, u"exit 18446744073709551615", FALSE, 0xFFFFFFFFFFFFFFFFull},
  };
  for (const auto &Case : Cases) {
    // The pushed script is what makes the fake shell report an active batch. It is popped again at
    // the end of the case, so the prompt cases run with an empty stack.
    if (Case.InScript) {
      Push({Case.Line});
    }
    EXPECT_EQ(RunCommand(Case.Line), SHELL_SUCCESS) << Narrow(Case.Line);
    EXPECT_TRUE(ExitPending) << Narrow(Case.Line);
    EXPECT_EQ(ShellCommandGetScriptExit(), Case.ScriptOnly) << Narrow(Case.Line);
    EXPECT_EQ(PendingExitCode, Case.Code) << Narrow(Case.Line);
    // The request is cleared by hand, or the next case would find ExitPending already set and its
    // check would prove nothing.
    ShellCommandToggleExit(FALSE, 0);
    ASSERT_FALSE(ExitPending);
    if (Case.InScript) {
      ShellScriptStackPop();
    }
  }
  // "five" is no number, and "-1" is taken for a flag because of its dash, so the two give
  // different messages.
  EXPECT_EQ(RunCommand(u"exit five"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(RunCommand(u"exit -1"), SHELL_INVALID_PARAMETER);
  EXPECT_FALSE(ExitPending) << "a refused exit requests nothing";
  EXPECT_EQ(TakeOutput(), u"exit: Invalid argument - 'five'\r\nexit: Unknown flag - '-1'\r\n");
}

TEST_F(Level1Test, StallWaitsItsTimeAndRefusesWhatItCannotTakeWhole) {
  Host::Clock::SetVirtual(true);
  EXPECT_EQ(RunCommand(u"stall 250"), SHELL_SUCCESS);
  EXPECT_EQ(RunCommand(u"stall 0x10"), SHELL_SUCCESS);
  // The calls are recorded in order and in microseconds, with 0x10 read as hexadecimal 16.
  EXPECT_EQ(Host::Record::StallCalls(), (std::vector<UINTN>{250, 16}));
  EXPECT_EQ(TakeOutput(), u"");

  const struct {
    const char16_t *Line;
    const char16_t *Message;
  } Refused[] = {
      {u"stall", u"stall: Too few arguments\r\n"},
      {u"stall 1 2", u"stall: Too many arguments\r\n"},
      {u"stall soon", u"stall: Invalid argument - 'soon'\r\n"},
      {u"stall -5", u"stall: Unknown flag - '-5'\r\n"},
      {u"stall 18446744073709551616", u"stall: Invalid argument - '18446744073709551616'\r\n"},
  };
  // The last row is 2 to the 64th, one more than 64 bits can hold, so it is refused with either
  // width of UINTN.
  for (const auto &Case : Refused) {
    EXPECT_EQ(RunCommand(Case.Line), SHELL_INVALID_PARAMETER) << Narrow(Case.Line);
    EXPECT_EQ(TakeOutput(), Case.Message) << Narrow(Case.Line);
  }
  // One past the largest UINTN: on IA32 this would have been cut to a
  // stall of 0 microseconds.
  const bool Narrow32 = sizeof(UINTN) == 4;
  EXPECT_EQ(RunCommand(u"stall 4294967296"), Narrow32 ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), Narrow32 ? u"stall: Invalid argument - '4294967296'\r\n" : u"");
  // The refused lines must not have reached Stall. The two calls from the top remain, and a third
  // is added where UINTN has 64 bits and 4294967296 fits.
  EXPECT_EQ(Host::Record::StallCalls().size(), Narrow32 ? 2u : 3u);
}

EFI_STATUS EFIAPI FailingStall(UINTN) { return EFI_DEVICE_ERROR; }

// The handler stalls through gBS, so a copy of the table with a failing Stall is put in its place
// for one command. The copy lives on this stack frame, so gBS must be put back before the test
// returns; the check in between is an EXPECT, which does not leave early.
TEST_F(Level1Test, AFailingStallIsADeviceError) {
  EFI_BOOT_SERVICES Services = *gBS;
  Services.Stall = FailingStall;
  EFI_BOOT_SERVICES *Real = gBS;
  gBS = &Services;
  EXPECT_EQ(RunCommand(u"stall 1"), SHELL_DEVICE_ERROR);
  gBS = Real;
  EXPECT_EQ(TakeOutput(), u"stall: BootService Stall() failed\r\n");
}

TEST_F(Level1Test, SeekTagCountsBlocksBothWays) {
  Push({u"for %a in 1",        // 1
        u"\tFOR %b in 2",      // 2 tabs skipped, case ignored
        u"endfor\tnote",       // 3 a tab does not cut the word: no endfor
        u"endfor",             // 4
        u"endfor"});           // 5
  SHELL_SCRIPT *Script = ShellScriptStackTop();
  Script->CurrentLine = LineAt(1);
  ASSERT_TRUE(ScriptSeekTag(GetNodeAfter, u"endfor", u"for", nullptr, Script, FALSE, TRUE, FALSE));
  EXPECT_EQ(Script->CurrentLine, LineAt(1)) << "FindOnly moves nothing";
  ASSERT_TRUE(ScriptSeekTag(GetNodeAfter, u"endfor", u"for", nullptr, Script, FALSE, FALSE, FALSE));
  EXPECT_EQ(Script->CurrentLine, LineAt(5));
  ASSERT_TRUE(ScriptSeekTag(GetNodeBefore, u"for", u"endfor", nullptr, Script, FALSE, FALSE, FALSE));
  EXPECT_EQ(Script->CurrentLine, LineAt(1));
  Script->CurrentLine = LineAt(4);
  ASSERT_TRUE(ScriptSeekTag(GetNodeAfter, u"endfor", u"for", nullptr, Script, TRUE, FALSE, FALSE));
  EXPECT_EQ(Script->CurrentLine, nullptr) << "moving past the last line leaves the script at its end";
  Script->CurrentLine = LineAt(2);
  EXPECT_FALSE(ScriptSeekTag(GetNodeBefore, u"for", u"endfor", nullptr, nullptr, FALSE, FALSE, FALSE));
  EXPECT_FALSE(ScriptSeekTag(GetNodeBefore, u"endfor", u"for", nullptr, Script, FALSE, FALSE, FALSE));
  EXPECT_EQ(Script->CurrentLine, LineAt(2));
}

TEST_F(Level1Test, LoopVariablesCompareExactly) {
  SHELL_SCRIPT *Script = Push({u"echo"});
  LIST_LINK *List = &Script->LoopVariableList;
  EXPECT_FALSE(LoopVariableFind(u"%a", List));
  EXPECT_EQ(LoopVariableSet(u"%a", u"1", List), EFI_SUCCESS);
  EXPECT_EQ(LoopVariableSet(u"%A", u"2", List), EFI_SUCCESS);
  // Setting a name again replaces its value, so %a goes from 1 to 3, while %A is a variable of its
  // own and keeps 2.
  EXPECT_EQ(LoopVariableSet(u"%a", u"3", List), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"%a"), u"3");
  EXPECT_EQ(Variable(u"%A"), u"2");
  EXPECT_TRUE(LoopVariableRemove(u"%A", List));
  EXPECT_FALSE(LoopVariableRemove(u"%A", List));
  EXPECT_TRUE(LoopVariableFind(u"%a", List));
  EXPECT_FALSE(LoopVariableFind(u"%A", List));
  // What is left goes with the script.
}

}  // namespace
