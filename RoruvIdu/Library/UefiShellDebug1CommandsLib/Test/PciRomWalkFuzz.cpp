// Option-ROM files from outside, through the image walk: every image it
// hands out must lie inside the ROM, after the one before, with its EFI
// bytes inside the image, and the walk must end.
#include <PciRomWalk.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Seen {
  const uint8_t *Rom;
  size_t Size;
  uint64_t NextOffset;
  size_t Visits;
};

BOOLEAN Check(const PCI_ROM_IMAGE &Image, UINTN Index, VOID *Context) {
  Seen &S = *static_cast<Seen *>(Context);
  if (Index != S.Visits++ || Image.Offset != S.NextOffset || Image.Length == 0 || Image.Length % 512 != 0 ||
      Image.Offset + Image.Length > S.Size) {
    std::abort();
  }
  if (Image.Driver) {
    const uint8_t *Start = S.Rom + Image.Offset;
    if (Image.Efi.Data() < Start || Image.Efi.Data() + Image.Efi.Size() > Start + Image.Length) {
      std::abort();
    }
  }
  S.NextOffset = Image.Offset + Image.Length;
  return TRUE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Seen S = {Data, Size, 0, 0};
  UINTN Corrupt = 0;
  BOOLEAN Whole = PciRomWalk(Data, Size, Check, &S, &Corrupt);
  if (!Whole && Corrupt != S.Visits) {
    std::abort();
  }
  return 0;
}
