// A fake shell for the if command: its protocol opens and lists the files
// of a host folder as "fs0:\name" (the current directory is "fs0:"),
// answers variables from a map and collects standard output. The level-1
// strings are published, so messages read as the user sees them.
#pragma once

#include <Host/Collation.h>
#include <Host/Console.h>
#include <Host/Storage.h>
#include <Library/BaseLib.h>
#include <Library/FileHandleLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLevel1CommandsLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <LibraryTest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace IfTest {

namespace fs = std::filesystem;

// Stands in for the shell by serving its protocol callbacks from a temporary host folder, a
// variable map and an output string. The callbacks get no context argument, so they reach the
// running test's state through one global pointer, which SetUp fills and TearDown clears. SetUp
// builds in dependency order: console, folder, protocols, then the libraries that look those
// protocols up. A test then passes words in through the parameters protocol, and what the command
// prints comes back through the write callback into the output string.
struct FakeShell {
  EFI_HANDLE Folder = nullptr;
  fs::path Dir;
  std::u16string Output;
  std::map<std::u16string, std::u16string> Env;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
};
// Valid only between SetUp and TearDown. Being inline, it is one object shared by every source
// that includes this header.
inline FakeShell *gFake;
inline char gStdOut;  // the address is the standard-output handle

// File handles given out here are EFI_FILE_PROTOCOL pointers underneath. The standard-output
// handle is not, so it must not be passed through this cast.
inline EFI_FILE_HANDLE AsFile(SHELL_FILE_HANDLE Handle) { return static_cast<EFI_FILE_HANDLE>(Handle); }

// The path on the folder of a shell name: "fs0:\x", "fs0:x", "\x" and "x"
// all name \x.
inline std::u16string OnFolder(std::u16string Name) {
  if (Name.rfind(u"fs0:", 0) == 0) {
    Name = Name.substr(4);
  }
  // The empty test comes first because a bare "fs0:" has nothing left after the prefix is cut; it
  // becomes "\", the root.
  if (Name.empty() || Name[0] != u'\\') {
    Name = u"\\" + Name;
  }
  return Name;
}

inline EFI_FILE_PROTOCOL *OpenOnFolder(const std::u16string &Path, UINT64 Mode, EFI_STATUS *Status) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  gBS->HandleProtocol(gFake->Folder, (EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume);
  EFI_FILE_PROTOCOL *Root = nullptr;
  *Status = Volume->OpenVolume(Volume, &Root);
  if (EFI_ERROR(*Status)) {
    return nullptr;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  *Status = Root->Open(Root, &File, (CHAR16 *)Path.c_str(), Mode, 0);
  // Closed before the status is looked at, so the root is released whether or not the open
  // succeeded.
  Root->Close(Root);
  return EFI_ERROR(*Status) ? nullptr : File;
}

inline EFI_STATUS EFIAPI FakeOpenFileByName(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode) {
  EFI_STATUS Status = EFI_SUCCESS;
  std::u16string Name(FileName);
  // A colon without the leading "fs0:" means another volume: "fs1:\a.txt" is refused here instead
  // of being looked up in the folder.
  if (Name.find(u':') != std::u16string::npos && Name.rfind(u"fs0:", 0) != 0) {
    return EFI_NOT_FOUND;
  }
  *FileHandle = OpenOnFolder(OnFolder(Name), OpenMode, &Status);
  return Status;
}

// Widens char by char, which is right for ASCII names such as those the fixture creates.
inline std::u16string Wide(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

// Patterns name files in the folder's root only, which is all the tests
// need.
inline EFI_STATUS EFIAPI FakeOpenFileList(CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **FileList) {
  // OnFolder guarantees a leading backslash, so cutting one character is valid: "fs0:\*.txt"
  // becomes "*.txt". *FileList must already point to an initialised list head, because matches are
  // appended to it. With no match the list is left as it was and the call still succeeds.
  std::u16string Pattern = OnFolder(Path).substr(1);
  for (const auto &Entry : fs::directory_iterator(gFake->Dir)) {
    std::u16string Name = Wide(Entry.path().filename().string());
    if (!Host::Collation::MetaiMatch(Name.c_str(), Pattern.c_str())) {
      continue;
    }
    EFI_STATUS Status = EFI_SUCCESS;
    auto *Info = (EFI_SHELL_FILE_INFO *)PoolAllocZero(sizeof(EFI_SHELL_FILE_INFO));
    // A file that fails to open is still listed, with a null handle and the failure in Status; its
    // Info is then null too.
    Info->Handle = OpenOnFolder(u"\\" + Name, OpenMode, &Status);
    Info->Status = Status;
    std::u16string Full = u"fs0:\\" + Name;
    Info->FullName = (CHAR16 *)PoolAllocCopy((Full.size() + 1) * 2, Full.c_str());
    Info->FileName = (CHAR16 *)PoolAllocCopy((Name.size() + 1) * 2, Name.c_str());
    Info->Info = Info->Handle != nullptr ? EfiFileGetInfo(AsFile(Info->Handle)) : nullptr;
    LinkAtListBack(&(*FileList)->Link, &Info->Link);
  }
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI FakeFreeFileList(EFI_SHELL_FILE_INFO **FileList) {
  LIST_LINK *Head = &(*FileList)->Link;
  // The head is itself an allocated entry that carries no file, so the loop frees only the entries
  // linked to it and the head goes last.
  while (!IsListEmpty(Head)) {
    auto *Info = BASE_CR(GetFirstNode(Head), EFI_SHELL_FILE_INFO, Link);
    UnlinkListEntry(&Info->Link);
    if (Info->Handle != nullptr) {
      EfiFileClose(AsFile(Info->Handle));
    }
    PoolFree((VOID *)Info->FullName);
    PoolFree((VOID *)Info->FileName);
    if (Info->Info != nullptr) {
      PoolFree(Info->Info);
    }
    PoolFree(Info);
  }
  PoolFree(*FileList);
  *FileList = nullptr;
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI FakeRemoveDup(EFI_SHELL_FILE_INFO **) { return EFI_SUCCESS; }

inline const CHAR16 *EFIAPI FakeGetEnv(const CHAR16 *Name) {
  // Name must not be null, since a string key is built from it. The text returned belongs to the
  // map and lasts only until that variable is changed or removed.
  auto Found = gFake->Env.find(Name);
  return Found != gFake->Env.end() ? Found->second.c_str() : nullptr;
}

inline EFI_STATUS EFIAPI FakeClose(SHELL_FILE_HANDLE H) { return EfiFileClose(AsFile(H)); }
inline EFI_STATUS EFIAPI FakeRead(SHELL_FILE_HANDLE H, UINTN *Size, VOID *Buffer) {
  return EfiFileRead(AsFile(H), Size, Buffer);
}
inline EFI_STATUS EFIAPI FakeWrite(SHELL_FILE_HANDLE H, UINTN *Size, VOID *Buffer) {
  if (H != &gStdOut) {
    return EfiFileWrite(AsFile(H), Size, Buffer);
  }
  // Size counts bytes, so 10 bytes append 5 characters. It is left unchanged, which reports the
  // whole buffer as written.
  gFake->Output.append(static_cast<const char16_t *>(Buffer), *Size / sizeof(CHAR16));
  return EFI_SUCCESS;
}
inline EFI_FILE_INFO *EFIAPI FakeGetInfo(SHELL_FILE_HANDLE H) { return EfiFileGetInfo(AsFile(H)); }
inline EFI_STATUS EFIAPI FakeGetSize(SHELL_FILE_HANDLE H, UINT64 *S) { return EfiFileGetSize(AsFile(H), S); }
inline EFI_STATUS EFIAPI FakeGetPosition(SHELL_FILE_HANDLE H, UINT64 *P) { return EfiFileGetPosition(AsFile(H), P); }
inline EFI_STATUS EFIAPI FakeSetPosition(SHELL_FILE_HANDLE H, UINT64 P) { return EfiFileSetPosition(AsFile(H), P); }

// Words split at blanks, as the shell hands them to a command; the vector
// keeps them alive.
struct Words {
  explicit Words(const std::u16string &Line) {
    size_t At = 0;
    while (At < Line.size()) {
      size_t Blank = Line.find(u' ', At);
      if (Blank == std::u16string::npos) {
        Blank = Line.size();
      }
      // Skips empty words from repeated blanks: in "a  b" the second search starts at 2 and finds
      // a blank at 2, so nothing is added.
      if (Blank > At) {
        Texts.push_back(Line.substr(At, Blank - At));
      }
      At = Blank + 1;
    }
    // Pointers are taken only after the last push_back, because a growing vector may move its
    // strings and short ones keep their characters inside the object.
    for (std::u16string &Text : Texts) {
      Argv.push_back(Text.data());
    }
    Argv.push_back(nullptr);
  }
  CHAR16 **Data() { return Argv.data(); }
  UINTN Count() const { return Texts.size(); }

  std::vector<std::u16string> Texts;
  std::vector<CHAR16 *> Argv;
};

class IfFixture : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    gFake = &Fake;
    Host::Console::ConsoleOptions Console;
    Console.KeysGiven = true;
    Console.Output = Host::Console::Terminal::No;
    Console.Out = [](std::string_view) {};
    Console.Err = [](std::string_view) {};
    std::string Problem;
    ASSERT_TRUE(Host::Console::Init(Console, Problem)) << Problem;
    Fake.Dir = fs::temp_directory_path() / ("ifcmd-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left behind.
    fs::remove_all(Fake.Dir);
    fs::create_directories(Fake.Dir / "sub");
    fs::create_directories(Fake.Dir / "bin");
    Write("a.txt", "text\n");
    Write("bin/tool.efi", "MZ");
    Fake.Folder = Host::Storage::AddFolder(Fake.Dir.string(), Problem);
    ASSERT_NE(Fake.Folder, nullptr) << Problem;
    Fake.Env[u"cwd"] = u"fs0:";
    Fake.Env[u"path"] = u"fs0:\\bin";

    Protocol = EFI_SHELL_PROTOCOL{};
    Protocol.OpenFileByName = FakeOpenFileByName;
    Protocol.OpenFileList = FakeOpenFileList;
    Protocol.FreeFileList = FakeFreeFileList;
    Protocol.RemoveDupInFileList = FakeRemoveDup;
    Protocol.GetEnv = FakeGetEnv;
    Protocol.CloseFile = FakeClose;
    Protocol.ReadFile = FakeRead;
    Protocol.WriteFile = FakeWrite;
    Protocol.GetFileInfo = FakeGetInfo;
    Protocol.GetFileSize = FakeGetSize;
    Protocol.GetFilePosition = FakeGetPosition;
    Protocol.SetFilePosition = FakeSetPosition;
    Protocol.MajorVersion = SHELL_MAJOR_VERSION;
    Protocol.MinorVersion = SHELL_MINOR_VERSION;
    Fake.Parameters.StdOut = &gStdOut;
    // A null handle makes the first install create one; the second adds its protocol to that same
    // handle.
    Image = nullptr;
    ASSERT_EQ(
        gBS->InstallProtocolInterface(&Image, (EFI_GUID *)&gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE, &Protocol),
        EFI_SUCCESS);
    ASSERT_EQ(gBS->InstallProtocolInterface(&Image, (EFI_GUID *)&gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Fake.Parameters),
              EFI_SUCCESS);
    gImageHandle = Image;
    // Drops protocol pointers the library may still hold, so that the lookup below finds this
    // test's instances.
    ShellLibClearProtocols();
    ASSERT_EQ(ShellLibLocateProtocols(), EFI_SUCCESS);
    ASSERT_EQ(HiiLibLocateProtocols(), EFI_SUCCESS);
    ASSERT_EQ(ShellCommandLibSetUp(), EFI_SUCCESS);
    ASSERT_EQ(ShellLevel1CommandsRegister(Image), EFI_SUCCESS);
    // Counted last, so blocks the set-up itself keeps are not taken for leaks of the command.
    Baseline = Host::Memory::Outstanding().size();
  }
  void TearDown() override {
    // Has to run before the libraries are shut down, as blocks they free would upset the count.
    // EXPECT lets the clean-up go on after a mismatch.
    EXPECT_EQ(Host::Memory::Outstanding().size(), Baseline) << "pool leaked";
    ShellLevel1CommandsUnregister();
    ShellCommandLibTearDown();
    ShellLibReleaseProtocols(Image);
    ShellLibClearProtocols();
    gImageHandle = nullptr;
    gFake = nullptr;
    fs::remove_all(Fake.Dir);
    // The shutdown may have changed the count, so the baseline is taken afresh before the base
    // class finishes.
    Baseline = Host::Memory::Outstanding().size();
    LibraryTest::TearDown();
  }

  void Write(const std::string &Name, const std::string &Bytes) {
    std::ofstream(Fake.Dir / Name, std::ios::binary) << Bytes;
  }
  // What the command printed since the last call.
  std::u16string TakeOutput() {
    std::u16string Text = Fake.Output;
    Fake.Output.clear();
    return Text;
  }

  FakeShell Fake;
  EFI_SHELL_PROTOCOL Protocol = {};
  EFI_HANDLE Image = nullptr;
};

// "0x" and the value in upper-case hexadecimal, as the shell writes
// statuses.
inline std::u16string HexText(UINT64 Value) {
  static const char16_t Digits[] = u"0123456789ABCDEF";
  std::u16string Text;
  // Digits come out lowest first and are inserted at the front: 0x1F gives "F", then "1F". The
  // body runs at least once, so 0 becomes "0x0" and not a bare "0x".
  do {
    Text.insert(Text.begin(), Digits[Value & 0xF]);
    Value >>= 4;
  } while (Value != 0);
  return u"0x" + Text;
}

}  // namespace IfTest
