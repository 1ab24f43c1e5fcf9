// Directory walks over real host folders, compared with what the host
// lists, and over a scripted directory whose entries outgrow the buffer.
#include "FileHandleFixture.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace {

using namespace FileHandleTesting;

// Every name the walk gives, "." and ".." left out as the host lists none.
std::set<std::string> Walk(EFI_FILE_HANDLE Dir, EFI_STATUS *FirstStatus = nullptr) {
  std::set<std::string> Names;
  EFI_FILE_INFO *Entry = nullptr;
  // The first-entry call rewinds the directory, so a walk does not depend on where an earlier one
  // stopped.
  EFI_STATUS Status = EfiFileFirstEntry(Dir, &Entry);
  if (FirstStatus != nullptr) {
    *FirstStatus = Status;
  }
  if (EFI_ERROR(Status)) {
    EXPECT_EQ(Entry, nullptr);
    return Names;
  }
  BOOLEAN NoFile = FALSE;
  // Entry is valid only while NoFile is false: the call that sets it has already freed the buffer.
  // After an error the buffer is still ours, hence the PoolFree below.
  while (!NoFile) {
    std::string Name = Narrow(Entry->FileName);
    if (Name != "." && Name != "..") {
      // Insertion fails for a name already in the set, which catches an entry returned twice.
      EXPECT_TRUE(Names.insert(Name).second) << "given twice: " << Name;
    }
    Status = EfiFileNextEntry(Dir, Entry, &NoFile);
    if (EFI_ERROR(Status)) {
      ADD_FAILURE() << "next entry failed: " << std::hex << Status;
      PoolFree(Entry);
      break;
    }
  }
  return Names;
}

std::set<std::string> HostNames(const fs::path &Folder) {
  std::set<std::string> Names;
  // The iterator does not descend, so the set holds direct children only, files and folders alike.
  for (const auto &Item : fs::directory_iterator(Folder)) {
    Names.insert(Item.path().filename().string());
  }
  return Names;
}

TEST_F(HostFolderTest, WalksMatchTheHostListing) {
  struct Case {
    const char *Name;
    std::vector<std::string> Files;
    std::vector<std::string> Folders;
  };
  std::vector<std::string> Many;
  for (int Index = 0; Index < 300; Index++) {
    Many.push_back("file" + std::to_string(Index) + ".txt");
  }
  // The long name is 251 + 4 = 255 characters, which still fits the standard entry buffer.
  const Case Cases[] = {
      {"one", {"only.txt"}, {}},
      {"many", Many, {"subA", "subB"}},
      {"255-character name", {std::string(251, 'n') + ".txt", "short"}, {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    fs::path Folder = Base / C.Name;
    fs::create_directory(Folder);
    for (const std::string &File : C.Files) {
      WriteHostFile(Folder / File, File);
    }
    for (const std::string &Sub : C.Folders) {
      fs::create_directory(Folder / Sub);
    }
    EFI_FILE_HANDLE Dir = Open(C.Name, kRead);
    ASSERT_NE(Dir, nullptr);
    EXPECT_EQ(Walk(Dir), HostNames(Folder));
    // A second walk starts again from the top.
    EXPECT_EQ(Walk(Dir), HostNames(Folder));
    EXPECT_EQ(EfiFileClose(Dir), EFI_SUCCESS);
  }
}

TEST_F(HostFolderTest, FirstEntryOfAFileOrAnEmptyFolderFailsWithNothingAllocated) {
  WriteHostFile(Base / "plain.txt", "x");
  fs::create_directory(Base / "empty");
  EFI_FILE_HANDLE File = Open("plain.txt", kRead);
  ASSERT_NE(File, nullptr);
  UINT64 Before = Host::Memory::AllocationCount();
  // A non-null starting value shows that the call itself clears the pointer on failure.
  EFI_FILE_INFO *Entry = (EFI_FILE_INFO *)this;
  // The status comes from the directory check, which runs before an entry buffer is allocated.
  EXPECT_EQ(EfiFileFirstEntry(File, &Entry), EFI_NOT_FOUND);
  EXPECT_EQ(Entry, nullptr);
  // Only the information record was read, and freed again.
  EXPECT_EQ(Host::Memory::AllocationCount() - Before, 1u);
  EXPECT_EQ(EfiFileClose(File), EFI_SUCCESS);

  // An empty folder still lists "." and ".."; the root of the volume, with
  // its one file removed, lists nothing at all.
  EFI_FILE_HANDLE Empty = Open("empty", kRead);
  ASSERT_NE(Empty, nullptr);
  EXPECT_EQ(Walk(Empty), std::set<std::string>{});
  EXPECT_EQ(EfiFileClose(Empty), EFI_SUCCESS);
  fs::remove(Base / "plain.txt");
  fs::remove(Base / "empty");
  EFI_STATUS Status = EFI_SUCCESS;
  // With no entries at all, the measuring pass ends at once and the second read again gives size
  // 0, which becomes EFI_NOT_FOUND.
  EXPECT_EQ(Walk(Root, &Status), std::set<std::string>{});
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

TEST_F(HostFolderTest, CallerMayStopEarlyAndFreeTheEntry) {
  for (const char *Name : {"a", "b", "c"}) {
    WriteHostFile(Base / Name, Name);
  }
  EFI_FILE_INFO *Entry = nullptr;
  ASSERT_EQ(EfiFileFirstEntry(Root, &Entry), EFI_SUCCESS);
  BOOLEAN NoFile = FALSE;
  ASSERT_EQ(EfiFileNextEntry(Root, Entry, &NoFile), EFI_SUCCESS);
  EXPECT_FALSE(NoFile);
  // The walk has not reached its end, so the buffer still belongs to the caller.
  PoolFree(Entry);
}

// A directory whose entries a test lists: each read gives the next entry, or
// EFI_BUFFER_TOO_SMALL with its size when the buffer cannot hold it.
struct ScriptedDirectory {
  EFI_FILE_PROTOCOL Protocol{};
  std::vector<std::u16string> Names;
  size_t Next = 0;
  EFI_STATUS FailRead = EFI_SUCCESS;  // answered by every read once set
  std::vector<UINTN> ReadSizes;      // the BufferSize of every read
};
// The callbacks ignore their protocol argument and reach the script through this pointer, so only
// one scripted directory can be active at a time.
ScriptedDirectory *gDir;

// The name is stored with its terminator: "one" adds 4 * 2 = 8 bytes to the fixed part.
UINTN EntrySize(const std::u16string &Name) {
  return SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16);
}

EFI_STATUS EFIAPI DirGetInfo(EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN *Size, VOID *Buffer) {
  // Callers ask with size 0 first, learn the size needed and call again with a buffer. The 2 extra
  // bytes are the terminator of an empty name.
  if (*Size < SIZE_OF_EFI_FILE_INFO + 2) {
    *Size = SIZE_OF_EFI_FILE_INFO + 2;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *Info = (EFI_FILE_INFO *)Buffer;
  std::memset(Info, 0, *Size);
  Info->Size = SIZE_OF_EFI_FILE_INFO + 2;
  Info->Attribute = EFI_FILE_DIRECTORY;
  return EFI_SUCCESS;
}

// Rewinding is the only seek the walk needs; other positions are refused.
EFI_STATUS EFIAPI DirSetPosition(EFI_FILE_PROTOCOL *, UINT64 Position) {
  if (Position != 0) {
    return EFI_UNSUPPORTED;
  }
  gDir->Next = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DirRead(EFI_FILE_PROTOCOL *, UINTN *Size, VOID *Buffer) {
  // Recorded before anything can fail, so retries and failed reads are counted too.
  gDir->ReadSizes.push_back(*Size);
  if (gDir->FailRead != EFI_SUCCESS) {
    return gDir->FailRead;
  }
  if (gDir->Next == gDir->Names.size()) {
    *Size = 0;
    return EFI_SUCCESS;
  }
  const std::u16string &Name = gDir->Names[gDir->Next];
  UINTN Needed = EntrySize(Name);
  // Next stays put here, so a retry with a larger buffer gets the same entry rather than skipping
  // it.
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *Info = (EFI_FILE_INFO *)Buffer;
  std::memset(Info, 0, Needed);
  Info->Size = Needed;
  std::memcpy(Info->FileName, Name.c_str(), (Name.size() + 1) * sizeof(CHAR16));
  *Size = Needed;
  gDir->Next++;
  return EFI_SUCCESS;
}

class ScriptedDirectoryTest : public HostFolderTest {
 protected:
  void SetUp() override {
    // The members not filled in below stay null, so a walk over this directory may use only
    // GetInfo, SetPosition and Read.
    HostFolderTest::SetUp();
    Dir.Protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
    Dir.Protocol.GetInfo = DirGetInfo;
    Dir.Protocol.SetPosition = DirSetPosition;
    Dir.Protocol.Read = DirRead;
    gDir = &Dir;
  }
  // Keeps the names in order and with repeats, unlike Walk, so a test can compare the result
  // directly with the script.
  std::vector<std::u16string> WalkNames() {
    std::vector<std::u16string> Names;
    EFI_FILE_INFO *Entry = nullptr;
    EFI_STATUS Status = EfiFileFirstEntry(&Dir.Protocol, &Entry);
    EXPECT_EQ(Status, EFI_SUCCESS);
    if (EFI_ERROR(Status)) {
      return Names;
    }
    BOOLEAN NoFile = FALSE;
    while (!NoFile) {
      // Copied out now, because the next call reads into the same buffer.
      Names.push_back(Entry->FileName);
      Status = EfiFileNextEntry(&Dir.Protocol, Entry, &NoFile);
      if (EFI_ERROR(Status)) {
        ADD_FAILURE() << "next entry failed: " << std::hex << Status;
        PoolFree(Entry);
        break;
      }
    }
    return Names;
  }
  ScriptedDirectory Dir;
};

TEST_F(ScriptedDirectoryTest, TwoEntriesThenNoFile) {
  Dir.Names = {u"one", u"two"};
  EFI_FILE_INFO *Entry = nullptr;
  ASSERT_EQ(EfiFileFirstEntry(&Dir.Protocol, &Entry), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Entry->FileName), u"one");
  BOOLEAN NoFile = FALSE;
  ASSERT_EQ(EfiFileNextEntry(&Dir.Protocol, Entry, &NoFile), EFI_SUCCESS);
  EXPECT_FALSE(NoFile);
  EXPECT_EQ(std::u16string(Entry->FileName), u"two");
  ASSERT_EQ(EfiFileNextEntry(&Dir.Protocol, Entry, &NoFile), EFI_SUCCESS);
  EXPECT_TRUE(NoFile);
  // Every read offered the standard entry buffer.
  for (UINTN Size : Dir.ReadSizes) {
    EXPECT_EQ(Size, FILE_HANDLE_ENTRY_BUFFER_SIZE);
  }
}

TEST_F(ScriptedDirectoryTest, EntryLongerThanTheBufferGrowsItInsteadOfHalting) {
  // 261 characters is one more than the standard buffer holds; the third
  // entry is longer still, so the buffer grows twice while it is measured.
  std::u16string Long(261, u'L');
  std::u16string Longer(1000, u'M');
  Dir.Names = {u"short", Long, Longer, u"last"};
  // The buffer ends up sized for the 1000-character name. The next-entry calls must find that
  // remembered capacity, or the 261-character entry would come back as EFI_BUFFER_TOO_SMALL.
  EXPECT_EQ(WalkNames(), Dir.Names);
  EXPECT_TRUE(Host::Machine::Assertions().empty());
}

// Here the very first read is too small, so growth must not depend on an earlier entry having
// fitted.
TEST_F(ScriptedDirectoryTest, LongFirstEntryGrowsTheBuffer) {
  std::u16string Long(400, u'x');
  Dir.Names = {Long};
  EXPECT_EQ(WalkNames(), Dir.Names);
}

TEST_F(ScriptedDirectoryTest, EntryAddedAfterMeasuringIsAnErrorNotAHalt) {
  Dir.Names = {u"a", u"b"};
  EFI_FILE_INFO *Entry = nullptr;
  ASSERT_EQ(EfiFileFirstEntry(&Dir.Protocol, &Entry), EFI_SUCCESS);
  // The change comes after measuring, when the buffer is still of standard size, too small for 300
  // characters.
  Dir.Names[1] = std::u16string(300, u'z');
  BOOLEAN NoFile = FALSE;
  EXPECT_EQ(EfiFileNextEntry(&Dir.Protocol, Entry, &NoFile), EFI_BUFFER_TOO_SMALL);
  EXPECT_FALSE(NoFile);
  // A next entry that does not fit leaves the buffer allocated, so the caller frees it.
  PoolFree(Entry);
}

TEST_F(ScriptedDirectoryTest, FailuresFreeTheBufferAndPassTheStatusOn) {
  struct Case {
    const char *Name;
    EFI_STATUS ReadStatus;
    UINT64 FailAllocation;  // 0: none
    EFI_STATUS Want;
  };
  const Case Cases[] = {
      {"read fails", EFI_DEVICE_ERROR, 0, EFI_DEVICE_ERROR},
      // The information record is the first allocation, the buffer the second.
      {"no pool for the buffer", EFI_SUCCESS, 2, EFI_OUT_OF_RESOURCES},
      {"no pool to grow the buffer", EFI_SUCCESS, 3, EFI_OUT_OF_RESOURCES},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // At 300 characters the entry exceeds the standard buffer, so growing it is the third
    // allocation that the last case makes fail.
    Dir.Names = {std::u16string(300, u'q')};
    Dir.FailRead = C.ReadStatus;
    Host::Memory::FailAllocation(C.FailAllocation);
    EFI_FILE_INFO *Entry = (EFI_FILE_INFO *)this;
    EXPECT_EQ(EfiFileFirstEntry(&Dir.Protocol, &Entry), C.Want);
    // Disarmed at once, so that a failure still pending cannot hit a later allocation.
    Host::Memory::FailAllocation(0);
    EXPECT_EQ(Entry, nullptr);
  }
  Dir.FailRead = EFI_SUCCESS;
  Dir.Names = {u"a"};
  EFI_FILE_INFO *Entry = nullptr;
  ASSERT_EQ(EfiFileFirstEntry(&Dir.Protocol, &Entry), EFI_SUCCESS);
  BOOLEAN NoFile = FALSE;
  // Set only after the first entry has been read, so that the failure lands on the next-entry
  // call.
  Dir.FailRead = EFI_VOLUME_CORRUPTED;
  EXPECT_EQ(EfiFileNextEntry(&Dir.Protocol, Entry, &NoFile), EFI_VOLUME_CORRUPTED);
  // An error is not the end of the directory: NoFile stays false and the buffer is the caller's to
  // free.
  EXPECT_FALSE(NoFile);
  PoolFree(Entry);
}

}  // namespace
