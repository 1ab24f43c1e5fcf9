// The environment the Shell loads from the variable store at start-up:
// every shell variable (and every alias, which lives under its own GUID)
// as firmware or an earlier run left it, of any name, size, attributes
// and contents, odd sizes and missing terminators included. The Shell then
// lists and reads them back, expands them in lines, looks along "path"
// and for aliases, and sets and deletes a few. The input is a run of
// records: a flags byte (bit 0: an alias; bit 1: non-volatile; bit 2:
// runtime access too), the name's length in characters (one byte), the
// name (UCS-2), the data's length (two bytes, little-endian) and the data.
#include "ShellFuzz.h"

#include <Library/BaseLib.h>
#include <Library/ShellLib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr EFI_GUID kAliasGuid = {0x0053D9D6, 0x2659, 0x4599, {0xA2, 0x6B, 0xEF, 0x45, 0x36, 0xE6, 0x31, 0xA9}};

// Every name the Shell lists, read back one by one.
void ReadBack() {
  EFI_SHELL_PROTOCOL *Shell = gEfiShellProtocol;
  const CHAR16 *Names = Shell->GetEnv(nullptr);
  for (const CHAR16 *Name = Names; Name != nullptr && *Name != 0; Name += StrLen(Name) + 1) {
    UINT32 Attributes = 0;
    Shell->GetEnvEx(Name, &Attributes);
  }
  // The alias names come as one text, each name followed by ';'.
  const CHAR16 *Aliases = Shell->GetAlias(nullptr, nullptr);
  const std::u16string List = Aliases != nullptr ? std::u16string((const char16_t *)Aliases) : std::u16string();
  for (size_t Start = 0, End; (End = List.find(u';', Start)) != std::u16string::npos; Start = End + 1) {
    const std::u16string Alias = List.substr(Start, End - Start);
    BOOLEAN Volatile = FALSE;
    Shell->GetAlias(Alias.c_str(), &Volatile);
  }
  Shell->SetEnv(u"fuzzset", u"value", TRUE);
  Shell->SetEnv(u"path", u"fs0:\\sub;.", FALSE);
  Shell->SetEnv(u"fuzzset", u"", TRUE);
}

constexpr const char *kScript =
    "fuzz-probe\r\n"
    "echo %path% %a% %b% %lasterror% %cwd%\r\n"
    "alias\r\n"
    "a\r\n"
    "n.nsh\r\n"
    "fuzz-probe\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  ShellFuzz::Machine M;
  size_t At = 0;
  while (At + 2 <= Size) {
    const uint8_t Flags = Data[At];
    const size_t NameLength = Data[At + 1];
    At += 2;
    if (At + NameLength * 2 + 2 > Size) {
      break;
    }
    ShellFuzz::Variable V;
    V.Name = ShellFuzz::Utf16(Data + At, NameLength * 2);
    At += NameLength * 2;
    const size_t DataLength = std::min<size_t>(Data[At] | (Data[At + 1] << 8), Size - At - 2);
    At += 2;
    V.Data.assign((const char *)Data + At, DataLength);
    At += DataLength;
    V.Guid = (Flags & 1) ? kAliasGuid : ShellFuzz::kShellVariableGuid;
    V.Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | ((Flags & 2) ? EFI_VARIABLE_NON_VOLATILE : 0) |
                   ((Flags & 4) ? EFI_VARIABLE_RUNTIME_ACCESS : 0);
    M.Variables.push_back(V);
  }
  M.Options = u"-nomap -noversion -nointerrupt -noconsolein -exit fs0:\\s.nsh";
  M.Files = {{"s.nsh", kScript}, {"sub/", ""}, {"sub/n.nsh", "echo nested\r\n"}};
  M.Probe = ReadBack;
  ShellFuzz::Run(M);
  return 0;
}
