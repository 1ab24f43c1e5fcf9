// The one checked walk that every other part of the stand-in relies on.
#include "DevicePathInternal.h"

#include <Host/Services.h>

namespace Host::DevicePath {

// Measures device paths node by node up to the end-of-path node, and copies finished bytes or text
// into boot services pool. ValidSize is bounded by a span, MeasureInMemory by a fixed limit; both
// return 0 for a malformed path.
size_t ValidSize(std::span<const UINT8> Bytes) {
  // Offset never passes Bytes.size(), so the differences cannot wrap, and
  // every node moves it by at least 4.
  size_t Offset = 0;
  while (Bytes.size() - Offset >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    const UINT8 *Node = Bytes.data() + Offset;
    size_t Length = NodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Bytes.size() - Offset) {
      return 0;
    }
    if (IsEndEntire(Node)) {
      return Length == END_DEVICE_PATH_LENGTH ? Offset + Length : 0;
    }
    Offset += Length;
  }
  return 0;
}

// For a bare pointer with no known size, kMaxPathBytes takes the place of the span's size.
size_t MeasureInMemory(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return 0;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  size_t Offset = 0;
  while (kMaxPathBytes - Offset >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    const UINT8 *Node = Bytes + Offset;
    size_t Length = NodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > kMaxPathBytes - Offset) {
      return 0;
    }
    if (IsEndEntire(Node)) {
      // The end node counts too: a 12-byte node plus the end node gives 16. End-of-instance nodes
      // are stepped over like others.
      return Length == END_DEVICE_PATH_LENGTH ? Offset + Length : 0;
    }
    Offset += Length;
  }
  return 0;
}

VOID *PoolCopy(std::span<const UINT8> Bytes) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(Bs::AllocatePool(EfiBootServicesData, Bytes.size(), &Buffer))) {
    return nullptr;
  }
  // An empty span may hold a null pointer, which memcpy must not receive.
  if (!Bytes.empty()) {
    std::memcpy(Buffer, Bytes.data(), Bytes.size());
  }
  return Buffer;
}

CHAR16 *PoolText(const std::u16string &Text) {
  VOID *Buffer = nullptr;
  // One extra unit for the terminator that c_str supplies: "ab" takes 6 bytes.
  size_t Size = (Text.size() + 1) * sizeof(CHAR16);
  if (EFI_ERROR(Bs::AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  std::memcpy(Buffer, Text.c_str(), Size);
  return static_cast<CHAR16 *>(Buffer);
}

}  // namespace Host::DevicePath
