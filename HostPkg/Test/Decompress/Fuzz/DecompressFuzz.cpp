// Compressed data as an image hands it to the decompress protocol. Besides
// not crashing or hanging, the decoder must answer only success or
// EFI_INVALID_PARAMETER, and must keep to buffers of exactly the sizes that
// GetInfo gives (the sanitizers watch both edges). Inputs are at most 1 MiB
// and ask for less than 64 KiB of output.
#include <Host/Decompress.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Decompress = Host::Decompress;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > 1U << 20) {
    return 0;
  }
  // A copy of exactly Size bytes, so a read past the end is caught.
  std::unique_ptr<uint8_t[]> Source(new uint8_t[Size == 0 ? 1 : Size]);
  if (Size != 0) {
    std::memcpy(Source.get(), Data, Size);
  }
  // Most mutations would only break the header, which takes one check to
  // refuse: a compressed size past the input shrinks to the input, and the
  // original size keeps to what runs quickly, so the bits get fuzzed.
  if (Size >= Decompress::kHeaderSize) {
    UINT32 Stream = static_cast<UINT32>(Size - Decompress::kHeaderSize);
    UINT32 Declared = 0;
    std::memcpy(&Declared, Source.get(), 4);
    if (Declared > Stream) {
      std::memcpy(Source.get(), &Stream, 4);
    }
    Source[6] = 0;
    Source[7] = 0;
  }
  UINT32 Original = 0;
  UINT32 Scratch = 0;
  EFI_STATUS Status = Decompress::GetInfo(Size == 0 ? nullptr : Source.get(),
                                          static_cast<UINT32>(Size), Original, Scratch);
  if (EFI_ERROR(Status)) {
    if (Status != EFI_INVALID_PARAMETER) {
      std::abort();
    }
    return 0;
  }
  std::unique_ptr<uint8_t[]> Out(new uint8_t[Original == 0 ? 1 : Original]);
  std::unique_ptr<uint8_t[]> Work(new uint8_t[Scratch]);
  Status = Decompress::Decode(Source.get(), static_cast<UINT32>(Size),
                              Original == 0 ? nullptr : Out.get(), Original, Work.get(), Scratch);
  if (Status != EFI_SUCCESS && Status != EFI_INVALID_PARAMETER) {
    std::abort();
  }
  return 0;
}
