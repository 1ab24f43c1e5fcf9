// Device paths: node accessors here, whole-path operations through the
// firmware's device-path utilities protocol, text through the device-path-to-
// text protocol. Every path returned is new pool owned by the caller.
//
// The node accessors trust their input: a path that came from outside the
// firmware (a variable, a file, a command line) goes through
// DevicePathIsValid first.
#pragma once

#include <Protocol/DevicePath.h>
#include <Uefi.h>

// Locates the device-path utilities protocol; the image entry calls it before
// anything else of this library. A missing protocol is an assertion.
EFI_STATUS DevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

UINT8 DevicePathType(const VOID *Node);
UINT8 DevicePathSubType(const VOID *Node);
UINTN DevicePathNodeLen(const VOID *Node);
EFI_DEVICE_PATH_PROTOCOL *StepDevicePathNode(const VOID *Node);
// Type 0x7F: the end of an instance or of the whole path.
BOOLEAN IsEndTypeNode(const VOID *Node);
// Type 0x7F, subtype 0xFF.
BOOLEAN IsDevicePathEnd(const VOID *Node);
VOID MakeDevicePathEndNode(VOID *Node);
UINT16 SetDevicePathNodeLen(VOID *Node, UINTN Length);
// The name GUID of a firmware-volume file node (type 4, subtype 6); NULL for
// any other node, and for one too short to hold the GUID.
const EFI_GUID *FvFileNodeNameGuid(const VOID *FvDevicePathNode);

// TRUE when the first MaxSize bytes at Path hold a whole path: every node at
// least 4 bytes long and inside MaxSize, the last one the end-of-path node.
// Nothing outside the MaxSize bytes is read.
BOOLEAN DevicePathIsValid(const VOID *Path, UINTN MaxSize);

// Through the utilities protocol; NULL arguments count as empty paths.
UINTN DevicePathTotalSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_DEVICE_PATH_PROTOCOL *DevicePathClone(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_DEVICE_PATH_PROTOCOL *DevicePathJoin(const EFI_DEVICE_PATH_PROTOCOL *First,
                                         const EFI_DEVICE_PATH_PROTOCOL *Second);
EFI_DEVICE_PATH_PROTOCOL *DevicePathAddNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                            const EFI_DEVICE_PATH_PROTOCOL *Node);
EFI_DEVICE_PATH_PROTOCOL *DevicePathAddInstance(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                const EFI_DEVICE_PATH_PROTOCOL *Instance);
// A copy of the instance at *DevicePath, which moves on to the next
// instance (NULL after the last). Size (may be NULL) gets the copy's bytes.
EFI_DEVICE_PATH_PROTOCOL *DevicePathNextInstance(EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                 UINTN *Size);

// The handle's own device path instance (not a copy), or NULL.
EFI_DEVICE_PATH_PROTOCOL *HandleDevicePath(EFI_HANDLE Handle);
// The first instance of Guid, or NULL.
VOID *DevicePathLocateProtocol(const EFI_GUID *Guid);

// New pool text; NULL for a NULL path, when no to-text protocol exists or
// the conversion fails.
CHAR16 *DevicePathAsText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                         BOOLEAN AllowShortcuts);

// The device's path (none for a NULL Device) followed by one media file-path
// node naming FileName. NULL when out of memory or when the name is too
// long for a node's 16-bit length.
EFI_DEVICE_PATH_PROTOCOL *BuildFileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName);
