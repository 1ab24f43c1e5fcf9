// Whole-path operations, handles and text, all through firmware protocols.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "DevicePathLibInternal.h"

// Forwards whole-path work to the firmware's utilities protocol and text conversion to its to-text
// protocol, caching both pointers in globals. The constructor must succeed before a whole-path
// call, because those calls use the utilities pointer without testing it. The to-text pointer is
// instead looked up on demand, and its absence only means no text. File paths are built here as
// raw bytes and then joined to a device's path through the same utilities.
EFI_DEVICE_PATH_UTILITIES_PROTOCOL *mDevicePathLibDevicePathUtilities = NULL;
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *mDevicePathLibToText = NULL;

EFI_STATUS DevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // LocateProtocol takes a pointer to a non-const GUID, so it gets a local copy.
  EFI_GUID Guid = gEfiDevicePathUtilitiesProtocolGuid;
  VOID *Interface = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&Guid, NULL, &Interface);
  ASSERT_EFI_ERROR(Status);
  mDevicePathLibDevicePathUtilities = static_cast<EFI_DEVICE_PATH_UTILITIES_PROTOCOL *>(Interface);
  // Checked apart from the status, since every whole-path call goes through this pointer.
  ASSERT(mDevicePathLibDevicePathUtilities != ((void *) 0));
  return Status;
}

UINTN DevicePathTotalSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  return mDevicePathLibDevicePathUtilities->GetDevicePathSize(DevicePath);
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathClone(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  return mDevicePathLibDevicePathUtilities->DuplicateDevicePath(DevicePath);
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathJoin(const EFI_DEVICE_PATH_PROTOCOL *First,
                                         const EFI_DEVICE_PATH_PROTOCOL *Second) {
  return mDevicePathLibDevicePathUtilities->AppendDevicePath(First, Second);
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathAddNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                            const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return mDevicePathLibDevicePathUtilities->AppendDeviceNode(DevicePath, Node);
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathAddInstance(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  return mDevicePathLibDevicePathUtilities->AppendDevicePathInstance(DevicePath, Instance);
}

// Advances *DevicePath past the instance it returns and sets it to NULL after the last, so callers
// keep the original pointer for freeing.
EFI_DEVICE_PATH_PROTOCOL *DevicePathNextInstance(EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                 UINTN *Size) {
  // The protocol call gets a valid place for the size even when the caller does not want it.
  UINTN Ignored = 0;
  return mDevicePathLibDevicePathUtilities->GetNextDevicePathInstance(
      DevicePath, Size != NULL ? Size : &Ignored);
}

// The result is the interface installed on the handle and still belongs to it, so callers must not
// free it. NULL means the handle has no device path.
EFI_DEVICE_PATH_PROTOCOL *HandleDevicePath(EFI_HANDLE Handle) {
  EFI_GUID Guid = gEfiDevicePathProtocolGuid;
  VOID *Interface = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &Guid, &Interface))) {
    return NULL;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface);
}

// Unlike the constructor, a failed lookup is an ordinary NULL here, without an assertion.
VOID *DevicePathLocateProtocol(const EFI_GUID *Guid) {
  VOID *Interface = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(Guid), NULL, &Interface))) {
    return NULL;
  }
  return Interface;
}

CHAR16 *DevicePathAsText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                         BOOLEAN AllowShortcuts) {
  // Drivers that offer the protocol may load after us, so a miss is not
  // remembered.
  if (mDevicePathLibToText == NULL) {
    mDevicePathLibToText = static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(
        DevicePathLocateProtocol(&gEfiDevicePathToTextProtocolGuid));
    if (mDevicePathLibToText == NULL) {
      return NULL;
    }
  }
  // Tested after the lookup, so even a call with no path can fill the cache.
  if (DevicePath == NULL) {
    return NULL;
  }
  return mDevicePathLibToText->ConvertDevicePathToText(DevicePath, DisplayOnly, AllowShortcuts);
}

EFI_DEVICE_PATH_PROTOCOL *BuildFileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName) {
  UINTN NameSize = StrSize(FileName);
  // A node's length is 16 bits: a longer name cannot be described at all.
  if (NameSize >= 0x10000 - SIZE_OF_FILEPATH_DEVICE_PATH) {
    return NULL;
  }
  UINTN NodeLength = SIZE_OF_FILEPATH_DEVICE_PATH + NameSize;
  // The extra 4 bytes hold an end node, which makes the buffer a complete path that DevicePathJoin
  // can take.
  auto *Node = static_cast<UINT8 *>(PoolAlloc(NodeLength + END_DEVICE_PATH_LENGTH));
  if (Node == NULL) {
    return NULL;
  }
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_FILEPATH_DP;
  SetDevicePathNodeLen(Node, NodeLength);
  MemCopy(Node + SIZE_OF_FILEPATH_DEVICE_PATH, FileName, NameSize);
  MakeDevicePathEndNode(Node + NodeLength);

  EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
  if (Device != NULL) {
    // A handle without a device path gives NULL here, so the result is the file node alone, as
    // with no device.
    DevicePath = HandleDevicePath(Device);
  }
  EFI_DEVICE_PATH_PROTOCOL *Result =
      DevicePathJoin(DevicePath, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node));
  // The joined path is a new allocation, so the temporary node is freed whether or not the join
  // succeeded.
  PoolFree(Node);
  return Result;
}
