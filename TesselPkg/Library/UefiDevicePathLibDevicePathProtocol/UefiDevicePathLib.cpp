// Whole-path operations, handles and text, all through firmware protocols.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "DevicePathLibInternal.h"

EFI_DEVICE_PATH_UTILITIES_PROTOCOL *mDevicePathLibDevicePathUtilities = nullptr;
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *mDevicePathLibToText = nullptr;

EFI_STATUS DevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_GUID Guid = gEfiDevicePathUtilitiesProtocolGuid;
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&Guid, nullptr, &Interface);
  ASSERT_EFI_ERROR(Status);
  mDevicePathLibDevicePathUtilities = static_cast<EFI_DEVICE_PATH_UTILITIES_PROTOCOL *>(Interface);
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

EFI_DEVICE_PATH_PROTOCOL *DevicePathNextInstance(EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                 UINTN *Size) {
  UINTN Ignored = 0;
  return mDevicePathLibDevicePathUtilities->GetNextDevicePathInstance(
      DevicePath, Size != nullptr ? Size : &Ignored);
}

EFI_DEVICE_PATH_PROTOCOL *HandleDevicePath(EFI_HANDLE Handle) {
  EFI_GUID Guid = gEfiDevicePathProtocolGuid;
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &Guid, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface);
}

VOID *DevicePathLocateProtocol(const EFI_GUID *Guid) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(Guid), nullptr, &Interface))) {
    return nullptr;
  }
  return Interface;
}

CHAR16 *DevicePathAsText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                         BOOLEAN AllowShortcuts) {
  // Drivers that offer the protocol may load after us, so a miss is not
  // remembered.
  if (mDevicePathLibToText == nullptr) {
    mDevicePathLibToText = static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(
        DevicePathLocateProtocol(&gEfiDevicePathToTextProtocolGuid));
    if (mDevicePathLibToText == nullptr) {
      return nullptr;
    }
  }
  if (DevicePath == nullptr) {
    return nullptr;
  }
  return mDevicePathLibToText->ConvertDevicePathToText(DevicePath, DisplayOnly, AllowShortcuts);
}

EFI_DEVICE_PATH_PROTOCOL *BuildFileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName) {
  UINTN NameSize = StrSize(FileName);
  // A node's length is 16 bits: a longer name cannot be described at all.
  if (NameSize >= 0x10000 - SIZE_OF_FILEPATH_DEVICE_PATH) {
    return nullptr;
  }
  UINTN NodeLength = SIZE_OF_FILEPATH_DEVICE_PATH + NameSize;
  auto *Node = static_cast<UINT8 *>(PoolAlloc(NodeLength + END_DEVICE_PATH_LENGTH));
  if (Node == nullptr) {
    return nullptr;
  }
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_FILEPATH_DP;
  SetDevicePathNodeLen(Node, NodeLength);
  MemCopy(Node + SIZE_OF_FILEPATH_DEVICE_PATH, FileName, NameSize);
  MakeDevicePathEndNode(Node + NodeLength);

  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  if (Device != nullptr) {
    DevicePath = HandleDevicePath(Device);
  }
  EFI_DEVICE_PATH_PROTOCOL *Result =
      DevicePathJoin(DevicePath, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node));
  PoolFree(Node);
  return Result;
}
