// Script lines from outside through the line preparation. The input is
// UCS-2: the line, then the positional words, each ended by a NUL
// character (the last by the input's end). Whatever comes in, the result
// is a terminated line within the limit, or an empty line and an error,
// and every pool block comes back.
#include <Host/Platform.h>
#include <Library/BaseLib.h>

#include <LibraryPlatform.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../ShellScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  StartLibraryPlatformOnce();
  std::u16string Input(Size / sizeof(char16_t), u'\0');
  if (!Input.empty()) {
    std::memcpy(Input.data(), Data, Input.size() * sizeof(char16_t));
  }
  std::vector<std::u16string> Parts;
  size_t Start = 0;
  for (;;) {
    size_t End = Input.find(u'\0', Start);
    Parts.push_back(Input.substr(Start, End == std::u16string::npos ? std::u16string::npos : End - Start));
    if (End == std::u16string::npos) {
      break;
    }
    Start = End + 1;
  }
  std::vector<CHAR16 *> Argv;
  for (size_t I = 1; I < Parts.size(); I++) {
    Argv.push_back(reinterpret_cast<CHAR16 *>(Parts[I].data()));
  }
  std::vector<CHAR16> Line(kShellScriptBufferSize / sizeof(CHAR16), u'?');
  std::vector<CHAR16> Scratch(kShellScriptBufferSize / sizeof(CHAR16), u'?');
  const size_t Before = Host::Memory::Outstanding().size();
  EFI_STATUS Status =
      ShellScriptPrepareLine(reinterpret_cast<const CHAR16 *>(Parts[0].c_str()), Argv.empty() ? nullptr : Argv.data(),
                             Argv.size(), Line.data(), Scratch.data());
  const UINTN Length = StrnLenS(Line.data(), Line.size());
  if (Length > kShellScriptLineLimit) {
    std::abort();
  }
  if (EFI_ERROR(Status) && (Length != 0 || (Status != EFI_BAD_BUFFER_SIZE && Status != EFI_OUT_OF_RESOURCES))) {
    std::abort();
  }
  if (!EFI_ERROR(Status) && Parts[0].find(u'#') == std::u16string::npos &&
      Parts[0].find(u'%') == std::u16string::npos && Parts[0].find(u'^') == std::u16string::npos &&
      std::u16string(Line.data()) != Parts[0]) {
    std::abort();
  }
  if (Host::Memory::Outstanding().size() != Before) {
    std::abort();
  }
  return 0;
}
