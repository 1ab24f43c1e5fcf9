// A host folder offered as a simple file system, opened through the
// platform's protocol database, with the pool checked for leaks after each
// test.
#pragma once

#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Host/Services.h>
#include <Host/Storage.h>
#include <Library/FileHandleLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Uefi.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "DebugLibInternal.h"

namespace FileHandleTesting {

namespace fs = std::filesystem;

constexpr UINT64 kRead = EFI_FILE_MODE_READ;
constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete when the function returns.
inline void WriteHostFile(const fs::path &Path, const std::string &Text) {
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Text;
}

inline std::string ReadHostFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// Each char becomes one CHAR16 without decoding, so only ASCII text survives the widening
// unchanged.
inline std::u16string Wide(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

// Keeps the low byte of each character. Text must be non-null and end in a zero.
inline std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; *Text != 0; Text++) {
    Out += (char)*Text;
  }
  return Out;
}

class HostFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    Host::StartPlatform();
    DebugPortForgetProbe();
    // With this policy a library assertion is recorded and the call carries on, so a test can look
    // at both the assertion and the result.
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    gST = Host::SystemTable();
    gBS = gST->BootServices;
    char Template[] = "/tmp/filehandle-test-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Base = Template;
    std::string Problem;
    EFI_HANDLE Handle = Host::Storage::AddFolder(Base.string(), Problem);
    ASSERT_NE(Handle, nullptr) << Problem;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
    EFI_GUID FsGuid = gEfiSimpleFileSystemProtocolGuid;
    ASSERT_EQ(gBS->HandleProtocol(Handle, &FsGuid, (VOID **)&Fs), EFI_SUCCESS);
    ASSERT_EQ(Fs->OpenVolume(Fs, &Root), EFI_SUCCESS);
    // Taken last, so that what the platform, the folder and the open Root hold in the pool is not
    // counted as a leak.
    Baseline = Host::Memory::Outstanding().size();
  }

  void TearDown() override {
    // Compared while Root is still open, because the baseline was taken with it open.
    EXPECT_EQ(Host::Memory::Outstanding().size(), Baseline) << "pool leaked";
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    // Root is still null when an ASSERT stopped SetUp early, as GoogleTest runs TearDown even
    // then.
    if (Root != nullptr) {
      Root->Close(Root);
    }
    gST = nullptr;
    gBS = nullptr;
    Host::ResetPlatform();
    fs::remove_all(Base);
  }

  // A failed open is recorded here without stopping the test, so callers check for null before
  // using the handle.
  EFI_FILE_HANDLE Open(const std::string &Name, UINT64 Mode, UINT64 Attributes = 0) {
    std::u16string Path = Wide(Name);
    EFI_FILE_HANDLE File = nullptr;
    EFI_STATUS Status = Root->Open(Root, &File, Path.data(), Mode, Attributes);
    EXPECT_EQ(Status, EFI_SUCCESS) << Name;
    return EFI_ERROR(Status) ? nullptr : File;
  }

  fs::path Base;
  EFI_FILE_HANDLE Root = nullptr;
  size_t Baseline = 0;
};

}  // namespace FileHandleTesting
