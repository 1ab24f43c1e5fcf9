// The file objects of pipes and redirections: the memory file, the variable
// file and the ASCII wrapper, through their file members.
#include "StdFilesFixture.h"

namespace {

// ---------------------------------------------------------------------------
// Memory file
// ---------------------------------------------------------------------------

using MemoryFile = StdFilesTest;

// Asks through the same GetInfo that callers use, with a buffer of exactly 88 bytes: EFI_FILE_INFO
// with its one-character name, rounded up to 8-byte alignment. The checks inside are EXPECTs
// because a function that returns a value cannot hold an ASSERT, so after a failure the number
// returned may mean nothing.
UINT64 InfoFileSize(EFI_FILE_PROTOCOL *File) {
  // The UINT8 array is read as an EFI_FILE_INFO with 64-bit fields, so it must be aligned to 8.
  alignas(8) UINT8 Info[88] = {};
  UINTN Size = sizeof(Info);
  EXPECT_EQ(File->GetInfo(File, (EFI_GUID *)&gEfiFileInfoGuid, &Size, Info), EFI_SUCCESS);
  EXPECT_EQ(Size, 88u);
  EXPECT_EQ(((EFI_FILE_INFO *)Info)->Size, 88u);
  EXPECT_EQ(((EFI_FILE_INFO *)Info)->PhysicalSize, ((EFI_FILE_INFO *)Info)->FileSize);
  return ((EFI_FILE_INFO *)Info)->FileSize;
}

// The tag FF FE goes in front of the first data and counts in the size and in positions: 2 + 10
// bytes give 12.
TEST_F(MemoryFile, UnicodeHoldsTheTagAndTheDataByteForByte) {
  EFI_FILE_PROTOCOL *File = ShellMemoryFileCreate(TRUE);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(File->Revision, 0x10000u);
  // Binary data, a 0 unit and no terminator included.
  Bytes Data = {'a', 0, 0, 0, 'b', 0, 0x34, 0x12, 0xFF, 0xFE};
  EXPECT_EQ(Write(File, Data), EFI_SUCCESS);
  EXPECT_EQ(InfoFileSize(File), 12u);
  // Position 13 is one past the end of 12 bytes and is refused. The refused call is followed by a
  // move to 0, since the write left the position at the end and a read from there would give
  // nothing.
  EXPECT_EQ(File->SetPosition(File, 13), EFI_INVALID_PARAMETER);
  EXPECT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  Bytes Expected = {0xFF, 0xFE};
  Expected.insert(Expected.end(), Data.begin(), Data.end());
  // Pieces of 5 do not divide 12, so the contents must also come out whole when a read ends inside
  // a character or the tag.
  EXPECT_EQ(ReadAll(File, 5), Expected);
  UINT64 Position = 0;
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 12u);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

// Creation with TRUE already allocates for the tag, as the failing allocations further down show,
// yet the tag counts as content only from the first write on. A command reading an unwritten pipe
// therefore sees an empty file and not a lone FF FE.
TEST_F(MemoryFile, UnicodeReadBeforeAnyWriteGivesNothing) {
  EFI_FILE_PROTOCOL *File = ShellMemoryFileCreate(TRUE);
  ASSERT_NE(File, nullptr);
  UINT8 Buffer[16] = {};
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(InfoFileSize(File), 0u);
  File->Close(File);
}

// A file created with FALSE has no tag and stores one byte for each two-byte character. U+0141 is
// the bytes 41 01 and is stored as 41.
TEST_F(MemoryFile, AsciiKeepsTheLowByteOfEveryCharacterOfTheSizeGiven) {
  EFI_FILE_PROTOCOL *File = ShellMemoryFileCreate(FALSE);
  ASSERT_NE(File, nullptr);
  // "a", 0, "b", U+0141, and an odd byte that is no character; nothing
  // after the buffer may be read, so it sits at the end of a vector.
  Bytes Data = BytesOf(std::u16string(u"a\0b\u0141", 4));
  // Makes the size 9: four characters and half of a fifth.
  Data.push_back('z');
  UINTN Size = Data.size();
  EXPECT_EQ(File->Write(File, &Size, Data.data()), EFI_SUCCESS);
  // The size comes back as the caller gave it, 9, and not as the 4 bytes stored. A caller that
  // compares the two to detect a short write would otherwise see a failure.
  EXPECT_EQ(Size, Data.size());
  // The second write goes on where the first stopped, although that one ended in an odd byte: 4 +
  // 2 bytes give 6.
  EXPECT_EQ(Write(File, BytesOf(u"cd")), EFI_SUCCESS);
  EXPECT_EQ(InfoFileSize(File), 6u);
  File->SetPosition(File, 0);
  EXPECT_EQ(ReadAll(File, 4), (Bytes{'a', 0, 'b', 0x41, 'c', 'd'}));
  File->Close(File);
}

TEST_F(MemoryFile, GrowsAcrossManyWritesAndKeepsItsContentsWhenMemoryRunsOut) {
  EFI_FILE_PROTOCOL *File = ShellMemoryFileCreate(TRUE);
  ASSERT_NE(File, nullptr);
  Bytes Expected = {0xFF, 0xFE};
  for (int Round = 0; Round < 300; Round++) {
    // Each piece is 8 characters, 16 bytes, and its letter runs from A to Z and starts again, so a
    // piece lost or misplaced while the buffer grows shows in the comparison. In the end the file
    // holds 2 + 300 * 16 = 4802 bytes.
    Bytes Piece = BytesOf(u"line " + std::u16string(1, char16_t(u'A' + Round % 26)) + u"\r\n");
    ASSERT_EQ(Write(File, Piece), EFI_SUCCESS);
    Expected.insert(Expected.end(), Piece.begin(), Piece.end());
  }
  // A write that needs a bigger buffer fails whole.
  Host::Memory::FailAllocation(1);
  // The write is large so that it cannot fit in what is left of the buffer. If it did fit, no
  // allocation would take place and there would be nothing to fail.
  EXPECT_EQ(Write(File, Bytes(4096, 'x')), EFI_OUT_OF_RESOURCES);
  Host::Memory::FailAllocation(0);
  // Neither the size nor the bytes may change in a failed write: the old buffer has to stay in use
  // until the new one exists.
  EXPECT_EQ(InfoFileSize(File), Expected.size());
  File->SetPosition(File, 0);
  EXPECT_EQ(ReadAll(File, 100), Expected);
  File->Close(File);
}

TEST_F(MemoryFile, GetInfoAsksForItsSizeAndRefusesOtherTypes) {
  EFI_FILE_PROTOCOL *File = ShellMemoryFileCreate(FALSE);
  ASSERT_NE(File, nullptr);
  // Larger than the 88 bytes needed, so that the last case is refused for its type and not for its
  // size.
  alignas(8) UINT8 Info[100] = {};
  struct Case {
    const EFI_GUID *Type;
    UINTN Size;
    VOID *Buffer;
    EFI_STATUS Status;
    UINTN SizeAfter;
  };
  // The size is checked before the buffer: a null buffer with size 0 is a question and gets 88 as
  // its answer, while a null buffer with size 88 is an error. A type that is not supported leaves
  // the size as it was, 100.
  for (const Case &C : {Case{&gEfiFileInfoGuid, 50, Info, EFI_BUFFER_TOO_SMALL, 88},
                        Case{&gEfiFileInfoGuid, 0, nullptr, EFI_BUFFER_TOO_SMALL, 88},
                        Case{&gEfiFileInfoGuid, 88, nullptr, EFI_INVALID_PARAMETER, 88},
                        Case{&gEfiFileSystemInfoGuid, 100, Info, EFI_UNSUPPORTED, 100}}) {
    UINTN Size = C.Size;
    EXPECT_EQ(File->GetInfo(File, (EFI_GUID *)C.Type, &Size, C.Buffer), C.Status) << C.Size;
    EXPECT_EQ(Size, C.SizeAfter);
  }
  File->Close(File);
}

TEST_F(MemoryFile, MembersWithoutMeaningAndFailedCreation) {
  EFI_FILE_PROTOCOL *File = ShellMemoryFileCreate(TRUE);
  ASSERT_NE(File, nullptr);
  EFI_FILE_PROTOCOL *Other = nullptr;
  EXPECT_EQ(File->Open(File, &Other, (CHAR16 *)u"x", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  // Delete succeeds but does not release the memory file: the members after it are still called on
  // the same object, and Close is what ends it. The variable file and the wrapper behave
  // differently.
  EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
  EXPECT_EQ(File->Flush(File), EFI_SUCCESS);
  EXPECT_EQ(File->SetInfo(File, (EFI_GUID *)&gEfiFileInfoGuid, 0, nullptr), EFI_UNSUPPORTED);
  // Revision 0x10000 promises only the members up to Flush, so the Ex members stay null.
  EXPECT_EQ(File->OpenEx, nullptr);
  EXPECT_EQ(File->FlushEx, nullptr);
  File->Close(File);
  // The record, then the tag of a Unicode file.
  for (UINT64 Nth : {1, 2}) {
    // With 1 the first allocation fails, with 2 the second. In the second case the record already
    // exists and must be freed again, or the count in TearDown is off by one.
    Host::Memory::FailAllocation(Nth);
    EXPECT_EQ(ShellMemoryFileCreate(TRUE), nullptr) << Nth;
  }
  Host::Memory::FailAllocation(0);
}

// ---------------------------------------------------------------------------
// Variable file
// ---------------------------------------------------------------------------

using VarFile = StdFilesTest;

// Each write goes through to the store and the list at once, so the variable can be read before
// the file is closed. Close then shortens both by one CR LF: ten characters become eight, and the
// line end between the two lines stays.
TEST_F(VarFile, WritesAppendAndCloseTakesOffTheLastLineEnd) {
  EFI_FILE_PROTOCOL *File = ShellEnvVarFileCreate(u"out");
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(Write(File, BytesOf(u"one\r\n")), EFI_SUCCESS);
  EXPECT_EQ(Write(File, BytesOf(u"two\r\n")), EFI_SUCCESS);
  Bytes Value;
  UINT32 Attributes = 0;
  ASSERT_TRUE(StoreValue(u"out", Value, Attributes));
  EXPECT_EQ(Value, BytesOf(u"one\r\ntwo\r\n"));
  EXPECT_EQ(Attributes, kShellEnvVolatile);
  EXPECT_EQ(ListValue(u"out"), u"one\r\ntwo\r\n");
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  ASSERT_TRUE(StoreValue(u"out", Value, Attributes));
  EXPECT_EQ(Value, BytesOf(u"one\r\ntwo"));
  EXPECT_EQ(ListValue(u"out"), u"one\r\ntwo");
}

// Once the line end is taken off, the value is empty, and an empty value means no variable, in the
// store as well as in the list.
TEST_F(VarFile, ALineEndAloneLeavesNoVariable) {
  EFI_FILE_PROTOCOL *File = ShellEnvVarFileCreate(u"out");
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(Write(File, BytesOf(u"\r\n")), EFI_SUCCESS);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  Bytes Value;
  UINT32 Attributes = 0;
  EXPECT_FALSE(StoreValue(u"out", Value, Attributes));
  EXPECT_EQ(ListValue(u"out"), u"(none)");
}

// Only the store knows the variable at first. The write must fetch its value and attributes from
// there, append to them and enter the result in the list with the same attributes; taking the
// volatile default of a new variable would lose it at the next reset.
TEST_F(VarFile, ANonVolatileVariableStaysNonVolatile) {
  StoreSet(u"keep", u"a", kShellEnvNonVolatile);
  EFI_FILE_PROTOCOL *File = ShellEnvVarFileCreate(u"keep");
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(Write(File, BytesOf(u"b")), EFI_SUCCESS);
  File->Close(File);
  Bytes Value;
  UINT32 Attributes = 0;
  ASSERT_TRUE(StoreValue(u"keep", Value, Attributes));
  EXPECT_EQ(Value, BytesOf(u"ab"));
  EXPECT_EQ(Attributes, kShellEnvNonVolatile);
  SHELL_ENV_NODE *Node = ShellEnvListFind(&ShellEnvList, u"keep");
  ASSERT_NE(Node, nullptr);
  EXPECT_EQ(Node->Attributes, kShellEnvNonVolatile);
}

TEST_F(VarFile, AFailedWriteLeavesTheStoreAndTheListAsTheyWere) {
  StoreSet(u"keep", u"old", kShellEnvNonVolatile);
  // Here the list needs the old value too, to show that it is kept. The size 8 is in bytes and
  // includes the terminator: (3 + 1) * 2.
  ASSERT_EQ(ShellEnvListSet(kShellEnvNonVolatile, 8, u"old", u"keep"), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *File = ShellEnvVarFileCreate(u"keep");
  ASSERT_NE(File, nullptr);
  // The store is written before the list, so a failure here must end the write with the list
  // untouched.
  Host::Runtime::SetVariableFault(Host::Runtime::VariableFault::WriteFails);
  EXPECT_EQ(Write(File, BytesOf(u"new")), EFI_DEVICE_ERROR);
  Host::Runtime::SetVariableFault(Host::Runtime::VariableFault::None);
  // The list cannot take the value (the third allocation of a write is the
  // list's copy): the store is put back.
  Host::Memory::FailAllocation(3);
  // At this point the store has already accepted the longer value, and only putting the old one
  // back keeps the two alike. The count of 3 depends on how many allocations a write makes: one
  // more or less before the list's copy, and another step fails instead.
  EXPECT_EQ(Write(File, BytesOf(u"new")), EFI_OUT_OF_RESOURCES);
  Host::Memory::FailAllocation(0);
  Bytes Value;
  UINT32 Attributes = 0;
  ASSERT_TRUE(StoreValue(u"keep", Value, Attributes));
  EXPECT_EQ(Value, BytesOf(u"old"));
  EXPECT_EQ(ListValue(u"keep"), u"old");
  File->Close(File);
}

TEST_F(VarFile, AReaderGetsTheTagAndTheValueAndComesToTheEnd) {
  StoreSet(u"in", u"hello\r\n", kShellEnvVolatile);
  EFI_FILE_PROTOCOL *File = ShellEnvVarFileCreate(u"in");
  ASSERT_NE(File, nullptr);
  // A read of nothing tells what is there, as a redirection checks.
  UINTN Size = 0;
  EXPECT_EQ(File->Read(File, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // The tag's 2 bytes and seven characters of 2 bytes. The tag is not part of the stored variable
  // but is counted for the reader.
  EXPECT_EQ(Size, 2u + 14u);
  Bytes Expected = {0xFF, 0xFE};
  // The odd request below is for 5 bytes into a buffer of 5, so it can only be rounded down.
  // Rounding up to 6 would write past the buffer.
  Bytes Value = BytesOf(u"hello\r\n");
  Expected.insert(Expected.end(), Value.begin(), Value.end());
  // An odd request is made even.
  EXPECT_EQ(ReadAll(File, 5), Expected);
  // At the end the same empty read succeeds, which tells an exhausted file from one with data
  // left.
  Size = 0;
  EXPECT_EQ(File->Read(File, &Size, nullptr), EFI_SUCCESS);
  UINT64 Position = 0;
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 16u);
  EXPECT_EQ(File->SetPosition(File, 17), EFI_INVALID_PARAMETER);
  // Positions count the tag, so 2 is the first byte of the value, and reading from there gives the
  // value alone.
  EXPECT_EQ(File->SetPosition(File, 2), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(File, 64), Value);
  // Only a value this file wrote loses its line end.
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  // The file was only read, so its CR LF must still be in the store after Close.
  Bytes Stored;
  UINT32 Attributes = 0;
  ASSERT_TRUE(StoreValue(u"in", Stored, Attributes));
  EXPECT_EQ(Stored, Value);
}

// Creation succeeds without the variable, because a redirection may be about to make it. Only the
// read reports that it is missing, and the write after it still works.
TEST_F(VarFile, AMissingVariableIsNotFoundAndDeleteRemovesIt) {
  EFI_FILE_PROTOCOL *File = ShellEnvVarFileCreate(u"none");
  ASSERT_NE(File, nullptr);
  UINT8 Buffer[8];
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(Write(File, BytesOf(u"x")), EFI_SUCCESS);
  EXPECT_EQ(ListValue(u"none"), u"x");
  // No Close follows, because Delete also ends the file object. TearDown's pool count would show
  // an object left behind.
  EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
  Bytes Value;
  UINT32 Attributes = 0;
  EXPECT_FALSE(StoreValue(u"none", Value, Attributes));
  EXPECT_EQ(ListValue(u"none"), u"(none)");
}

TEST_F(VarFile, MembersWithoutMeaningAndFailedCreation) {
  EFI_FILE_PROTOCOL *File = ShellEnvVarFileCreate(u"v");
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(File->Revision, 0x10000u);
  EFI_FILE_PROTOCOL *Other = nullptr;
  EXPECT_EQ(File->Open(File, &Other, (CHAR16 *)u"x", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  EXPECT_EQ(File->SetInfo(File, (EFI_GUID *)&gEfiFileInfoGuid, 0, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(File->Flush(File), EFI_SUCCESS);
  File->Close(File);
  // A file without a name is refused at creation, so no later member has to deal with a null name.
  EXPECT_EQ(ShellEnvVarFileCreate(nullptr), nullptr);
  Host::Memory::FailAllocation(1);
  EXPECT_EQ(ShellEnvVarFileCreate(u"v"), nullptr);
  Host::Memory::FailAllocation(0);
}

// ---------------------------------------------------------------------------
// ASCII wrapper
// ---------------------------------------------------------------------------

using Wrapper = StdFilesTest;

// The wrapper shows a file of single bytes as tagged two-byte text. The tag takes the place of one
// character in the first read: with pieces of 4, it leaves room for one byte of the file, then 'b'
// comes alone, then a successful read of size 0 marks the end.
TEST_F(Wrapper, ReadsTheTagFirstAndThenOneCharacterAByte) {
  struct Case {
    UINTN Piece;
    std::vector<std::u16string> Reads;
  };
  // Odd pieces are rounded down: 3 works as 2, and 1 becomes 0, which gives nothing, not even the
  // tag.
  for (const Case &C : {Case{4, {u"\uFEFFa", u"b", u""}}, Case{2, {u"\uFEFF", u"a", u"b", u""}},
                        Case{3, {u"\uFEFF", u"a", u"b", u""}}, Case{1, {u""}}, Case{64, {u"\uFEFFab", u""}}}) {
    WriteHost("ab.txt", {'a', 'b'});
    EFI_FILE_PROTOCOL *File = ShellWrappedFileCreate(OpenHostFile(u"ab.txt"));
    ASSERT_NE(File, nullptr);
    for (const std::u16string &Expected : C.Reads) {
      // Rounded up to whole characters, so that even a piece of 1 has a real buffer behind it.
      std::vector<CHAR16> Buffer(C.Piece / 2 + 1, 0);
      UINTN Size = C.Piece;
      EXPECT_EQ(File->Read(File, &Size, Buffer.data()), EFI_SUCCESS);
      EXPECT_EQ(std::u16string(Buffer.data(), Size / 2), Expected) << C.Piece;
    }
    // Back at the start, the tag comes again.
    EXPECT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
    // This must hold for each piece size, also for 1, where no tag was delivered before.
    CHAR16 Unit = 0;
    UINTN Size = 2;
    EXPECT_EQ(File->Read(File, &Size, &Unit), EFI_SUCCESS);
    EXPECT_EQ(Unit, 0xFEFF);
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  }
}

// The result is checked in the host folder after Close, and it has no tag: the wrapper adds one
// for readers but writes none.
TEST_F(Wrapper, WritesEveryCharacterOfTheSizeGivenAsOneByte) {
  EFI_FILE_PROTOCOL *File = ShellWrappedFileCreate(OpenHostFile(u"out.txt"));
  ASSERT_NE(File, nullptr);
  // A 0 character inside, U+00E9 and U+0141 keep their low byte, no
  // terminator, and an odd final byte is no character.
  Bytes Data = BytesOf(std::u16string(u"x\0y\u00E9\u0141", 5));
  Data.push_back('q');
  // Five characters and the odd byte make 11. All 11 are reported as written although the file
  // grows by 5.
  UINTN Size = Data.size();
  EXPECT_EQ(File->Write(File, &Size, Data.data()), EFI_SUCCESS);
  EXPECT_EQ(Size, Data.size());
  // Longer than one converted piece.
  std::u16string Long(700, u'L');
  // The 702 characters need several pieces, so an error at a seam would show as a lost or doubled
  // byte.
  EXPECT_EQ(Write(File, BytesOf(Long + u"\r\n")), EFI_SUCCESS);
  UINT64 Position = 0;
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  // The position is that of the file below, in its single bytes, and not the 11 + 1404 bytes the
  // caller handed over.
  EXPECT_EQ(Position, 5u + 702u);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  Bytes Expected = {'x', 0, 'y', 0xE9, 0x41};
  Expected.insert(Expected.end(), 700, 'L');
  Expected.push_back('\r');
  Expected.push_back('\n');
  EXPECT_EQ(ReadHost("out.txt"), Expected);
}

TEST_F(Wrapper, PassesTheOtherMembersOnAndDeleteRemovesTheFile) {
  WriteHost("w.txt", {'1', '2', '3'});
  EFI_FILE_PROTOCOL *File = ShellWrappedFileCreate(OpenHostFile(u"w.txt"));
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(File->Revision, 0x10000u);
  // Larger than the fixed structure, because the host file's name is stored at its end.
  alignas(8) UINT8 Info[200] = {};
  UINTN Size = sizeof(Info);
  EXPECT_EQ(File->GetInfo(File, (EFI_GUID *)&gEfiFileInfoGuid, &Size, Info), EFI_SUCCESS);
  EXPECT_EQ(((EFI_FILE_INFO *)Info)->FileSize, 3u);
  // Position 2 is the third byte of the file; the tag is not counted, unlike in the other two
  // kinds of file. The read has room for two characters but gets only '3', without a tag, since it
  // does not begin at 0.
  EXPECT_EQ(File->SetPosition(File, 2), EFI_SUCCESS);
  CHAR16 Unit[2] = {};
  Size = sizeof(Unit);
  EXPECT_EQ(File->Read(File, &Size, Unit), EFI_SUCCESS);
  EXPECT_EQ(Size, 2u);
  EXPECT_EQ(Unit[0], u'3');
  EXPECT_EQ(File->Flush(File), EFI_SUCCESS);
  // Delete goes through to the host file and ends the wrapper too, so there is no Close after it.
  EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(Dir / "w.txt"));
  // A failed open can be handed straight to the wrapper: null gives null.
  EXPECT_EQ(ShellWrappedFileCreate(nullptr), nullptr);
}

}  // namespace
