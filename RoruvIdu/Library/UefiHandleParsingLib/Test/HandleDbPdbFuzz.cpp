// Any bytes as an image in memory: the debug-file name lookup must stay
// inside them. The bytes sit in a buffer of exactly their size, so a read
// past the end stops the sanitizer.
#include <cstdint>
#include <cstring>
#include <vector>

#include <Library/PeCoffLib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> Image(Data, Data + Size);
  Image.shrink_to_fit();
  const CHAR8 *Name = PeCoffLoaderGetPdbPath(Image.empty() ? nullptr : Image.data(), Image.size());
  if (Name != nullptr) {
    // The name must be terminated inside the image.
    volatile size_t Length = std::strlen(Name);
    (void)Length;
  }
  return 0;
}
