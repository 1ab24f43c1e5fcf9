// A fresh host platform with two host folders: "fs0:" (the current
// directory and the "bin" folder on "path") and the device the Shell was
// loaded from. A stand-in shell protocol opens names on fs0: and hands the
// file members to the files themselves; the command library and the HII
// library are ready, and the help search is bound to the second folder.
#pragma once

#include <LibraryTest.h>

#include <Host/Hii.h>
#include <Host/Storage.h>
#include <Library/DevicePathLib.h>
#include <Library/FileHandleLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ShellHelp.h"

// Gives each help test its own small world: page bytes in either encoding, a temporary folder tree
// served as two volumes, and a shell protocol whose members are static functions. Those functions
// have no object argument, so they reach the running test through Current, which SetUp sets before
// anything can call them. A name goes through OnFs0 to a path on the first folder and through
// OpenOn to a file, with the attempts and the counts of opens and closes recorded on the way.
// SetUp installs and locates the protocol before it binds the help services; TearDown unbinds and
// releases them before it clears Current.
inline std::string Ucs2File(const std::u16string &Text) {
  // The byte order mark of little-endian text, which is why the low byte of each unit goes first:
  // u'A' is written as 41 00.
  std::string Bytes = "\xFF\xFE";
  for (char16_t Unit : Text) {
    Bytes.push_back(char(Unit & 0xFF));
    Bytes.push_back(char(Unit >> 8));
  }
  return Bytes;
}

// Only the low byte of each unit is kept, so the text has to be ASCII: U+0141 would come out as
// "A".
inline std::string AsciiFile(const std::u16string &Text) {
  std::string Bytes;
  for (char16_t Unit : Text) {
    Bytes.push_back(char(Unit));
  }
  return Bytes;
}

// Takes a pool string, or gives "(null)".
inline std::u16string TakeText(CHAR16 *Text) {
  if (Text == nullptr) {
    return u"(null)";
  }
  std::u16string Result(Text);
  PoolFree(Text);
  return Result;
}

class HelpTest : public LibraryTest {
 protected:
  // One test at a time can own this; the callbacks dereference it without a check.
  static inline HelpTest *Current = nullptr;

  // "fs0:\a\b", or a name relative to the current directory, as a path on
  // the first folder; "" when it names another device.
  static std::u16string OnFs0(const CHAR16 *Name) {
    // With the current directory "\work", "ls.man" gives "\work\ls.man", but "fs0:ls.man" gives
    // "\ls.man", taken from the root. "fs1:x" gives "". The prefix is compared by exact case.
    std::u16string Text(Name);
    std::u16string Rest;
    if (Text.rfind(u"fs0:", 0) == 0) {
      Rest = Text.substr(4);
    } else if (Text.find(u':') != std::u16string::npos) {
      return u"";
    } else {
      Rest = Current->CwdPath + u"\\" + Text;
    }
    // Runs of backslashes shrink to one, as joining a directory and a name may double them, and a
    // missing leading one is added at the end.
    std::u16string Clean;
    for (char16_t C : Rest) {
      if (!(C == u'\\' && !Clean.empty() && Clean.back() == u'\\')) {
        Clean.push_back(C);
      }
    }
    return Clean.empty() || Clean[0] != u'\\' ? u"\\" + Clean : Clean;
  }

  // Every failure comes back as nullptr, so callers can't tell a missing file from a missing
  // volume.
  static EFI_FILE_PROTOCOL *OpenOn(EFI_HANDLE Folder, const std::u16string &Path) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Folder, (EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume))) {
      return nullptr;
    }
    EFI_FILE_PROTOCOL *Root = nullptr, *File = nullptr;
    if (EFI_ERROR(Volume->OpenVolume(Volume, &Root))) {
      return nullptr;
    }
    EFI_STATUS Status = Root->Open(Root, &File, (CHAR16 *)Path.c_str(), EFI_FILE_MODE_READ, 0);
    // The root is closed whether or not the open succeeded; the opened file stays usable without
    // it.
    Root->Close(Root);
    return EFI_ERROR(Status) ? nullptr : File;
  }

  static const CHAR16 *EFIAPI FakeGetEnv(const CHAR16 *Name) {
    std::u16string N(Name != nullptr ? Name : u"");
    if (N == u"cwd") {
      // Kept in the fixture because the caller receives a bare pointer, which must outlive this
      // call; it holds until "cwd" is asked for again.
      Current->CwdText = u"fs0:" + Current->CwdPath;
      return Current->CwdText.c_str();
    }
    return N == u"path" ? Current->SearchPath.c_str() : nullptr;
  }
  static EFI_STATUS EFIAPI FakeOpenFileByName(const CHAR16 *Name, SHELL_FILE_HANDLE *Handle, UINT64 Mode) {
    if (Name == nullptr || Handle == nullptr || Mode != EFI_FILE_MODE_READ) {
      return EFI_INVALID_PARAMETER;
    }
    // Recorded before the open, so names that lead to no file are listed as well, while Opens
    // counts successes only.
    Current->OpenedNames.push_back(Name);
    std::u16string Path = OnFs0(Name);
    *Handle = Path.empty() ? nullptr : OpenOn(Current->Fs0, Path);
    Current->Opens += *Handle != nullptr;
    return *Handle != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  static EFI_DEVICE_PATH_PROTOCOL *EFIAPI FakeDevicePathFromFilePath(const CHAR16 *Name) {
    std::u16string Path = OnFs0(Name);
    // No look at the disk is taken: a file that does not exist still gets a path, and the failure
    // shows when the path is used.
    return Path.empty() ? nullptr : BuildFileDevicePath(Current->Fs0, Path.c_str());
  }
  static EFI_STATUS EFIAPI FakeClose(SHELL_FILE_HANDLE H) {
    // Counts closes made through the shell protocol. The root handle closed in OpenOn bypasses
    // this, so Opens and Closes can be compared directly.
    Current->Closes++;
    return EfiFileClose((EFI_FILE_HANDLE)H);
  }
  static EFI_STATUS EFIAPI FakeRead(SHELL_FILE_HANDLE H, UINTN *S, VOID *B) {
    // A shell handle here is the file protocol itself, so a cast is all the forwarding needs.
    return EfiFileRead((EFI_FILE_HANDLE)H, S, B);
  }
  static EFI_STATUS EFIAPI FakeGetPosition(SHELL_FILE_HANDLE H, UINT64 *P) {
    return EfiFileGetPosition((EFI_FILE_HANDLE)H, P);
  }
  static EFI_STATUS EFIAPI FakeSetPosition(SHELL_FILE_HANDLE H, UINT64 P) {
    return EfiFileSetPosition((EFI_FILE_HANDLE)H, P);
  }
  static EFI_FILE_INFO *EFIAPI FakeGetInfo(SHELL_FILE_HANDLE H) { return EfiFileGetInfo((EFI_FILE_HANDLE)H); }
  static EFI_STATUS EFIAPI FakeGetSize(SHELL_FILE_HANDLE H, UINT64 *S) {
    return EfiFileGetSize((EFI_FILE_HANDLE)H, S);
  }

  // The shell's own device: a path of one file node after the folder's.
  static EFI_DEVICE_PATH_PROTOCOL *OwnDevicePath() { return HandleDevicePath(Current->Own); }
  static EFI_STATUS OpenByDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path, SHELL_FILE_HANDLE *Handle, UINT64 Mode,
                                     UINT64) {
    *Handle = nullptr;
    // LocateDevicePath moves this pointer past the part that names the device, so a copy is used
    // and Path stays as given. What remains must be a file node.
    EFI_DEVICE_PATH_PROTOCOL *Rest = (EFI_DEVICE_PATH_PROTOCOL *)Path;
    EFI_HANDLE Device = nullptr;
    if (Mode != EFI_FILE_MODE_READ ||
        EFI_ERROR(gBS->LocateDevicePath((EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid, &Rest, &Device)) ||
        DevicePathType(Rest) != MEDIA_DEVICE_PATH || DevicePathSubType(Rest) != MEDIA_FILEPATH_DP) {
      return EFI_NOT_FOUND;
    }
    // The name follows the node's 4-byte header of type, subtype and length.
    Current->OwnDeviceOpens.push_back((const char16_t *)((const UINT8 *)Rest + 4));
    *Handle = OpenOn(Device, (const char16_t *)((const UINT8 *)Rest + 4));
    Current->Opens += *Handle != nullptr;
    return *Handle != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
  }

  void SetUp() override {
    LibraryTest::SetUp();
    Current = this;
    DevicePathLibConstructor(nullptr, gST);
    ASSERT_EQ(HiiLibLocateProtocols(), EFI_SUCCESS);
    // Cleared so that the set-up below does not start with a collation pointer from an earlier
    // test.
    ShellCollation = nullptr;
    ASSERT_EQ(ShellCommandLibSetUp(), EFI_SUCCESS);

    // The process id keeps test programs running side by side apart; remove_all then clears what
    // an aborted run with the same id left.
    Dir = std::filesystem::temp_directory_path() / ("shellhelp-" + std::to_string(::getpid()));
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir / "fs0" / "work");
    std::filesystem::create_directories(Dir / "fs0" / "bin");
    std::filesystem::create_directories(Dir / "own");
    std::string Problem;
    ASSERT_NE(Fs0 = Host::Storage::AddFolder((Dir / "fs0").string(), Problem), nullptr) << Problem;
    ASSERT_NE(Own = Host::Storage::AddFolder((Dir / "own").string(), Problem), nullptr) << Problem;
    CwdPath = u"\\work";
    SearchPath = u"fs0:\\bin";

    Shell = {};
    Shell.GetEnv = FakeGetEnv;
    Shell.OpenFileByName = FakeOpenFileByName;
    Shell.GetDevicePathFromFilePath = FakeDevicePathFromFilePath;
    Shell.CloseFile = FakeClose;
    Shell.ReadFile = FakeRead;
    Shell.GetFilePosition = FakeGetPosition;
    Shell.SetFilePosition = FakeSetPosition;
    Shell.GetFileInfo = FakeGetInfo;
    Shell.GetFileSize = FakeGetSize;
    ShellHandle = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&ShellHandle, (EFI_GUID *)&gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Shell),
              EFI_SUCCESS);
    // The image search passes gImageHandle to LoadImage as the parent, so it has to be a real
    // handle.
    gImageHandle = ShellHandle;
    // Cleared first so that the locate finds this test's Shell and not a pointer kept from the
    // last one; the assertion below checks it.
    ShellLibClearProtocols();
    ASSERT_EQ(ShellLibLocateProtocols(), EFI_SUCCESS);
    ASSERT_EQ(gEfiShellProtocol, &Shell);
    SHELL_HELP_SERVICES Services = {OwnDevicePath, OpenByDevicePath};
    ShellHelpBind(&Services);
    // Taken last, so that allocations made by the set-up itself are part of the baseline.
    Baseline = Host::Memory::Outstanding().size();
  }

  void TearDown() override {
    // Done first, while the HII library and the platform beneath it are still up.
    for (EFI_HII_HANDLE Handle : Published) {
      HiiUnpublishPackages(Handle);
    }
    ShellHelpBind(nullptr);
    ShellCommandLibTearDown();
    ShellLibReleaseProtocols(ShellHandle);
    ShellLibClearProtocols();
    std::filesystem::remove_all(Dir);
    Current = nullptr;
    LibraryTest::TearDown();
  }

  void WriteFile(const std::string &Relative, const std::string &Bytes) {
    // Binary mode keeps line ends and the byte order mark as given. The stream closes with the
    // statement, so the bytes are written before the code under test opens the file.
    std::ofstream(Dir / Relative, std::ios::binary) << Bytes;
  }

  // Publishes one string package of the given strings (ids from 1; an
  // empty text leaves its id out) and keeps its handle for the tear-down.
  EFI_HII_HANDLE Publish(const std::vector<std::u16string> &Texts) {
    Host::Hii::StringPackage Package;
    Package.Language = "en-US";
    Package.LanguageWindow.assign(16, u'\0');
    EFI_STRING_ID Id = 1;
    for (const std::u16string &Text : Texts) {
      if (!Text.empty()) {
        Package.Strings[Id] = Text;
      }
      // Advances for an empty text too: {"a", "", "c"} gives ids 1 and 3 with LastId 3. A walk
      // over the strings that stops at a missing id then never reaches "c".
      Package.LastId = Id++;
    }
    std::vector<UINT8> Bytes = Host::Hii::EncodeStringPackage(Package);
    std::vector<UINT8> Array(4);
    // The leading length counts its own 4 bytes: a 100-byte package is announced as 104.
    UINT32 Length = (UINT32)(Bytes.size() + 4);
    std::memcpy(Array.data(), &Length, 4);
    Array.insert(Array.end(), Bytes.begin(), Bytes.end());
    constexpr EFI_GUID kGuid = {0x3D1C5E7A, 0x42B0, 0x4C6E, {0x9F, 0x11, 0x5A, 0x6B, 0x7C, 0x8D, 0x9E, 0x0F}};
    // The typed null ends the list of package arrays.
    EFI_HII_HANDLE Handle = HiiPublishPackages(&kGuid, nullptr, Array.data(), (const UINT8 *)nullptr);
    EXPECT_NE(Handle, nullptr);
    Published.push_back(Handle);
    return Handle;
  }

  // GetHelpText's answer as a string, "(null)" without text.
  std::u16string Help(const CHAR16 *Command, const CHAR16 *Sections, EFI_STATUS Expected) {
    // A deliberately bad pointer: if the call left it unset, TakeText would fail on it, where a
    // null start would pass as "(null)".
    CHAR16 *Text = reinterpret_cast<CHAR16 *>(1);
    EXPECT_EQ(EfiShellGetHelpText(Command, Sections, &Text), Expected) << AsciiFile(Command);
    return TakeText(Text);
  }

  // Installed by address, so it has to live as long as the fixture.
  EFI_SHELL_PROTOCOL Shell = {};
  EFI_HANDLE ShellHandle = nullptr;
  EFI_HANDLE Fs0 = nullptr;
  EFI_HANDLE Own = nullptr;
  std::filesystem::path Dir;
  std::u16string CwdPath, CwdText, SearchPath;
  std::vector<std::u16string> OpenedNames;
  std::vector<std::u16string> OwnDeviceOpens;
  std::vector<EFI_HII_HANDLE> Published;
  int Opens = 0, Closes = 0;
};
