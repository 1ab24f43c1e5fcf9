// The device-path operations the image services need: measuring and
// copying a path, and the file name its file-path nodes spell. Nodes are
// byte-packed, so every field is copied out rather than read in place.
#include "ImagesInternal.h"

#include <Host/Services.h>

#include <cstring>

namespace Host::Images::Internal {
namespace {

// No device path of a loadable file comes near this; a longer walk means
// the path is damaged (a missing end node).
constexpr size_t kMaxDevicePath = 64 * 1024;

// The field is stored low byte first, so copying it whole relies on a little-endian host.
UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  UINT16 Length;
  std::memcpy(&Length, Node->Length, sizeof(Length));
  return Length;
}

// Both fields count: an end node of another subtype only closes one instance of a path, and the
// walk goes on past it.
bool IsEndOfPath(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

}  // namespace

// Returns the size in bytes with the end node included, or 0 for a null or damaged path.
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return 0;
  }
  size_t Size = 0;
  const UINT8 *At = (const UINT8 *)Path;
  for (;;) {
    const auto *Node = (const EFI_DEVICE_PATH_PROTOCOL *)(At + Size);
    UINT16 Length = NodeLength(Node);
    // A length below the node header, 0 above all, would keep the walk from advancing. The second
    // test holds Size within the limit, so the subtraction cannot wrap: at Size 65530 only 6 bytes
    // remain, and a node of 8 is refused.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > kMaxDevicePath - Size) {
      return 0;
    }
    Size += Length;
    if (IsEndOfPath(Node)) {
      return Size;
    }
  }
}

// A null result has two meanings, told apart by Status: success for a null Path, an error for a
// damaged path or a failed allocation. The copy is pool memory that the caller frees.
EFI_DEVICE_PATH_PROTOCOL *DevicePathPoolCopy(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                             EFI_STATUS &Status) {
  Status = EFI_SUCCESS;
  if (Path == nullptr) {
    return nullptr;
  }
  size_t Size = DevicePathSize(Path);
  if (Size == 0) {
    Status = EFI_INVALID_PARAMETER;
    return nullptr;
  }
  VOID *Copy = nullptr;
  Status = Bs::AllocatePool(EfiBootServicesData, Size, &Copy);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  std::memcpy(Copy, Path, Size);
  return (EFI_DEVICE_PATH_PROTOCOL *)Copy;
}

bool DevicePathFileName(const EFI_DEVICE_PATH_PROTOCOL *Path, std::u16string &Name) {
  Name.clear();
  // This walk also vets each node length, which the loop below then uses unchecked.
  size_t Size = DevicePathSize(Path);
  if (Size == 0) {
    return false;
  }
  const UINT8 *At = (const UINT8 *)Path;
  for (size_t Offset = 0; Offset < Size;) {
    const auto *Node = (const EFI_DEVICE_PATH_PROTOCOL *)(At + Offset);
    UINT16 Length = NodeLength(Node);
    if (IsEndOfPath(Node)) {
      break;
    }
    // Any other node type means the path is not purely a file name. Name may then hold the parts
    // read so far.
    if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP) {
      return false;
    }
    std::u16string Part;
    // Stops at a zero character or at the node's end, so an unterminated name stays inside its
    // node.
    for (size_t I = sizeof(EFI_DEVICE_PATH_PROTOCOL); I + sizeof(CHAR16) <= Length; I += 2) {
      CHAR16 C;
      std::memcpy(&C, At + Offset + I, sizeof(C));
      if (C == 0) {
        break;
      }
      Part.push_back(C);
    }
    // Adds a separator only where neither side has one: "\EFI" and "boot.efi" become
    // "\EFI\boot.efi".
    if (!Name.empty() && Name.back() != u'\\' && !Part.empty() && Part.front() != u'\\') {
      Name.push_back(u'\\');
    }
    Name += Part;
    Offset += Length;
  }
  return !Name.empty();
}

std::vector<UINT8> DevicePathForFile(const std::u16string &Whole) {
  // A node's length is 16 bits wide.
  std::u16string Name = Whole.substr(0, 0x7FF0);
  // The longest name, 0x7FF0 or 32752 characters, gives 4 + 32753 * 2 = 65510, which still fits
  // the 16-bit length.
  size_t NodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL) + (Name.size() + 1) * sizeof(CHAR16);
  // The zero fill also supplies the name's terminating zero. A name of 6 characters takes 18
  // bytes, and 22 with the end node.
  std::vector<UINT8> Path(NodeSize + END_DEVICE_PATH_LENGTH, 0);
  Path[0] = MEDIA_DEVICE_PATH;
  Path[1] = MEDIA_FILEPATH_DP;
  UINT16 Length = (UINT16)NodeSize;
  std::memcpy(&Path[2], &Length, sizeof(Length));
  std::memcpy(&Path[4], Name.data(), Name.size() * sizeof(CHAR16));
  UINT8 *End = &Path[NodeSize];
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = END_DEVICE_PATH_LENGTH;
  End[3] = 0;
  return Path;
}

// Encodes each 16-bit unit by its size: 0x00E9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
std::string Utf8(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) {
    if (C < 0x80) {
      Out.push_back((char)C);
    } else if (C < 0x800) {
      Out.push_back((char)(0xC0 | (C >> 6)));
      Out.push_back((char)(0x80 | (C & 0x3F)));
    } else {
      Out.push_back((char)(0xE0 | (C >> 12)));
      Out.push_back((char)(0x80 | ((C >> 6) & 0x3F)));
      Out.push_back((char)(0x80 | (C & 0x3F)));
    }
  }
  return Out;
}

}  // namespace Host::Images::Internal
