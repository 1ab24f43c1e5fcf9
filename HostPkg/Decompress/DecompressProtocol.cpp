// The decompress protocol members over the decoder, on a handle of their own.
#include <Host/Decompress.h>
#include <Host/Services.h>

namespace Host::Decompress {
namespace {

EFI_STATUS EFIAPI MemberGetInfo(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize,
                                UINT32 *DestinationSize, UINT32 *ScratchSize) {
  if (This == nullptr || Source == nullptr || DestinationSize == nullptr ||
      ScratchSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return GetInfo(Source, SourceSize, *DestinationSize, *ScratchSize);
}

EFI_STATUS EFIAPI MemberDecompress(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize,
                                   VOID *Destination, UINT32 DestinationSize, VOID *Scratch,
                                   UINT32 ScratchSize) {
  if (This == nullptr || Source == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Decode(Source, SourceSize, Destination, DestinationSize, Scratch, ScratchSize);
}

constexpr EFI_DECOMPRESS_PROTOCOL kMembers = {MemberGetInfo, MemberDecompress};

EFI_HANDLE gHandle = nullptr;

}  // namespace

EFI_HANDLE Install() {
  if (gHandle != nullptr) {
    return gHandle;
  }
  EFI_GUID Guid = gEfiDecompressProtocolGuid;
  EFI_HANDLE Handle = nullptr;
  // The members keep no state, so every image shares the one constant table.
  EFI_STATUS Status = Bs::InstallMultipleProtocolInterfaces(
      &Handle, &Guid, const_cast<EFI_DECOMPRESS_PROTOCOL *>(&kMembers), nullptr);
  if (!EFI_ERROR(Status)) {
    gHandle = Handle;
  }
  return gHandle;
}

void Reset() {
  // After the core's own reset the handle is gone and this fails harmlessly.
  if (gHandle != nullptr) {
    EFI_GUID Guid = gEfiDecompressProtocolGuid;
    Bs::UninstallProtocolInterface(gHandle, &Guid, const_cast<EFI_DECOMPRESS_PROTOCOL *>(&kMembers));
  }
  gHandle = nullptr;
}

}  // namespace Host::Decompress
