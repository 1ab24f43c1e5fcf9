// Outside records through the field reader: the first two bytes choose the
// column, the rest is the line as UCS-2. The value must lie inside the line
// and be no longer than what followed its start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "SfoField.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 2) {
    return 0;
  }
  UINTN Column = (UINTN)(Data[0] | Data[1] << 8) % 64;
  std::vector<CHAR16> Line;
  for (size_t At = 2; At + 1 < Size; At += 2) {
    CHAR16 C = (CHAR16)(Data[At] | Data[At + 1] << 8);
    if (C == 0) {
      break;
    }
    Line.push_back(C);
  }
  Line.push_back(0);
  CHAR16 *Value = nullptr;
  if (SfoFieldAt(Line.data(), Column, &Value)) {
    if (Value < Line.data() || Value >= Line.data() + Line.size()) {
      std::abort();
    }
    size_t Length = 0;
    while (Value[Length] != 0) {
      Length++;
    }
    if (Value + Length >= Line.data() + Line.size()) {
      std::abort();
    }
  } else if (Value != nullptr) {
    std::abort();
  }
  return 0;
}
