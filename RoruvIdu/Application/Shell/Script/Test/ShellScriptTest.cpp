// The runner against a fake shell: its protocol opens files of a host
// folder as "fs0:\name" and collects standard output, and its dispatcher
// records every line it is handed and acts out the few commands a script
// needs to steer it (exit, goto, echo switches, a break, a failure, a
// nested script).
#include <Host/Console.h>
#include <Host/Storage.h>
#include <Library/BaseLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <LibraryTest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../../ArgSplit/ShellArgSplit.h"
#include "../ShellScript.h"

namespace {

namespace fs = std::filesystem;

// One line the dispatcher was handed, with what it saw of the runner.
struct RanLine {
  // What the runner passed on, not the line as written: leading blanks and an '@' are already
  // gone, so "  loud" is recorded as "loud" and "@ls" as "ls".
  std::u16string Text;
  // EchoOn as the dispatcher was entered, before the command could change it. It is FALSE for an
  // '@' line even when echo is on around it.
  BOOLEAN Echo;
  UINTN LineNumber;
  BOOLEAN RestartPending;
  std::u16string Script;
  std::u16string LastWord;  // the shell's last word while the line ran
};

// The state behind the fake callbacks. They are plain functions with no context argument, so they
// all reach it through gFake.
struct FakeShell {
  EFI_HANDLE Folder = nullptr;
  std::vector<RanLine> Ran;
  std::u16string Output;
  std::map<std::u16string, std::u16string> Variables;
  // The status and line number of each line the runner reported through FakeReport instead of
  // running it.
  std::vector<std::pair<EFI_STATUS, UINTN>> Refused;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  // Head of the handed-out buffers. The services hold its address, so it must be an initialised
  // list before a script runs.
  LIST_LINK Buffers;
  // Gathered over all "buffer" commands: once one of them finds buffers of an earlier line still
  // listed, it stays false.
  bool BuffersEmptyInLine = true;
};
// Valid from SetUp to TearDown only; no callback may run outside that span.
FakeShell *gFake;
char gStdOut;  // the address is the standard-output handle

// The shell handles given out by FakeOpenFileByName are file protocol pointers, so the cast only
// undoes that. It does not hold for &gStdOut, which FakeWrite has to sort out first.
EFI_FILE_HANDLE AsFile(SHELL_FILE_HANDLE Handle) { return static_cast<EFI_FILE_HANDLE>(Handle); }

// Opens a file of the host folder through its file system protocol. Dropping the four characters
// of "fs0:" turns "fs0:\args.nsh" into "\args.nsh", and a bare "fs0:" opens the root itself.
EFI_STATUS EFIAPI FakeOpenFileByName(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode) {
  std::u16string Name(FileName);
  if (Name.rfind(u"fs0:", 0) != 0) {
    return EFI_NOT_FOUND;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  gBS->HandleProtocol(gFake->Folder, (EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume);
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = Volume->OpenVolume(Volume, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  std::u16string Rest = Name.substr(4);
  EFI_FILE_PROTOCOL *File = nullptr;
  Status = Root->Open(Root, &File, (CHAR16 *)(Rest.empty() ? u"\\" : Rest.c_str()), OpenMode, 0);
  // The root is needed only for the open; the file's handle stays usable after it is closed.
  Root->Close(Root);
  *FileHandle = File;
  return Status;
}
EFI_STATUS EFIAPI FakeClose(SHELL_FILE_HANDLE H) { return EfiFileClose(AsFile(H)); }
EFI_STATUS EFIAPI FakeRead(SHELL_FILE_HANDLE H, UINTN *Size, VOID *Buffer) {
  return EfiFileRead(AsFile(H), Size, Buffer);
}
EFI_STATUS EFIAPI FakeWrite(SHELL_FILE_HANDLE H, UINTN *Size, VOID *Buffer) {
  if (H != &gStdOut) {
    return EfiFileWrite(AsFile(H), Size, Buffer);
  }
  // Size counts bytes and the text is 16-bit characters, so a write of 12 bytes appends 6
  // characters.
  gFake->Output.append(static_cast<const char16_t *>(Buffer), *Size / sizeof(CHAR16));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeGetPosition(SHELL_FILE_HANDLE H, UINT64 *P) { return EfiFileGetPosition(AsFile(H), P); }
EFI_STATUS EFIAPI FakeSetPosition(SHELL_FILE_HANDLE H, UINT64 P) { return EfiFileSetPosition(AsFile(H), P); }
EFI_FILE_INFO *EFIAPI FakeGetInfo(SHELL_FILE_HANDLE H) { return EfiFileGetInfo(AsFile(H)); }
EFI_STATUS EFIAPI FakeGetSize(SHELL_FILE_HANDLE H, UINT64 *S) { return EfiFileGetSize(AsFile(H), S); }

// Members not set here stay NULL. ExecutionBreak is one of them, and SetUp creates that event
// afterwards.
EFI_SHELL_PROTOCOL MakeProtocol() {
  EFI_SHELL_PROTOCOL Shell = {};
  Shell.OpenFileByName = FakeOpenFileByName;
  Shell.CloseFile = FakeClose;
  Shell.ReadFile = FakeRead;
  Shell.WriteFile = FakeWrite;
  Shell.GetFilePosition = FakeGetPosition;
  Shell.SetFilePosition = FakeSetPosition;
  Shell.GetFileInfo = FakeGetInfo;
  Shell.GetFileSize = FakeGetSize;
  Shell.MajorVersion = SHELL_MAJOR_VERSION;
  Shell.MinorVersion = SHELL_MINOR_VERSION;
  return Shell;
}
EFI_SHELL_PROTOCOL gProtocol;

// Compares the whole kept line, so ":end" is found for "end", but a label with blanks before it or
// a comment behind it is not.
SHELL_SCRIPT_LINE *FindLabel(SHELL_SCRIPT *Script, const std::u16string &Label) {
  for (LIST_LINK *L = GetFirstNode(&Script->LineList); !NodeIsListHead(&Script->LineList, L);
       L = GetNodeAfter(&Script->LineList, L)) {
    SHELL_SCRIPT_LINE *Line = BASE_CR(L, SHELL_SCRIPT_LINE, Link);
    if (std::u16string(Line->LineText) == u":" + Label) {
      return Line;
    }
  }
  // Past the end, in the form a control command may leave.
  return reinterpret_cast<SHELL_SCRIPT_LINE *>(&Script->LineList);
}

// Acts as the shell's dispatcher: records the line and what it sees of the runner, then acts out
// the command named by the first word. Words it does not know succeed, so scripts can use any text
// as a harmless line. A ".nsh" word goes back into ShellRunScript, which is how scripts nest here.
EFI_STATUS FakeRunLine(const CHAR16 *CmdLine, EFI_STATUS *CommandStatus) {
  EXPECT_EQ(CommandStatus, nullptr);
  SHELL_SCRIPT *Script = ShellScriptStackTop();
  EXPECT_NE(Script, nullptr);
  std::u16string Line(CmdLine);
  const EFI_SHELL_PARAMETERS_PROTOCOL &Words = gFake->Parameters;
  // Recorded before the command acts: "goto" replaces CurrentLine, and a nested script swaps the
  // words and puts its own record on the stack.
  gFake->Ran.push_back({Line, EchoOn, Script->CurrentLine->LineNumber, Script->CurrentLine->RestartPending,
                        Script->ScriptName, Words.Argc > 0 ? Words.Argv[Words.Argc - 1] : u""});
  // "goto end" gives Word "goto" and Rest "end". Without a blank, find returns npos, so Word is
  // the whole line and Rest is empty.
  std::u16string Word = Line.substr(0, Line.find(u' '));
  std::u16string Rest = Word.size() < Line.size() ? Line.substr(Word.size() + 1) : u"";
  if (Word == u"exit") {
    // For "/b 3" the code is parsed from the third character on, as decimal. The runner looks for
    // a script exit before it looks at the returned status, so the code is not taken for a failed
    // line.
    if (Rest.rfind(u"/b ", 0) == 0) {
      UINT64 Code = std::stoull(std::string(Rest.begin() + 3, Rest.end()));
      ShellCommandToggleExit(TRUE, Code);
      return (EFI_STATUS)Code;
    }
    // FALSE asks for an exit of the shell rather than of one script: the request stays pending,
    // and every running script stops on it.
    ShellCommandToggleExit(FALSE, 0);
    return EFI_SUCCESS;
  }
  if (Word == u"fail") {
    return EFI_DEVICE_ERROR;
  }
  if (Word == u"break") {
    // The line itself succeeds. The runner notices the break only when it asks ShellBreakRequested
    // after the line.
    gBS->SignalEvent(gProtocol.ExecutionBreak);
  } else if (Line == u"echo -off") {
    EchoOn = FALSE;
  } else if (Line == u"echo -on") {
    EchoOn = TRUE;
  } else if (Word == u"goto") {
    // The runner compares CurrentLine with the line it just ran. As they differ now, it goes on
    // from the new one without advancing.
    Script->CurrentLine = FindLabel(Script, Rest);
  } else if (Word == u"buffer") {
    // The runner empties the list before each line, so a second "buffer" line must not find the
    // first one's buffer.
    gFake->BuffersEmptyInLine = gFake->BuffersEmptyInLine && IsListEmpty(&gFake->Buffers);
    auto *Node = static_cast<LIST_LINK *>(PoolAllocZero(sizeof(LIST_LINK) + 8));
    LinkAtListBack(&gFake->Buffers, Node);
  } else if (Word.size() > 4 && Word.substr(Word.size() - 4) == u".nsh") {
    std::u16string Path = u"fs0:\\" + Word;
    // The full command line is passed on, so word 0 is the script's name. A line failing inside
    // the nested script does not come back as an error here, while a script that could not start
    // does.
    return ShellRunScript(Path.c_str(), CmdLine, &gFake->Parameters);
  }
  return EFI_SUCCESS;
}

// Both error variables are expected to be volatile.
EFI_STATUS FakeSetEnv(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile) {
  EXPECT_TRUE(Volatile);
  gFake->Variables[Name] = Value;
  return EFI_SUCCESS;
}
// Printed the same way as the echoed line, so prompt and text land in Output in the order they
// were written.
VOID FakePrompt() { ShellPrintAt(-1, -1, u"P> "); }
VOID FakeReport(EFI_STATUS Status, UINTN LineNumber) { gFake->Refused.push_back({Status, LineNumber}); }
// The shell's handed-out buffers here are bare links, each its own block.
VOID FakeRestore(LIST_LINK *Saved) {
  // What is listed now belongs to the line that just ended. It must be freed before the head is
  // overwritten, or those blocks could no longer be reached.
  while (!IsListEmpty(&gFake->Buffers)) {
    LIST_LINK *Node = GetFirstNode(&gFake->Buffers);
    UnlinkListEntry(Node);
    PoolFree(Node);
  }
  // The outer members still point at this head, so putting its two links back restores the whole
  // list. If it was empty, the saved links point at the head itself and it is empty again.
  gFake->Buffers = *Saved;
}

// Each test writes scripts into a folder of its own, runs them with Run and compares what the
// dispatcher recorded. TearDown then checks for every test that pool blocks, script stack and
// shell words are as they were before.
class ShellScriptTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    gFake = &Fake;
    // The print calls set colours on the console while writing to the
    // fake standard output.
    Host::Console::ConsoleOptions Console;
    Console.KeysGiven = true;
    Console.Output = Host::Console::Terminal::No;
    Console.Out = [](std::string_view) {};
    Console.Err = [](std::string_view) {};
    std::string Problem;
    ASSERT_TRUE(Host::Console::Init(Console, Problem)) << Problem;
    // The process id keeps test processes running side by side out of each other's folder;
    // leftovers under the same name are removed first.
    Dir = fs::temp_directory_path() / ("shellscript-" + std::to_string(::getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir / "sub");
    Fake.Folder = Host::Storage::AddFolder(Dir.string(), Problem);
    ASSERT_NE(Fake.Folder, nullptr) << Problem;

    // The shell's globals outlive a test, and some tests end with an exit pending, so each one
    // starts from known values.
    InitEmptyList(&ShellScriptStack);
    EchoOn = TRUE;
    ExitPending = FALSE;
    ExitOnlyScript = FALSE;
    PendingExitCode = 0;
    InitEmptyList(&Fake.Buffers);

    // Must come before the event is created, as the assignment overwrites ExecutionBreak.
    gProtocol = MakeProtocol();
    ASSERT_EQ(gBS->CreateEvent(0, TPL_APPLICATION, nullptr, nullptr, &gProtocol.ExecutionBreak), EFI_SUCCESS);
    // Two words, "shell" and "-nostartup". The tests look for this count of 2 to see that a
    // script's words were taken off again.
    ASSERT_EQ(ShellParamsSplitCommandLine(u"shell -nostartup", TRUE, &Fake.Parameters.Argv, &Fake.Parameters.Argc),
              EFI_SUCCESS);
    // Kept to compare the pointer itself: the runner must put back the same vector, not an equal
    // copy.
    ShellArgv = Fake.Parameters.Argv;
    Fake.Parameters.StdOut = &gStdOut;
    // A null handle makes the first install create a new one; the second protocol is then added to
    // that handle.
    Image = nullptr;
    ASSERT_EQ(
        gBS->InstallProtocolInterface(&Image, (EFI_GUID *)&gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE, &gProtocol),
        EFI_SUCCESS);
    ASSERT_EQ(gBS->InstallProtocolInterface(&Image, (EFI_GUID *)&gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Fake.Parameters),
              EFI_SUCCESS);
    gImageHandle = Image;
    ShellLibClearProtocols();
    ASSERT_EQ(ShellLibLocateProtocols(), EFI_SUCCESS);
    ShellScriptBind(&Services);
    // Taken last, so that what the fixture itself allocated does not count as a leak.
    Baseline = Host::Memory::Outstanding().size();
  }
  void TearDown() override {
    EXPECT_EQ(Host::Memory::Outstanding().size(), Baseline) << "pool leaked by the runner";
    EXPECT_TRUE(IsListEmpty(&ShellScriptStack));
    EXPECT_EQ(Fake.Parameters.Argv, ShellArgv) << "the shell's words were not put back";
    // The bound services hold the address of Fake.Buffers, which goes away with the fixture.
    ShellScriptBind(nullptr);
    ShellLibReleaseProtocols(Image);
    ShellLibClearProtocols();
    ShellParamsFreeArgv(Fake.Parameters.Argv, Fake.Parameters.Argc);
    gBS->CloseEvent(gProtocol.ExecutionBreak);
    gImageHandle = nullptr;
    gFake = nullptr;
    fs::remove_all(Dir);
    // Checked above; what the fixture itself held is gone now.
    Baseline = Host::Memory::Outstanding().size();
    LibraryTest::TearDown();
  }

  void Write(const std::string &Name, const std::string &Bytes) {
    // Binary mode keeps "\r\n" and "\n" as the test wrote them. The stream is a temporary, so the
    // file is closed and complete when the statement ends.
    std::ofstream(Dir / Name, std::ios::binary) << Bytes;
  }
  // The text as UCS-2 after a byte-order mark.
  void WriteWide(const std::string &Name, const std::u16string &Text) {
    // Little-endian mark and characters, low byte first: '#' (0x0023) becomes the bytes 23 00.
    std::string Bytes = "\xFF\xFE";
    for (char16_t C : Text) {
      Bytes += static_cast<char>(C & 0xFF);
      Bytes += static_cast<char>(C >> 8);
    }
    Write(Name, Bytes);
  }
  // Runs a script as if typed at the prompt: "args.nsh a" runs "fs0:\args.nsh". The script's %0 is
  // that path, not the word typed.
  EFI_STATUS Run(const std::u16string &CmdLine) {
    std::u16string Word = CmdLine.substr(0, CmdLine.find(u' '));
    std::u16string Path = u"fs0:\\" + Word;
    return ShellRunScript(Path.c_str(), CmdLine.c_str(), &Fake.Parameters);
  }
  std::vector<std::u16string> Texts() const {
    std::vector<std::u16string> Result;
    for (const RanLine &Line : Fake.Ran) {
      Result.push_back(Line.Text);
    }
    return Result;
  }

  FakeShell Fake;
  fs::path Dir;
  EFI_HANDLE Image = nullptr;
  CHAR16 **ShellArgv = nullptr;
  // Filled by position, so the order has to follow the members of SHELL_SCRIPT_SERVICES.
  SHELL_SCRIPT_SERVICES Services = {FakeRunLine, FakeSetEnv, FakePrompt, FakeReport, &Fake.Buffers, FakeRestore};
};

using Lines = std::vector<std::u16string>;

TEST_F(ShellScriptTest, PositionalArgumentsKeepQuotesAndMissingOnesBecomeQuotes) {
  // References have one digit, so "%10" is "%1" and a "0" and gives "a0". %3 and %9 have no word
  // and become a pair of quotes. The caret in "100^%1" does not protect the reference and stays in
  // the text.
  Write("args.nsh",
        "echo %0\n"
        "echo %1 %2 %3 %9\n"
        "echo %10\n"
        "echo 100^%1\n"
        "echo %2%1\n");
  ASSERT_EQ(Run(u"args.nsh a \"b c\""), EFI_SUCCESS);
  EXPECT_EQ(Texts(),
            (Lines{u"echo fs0:\\args.nsh", u"echo a \"b c\" \"\" \"\"", u"echo a0", u"echo 100^a", u"echo \"b c\"a"}));
  // While it ran, the shell's words were the script's, quotes and all.
  EXPECT_EQ(Fake.Ran[0].LastWord, u"\"b c\"");
  EXPECT_EQ(Fake.Parameters.Argc, 2u);
}

TEST_F(ShellScriptTest, WithoutArgumentsEveryReferenceBecomesQuotes) {
  // The name is the only word, so %1 and %5 are left to the pass that puts in quotes; the brackets
  // show that the text around a reference is kept.
  Write("bare.nsh", "echo %1 [%5]\n");
  ASSERT_EQ(Run(u"bare.nsh"), EFI_SUCCESS);
  EXPECT_EQ(Texts(), (Lines{u"echo \"\" [\"\"]"}));
}

TEST_F(ShellScriptTest, EchoLabelsCommentsAndAtLines) {
  // The label and the indented comment never reach the dispatcher. The comment line does not begin
  // with '#', so it is loaded, but only blanks are left of it when it is prepared. "quiet " keeps
  // the blank that stood before its comment.
  Write("echo.nsh",
        "echo shown\n"
        "  :label\n"
        "   # only a comment\n"
        "@ls\n"
        "again\n"
        "@echo -off\n"
        "quiet # said quietly\n"
        "@echo -on\n"
        "  loud\n"
        "@echo -off\n");
  ASSERT_EQ(Run(u"echo.nsh"), EFI_SUCCESS);
  EXPECT_EQ(Texts(),
            (Lines{u"echo shown", u"ls", u"again", u"echo -off", u"quiet ", u"echo -on", u"loud", u"echo -off"}));
  // Echo is off while an '@' line runs, and after "@echo -off" until "@echo -on".
  std::vector<BOOLEAN> Echo;
  for (const RanLine &Line : Fake.Ran) {
    Echo.push_back(Line.Echo);
  }
  // "echo -on" is recorded with echo off because its '@' switched echo off before it ran; "loud"
  // is the first line to see the new state.
  EXPECT_EQ(Echo, (std::vector<BOOLEAN>{TRUE, FALSE, TRUE, FALSE, FALSE, FALSE, TRUE, FALSE}));
  EXPECT_EQ(Fake.Output, u"P> echo shown\r\nP> again\r\nP>   loud\r\n");
  // The script ended with echo off; the prompt has it on again.
  EXPECT_TRUE(EchoOn);
}

TEST_F(ShellScriptTest, EchoOffInANestedScriptLastsUntilTheOutermostEnds) {
  Write("outer.nsh", "inner.nsh\nafter\n");
  Write("inner.nsh", "@echo -off\n");
  ASSERT_EQ(Run(u"outer.nsh"), EFI_SUCCESS);
  ASSERT_EQ(Fake.Ran.size(), 3u);
  // The third line is "after" in the outer script. The inner one's end does not restore echo,
  // because the stack is not empty then.
  EXPECT_FALSE(Fake.Ran[2].Echo);
  EXPECT_EQ(Fake.Output, u"P> inner.nsh\r\n");
  EXPECT_TRUE(EchoOn);
}

TEST_F(ShellScriptTest, ExitBInANestedScriptSetsLasterrorAndTheOuterGoesOn) {
  Write("outer.nsh", "first\ninner.nsh x\nafter %1\n");
  // The inner script's %1 is "x" while it runs, and the outer one's "after %1" still gives "o":
  // each record keeps its own copies of the words.
  Write("inner.nsh", "in %1 %0\nexit /b 3\nnever\n");
  ASSERT_EQ(Run(u"outer.nsh o"), EFI_SUCCESS);
  ASSERT_EQ(Texts(), (Lines{u"first", u"inner.nsh x", u"in x fs0:\\inner.nsh", u"exit /b 3", u"after o"}));
  EXPECT_EQ(Fake.Ran[2].Script, u"fs0:\\inner.nsh");
  EXPECT_EQ(Fake.Ran[4].Script, u"fs0:\\outer.nsh");
  EXPECT_EQ(Fake.Variables[u"lasterror"], u"0x3");
  EXPECT_EQ(Fake.Variables[u"debuglasterror"], u"0x3");
  EXPECT_FALSE(ExitPending);
  EXPECT_FALSE(ExitOnlyScript);
}

TEST_F(ShellScriptTest, ExitStopsEveryScriptAndStaysPending) {
  Write("outer.nsh", "inner.nsh\nafter\n");
  Write("inner.nsh", "exit\nnever\n");
  // The inner script returns with the exit still pending, so the outer one stops after the line
  // that called it, and "after" is not run.
  ASSERT_EQ(Run(u"outer.nsh"), EFI_SUCCESS);
  EXPECT_EQ(Texts(), (Lines{u"inner.nsh", u"exit"}));
  EXPECT_TRUE(ExitPending);
  EXPECT_EQ(Fake.Variables.count(u"lasterror"), 0u);
}

TEST_F(ShellScriptTest, AFailingLineEndsTheScriptButNotItsCaller) {
  Write("outer.nsh", "inner.nsh\nafter\n");
  Write("inner.nsh", "one\nfail\nthree\n");
  // The failing line ends the inner script's loop, but that status is not returned by
  // ShellRunScript. The caller therefore sees its line succeed and runs "after".
  ASSERT_EQ(Run(u"outer.nsh"), EFI_SUCCESS);
  EXPECT_EQ(Texts(), (Lines{u"inner.nsh", u"one", u"fail", u"after"}));
}

TEST_F(ShellScriptTest, ABreakStopsAfterTheRunningLineInEveryScript) {
  Write("flat.nsh", "one\nbreak\nthree\n");
  ASSERT_EQ(Run(u"flat.nsh"), EFI_SUCCESS);
  EXPECT_EQ(Texts(), (Lines{u"one", u"break"}));
  // As the prompt does before its next line.
  EXPECT_EQ(gBS->CheckEvent(gProtocol.ExecutionBreak), EFI_SUCCESS);

  Fake.Ran.clear();
  Write("outer.nsh", "inner.nsh\nafter\n");
  Write("inner.nsh", "break\nnever\n");
  ASSERT_EQ(Run(u"outer.nsh"), EFI_SUCCESS);
  EXPECT_EQ(Texts(), (Lines{u"inner.nsh", u"break"}));
  // The break is left for the prompt to clear before its next line.
  EXPECT_EQ(gBS->CheckEvent(gProtocol.ExecutionBreak), EFI_SUCCESS);
}

// A script that runs itself is refused at the nesting limit: the line that
// would go one deeper fails, that script stops, and each caller goes on.
TEST_F(ShellScriptTest, NestingStopsAtItsLimitAndTheCallersGoOn) {
  Write("self.nsh", "self.nsh\nback\n");
  ASSERT_EQ(Run(u"self.nsh"), EFI_SUCCESS);
  // With a limit of 3, three scripts each run "self.nsh" and the third one's call is refused. That
  // script stops before "back", and its two callers run theirs: three lines, then two.
  Lines Expected(kShellScriptNestingLimit, u"self.nsh");
  Expected.insert(Expected.end(), kShellScriptNestingLimit - 1, u"back");
  EXPECT_EQ(Texts(), Expected);
  EXPECT_EQ(Fake.Ran[kShellScriptNestingLimit - 1].Script, u"fs0:\\self.nsh");
  EXPECT_TRUE(IsListEmpty(&ShellScriptStack));
}

TEST_F(ShellScriptTest, UnicodeAndAsciiScriptsReadAlikeAndCountEveryLine) {
  // Six lines, of which 2, 4 and 6 run: the comments and the empty line are dropped but counted.
  // The last one has no line break, so its text comes with the end of the file.
  const std::u16string Text = u"# header\r\nfirst\r\n\r\nsecond a\r\n#x\r\n   third";
  std::string Ascii(Text.begin(), Text.end());
  std::string Lf;
  for (char C : Ascii) {
    if (C != '\r') {
      Lf += C;
    }
  }
  WriteWide("wide.nsh", Text);
  Write("crlf.nsh", Ascii);
  // Unlike the other two files, this one ends with a line break, which must not add a line to run.
  Write("lf.nsh", Lf + "\n");
  for (const char16_t *Name : {u"wide.nsh", u"crlf.nsh", u"lf.nsh"}) {
    Fake.Ran.clear();
    ASSERT_EQ(Run(Name), EFI_SUCCESS) << std::string(Name, Name + 8);
    ASSERT_EQ(Texts(), (Lines{u"first", u"second a", u"third"})) << std::string(Name, Name + 8);
    EXPECT_EQ(Fake.Ran[0].LineNumber, 2u);
    EXPECT_EQ(Fake.Ran[1].LineNumber, 4u);
    EXPECT_EQ(Fake.Ran[2].LineNumber, 6u);
  }
}

TEST_F(ShellScriptTest, ControlCommandsMoveTheCurrentLine) {
  // The jump to ":end" lands on the label, which runs nothing, and the runner advances to "after".
  // "nowhere" has no label, so FindLabel returns the list head, which the runner takes as past the
  // end: the script stops there without an error.
  Write("jump.nsh",
        "one\n"
        "goto end\n"
        "skipped\n"
        ":end\n"
        "after\n"
        "goto nowhere\n"
        "never\n");
  ASSERT_EQ(Run(u"jump.nsh"), EFI_SUCCESS);
  EXPECT_EQ(Texts(), (Lines{u"one", u"goto end", u"after", u"goto nowhere"}));
  // Set only by an ordinary advance: not on the first line, and the label
  // reached by the jump passes it on to the line after it.
  EXPECT_FALSE(Fake.Ran[0].RestartPending);
  EXPECT_TRUE(Fake.Ran[1].RestartPending);
  EXPECT_TRUE(Fake.Ran[2].RestartPending);
}

TEST_F(ShellScriptTest, HandedOutBuffersAreFreedAfterEachLine) {
  Write("buf.nsh", "buffer\nbuffer\n");
  // A buffer the caller handed out before the script stays the caller's.
  LIST_LINK Outer;
  // This link is no pool block, so it must be hidden from the lines and may not be freed with
  // their buffers.
  LinkAtListBack(&Fake.Buffers, &Outer);
  ASSERT_EQ(Run(u"buf.nsh"), EFI_SUCCESS);
  EXPECT_TRUE(Fake.BuffersEmptyInLine);
  ASSERT_EQ(GetFirstNode(&Fake.Buffers), &Outer);
  // Outer is followed by the head, so it is the only member left: neither line's buffer was kept.
  EXPECT_EQ(GetNodeAfter(&Fake.Buffers, &Outer), &Fake.Buffers);
  // The list outlives this local link, so it must not go on pointing at it.
  UnlinkListEntry(&Outer);
}

// A line is never run cut: too long as written, or grown too long by its
// arguments, it is reported with its number and ends the script.
TEST_F(ShellScriptTest, OverlongLinesAreRefusedNotCut) {
  // Exactly at the limit: 5 characters of "echo " and the limit less 5 of 'x'. One more character
  // makes it too long.
  const std::string Fits = "echo " + std::string(kShellScriptLineLimit - 5, 'x');
  // Too long by one character, too long by far, and short as written but grown by its argument:
  // "echo " and four times 2000 characters make 8005.
  struct {
    std::string Line;
    std::u16string Arguments;
  } Cases[] = {
      {Fits + "y", u""},
      {"echo " + std::string(3 * kShellScriptLineLimit, 'x'), u""},
      {"echo %1%1%1%1", u" " + std::u16string(2000, u'a')},
  };
  for (const auto &Case : Cases) {
    Fake.Ran.clear();
    Fake.Refused.clear();
    Fake.Variables.clear();
    Write("long.nsh", "before\r\n" + Fits + "\r\n" + Case.Line + "\r\nafter\r\n");
    ASSERT_EQ(Run(u"long.nsh" + Case.Arguments), EFI_SUCCESS);
    ASSERT_EQ(Fake.Ran.size(), 2u);
    EXPECT_EQ(Fake.Ran[1].Text.size(), kShellScriptLineLimit);
    ASSERT_EQ(Fake.Refused.size(), 1u);
    EXPECT_EQ(Fake.Refused[0].first, EFI_BAD_BUFFER_SIZE);
    EXPECT_EQ(Fake.Refused[0].second, 3u);
    // The reporter gets the EFI status, but the variable gets the shell's own code,
    // SHELL_BAD_BUFFER_SIZE.
    EXPECT_EQ(Fake.Variables[u"lasterror"], u"0x4");
  }
}

TEST_F(ShellScriptTest, ScriptsThatCannotStartRunNothingAndKeepTheShellsWords) {
  Write("ok.nsh", "one\n");
  Write("empty.nsh", "");
  // A missing file and a folder are both turned down by the file check, before the shell's words
  // are touched; the unclosed quote fails later, when the new words are split.
  EXPECT_EQ(Run(u"missing.nsh"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Run(u"sub"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Run(u"ok.nsh \"unclosed"), EFI_INVALID_PARAMETER);
  // With no line to keep, the list stays empty and the runner is past the end at once, which
  // counts as success.
  EXPECT_EQ(Run(u"empty.nsh"), EFI_SUCCESS);
  // The missing dispatcher is noticed only after the path check, so the script named next has to
  // exist.
  ShellScriptBind(nullptr);
  EXPECT_EQ(Run(u"ok.nsh"), EFI_NOT_READY);
  EXPECT_TRUE(Fake.Ran.empty());
  EXPECT_EQ(Fake.Parameters.Argc, 2u);
}

TEST_F(ShellScriptTest, RunningOutOfMemoryLeavesNothingBehind) {
  Write("outer.nsh", "one %1\ninner.nsh b\nthree\n");
  Write("inner.nsh", "two %1\n");
  const UINT64 Before = Host::Memory::AllocationCount();
  ASSERT_EQ(Run(u"outer.nsh a"), EFI_SUCCESS);
  ASSERT_EQ(Texts(), (Lines{u"one a", u"inner.nsh b", u"two b", u"three"}));
  // The run without failures tells how many allocations there are. The loop then repeats it once
  // for each, failing the first, then the second, and so on.
  const UINT64 Allocations = Host::Memory::AllocationCount() - Before;
  for (UINT64 Nth = 1; Nth <= Allocations; Nth++) {
    Fake.Ran.clear();
    Fake.Output.clear();
    Host::Memory::FailAllocation(Nth);
    EFI_STATUS Status = Run(u"outer.nsh a");
    // Switched off before the checks, so that nothing they allocate can fail.
    Host::Memory::FailAllocation(0);
    // Success is possible because a failure inside a line or a nested script only ends that
    // script. A failure during the file check comes out as EFI_INVALID_PARAMETER.
    EXPECT_TRUE(Status == EFI_SUCCESS || Status == EFI_OUT_OF_RESOURCES || Status == EFI_INVALID_PARAMETER)
        << "allocation " << Nth;
    // These stop the test at once: a next round that began with a leftover script or block would
    // blame the wrong allocation.
    ASSERT_TRUE(IsListEmpty(&ShellScriptStack));
    ASSERT_EQ(Fake.Parameters.Argv, ShellArgv);
    ASSERT_EQ(Host::Memory::Outstanding().size(), Baseline) << "allocation " << Nth;
    ASSERT_TRUE(EchoOn);
  }
}

}  // namespace
