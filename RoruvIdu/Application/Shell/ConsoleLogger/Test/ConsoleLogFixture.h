// A started host platform whose console output is a logger, with what the
// running shell would give it: a shell output binding that writes to the
// console, a string package with the page prompt, a break event and key
// notifications for Ctrl-C and Ctrl-S as the shell registers them.
#pragma once

#include <gtest/gtest.h>

#include <Host/Console.h>
#include <Host/Hii.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextInEx.h>

#include <cstring>
#include <string>
#include <vector>

#include "ShellConsoleLogger.h"

// Puts a logger over the host console before each test and removes it afterwards. Start builds
// platform, console, string package, shell bindings and key notifications in turn, then installs
// the logger, so text printed through the system table reaches the history and the host screen
// alike. The state the callbacks touch is static because they are plain functions without a
// context argument; Start resets it on every run. A test may call Start again for another key
// script, which first stops the running platform. Stop compares the outstanding pool with the
// count taken right after installation.
class ConsoleLogTest : public ::testing::Test {
 protected:
  static constexpr EFI_STRING_ID kPromptId = 7;
  static constexpr const char16_t *kPromptText = u"%NPress ENTER to continue or 'Q' break:%E";

  // The shell's state the logger is bound to.
  static inline BOOLEAN PageBreak = FALSE;
  static inline BOOLEAN Paused = FALSE;
  // Read by the lambda bound in Start, which captures nothing so that it converts to a plain
  // function pointer.
  static inline bool NoConsoleOut = false;
  static inline EFI_SHELL_PROTOCOL Shell = {};

  void SetUp() override { Start(""); }

  // A fresh platform reading Keys (a key script) with the logger installed
  // over a console of the first of Modes.
  void Start(const char *Keys) {
    if (Started) {
      Stop();
    }
    Host::ResetPlatform();
    Host::StartPlatform();
    // A failed assertion returns to the caller here, so tests can check both the returned status
    // and the recorded assertion text.
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    Host::Console::ConsoleOptions Options = Host::Console::QuietOptions(Keys);
    std::string Problem;
    ASSERT_TRUE(Host::Console::Init(Options, Problem)) << Problem;
    gST = Host::SystemTable();
    gBS = gST->BootServices;
    gRT = gST->RuntimeServices;
    ASSERT_EQ(HiiLibLocateProtocols(), EFI_SUCCESS);
    PublishPrompt();

    // Drops the event of the previous platform, which ended with its reset.
    Shell = {};
    Shell.WriteFile = WriteToConsole;
    ASSERT_EQ(gBS->CreateEvent(0, 0, nullptr, nullptr, &Shell.ExecutionBreak), EFI_SUCCESS);
    SHELL_OUTPUT_BINDING Binding = {};
    Binding.Shell = &Shell;
    Binding.Parameters = &Parameters;
    ShellOutputBind(&Binding);
    RegisterKey(u'c', OnCtrlC);
    RegisterKey(u's', OnCtrlS);

    PageBreak = FALSE;
    Paused = FALSE;
    NoConsoleOut = false;
    SHELL_CONSOLE_LOG_SERVICES Services = {};
    Services.PageBreakEnabled = &PageBreak;
    Services.OutputPaused = &Paused;
    Services.NoConsoleOut = [] { return (BOOLEAN)NoConsoleOut; };
    Services.ExecutionBreak = &Shell.ExecutionBreak;
    Services.HiiHandle = &HiiHandle;
    Services.PagePromptId = kPromptId;
    ConsoleLogBind(&Services);

    // The image handle the logger's interface goes on.
    static EFI_GUID kImageTag = {0x3C0A91E2, 0x58B4, 0x4F17, {0x9D, 0x26, 0x0B, 0x41, 0x7E, 0x83, 0xC5, 0x10}};
    // A null handle makes the installation create a new one; a handle kept from an earlier Start
    // would belong to a platform already reset.
    ImageHandle = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&ImageHandle, &kImageTag, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
    // Saved before the installation, which replaces gST->ConOut.
    HostConOut = gST->ConOut;
    // Three screens of 25 rows give 75 history rows; at 80 + 2 characters of 2 bytes each, the
    // text buffer takes 12300 bytes.
    ASSERT_EQ(ConsoleLogInstall(ImageHandle, 3, &Log), EFI_SUCCESS);
    Baseline = Host::Memory::Outstanding().size();
    // Set last: a failed ASSERT leaves Start early, and TearDown then skips Stop.
    Started = true;
  }

  void Stop() {
    // Compared before the uninstall, because Baseline includes the logger's own record and
    // buffers. A test that uninstalls the logger itself must clear Log and take Baseline anew.
    EXPECT_EQ(Host::Memory::Outstanding().size(), Baseline) << "pool left allocated";
    if (Log != nullptr) {
      EXPECT_EQ(ConsoleLogUninstall(ImageHandle, Log), EFI_SUCCESS);
      Log = nullptr;
    }
    // The bindings point at members of this fixture, so they are dropped before it is destroyed.
    ConsoleLogBind(nullptr);
    ShellOutputBind(nullptr);
    Host::ResetPlatform();
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
    Started = false;
  }

  void TearDown() override {
    if (Started) {
      Stop();
    }
  }

  // Through the system table, as every caller reaches the logger.
  static EFI_STATUS Print(const std::u16string &Text) {
    // OutputString takes a non-const pointer, so it gets a writable, terminated copy.
    std::u16string Copy = Text;
    return gST->ConOut->OutputString(gST->ConOut, Copy.data());
  }
  static std::u16string Lines(int From, int To) {
    std::u16string Text;
    for (int N = From; N < To; N++) {
      Text += u"line " + Number(N) + u"\r\n";
    }
    return Text;
  }
  static std::u16string Number(int N) {
    std::string Ascii = std::to_string(N);
    return std::u16string(Ascii.begin(), Ascii.end());
  }
  static size_t Count(const std::u16string &Text, const std::u16string &Piece) {
    size_t Found = 0;
    // Advancing by one character counts overlapping matches too: "aa" is found twice in "aaa".
    for (size_t At = Text.find(Piece); At != std::u16string::npos; At = Text.find(Piece, At + 1)) {
      Found++;
    }
    return Found;
  }

  static std::u16string Transcript() { return Host::Console::Transcript(Host::Console::Screen::ConOut); }
  static std::u16string ScreenRow(UINTN Row) {
    std::u16string Text = Host::Console::RowText(Host::Console::Screen::ConOut, Row);
    // For a blank row the search gives npos, and npos + 1 wraps to 0, so the result is empty.
    return Text.substr(0, Text.find_last_not_of(u' ') + 1);
  }
  // A history row as text, empty cells as blanks, trailing blanks removed.
  std::u16string HistoryRow(UINTN Row) const {
    std::u16string Text;
    // Row counts from the top of the history, not of the screen. With 80 columns a row takes 82
    // places, so row 1 starts at index 82.
    const CHAR16 *Characters = Log->Buffer + Row * (Log->ColumnsPerScreen + 2);
    for (UINTN Column = 0; Column < Log->ColumnsPerScreen; Column++) {
      Text.push_back(Characters[Column] == 0 ? u' ' : Characters[Column]);
    }
    return Text.substr(0, Text.find_last_not_of(u' ') + 1);
  }
  // CheckEvent clears the signal it reports, so a second call returns false until the event is
  // signalled again.
  static bool BreakSignalled() { return gBS->CheckEvent(Shell.ExecutionBreak) == EFI_SUCCESS; }

  SHELL_CONSOLE_LOG *Log = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *HostConOut = nullptr;
  EFI_HANDLE ImageHandle = nullptr;
  EFI_HII_HANDLE HiiHandle = nullptr;
  size_t Baseline = 0;

 private:
  static EFI_STATUS EFIAPI WriteToConsole(SHELL_FILE_HANDLE, UINTN *BufferSize, VOID *Buffer) {
    // BufferSize counts bytes: 12 bytes make 6 characters. The copy adds the terminator that
    // OutputString needs.
    std::u16string Piece(static_cast<const CHAR16 *>(Buffer), *BufferSize / sizeof(CHAR16));
    return gST->ConOut->OutputString(gST->ConOut, Piece.data());
  }
  // What the shell's key notification does with the two keys.
  static EFI_STATUS EFIAPI OnCtrlC(EFI_KEY_DATA *) { return gBS->SignalEvent(Shell.ExecutionBreak); }
  static EFI_STATUS EFIAPI OnCtrlS(EFI_KEY_DATA *) {
    Paused = TRUE;
    return EFI_SUCCESS;
  }

  void RegisterKey(CHAR16 Letter, EFI_KEY_NOTIFY_FUNCTION Function) {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InEx = Host::Console::ConInEx();
    ASSERT_NE(InEx, nullptr);
    EFI_KEY_DATA Key = {};
    Key.Key.UnicodeChar = Letter;
    Key.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
    VOID *Handle = nullptr;
    ASSERT_EQ(InEx->RegisterKeyNotify(InEx, &Key, Function, &Handle), EFI_SUCCESS);
  }

  void PublishPrompt() {
    Host::Hii::StringPackage Package;
    Package.Language = "en-US";
    Package.LanguageWindow.assign(16, u'\0');
    Package.Strings[kPromptId] = kPromptText;
    Package.LastId = kPromptId;
    std::vector<UINT8> Packages = Host::Hii::EncodeStringPackage(Package);
    std::vector<UINT8> Array(4);
    // The array starts with its own total length, these 4 bytes included: 100 bytes of packages
    // give 104.
    const UINT32 Length = (UINT32)(Packages.size() + 4);
    std::memcpy(Array.data(), &Length, 4);
    Array.insert(Array.end(), Packages.begin(), Packages.end());
    static const EFI_GUID kListGuid = {0x6B1D44F0, 0x2E9A, 0x4C35, {0x8F, 0x70, 0x13, 0xA2, 0x5C, 0xD9, 0x04, 0xB6}};
    HiiHandle = HiiPublishPackages(&kListGuid, nullptr, Array.data(), (const UINT8 *)nullptr);
    ASSERT_NE(HiiHandle, nullptr);
  }

  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  bool Started = false;
};
