// Shared by the files of the device-path stand-in.
#pragma once

#include <Host/DevicePath.h>

#include <cstring>

namespace Host::DevicePath {

inline UINT16 NodeLength(const UINT8 *Node) {
  return static_cast<UINT16>(Node[2] | (Node[3] << 8));
}

inline bool IsEndEntire(const UINT8 *Node) {
  return Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// A pool copy of Bytes (boot-services data), or NULL when out of memory.
VOID *PoolCopy(std::span<const UINT8> Bytes);
CHAR16 *PoolText(const std::u16string &Text);

}  // namespace Host::DevicePath
