// The Shell image started on a fresh host platform, as firmware starts it:
// its banner and prompt on the screen model, its own options from the load
// options or "ShellOpt", the statuses it hands back, and "lasterror". Every
// case runs over each image of this build (the host image and the X64 image
// in the 64-bit build, the IA32 image in the 32-bit one), which carry the
// shell and a group of test commands.
#include <Host/Collation.h>
#include <Host/Console.h>
#include <Host/Images.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Host/Runtime.h>
#include <Host/Storage.h>
#include <Host/Services.h>

#include <Protocol/DevicePath.h>
#include <Protocol/HiiString.h>
#include <Protocol/SimpleFileSystem.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr EFI_GUID kShellVariableGuid = {0x158DEF5A, 0xF656, 0x419C, {0xB0, 0x27, 0x7A, 0x31, 0x92, 0xC0, 0x79, 0xD2}};
constexpr EFI_GUID kShellParametersGuid = {0x752F3136, 0x4E16, 0x4FDC, {0xA2, 0x2A, 0xE5, 0xF4, 0x68, 0x12, 0xF4, 0xCA}};
constexpr EFI_GUID kShellProtocolGuid = {0x6302D008, 0x7F9B, 0x4F30, {0x87, 0xAC, 0x60, 0xC9, 0xFE, 0xF5, 0xDA, 0x4E}};

std::vector<std::string> Images() {
  std::vector<std::string> Paths;
  std::stringstream List(SHELL_TEST_IMAGES);
  for (std::string Path; std::getline(List, Path, '|');) {
    Paths.push_back(Path);
  }
  return Paths;
}

std::string ToUtf8(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) {
    Out += C < 0x80 ? (char)C : '?';
  }
  return Out;
}

// A file object standing for a parent shell's redirected handles: reads
// hand out Input, writes are kept in Output.
struct TextFile {
  EFI_FILE_PROTOCOL File;
  std::u16string Input;
  size_t At = 0;
  std::u16string Output;
  size_t LargestRead = 0;

  static TextFile *Of(EFI_FILE_PROTOCOL *This) { return reinterpret_cast<TextFile *>(This); }
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
    TextFile *Self = Of(This);
    Self->LargestRead = std::max<size_t>(Self->LargestRead, *Size);
    size_t Chars = std::min<size_t>(*Size / 2, Self->Input.size() - Self->At);
    std::memcpy(Buffer, Self->Input.data() + Self->At, Chars * 2);
    Self->At += Chars;
    *Size = Chars * 2;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
    Of(This)->Output.append((const char16_t *)Buffer, *Size / 2);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }

  TextFile() {
    std::memset(&File, 0, sizeof(File));
    File.Revision = 0x10000;
    File.Read = Read;
    File.Write = Write;
    File.Close = Close;
  }
};

struct ShellParameters {
  CHAR16 **Argv;
  UINTN Argc;
  VOID *StdIn;
  VOID *StdOut;
  VOID *StdErr;
};

struct ShellRun {
  EFI_STATUS Status = EFI_SUCCESS;
  std::string Screen;
};

class ShellImageTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    Host::StartPlatform();
    Host::Clock::SetVirtual(true);
  }
  void TearDown() override { Host::ResetPlatform(); }

  void StartConsole(const char *Keys, bool InputEx = true) {
    Host::Console::ConsoleOptions Options = Host::Console::QuietOptions(Keys);
    Options.InputEx = InputEx;
    std::string Problem;
    ASSERT_TRUE(Host::Console::Init(Options, Problem)) << Problem;
  }

  // Starts the image with Options as its load options (none for nullptr),
  // as a child of a shell whose parameters instance is Parent when given.
  ShellRun Start(const char16_t *Options, const char *Keys = "", bool InputEx = true,
                 ShellParameters *Parent = nullptr) {
    StartConsole(Keys, InputEx);
    return StartWithConsole(Options, Parent);
  }

  // Start, over a console the test made already.
  ShellRun StartWithConsole(const char16_t *Options, ShellParameters *Parent = nullptr) {
    ShellRun Result;
    EFI_HANDLE Image = nullptr;
    EFI_STATUS Load = Host::Images::LoadFromFile(GetParam(), &Image);
    EXPECT_EQ(Load, EFI_SUCCESS) << Host::Images::LastLoadProblem();
    if (EFI_ERROR(Load)) {
      return Result;
    }
    if (Options != nullptr) {
      std::u16string Line = std::u16string(u"Shell.efi ") + Options;
      Host::Images::SetLoadOptions(Image, Line.c_str(), (UINT32)((Line.size() + 1) * sizeof(char16_t)));
    }
    if (Parent != nullptr) {
      EXPECT_EQ(Host::Bs::InstallProtocolInterface(&Image, (EFI_GUID *)&kShellParametersGuid, EFI_NATIVE_INTERFACE,
                                                   Parent),
                EFI_SUCCESS);
    }
    Result.Status = Host::Bs::StartImage(Image, nullptr, nullptr);
    Result.Screen = ToUtf8(Host::Console::ScreenText(Host::Console::Screen::ConOut));
    return Result;
  }

  static std::string Variable(const char16_t *Name) {
    char16_t Value[64] = {};
    UINTN Size = sizeof(Value) - sizeof(char16_t);
    if (EFI_ERROR(Host::Rt::GetVariable((CHAR16 *)Name, (EFI_GUID *)&kShellVariableGuid, nullptr, &Size, Value))) {
      return "(none)";
    }
    return ToUtf8(std::u16string(Value, Size / sizeof(char16_t)));
  }

  static std::string Row(UINTN Number) {
    std::string Text = ToUtf8(Host::Console::RowText(Host::Console::Screen::ConOut, Number));
    return Text.substr(0, Text.find_last_not_of(' ') + 1);
  }
  static UINT8 Colour(UINTN Column, UINTN RowNumber) {
    return Host::Console::CellAttribute(Host::Console::Screen::ConOut, Column, RowNumber) & 0x0F;
  }
};

TEST_P(ShellImageTest, BannerAndPromptOnTheScreen) {
  ShellRun R = Start(u"-nostartup", "probe-exit 0\r");
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(Row(0), "UEFI Interactive Shell v2.2");
  EXPECT_EQ(Row(1), "Marlin");
  EXPECT_EQ(Row(2), "UEFI v2.70 (Tessel Firmware, 0x00010000)");
  EXPECT_EQ(Row(3), "Shell> probe-exit 0");
  const UINT8 Normal = Colour(0, 0);
  EXPECT_EQ(Colour(0, 3), 0x0E) << "the prompt is yellow";
  EXPECT_EQ(Colour(5, 3), 0x0E);
  EXPECT_EQ(Colour(7, 3), Normal) << "what the user types is not";
  // The fixed variables, and the watchdog switched off at start.
  EXPECT_EQ(Variable(u"uefishellsupport"), "3");
  EXPECT_EQ(Variable(u"uefishellversion"), "2.2");
  EXPECT_EQ(Variable(u"uefiversion"), "2.70");
  EXPECT_EQ(Variable(u"nonesting"), "False");
  EXPECT_EQ(Variable(u"profiles"), ";Probe1;");
  ASSERT_FALSE(Host::Record::WatchdogCalls().empty());
  EXPECT_EQ(Host::Record::WatchdogCalls().front().Timeout, 0u);
}

TEST_P(ShellImageTest, LeavesNoProtocolBehind) {
  Start(u"-nostartup -exit probe-status 0");
  UINTN Size = 0;
  EXPECT_EQ(Host::Bs::LocateHandle(ByProtocol, (EFI_GUID *)&kShellProtocolGuid, nullptr, &Size, nullptr),
            EFI_NOT_FOUND);
  EXPECT_EQ(Variable(u"cwd"), "(none)");
}

struct StatusCase {
  const char16_t *Options;
  EFI_STATUS Status;
  const char *LastError;
  const char *Screen;  // a text the screen must show, or ""
};

// The status handed back through "-exit" and the "lasterror" left behind.
TEST_P(ShellImageTest, ExitStatusesAndLastError) {
  const StatusCase Cases[] = {
      {u"-noversion -exit probe-status 0", EFI_SUCCESS, "0x0", ""},
      {u"-noversion -exit probe-status 2", ENCODE_ERROR(2), "0x2", ""},
      {u"-noversion -exit probe-quiet 2", ENCODE_ERROR(2), "(none)", ""},
      {u"-noversion -exit probe-exit 3", 3, "0x3", ""},
      {u"-noversion -exit nothing", EFI_SUCCESS, "0xE",
       "'nothing' is not recognized as an internal or external command"},
      {u"-noversion -exit a:b:", EFI_SUCCESS, "0xE", "'a:b:' is not recognized"},
      {u"-noversion -exit fs0:", EFI_NOT_FOUND, "(none)", "'fs0:' is not a valid mapping."},
      {u"-noversion -q", EFI_INVALID_PARAMETER, "(none)", "The argument '-q' is incorrect."},
      {u"-noversion -exit probe-args \"two words\" three", EFI_SUCCESS, "0x0", "[two words][three]"},
      {u"-noversion -exit probe-args a # b", EFI_SUCCESS, "0x0", "[a]"},
      {u"-noversion -exit probe-args -z", ENCODE_ERROR(2), "0x2", "probe: Volume Corrupt -z"},
      {u"-noversion -exit pa x", EFI_SUCCESS, "0x0", "[x]"},
      // Protocol names through the shell protocol, both ways.
      {u"-noversion -exit probe-guid ShellParameters", EFI_SUCCESS, "0x0",
       "752F3136-4E16-4FDC-A22A-E5F46812F4CA ShellParameters"},
      {u"-noversion -exit probe-guid nothing", ENCODE_ERROR(14), "0xE", "probe-guid: Not Found"},
  };
  for (const StatusCase &Case : Cases) {
    SCOPED_TRACE(ToUtf8(Case.Options));
    TearDown();
    SetUp();
    ShellRun R = Start(Case.Options);
    EXPECT_EQ(R.Status, Case.Status);
    EXPECT_EQ(Variable(u"lasterror"), Case.LastError);
    if (*Case.Screen != 0) {
      EXPECT_NE(R.Screen.find(Case.Screen), std::string::npos) << R.Screen;
    }
  }
}

TEST_P(ShellImageTest, WrongArgumentIsShownInBlue) {
  Start(u"-noversion -q");
  EXPECT_EQ(Row(0), "The argument '-q' is incorrect.");
  EXPECT_EQ(Colour(14, 0), 0x09);
  EXPECT_EQ(Colour(0, 0), Colour(17, 0));
}

TEST_P(ShellImageTest, StartupCountdown) {
  struct Case {
    const char16_t *Options;
    const char *Keys;
    UINT64 Stalls;
    const char *Shown;
  } Cases[] = {
      {u"-noversion -noconsolein", "", 5, "Press ESC in 1 seconds to skip startup.nsh or any other key to continue."},
      {u"-noversion -noconsolein -delay 2", "", 2, "in 1 seconds"},
      {u"-noversion -noconsolein -delay :3", "", 3, "in 1 seconds"},
      {u"-noversion -noconsolein -delay 0x2", "", 2, "in 1 seconds"},
      {u"-noversion -noconsolein -nointerrupt", "", 0, ""},
      {u"-noversion -noconsolein -nostartup", "", 0, ""},
      {u"-noversion -delay 3", "\\eprobe-exit 0\r", 1, "Press ESC in 3 seconds"},
      {u"-noversion -delay 3", "xprobe-exit 0\r", 1, "Press ESC in 3 seconds"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(ToUtf8(C.Options));
    TearDown();
    SetUp();
    ShellRun R = Start(C.Options, C.Keys);
    EXPECT_EQ(R.Status, EFI_SUCCESS);
    UINT64 OneSecond = 0;
    for (UINTN Micro : Host::Record::StallCalls()) {
      OneSecond += Micro == 1000000;
    }
    EXPECT_EQ(OneSecond, C.Stalls);
    if (*C.Shown != 0) {
      EXPECT_NE(R.Screen.find(C.Shown), std::string::npos) << R.Screen;
    } else {
      EXPECT_EQ(R.Screen.find("Press ESC"), std::string::npos) << R.Screen;
    }
  }
}

TEST_P(ShellImageTest, DelayWithoutNumberNamesTheFile) {
  ShellRun R = Start(u"-noversion -exit -delay xyz");
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_NE(R.Screen.find("'xyz' is not recognized"), std::string::npos) << R.Screen;
  EXPECT_EQ(Host::Record::StallCount(), 0u);
}

TEST_P(ShellImageTest, OptionsFromShellOptWhenThereAreNoLoadOptions) {
  // Stored as shell variables are: without a terminator, odd-sized here.
  const char16_t Text[] = u"x -noversion -exit probe-status 5";
  std::string Bytes((const char *)Text, sizeof(Text) - sizeof(char16_t));
  Bytes += ' ';
  ASSERT_EQ(Host::Rt::SetVariable((CHAR16 *)u"ShellOpt", (EFI_GUID *)&kShellVariableGuid,
                                  EFI_VARIABLE_BOOTSERVICE_ACCESS, Bytes.size(), Bytes.data()),
            EFI_SUCCESS);
  ShellRun R = Start(nullptr);
  EXPECT_EQ(R.Status, ENCODE_ERROR(5));
  EXPECT_EQ(R.Screen.find("UEFI Interactive Shell"), std::string::npos);

  // Load options win over the variable.
  TearDown();
  SetUp();
  ASSERT_EQ(Host::Rt::SetVariable((CHAR16 *)u"ShellOpt", (EFI_GUID *)&kShellVariableGuid,
                                  EFI_VARIABLE_BOOTSERVICE_ACCESS, Bytes.size(), Bytes.data()),
            EFI_SUCCESS);
  R = Start(u"-noversion -exit probe-status 7");
  EXPECT_EQ(R.Status, ENCODE_ERROR(7));
}

// A quote left open in the Shell's own command line, from the load options
// or from "ShellOpt", is outside input: the words before it stand, and
// nothing asserts.
TEST_P(ShellImageTest, UnclosedQuoteInTheShellsOwnOptions) {
  ShellRun R = Start(u"-noversion -exit probe-status 6 \"unclosed");
  EXPECT_EQ(R.Status, ENCODE_ERROR(6));

  TearDown();
  SetUp();
  const char16_t Text[] = u"x -noversion -exit probe-status 4 \"open";
  ASSERT_EQ(Host::Rt::SetVariable((CHAR16 *)u"ShellOpt", (EFI_GUID *)&kShellVariableGuid,
                                  EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Text) - sizeof(char16_t), (VOID *)Text),
            EFI_SUCCESS);
  R = Start(nullptr);
  EXPECT_EQ(R.Status, ENCODE_ERROR(4));
}

TEST_P(ShellImageTest, WithoutInputExTheCtrlKeysAreMissed) {
  ShellRun R = Start(u"-noversion -exit probe-status 0", "", false);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(Row(0), "No SimpleTextInputEx was found. CTRL-based features are not usable.");
  EXPECT_EQ(Row(1), "No SimpleTextInputEx was found. CTRL-based features are not usable.");
  TearDown();
  SetUp();
  R = Start(u"-noversion -nointerrupt -exit probe-status 0", "", false);
  EXPECT_EQ(Row(0), "No SimpleTextInputEx was found. CTRL-based features are not usable.");
  EXPECT_EQ(Row(1), "");
}

TEST_P(ShellImageTest, ExpansionOfVariablesAndAliases) {
  ShellRun R = Start(u"-noversion -nostartup",
                "probe-setenv x 1\rprobe-args %x% \"%x%\" %y% 50%% %1abc%\rprobe-args \\^%x%\r"
                "probe-args a \\^# b # c\r"
                "probe-alias probe-args zz\rzz -x -v 7 w\rprobe-exit 0\r");
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_NE(R.Screen.find("[1][1][50%%][%1abc%]\n"), std::string::npos) << R.Screen;
  EXPECT_NE(R.Screen.find("\n[%x%]\n"), std::string::npos) << R.Screen;
  EXPECT_NE(R.Screen.find("flag -x\nvalue [7]\n[w]"), std::string::npos) << R.Screen;
  EXPECT_NE(R.Screen.find("\n[a][#][b]\n"), std::string::npos) << R.Screen;
}

TEST_P(ShellImageTest, ColourEscapesOfAPackageText) {
  Start(u"-noversion -exit probe-colours");
  EXPECT_EQ(Row(0), "white yellow blue green %done");
  EXPECT_EQ(Colour(0, 0), 0x0F);
  EXPECT_EQ(Colour(6, 0), 0x0E);
  EXPECT_EQ(Colour(13, 0), 0x09);
  EXPECT_EQ(Colour(18, 0), 0x0A);
  EXPECT_EQ(Colour(24, 0), Colour(5, 0));
}

// A shell variable whose new value cannot be stored keeps its old one, in
// the store and as the shell sees it.
TEST_P(ShellImageTest, FailedSetKeepsTheOldValue) {
  const char16_t Blue[] = u"blue";
  ASSERT_EQ(Host::Rt::SetVariable((CHAR16 *)u"colour", (EFI_GUID *)&kShellVariableGuid,
                                  EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 8, (VOID *)Blue),
            EFI_SUCCESS);
  // Room for every variable the shell sets itself, not for the new value.
  Host::Runtime::VariableLimits Small;
  Small.MaxVariableSize = 48;
  Host::Runtime::SetVariableLimits(Small);
  ShellRun R = Start(u"-noversion -nostartup",
                     "probe-setenv -nv colour a-much-longer-value\rprobe-getenv colour\rprobe-exit 0\r");
  Host::Runtime::SetVariableLimits({});
  EXPECT_NE(R.Screen.find("probe-setenv: Invalid Parameter\n"), std::string::npos) << R.Screen;
  EXPECT_NE(R.Screen.find("colour=blue\n"), std::string::npos) << R.Screen;
  EXPECT_EQ(Variable(u"colour"), "blue");
}

// Ctrl-C with either Ctrl key reaches a running command as a break, and
// the break does not outlive the line.
TEST_P(ShellImageTest, CtrlCBreaksTheRunningCommand) {
  ShellRun R = Start(u"-noversion -nostartup",
                     "probe-break\r\\{after:3}^cprobe-break\rprobe-getenv lasterror\rprobe-exit 0\r");
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_NE(R.Screen.find("probe-break\nbreak\nShell> probe-break\nno break\n"), std::string::npos) << R.Screen;
  // "-nointerrupt" registers no break keys.
  TearDown();
  SetUp();
  R = Start(u"-noversion -nostartup -nointerrupt", "probe-break\r\\{after:3}^cprobe-exit 0\r");
  EXPECT_NE(R.Screen.find("probe-break\nno break\n"), std::string::npos) << R.Screen;
}

// Firmware that conforms to UEFI need not carry the PI tables, HII
// configuration routing, the HII string protocol or a collation protocol:
// the shell starts without the first three, and ends with a status, not an
// assertion, without either of the others.
TEST_P(ShellImageTest, FirmwareWithoutOptionalServices) {
  enum class Leave { PiTables, HiiString, Collation };
  struct Case {
    const char *Name;
    Leave Out;
    EFI_STATUS Status;
    const char *Shown;
  } Cases[] = {
      {"no PI tables", Leave::PiTables, ENCODE_ERROR(2), "UEFI Interactive Shell v2.2"},
      {"no HII string protocol", Leave::HiiString, EFI_NOT_STARTED, ""},
      {"no collation", Leave::Collation, EFI_NOT_FOUND, ""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Host::ResetPlatform();
    Host::PlatformOptions Platform;
    Platform.PiTables = C.Out != Leave::PiTables;
    Host::StartPlatform(Platform);
    Host::Clock::SetVirtual(true);
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    if (C.Out == Leave::HiiString) {
      EFI_GUID Guid = gEfiHiiStringProtocolGuid;
      EFI_HANDLE Handle = nullptr;
      UINTN Size = sizeof(Handle);
      VOID *Interface = nullptr;
      ASSERT_EQ(Host::Bs::LocateHandle(ByProtocol, &Guid, nullptr, &Size, &Handle), EFI_SUCCESS);
      ASSERT_EQ(Host::Bs::HandleProtocol(Handle, &Guid, &Interface), EFI_SUCCESS);
      ASSERT_EQ(Host::Bs::UninstallProtocolInterface(Handle, &Guid, Interface), EFI_SUCCESS);
    } else if (C.Out == Leave::Collation) {
      Host::Collation::Reset();
    }
    ShellRun R = Start(u"-exit probe-status 2");
    EXPECT_EQ(R.Status, C.Status);
    EXPECT_TRUE(Host::Machine::Assertions().empty()) << Host::Machine::Assertions().front();
    if (*C.Shown != 0) {
      EXPECT_NE(R.Screen.find(C.Shown), std::string::npos) << R.Screen;
    }
    UINTN Size = 0;
    EXPECT_EQ(Host::Bs::LocateHandle(ByProtocol, (EFI_GUID *)&kShellProtocolGuid, nullptr, &Size, nullptr),
              EFI_NOT_FOUND);
  }
}

// Older shell instances on other handles are replaced while the shell
// runs, and each handle gets its own back at the end.
TEST_P(ShellImageTest, ReplacesOlderInstancesAndPutsThemBack) {
  StartConsole("");
  struct {
    UINT8 Bytes[512];
  } Older[2] = {};
  EFI_HANDLE Handles[2] = {nullptr, nullptr};
  for (int I = 0; I < 2; I++) {
    ASSERT_EQ(Host::Bs::InstallProtocolInterface(&Handles[I], (EFI_GUID *)&kShellProtocolGuid, EFI_NATIVE_INTERFACE,
                                                 &Older[I]),
              EFI_SUCCESS);
  }
  ShellRun R = StartWithConsole(u"-noversion -nostartup -exit probe-shells");
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_NE(R.Screen.find("shells 2, bound 2"), std::string::npos) << R.Screen;
  for (int I = 0; I < 2; I++) {
    VOID *Back = nullptr;
    ASSERT_EQ(Host::Bs::HandleProtocol(Handles[I], (EFI_GUID *)&kShellProtocolGuid, &Back), EFI_SUCCESS);
    EXPECT_EQ(Back, &Older[I]);
  }
}

// A host folder as the shell's first file system, made afresh for a test.
struct HostFolder {
  std::filesystem::path Dir;
  explicit HostFolder(const char *Name) {
    Dir = std::filesystem::temp_directory_path() / (std::string(Name) + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
  }
  ~HostFolder() { std::filesystem::remove_all(Dir); }
  void Add() const {
    std::string Problem;
    ASSERT_NE(Host::Storage::AddFolder(Dir.string(), Problem), nullptr) << Problem;
  }
  std::string Read(const char *Name) const {
    std::ifstream In(Dir / Name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  }
};

// The current directory of the shell and of each mapping, through the
// protocol: the root is stored empty, a leading '\' is added when missing,
// a bare map name keeps its directory, and "cwd" follows the current
// mapping.
TEST_P(ShellImageTest, CurrentDirectoriesOfMappings) {
  HostFolder First("shell-cd-a"), Second("shell-cd-b");
  std::filesystem::create_directories(First.Dir / "efi" / "boot");
  // Keys: "\\" is a backslash and "\r" Enter, as the key script reads them.
  StartConsole("probe-cd fs0:\\\\\\rprobe-cd efi\\rprobe-cd \\\\efi\\\\boot\\\\\\rprobe-cd fs1:\\rprobe-cd fs0:\\r"
               "probe-cd a:b fs0:\\rprobe-cd x nomap:\\rfs1:\\rnomap:\\rprobe-exit 0\\r");
  First.Add();
  Second.Add();
  ShellRun R = StartWithConsole(u"-noversion -nostartup");
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  const char *Expected[] = {
      "probe-cd: Success, cwd FS0:\n",
      "FS0:\\> probe-cd efi\nprobe-cd: Success, cwd FS0:\\efi\n",
      "probe-cd: Success, cwd FS0:\\efi\\boot\n",
      "> probe-cd fs1:\nprobe-cd: Success, cwd FS1:\n",
      "> probe-cd fs0:\nprobe-cd: Success, cwd FS0:\\efi\\boot\n",
      "> probe-cd a:b fs0:\nprobe-cd: Invalid Parameter",
      "> probe-cd x nomap:\nprobe-cd: Invalid Parameter",
      "FS0:\\efi\\boot\\> fs1:\nFS1:\\> nomap:\n'nomap:' is not a valid mapping.\n",
  };
  for (const char *Text : Expected) {
    EXPECT_NE(R.Screen.find(Text), std::string::npos) << Text << "\n" << R.Screen;
  }
}

// Files written through the shell's paths land on the host as the shell
// wrote them, and are read back line by line.
TEST_P(ShellImageTest, FilesThroughTheShell) {
  HostFolder Folder("shell-files");
  StartConsole("fs0:\\rprobe-write wide.txt hello\\rprobe-write sub\\\\narrow.txt plain -a\\r"
               "probe-cat wide.txt\\rprobe-cat fs0:\\\\sub\\\\narrow.txt\\rprobe-find *.txt\\r"
               "probe-mapof fs0:\\rprobe-exit 0\\r");
  Folder.Add();
  ShellRun R = StartWithConsole(u"-noversion -nostartup");
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(Folder.Read("wide.txt"), std::string("\xFF\xFEh\0e\0l\0l\0o\0", 12));
  EXPECT_EQ(Folder.Read("sub/narrow.txt"), "plain") << "the missing directory was made";
  EXPECT_NE(R.Screen.find("u|hello\n"), std::string::npos) << R.Screen;
  EXPECT_NE(R.Screen.find("a|plain\n"), std::string::npos) << R.Screen;
  EXPECT_NE(R.Screen.find("> probe-find *.txt\nFS0:\\wide.txt\n"), std::string::npos) << R.Screen;
  EXPECT_NE(R.Screen.find(" intact, walked to the end: yes"), std::string::npos) << R.Screen;
}

// An application run by the shell asks it to Execute a line: a nested
// shell, the same image started again from its own device, runs it with
// the parent's variables, hands back the command status, and leaves the
// screen and its banner alone.
TEST_P(ShellImageTest, ExecuteRunsALineInANestedShell) {
  HostFolder Folder("shell-nested");
  const std::string Shell = GetParam();
  const std::string App = Shell.substr(0, Shell.rfind('/')) + "/ShellArgsApp" + Shell.substr(Shell.rfind('.'));
  std::filesystem::copy_file(Shell, Folder.Dir / "Shell.efi");
  std::filesystem::copy_file(App, Folder.Dir / "args.efi");
  StartConsole("");
  std::string Problem;
  EFI_HANDLE Volume = Host::Storage::AddFolder(Folder.Dir.string(), Problem);
  ASSERT_NE(Volume, nullptr) << Problem;
  char16_t Bar[] = u"bar";
  ASSERT_EQ(Host::Rt::SetVariable((CHAR16 *)u"foo", (EFI_GUID *)&kShellVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                  6, Bar),
            EFI_SUCCESS);
  // The shell's own device path: the volume's, then the file.
  VOID *Device = nullptr;
  ASSERT_EQ(Host::Bs::HandleProtocol(Volume, (EFI_GUID *)&gEfiDevicePathProtocolGuid, &Device), EFI_SUCCESS);
  std::vector<UINT8> Path;
  for (const UINT8 *Node = (const UINT8 *)Device; !(Node[0] == 0x7F && Node[1] == 0xFF);
       Node += Node[2] | (Node[3] << 8)) {
    Path.insert(Path.end(), Node, Node + (Node[2] | (Node[3] << 8)));
  }
  const std::u16string Name = u"\\Shell.efi";
  const UINT16 Length = (UINT16)(4 + (Name.size() + 1) * 2);
  Path.insert(Path.end(), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, (UINT8)Length, (UINT8)(Length >> 8)});
  Path.insert(Path.end(), (const UINT8 *)Name.c_str(), (const UINT8 *)Name.c_str() + (Name.size() + 1) * 2);
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});

  // Each run is a root shell of its own, which clears the screen first;
  // what it shows is read before the next.
  struct {
    const char16_t *Line;
    const char *Shown;
  } Cases[] = {
      {u"Shell.efi -nostartup -noversion -exit fs0:\\args.efi exec probe-getenv foo", "foo=bar"},
      {u"Shell.efi -nostartup -noversion -exit fs0:\\args.efi exec probe-getenv foo", "exec: status 0x0 code 0x0"},
      {u"Shell.efi -nostartup -noversion -exit fs0:\\args.efi exec probe-status 3",
       sizeof(UINTN) == 8 ? "exec: status 0x0 code 0x8000000000000003" : "exec: status 0x0 code 0x80000003"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(ToUtf8(Case.Line));
    EFI_HANDLE Image = nullptr;
    ASSERT_EQ(Host::Bs::LoadImage(FALSE, Host::Images::FirmwareImageHandle(), (EFI_DEVICE_PATH_PROTOCOL *)Path.data(),
                                  nullptr, 0, &Image),
              EFI_SUCCESS)
        << Host::Images::LastLoadProblem();
    std::u16string Line(Case.Line);
    Host::Images::SetLoadOptions(Image, Line.c_str(), (UINT32)((Line.size() + 1) * sizeof(char16_t)));
    EXPECT_EQ(Host::Bs::StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
    const std::string Screen = ToUtf8(Host::Console::ScreenText(Host::Console::Screen::ConOut));
    EXPECT_NE(Screen.find(Case.Shown), std::string::npos) << Screen;
    // The application's own lines are still there: the nested shell did
    // not clear the screen, and printed no banner.
    EXPECT_NE(Screen.find("load options: [fs0:\\args.efi exec"), std::string::npos) << Screen;
    EXPECT_EQ(Screen.find("UEFI Interactive Shell"), std::string::npos) << Screen;
  }
}

// A shell started by another reads the standard input it inherits line by
// line, never more than its line buffer holds, refuses a line too long for
// it, and stops at the end of it;
// the parent's parameters instance is back on the handle afterwards.
TEST_P(ShellImageTest, ChildShellReadsInheritedInputLineByLine) {
  TextFile In, Out;
  In.Input = u"probe-status 3\r\nprobe-getenv lasterror\nprobe-args ";
  In.Input += std::u16string(5000, u'w');
  In.Input += u"\n";
  ShellParameters Parent = {nullptr, 0, &In.File, &Out.File, &Out.File};
  ShellRun R = Start(u"-noversion -nostartup", "", true, &Parent);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(In.At, In.Input.size());
  EXPECT_LE(In.LargestRead, 2u);
  std::string Output = ToUtf8(Out.Output);
  EXPECT_NE(Output.find("lasterror=0x3"), std::string::npos) << Output;
  // A line longer than the screen's buffer (80 x 25 less the terminator)
  // is reported and never run cut.
  EXPECT_EQ(Output.find("[www"), std::string::npos) << Output;
  EXPECT_NE(Output.find("Command Error Status: Bad Buffer Size"), std::string::npos) << Output;
  VOID *Back = nullptr;
  UINTN Count = 0;
  EFI_HANDLE Handles[4];
  UINTN Size = sizeof(Handles);
  ASSERT_EQ(Host::Bs::LocateHandle(ByProtocol, (EFI_GUID *)&kShellParametersGuid, nullptr, &Size, Handles),
            EFI_SUCCESS);
  Count = Size / sizeof(EFI_HANDLE);
  ASSERT_EQ(Count, 1u);
  ASSERT_EQ(Host::Bs::HandleProtocol(Handles[0], (EFI_GUID *)&kShellParametersGuid, &Back), EFI_SUCCESS);
  EXPECT_EQ(Back, &Parent);
}

INSTANTIATE_TEST_SUITE_P(Images, ShellImageTest, ::testing::ValuesIn(Images()),
                         [](const ::testing::TestParamInfo<std::string> &Info) {
                           std::string Name = Info.param.substr(Info.param.find_last_of('/') + 1);
                           std::string Arch = Info.param.find("/x64/") != std::string::npos    ? "X64"
                                              : Info.param.find("/ia32/") != std::string::npos ? "IA32"
                                                                                                : "Host";
                           return Arch;
                         });

}  // namespace
