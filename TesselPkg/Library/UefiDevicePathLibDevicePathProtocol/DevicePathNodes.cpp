// Node accessors and the bounded validity test. Node lengths are stored
// unaligned, so every read goes through the unaligned loads.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>

UINT8 DevicePathType(const VOID *Node) {
  ASSERT(Node != ((void *) 0));
  return static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node)->Type;
}

UINT8 DevicePathSubType(const VOID *Node) {
  ASSERT(Node != ((void *) 0));
  return static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node)->SubType;
}

UINTN DevicePathNodeLen(const VOID *Node) {
  ASSERT(Node != ((void *) 0));
  return LoadUnaligned16(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node)->Length);
}

EFI_DEVICE_PATH_PROTOCOL *StepDevicePathNode(const VOID *Node) {
  ASSERT(Node != ((void *) 0));
  const UINT8 *Bytes = static_cast<const UINT8 *>(Node);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Bytes) +
                                                      DevicePathNodeLen(Node));
}

BOOLEAN IsEndTypeNode(const VOID *Node) {
  ASSERT(Node != ((void *) 0));
  return DevicePathType(Node) == END_DEVICE_PATH_TYPE;
}

BOOLEAN IsDevicePathEnd(const VOID *Node) {
  ASSERT(Node != ((void *) 0));
  return IsEndTypeNode(Node) && DevicePathSubType(Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

VOID MakeDevicePathEndNode(VOID *Node) {
  ASSERT(Node != ((void *) 0));
  auto *End = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node);
  End->Type = END_DEVICE_PATH_TYPE;
  End->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  StoreUnaligned16(End->Length, END_DEVICE_PATH_LENGTH);
}

UINT16 SetDevicePathNodeLen(VOID *Node, UINTN Length) {
  ASSERT(Node != ((void *) 0));
  ASSERT_TEXT((Length >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x00010000),
              "(Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x00010000)");
  return StoreUnaligned16(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node)->Length,
                          static_cast<UINT16>(Length));
}

const EFI_GUID *FvFileNodeNameGuid(const VOID *FvDevicePathNode) {
  ASSERT(FvDevicePathNode != ((void *) 0));
  // A node too short to hold the name has none: callers read all 16 bytes,
  // which would lie in the nodes behind it or past the path.
  if (DevicePathType(FvDevicePathNode) == MEDIA_DEVICE_PATH &&
      DevicePathSubType(FvDevicePathNode) == MEDIA_PIWG_FW_FILE_DP &&
      DevicePathNodeLen(FvDevicePathNode) >= sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return &static_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *>(FvDevicePathNode)->FvFileName;
  }
  return NULL;
}

BOOLEAN DevicePathIsValid(const VOID *Path, UINTN MaxSize) {
  if (Path == NULL) {
    return FALSE;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Path);
  // Offset never exceeds MaxSize, so Remaining cannot wrap; every node
  // advances by at least 4 bytes, so the loop ends within MaxSize / 4 steps.
  UINTN Offset = 0;
  while (MaxSize - Offset >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    const UINT8 *Node = Bytes + Offset;
    UINTN Length = LoadUnaligned16(Node + 2);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > MaxSize - Offset) {
      return FALSE;
    }
    if (Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Length == END_DEVICE_PATH_LENGTH;
    }
    Offset += Length;
  }
  return FALSE;
}
