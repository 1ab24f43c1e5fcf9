// Data items of setvar from outside (UCS-2 text after the '='): whatever
// comes in, measuring and filling agree, nothing is written past the
// measured size, and every pool block comes back.
#include <Host/Platform.h>
#include <Library/MemoryAllocationLib.h>

#include <LibraryPlatform.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../SetvarData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  StartLibraryPlatformWithDevicePathsOnce();
  std::vector<CHAR16> Text(Size / sizeof(CHAR16) + 1, 0);
  if (Size >= sizeof(CHAR16)) {
    std::memcpy(Text.data(), Data, (Size / sizeof(CHAR16)) * sizeof(CHAR16));
  }
  const size_t Before = Host::Memory::Outstanding().size();
  UINTN Measured = 0;
  EFI_STATUS First = SetvarParseData(Text.data(), nullptr, &Measured);
  if (!EFI_ERROR(First)) {
    std::vector<UINT8> Out(Measured + 16, 0xA5);
    UINTN Filled = 0;
    if (SetvarParseData(Text.data(), Out.data(), &Filled) != First || Filled != Measured) {
      std::abort();
    }
    for (size_t Index = Measured; Index < Out.size(); Index++) {
      if (Out[Index] != 0xA5) {
        std::abort();
      }
    }
  } else if (First != EFI_INVALID_PARAMETER && First != EFI_NOT_FOUND) {
    std::abort();
  }
  if (Host::Memory::Outstanding().size() != Before) {
    std::abort();
  }
  return 0;
}
