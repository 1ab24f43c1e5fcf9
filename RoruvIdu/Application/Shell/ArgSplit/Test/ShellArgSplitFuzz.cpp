// Command lines from outside through the splitter in both quote modes and
// through the word reader with a small buffer. The bytes are UCS-2 text,
// ended by the input's end or its first NUL character.
#include <Library/UefiBootServicesTableLib.h>

#include <LibraryPlatform.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../ShellArgSplit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  StartLibraryPlatformOnce();
  // The line sits at the end of its own allocation, so a read past its
  // terminator is caught.
  std::vector<CHAR16> Line(Size / sizeof(CHAR16) + 1, u'\0');
  if (Size >= sizeof(CHAR16)) {
    std::memcpy(Line.data(), Data, Size / sizeof(CHAR16) * sizeof(CHAR16));
  }

  CHAR16 **Stripped = nullptr;
  UINTN StrippedCount = 0;
  EFI_STATUS StrippedStatus = ShellParamsSplitCommandLine(Line.data(), TRUE, &Stripped, &StrippedCount);
  CHAR16 **Kept = nullptr;
  UINTN KeptCount = 0;
  EFI_STATUS KeptStatus = ShellParamsSplitCommandLine(Line.data(), FALSE, &Kept, &KeptCount);
  // Quote stripping never moves a word boundary.
  if (StrippedStatus != KeptStatus || StrippedCount != KeptCount) {
    std::abort();
  }
  ShellParamsFreeArgv(Stripped, StrippedCount);
  ShellParamsFreeArgv(Kept, KeptCount);

  std::vector<CHAR16> Copy = Line;
  CHAR16 *Walker = Copy.data();
  CHAR16 Small[3];
  while (Walker != nullptr && *Walker != u'\0') {
    if (EFI_ERROR(ShellParamsNextToken(&Walker, Small, sizeof(Small), TRUE))) {
      break;
    }
  }
  return 0;
}
