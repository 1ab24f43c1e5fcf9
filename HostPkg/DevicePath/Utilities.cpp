// The device-path utilities protocol. Every input goes through the checked
// walk first; a malformed path gives 0 or NULL instead of a result built
// from bytes past its end.
#include "DevicePathInternal.h"

namespace Host::DevicePath {
namespace {

// Builds, copies, splits and inspects UEFI device paths for protocol callers. Operations that take
// a whole path measure it with MeasureInMemory before touching its nodes, assemble the new bytes
// locally, and return them as a fresh pool buffer from PoolCopy, so the input bytes stay
// unchanged. Thin EFIAPI wrappers at the end expose these helpers through one constant table. No
// state is kept between calls.
constexpr UINT8 kEndEntire[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

// Makes a view, not a copy. Size has to come from a successful measurement, since nothing here
// checks it.
std::span<const UINT8> PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Size) {
  return {reinterpret_cast<const UINT8 *>(Path), Size};
}

// Bytes is a local of the caller, so the result must be copied to pool memory before it goes away.
// NULL means the allocation failed.
EFI_DEVICE_PATH_PROTOCOL *Publish(const std::vector<UINT8> &Bytes) {
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolCopy(Bytes));
}

EFI_DEVICE_PATH_PROTOCOL *Duplicate(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  size_t Size = MeasureInMemory(Path);
  if (Size == 0) {
    return nullptr;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolCopy(PathBytes(Path, Size)));
}

// The path's nodes without its end-of-path node; nullopt when malformed.
std::optional<std::vector<UINT8>> Body(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // A null path counts as an empty one, so Append(NULL, NULL) yields a path holding just the
  // 4-byte end node.
  if (Path == nullptr) {
    return std::vector<UINT8>{};
  }
  size_t Size = MeasureInMemory(Path);
  if (Size == 0) {
    return std::nullopt;
  }
  // The subtraction is exact because MeasureInMemory accepts a final end node only when it is 4
  // bytes long.
  auto Bytes = PathBytes(Path, Size - END_DEVICE_PATH_LENGTH);
  return std::vector<UINT8>(Bytes.begin(), Bytes.end());
}

EFI_DEVICE_PATH_PROTOCOL *Append(const EFI_DEVICE_PATH_PROTOCOL *First,
                                 const EFI_DEVICE_PATH_PROTOCOL *Second) {
  auto Head = Body(First);
  auto Tail = Body(Second);
  // One malformed side fails the whole call; the good side is not returned alone.
  if (!Head || !Tail) {
    return nullptr;
  }
  Head->insert(Head->end(), Tail->begin(), Tail->end());
  Head->insert(Head->end(), std::begin(kEndEntire), std::end(kEndEntire));
  return Publish(*Head);
}

EFI_DEVICE_PATH_PROTOCOL *AppendNode(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                     const EFI_DEVICE_PATH_PROTOCOL *Node) {
  auto Head = Body(Path);
  if (!Head) {
    return nullptr;
  }
  // Without a node the result is a plain copy of Path, or a bare end node when both are null.
  if (Node != nullptr) {
    const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Node);
    size_t Length = NodeLength(Bytes);
    // The length counts the 4-byte header. A smaller value would be stored in the new path and
    // make every later walk reject it.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return nullptr;
    }
    Head->insert(Head->end(), Bytes, Bytes + Length);
  }
  Head->insert(Head->end(), std::begin(kEndEntire), std::end(kEndEntire));
  return Publish(*Head);
}

EFI_DEVICE_PATH_PROTOCOL *AppendInstance(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                         const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  if (Instance == nullptr) {
    return nullptr;
  }
  // Handled apart because Body would give an empty head, and the result would then start with an
  // end-of-instance node.
  if (Path == nullptr) {
    return Duplicate(Instance);
  }
  auto Head = Body(Path);
  size_t InstanceSize = MeasureInMemory(Instance);
  if (!Head || InstanceSize == 0) {
    return nullptr;
  }
  const UINT8 EndInstance[4] = {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0};
  Head->insert(Head->end(), std::begin(EndInstance), std::end(EndInstance));
  // Instance is copied with its own end node, so kEndEntire is not added here as it is in Append.
  auto Bytes = PathBytes(Instance, InstanceSize);
  Head->insert(Head->end(), Bytes.begin(), Bytes.end());
  return Publish(*Head);
}

// Copies the first instance out and moves *Path to the next one, or to NULL after the last. With a
// 12-byte node, an end-of-instance node, an 8-byte node and the end node, the first call sets
// *Size to 16 and advances *Path by 16; the second sets *Size to 12 and *Path to NULL.
EFI_DEVICE_PATH_PROTOCOL *NextInstance(EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Size) {
  if (Size != nullptr) {
    *Size = 0;
  }
  if (Path == nullptr || *Path == nullptr || Size == nullptr) {
    return nullptr;
  }
  size_t Total = MeasureInMemory(*Path);
  // Clearing *Path ends a caller's loop that runs until it is NULL.
  if (Total == 0) {
    *Path = nullptr;
    return nullptr;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(*Path);
  size_t Offset = 0;
  // Needs no bound of its own: the measurement above proved that an end node lies ahead and that
  // each length is at least 4.
  while (Bytes[Offset] != END_DEVICE_PATH_TYPE) {
    Offset += NodeLength(Bytes + Offset);
  }
  std::vector<UINT8> Copy(Bytes, Bytes + Offset);
  Copy.insert(Copy.end(), std::begin(kEndEntire), std::end(kEndEntire));
  bool More = !IsEndEntire(Bytes + Offset);
  auto *Result = Publish(Copy);
  // *Path is still unmoved here, so the caller can retry the same instance.
  if (Result == nullptr) {
    return nullptr;
  }
  *Size = Copy.size();
  *Path = More ? reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(
                     const_cast<UINT8 *>(Bytes + Offset + NodeLength(Bytes + Offset)))
               : nullptr;
  return Result;
}

bool IsMultiInstance(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  size_t Total = MeasureInMemory(Path);
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  // A null or malformed path measures 0, so the loop body never runs and the answer is false.
  for (size_t Offset = 0; Offset < Total; Offset += NodeLength(Bytes + Offset)) {
    if (Bytes[Offset] == END_DEVICE_PATH_TYPE &&
        Bytes[Offset + 1] == END_INSTANCE_DEVICE_PATH_SUBTYPE) {
      return true;
    }
  }
  return false;
}

// Length covers header and payload, and the payload starts zeroed. The result is a lone node
// without an end node, fit for AppendNode but not for calls that walk a path.
EFI_DEVICE_PATH_PROTOCOL *CreateNode(UINT8 Type, UINT8 SubType, UINT16 Length) {
  if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return nullptr;
  }
  std::vector<UINT8> Node(Length, 0);
  Node[0] = Type;
  Node[1] = SubType;
  // Stored low byte first: 0x0123 becomes 0x23, 0x01.
  Node[2] = static_cast<UINT8>(Length);
  Node[3] = static_cast<UINT8>(Length >> 8);
  return Publish(Node);
}

UINTN EFIAPI GetDevicePathSizeMember(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return MeasureInMemory(Path);
}
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DuplicateMember(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return Duplicate(Path);
}
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendMember(const EFI_DEVICE_PATH_PROTOCOL *First,
                                              const EFI_DEVICE_PATH_PROTOCOL *Second) {
  return Append(First, Second);
}
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendNodeMember(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                                  const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return AppendNode(Path, Node);
}
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendInstanceMember(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                                      const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  return AppendInstance(Path, Instance);
}
EFI_DEVICE_PATH_PROTOCOL *EFIAPI NextInstanceMember(EFI_DEVICE_PATH_PROTOCOL **Path,
                                                    UINTN *Size) {
  return NextInstance(Path, Size);
}
BOOLEAN EFIAPI IsMultiInstanceMember(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return IsMultiInstance(Path) ? TRUE : FALSE;
}
EFI_DEVICE_PATH_PROTOCOL *EFIAPI CreateNodeMember(UINT8 Type, UINT8 SubType, UINT16 Length) {
  return CreateNode(Type, SubType, Length);
}

}  // namespace

// Filled by position, so the order must match the protocol's declaration. constinit makes the
// table ready before any dynamic initialiser runs.
constinit const EFI_DEVICE_PATH_UTILITIES_PROTOCOL kUtilitiesProtocol = {
    GetDevicePathSizeMember, DuplicateMember,       AppendMember,
    AppendNodeMember,        AppendInstanceMember,  NextInstanceMember,
    IsMultiInstanceMember,   CreateNodeMember,
};

}  // namespace Host::DevicePath
