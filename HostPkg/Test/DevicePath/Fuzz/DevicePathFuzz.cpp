// Fuzz target for the checked walk and the text forms. A path the walk
// accepts must convert to text in every form, and any text that reads back
// must read back as a path the walk accepts; a path it refuses must get no
// text at all. The same bytes are also read as UTF-16 text to parse.
#include <Host/DevicePath.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  using namespace Host::DevicePath;
  std::u16string Text(Size / 2, u'\0');
  if (!Text.empty()) std::memcpy(Text.data(), Data, Text.size() * 2);
  if (auto Parsed = PathFromText(Text)) {
    if (ValidSize(*Parsed) != Parsed->size()) std::abort();
  }

  std::span<const UINT8> Bytes(Data, Size);
  size_t Valid = ValidSize(Bytes);
  if (Valid == 0) {
    if (PathToText(Bytes, Display::Full, Shortcuts::On).has_value()) std::abort();
    return 0;
  }
  if (Valid > Size) std::abort();
  // The in-memory measure must agree once the path is known to be whole.
  std::vector<UINT8> Copy(Data, Data + Valid);
  if (MeasureInMemory(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Copy.data())) != Valid) {
    std::abort();
  }
  for (Display Form : {Display::Full, Display::Short}) {
    for (Shortcuts Allow : {Shortcuts::Off, Shortcuts::On}) {
      auto Text = PathToText(Copy, Form, Allow);
      if (!Text) std::abort();
      auto Back = PathFromText(*Text);
      if (Back && ValidSize(*Back) != Back->size()) std::abort();
    }
  }
  return 0;
}
