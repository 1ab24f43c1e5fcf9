// If lines from outside through the condition reader. The input is UCS-2:
// the words after "if", each ended by a NUL character (the last by the
// input's end). Whatever comes in, the answer is a value or
// SHELL_INVALID_PARAMETER, the same on a second reading, and every pool
// block comes back. The shell behind it has no files and a short
// "profiles" list.
#include <Host/Console.h>
#include <Host/Platform.h>
#include <Library/HiiLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLevel1CommandsLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <LibraryPlatform.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../IfExpression.h"

namespace {

char gStdOut;

EFI_STATUS EFIAPI NoFile(const CHAR16 *, SHELL_FILE_HANDLE *, UINT64) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI NoFiles(CHAR16 *, UINT64, EFI_SHELL_FILE_INFO **) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI NoDuplicates(EFI_SHELL_FILE_INFO **) { return EFI_SUCCESS; }
const CHAR16 *EFIAPI Variable(const CHAR16 *Name) {
  return std::u16string(Name) == u"profiles" ? u";Driver1;ab;b;" : nullptr;
}
EFI_STATUS EFIAPI Discard(SHELL_FILE_HANDLE, UINTN *, VOID *) { return EFI_SUCCESS; }

EFI_SHELL_PROTOCOL gShell;
EFI_SHELL_PARAMETERS_PROTOCOL gParameters;

void StartShellOnce() {
  static bool Started = false;
  if (Started) {
    return;
  }
  StartLibraryPlatformOnce();
  Host::Console::ConsoleOptions Console;
  Console.KeysGiven = true;
  Console.Output = Host::Console::Terminal::No;
  Console.Out = [](std::string_view) {};
  Console.Err = [](std::string_view) {};
  std::string Problem;
  if (!Host::Console::Init(Console, Problem)) {
    std::abort();
  }
  // The console's own records are statics made just now, after the
  // platform's reset was registered for the exit; so the console goes
  // first, while they still exist.
  std::atexit(Host::Console::Reset);
  gShell.OpenFileByName = NoFile;
  gShell.OpenFileList = NoFiles;
  gShell.RemoveDupInFileList = NoDuplicates;
  gShell.GetEnv = Variable;
  gShell.WriteFile = Discard;
  gShell.MajorVersion = SHELL_MAJOR_VERSION;
  gShell.MinorVersion = SHELL_MINOR_VERSION;
  gParameters.StdOut = &gStdOut;
  EFI_HANDLE Image = nullptr;
  if (EFI_ERROR(gBS->InstallProtocolInterface(&Image, (EFI_GUID *)&gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE,
                                              &gShell)) ||
      EFI_ERROR(gBS->InstallProtocolInterface(&Image, (EFI_GUID *)&gEfiShellParametersProtocolGuid,
                                              EFI_NATIVE_INTERFACE, &gParameters))) {
    std::abort();
  }
  gImageHandle = Image;
  ShellLibClearProtocols();
  if (EFI_ERROR(ShellLibLocateProtocols()) || EFI_ERROR(HiiLibLocateProtocols()) ||
      EFI_ERROR(ShellCommandLibSetUp()) || EFI_ERROR(ShellLevel1CommandsRegister(Image))) {
    std::abort();
  }
  Started = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  StartShellOnce();
  std::u16string Input(Size / sizeof(char16_t), u'\0');
  if (!Input.empty()) {
    std::memcpy(Input.data(), Data, Input.size() * sizeof(char16_t));
  }
  std::vector<std::u16string> Words = {u"if"};
  size_t Start = 0;
  for (;;) {
    size_t End = Input.find(u'\0', Start);
    Words.push_back(Input.substr(Start, End == std::u16string::npos ? std::u16string::npos : End - Start));
    if (End == std::u16string::npos) {
      break;
    }
    Start = End + 1;
  }
  std::vector<CHAR16 *> Argv;
  for (std::u16string &Word : Words) {
    Argv.push_back(reinterpret_cast<CHAR16 *>(Word.data()));
  }
  Argv.push_back(nullptr);

  const size_t Before = Host::Memory::Outstanding().size();
  SHELL_STATUS First = SHELL_SUCCESS;
  BOOLEAN FirstValue = FALSE;
  for (int Pass = 0; Pass < 2; Pass++) {
    IF_FLAGS Flags;
    UINTN Begin = IfTakeFlags(Argv.data(), Words.size(), &Flags);
    BOOLEAN Value = FALSE;
    UINTN Deciding = 0;
    SHELL_STATUS Status = IfEvaluateCondition(Argv.data(), Words.size(), Begin, &Flags, 1, &Value, &Deciding);
    if (Status != SHELL_SUCCESS && Status != SHELL_INVALID_PARAMETER) {
      std::abort();
    }
    if (Status == SHELL_SUCCESS && (Deciding < Begin || Deciding >= Words.size())) {
      std::abort();
    }
    if (Pass == 0) {
      First = Status;
      FirstValue = Value;
    } else if (Status != First || Value != FirstValue) {
      std::abort();
    }
  }
  if (Host::Memory::Outstanding().size() != Before) {
    std::abort();
  }
  return 0;
}
