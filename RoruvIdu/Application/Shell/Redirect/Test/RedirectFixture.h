// A fresh host platform with a console, a host folder as fs0: (the current
// directory), a shell protocol whose file members are the shell's real file
// operations, a parameters instance whose standard handles are recording
// files, and the redirection services bound to a list of pipes, the "<a"
// flag and a printer that records the message ids.
#pragma once

#include <gtest/gtest.h>

#include <Host/Console.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Host/Storage.h>
#include <Library/DevicePathLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ShellEnvStore.h"
#include "ShellFileOps.h"
#include "ShellRedirect.h"
#include "ShellStdFiles.h"

using Bytes = std::vector<UINT8>;

// Puts the low byte of each unit first, whatever the host's byte order: "hi" with Tag gives FF FE
// 68 00 69 00. No terminator is added.
inline Bytes Ucs2(const std::u16string &Text, bool Tag = false) {
  Bytes Out;
  if (Tag) {
    Out = {0xFF, 0xFE};
  }
  for (char16_t Unit : Text) {
    Out.push_back(UINT8(Unit & 0xFF));
    Out.push_back(UINT8(Unit >> 8));
  }
  return Out;
}
inline Bytes Ascii(const std::string &Text) { return Bytes(Text.begin(), Text.end()); }

// A file that keeps what is written to it and reads as empty: the console
// the standard handles stand for before a line redirects them.
struct RecordingFile {
  EFI_FILE_PROTOCOL File;
  Bytes Written;
  int Closes;
};
// The callbacks below get a pointer to File and cast it back to the whole record, which holds only
// while File is the first member.
static_assert(offsetof(RecordingFile, File) == 0);

// Size is left as it came in, which tells the caller that all of it was written.
inline EFI_STATUS EFIAPI RecordingWrite(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  auto *Record = (RecordingFile *)This;
  Record->Written.insert(Record->Written.end(), (UINT8 *)Buffer, (UINT8 *)Buffer + *Size);
  return EFI_SUCCESS;
}
// Success with a size of zero is how a file protocol reports the end of the file, so ReadHandle
// stops at its first round on such a handle.
inline EFI_STATUS EFIAPI RecordingRead(EFI_FILE_PROTOCOL *, UINTN *Size, VOID *) {
  *Size = 0;
  return EFI_SUCCESS;
}
inline EFI_STATUS EFIAPI RecordingClose(EFI_FILE_PROTOCOL *This) {
  ((RecordingFile *)This)->Closes++;
  return EFI_SUCCESS;
}

class RedirectTest : public ::testing::Test {
 public:
  // The protocol members are plain function pointers without a context argument, so the static
  // functions reach the running test through this. It is set in SetUp and cleared in TearDown; the
  // fakes that use it must not be called outside that span.
  static inline RedirectTest *Current = nullptr;

  static const EFI_DEVICE_PATH_PROTOCOL *EFIAPI FakeDevicePathFromMap(const CHAR16 *Mapping) {
    std::u16string Name(Mapping);
    // Only a to z are raised, so "fs0:" and "FS0:" both match; the colon is part of the name, and
    // "fs0" alone maps to nothing.
    std::transform(Name.begin(), Name.end(), Name.begin(),
                   [](char16_t C) { return C >= u'a' && C <= u'z' ? char16_t(C - 32) : C; });
    return Name == u"FS0:" ? Current->VolumePath() : nullptr;
  }
  static const CHAR16 *EFIAPI FakeMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
    EFI_HANDLE Handle = nullptr;
    // LocateDevicePath moves Walk to what is left of the path behind the file system's part. The
    // caller's pointer is advanced only when the handle found is the test's folder; otherwise it
    // stays as it was.
    EFI_DEVICE_PATH_PROTOCOL *Walk = *DevicePath;
    if (EFI_ERROR(gBS->LocateDevicePath((EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid, &Walk, &Handle)) ||
        Handle != Current->Folder) {
      return nullptr;
    }
    *DevicePath = Walk;
    return u"fs0:";
  }
  static const CHAR16 *EFIAPI FakeGetCurDir(const CHAR16 *) { return u"fs0:\\"; }

  static EFI_STATUS EFIAPI ReadFile(SHELL_FILE_HANDLE File, UINTN *Size, VOID *Buffer) {
    return EfiFileRead((EFI_FILE_HANDLE)File, Size, Buffer);
  }
  static EFI_STATUS EFIAPI WriteFile(SHELL_FILE_HANDLE File, UINTN *Size, VOID *Buffer) {
    return EfiFileWrite((EFI_FILE_HANDLE)File, Size, Buffer);
  }
  static EFI_STATUS EFIAPI DeleteFile(SHELL_FILE_HANDLE File) { return EfiFileDelete((EFI_FILE_HANDLE)File); }
  static EFI_FILE_INFO *EFIAPI GetFileInfo(SHELL_FILE_HANDLE File) { return EfiFileGetInfo((EFI_FILE_HANDLE)File); }
  static EFI_STATUS EFIAPI SetFileInfo(SHELL_FILE_HANDLE File, const EFI_FILE_INFO *Info) {
    return EfiFileSetInfo((EFI_FILE_HANDLE)File, (EFI_FILE_INFO *)Info);
  }
  static EFI_STATUS EFIAPI GetFilePosition(SHELL_FILE_HANDLE File, UINT64 *Position) {
    return EfiFileGetPosition((EFI_FILE_HANDLE)File, Position);
  }
  static EFI_STATUS EFIAPI SetFilePosition(SHELL_FILE_HANDLE File, UINT64 Position) {
    return EfiFileSetPosition((EFI_FILE_HANDLE)File, Position);
  }
  static EFI_STATUS EFIAPI GetFileSize(SHELL_FILE_HANDLE File, UINT64 *Size) {
    return EfiFileGetSize((EFI_FILE_HANDLE)File, Size);
  }

  // Only the message id is kept for the tests to compare. The handle check shows that
  // RedirectPrint passed the value behind HiiHandle, as the services hold the address of Hii and
  // not Hii itself.
  static EFI_STATUS EFIAPI RecordPrint(INT32, INT32, const CHAR8 *, EFI_STRING_ID Id, EFI_HII_HANDLE Handle, ...) {
    Current->Printed.push_back(Id);
    EXPECT_EQ(Handle, Current->Hii);
    return EFI_SUCCESS;
  }

  // The order matters: the platform and console come first, then the global tables the libraries
  // are set up with, then the folder, whose device path the mapping needs, and last the protocols
  // and services that point into this object. A derived fixture calls this first and may then bind
  // services of its own.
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
    Current = this;
    // Cleared so that a pointer kept from an earlier test's platform is not used on this one.
    ShellCollation = nullptr;
    ASSERT_EQ(ShellCommandLibSetUp(), EFI_SUCCESS);
    ASSERT_EQ(DevicePathLibConstructor(nullptr, gST), EFI_SUCCESS);
    InitEmptyList(&ShellEnvList);
    ShellEnvNoNestWritable = FALSE;

    // mkdtemp overwrites the X's in place, so this has to be a writable array; each test gets a
    // folder of its own.
    char Template[] = "/tmp/redirect-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Dir = Template;
    ASSERT_NE(Folder = Host::Storage::AddFolder(Dir.string(), Problem), nullptr) << Problem;
    Map.DevicePath = VolumePath();
    Map.MapName = (CHAR16 *)u"fs0:";
    // The node is a member of the fixture and not pool memory, so TearDown has to unlink it before
    // the map list is torn down.
    LinkAtListBack(&ShellMapList, &Map.Link);

    Shell = {};
    Shell.GetDevicePathFromMap = FakeDevicePathFromMap;
    Shell.GetMapFromDevicePath = FakeMapFromDevicePath;
    Shell.GetCurDir = FakeGetCurDir;
    Shell.GetDevicePathFromFilePath = EfiShellGetDevicePathFromFilePath;
    Shell.GetFilePathFromDevicePath = EfiShellGetFilePathFromDevicePath;
    Shell.OpenFileList = EfiShellOpenFileList;
    Shell.FreeFileList = EfiShellFreeFileList;
    Shell.RemoveDupInFileList = EfiShellRemoveDupInFileList;
    Shell.OpenFileByName = EfiShellOpenFileByName;
    Shell.CloseFile = EfiShellCloseFile;
    Shell.CreateFile = EfiShellCreateFile;
    Shell.DeleteFileByName = EfiShellDeleteFileByName;
    Shell.FindFiles = EfiShellFindFiles;
    Shell.FindFilesInDir = EfiShellFindFilesInDir;
    Shell.OpenRoot = EfiShellOpenRoot;
    Shell.OpenRootByHandle = EfiShellOpenRootByHandle;
    Shell.ReadFile = ReadFile;
    Shell.WriteFile = WriteFile;
    Shell.DeleteFile = DeleteFile;
    Shell.GetFileInfo = GetFileInfo;
    Shell.SetFileInfo = SetFileInfo;
    Shell.GetFilePosition = GetFilePosition;
    Shell.SetFilePosition = SetFilePosition;
    Shell.GetFileSize = GetFileSize;
    gEfiShellProtocol = &Shell;

    // Members other than these stay null, so the code under test can only write, read and close
    // the standard handles.
    for (RecordingFile *File : {&Screen, &ErrScreen, &Keyboard}) {
      *File = RecordingFile{};
      File->File.Revision = EFI_FILE_PROTOCOL_REVISION;
      File->File.Write = RecordingWrite;
      File->File.Read = RecordingRead;
      File->File.Close = RecordingClose;
    }
    Params = {};
    Params.StdIn = &Keyboard.File;
    Params.StdOut = &Screen.File;
    Params.StdErr = &ErrScreen.File;
    gEfiShellParametersProtocol = &Params;

    InitEmptyList(&SplitList);
    WritesMayFail = false;
    AsciiInput = FALSE;
    Printed.clear();
    // The first member, the line runner, is null here: plain redirection tests do not need one,
    // and ShellPipeTest binds again with its own.
    SHELL_REDIRECT_SERVICES Services = {nullptr, &SplitList, &AsciiInput, &Hii, RecordPrint};
    ShellRedirectBind(&Services);
    // Counted last, so that what the set-up itself allocated is not taken for a leak in TearDown.
    Baseline = Host::Memory::Outstanding().size();
  }

  // The lists and the pool are checked while the platform still stands; only then is the set-up
  // undone, and the global tables are cleared at the very end because the steps before may still
  // use them.
  void TearDown() override {
    EXPECT_TRUE(IsListEmpty(&SplitList)) << "a pipe record stayed";
    EXPECT_TRUE(IsListEmpty(&ShellOpenFileList)) << "a handle stayed open";
    // Variables a test left in the cached list are pool memory too, so they are freed before the
    // count is compared.
    ShellEnvListFree(&ShellEnvList);
    EXPECT_EQ(Host::Memory::Outstanding().size(), Baseline) << "pool leaked";
    EXPECT_EQ(Host::Memory::BadFreeCount(), 0u);
    // The bound table points to members of this object, which is about to go away.
    ShellRedirectBind(nullptr);
    UnlinkListEntry(&Map.Link);
    ShellCommandLibTearDown();
    gEfiShellProtocol = nullptr;
    gEfiShellParametersProtocol = nullptr;
    std::filesystem::remove_all(Dir);
    Current = nullptr;
    Host::ResetPlatform();
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
  }

  // The path returned belongs to the protocol on the folder's handle and is not to be freed. It
  // needs Folder to be set, and is null if the handle has no device path.
  EFI_DEVICE_PATH_PROTOCOL *VolumePath() {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    gBS->HandleProtocol(Folder, (EFI_GUID *)&gEfiDevicePathProtocolGuid, (VOID **)&Path);
    return Path;
  }

  // Goes to the host's file system directly, past the shell's file code, so a fault there cannot
  // hide itself. An existing file is replaced, and binary mode keeps the bytes as given.
  void WriteHost(const std::string &Name, const Bytes &Data) {
    std::ofstream Out(Dir / Name, std::ios::binary);
    Out.write((const char *)Data.data(), std::streamsize(Data.size()));
  }
  bool HostHas(const std::string &Name) { return std::filesystem::exists(Dir / Name); }
  // A missing file reads as empty, just like one without content; HostHas tells the two apart.
  Bytes ReadHost(const std::string &Name) {
    std::ifstream In(Dir / Name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }

  // What a command does with its standard handles: text through the
  // handle the shell library writes to, and through the system table's
  // console, which images use.
  // While memory is made to run out, a write may fail.
  static inline bool WritesMayFail = false;
  static void WriteHandle(SHELL_FILE_HANDLE File, const std::u16string &Text) {
    // The size is in bytes and leaves out the terminator: "n" is written as two bytes.
    UINTN Size = Text.size() * sizeof(char16_t);
    EFI_STATUS Status = gEfiShellProtocol->WriteFile(File, &Size, (VOID *)Text.data());
    if (!WritesMayFail) {
      EXPECT_EQ(Status, EFI_SUCCESS);
    }
  }
  // OutputString takes no length, so unlike in WriteHandle the text ends at its first null
  // character.
  static void WriteConsole(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, const std::u16string &Text) {
    EXPECT_EQ(Out->OutputString(Out, (CHAR16 *)Text.c_str()), EFI_SUCCESS);
  }
  // Everything left to read on File.
  static Bytes ReadHandle(SHELL_FILE_HANDLE File) {
    Bytes Out;
    // The limit keeps a handle that never reports its end from hanging the test: at most 10000
    // rounds of 64 bytes, 640000 bytes in all, are read.
    for (int Round = 0; Round < 10000; Round++) {
      UINT8 Buffer[64];
      UINTN Size = sizeof(Buffer);
      // Size is set anew each round, because ReadFile overwrites it with the count it read. An
      // error ends the loop like the end of the file does, and what was read so far is returned.
      if (EFI_ERROR(gEfiShellProtocol->ReadFile(File, &Size, Buffer)) || Size == 0) {
        break;
      }
      Out.insert(Out.end(), Buffer, Buffer + Size);
    }
    return Out;
  }
  static std::u16string ReadKeys(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In) {
    std::u16string Out;
    EFI_INPUT_KEY Key = {};
    // Any status but success ends the input, such as EFI_NOT_READY when no key is waiting; the
    // round limit guards against an endless source.
    for (int Round = 0; Round < 10000 && In->ReadKeyStroke(In, &Key) == EFI_SUCCESS; Round++) {
      Out.push_back(Key.UnicodeChar);
    }
    return Out;
  }

  void SetVariable(const std::u16string &Name, const std::u16string &Value, UINT32 Attributes) {
    // The value is stored without a terminator, two bytes a character: "ab" takes four.
    ASSERT_EQ(gRT->SetVariable((CHAR16 *)Name.c_str(), (EFI_GUID *)&gShellVariableGuid, Attributes,
                               Value.size() * 2, (VOID *)Value.data()),
              EFI_SUCCESS);
  }
  // The variable's value, or "(none)".
  std::u16string Variable(const std::u16string &Name, UINT32 *Attributes = nullptr) {
    UINTN Size = 0;
    UINT32 Attr = 0;
    // Asking with a size of zero makes an existing variable answer EFI_BUFFER_TOO_SMALL and fill
    // in its size; any other status is shown as "(none)".
    if (gRT->GetVariable((CHAR16 *)Name.c_str(), (EFI_GUID *)&gShellVariableGuid, &Attr, &Size, nullptr) !=
        EFI_BUFFER_TOO_SMALL) {
      return u"(none)";
    }
    // Size is in bytes and the string counts units of two, so a value of six bytes makes room for
    // three characters.
    std::u16string Value(Size / 2, u'\0');
    gRT->GetVariable((CHAR16 *)Name.c_str(), (EFI_GUID *)&gShellVariableGuid, &Attr, &Size, Value.data());
    if (Attributes != nullptr) {
      *Attributes = Attr;
    }
    return Value;
  }

  std::filesystem::path Dir;
  EFI_HANDLE Folder = nullptr;
  SHELL_MAP_NODE Map = {};
  EFI_SHELL_PROTOCOL Shell = {};
  EFI_SHELL_PARAMETERS_PROTOCOL Params = {};
  RecordingFile Screen = {}, ErrScreen = {}, Keyboard = {};
  LIST_LINK SplitList = {};
  BOOLEAN AsciiInput = FALSE;
  EFI_HII_HANDLE Hii = (EFI_HII_HANDLE)0x5A5A;
  std::vector<EFI_STRING_ID> Printed;
  size_t Baseline = 0;
};
