// The machine of ShellFuzz.h: one host platform for the process, put back
// between runs; the Shell entered as its image would be, and the checks
// after it.
#include "ShellFuzz.h"

#include <Host/Console.h>
#include <Host/Images.h>
#include <Host/Platform.h>
#include <Host/Runtime.h>
#include <Host/Services.h>
#include <Host/Storage.h>

#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLevel1CommandsLib.h>
#include <Library/ShellLevel3CommandsLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "../../Core/Shell.h"
#include "ShellStrings.h"

namespace ShellFuzz {

const std::string &Base();

namespace {

constexpr EFI_GUID kLoadedImageGuid = {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

const Machine *gMachine = nullptr;
UINT64 gBreakLooks = 0;
EFI_CHECK_EVENT gCheckEvent = nullptr;

// Every look at the user break counts; past the budget the break is
// pressed before the look, as a user would after a while.
EFI_STATUS EFIAPI BudgetedCheckEvent(EFI_EVENT Event) {
  if (gMachine != nullptr && Event != nullptr && Event == ShellProtocolInstance.ExecutionBreak &&
      ++gBreakLooks > gMachine->BreakBudget) {
    Host::BootServices()->SignalEvent(Event);
  }
  return gCheckEvent(Event);
}

SHELL_STATUS EFIAPI ProbeCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  if (gMachine != nullptr && gMachine->Probe) {
    gMachine->Probe();
  }
  return SHELL_SUCCESS;
}
const CHAR16 *EFIAPI ProbeManFile(VOID) { return u"FuzzProbe"; }

// The probe's help text is one of the Shell's own strings, in a copy of
// the Shell's package published for the probe's group.
constexpr EFI_GUID kProbePackageGuid = {0x6A0E4F21, 0x93B7, 0x4C5D, {0x8E, 0x12, 0xB4, 0x7A, 0x30, 0x9C, 0x5D, 0xE1}};
EFI_HII_HANDLE gProbeHii = nullptr;

EFI_STATUS ProbeRegister(EFI_HANDLE ImageHandle) {
  gProbeHii = HiiPublishPackages(&kProbePackageGuid, ImageHandle, ShellStrings, (const UINT8 *)nullptr);
  if (gProbeHii == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  return ShellCommandTableAdd(u"fuzz-probe", ProbeCommand, ProbeManFile, 0, u"", TRUE, gProbeHii, STR_SHELL_CRLF);
}

VOID ProbeUnregister(VOID) {
  if (gProbeHii != nullptr) {
    HiiUnpublishPackages(gProbeHii);
    gProbeHii = nullptr;
  }
}

Host::Runtime::HostInstant FixedClock() { return {1767225600, 0, 0}; }

void Fail(const char *Why) {
  std::fprintf(stderr, "ShellFuzz: %s\n", Why);
  std::abort();
}

void RemoveBase() {
  std::error_code Ignored;
  std::filesystem::remove_all(Base(), Ignored);
}

void FillFolder(const std::vector<File> &Files) {
  const std::filesystem::path Root = Folder();
  for (const auto &Entry : std::filesystem::directory_iterator(Root)) {
    std::filesystem::remove_all(Entry.path());
  }
  for (const File &F : Files) {
    std::filesystem::path Path = Root / F.Name;
    if (!F.Name.empty() && F.Name.back() == '/') {
      std::filesystem::create_directories(Path);
      continue;
    }
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary).write(F.Bytes.data(), (std::streamsize)F.Bytes.size());
  }
}

// \Shell.efi under the root of the file system, as a file-path node and
// the end node.
std::vector<UINT8> ShellFilePath() {
  const std::u16string Name = u"\\Shell.efi";
  const UINT16 Length = (UINT16)(4 + (Name.size() + 1) * sizeof(char16_t));
  std::vector<UINT8> Path(Length + 4, 0);
  Path[0] = MEDIA_DEVICE_PATH;
  Path[1] = MEDIA_FILEPATH_DP;
  std::memcpy(&Path[2], &Length, 2);
  std::memcpy(&Path[4], Name.data(), Name.size() * sizeof(char16_t));
  Path[Length] = END_DEVICE_PATH_TYPE;
  Path[Length + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Path[Length + 2] = 4;
  return Path;
}

}  // namespace

// The file system's folder lies alone in a temporary folder of its own,
// so that a path that got out of it would leave a trace beside it.
// Kept for the whole process: the folder goes at exit, after every
// static has been destroyed.
const std::string &Base() {
  static const std::string *Path = [] {
    std::string Template = (std::filesystem::temp_directory_path() / "shell-fuzz-XXXXXX").string();
    if (mkdtemp(Template.data()) == nullptr) {
      Fail("no temporary folder");
    }
    auto *Made = new std::string(Template);
    std::atexit(RemoveBase);
    return Made;
  }();
  return *Path;
}

const std::string &Folder() {
  static const std::string *Path = [] {
    auto *Inner = new std::string(Base() + "/fs0");
    std::filesystem::create_directory(*Inner);
    return Inner;
  }();
  return *Path;
}

void CheckConfined() {
  for (const auto &Entry : std::filesystem::directory_iterator(Base())) {
    if (Entry.path() != std::filesystem::path(Folder())) {
      std::fprintf(stderr, "ShellFuzz: %s was made outside the file system\n", Entry.path().c_str());
      std::abort();
    }
  }
}

void EchoStandardInput() {
  if (gEfiShellParametersProtocol == nullptr || gEfiShellParametersProtocol->StdIn == nullptr) {
    return;
  }
  BOOLEAN Ascii = FALSE;
  for (UINTN Lines = 0; Lines < 200; Lines++) {
    CHAR16 *Line = ShellFileHandleReadLineAlloc(gEfiShellParametersProtocol->StdIn, &Ascii);
    if (Line == nullptr) {
      break;
    }
    ShellPrintAt(-1, -1, u"[%s]\r\n", Line);
    PoolFree(Line);
  }
}

std::u16string Utf16(const uint8_t *Data, size_t Size) {
  std::u16string Text(Size / sizeof(char16_t), u'\0');
  if (!Text.empty()) {
    std::memcpy(Text.data(), Data, Text.size() * sizeof(char16_t));
  }
  return Text;
}

void SplitAt(const std::string &Text, const std::string &Mark, std::string &Head, std::string &Tail) {
  const size_t At = Text.find(Mark);
  Head = Text.substr(0, At);
  Tail = At == std::string::npos ? std::string() : Text.substr(At + Mark.size());
}

namespace {

// One platform serves every run of the process: the libraries linked here
// keep what they located in globals, as an image's copy would, and a
// platform made afresh would leave those pointing at freed records. What
// a run can change (variables, files, keys) is put back before the next.
struct Platform {
  EFI_HANDLE Device = nullptr;
  std::vector<Variable> Initial;
};

std::vector<Variable> AllVariables() {
  std::vector<Variable> All;
  std::vector<char16_t> Name(1, u'\0');
  EFI_GUID Guid = {};
  for (;;) {
    UINTN Size = Name.size() * sizeof(char16_t);
    EFI_STATUS Status = Host::Rt::GetNextVariableName(&Size, (CHAR16 *)Name.data(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      Name.resize(Size / sizeof(char16_t) + 1, u'\0');
      continue;
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    Variable V{std::u16string((const char16_t *)Name.data()), Guid, 0, {}};
    UINTN DataSize = 0;
    if (Host::Rt::GetVariable((CHAR16 *)V.Name.c_str(), &Guid, &V.Attributes, &DataSize, nullptr) ==
        EFI_BUFFER_TOO_SMALL) {
      V.Data.resize(DataSize);
      Host::Rt::GetVariable((CHAR16 *)V.Name.c_str(), &Guid, &V.Attributes, &DataSize, V.Data.data());
    }
    All.push_back(V);
  }
  return All;
}

void SetVariables(const std::vector<Variable> &Variables) {
  for (const Variable &V : Variables) {
    std::u16string Name = V.Name;
    EFI_GUID Guid = V.Guid;
    Host::Rt::SetVariable((CHAR16 *)Name.data(), &Guid, V.Attributes, V.Data.size(), (VOID *)V.Data.data());
  }
}

void ClearVariables() {
  for (const Variable &V : AllVariables()) {
    std::u16string Name = V.Name;
    EFI_GUID Guid = V.Guid;
    Host::Rt::SetVariable((CHAR16 *)Name.data(), &Guid, V.Attributes, 0, nullptr);
  }
}

// The platform keeps the records of the last few thousand handles and
// events that went away, so that a stale one is refused rather than
// reused. Filled once here, they stay the same size from run to run, and
// a run gives back as much host memory as it takes: the fuzzer's own leak
// check, which runs after every run that does not, stays quiet.
void WarmQuarantines() {
  static const EFI_GUID kWarmGuid = {0x2F6C1B0E, 0x4D8A, 0x47E3, {0x9B, 0x51, 0x0C, 0x7E, 0x68, 0xA2, 0x13, 0xF4}};
  static char Interface;
  for (int I = 0; I < 4200; I++) {
    EFI_HANDLE Handle = nullptr;
    if (!EFI_ERROR(Host::Bs::InstallProtocolInterface(&Handle, (EFI_GUID *)&kWarmGuid, EFI_NATIVE_INTERFACE,
                                                      &Interface))) {
      Host::Bs::UninstallProtocolInterface(Handle, (EFI_GUID *)&kWarmGuid, &Interface);
    }
    EFI_EVENT Event = nullptr;
    if (!EFI_ERROR(Host::BootServices()->CreateEvent(0, TPL_APPLICATION, nullptr, nullptr, &Event))) {
      Host::BootServices()->CloseEvent(Event);
    }
  }
}

Platform &StartOnce() {
  static Platform *Started = [] {
    Host::ResetPlatform();
    Host::StartPlatform();
    Host::Clock::SetVirtual(true);
    Host::Runtime::SetHostClock(FixedClock);
    std::string Problem;
    if (!Host::Console::Init(Host::Console::QuietOptions(""), Problem)) {
      Fail(Problem.c_str());
    }
    FillFolder({});
    Host::Storage::FolderOptions Volume;
    Volume.Label = u"FUZZ";
    auto *P = new Platform;
    P->Device = Host::Storage::AddFolder(Folder(), Problem, Volume);
    if (P->Device == nullptr) {
      Fail(Problem.c_str());
    }
    P->Initial = AllVariables();
    WarmQuarantines();
    std::atexit([] { Host::ResetPlatform(); });
    return P;
  }();
  return *Started;
}

// Takes the keys a run left unread, so the next one starts with its own.
void DrainKeys() {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = Host::Console::ConIn();
  EFI_INPUT_KEY Key;
  while (In->ReadKeyStroke(In, &Key) == EFI_SUCCESS) {
  }
}

// Puts back what a run may have changed of the platform's memory (the
// variables, keys not read), within the run that changed it.
void PutBack(const Platform &P) {
  DrainKeys();
  ClearVariables();
  SetVariables(P.Initial);
}

}  // namespace

EFI_STATUS Run(const Machine &M) {
  Platform &P = StartOnce();
  SetVariables(M.Variables);
  FillFolder(M.Files);
  std::string Problem;
  if (!M.Keys.empty() && !Host::Console::AddKeys(M.Keys, Problem)) {
    Fail(Problem.c_str());
  }
  EFI_HANDLE Device = P.Device;

  std::vector<UINT8> FilePath = ShellFilePath();
  std::u16string Options = u"Shell.efi " + M.Options;
  EFI_LOADED_IMAGE_PROTOCOL Loaded = {};
  Loaded.Revision = 0x1000;
  Loaded.ParentHandle = Host::Images::FirmwareImageHandle();
  Loaded.SystemTable = Host::SystemTable();
  Loaded.DeviceHandle = Device;
  Loaded.FilePath = (EFI_DEVICE_PATH_PROTOCOL *)FilePath.data();
  if (!M.NoLoadOptions) {
    Loaded.LoadOptions = Options.data();
    Loaded.LoadOptionsSize = (UINT32)((Options.size() + 1) * sizeof(char16_t));
  }
  Loaded.ImageCodeType = EfiLoaderCode;
  Loaded.ImageDataType = EfiLoaderData;
  EFI_HANDLE Image = nullptr;
  if (EFI_ERROR(Host::Bs::InstallProtocolInterface(&Image, (EFI_GUID *)&kLoadedImageGuid, EFI_NATIVE_INTERFACE,
                                                   &Loaded))) {
    Fail("no image handle");
  }

  std::set<UINT64> Before;
  for (const Host::Memory::Allocation &A : Host::Memory::Outstanding()) {
    Before.insert(A.Serial);
  }
  gMachine = &M;
  EFI_BOOT_SERVICES *Bs = Host::BootServices();
  gCheckEvent = Bs->CheckEvent;
  Bs->CheckEvent = BudgetedCheckEvent;
  gBreakLooks = 0;
  const EFI_STATUS Status = ShellEntry(Image, Host::SystemTable());
  gMachine = nullptr;
  Bs->CheckEvent = gCheckEvent;

  // SHELL_FUZZ_SHOW=1 shows what a run printed, to check a seed.
  if (std::getenv("SHELL_FUZZ_SHOW") != nullptr) {
    const std::u16string Text = Host::Console::Transcript(Host::Console::Screen::ConOut);
    std::string Shown;
    for (char16_t C : Text) {
      Shown += C < 0x80 ? (char)C : '?';
    }
    std::fprintf(stderr, "%s\n[status %#llx]\n", Shown.c_str(), (unsigned long long)Status);
  }
  Host::Console::ClearTranscript(Host::Console::Screen::ConOut);
  EFI_SYSTEM_TABLE *St = Host::SystemTable();
  if (St->ConIn != Host::Console::ConIn() || St->ConOut != Host::Console::ConOut() ||
      St->StdErr != Host::Console::StdErr() || St->ConsoleInHandle != Host::Console::ConsoleInHandle() ||
      St->ConsoleOutHandle != Host::Console::ConsoleOutHandle() ||
      St->StandardErrorHandle != Host::Console::StandardErrorHandle()) {
    Fail("the Shell left the consoles of the system table replaced");
  }
  bool Leaked = false;
  for (const Host::Memory::Allocation &A : Host::Memory::Outstanding()) {
    if (Before.count(A.Serial) == 0) {
      std::fprintf(stderr, "ShellFuzz: allocation %llu of %zu bytes was never freed\n",
                   (unsigned long long)A.Serial, (size_t)A.Size);
      Leaked = true;
    }
  }
  if (Leaked) {
    Fail("the Shell left pool behind");
  }
  if (Host::Memory::BadFreeCount() != 0) {
    Fail("the Shell freed what it did not hold");
  }
  Host::Bs::UninstallProtocolInterface(Image, (EFI_GUID *)&kLoadedImageGuid, &Loaded);
  CheckConfined();
  if (M.FoldersStay) {
    for (const File &F : M.Files) {
      if (!F.Name.empty() && F.Name.back() == '/' && !std::filesystem::is_directory(Folder() + "/" + F.Name)) {
        std::fprintf(stderr, "ShellFuzz: the folder %s is gone\n", F.Name.c_str());
        std::abort();
      }
    }
  }
  PutBack(P);
  return Status;
}

}  // namespace ShellFuzz

const SHELL_COMMAND_GROUP ShellCommandGroups[] = {
    {ShellLevel1CommandsRegister, ShellLevel1CommandsUnregister},
    {ShellLevel3CommandsRegister, ShellLevel3CommandsUnregister},
    {ShellFuzz::ProbeRegister, ShellFuzz::ProbeUnregister},
    {nullptr, nullptr},
};
