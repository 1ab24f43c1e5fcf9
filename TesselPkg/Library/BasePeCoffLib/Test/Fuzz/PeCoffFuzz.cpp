// Fuzzes describing, loading and relocating one input taken as an image
// file, into a destination of exactly LoadSize bytes: any read past the
// input or write past the image is caught by the sanitizer.
#include <Host/Machine.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <Library/PeCoffLib.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define FUZZ_POISON(Address, Size) __asan_poison_memory_region(Address, Size)
#define FUZZ_UNPOISON(Address, Size) __asan_unpoison_memory_region(Address, Size)
#endif
#endif
#ifndef FUZZ_POISON
#define FUZZ_POISON(Address, Size) ((void)0)
#define FUZZ_UNPOISON(Address, Size) ((void)0)
#endif

namespace {
constexpr uint64_t kMaxLoadSize = 4u << 20;
constexpr size_t kMaxAlignment = 0x10000;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static const bool Ready = [] {
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    return true;
  }();
  (void)Ready;
  std::vector<uint8_t> Copy(Data, Data + Size);
  PE_IMAGE_BUFFER Buffer = {Copy.data(), Copy.size()};
  PE_IMAGE_CONTEXT Context = {};
  Context.ReadFunction = ReadImageBuffer;
  Context.ReadContext = &Buffer;
  if (GetPeImageInfo(&Context) != EFI_SUCCESS || Context.LoadSize == 0 || Context.LoadSize > kMaxLoadSize) {
    return 0;
  }
  size_t Alignment = Context.TeImage ? 64 : std::max<size_t>(Context.SectionAlignment, 64);
  if (Alignment > kMaxAlignment) {
    return 0;
  }
  // The image sits on its alignment; everything around it is poisoned.
  size_t LoadSize = static_cast<size_t>(Context.LoadSize);
  size_t Room = (Alignment + LoadSize + Alignment - 1) / Alignment * Alignment;
  auto *Block = static_cast<uint8_t *>(std::aligned_alloc(Alignment, Room));
  uint8_t *Image = Block + Alignment;
  FUZZ_POISON(Block, Alignment);
  FUZZ_POISON(Image + LoadSize, Room - Alignment - LoadSize);
  Context.ImageAddress = reinterpret_cast<UINTN>(Image);
  if (LoadPeImage(&Context) == EFI_SUCCESS) {
    uint64_t Target = 0;
    std::memcpy(&Target, Copy.data() + Copy.size() - std::min<size_t>(Copy.size(), 8),
                std::min<size_t>(Copy.size(), 8));
    Context.TargetAddress = Target;
    std::vector<uint8_t> Log(Context.FixupDataSize <= kMaxLoadSize ? Context.FixupDataSize : 0);
    Context.FixupData = Log.empty() ? nullptr : Log.data();
    RelocatePeImage(&Context);
    PeCoffLoaderGetMachineType(Image);
  }
  FUZZ_UNPOISON(Block, Room);
  std::free(Block);
  return 0;
}
