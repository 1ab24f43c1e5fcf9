// Wild-card matching on strings and patterns that images hand in. The input
// is UCS-2: the string, a NUL, then the pattern. Besides not crashing or
// hanging, a pattern without wild cards must match exactly what StriColl
// calls equal, and the FAT conversion must stay within its buffer.
#include <Host/Collation.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // Quadratic matching: keep inputs to a size that runs quickly.
  if (Size > 8192) {
    return 0;
  }
  std::vector<CHAR16> Chars(Size / 2 + 2, 0);
  if (Size >= 2) {
    std::memcpy(Chars.data(), Data, Size / 2 * 2);
  }
  size_t Split = 0;
  while (Split < Size / 2 && Chars[Split] != 0) {
    Split++;
  }
  const CHAR16 *String = Chars.data();
  const CHAR16 *Pattern = Split < Size / 2 ? Chars.data() + Split + 1 : Chars.data() + Split;

  bool Matched = Host::Collation::MetaiMatch(String, Pattern);
  bool Plain = true;
  for (const CHAR16 *Walk = Pattern; *Walk != 0; Walk++) {
    if (*Walk == u'*' || *Walk == u'?' || *Walk == u'[') {
      Plain = false;
    }
  }
  if (Plain && Matched != (Host::Collation::StriColl(String, Pattern) == 0)) {
    std::abort();
  }

  CHAR8 Fat[12];
  std::memset(Fat, 0x5A, sizeof(Fat));
  Host::Collation::StrToFat(String, 11, Fat);
  if (Fat[11] != 0x5A) {
    std::abort();
  }
  CHAR16 Back[12];
  Host::Collation::FatToStr(11, Fat, Back);
  return 0;
}
