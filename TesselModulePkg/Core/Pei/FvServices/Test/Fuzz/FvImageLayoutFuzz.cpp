// Fuzzes the checks a volume image passes before the core copies it: the
// input is the data of one volume-image section.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "../../FvImageLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // Exactly Size bytes at an odd address, as section data may lie, so any
  // read past the section is caught.
  std::vector<uint8_t> Copy(Size + 1);
  std::copy(Data, Data + Size, Copy.begin() + 1);
  FV_IMAGE_LAYOUT Layout;
  if (FwVolImageLayout(Copy.data() + 1, Size, &Layout) != EFI_SUCCESS) {
    return 0;
  }
  // What the copy relies on.
  if (Layout.FvLength > Size || Layout.CopySize > Layout.FvLength || Layout.Alignment < 8 ||
      (Layout.Alignment & (Layout.Alignment - 1)) != 0) {
    std::abort();
  }
  return 0;
}
