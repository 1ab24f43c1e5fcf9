// A volume over a small host tree, used through the protocol tables only,
// with a folder beside it that images must never reach.
//
//   <base>/vol/            the volume
//     Readme.TXT           "hello world"
//     Docs/Guide.md        "guide"
//     Docs/Sub/
//     ro.txt               "locked", mode 0444
//     escape -> <base>/outside         (link to a folder outside)
//     secret -> <base>/outside/secret.txt
//     inside -> Docs                   (link within: still not shown)
//     bad:name, "\xff.bin"             (names FAT or UCS-2 cannot hold)
//   <base>/outside/secret.txt          "secret"
#pragma once

#include "Volume.h"

#include <Guid/Guids.h>
#include <Protocol/SimpleFileSystem.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace StorageTesting {

namespace fs = std::filesystem;

// Builds a fresh host tree in a temporary folder for each test, mounts it as a volume and drives
// that volume through its protocol tables. SetUp writes the tree before MakeVolume mounts it, and
// TearDown drops the volume before it deletes the tree. A test may call MakeVolume again for other
// options or a remount: the host files stay, while Root is replaced. File records travel as byte
// vectors, which GetInfo fetches, Header and NameIn take apart, and InfoNamed and SetInfo rebuild
// and send back.
inline EFI_GUID gFileInfo = gEfiFileInfoGuid;
inline EFI_GUID gSystemInfo = gEfiFileSystemInfoGuid;
inline EFI_GUID gLabelInfo = gEfiFileSystemVolumeLabelInfoIdGuid;

constexpr UINT64 kRead = EFI_FILE_MODE_READ;
constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
// UEFI accepts the create bit only together with read and write.
constexpr UINT64 kCreate = kReadWrite | EFI_FILE_MODE_CREATE;

inline void WriteHostFile(const fs::path &Path, const std::string &Text) {
  // The temporary stream closes at the end of the statement, so the bytes are on the host before
  // the next step looks at the file.
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Text;
}

inline std::string ReadHostFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char Template[] = "/tmp/storage-test-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Base = Template;
    Vol = Base / "vol";
    Outside = Base / "outside";
    fs::create_directories(Vol / "Docs" / "Sub");
    fs::create_directories(Outside);
    WriteHostFile(Vol / "Readme.TXT", "hello world");
    WriteHostFile(Vol / "Docs" / "Guide.md", "guide");
    WriteHostFile(Vol / "ro.txt", "locked");
    // Comes after the write, since mode 0444 would stop an ordinary user from opening the file to
    // fill it.
    chmod((Vol / "ro.txt").c_str(), 0444);
    WriteHostFile(Outside / "secret.txt", "secret");
    fs::create_directory_symlink(Outside, Vol / "escape");
    fs::create_symlink(Outside / "secret.txt", Vol / "secret");
    // A relative target is resolved from the link's own folder, so this leads to vol/Docs.
    fs::create_directory_symlink("Docs", Vol / "inside");
    WriteHostFile(Vol / "bad:name", "x");
    WriteHostFile(Vol / "\xff.bin", "x");
    MakeVolume({});
  }

  void TearDown() override {
    Volume.reset();
    fs::remove_all(Base);
  }

  void MakeVolume(const Host::Storage::FolderOptions &Options) {
    // Destroys the old volume first; the assignment below alone would have two volumes over one
    // folder for a moment.
    Volume.reset();
    std::string Problem;
    Volume = Host::Storage::VolumeCreate(Vol.string(), 0, Options, Problem);
    ASSERT_NE(Volume, nullptr) << Problem;
    ASSERT_EQ(Volume->Protocol.OpenVolume(&Volume->Protocol, &Root), EFI_SUCCESS);
  }

  // Out is cleared first, so a failed open that leaves it alone yields null and not a stale
  // handle.
  EFI_STATUS Open(EFI_FILE_PROTOCOL *From, const char16_t *Path, UINT64 Mode,
                  EFI_FILE_PROTOCOL **Out, UINT64 Attributes = 0) {
    *Out = nullptr;
    return From->Open(From, Out, (CHAR16 *)Path, Mode, Attributes);
  }

  // Opens for reading, or fails the test.
  EFI_FILE_PROTOCOL *Must(const char16_t *Path, UINT64 Mode = kRead,
                          EFI_FILE_PROTOCOL *From = nullptr) {
    EFI_FILE_PROTOCOL *Handle = nullptr;
    EFI_STATUS Status = Open(From != nullptr ? From : Root, Path, Mode, &Handle);
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded and the
    // caller still gets Handle back.
    EXPECT_EQ(Status, EFI_SUCCESS) << "opening " << fs::path(std::u16string(Path)).string();
    return Handle;
  }

  // Makes one Read from the handle's current position, so at most 4096 bytes come back. Size goes
  // in as the buffer's capacity and comes out as the bytes read: 11 for "hello world".
  static std::string ReadAll(EFI_FILE_PROTOCOL *File) {
    char Buffer[4096];
    UINTN Size = sizeof(Buffer);
    EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
    return std::string(Buffer, Size);
  }

  static std::vector<UINT8> GetInfo(EFI_FILE_PROTOCOL *File, EFI_GUID *Type) {
    UINTN Size = 0;
    // The first call offers no room, so that the volume reports the size needed; the second call
    // fills a buffer of just that size.
    EXPECT_EQ(File->GetInfo(File, Type, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<UINT8> Info(Size);
    EXPECT_EQ(File->GetInfo(File, Type, &Size, Info.data()), EFI_SUCCESS);
    EXPECT_EQ(Size, Info.size());
    return Info;
  }

  static EFI_FILE_INFO Header(const std::vector<UINT8> &Info) {
    EFI_FILE_INFO Out{};
    // Copies only the fixed part, leaving the variable-length name behind. Info must hold at least
    // that many bytes.
    std::memcpy(&Out, Info.data(), SIZE_OF_EFI_FILE_INFO);
    return Out;
  }

  static std::u16string NameIn(const std::vector<UINT8> &Info, size_t Offset) {
    // Offset must not exceed the record's size, or the subtraction wraps. A 90-byte record with
    // its name at 80 gives 5 units, "Docs" and its NUL, and the NUL is cut off below.
    std::u16string Name((Info.size() - Offset) / 2, u'\0');
    std::memcpy(Name.data(), Info.data() + Offset, Name.size() * 2);
    return Name.substr(0, Name.find(u'\0'));
  }

  static std::u16string NameOf(EFI_FILE_PROTOCOL *File) {
    return NameIn(GetInfo(File, &gFileInfo), SIZE_OF_EFI_FILE_INFO);
  }

  // An EFI_FILE_INFO to give SetInfo: the file's own, with another name.
  static std::vector<UINT8> InfoNamed(EFI_FILE_PROTOCOL *File, const std::u16string &Name) {
    std::vector<UINT8> Info = GetInfo(File, &gFileInfo);
    Info.resize(SIZE_OF_EFI_FILE_INFO);
    // Counts the NUL too: "Docs" takes (4 + 1) * 2 = 10 bytes.
    size_t Bytes = (Name.size() + 1) * 2;
    Info.resize(SIZE_OF_EFI_FILE_INFO + Bytes);
    std::memcpy(Info.data() + SIZE_OF_EFI_FILE_INFO, Name.c_str(), Bytes);
    // The record's first field is its own total size, which must follow the new name's length.
    UINT64 Size = Info.size();
    std::memcpy(Info.data(), &Size, sizeof(Size));
    return Info;
  }

  static EFI_STATUS SetInfo(EFI_FILE_PROTOCOL *File, std::vector<UINT8> Info) {
    return File->SetInfo(File, &gFileInfo, Info.size(), Info.data());
  }

  // Names in one pass over a directory handle.
  static std::vector<std::u16string> List(EFI_FILE_PROTOCOL *Dir) {
    std::vector<std::u16string> Names;
    for (;;) {
      UINT8 Buffer[1024];
      // Read overwrites Size with the entry's length, so the capacity is set again on each pass. A
      // length of 0 marks the end of the directory.
      UINTN Size = sizeof(Buffer);
      EXPECT_EQ(Dir->Read(Dir, &Size, Buffer), EFI_SUCCESS);
      if (Size == 0) {
        return Names;
      }
      Names.push_back(NameIn(std::vector<UINT8>(Buffer, Buffer + Size), SIZE_OF_EFI_FILE_INFO));
    }
  }

  fs::path Base, Vol, Outside;
  std::unique_ptr<Host::Storage::Volume> Volume;
  EFI_FILE_PROTOCOL *Root = nullptr;
};

}  // namespace StorageTesting
