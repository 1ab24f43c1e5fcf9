// Fuzz target for the variables file parser. Besides not crashing, a file
// the parser accepts must encode back to exactly the same bytes: the format
// has one encoding per store, so any difference is a parser fault. Each input
// is also tried with its CRC made to match, or random bytes would seldom get
// past the CRC to the records.
#include "VariableFile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void CheckOne(const uint8_t *Data, size_t Size) {
  std::vector<Host::Runtime::StoredVariable> Variables;
  std::string Problem;
  if (!Host::Runtime::VariableFileParse(Data, Size, Variables, Problem)) {
    if (Problem.empty() || !Variables.empty()) {
      std::abort();
    }
    return;
  }
  std::vector<UINT8> Again = Host::Runtime::VariableFileEncode(Variables);
  if (Again.size() != Size || std::memcmp(Again.data(), Data, Size) != 0) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  CheckOne(Data, Size);
  if (Size >= 4) {
    std::vector<uint8_t> Sealed(Data, Data + Size);
    UINT32 Crc = Host::Runtime::VariableFileCrc32(Sealed.data(), Size - 4);
    for (int I = 0; I < 4; I++) {
      Sealed[Size - 4 + I] = (uint8_t)(Crc >> (8 * I));
    }
    CheckOne(Sealed.data(), Size);
  }
  return 0;
}
