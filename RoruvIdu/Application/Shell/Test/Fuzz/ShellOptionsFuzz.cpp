// The Shell's own command line from outside: the image's load options
// (UCS-2) and the variable "ShellOpt" (any bytes), split into words, read
// as options and a file to run with its words, then the start-up work
// they ask for. The input is the load options, then after the first four
// bytes "~~~~" the value of "ShellOpt" (no variable without them); empty
// load options mean the image has none. The console has keys that end
// the countdown and exit from the prompt, so every run ends.
#include "ShellFuzz.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace {

bool Mentions(const std::string &Bytes, const std::u16string &Text, const char *Word) {
  auto Lower = [](std::string S) {
    std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return (char)std::tolower(C); });
    return S;
  };
  std::string Narrow;
  for (char16_t C : Text) {
    Narrow += C < 0x80 ? (char)C : '?';
  }
  std::u16string Wide = ShellFuzz::Utf16((const uint8_t *)Bytes.data(), Bytes.size());
  std::string WideNarrow;
  for (char16_t C : Wide) {
    WideNarrow += C < 0x80 ? (char)C : '?';
  }
  return Lower(Narrow).find(Word) != std::string::npos || Lower(WideNarrow).find(Word) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Options;
  std::string ShellOpt;
  const std::string Bytes((const char *)Data, Size);
  ShellFuzz::SplitAt(Bytes, "~~~~", Options, ShellOpt);
  ShellFuzz::Machine M;
  M.Options = ShellFuzz::Utf16((const uint8_t *)Options.data(), Options.size());
  M.NoLoadOptions = Options.empty();
  // Without console input nothing ends a long countdown but its end; a
  // user who asks for that waits, a fuzzer should not.
  if (Mentions(ShellOpt, M.Options, "-noconsolein") && Mentions(ShellOpt, M.Options, "-delay")) {
    return 0;
  }
  if (Bytes.find("~~~~") != std::string::npos) {
    M.Variables.push_back({u"ShellOpt", ShellFuzz::kShellVariableGuid,
                           EFI_VARIABLE_BOOTSERVICE_ACCESS, ShellOpt});
  }
  M.Files = {
      {"s.nsh", "echo script %1 %2\r\n"},
      {"startup.nsh", "echo startup %0\r\n"},
  };
  M.Keys = "\r";
  for (int I = 0; I < 8; I++) {
    M.Keys += "exit\r";
  }
  ShellFuzz::Run(M);
  return 0;
}
