// The encoder against the host decompress protocol, on bytes from outside:
// as a source, the encoder's output of it must decode back to it exactly;
// as compressed data, the protocol must refuse or decode it within the
// buffers it asked for.
#include <Compress.h>
#include <Protocol/Decompress.h>

#include <LibraryPlatform.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

EFI_DECOMPRESS_PROTOCOL *Protocol() {
  static EFI_DECOMPRESS_PROTOCOL *Found = nullptr;
  if (Found == nullptr) {
    EFI_GUID Guid = gEfiDecompressProtocolGuid;
    if (EFI_ERROR(gBS->LocateProtocol(&Guid, nullptr, (VOID **)&Found))) {
      std::abort();
    }
  }
  return Found;
}

// Decodes Data when the protocol takes it; FALSE when it refuses.
bool Decode(std::vector<uint8_t> Data, std::vector<uint8_t> &Out) {
  EFI_DECOMPRESS_PROTOCOL *D = Protocol();
  UINT32 DestinationSize = 0;
  UINT32 ScratchSize = 0;
  if (EFI_ERROR(D->GetInfo(D, Data.data(), (UINT32)Data.size(), &DestinationSize, &ScratchSize)) ||
      DestinationSize > (16u << 20) || ScratchSize > (16u << 20)) {
    return false;
  }
  // Exactly the sizes given, so a write past them is a sanitizer report.
  Out.assign(DestinationSize, 0);
  std::vector<uint8_t> Scratch(ScratchSize);
  return !EFI_ERROR(D->Decompress(D, Data.data(), (UINT32)Data.size(), Out.data(), DestinationSize, Scratch.data(),
                                  ScratchSize));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  StartLibraryPlatformOnce();
  std::vector<uint8_t> Input(Data, Data + Size);
  std::vector<uint8_t> Out;
  Decode(Input, Out);

  UINT64 PackedSize = 0;
  if (CompressBuffer(Input.data(), Input.size(), nullptr, &PackedSize) != EFI_BUFFER_TOO_SMALL) {
    std::abort();
  }
  std::vector<uint8_t> Packed(PackedSize);
  if (CompressBuffer(Input.data(), Input.size(), Packed.data(), &PackedSize) != EFI_SUCCESS ||
      !Decode(Packed, Out) || Out != Input) {
    std::abort();
  }
  return 0;
}
