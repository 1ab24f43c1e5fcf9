// The constant console and null files, and the text consoles over a file
// checked against files of a host folder.
#include "StdFilesFixture.h"

namespace {

using Host::Console::Screen;
using Host::Console::Transcript;

// ---------------------------------------------------------------------------
// Constant files
// ---------------------------------------------------------------------------

using ConstantFiles = StdFilesTest;

// The four files differ in Read and Write alone, so the table holds just those two results. The
// refused Read of ShellStdInFile depends on no line editor being bound here.
TEST_F(ConstantFiles, AnswerEveryMemberAsTheirTableSays) {
  struct Case {
    EFI_FILE_PROTOCOL *File;
    const char *Name;
    EFI_STATUS Read;
    EFI_STATUS Write;
  };
  CHAR16 Text[] = u"t";
  for (const Case &C : {Case{&ShellStdInFile, "in", EFI_UNSUPPORTED, EFI_UNSUPPORTED},
                        Case{&ShellStdOutFile, "out", EFI_UNSUPPORTED, EFI_SUCCESS},
                        Case{&ShellStdErrFile, "err", EFI_UNSUPPORTED, EFI_SUCCESS},
                        Case{&ShellNulFile, "nul", EFI_SUCCESS, EFI_SUCCESS}}) {
    EFI_FILE_PROTOCOL *F = C.File;
    EXPECT_EQ(F->Revision, 0x10000u) << C.Name;
    EXPECT_TRUE(F->OpenEx == nullptr && F->ReadEx == nullptr && F->WriteEx == nullptr && F->FlushEx == nullptr);
    EFI_FILE_PROTOCOL *Other = nullptr;
    EXPECT_EQ(F->Open(F, &Other, Text, EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND) << C.Name;
    // Close and Delete come before the reads and writes, so the later calls also show that a
    // closed constant file goes on working.
    EXPECT_EQ(F->Close(F), EFI_SUCCESS) << C.Name;
    EXPECT_EQ(F->Delete(F), EFI_SUCCESS) << C.Name;
    EXPECT_EQ(F->Flush(F), EFI_SUCCESS) << C.Name;
    CHAR16 Buffer[8] = {};
    UINTN Size = sizeof(Buffer);
    EXPECT_EQ(F->Read(F, &Size, Buffer), C.Read) << C.Name;
    // One character without its terminator. The size is set anew because the Read before may have
    // changed it, as the null file's does.
    Size = 2;
    EXPECT_EQ(F->Write(F, &Size, Text), C.Write) << C.Name;
    UINT64 Position = 0;
    EXPECT_EQ(F->GetPosition(F, &Position), EFI_UNSUPPORTED) << C.Name;
    EXPECT_EQ(F->SetPosition(F, 0), EFI_UNSUPPORTED) << C.Name;
    Size = sizeof(Buffer);
    // The type is the one StdFilesFileInfo accepts and the buffer holds just 16 bytes, so a file
    // with a size would answer EFI_BUFFER_TOO_SMALL. EFI_UNSUPPORTED shows that the member itself
    // is refused.
    EXPECT_EQ(F->GetInfo(F, (EFI_GUID *)&gEfiFileInfoGuid, &Size, Buffer), EFI_UNSUPPORTED) << C.Name;
    EXPECT_EQ(F->SetInfo(F, (EFI_GUID *)&gEfiFileInfoGuid, Size, Buffer), EFI_UNSUPPORTED) << C.Name;
  }
}

TEST_F(ConstantFiles, NulReadsNothingAndTakesEverything) {
  UINT8 Buffer[32];
  for (UINTN Asked : {0u, 1u, 32u}) {
    UINTN Size = Asked;
    EXPECT_EQ(ShellNulFile.Read(&ShellNulFile, &Size, Buffer), EFI_SUCCESS);
    EXPECT_EQ(Size, 0u);
    // Read has set the size to 0, so without this line Write would be tried with no data each
    // time.
    Size = Asked;
    EXPECT_EQ(ShellNulFile.Write(&ShellNulFile, &Size, Buffer), EFI_SUCCESS);
  }
}

// The services are plain function pointers and cannot capture a test's locals, so the answer lives
// here. It outlasts a test: whoever sets it must put it back.
bool gConsoleOff = false;
BOOLEAN ConsoleOff() { return gConsoleOff; }
// Answers one character and its size in bytes, with no terminator. Buffer must have room for at
// least one CHAR16.
EFI_STATUS EditorRead(UINTN *BufferSize, CHAR16 *Buffer) {
  Buffer[0] = u'l';
  *BufferSize = 2;
  return EFI_SUCCESS;
}

TEST_F(ConstantFiles, StandardInputIsTheBoundLineEditor) {
  // The initialiser goes by position: line editor, console-off question, ASCII-input question. A
  // local is enough, since binding takes a copy.
  SHELL_STD_FILES_SERVICES Services = {EditorRead, nullptr, nullptr};
  ShellStdFilesBind(&Services);
  CHAR16 Buffer[4] = {};
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(ShellStdInFile.Read(&ShellStdInFile, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 2u);
  EXPECT_EQ(Buffer[0], u'l');
}

TEST_F(ConstantFiles, ConsoleWritesTakeTheSizeGivenAsTheText) {
  SHELL_STD_FILES_SERVICES Services = {nullptr, ConsoleOff, nullptr};
  ShellStdFilesBind(&Services);
  struct Case {
    EFI_FILE_PROTOCOL *File;
    Screen Where;
    std::u16string Data;  // what the caller hands over, exactly this size
    std::u16string Shown;
  };
  std::u16string Long(300, u'w');
  // The tag is dropped only in front and only on the way to ConOut: it stays after the x, and
  // StdErr shows it even in front. A 0 character vanishes while the text behind it still appears,
  // and 300 characters must arrive whole.
  for (const Case &C : {Case{&ShellStdOutFile, Screen::ConOut, u"\uFEFFtagged", u"tagged"},
                        Case{&ShellStdOutFile, Screen::ConOut, std::u16string(u"a\0b", 3), u"ab"},
                        Case{&ShellStdOutFile, Screen::ConOut, u"x\uFEFF", u"x\uFEFF"},
                        Case{&ShellStdOutFile, Screen::ConOut, Long, Long},
                        Case{&ShellStdErrFile, Screen::StdErr, u"\uFEFFe", u"\uFEFFe"},
                        Case{&ShellStdErrFile, Screen::StdErr, std::u16string(u"\0f", 2), u"f"}}) {
    // Several cases share a screen, so what an earlier one wrote has to go before the transcript
    // is compared.
    Host::Console::ClearTranscript(C.Where);
    // Unterminated: the text ends where the vector does.
    std::vector<CHAR16> Buffer(C.Data.begin(), C.Data.end());
    // Write takes bytes: the tag and the six letters of the first case make 14.
    UINTN Size = Buffer.size() * 2;
    EXPECT_EQ(C.File->Write(C.File, &Size, Buffer.data()), EFI_SUCCESS);
    EXPECT_EQ(Transcript(C.Where), C.Shown);
  }
  // Nothing is bound again: the same ConsoleOff now answers TRUE, so the question must be asked at
  // the write and not once at binding.
  gConsoleOff = true;
  Host::Console::ClearTranscript(Screen::ConOut);
  CHAR16 Text[] = u"hidden";
  UINTN Size = 12;
  EXPECT_EQ(ShellStdOutFile.Write(&ShellStdOutFile, &Size, Text), EFI_UNSUPPORTED);
  EXPECT_EQ(Transcript(Screen::ConOut), u"");
  gConsoleOff = false;
}

// ---------------------------------------------------------------------------
// Text output over a file
// ---------------------------------------------------------------------------

using TextOut = StdFilesTest;

TEST_F(TextOut, WritesStringsIntoTheFileThroughTheShell) {
  EFI_FILE_PROTOCOL *File = OpenHostFile(u"out.txt");
  ASSERT_NE(File, nullptr);
  // The interface adds no tag of its own, so the test puts one in the file first. The strings then
  // follow from byte 2.
  ASSERT_EQ(Write(File, {0xFF, 0xFE}), EFI_SUCCESS);
  EFI_HANDLE Handle = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = ShellFileConsoleOutCreate(File, gST->ConOut, &Handle);
  ASSERT_NE(Out, nullptr);
  VOID *Found = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Handle, (EFI_GUID *)&gEfiSimpleTextOutProtocolGuid, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Out);
  EXPECT_EQ(Out->OutputString(Out, (CHAR16 *)u"hello\r\n"), EFI_SUCCESS);
  EXPECT_EQ(Out->OutputString(Out, (CHAR16 *)u""), EFI_SUCCESS);
  EXPECT_EQ(Out->OutputString(Out, (CHAR16 *)u"\u00E9"), EFI_SUCCESS);
  // Three strings went out, but the empty one causes no write. The tag, written straight to the
  // file, is not in this count either.
  EXPECT_EQ(Writes, 2);
  EXPECT_EQ(Out->OutputString(Out, nullptr), EFI_INVALID_PARAMETER);
  // The mode is a copy of the console's, which a program may change alone.
  ASSERT_NE(Out->Mode, nullptr);
  EXPECT_NE(Out->Mode, gST->ConOut->Mode);
  EXPECT_EQ(Out->Mode->MaxMode, gST->ConOut->Mode->MaxMode);
  EXPECT_EQ(Out->Mode->Attribute, gST->ConOut->Mode->Attribute);
  // The two pairs start out different, so the comparison below fails if neither QueryMode fills
  // them in.
  UINTN Columns = 0, Rows = 0, ConColumns = 1, ConRows = 1;
  EXPECT_EQ(Out->QueryMode(Out, 0, &Columns, &Rows), EFI_SUCCESS);
  gST->ConOut->QueryMode(gST->ConOut, 0, &ConColumns, &ConRows);
  EXPECT_EQ(Columns, ConColumns);
  EXPECT_EQ(Rows, ConRows);
  // Even mode 0 is refused, while the calls after it succeed without effect on the file. The
  // comparison at the end would show a stray byte from them, such as the x of TestString.
  EXPECT_EQ(Out->SetMode(Out, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->Reset(Out, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Out->TestString(Out, (CHAR16 *)u"x"), EFI_SUCCESS);
  EXPECT_EQ(Out->SetAttribute(Out, 0x1F), EFI_SUCCESS);
  EXPECT_EQ(Out->ClearScreen(Out), EFI_SUCCESS);
  EXPECT_EQ(Out->SetCursorPosition(Out, 3, 3), EFI_SUCCESS);
  EXPECT_EQ(Out->EnableCursor(Out, FALSE), EFI_SUCCESS);
  // The interface goes before the file it writes to. Destroying it does not close File, which
  // stays the caller's to close.
  EXPECT_EQ(ShellFileConsoleOutDestroy(Out), EFI_SUCCESS);
  EXPECT_NE(gBS->HandleProtocol(Handle, (EFI_GUID *)&gEfiSimpleTextOutProtocolGuid, &Found), EFI_SUCCESS);
  File->Close(File);
  Bytes Expected = {0xFF, 0xFE};
  Bytes Text = BytesOf(u"hello\r\n\u00E9");
  Expected.insert(Expected.end(), Text.begin(), Text.end());
  // The tag's 2 bytes and eight characters of 2 bytes each make 18 bytes, the last two being E9
  // 00.
  EXPECT_EQ(ReadHost("out.txt"), Expected);
}

TEST_F(TextOut, ThroughTheAsciiWrapperTheFileHoldsBytes) {
  // A failed open gives a NULL wrapper as well, so one check covers both. The wrapper then owns
  // the host file, and closing it closes both.
  EFI_FILE_PROTOCOL *File = ShellWrappedFileCreate(OpenHostFile(u"a.txt"));
  ASSERT_NE(File, nullptr);
  EFI_HANDLE Handle = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = ShellFileConsoleOutCreate(File, gST->ConOut, &Handle);
  ASSERT_NE(Out, nullptr);
  Out->OutputString(Out, (CHAR16 *)u"dir\r\n");
  EXPECT_EQ(ShellFileConsoleOutDestroy(Out), EFI_SUCCESS);
  File->Close(File);
  // The 10 bytes of UCS-2 text become 5, and no tag is written: the wrapper makes one up only when
  // reading.
  EXPECT_EQ(ReadHost("a.txt"), (Bytes{'d', 'i', 'r', '\r', '\n'}));
}

TEST_F(TextOut, WithoutABoundShellWritesThroughTheFileItself) {
  // With no protocol to call, the text has to reach the memory file through that file's own Write.
  gEfiShellProtocol = nullptr;
  EFI_FILE_PROTOCOL *Pipe = ShellMemoryFileCreate(FALSE);
  ASSERT_NE(Pipe, nullptr);
  EFI_HANDLE Handle = nullptr;
  // Replaced may be NULL. The interface still writes, but QueryMode has no console to ask and is
  // refused.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = ShellFileConsoleOutCreate(Pipe, nullptr, &Handle);
  ASSERT_NE(Out, nullptr);
  EXPECT_EQ(Out->OutputString(Out, (CHAR16 *)u"ok"), EFI_SUCCESS);
  UINTN Columns = 0, Rows = 0;
  EXPECT_EQ(Out->QueryMode(Out, 0, &Columns, &Rows), EFI_UNSUPPORTED);
  EXPECT_EQ(ShellFileConsoleOutDestroy(Out), EFI_SUCCESS);
  // Writing left the position at the end, 2 bytes in for an ASCII pipe, where a read would give
  // nothing.
  Pipe->SetPosition(Pipe, 0);
  EXPECT_EQ(ReadAll(Pipe, 8), (Bytes{'o', 'k'}));
  Pipe->Close(Pipe);
}

TEST_F(TextOut, RefusesWhatItDidNotMake) {
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(ShellFileConsoleOutCreate(nullptr, gST->ConOut, &Handle), nullptr);
  EXPECT_EQ(ShellFileConsoleOutCreate(&ShellNulFile, gST->ConOut, nullptr), nullptr);
  // A working interface, but not one that ShellFileConsoleOutCreate made, so it must be refused
  // rather than freed.
  EXPECT_EQ(ShellFileConsoleOutDestroy(gST->ConOut), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellFileConsoleOutDestroy(nullptr), EFI_INVALID_PARAMETER);
  // Fails the first allocation, then the second, so that creation is stopped at each of two stages
  // and has to answer NULL both times.
  for (UINT64 Nth : {1, 2}) {
    Host::Memory::FailAllocation(Nth);
    EXPECT_EQ(ShellFileConsoleOutCreate(&ShellNulFile, gST->ConOut, &Handle), nullptr) << Nth;
  }
  // Turns the failure off again, so that it cannot hit an allocation made after this test.
  Host::Memory::FailAllocation(0);
}

// ---------------------------------------------------------------------------
// Text input over a file
// ---------------------------------------------------------------------------

using TextIn = StdFilesTest;

bool gAscii = false;
BOOLEAN AsciiInput() { return gAscii; }

// Every key until ReadKeyStroke stops answering EFI_SUCCESS, waiting on
// WaitForKey before each as the line editor does; the status that ended.
EFI_STATUS ReadKeys(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In, std::u16string &Keys) {
  // The bound makes an input that never ends a failed test instead of a hang; the longest text
  // read here has five keys.
  for (int Round = 0; Round < 1000; Round++) {
    // 99 is no valid index for a single event, so the 0 expected below must come from
    // WaitForEvent.
    UINTN Index = 99;
    EXPECT_EQ(gBS->WaitForEvent(1, &In->WaitForKey, &Index), EFI_SUCCESS);
    EXPECT_EQ(Index, 0u);
    // The scan code starts as 0xFFFF, so the 0 checked below shows that ReadKeyStroke fills it in
    // for a plain character.
    EFI_INPUT_KEY Key = {0xFFFF, 0};
    EFI_STATUS Status = In->ReadKeyStroke(In, &Key);
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    EXPECT_EQ(Key.ScanCode, 0);
    Keys += Key.UnicodeChar;
  }
  ADD_FAILURE() << "the keys never end";
  return EFI_SUCCESS;
}

TEST_F(TextIn, GivesTheCharactersOfAFileWithoutItsTagAndThenItsEnd) {
  struct Case {
    const char *Name;
    Bytes Content;
    bool Ascii;  // read through the wrapper, as "<a"
    std::u16string Keys;
  };
  Bytes Unicode = {0xFF, 0xFE};
  Bytes Text = BytesOf(u"ls\r\n\u00E9");
  Unicode.insert(Unicode.end(), Text.begin(), Text.end());
  // In the ASCII case the wrapper puts a tag before the four bytes, and that tag must not turn up
  // as a key. An empty file and one with nothing but its tag both end at once.
  for (const Case &C : {Case{"unicode", Unicode, false, u"ls\r\n\u00E9"},
                        Case{"ascii", {'d', 'i', 'r', '\r'}, true, u"dir\r"},
                        Case{"empty", {}, false, u""},
                        Case{"tag only", {0xFF, 0xFE}, false, u""}}) {
    WriteHost("in.txt", C.Content);
    // This answer has to agree with the wrapping below. The wrapper passes on the host file's
    // size, 4 bytes for the ASCII case, while its Read hands out 2 bytes for each of those
    // characters.
    gAscii = C.Ascii;
    SHELL_STD_FILES_SERVICES Services = {nullptr, nullptr, AsciiInput};
    ShellStdFilesBind(&Services);
    EFI_FILE_PROTOCOL *File = OpenHostFile(u"in.txt");
    if (C.Ascii) {
      File = ShellWrappedFileCreate(File);
    }
    ASSERT_NE(File, nullptr);
    EFI_HANDLE Handle = nullptr;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = ShellFileConsoleInCreate(File, &Handle);
    ASSERT_NE(In, nullptr) << C.Name;
    VOID *Found = nullptr;
    EXPECT_EQ(gBS->HandleProtocol(Handle, (EFI_GUID *)&gEfiSimpleTextInProtocolGuid, &Found), EFI_SUCCESS);
    EXPECT_EQ(Found, In);
    std::u16string Keys;
    EXPECT_EQ(ReadKeys(In, Keys), EFI_END_OF_FILE) << C.Name;
    EXPECT_EQ(Keys, C.Keys) << C.Name;
    // The end stays the end, and waiting for it never blocks.
    EFI_INPUT_KEY Key;
    EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_END_OF_FILE);
    EXPECT_EQ(gBS->CheckEvent(In->WaitForKey), EFI_SUCCESS);
    EXPECT_EQ(In->ReadKeyStroke(In, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(In->Reset(In, FALSE), EFI_SUCCESS);
    EXPECT_EQ(ShellFileConsoleInDestroy(In), EFI_SUCCESS);
    EXPECT_NE(gBS->HandleProtocol(Handle, (EFI_GUID *)&gEfiSimpleTextInProtocolGuid, &Found), EFI_SUCCESS);
    File->Close(File);
    EXPECT_GT(Reads, 0);
    EXPECT_GT(Sizes, 0);
  }
}

TEST_F(TextIn, StopsAtTheSizeTheFileHadAndStartsWhereItStood) {
  WriteHost("in.txt", BytesOf(u"\uFEFFabc"));
  EFI_FILE_PROTOCOL *File = OpenHostFile(u"in.txt");
  ASSERT_NE(File, nullptr);
  // Past the tag and the first character: neither is a key.
  ASSERT_EQ(File->SetPosition(File, 4), EFI_SUCCESS);
  EFI_HANDLE Handle = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = ShellFileConsoleInCreate(File, &Handle);
  ASSERT_NE(In, nullptr);
  // What a command appends to its own input is not read.
  File->SetPosition(File, 8);
  Write(File, BytesOf(u"more"));
  // The interface reads through this same File, whose position the append has moved, so it goes
  // back to where the keys begin.
  File->SetPosition(File, 4);
  std::u16string Keys;
  EXPECT_EQ(ReadKeys(In, Keys), EFI_END_OF_FILE);
  EXPECT_EQ(Keys, u"bc");
  EXPECT_EQ(ShellFileConsoleInDestroy(In), EFI_SUCCESS);
  File->Close(File);
}

TEST_F(TextIn, ReadsPipesAndVariables) {
  EFI_FILE_PROTOCOL *Pipe = ShellMemoryFileCreate(TRUE);
  ASSERT_NE(Pipe, nullptr);
  Write(Pipe, BytesOf(u"p1"));
  // A Unicode pipe stands at byte 6 after these two characters: 2 for the tag and 4 for the text.
  // From 0 the tag is read first, and it must be skipped as in a host file.
  Pipe->SetPosition(Pipe, 0);
  StoreSet(u"v", u"v1", kShellEnvVolatile);
  EFI_FILE_PROTOCOL *Var = ShellEnvVarFileCreate(u"v");
  ASSERT_NE(Var, nullptr);
  for (auto [File, Expected] : {std::pair{Pipe, u"p1"}, std::pair{Var, u"v1"}}) {
    EFI_HANDLE Handle = nullptr;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = ShellFileConsoleInCreate(File, &Handle);
    ASSERT_NE(In, nullptr);
    std::u16string Keys;
    EXPECT_EQ(ReadKeys(In, Keys), EFI_END_OF_FILE);
    EXPECT_EQ(Keys, Expected);
    EXPECT_EQ(ShellFileConsoleInDestroy(In), EFI_SUCCESS);
    File->Close(File);
  }
}

TEST_F(TextIn, RefusesWhatItCannotCountOrDidNotMake) {
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(ShellFileConsoleInCreate(nullptr, &Handle), nullptr);
  // The console files have no size.
  EXPECT_EQ(ShellFileConsoleInCreate(&ShellStdInFile, &Handle), nullptr);
  EXPECT_EQ(ShellFileConsoleInDestroy(gST->ConIn), EFI_INVALID_PARAMETER);
  // A memory file does report its size, so the two refusals that follow come from the missing
  // Handle and from the failed allocation.
  EFI_FILE_PROTOCOL *Pipe = ShellMemoryFileCreate(FALSE);
  ASSERT_NE(Pipe, nullptr);
  EXPECT_EQ(ShellFileConsoleInCreate(Pipe, nullptr), nullptr);
  // Set only after the pipe exists, as the pipe's own creation allocates too.
  Host::Memory::FailAllocation(1);
  EXPECT_EQ(ShellFileConsoleInCreate(Pipe, &Handle), nullptr);
  Host::Memory::FailAllocation(0);
  // The refused calls have not taken over the pipe, so closing it is still up to the test.
  Pipe->Close(Pipe);
}

}  // namespace
