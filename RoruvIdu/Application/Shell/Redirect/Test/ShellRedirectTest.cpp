// The redirection step over a host folder: the bytes of every kind of output
// file, appends and their checks, the refused combinations (with nothing
// touched), variables as targets and sources, input files, and the handles
// and consoles put back afterwards.
#include "RedirectFixture.h"

namespace {

struct Outcome {
  EFI_STATUS Status;
  std::u16string Cut;  // the line as the command sees it
};

class ShellRedirectTest : public RedirectTest {
 protected:
  // Applies Line, lets Command act on the handles in place, restores.
  template <typename Fn>
  Outcome Run(const std::u16string &Line, Fn Command) {
    std::vector<CHAR16> Text(Line.begin(), Line.end());
    Text.push_back(0);
    SHELL_REDIRECT_STATE State;
    EFI_STATUS Status = ShellRedirectApply(Text.data(), &Params, gST, &State);
    if (!EFI_ERROR(Status)) {
      Command();
    }
    ShellRedirectRestore(&State);
    return {Status, std::u16string(Text.data())};
  }
  Outcome Run(const std::u16string &Line) {
    return Run(Line, [] {});
  }
  // A command that writes "hi\r\n" to its output: half through the shell
  // library's handle, half through the system table's console.
  Outcome RunWriter(const std::u16string &Line) {
    return Run(Line, [this] {
      WriteHandle(Params.StdOut, u"h");
      WriteConsole(gST->ConOut, u"i\r\n");
    });
  }
  Outcome RunErrorWriter(const std::u16string &Line) {
    return Run(Line, [this] {
      WriteHandle(Params.StdErr, u"e");
      WriteConsole(gST->StdErr, u"r\r\n");
    });
  }
};

TEST_F(ShellRedirectTest, OutputFilesHoldTheirTextByteForByte) {
  const Bytes Unicode = Ucs2(u"hi\r\n", true);
  struct Case {
    const char16_t *Line;
    const char *Existing;  // nullptr: no file before
    Bytes Before;
    Bytes After;
  } Cases[] = {
      {u"ls > out.txt", nullptr, {}, Unicode},
      {u"ls 1> out.txt", nullptr, {}, Unicode},
      {u"ls > out.txt", "old", Ascii("a much longer old text than the new one"), Unicode},
      {u"ls >a out.txt", nullptr, {}, Ascii("hi\r\n")},
      {u"ls 1>a out.txt", "old", Ascii("a much longer old text"), Ascii("hi\r\n")},
      {u"ls >> out.txt", nullptr, {}, Unicode},
      {u"ls >> out.txt", "old", Ucs2(u"x", true), Ucs2(u"xhi\r\n", true)},
      {u"ls 1>> out.txt", "old", Ucs2(u"x", true), Ucs2(u"xhi\r\n", true)},
      // An empty file takes either kind of text.
      {u"ls >> out.txt", "old", {}, Unicode},
      {u"ls >>a out.txt", "old", {}, Ascii("hi\r\n")},
      {u"ls >>a out.txt", "old", Ascii("x"), Ascii("xhi\r\n")},
      {u"ls 1>>a out.txt", "old", Ascii("x"), Ascii("xhi\r\n")},
      {u"ls > \"out.txt\"", nullptr, {}, Unicode},
      {u"ls >  out.txt", nullptr, {}, Unicode},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Line, C.Line + std::char_traits<char16_t>::length(C.Line)));
    std::filesystem::remove(Dir / "out.txt");
    if (C.Existing != nullptr) {
      WriteHost("out.txt", C.Before);
    }
    Outcome Result = RunWriter(C.Line);
    EXPECT_EQ(Result.Status, EFI_SUCCESS);
    EXPECT_EQ(Result.Cut, u"ls");
    EXPECT_EQ(ReadHost("out.txt"), C.After);
    EXPECT_TRUE(Screen.Written.empty());
    EXPECT_TRUE(Printed.empty());
  }
}

TEST_F(ShellRedirectTest, ErrorFilesHoldTheirTextAndAppendTwice) {
  struct Case {
    const char16_t *Line;
    Bytes After;
  } Cases[] = {
      {u"ls 2> err.txt", Ucs2(u"er\r\n", true)},
      {u"ls 2>a err.txt", Ascii("er\r\n")},
      {u"ls 2>> err.txt", Ucs2(u"er\r\n", true)},
  };
  for (const Case &C : Cases) {
    std::filesystem::remove(Dir / "err.txt");
    EXPECT_EQ(RunErrorWriter(C.Line).Status, EFI_SUCCESS);
    EXPECT_EQ(ReadHost("err.txt"), C.After);
  }
  EXPECT_EQ(RunErrorWriter(u"ls 2>> err.txt").Status, EFI_SUCCESS);
  EXPECT_EQ(ReadHost("err.txt"), Ucs2(u"er\r\ner\r\n", true));
  EXPECT_TRUE(ErrScreen.Written.empty());
}

TEST_F(ShellRedirectTest, EverythingAfterTheFirstOperatorIsCutOff) {
  struct Case {
    const char16_t *Line;
    const char16_t *Cut;
  } Cases[] = {
      {u"ls > out.txt -b", u"ls"},
      {u"ls -a 2> e.txt > out.txt", u"ls -a"},
      {u"ls -a   > out.txt", u"ls -a  "},
      // Quoted operators are text, and so are operators without their blanks.
      {u"echo \"a > b\"", u"echo \"a > b\""},
      {u"echo a>b 1>>x", u"echo a>b 1>>x"},
      {u"echo \"x ^\" > y\"", u"echo \"x ^\" > y\""},
  };
  for (const Case &C : Cases) {
    Outcome Result = RunWriter(C.Line);
    EXPECT_EQ(Result.Status, EFI_SUCCESS);
    EXPECT_EQ(Result.Cut, C.Cut);
  }
  EXPECT_FALSE(HostHas("b"));
  EXPECT_FALSE(HostHas("y\""));
  EXPECT_EQ(ReadHost("out.txt"), Ucs2(u"hi\r\n", true));
  // Without redirection the output stays on the screen.
  EXPECT_EQ(Screen.Written, Ucs2(u"hhh"));
}

TEST_F(ShellRedirectTest, RefusedLinesTouchNothingAndSayWhy) {
  const Bytes AsciiText = Ascii("keep"), UnicodeText = Ucs2(u"keep", true);
  struct Case {
    const char16_t *Line;
    EFI_STATUS Status;
    EFI_STRING_ID Message;
  } Cases[] = {
      {u"ls > a.txt > b.txt", EFI_NOT_FOUND, kShellRedirectStrRedundant},
      {u"ls > a.txt > > b.txt", EFI_NOT_FOUND, kShellRedirectStrRedundant},
      {u"ls 2> a.txt 2> b.txt", EFI_NOT_FOUND, kShellRedirectStrRedundant},
      {u"ls > a.txt 1> b.txt", EFI_INVALID_PARAMETER, kShellRedirectStrUnable},
      {u"ls >a a.txt >> b.txt", EFI_INVALID_PARAMETER, kShellRedirectStrUnable},
      {u"ls < a.txt <a b.txt", EFI_INVALID_PARAMETER, kShellRedirectStrUnable},
      {u"ls > same.txt 2> SAME.TXT", EFI_INVALID_PARAMETER, kShellRedirectStrUnable},
      {u"ls > same.txt < Same.txt", EFI_INVALID_PARAMETER, kShellRedirectStrUnable},
      {u"ls >v x 2>v X", EFI_INVALID_PARAMETER, kShellRedirectStrUnable},
      {u"ls > a.txt >v x", EFI_INVALID_PARAMETER, kShellRedirectStrUnable},
      {u"ls 2> a.txt 2>v x", EFI_INVALID_PARAMETER, kShellRedirectStrUnable},
      {u"ls <v x < a.txt", EFI_INVALID_PARAMETER, kShellRedirectStrUnable},
      {u"ls >> ascii.txt", EFI_INVALID_PARAMETER, kShellRedirectStrUnable},
      {u"ls 2>> ascii.txt", EFI_INVALID_PARAMETER, kShellRedirectStrUnable},
      {u"ls >>a unicode.txt", EFI_INVALID_PARAMETER, kShellRedirectStrUnable},
      {u"connect -r > a.txt", EFI_INVALID_PARAMETER, kShellRedirectStrUnable},
      {u"ls > \"\"", EFI_INVALID_PARAMETER, kShellRedirectStrUnable},
      {u"ls > \"unclosed", EFI_INVALID_PARAMETER, kShellRedirectStrUnable},
      {u"ls >v %%", EFI_INVALID_PARAMETER, kShellRedirectStrUnable},
      // A name between '%' ends at the next operator, not in its target.
      {u"ls >v %a < %b", EFI_INVALID_PARAMETER, kShellRedirectStrUnable},
      {u"ls < missing.txt", EFI_NOT_FOUND, kShellRedirectStrUnable},
      {u"ls <v missing", EFI_INVALID_PARAMETER, kShellRedirectStrUnable},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Line, C.Line + std::char_traits<char16_t>::length(C.Line)));
    WriteHost("ascii.txt", AsciiText);
    WriteHost("unicode.txt", UnicodeText);
    Printed.clear();
    bool Ran = false;
    Outcome Result = Run(C.Line, [&] { Ran = true; });
    EXPECT_EQ(Result.Status, C.Status);
    EXPECT_FALSE(Ran);
    EXPECT_EQ(Printed, std::vector<EFI_STRING_ID>{C.Message});
    EXPECT_EQ(ReadHost("ascii.txt"), AsciiText);
    EXPECT_EQ(ReadHost("unicode.txt"), UnicodeText);
    for (const char *Name : {"a.txt", "b.txt", "same.txt", "SAME.TXT", "missing.txt"}) {
      EXPECT_FALSE(HostHas(Name)) << Name;
    }
    EXPECT_EQ(Params.StdOut, &Screen.File);
    EXPECT_EQ(Params.StdErr, &ErrScreen.File);
    EXPECT_EQ(Params.StdIn, &Keyboard.File);
  }
}

// An output file is deleted before it is opened; a directory in its place
// must not be, empty or not, and no file may take its name.
TEST_F(ShellRedirectTest, DirectoriesAreRefusedAsTargetsAndLeftAsTheyWere) {
  std::filesystem::create_directory(Dir / "empty");
  std::filesystem::create_directory(Dir / "full");
  WriteHost("full/inside.txt", Ascii("keep"));
  for (const char16_t *Line :
       {u"echo y > empty", u"echo y >a empty", u"echo y 2> empty", u"echo y 1> empty", u"echo y 2>a empty",
        u"echo y >> empty", u"echo y >>a empty", u"echo y 2>> empty", u"echo y > EMPTY", u"echo y > empty\\",
        u"echo y > fs0:\\empty", u"echo y > full", u"echo y >a full", u"echo y 2> full", u"echo y > fs0:\\",
        u"type < empty", u"type <a full", u"type < fs0:\\"}) {
    SCOPED_TRACE(std::string(Line, Line + std::char_traits<char16_t>::length(Line)));
    Printed.clear();
    bool Ran = false;
    Outcome Result = Run(Line, [&] { Ran = true; });
    EXPECT_EQ(Result.Status, EFI_INVALID_PARAMETER);
    EXPECT_FALSE(Ran);
    EXPECT_EQ(Printed, std::vector<EFI_STRING_ID>{kShellRedirectStrUnable});
    EXPECT_TRUE(std::filesystem::is_directory(Dir / "empty"));
    EXPECT_TRUE(std::filesystem::is_empty(Dir / "empty"));
    EXPECT_EQ(ReadHost("full/inside.txt"), Ascii("keep"));
    EXPECT_EQ(Params.StdOut, &Screen.File);
    EXPECT_EQ(Params.StdErr, &ErrScreen.File);
    EXPECT_EQ(Params.StdIn, &Keyboard.File);
  }
  // A file inside the directory is a target like any other.
  EXPECT_EQ(RunWriter(u"echo > empty\\out.txt").Status, EFI_SUCCESS);
  EXPECT_EQ(ReadHost("empty/out.txt"), Ucs2(u"hi\r\n", true));
}

TEST_F(ShellRedirectTest, OutputVariablesAreVolatileShellVariables) {
  EXPECT_EQ(RunWriter(u"echo >v result").Status, EFI_SUCCESS);
  UINT32 Attributes = 0;
  EXPECT_EQ(Variable(u"result", &Attributes), u"hi");  // the final line end goes
  EXPECT_EQ(Attributes, kShellEnvVolatile);
  EXPECT_EQ(RunWriter(u"echo >>v result").Status, EFI_SUCCESS);
  EXPECT_EQ(Variable(u"result"), u"hihi");
  EXPECT_EQ(RunWriter(u"echo 1>v result").Status, EFI_SUCCESS);
  EXPECT_EQ(Variable(u"result"), u"hi");
  // Between '%' the name loses them.
  EXPECT_EQ(RunWriter(u"echo >v %other%").Status, EFI_SUCCESS);
  EXPECT_EQ(Variable(u"other"), u"hi");
  EXPECT_EQ(RunErrorWriter(u"echo 2>v err").Status, EFI_SUCCESS);
  EXPECT_EQ(Variable(u"err"), u"er");
  EXPECT_EQ(RunErrorWriter(u"echo 2>>v err").Status, EFI_SUCCESS);
  EXPECT_EQ(Variable(u"err"), u"erer");
  ASSERT_NE(ShellEnvListFind(&ShellEnvList, u"result"), nullptr);
  EXPECT_EQ(std::u16string(ShellEnvListFind(&ShellEnvList, u"result")->Value), u"hi");
}

// Redirection into a variable obeys the names only the shell sets and the
// variables that outlive the shell: nothing is deleted or written.
TEST_F(ShellRedirectTest, ReadOnlyAndNonVolatileVariablesAreRefused) {
  SetVariable(u"lasterror", u"0x0", kShellEnvVolatile);
  SetVariable(u"cwd", u"fs0:\\", kShellEnvVolatile);
  SetVariable(u"nonesting", u"False", kShellEnvVolatile);
  SetVariable(u"kept", u"value", kShellEnvNonVolatile);
  struct Case {
    const char16_t *Line;
    const char16_t *Name;
    const char16_t *Value;
  } Cases[] = {
      {u"echo >v lasterror", u"lasterror", u"0x0"}, {u"echo 1>>v cwd", u"cwd", u"fs0:\\"},
      {u"echo 2>v nonesting", u"nonesting", u"False"}, {u"echo >v %lasterror%", u"lasterror", u"0x0"},
      {u"echo >v kept", u"kept", u"value"},          {u"echo 2>>v kept", u"kept", u"value"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Line, C.Line + std::char_traits<char16_t>::length(C.Line)));
    Printed.clear();
    EXPECT_EQ(RunWriter(C.Line).Status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(Printed, std::vector<EFI_STRING_ID>{kShellRedirectStrUnable});
    EXPECT_EQ(Variable(C.Name), C.Value);
  }
  // Reading them is fine.
  EXPECT_EQ(Run(u"type <v lasterror").Status, EFI_SUCCESS);
}

TEST_F(ShellRedirectTest, InputComesFromFilesAndVariables) {
  WriteHost("in.txt", Ucs2(u"abc", true));
  WriteHost("in-ascii.txt", Ascii("xyz"));
  SetVariable(u"source", u"var", kShellEnvVolatile);
  std::u16string Keys;
  Bytes Read;
  BOOLEAN AsciiDuring = FALSE;
  auto Reader = [&] {
    AsciiDuring = AsciiInput;
    Keys = ReadKeys(gST->ConIn);
  };
  EXPECT_EQ(Run(u"type < in.txt", Reader).Status, EFI_SUCCESS);
  EXPECT_EQ(Keys, u"abc");
  EXPECT_FALSE(AsciiDuring);
  EXPECT_EQ(Run(u"type <a in-ascii.txt", Reader).Status, EFI_SUCCESS);
  EXPECT_EQ(Keys, u"xyz");
  EXPECT_TRUE(AsciiDuring);
  EXPECT_FALSE(AsciiInput);
  EXPECT_EQ(Run(u"type <v source", Reader).Status, EFI_SUCCESS);
  EXPECT_EQ(Keys, u"var");
  EXPECT_EQ(Run(u"type <v source", [&] { Read = ReadHandle(Params.StdIn); }).Status, EFI_SUCCESS);
  EXPECT_EQ(Read, Ucs2(u"var", true));
  EXPECT_EQ(Run(u"type <a in-ascii.txt", [&] { Read = ReadHandle(Params.StdIn); }).Status, EFI_SUCCESS);
  EXPECT_EQ(Read, Ucs2(u"xyz", true));
  // Reading a variable leaves it as it was.
  EXPECT_EQ(Variable(u"source"), u"var");
  EXPECT_EQ(Run(u"type <v empty").Status, EFI_INVALID_PARAMETER);
}

TEST_F(ShellRedirectTest, NulSwallowsOutputWithoutAFile) {
  for (const char16_t *Line : {u"ls > nul", u"ls >a NUL", u"ls >> nul", u"ls 1>>a Null"}) {
    EXPECT_EQ(RunWriter(Line).Status, EFI_SUCCESS);
  }
  EXPECT_EQ(RunErrorWriter(u"ls 2> nul").Status, EFI_SUCCESS);
  EXPECT_TRUE(ErrScreen.Written.empty());
  EXPECT_TRUE(std::filesystem::is_empty(Dir));
  EXPECT_TRUE(Screen.Written.empty());
}

bool CrcValid(EFI_SYSTEM_TABLE *Table) {
  UINT32 Crc = 0, Stored = Table->Hdr.CRC32;
  Table->Hdr.CRC32 = 0;
  gBS->CalculateCrc32(Table, Table->Hdr.HeaderSize, &Crc);
  Table->Hdr.CRC32 = Stored;
  return Crc == Stored;
}

TEST_F(ShellRedirectTest, RestorePutsBackEveryHandleAndConsole) {
  EFI_SYSTEM_TABLE Before = *gST;
  WriteHost("in.txt", Ascii("i"));
  CHAR16 Line[] = u"ls 2>a e.txt >a o.txt <a in.txt";
  SHELL_REDIRECT_STATE State;
  ASSERT_EQ(ShellRedirectApply(Line, &Params, gST, &State), EFI_SUCCESS);
  EXPECT_NE(gST->ConOut, Before.ConOut);
  EXPECT_NE(gST->StdErr, Before.StdErr);
  EXPECT_NE(gST->ConIn, Before.ConIn);
  EXPECT_TRUE(CrcValid(gST));
  EXPECT_NE(Params.StdOut, &Screen.File);
  EFI_HANDLE Made[] = {gST->ConsoleInHandle, gST->ConsoleOutHandle, gST->StandardErrorHandle};
  ShellRedirectRestore(&State);
  ShellRedirectRestore(&State);  // a second restore does nothing
  EXPECT_EQ(gST->ConIn, Before.ConIn);
  EXPECT_EQ(gST->ConsoleInHandle, Before.ConsoleInHandle);
  EXPECT_EQ(gST->ConOut, Before.ConOut);
  EXPECT_EQ(gST->ConsoleOutHandle, Before.ConsoleOutHandle);
  EXPECT_EQ(gST->StdErr, Before.StdErr);
  EXPECT_EQ(gST->StandardErrorHandle, Before.StandardErrorHandle);
  EXPECT_TRUE(CrcValid(gST));
  EXPECT_EQ(Params.StdIn, &Keyboard.File);
  EXPECT_EQ(Params.StdOut, &Screen.File);
  EXPECT_EQ(Params.StdErr, &ErrScreen.File);
  EXPECT_EQ(Screen.Closes + ErrScreen.Closes + Keyboard.Closes, 0);
  // The consoles are gone from the handle database; the files from the
  // shell's open files (the fixture checks).
  for (EFI_HANDLE Handle : Made) {
    VOID *Interface = nullptr;
    EXPECT_NE(gBS->HandleProtocol(Handle, (EFI_GUID *)&gEfiSimpleTextOutProtocolGuid, &Interface), EFI_SUCCESS);
    EXPECT_NE(gBS->HandleProtocol(Handle, (EFI_GUID *)&gEfiSimpleTextInProtocolGuid, &Interface), EFI_SUCCESS);
  }
}

// A command on the right side of a pipe has its input already; one on the
// left side has its output taken. The ends stay open: the pipe closes them.
TEST_F(ShellRedirectTest, PipeEndsAreInPlaceAndConflictWithRedirection) {
  RecordingFile In = {}, Out = {};
  for (RecordingFile *File : {&In, &Out}) {
    File->File.Revision = EFI_FILE_PROTOCOL_REVISION;
    File->File.Write = RecordingWrite;
    File->File.Read = RecordingRead;
    File->File.Close = RecordingClose;
  }
  SPLIT_LIST Split = {{}, &Out.File, &In.File};
  LinkAtListFront(&SplitList, &Split.Link);
  SHELL_FILE_HANDLE SeenIn = nullptr, SeenOut = nullptr;
  EXPECT_EQ(Run(u"more", [&] {
              SeenIn = Params.StdIn;
              SeenOut = Params.StdOut;
            }).Status,
            EFI_SUCCESS);
  EXPECT_EQ(SeenIn, &In.File);
  EXPECT_EQ(SeenOut, &Out.File);
  EXPECT_EQ(Run(u"ls 2> e.txt", [&] { SeenOut = Params.StdOut; }).Status, EFI_SUCCESS);
  EXPECT_EQ(SeenOut, &Out.File);
  WriteHost("in.txt", Ascii("x"));
  EXPECT_EQ(Run(u"ls < in.txt").Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Run(u"ls > out.txt").Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Run(u"ls >v out").Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(In.Closes + Out.Closes, 0);
  EXPECT_EQ(Params.StdIn, &Keyboard.File);
  EXPECT_EQ(Params.StdOut, &Screen.File);
  UnlinkListEntry(&Split.Link);
}

// What each allocation of "ls 2>a e.txt >v out <v src" is for, in the order
// the step makes them, with no targets before: whether the step needs it, or
// can go on without it and lose nothing.
enum class Need { Needed, Spare };
struct AllocationSite {
  const char *What;
  UINT64 Count;
  Need Need;
};
constexpr AllocationSite kRedirectAllocations[] = {
    {"the copy of the line", 1, Need::Needed},
    // The look at e.txt before anything is deleted, in case it is a directory.
    {"directory check: the device path of e.txt", 5, Need::Needed},
    {"directory check: the volume root among the open files", 3, Need::Spare},
    {"directory check: the root's name and the file's node text", 2, Need::Needed},
    // e.txt does not exist, so there is nothing to delete.
    {"delete of e.txt", 13, Need::Spare},
    {"open of e.txt: its device path", 5, Need::Needed},
    {"open of e.txt: the volume root among the open files", 3, Need::Spare},
    {"open of e.txt: the root's name and the file's node text", 2, Need::Needed},
    {"open of e.txt: e.txt among the open files", 3, Need::Spare},
    {"the size of e.txt", 1, Need::Needed},
    {"the ASCII wrapper of e.txt", 1, Need::Needed},
    {"the error console", 2, Need::Needed},
    {"the file name of out", 1, Need::Needed},
    {"the file of out", 1, Need::Needed},
    {"the output console", 2, Need::Needed},
    {"the file name of src", 1, Need::Needed},
    {"whether src is volatile", 2, Need::Needed},
    {"the file of src", 1, Need::Needed},
    {"the check that src holds something", 1, Need::Needed},
    {"the input console and the size of src", 4, Need::Needed},
};

// Memory that runs out anywhere in the step, the variable files included,
// gives EFI_OUT_OF_RESOURCES and "Unable to redirect file." where the step
// needs the allocation, and success with everything the command wrote where
// it does not. Nothing asserts, nothing is left open or allocated, and every
// handle and console is back.
TEST_F(ShellRedirectTest, EveryAllocationFailureIsOutOfResourcesOrLosesNothing) {
  SetVariable(u"src", u"in", kShellEnvVolatile);
  EFI_SYSTEM_TABLE Before = *gST;
  UINT64 Applied = 0;  // the allocation count once the redirection is in place
  bool Ran = false;
  auto Line = [this, &Applied, &Ran] {
    Ran = false;
    return Run(u"ls 2>a e.txt >v out <v src", [this, &Applied, &Ran] {
      Ran = true;
      Applied = Host::Memory::AllocationCount();
      UINTN Size = 4;
      gEfiShellProtocol->WriteFile(Params.StdOut, &Size, (VOID *)u"hi");
      Size = 4;
      gEfiShellProtocol->WriteFile(Params.StdErr, &Size, (VOID *)u"er");
    });
  };
  // Every run starts from no targets at all.
  auto Fresh = [this] {
    std::filesystem::remove(Dir / "e.txt");
    gRT->SetVariable((CHAR16 *)u"out", (EFI_GUID *)&gShellVariableGuid, kShellEnvVolatile, 0, nullptr);
    ShellEnvListRemove(u"out");
    Printed.clear();
  };
  Fresh();
  UINT64 Start = Host::Memory::AllocationCount();
  ASSERT_EQ(Line().Status, EFI_SUCCESS);
  UINT64 Allocations = Host::Memory::AllocationCount() - Start;
  const UINT64 ToApply = Applied - Start;
  const Bytes ErrorText = ReadHost("e.txt");
  const std::u16string OutText = Variable(u"out");
  ASSERT_EQ(ErrorText, Ascii("er"));
  ASSERT_EQ(OutText, u"hi");
  std::vector<const AllocationSite *> Sites;
  for (const AllocationSite &Site : kRedirectAllocations) {
    Sites.insert(Sites.end(), Site.Count, &Site);
  }
  ASSERT_EQ(Sites.size(), ToApply) << "the step allocates differently: bring the table up to date";
  for (UINT64 Nth = 1; Nth <= Allocations; Nth++) {
    const char *What = Nth <= ToApply ? Sites[Nth - 1]->What : "the command, once the redirection was made";
    SCOPED_TRACE(testing::Message() << "allocation " << Nth << ": " << What);
    Fresh();
    Host::Memory::FailAllocation(Nth);
    Outcome Result = Line();
    Host::Memory::FailAllocation(0);
    if (Nth <= ToApply && Sites[Nth - 1]->Need == Need::Needed) {
      EXPECT_EQ(Result.Status, EFI_OUT_OF_RESOURCES);
      EXPECT_FALSE(Ran);
      EXPECT_EQ(Printed, std::vector<EFI_STRING_ID>{kShellRedirectStrUnable});
    } else {
      EXPECT_EQ(Result.Status, EFI_SUCCESS);
      EXPECT_TRUE(Ran);
      EXPECT_TRUE(Printed.empty());
      if (Nth <= ToApply) {
        EXPECT_EQ(ReadHost("e.txt"), ErrorText);
        EXPECT_EQ(Variable(u"out"), OutText);
      }
    }
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    EXPECT_EQ(gST->ConOut, Before.ConOut);
    EXPECT_EQ(gST->StdErr, Before.StdErr);
    EXPECT_EQ(gST->ConIn, Before.ConIn);
    EXPECT_EQ(Params.StdOut, &Screen.File);
    EXPECT_EQ(Params.StdErr, &ErrScreen.File);
    EXPECT_EQ(Params.StdIn, &Keyboard.File);
    EXPECT_TRUE(IsListEmpty(&ShellOpenFileList));
  }
}

// A delete that runs out of memory at its first allocation.
EFI_STATUS EFIAPI DeleteWithoutMemory(const CHAR16 *FileName) {
  Host::Memory::FailAllocation(1);
  EFI_STATUS Status = EfiShellDeleteFileByName(FileName);
  Host::Memory::FailAllocation(0);
  return Status;
}

// An output file that is there must go before it is written; when memory
// runs out in the delete, that is what the step says, and the old text stays.
TEST_F(ShellRedirectTest, AnOutputFileThatCannotBeDeletedForWantOfMemoryIsOutOfResources) {
  Shell.DeleteFileByName = DeleteWithoutMemory;
  for (const char16_t *Line : {u"ls > e.txt", u"ls >a e.txt", u"ls 2> e.txt"}) {
    SCOPED_TRACE(std::string(Line, Line + std::char_traits<char16_t>::length(Line)));
    WriteHost("e.txt", Ascii("old text"));
    Printed.clear();
    bool Ran = false;
    EXPECT_EQ(Run(Line, [&] { Ran = true; }).Status, EFI_OUT_OF_RESOURCES);
    EXPECT_FALSE(Ran);
    EXPECT_EQ(Printed, std::vector<EFI_STRING_ID>{kShellRedirectStrUnable});
    EXPECT_EQ(ReadHost("e.txt"), Ascii("old text"));
  }
}

TEST_F(ShellRedirectTest, TargetNamesAreCutOutOfTheirText) {
  struct Case {
    const char16_t *Text;
    bool Variable;
    const char16_t *Name;  // nullptr: none
  } Cases[] = {
      {u"out.txt rest", false, u"out.txt"}, {u"  out.txt", false, u"out.txt"},
      {u"\"a b.txt\" rest", false, u"a b.txt"}, {u"\"\"", false, nullptr},
      {u"\"open", false, nullptr},            {u"", false, nullptr},
      {u"   ", false, nullptr},               {u"%name% rest", true, u"name"},
      {u"%a b%", true, u"a"},                  {u"name", true, u"name"},
      {u"%open", true, nullptr},              {u"%%", true, nullptr},
  };
  for (const Case &C : Cases) {
    std::u16string Text(C.Text);
    CHAR16 *Name = C.Variable ? ShellRedirectTrimVarName(Text.data()) : ShellRedirectTrimFileName(Text.data());
    if (C.Name == nullptr) {
      EXPECT_EQ(Name, nullptr) << std::string(Text.begin(), Text.end());
    } else {
      ASSERT_NE(Name, nullptr);
      EXPECT_EQ(std::u16string(Name), C.Name);
    }
  }
  EXPECT_EQ(ShellRedirectTrimFileName(nullptr), nullptr);
  EXPECT_EQ(ShellRedirectTrimVarName(nullptr), nullptr);
}

TEST_F(ShellRedirectTest, UnicodeTagIsReadFromTheFileStart) {
  WriteHost("tagged.txt", Ucs2(u"x", true));
  WriteHost("plain.txt", Ascii("xy"));
  WriteHost("short.txt", Ascii("x"));
  EXPECT_EQ(ShellFileHasUnicodeTag(u"tagged.txt"), EFI_SUCCESS);
  EXPECT_EQ(ShellFileHasUnicodeTag(u"plain.txt"), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(ShellFileHasUnicodeTag(u"short.txt"), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(ShellFileHasUnicodeTag(u"missing.txt"), EFI_NOT_FOUND);
  EXPECT_EQ(ShellFileHasUnicodeTag(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellFileWriteUnicodeTag(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellRedirectTest, BadArgumentsChangeNothing) {
  CHAR16 Line[] = u"ls > x";
  SHELL_REDIRECT_STATE State = {};
  EXPECT_EQ(ShellRedirectApply(nullptr, &Params, gST, &State), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellRedirectApply(Line, nullptr, gST, &State), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellRedirectApply(Line, &Params, nullptr, &State), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellRedirectApply(Line, &Params, gST, nullptr), EFI_INVALID_PARAMETER);
  ShellRedirectRestore(&State);
  ShellRedirectRestore(nullptr);
  EXPECT_EQ(std::u16string(Line), u"ls > x");
}

}  // namespace
