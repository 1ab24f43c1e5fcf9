// A fresh host platform with its console, a host folder as a file system, a
// stand-in shell protocol whose file calls go to the file's own members (and
// are counted), and the environment list emptied around every test.
#pragma once

#include <gtest/gtest.h>

#include <Host/Console.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Host/Runtime.h>
#include <Host/Storage.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ShellEnvStore.h"
#include "ShellStdFiles.h"

using Bytes = std::vector<UINT8>;

// Low byte first, as the file members store characters, and without a terminator: U+0141 becomes
// 41 01. A 0 inside the text is kept, since the length comes from the string object.
inline Bytes BytesOf(const std::u16string &Text) {
  Bytes Out;
  for (char16_t Unit : Text) {
    Out.push_back(UINT8(Unit & 0xFF));
    Out.push_back(UINT8(Unit >> 8));
  }
  return Out;
}

// The suites are aliases of this one class, so the pool checks in TearDown apply to each of them.
// A test must close or delete what it creates, and switch off allocation failures it has set
// before it goes on.
class StdFilesTest : public ::testing::Test {
 protected:
  // Shell protocol calls the objects made, by member.
  static inline int Reads = 0, Writes = 0, Sizes = 0, Positions = 0;

  // The protocol calls its members through plain function pointers without an object, so these
  // functions and their counters have to be static. SetUp sets the counters to 0, or they would
  // run on from one test to the next.
  static EFI_STATUS EFIAPI FakeReadFile(SHELL_FILE_HANDLE File, UINTN *Size, VOID *Buffer) {
    Reads++;
    auto *F = (EFI_FILE_PROTOCOL *)File;
    return F->Read(F, Size, Buffer);
  }
  static EFI_STATUS EFIAPI FakeWriteFile(SHELL_FILE_HANDLE File, UINTN *Size, VOID *Buffer) {
    Writes++;
    auto *F = (EFI_FILE_PROTOCOL *)File;
    return F->Write(F, Size, Buffer);
  }
  // Asks twice: first with size 0 to learn the size, then with a buffer of that size. On failure
  // *Size is left alone.
  static EFI_STATUS EFIAPI FakeGetFileSize(SHELL_FILE_HANDLE File, UINT64 *Size) {
    Sizes++;
    auto *F = (EFI_FILE_PROTOCOL *)File;
    UINTN InfoSize = 0;
    EFI_STATUS Status = F->GetInfo(F, (EFI_GUID *)&gEfiFileInfoGuid, &InfoSize, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      // A success here would mean that no size was given, so it is turned into an error and not
      // passed on as a good result.
      return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
    }
    // Elements of 8 bytes give the alignment EFI_FILE_INFO needs. 88 bytes make 12 elements, 96
    // bytes; the extra one covers sizes that are no multiple of 8.
    std::vector<UINT64> Info(InfoSize / 8 + 1);
    Status = F->GetInfo(F, (EFI_GUID *)&gEfiFileInfoGuid, &InfoSize, Info.data());
    if (!EFI_ERROR(Status)) {
      *Size = ((EFI_FILE_INFO *)Info.data())->FileSize;
    }
    return Status;
  }
  static EFI_STATUS EFIAPI FakeGetFilePosition(SHELL_FILE_HANDLE File, UINT64 *Position) {
    Positions++;
    auto *F = (EFI_FILE_PROTOCOL *)File;
    return F->GetPosition(F, Position);
  }

  // The host platform has to run before the global tables are taken from it, and those before the
  // volume is opened. When an ASSERT fails here, the test body is skipped but TearDown still runs,
  // so it must cope with a half-finished setup.
  void SetUp() override {
    Host::ResetPlatform();
    Host::StartPlatform();
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    Host::Console::ConsoleOptions Options = Host::Console::QuietOptions();
    std::string Problem;
    ASSERT_TRUE(Host::Console::Init(Options, Problem)) << Problem;
    gST = Host::SystemTable();
    gBS = gST->BootServices;
    gRT = gST->RuntimeServices;
    Reads = Writes = Sizes = Positions = 0;
    // Members not set below stay null, so an object that starts to use another shell call stops
    // the test at once.
    Shell = {};
    Shell.ReadFile = FakeReadFile;
    Shell.WriteFile = FakeWriteFile;
    Shell.GetFileSize = FakeGetFileSize;
    Shell.GetFilePosition = FakeGetFilePosition;
    gEfiShellProtocol = &Shell;
    ShellStdFilesBind(nullptr);
    InitEmptyList(&ShellEnvList);
    // The process number keeps runs at the same time apart. A folder left by an earlier process
    // with the same number is removed first.
    Dir = std::filesystem::temp_directory_path() / ("stdfiles-" + std::to_string(::getpid()));
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    ASSERT_NE(Folder = Host::Storage::AddFolder(Dir.string(), Problem), nullptr) << Problem;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(Folder, (EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume),
              EFI_SUCCESS);
    ASSERT_EQ(Volume->OpenVolume(Volume, &Root), EFI_SUCCESS);
    // Counted last, so that what the platform, the folder and the open root hold is not taken for
    // a leak of the test.
    Baseline = Host::Memory::Outstanding().size();
  }

  void TearDown() override {
    // The list's nodes come from the pool and outlive the files that made them, so they must go
    // before the count.
    ShellEnvListFree(&ShellEnvList);
    EXPECT_EQ(Host::Memory::Outstanding().size(), Baseline) << "pool leaked";
    EXPECT_EQ(Host::Memory::BadFreeCount(), 0u);
    // Closed only after the count, because Baseline was taken with the root open; closing it
    // earlier could hide a leak.
    if (Root != nullptr) {
      Root->Close(Root);
      Root = nullptr;
    }
    ShellStdFilesBind(nullptr);
    gEfiShellProtocol = nullptr;
    std::filesystem::remove_all(Dir);
    Host::ResetPlatform();
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
  }

  // A file of the host folder, opened (and created) for reading and writing.
  EFI_FILE_PROTOCOL *OpenHostFile(const std::u16string &Name) {
    // When opening fails this stays null, and the wrapper made from it is null as well, so the
    // caller's ASSERT ends the test. The create flag leaves an existing file's contents as they
    // are.
    EFI_FILE_PROTOCOL *File = nullptr;
    EXPECT_EQ(Root->Open(Root, &File, (CHAR16 *)Name.c_str(),
                         EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0),
              EFI_SUCCESS);
    return File;
  }
  void WriteHost(const std::string &Name, const Bytes &Data) {
    // Binary mode keeps CR and LF as given. The stream is closed on return, so the data is there
    // when the file is opened next.
    std::ofstream Out(Dir / Name, std::ios::binary);
    Out.write((const char *)Data.data(), std::streamsize(Data.size()));
  }
  Bytes ReadHost(const std::string &Name) {
    // A missing file gives no bytes and no error.
    std::ifstream In(Dir / Name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }

  // Reads File to its end in pieces of Piece bytes.
  static Bytes ReadAll(EFI_FILE_PROTOCOL *File, UINTN Piece, int Limit = 1000) {
    // Starts at the current position, so a caller that has just written must go back first. The
    // end is a successful read of size 0; an error is recorded and ends the loop with what was
    // read so far. Limit keeps a file that never ends from hanging the run.
    Bytes Out;
    std::vector<UINT8> Buffer(Piece);
    for (int Round = 0; Round < Limit; Round++) {
      UINTN Size = Piece;
      EFI_STATUS Status = File->Read(File, &Size, Buffer.data());
      EXPECT_EQ(Status, EFI_SUCCESS);
      if (EFI_ERROR(Status) || Size == 0) {
        return Out;
      }
      Out.insert(Out.end(), Buffer.begin(), Buffer.begin() + Size);
    }
    ADD_FAILURE() << "no end after " << Limit << " reads";
    return Out;
  }

  static EFI_STATUS Write(EFI_FILE_PROTOCOL *File, const Bytes &Data) {
    // The size that comes back is dropped here; tests that check it call the member themselves.
    UINTN Size = Data.size();
    return File->Write(File, &Size, (VOID *)Data.data());
  }

  // The value and attributes of a shell variable in the store; false when
  // there is none.
  static bool StoreValue(const std::u16string &Name, Bytes &Value, UINT32 &Attributes) {
    // A first call without a buffer gets the size. A status other than EFI_BUFFER_TOO_SMALL counts
    // as no variable.
    UINTN Size = 0;
    EFI_STATUS Status =
        gRT->GetVariable((CHAR16 *)Name.c_str(), (EFI_GUID *)&gShellVariableGuid, &Attributes, &Size, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return false;
    }
    Value.assign(Size, 0);
    return gRT->GetVariable((CHAR16 *)Name.c_str(), (EFI_GUID *)&gShellVariableGuid, &Attributes, &Size,
                            Value.data()) == EFI_SUCCESS;
  }
  static void StoreSet(const std::u16string &Name, const std::u16string &Value, UINT32 Attributes) {
    // Stores the characters without a terminator and leaves the Shell's list alone, so a test can
    // begin with a variable only the store knows. A failed ASSERT leaves this function but not the
    // test that called it.
    ASSERT_EQ(gRT->SetVariable((CHAR16 *)Name.c_str(), (EFI_GUID *)&gShellVariableGuid, Attributes,
                               Value.size() * 2, (VOID *)Value.data()),
              EFI_SUCCESS);
  }
  static std::u16string ListValue(const std::u16string &Name) {
    SHELL_ENV_NODE *Node = ShellEnvListFind(&ShellEnvList, Name.c_str());
    // The text is copied, so it stays valid when the node is replaced. "(none)" keeps a missing
    // variable apart from an empty one.
    return Node == nullptr ? u"(none)" : std::u16string(Node->Value);
  }

  // gEfiShellProtocol points at this member, so TearDown must clear that pointer before the
  // fixture goes away.
  EFI_SHELL_PROTOCOL Shell = {};
  std::filesystem::path Dir;
  EFI_HANDLE Folder = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  size_t Baseline = 0;
};
