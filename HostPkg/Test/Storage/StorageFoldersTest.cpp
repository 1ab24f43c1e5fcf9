// Folders installed in the protocol database, as images find them.
#include "Volume.h"

#include <Host/Platform.h>
#include <Host/Services.h>
#include <Host/Storage.h>
#include <Protocol/DevicePath.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Checks that host folders added through AddFolder can be found and used by way of boot services
// alone. The first test adds two folders, reads a file through the second one's file system,
// follows its device path back to the same handle, then resets storage and expects no file system
// to be left. The second test expects a missing folder to leave nothing in the database. Both rely
// on the fixture to start from an empty database, which is shared by the whole process.
EFI_GUID gFs = gEfiSimpleFileSystemProtocolGuid;
EFI_GUID gDp = gEfiDevicePathProtocolGuid;

class StorageFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // Storage is reset before the core, while the database its folders are installed in still
    // stands.
    Host::Storage::Reset();
    Host::Core::Reset();
    char Template[] = "/tmp/storage-folders-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Base = Template;
    fs::create_directories(Base / "a");
    fs::create_directories(Base / "b");
    std::ofstream(Base / "b" / "Hello.txt") << "from b";
  }
  void TearDown() override {
    Host::Storage::Reset();
    Host::Core::Reset();
    fs::remove_all(Base);
  }
  fs::path Base;
};

TEST_F(StorageFolders, EachFolderIsAFileSystemOnItsOwnDisk) {
  std::string Problem;
  EFI_HANDLE A = Host::Storage::AddFolder((Base / "a").string(), Problem);
  EFI_HANDLE B = Host::Storage::AddFolder((Base / "b").string(), Problem);
  ASSERT_NE(A, nullptr) << Problem;
  ASSERT_NE(B, nullptr) << Problem;
  ASSERT_NE(A, B);

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
  ASSERT_EQ(Host::Bs::HandleProtocol(B, &gFs, (VOID **)&Fs), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Root = nullptr;
  ASSERT_EQ(Fs->OpenVolume(Fs, &Root), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *File = nullptr;
  // The host file is Hello.txt, so this open succeeds only if names match without regard to case.
  ASSERT_EQ(Root->Open(Root, &File, (CHAR16 *)u"hello.TXT", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  char Text[16];
  UINTN Size = sizeof(Text);
  ASSERT_EQ(File->Read(File, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(std::string(Text, Size), "from b");
  File->Close(File);
  Root->Close(Root);

  // The second folder sits on SATA port 1, and a device path leads to it.
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  ASSERT_EQ(Host::Bs::HandleProtocol(B, &gDp, (VOID **)&Path), EFI_SUCCESS);
  SATA_DEVICE_PATH Sata;
  // Copied out because device path nodes are packed and may lie at an unaligned address.
  std::memcpy(&Sata, (UINT8 *)Path + 18, sizeof(Sata));
  EXPECT_EQ(Sata.Header.SubType, MSG_SATA_DP);
  EXPECT_EQ(Sata.HBAPortNumber, 1);
  // LocateDevicePath moves the pointer it is given past the part it matched, so it gets a copy.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EFI_HANDLE Found = nullptr;
  ASSERT_EQ(Host::Bs::LocateDevicePath(&gFs, &Remaining, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, B);

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(Host::Bs::LocateHandleBuffer(ByProtocol, &gFs, nullptr, &Count, &Handles),
            EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
  // The handle array comes from pool and belongs to the caller.
  Host::Bs::FreePool(Handles);

  // Reset takes them out of the database again.
  Host::Storage::Reset();
  EXPECT_EQ(Host::Bs::LocateHandleBuffer(ByProtocol, &gFs, nullptr, &Count, &Handles),
            EFI_NOT_FOUND);
}

TEST_F(StorageFolders, AFolderThatCannotBeUsedIsNotInstalled) {
  std::string Problem;
  EXPECT_EQ(Host::Storage::AddFolder((Base / "missing").string(), Problem), nullptr);
  // The message must name the folder, so that a user can tell which one was refused.
  EXPECT_NE(Problem.find("missing"), std::string::npos) << Problem;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EXPECT_EQ(Host::Bs::LocateHandleBuffer(ByProtocol, &gFs, nullptr, &Count, &Handles),
            EFI_NOT_FOUND);
}

}  // namespace
