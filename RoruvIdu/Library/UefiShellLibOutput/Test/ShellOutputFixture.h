// A started host platform with its console, and a stand-in shell whose
// standard output is the console or a capture buffer (a redirection).
#pragma once

#include <gtest/gtest.h>

#include <Host/Console.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <map>
#include <string>

// The strings HiiFetchString (faked in ShellPrintTest.cpp) hands out.
extern std::map<EFI_STRING_ID, std::u16string> gFakeHiiStrings;

class ShellOutputFixture : public ::testing::Test {
 protected:
  // Every write goes to the console, or to Captured when Redirected.
  static inline bool Redirected = false;
  static inline std::u16string Captured;
  // Writes after this many succeed no more (a full redirection target).
  static inline int WritesLeft = -1;

  static EFI_STATUS EFIAPI FakeWriteFile(SHELL_FILE_HANDLE, UINTN *BufferSize, VOID *Buffer) {
    if (WritesLeft == 0) {
      return EFI_VOLUME_FULL;
    }
    if (WritesLeft > 0) {
      WritesLeft--;
    }
    const CHAR16 *Text = static_cast<const CHAR16 *>(Buffer);
    std::u16string Piece(Text, *BufferSize / sizeof(CHAR16));
    if (Redirected) {
      Captured += Piece;
      return EFI_SUCCESS;
    }
    return gST->ConOut->OutputString(gST->ConOut, Piece.data());
  }

  void SetUp() override { Start(""); }

  void Start(const char *Keys) {
    Host::ResetPlatform();
    Host::StartPlatform();
    Host::Console::ConsoleOptions Options = Host::Console::QuietOptions(Keys);
    std::string Problem;
    ASSERT_TRUE(Host::Console::Init(Options, Problem)) << Problem;
    gST = Host::SystemTable();
    gBS = Host::BootServices();
    Redirected = false;
    Captured.clear();
    WritesLeft = -1;
    gFakeHiiStrings.clear();
    Shell = {};
    Shell.WriteFile = FakeWriteFile;
    ASSERT_EQ(gBS->CreateEvent(0, 0, nullptr, nullptr, &Shell.ExecutionBreak), EFI_SUCCESS);
    Parameters = {};
    SHELL_OUTPUT_BINDING Binding = {};
    Binding.Shell = &Shell;
    Binding.Parameters = &Parameters;
    ShellOutputBind(&Binding);
    Outstanding = Host::Memory::Outstanding().size();
  }

  void TearDown() override {
    EXPECT_EQ(Host::Memory::Outstanding().size(), Outstanding) << "pool left allocated";
    ShellOutputBind(nullptr);
    Host::ResetPlatform();
    gST = nullptr;
    gBS = nullptr;
  }

  static std::u16string Transcript() { return Host::Console::Transcript(Host::Console::Screen::ConOut); }
  static UINT8 AttributeAt(UINTN Column, UINTN Row) {
    return Host::Console::CellAttribute(Host::Console::Screen::ConOut, Column, Row);
  }
  static std::u16string Row(UINTN Row) {
    std::u16string Text = Host::Console::RowText(Host::Console::Screen::ConOut, Row);
    return Text.substr(0, Text.find_last_not_of(u' ') + 1);
  }

  EFI_SHELL_PROTOCOL Shell = {};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  size_t Outstanding = 0;
};
