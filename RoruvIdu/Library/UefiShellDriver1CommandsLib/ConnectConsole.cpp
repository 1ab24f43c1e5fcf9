// Connecting the devices a console variable names.
#include "Driver1Internal.h"

#include <Guid/Guids.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>

namespace {

constexpr UINT8 kUsbClassSubType = 0x0F;
constexpr UINT8 kUsbWwidSubType = 0x10;
constexpr UINT8 kPciClassSerialBus = 0x0C;
constexpr UINT8 kPciSubclassUsb = 0x03;

// A USB class or WWID path names no controller of its own: every root
// bridge is connected (non-recursively) so that the PCI functions exist,
// then each USB host controller is offered the path.
EFI_STATUS ConnectUsbInstance(EFI_DEVICE_PATH_PROTOCOL *Instance, BOOLEAN *Connected) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gEfiPciRootBridgeIoProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    gBS->ConnectController(Handles[Index], NULL, NULL, FALSE);
  }
  PoolFree(Handles);
  Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gEfiPciIoProtocolGuid, NULL, &Count, &Handles))) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_IO_PROTOCOL *PciIo = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], (EFI_GUID *)&gEfiPciIoProtocolGuid, (VOID **)&PciIo))) {
      continue;
    }
    UINT8 Class[3] = {};  // programming interface, subclass, base class
    if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 9, 3, Class))) {
      continue;
    }
    if (Class[2] == kPciClassSerialBus && Class[1] == kPciSubclassUsb &&
        !EFI_ERROR(gBS->ConnectController(Handles[Index], NULL, Instance, FALSE))) {
      *Connected = TRUE;
    }
  }
  PoolFree(Handles);
  return EFI_SUCCESS;
}

// Connects along the path one level at a time: each connect may make the
// handle of the next node, until the whole path has a handle or nothing
// moves.
VOID ConnectPathInstance(EFI_DEVICE_PATH_PROTOCOL *Instance, BOOLEAN *Connected) {
  EFI_HANDLE Previous = NULL;
  for (;;) {
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Instance;
    EFI_HANDLE Handle = NULL;
    if (EFI_ERROR(gBS->LocateDevicePath((EFI_GUID *)&gEfiDevicePathProtocolGuid, &Remaining, &Handle)) ||
        Handle == Previous) {
      return;
    }
    if (EFI_ERROR(gBS->ConnectController(Handle, NULL, Remaining, FALSE))) {
      return;
    }
    if (IsDevicePathEnd(Remaining)) {
      *Connected = TRUE;
      return;
    }
    Previous = Handle;
  }
}

}  // namespace

EFI_STATUS ConnectConsoleVariable(const CHAR16 *Name) {
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&gEfiGlobalVariableGuid, NULL, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_UNSUPPORTED;
  }
  PoolPtr<UINT8> Data((UINT8 *)PoolAllocZero(Size));
  if (Data.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&gEfiGlobalVariableGuid, NULL, &Size, Data.Get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The variable is the operating system's to write: a node that is too
  // short or runs past the data would make the walk below loop or read
  // outside it, so the whole variable must be one well-formed path first.
  if (Size == 0) {
    return EFI_UNSUPPORTED;
  }
  if (!DevicePathIsValid(Data.Get(), Size)) {
    return EFI_VOLUME_CORRUPTED;
  }
  EFI_DEVICE_PATH_PROTOCOL *Walk = (EFI_DEVICE_PATH_PROTOCOL *)Data.Get();
  BOOLEAN Connected = FALSE;
  BOOLEAN Any = FALSE;
  for (;;) {
    UINTN InstanceSize = 0;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Instance(DevicePathNextInstance(&Walk, &InstanceSize));
    if (Instance.Get() == NULL) {
      break;
    }
    Any = TRUE;
    if (InstanceSize >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      MakeDevicePathEndNode((UINT8 *)Instance.Get() + InstanceSize - sizeof(EFI_DEVICE_PATH_PROTOCOL));
    }
    if (DevicePathType(Instance.Get()) == MESSAGING_DEVICE_PATH &&
        (DevicePathSubType(Instance.Get()) == kUsbClassSubType ||
         DevicePathSubType(Instance.Get()) == kUsbWwidSubType)) {
      Status = ConnectUsbInstance(Instance.Get(), &Connected);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    } else {
      ConnectPathInstance(Instance.Get(), &Connected);
    }
  }
  if (!Any) {
    return EFI_UNSUPPORTED;
  }
  return Connected ? EFI_SUCCESS : EFI_NOT_FOUND;
}
