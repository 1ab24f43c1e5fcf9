/*
 * Follows the two linked lists in a PCI function's configuration bytes, and works out how many
 * bytes an extended capability takes up. Both list walks mark each dword they reach in a local
 * table, so a list that points back at itself ends. The size function takes one offset, such as
 * one the extended walk stored, and reads its count fields through bounds-checked lambdas. Nothing
 * is kept between calls, and the caller must supply the full buffer.
 */
#include "PciWalk.h"

namespace {

UINT16 Read16(const UINT8 *Space, UINTN At) { return (UINT16)(Space[At] | (Space[At + 1] << 8)); }
UINT32 Read32(const UINT8 *Space, UINTN At) {
  return (UINT32)Space[At] | ((UINT32)Space[At + 1] << 8) | ((UINT32)Space[At + 2] << 16) |
         ((UINT32)Space[At + 3] << 24);
}

}  // namespace

UINT8 PciFindCapability(const UINT8 *Config, UINT8 Id) {
  if ((Read16(Config, 6) & 0x10) == 0) {
    return 0;
  }
  // The top bit is the multi-function flag, so it is masked off: 0x81 is still header type 1.
  UINT8 HeaderType = Config[0x0E] & 0x7F;
  UINT8 Pointer = 0;
  if (HeaderType == 0 || HeaderType == 1) {
    Pointer = Config[0x34];
  } else if (HeaderType == 2) {
    Pointer = Config[0x14];
  } else {
    return 0;
  }
  // 48 capabilities of 4 bytes fill 0x40-0xFF: a longer list has looped.
  BOOLEAN Visited[PCI_CONFIG_SIZE / 4] = {};
  for (UINTN Steps = 0; Steps < 48 && Pointer >= 0x40; Steps++) {
    if ((Pointer & 3) != 0 || Visited[Pointer / 4]) {
      return 0;
    }
    Visited[Pointer / 4] = TRUE;
    if (Config[Pointer] == Id) {
      return Pointer;
    }
    Pointer = Config[Pointer + 1];
  }
  return 0;
}

UINTN PciExtendedCapabilities(const UINT8 *Space, UINT16 *Offsets, UINTN Max) {
  BOOLEAN Visited[PCI_EXPRESS_CONFIG_SIZE / 4] = {};
  UINTN Count = 0;
  UINTN At = 0x100;
  while (Count < Max) {
    UINT32 Header = Read32(Space, At);
    if ((Header & 0xFFFF) == 0 || ((Header >> 16) & 0xF) == 0) {
      break;
    }
    Visited[At / 4] = TRUE;
    Offsets[Count++] = (UINT16)At;
    UINTN Next = Header >> 20;
    // The upper bound keeps the next four-byte header read inside the space: at 0xFFC it covers
    // 0xFFC to 0xFFF. The entry just stored stays counted even when its link is bad.
    if (Next < 0x100 || Next > 0xFFC || Visited[Next / 4]) {
      break;
    }
    At = Next;
  }
  return Count;
}

UINTN PciExtendedCapabilitySize(const UINT8 *Space, UINT16 Offset, UINTN LinkWidth) {
  if (Offset < 0x100 || Offset > PCI_EXPRESS_CONFIG_SIZE - 4) {
    return 0;
  }
  const UINT8 *Cap = Space + Offset;
  UINTN Left = PCI_EXPRESS_CONFIG_SIZE - Offset;
  // Fields past the space read as 0, as the explanation shows them.
  auto Field32 = [&](UINTN At) -> UINT32 { return At + 4 <= Left ? Read32(Cap, At) : 0; };
  auto Field16 = [&](UINTN At) -> UINT16 { return At + 2 <= Left ? Read16(Cap, At) : 0; };
  UINTN Size = 0;
  switch (Read16(Cap, 0)) {
    case 0x01:
      Size = 0x48;
      break;
    case 0x02:
    case 0x08:
      // The low three bits count the channels beyond the first: a value of 2 gives 0x1C + 24 =
      // 0x34 bytes.
      Size = 0x1C + 12 * (Field32(4) & 7);
      break;
    case 0x03:
      Size = 0x0C;
      break;
    case 0x04:
      Size = 0x10;
      break;
    case 0x05:
      Size = 0x0C + 4 * ((Field32(4) >> 8) & 0xFF);
      break;
    case 0x06:
      Size = 0x0C;
      break;
    case 0x07:
      Size = 8;
      break;
    case 0x0A:
      Size = 0x14;
      break;
    case 0x0B:
      Size = Field32(4) >> 20;
      break;
    case 0x0D:
      Size = (Field16(4) & 0x20) != 0 ? 0x28 : 8;
      break;
    case 0x0E:
      Size = 8;
      break;
    case 0x12:
      Size = 0x30;
      break;
    case 0x15:
      Size = 8 * ((Field16(8) >> 5) & 7);
      break;
    case 0x16:
      Size = 0x10 + (Field32(4) & 0xF);
      break;
    case 0x17:
      Size = 0x0C + 2 * ((Field32(4) >> 16) & 0x7FF);
      break;
    case 0x18:
      Size = 8;
      break;
    case 0x19:
      Size = 0x0C + 2 * LinkWidth;
      break;
    default:
      Size = 0;
      break;
  }
  // A length field may claim more than remains: 0x200 at offset 0xF00 is cut to 0x100. An unknown
  // id stays 0.
  return Size < Left ? Size : Left;
}
