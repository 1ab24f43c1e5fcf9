// A fresh host platform with the test application of this build on a host
// folder ("fs0:\apps\ShellArgsApp.efi", its driver twin beside it), a parent
// shell's parameters instance whose standard handles collect what the child
// writes, and the image services bound to small fakes of the running shell.
#pragma once

#include <Host/Images.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Host/Services.h>
#include <Host/Storage.h>

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../EnvStore/ShellEnvStore.h"
#include "ShellImage.h"

namespace ShellImageTesting {

namespace fs = std::filesystem;

// Gives each test a fresh host platform, a folder holding the real images and a fake shell behind
// the image services. The paths listed in SHELL_ARGS_IMAGES become the test parameters, so a suite
// runs once for each image. The fakes are plain functions without a context argument and reach
// their state through gShell, which SetUp points at the fixture's own Shell. SetUp counts the pool
// blocks last, and TearDown compares against that count before it frees the fixture's paths and
// resets the platform.
inline std::vector<std::string> AppImages() {
  std::vector<std::string> Paths;
  std::stringstream List(SHELL_ARGS_IMAGES);
  for (std::string Path; std::getline(List, Path, '|');) {
    Paths.push_back(Path);
  }
  return Paths;
}

// One output character for each code unit: anything from 0x80 up becomes '?', so a surrogate pair
// gives two.
inline std::string Utf8(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) {
    Out += C < 0x80 ? (char)C : '?';
  }
  return Out;
}

// The prefix is written as plain text and stays lower case while the digits are upper case: 14
// gives "0xE".
inline std::string Hex(UINT64 Value) {
  std::ostringstream Out;
  Out << "0x" << std::uppercase << std::hex << Value;
  return Out.str();
}

// A file object standing for the parent's redirected handles: writes are
// kept as text.
struct TextFile {
  // Must stay the first member, because Write casts the protocol pointer back to the TextFile
  // around it.
  EFI_FILE_PROTOCOL File;
  std::u16string Output;

  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
    // *Size counts bytes, so 10 bytes append 5 characters. It is left as it came, which tells the
    // writer that everything was taken.
    reinterpret_cast<TextFile *>(This)->Output.append((const char16_t *)Buffer, *Size / 2);
    return EFI_SUCCESS;
  }
  TextFile() {
    std::memset(&File, 0, sizeof(File));
    File.Revision = 0x10000;
    File.Write = Write;
  }
  std::string Text() const { return Utf8(Output); }
};

// The fake shell behind the bound services.
struct FakeShell {
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  // When false, FakeParameters returns null and the starter leaves the child's standard handles
  // null.
  bool HasParameters = true;
  bool NoNest = false;
  std::map<std::u16string, std::u16string> Env;  // what GetEnv answers
  std::u16string ShellPath = u"FS0:\\apps\\ShellArgsApp.efi";
  // When false there is no shell path, and the starter keeps the first word of the line as
  // argv[0].
  bool Mapped = true;
  int NotApplication = 0;
  // Borrowed pointers, not freed here; the fixture that sets them keeps the paths alive.
  const EFI_DEVICE_PATH_PROTOCOL *OwnDevice = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *OwnFile = nullptr;
  std::vector<std::u16string> Lines;  // what RunLine ran
  // Plays the outcome of a line: it may write the command status and returns the result. Empty
  // means success with the status left unwritten.
  std::function<EFI_STATUS(EFI_STATUS *)> RunLineResult;
};
// Set only between SetUp and TearDown; the fakes use it without a null check.
inline FakeShell *gShell = nullptr;

inline EFI_STATUS FakeRunLine(const CHAR16 *Line, EFI_STATUS *CommandStatus) {
  gShell->Lines.push_back(Line);
  return gShell->RunLineResult ? gShell->RunLineResult(CommandStatus) : EFI_SUCCESS;
}
inline EFI_SHELL_PARAMETERS_PROTOCOL *FakeParameters() {
  return gShell->HasParameters ? &gShell->Parameters : nullptr;
}
inline const EFI_DEVICE_PATH_PROTOCOL *FakeOwnDevice() { return gShell->OwnDevice; }
inline const EFI_DEVICE_PATH_PROTOCOL *FakeOwnFile() { return gShell->OwnFile; }
inline BOOLEAN FakeNoNest() { return gShell->NoNest; }
// Names match exactly, case included. The result points into the map, so it holds only until that
// entry is changed or erased.
inline const CHAR16 *EFIAPI FakeGetEnv(const CHAR16 *Name) {
  auto It = gShell->Env.find(Name);
  return It == gShell->Env.end() ? nullptr : (const CHAR16 *)It->second.c_str();
}
inline CHAR16 *EFIAPI FakeFilePath(const EFI_DEVICE_PATH_PROTOCOL *) {
  if (!gShell->Mapped) {
    return nullptr;
  }
  // The caller owns the copy and frees it to the pool, so it can't be a pointer into ShellPath.
  // The default path has 26 characters, and (26 + 1) * 2 copies 54 bytes with the terminator.
  return (CHAR16 *)PoolAllocCopy((gShell->ShellPath.size() + 1) * 2, gShell->ShellPath.c_str());
}
inline VOID FakeNotApplication() { gShell->NotApplication++; }

// Filled by position, so the order must follow the fields of SHELL_IMAGE_SERVICES.
inline constexpr SHELL_IMAGE_SERVICES kFakeServices = {FakeRunLine, FakeParameters, FakeOwnDevice, FakeOwnFile,
                                                       FakeNoNest,  FakeGetEnv,     FakeFilePath,  FakeNotApplication};

class ShellImageFixture : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    Host::StartPlatform();
    // Lets a failed library assertion return to the test; TearDown then fails the test if any was
    // recorded.
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    gST = Host::SystemTable();
    gBS = gST->BootServices;
    gRT = gST->RuntimeServices;
    gImageHandle = Host::Images::FirmwareImageHandle();
    ASSERT_NE(gImageHandle, nullptr);
    DevicePathLibConstructor(gImageHandle, gST);

    Dir = fs::temp_directory_path() / ("shellimage-" + std::to_string(::getpid()));
    // Clears what an earlier test of this process may have left, as copy_file fails on an existing
    // target.
    fs::remove_all(Dir);
    fs::create_directories(Dir / "apps");
    std::string App = GetParam();
    std::string Driver = App;
    // Searching from the end changes the file name even when a directory above it is also called
    // ShellArgsApp.
    Driver.replace(Driver.rfind("ShellArgsApp"), std::strlen("ShellArgsApp"), "ShellArgsDriver");
    ASSERT_TRUE(fs::exists(App)) << App;
    ASSERT_TRUE(fs::exists(Driver)) << Driver;
    fs::copy_file(App, Dir / "apps" / "ShellArgsApp.efi");
    fs::copy_file(Driver, Dir / "apps" / "ShellArgsDriver.efi");
    std::string Problem;
    Folder = Host::Storage::AddFolder(Dir.string(), Problem);
    ASSERT_NE(Folder, nullptr) << Problem;
    AppPath = BuildFileDevicePath(Folder, u"\\apps\\ShellArgsApp.efi");
    DriverPath = BuildFileDevicePath(Folder, u"\\apps\\ShellArgsDriver.efi");
    MissingPath = BuildFileDevicePath(Folder, u"\\apps\\Missing.efi");
    ASSERT_NE(AppPath, nullptr);

    Shell = FakeShell{};
    Shell.Parameters.StdIn = &In.File;
    Shell.Parameters.StdOut = &Out.File;
    Shell.Parameters.StdErr = &Err.File;
    gShell = &Shell;
    ShellImageBind(&kFakeServices);
    // Last on purpose: the blocks allocated above, the three device paths among them, belong to
    // the baseline.
    Baseline = Host::Memory::Outstanding().size();
  }

  void TearDown() override {
    // The list is global and its nodes are pool blocks, so it is emptied before the count;
    // otherwise they would show up as a leak.
    ShellEnvListFree(&ShellEnvList);
    EXPECT_EQ(Host::Memory::Outstanding().size(), Baseline) << "pool leaked";
    EXPECT_EQ(Host::Images::LoadedImageCount(), 0u) << "an image stayed loaded";
    // The message is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(Host::Machine::Assertions().empty()) << Host::Machine::Assertions().front();
    for (EFI_DEVICE_PATH_PROTOCOL *Path : {AppPath, DriverPath, MissingPath}) {
      // A SetUp that stopped early leaves paths null.
      if (Path != nullptr) {
        PoolFree(Path);
      }
    }
    AppPath = DriverPath = MissingPath = nullptr;
    // Unbound before gShell is cleared, since the bound fakes would go through it.
    ShellImageBind(nullptr);
    Host::Images::SetSecurityPolicy({});
    gShell = nullptr;
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
    gImageHandle = nullptr;
    Host::ResetPlatform();
    fs::remove_all(Dir);
  }

  // Starts the test application with Line, as the shell's own image.
  EFI_STATUS Start(const char16_t *Line, EFI_STATUS *ImageStatus, const CHAR16 *const *Environment = nullptr,
                   EFI_DEVICE_PATH_PROTOCOL *Path = nullptr) {
    EFI_HANDLE Parent = gImageHandle;
    return ShellStartImageEx(&Parent, Path != nullptr ? Path : AppPath, (const CHAR16 *)Line, Environment,
                             ImageStatus);
  }

  static void SetShellVariable(const char16_t *Name, const char16_t *Value, bool NonVolatile) {
    EFI_GUID Guid = gShellVariableGuid;
    UINT32 Attributes = NonVolatile ? kShellEnvNonVolatile : kShellEnvVolatile;
    // The size is in bytes and leaves out the terminator: "old" is stored as 6 bytes. The variable
    // goes straight to the store, so ShellEnvList does not learn of it here.
    ASSERT_EQ(gRT->SetVariable((CHAR16 *)Name, &Guid, Attributes, std::char_traits<char16_t>::length(Value) * 2,
                               (VOID *)Value),
              EFI_SUCCESS);
  }
  // "VALUE (nv)", "VALUE (v)" or "(none)".
  static std::string ShellVariable(const char16_t *Name) {
    char16_t Value[128] = {};
    UINTN Size = sizeof(Value) - 2;
    UINT32 Attributes = 0;
    EFI_GUID Guid = gShellVariableGuid;
    // Any failed read counts as "(none)", not only a variable that is absent.
    if (EFI_ERROR(gRT->GetVariable((CHAR16 *)Name, &Guid, &Attributes, &Size, Value))) {
      return "(none)";
    }
    return Utf8(std::u16string(Value, Size / 2)) + ((Attributes & EFI_VARIABLE_NON_VOLATILE) ? " (nv)" : " (v)");
  }
  static bool ParametersInstalledAnywhere() {
    UINTN Size = 0;
    EFI_GUID Guid = gEfiShellParametersProtocolGuid;
    // With no room for handles, a match answers EFI_BUFFER_TOO_SMALL, so anything but
    // EFI_NOT_FOUND means an instance is still installed.
    return gBS->LocateHandle(ByProtocol, &Guid, nullptr, &Size, nullptr) != EFI_NOT_FOUND;
  }

  fs::path Dir;
  EFI_HANDLE Folder = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *AppPath = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *DriverPath = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *MissingPath = nullptr;
  FakeShell Shell;
  TextFile In, Out, Err;
  size_t Baseline = 0;
};

}  // namespace ShellImageTesting
