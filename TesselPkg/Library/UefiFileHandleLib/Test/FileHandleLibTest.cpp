// The handle wrappers, file information, StrPrependGrow and the file
// owner, over host folders and over file protocols a test scripts.
#include "FileHandleFixture.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

using namespace FileHandleTesting;

TEST(FileHandleWrappers, NullHandleIsRefusedByEveryWrapper) {
  UINTN Size = 1;
  UINT8 Byte = 0;
  UINT64 Value = 0;
  EFI_FILE_INFO Info{};
  // A valid size leaves the null handle as the only reason for EfiFileSetInfo to refuse the call
  // below.
  Info.Size = sizeof(Info);
  EFI_FILE_INFO *Entry = nullptr;
  BOOLEAN NoFile = FALSE;
  EXPECT_EQ(EfiFileRead(nullptr, &Size, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiFileWrite(nullptr, &Size, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiFileClose(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiFileDelete(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiFileFlush(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiFileGetPosition(nullptr, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiFileSetPosition(nullptr, 0), EFI_INVALID_PARAMETER);
  // This wrapper returns a pointer and has no status to give, so null is its refusal.
  EXPECT_EQ(EfiFileGetInfo(nullptr), nullptr);
  EXPECT_EQ(EfiFileSetInfo(nullptr, &Info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiFileGetSize(nullptr, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiFileIsDirectory(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiFileFirstEntry(nullptr, &Entry), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Entry, nullptr);
  EXPECT_EQ(EfiFileNextEntry(nullptr, &Info, &NoFile), EFI_INVALID_PARAMETER);
}

// A file whose GetInfo answers from a script: the size probe's status, then
// the status of the read proper.
struct ScriptedInfoFile {
  EFI_FILE_PROTOCOL Protocol{};
  EFI_STATUS ProbeStatus = EFI_BUFFER_TOO_SMALL;
  // Four bytes past the fixed fields leave room for two CHAR16 of file name.
  UINTN ProbeSize = SIZE_OF_EFI_FILE_INFO + 4;
  EFI_STATUS ReadStatus = EFI_SUCCESS;
  // Counts calls since the last reset. It must be zero before a wrapper is called, or the
  // wrapper's probe is answered as a read.
  UINTN Calls = 0;
};
// ScriptedGetInfo finds its script here and not through its protocol pointer, so one script is
// active at a time.
ScriptedInfoFile *gScripted;

// The first call stores ProbeSize and returns ProbeStatus. Later calls return ReadStatus and fill
// the buffer only when that is no error, so a failing read leaves the buffer as the library
// prepared it.
EFI_STATUS EFIAPI ScriptedGetInfo(EFI_FILE_PROTOCOL *, EFI_GUID *Type, UINTN *Size, VOID *Buffer) {
  EXPECT_TRUE(CompareGuid(Type, &gEfiFileInfoGuid));
  if (gScripted->Calls++ == 0) {
    *Size = gScripted->ProbeSize;
    return gScripted->ProbeStatus;
  }
  if (!EFI_ERROR(gScripted->ReadStatus)) {
    auto *Info = (EFI_FILE_INFO *)Buffer;
    // Echoes the size the caller passed in, which lets a test see how large a buffer the library
    // offered. FileName is deliberately absent from the fields written here.
    Info->Size = *Size;
    Info->FileSize = 1234;
    Info->Attribute = EFI_FILE_DIRECTORY;
  }
  return gScripted->ReadStatus;
}

class FileHandleInfo : public HostFolderTest {
 protected:
  void SetUp() override {
    HostFolderTest::SetUp();
    Scripted.Protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
    Scripted.Protocol.GetInfo = ScriptedGetInfo;
    // GoogleTest builds a new fixture for each test, so the pointer has to be set again each time.
    gScripted = &Scripted;
  }
  ScriptedInfoFile Scripted;
};

TEST_F(FileHandleInfo, UnreadableInformationGivesNullAndTheDocumentedStatuses) {
  struct Case {
    const char *Name;
    EFI_STATUS ProbeStatus;
    UINTN ProbeSize;
    EFI_STATUS ReadStatus;
  };
  // In the third case 8 bytes cannot hold the fixed fields, so the library has to give up after
  // the probe even though the scripted read would succeed.
  const Case Cases[] = {
      {"probe succeeds with no buffer", EFI_SUCCESS, 0, EFI_SUCCESS},
      {"probe fails", EFI_DEVICE_ERROR, 0, EFI_SUCCESS},
      {"probe reports less than the fixed fields", EFI_BUFFER_TOO_SMALL, 8, EFI_SUCCESS},
      {"read proper fails", EFI_BUFFER_TOO_SMALL, SIZE_OF_EFI_FILE_INFO + 4, EFI_BUFFER_TOO_SMALL},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each wrapper below makes its own probe and read, so the whole script is rewound before each
    // one.
    auto Reset = [&] {
      Scripted.Calls = 0;
      Scripted.ProbeStatus = C.ProbeStatus;
      Scripted.ProbeSize = C.ProbeSize;
      Scripted.ReadStatus = C.ReadStatus;
    };
    Reset();
    EXPECT_EQ(EfiFileGetInfo(&Scripted.Protocol), nullptr);
    Reset();
    // The 7 is a marker: a failed call must leave the caller's value alone.
    UINT64 Size = 7;
    EXPECT_EQ(EfiFileGetSize(&Scripted.Protocol, &Size), EFI_DEVICE_ERROR);
    EXPECT_EQ(Size, 7u);
    Reset();
    // The same failures that EfiFileGetSize reports as a device error come back from this wrapper
    // as an invalid parameter.
    EXPECT_EQ(EfiFileIsDirectory(&Scripted.Protocol), EFI_INVALID_PARAMETER);
  }
}

// A shortage, ours or the member's, is no fault of the device.
TEST_F(FileHandleInfo, AllocationFailureGivesNullAndOutOfResources) {
  Host::Memory::FailAllocation(1);
  EXPECT_EQ(EfiFileGetInfo(&Scripted.Protocol), nullptr);
  // The call above has already used up the probe, so the counter goes back before the next
  // wrapper.
  Scripted.Calls = 0;
  Host::Memory::FailAllocation(1);
  UINT64 Size = 7;
  EXPECT_EQ(EfiFileGetSize(&Scripted.Protocol, &Size), EFI_OUT_OF_RESOURCES);
  // Ends the forced pool failure, so the shortages in the loop below come from the script alone.
  Host::Memory::FailAllocation(0);
  // First the probe itself reports the shortage, then the probe succeeds in giving a size and the
  // read reports it. Both must reach the caller unchanged and not turn into EFI_DEVICE_ERROR.
  for (bool Probe : {true, false}) {
    Scripted.Calls = 0;
    Scripted.ProbeStatus = Probe ? EFI_OUT_OF_RESOURCES : EFI_BUFFER_TOO_SMALL;
    Scripted.ProbeSize = Probe ? 0 : SIZE_OF_EFI_FILE_INFO + 4;
    Scripted.ReadStatus = Probe ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    EXPECT_EQ(EfiFileGetSize(&Scripted.Protocol, &Size), EFI_OUT_OF_RESOURCES) << Probe;
  }
  EXPECT_EQ(Size, 7u);
}

TEST_F(FileHandleInfo, InformationIsReadIntoZeroedPoolOfTheReportedSize) {
  EFI_FILE_INFO *Info = EfiFileGetInfo(&Scripted.Protocol);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->Size, SIZE_OF_EFI_FILE_INFO + 4);
  // The script never writes FileName, so a zero here comes from the library clearing the buffer.
  // The character lies within the four bytes past the fixed fields.
  EXPECT_EQ(Info->FileName[0], 0);
  // The record belongs to the caller, and the fixture's leak check fails if it is not freed.
  PoolFree(Info);
  UINT64 Size = 0;
  Scripted.Calls = 0;
  EXPECT_EQ(EfiFileGetSize(&Scripted.Protocol, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 1234u);
  EXPECT_EQ(EfiFileGetSize(&Scripted.Protocol, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FileHandleInfo, SetInfoRefusesInformationWithoutItsFixedFields) {
  // A real open file is used so that the information, and not the handle, is what gets refused.
  EFI_FILE_HANDLE File = Open("a.txt", kCreate);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(EfiFileSetInfo(File, nullptr), EFI_INVALID_PARAMETER);
  EFI_FILE_INFO Short{};
  Short.Size = 8;
  EXPECT_EQ(EfiFileSetInfo(File, &Short), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiFileClose(File), EFI_SUCCESS);
}

TEST_F(HostFolderTest, FileLifeThroughTheWrappersMatchesTheHost) {
  EFI_FILE_HANDLE File = Open("Notes.txt", kCreate);
  ASSERT_NE(File, nullptr);
  // An ordinary file is answered with EFI_NOT_FOUND, which tells it apart from the
  // EFI_INVALID_PARAMETER given when the information cannot be read.
  EXPECT_EQ(EfiFileIsDirectory(File), EFI_NOT_FOUND);

  char Text[] = "hello, file";
  // Leaves out the terminating zero, so 11 bytes are written and the position ends at 11.
  UINTN Size = sizeof(Text) - 1;
  ASSERT_EQ(EfiFileWrite(File, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof(Text) - 1);
  UINT64 Position = 0;
  EXPECT_EQ(EfiFileGetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, sizeof(Text) - 1);
  EXPECT_EQ(EfiFileGetPosition(File, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiFileFlush(File), EFI_SUCCESS);
  EXPECT_EQ(ReadHostFile(Base / "Notes.txt"), "hello, file");

  ASSERT_EQ(EfiFileSetPosition(File, 7), EFI_SUCCESS);
  char Back[16] = {};
  // The buffer offers 16 bytes but only 4 remain from offset 7 to the end at 11, so Size comes
  // back as 4.
  Size = sizeof(Back);
  ASSERT_EQ(EfiFileRead(File, &Size, Back), EFI_SUCCESS);
  EXPECT_EQ(std::string(Back, Size), "file");

  // Grow, then truncate, through the information record.
  UINT64 FileSize = 0;
  ASSERT_EQ(EfiFileGetSize(File, &FileSize), EFI_SUCCESS);
  EXPECT_EQ(FileSize, sizeof(Text) - 1);
  for (UINT64 NewSize : {UINT64(5000), UINT64(5)}) {
    SCOPED_TRACE(NewSize);
    // The record is read afresh on each pass and handed back with only FileSize changed, so the
    // name and attributes are set to what they already were.
    EFI_FILE_INFO *Info = EfiFileGetInfo(File);
    ASSERT_NE(Info, nullptr);
    EXPECT_EQ(Narrow(Info->FileName), "Notes.txt");
    Info->FileSize = NewSize;
    EXPECT_EQ(EfiFileSetInfo(File, Info), EFI_SUCCESS);
    PoolFree(Info);
    ASSERT_EQ(EfiFileGetSize(File, &FileSize), EFI_SUCCESS);
    EXPECT_EQ(FileSize, NewSize);
    EXPECT_EQ(fs::file_size(Base / "Notes.txt"), NewSize);
  }
  // The size went from 11 to 5000 and then to 5, and the first five bytes written have survived
  // both changes.
  EXPECT_EQ(ReadHostFile(Base / "Notes.txt"), "hello");

  // Deleting also closes the handle, so no EfiFileClose follows.
  EXPECT_EQ(EfiFileDelete(File), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Base / "Notes.txt"));
}

TEST_F(HostFolderTest, FolderIsADirectory) {
  fs::create_directory(Base / "Sub");
  EFI_FILE_HANDLE Dir = Open("Sub", kRead);
  ASSERT_NE(Dir, nullptr);
  EXPECT_EQ(EfiFileIsDirectory(Dir), EFI_SUCCESS);
  EXPECT_EQ(EfiFileIsDirectory(Root), EFI_SUCCESS);
  EXPECT_EQ(EfiFileClose(Dir), EFI_SUCCESS);
}

// StrPrependGrow over pool strings. Each case starts from Old in a pool
// buffer of Claimed bytes (no Old: a NULL destination).
class StrPrependGrowTest : public HostFolderTest {
 protected:
  // Bytes must cover the text and its terminator: \dir has 4 characters and needs at least (4 + 1)
  // * 2 = 10. The caller frees the buffer.
  CHAR16 *PoolString(const std::u16string &Text, UINTN Bytes) {
    auto *Buffer = (CHAR16 *)PoolAllocZero(Bytes);
    std::memcpy(Buffer, Text.c_str(), (Text.size() + 1) * sizeof(CHAR16));
    return Buffer;
  }
};

TEST_F(StrPrependGrowTest, PrependsAndGrowsInStepsOfTwiceTheSource) {
  struct Case {
    const char *Name;
    bool HasOld;
    std::u16string Old;
    // Serves both as the real size of the pool buffer, when there is one, and as the size told to
    // StrPrependGrow.
    UINTN Claimed;
    std::u16string Source;
    std::u16string Want;
    // Growth adds steps of twice the source's size in bytes, terminator included. For the source
    // ab that size is 6, so a claim of 40 grows by 12 to 52.
    UINTN WantSize;  // 0: the claim is kept
  };
  const Case Cases[] = {
      // 10 bytes held, 18 needed: one step of 2 * 10.
      {"fs0: before \\dir", true, u"\\dir", 10, u"fs0:", u"fs0:\\dir", 30},
      {"room enough: no growth", true, u"\\dir", 64, u"fs0:", u"fs0:\\dir", 0},
      // The claim means nothing without a buffer: 0, then one step of 2 * 4.
      {"NULL destination", false, u"", 99, u"a", u"a", 8},
      {"empty source", true, u"x", 4, u"", u"x", 0},
      // 4 held, 24 needed: one step of 2 * 22.
      {"long source", true, u"x", 4, u"0123456789", u"0123456789x", 48},
      // 40 held, 44 needed: still one whole step.
      {"short of room by one character", true, u"0123456789012345678", 40, u"ab",
       u"ab0123456789012345678", 52},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    CHAR16 *Text = C.HasOld ? PoolString(C.Old, C.Claimed) : nullptr;
    CHAR16 *Before = Text;
    UINTN Size = C.Claimed;
    std::u16string Source = C.Source;
    CHAR16 *Result = StrPrependGrow(&Text, &Size, Source.c_str());
    ASSERT_NE(Result, nullptr);
    // Growing can move the string, so the result has to be the pointer stored back into Text and
    // not the old one.
    EXPECT_EQ(Result, Text);
    EXPECT_EQ(std::u16string(Text), C.Want);
    EXPECT_EQ(Size, C.WantSize == 0 ? C.Claimed : C.WantSize);
    EXPECT_GE(Size, StrSize(Text));
    // When the claim is enough, the text is shifted within the same buffer and no new one is
    // allocated.
    if (C.WantSize == 0) {
      EXPECT_EQ(Text, Before);
    }
    PoolFree(Text);
  }
}

TEST_F(StrPrependGrowTest, ClaimSmallerThanTheStringAssertsAndStaysInBounds) {
  // Six characters and a terminator fill these 14 bytes exactly, while the claim below admits to
  // only 4.
  CHAR16 *Text = PoolString(u"abcdef", 14);
  UINTN Size = 4;
  ASSERT_NE(StrPrependGrow(&Text, &Size, u"12"), nullptr);
  EXPECT_EQ(std::u16string(Text), u"12abcdef");
  // Eight characters and a terminator take 18 bytes, so the reported size must have grown to at
  // least that from the false 4.
  EXPECT_GE(Size, StrSize(Text));
  auto Assertions = Host::Machine::Assertions();
  ASSERT_EQ(Assertions.size(), 1u);
  EXPECT_NE(Assertions[0].find("DestinationStartSize <= *CurrentSize"), std::string::npos);
  // Clears the expected assertion, since the fixture's TearDown fails the test if one is still
  // recorded.
  Host::Machine::Reset();
  PoolFree(Text);
}

TEST_F(StrPrependGrowTest, FailedGrowthKeepsTheDestination) {
  CHAR16 *Text = PoolString(u"\\dir", 10);
  CHAR16 *Before = Text;
  UINTN Size = 10;
  // 10 bytes are held and 18 are needed, so the call must allocate, and that allocation fails.
  Host::Memory::FailAllocation(1);
  EXPECT_EQ(StrPrependGrow(&Text, &Size, u"fs0:"), nullptr);
  Host::Memory::FailAllocation(0);
  EXPECT_EQ(Text, Before);
  EXPECT_EQ(Size, 10u);
  EXPECT_EQ(std::u16string(Text), u"\\dir");
  // After a failure the caller still owns the old buffer.
  PoolFree(Text);
}

// A file that counts its closes, so a missed or repeated one shows.
struct CountedFile {
  // Must stay the first member, because CountedClose casts the protocol pointer back to the whole
  // struct.
  EFI_FILE_PROTOCOL Protocol{};
  int Closes = 0;
};

EFI_STATUS EFIAPI CountedClose(EFI_FILE_PROTOCOL *This) {
  reinterpret_cast<CountedFile *>(This)->Closes++;
  return EFI_SUCCESS;
}

// Works on scripted files alone, so it needs neither a host folder nor the platform.
class FileOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    for (CountedFile *File : {&A, &B, &C}) {
      File->Protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
      File->Protocol.Close = CountedClose;
    }
  }
  // Held by the fixture and not the pool, so their counts can still be read after the files are
  // closed.
  CountedFile A, B, C;
};

TEST_F(FileOwner, ClosesOnceAtScopeEndUnlessReleased) {
  {
    EfiFileOwner First(&A.Protocol);
    EfiFileOwner Second(&B.Protocol);
    EfiFileOwner Empty;
    EXPECT_EQ(First->Revision, EFI_FILE_PROTOCOL_REVISION);
    // Release hands the handle back without closing it and leaves the owner empty, so B still
    // counts no close at the end of the scope.
    EXPECT_EQ(Second.Release(), &B.Protocol);
    EXPECT_EQ(Second.Get(), nullptr);
  }
  EXPECT_EQ(A.Closes, 1);
  EXPECT_EQ(B.Closes, 0);

  EfiFileOwner Owner(&B.Protocol);
  EXPECT_EQ(Owner.Close(), EFI_SUCCESS);
  EXPECT_EQ(Owner.Get(), nullptr);
  EXPECT_EQ(Owner.Close(), EFI_INVALID_PARAMETER) << "an empty owner";
  // Only the first Close reached the file. The owner is empty by now, so its destructor adds
  // nothing later.
  EXPECT_EQ(B.Closes, 1);
}

// A passes from First to Second to Third and stays open until Out gives it up. B is closed when
// Third is assigned over it, and C at the end of the scope.
TEST_F(FileOwner, MovesResetAndOutCloseEachHandleOnce) {
  {
    EfiFileOwner First(&A.Protocol);
    EfiFileOwner Second(std::move(First));
    EXPECT_EQ(First.Get(), nullptr);
    EfiFileOwner Third(&B.Protocol);
    Third = std::move(Second);
    EXPECT_EQ(B.Closes, 1) << "the handle moved over is closed";
    // Through this reference the next line moves Third onto itself, which must neither close A nor
    // lose it.
    EfiFileOwner &Same = Third;
    Third = std::move(Same);
    Third.Reset(&A.Protocol);
    EXPECT_EQ(A.Closes, 0) << "taking the handle it holds closes nothing";
    // Out closes what the owner holds and returns the address of its empty slot, ready for a call
    // that stores a new handle there. Whatever is stored is then owned and closed like any other.
    EFI_FILE_HANDLE *Slot = Third.Out();
    EXPECT_EQ(A.Closes, 1);
    *Slot = &C.Protocol;
    EXPECT_EQ(Third.Get(), &C.Protocol);
  }
  EXPECT_EQ(A.Closes, 1);
  EXPECT_EQ(B.Closes, 1);
  EXPECT_EQ(C.Closes, 1);
}

}  // namespace
