// What FAT keeps and a host folder does not (hidden, system and archive
// bits, creation times) lasting from volume to volume, a volume of a set
// size, and the --fs words that ask for them.
#include "FileInfo.h"
#include "StorageFixture.h"

#include <Host/Storage.h>

namespace {

using namespace StorageTesting;

TEST_F(StorageTest, FatAttributesAndCreationTimeLastIntoTheNextRun) {
  EFI_FILE_PROTOCOL *File = Must(u"Readme.TXT", kReadWrite);
  std::vector<UINT8> Info = InfoNamed(File, u"Readme.TXT");
  EFI_FILE_INFO New = Header(Info);
  New.Attribute = EFI_FILE_HIDDEN | EFI_FILE_SYSTEM;  // archive cleared
  New.CreateTime = EFI_TIME{2001, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0};
  std::memcpy(Info.data(), &New, SIZE_OF_EFI_FILE_INFO);
  ASSERT_EQ(SetInfo(File, Info), EFI_SUCCESS);
  File->Close(File);
  // A folder's bits, through a handle opened for reading, which may change
  // attributes but not times.
  EFI_FILE_PROTOCOL *Docs = Must(u"Docs");
  Info = InfoNamed(Docs, u"Docs");
  New = Header(Info);
  New.Attribute |= EFI_FILE_HIDDEN;
  std::memcpy(Info.data(), &New, SIZE_OF_EFI_FILE_INFO);
  ASSERT_EQ(SetInfo(Docs, Info), EFI_SUCCESS);
  New.CreateTime = EFI_TIME{2001, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0};
  std::memcpy(Info.data(), &New, SIZE_OF_EFI_FILE_INFO);
  EXPECT_EQ(SetInfo(Docs, Info), EFI_ACCESS_DENIED);
  Docs->Close(Docs);

  MakeVolume({});  // the next run
  File = Must(u"readme.txt");
  EFI_FILE_INFO Read = Header(GetInfo(File, &gFileInfo));
  EXPECT_EQ(Read.Attribute, EFI_FILE_HIDDEN | EFI_FILE_SYSTEM);
  EXPECT_EQ(Read.CreateTime.Year, 2001);
  EXPECT_EQ(Read.CreateTime.Second, 6);
  File->Close(File);
  // A listing shows the same bits as the entry's own record.
  bool Seen = false;
  for (;;) {
    UINT8 Buffer[1024];
    UINTN Size = sizeof(Buffer);
    ASSERT_EQ(Root->Read(Root, &Size, Buffer), EFI_SUCCESS);
    if (Size == 0) {
      break;
    }
    std::vector<UINT8> Entry(Buffer, Buffer + Size);
    if (NameIn(Entry, SIZE_OF_EFI_FILE_INFO) == u"Docs") {
      EXPECT_EQ(Header(Entry).Attribute, EFI_FILE_DIRECTORY | EFI_FILE_HIDDEN);
      Seen = true;
    }
  }
  EXPECT_TRUE(Seen);
  // The host's own permissions still carry read-only.
  EXPECT_EQ(Header(GetInfo(Must(u"ro.txt"), &gFileInfo)).Attribute,
            EFI_FILE_ARCHIVE | EFI_FILE_READ_ONLY);
}

TEST_F(StorageTest, ASizedVolumeCountsBlocksAndRefusesAWritePastIt) {
  Host::Storage::FolderOptions Options;
  Options.Capacity = 8192;
  MakeVolume(Options);
  // Five host files of one block each are already there.
  EFI_FILE_SYSTEM_INFO Space{};
  std::vector<UINT8> Info = GetInfo(Root, &gSystemInfo);
  std::memcpy(&Space, Info.data(), SIZE_OF_EFI_FILE_SYSTEM_INFO);
  EXPECT_EQ(Space.VolumeSize, 8192u);
  EXPECT_EQ(Space.FreeSpace, 8192u - 5 * 512);

  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(Open(Root, u"new.bin", kCreate, &File), EFI_SUCCESS);
  std::vector<UINT8> Data(Space.FreeSpace, 0x5A);
  UINTN Size = Data.size() - 100;  // the last block is part filled
  ASSERT_EQ(File->Write(File, &Size, Data.data()), EFI_SUCCESS);
  Size = 100;
  ASSERT_EQ(File->Write(File, &Size, Data.data()), EFI_SUCCESS);
  Size = 1;
  EXPECT_EQ(File->Write(File, &Size, Data.data()), EFI_VOLUME_FULL);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(fs::file_size(Vol / "new.bin"), Data.size());
  // Growing the file through its record is refused the same way; a
  // rewrite inside it is not a growth.
  std::vector<UINT8> Grown = InfoNamed(File, u"new.bin");
  EFI_FILE_INFO Header = StorageTest::Header(Grown);
  Header.FileSize += 512;
  std::memcpy(Grown.data(), &Header, SIZE_OF_EFI_FILE_INFO);
  EXPECT_EQ(SetInfo(File, Grown), EFI_VOLUME_FULL);
  ASSERT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  Size = 10;
  EXPECT_EQ(File->Write(File, &Size, Data.data()), EFI_SUCCESS);
  File->Close(File);
  Info = GetInfo(Root, &gSystemInfo);
  std::memcpy(&Space, Info.data(), SIZE_OF_EFI_FILE_SYSTEM_INFO);
  EXPECT_EQ(Space.FreeSpace, 0u);
}

TEST(StorageFolderSpec, ReadsTheWordsOfAFolder) {
  struct Case {
    std::string Spec;
    bool Ok;
    std::string Dir;
    bool ReadOnly;
    UINT64 Capacity;
    std::u16string Label;
  };
  const Case Cases[] = {
      {"/x/dir", true, "/x/dir", false, 0, u""},
      {"/x/dir,ro", true, "/x/dir", true, 0, u""},
      {"/x/dir,size=4096,label=A\"B^", true, "/x/dir", false, 4096, u"A\"B^"},
      {"/x/dir,size=0x1000,ro", true, "/x/dir", true, 4096, u""},
      {"/x/dir,size=0", false, "", false, 0, u""},
      {"/x/dir,size=-5", false, "", false, 0, u""},
      {"/x/dir,size=12k", false, "", false, 0, u""},
      {"/x/dir,bogus", false, "", false, 0, u""},
      {"/x/dir,label=\xc3\xa9", false, "", false, 0, u""},
  };
  for (const Case &C : Cases) {
    std::string Dir, Problem;
    Host::Storage::FolderOptions Options;
    ASSERT_EQ(Host::Storage::ParseFolderSpec(C.Spec, Dir, Options, Problem), C.Ok) << C.Spec;
    if (C.Ok) {
      EXPECT_EQ(Dir, C.Dir) << C.Spec;
      EXPECT_EQ(Options.ReadOnly, C.ReadOnly) << C.Spec;
      EXPECT_EQ(Options.Capacity, C.Capacity) << C.Spec;
      EXPECT_EQ(Options.Label, C.Label) << C.Spec;
    } else {
      EXPECT_FALSE(Problem.empty()) << C.Spec;
    }
  }
  // A folder whose own name holds a comma is taken whole.
  char Template[] = "/tmp/storage-spec-XXXXXX";
  ASSERT_NE(mkdtemp(Template), nullptr);
  const std::string Comma = std::string(Template) + "/a,ro";
  fs::create_directory(Comma);
  std::string Dir, Problem;
  Host::Storage::FolderOptions Options;
  EXPECT_TRUE(Host::Storage::ParseFolderSpec(Comma, Dir, Options, Problem));
  EXPECT_EQ(Dir, Comma);
  EXPECT_FALSE(Options.ReadOnly);
  fs::remove_all(Template);
}

}  // namespace
