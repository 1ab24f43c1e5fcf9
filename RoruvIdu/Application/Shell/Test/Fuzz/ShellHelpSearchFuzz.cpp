// The help search with words and files from outside: "help" with the
// words of the input's first line (a command, wild cards, -section and
// the other options), and the Shell's GetHelpText with the first two of
// them as the command and the sections. The rest of the input is the
// manual page x.man in the root, sub\y.man (found along "path") and the
// file z.efi, whose strings are looked for when no page is found.
#include "ShellFuzz.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::u16string gCommand;
std::u16string gSections;

void AskForHelp() {
  CHAR16 *Text = nullptr;
  gEfiShellProtocol->GetHelpText(gCommand.c_str(), gSections.empty() ? nullptr : gSections.c_str(), &Text);
  if (Text != nullptr) {
    PoolFree(Text);
  }
}

std::u16string Widen(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Words;
  std::string Page;
  ShellFuzz::SplitAt(std::string((const char *)Data, Size), "\n", Words, Page);
  std::string First;
  std::string Rest;
  ShellFuzz::SplitAt(Words, " ", First, Rest);
  std::string Second;
  std::string Ignored;
  ShellFuzz::SplitAt(Rest, " ", Second, Ignored);
  gCommand = Widen(First);
  gSections = Widen(Second);

  ShellFuzz::Machine M;
  M.Options = u"-nomap -noversion -nointerrupt -noconsolein -exit fs0:\\s.nsh";
  M.Files = {
      {"s.nsh", "help " + Words + "\r\nfuzz-probe\r\n"},
      {"x.man", Page},
      {"sub/y.man", Page},
      {"z.efi", Page},
  };
  const std::u16string Path = u"fs0:\\sub;.";
  M.Variables.push_back({u"path", ShellFuzz::kShellVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                         std::string((const char *)Path.data(), Path.size() * sizeof(char16_t))});
  M.Probe = AskForHelp;
  ShellFuzz::Run(M);
  return 0;
}
