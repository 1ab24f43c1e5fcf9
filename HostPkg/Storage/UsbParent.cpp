// The USB device a USB folder's disk sits on: a handle with the device path
// up to the USB node and a USB I/O protocol that describes a mass-storage
// interface. Drivers above a disk ask it what kind of medium they have;
// its transfers are not modelled and answer EFI_UNSUPPORTED.
#include <Host/Services.h>
#include <Protocol/DevicePath.h>
#include <Protocol/UsbIo.h>

#include "Volume.h"

#include <memory>
#include <vector>

namespace Host::Storage {
namespace {

EFI_GUID gUsbDevicePathGuid = gEfiDevicePathProtocolGuid;
EFI_GUID gUsbIoGuid = gEfiUsbIoProtocolGuid;

// These three form the class triple 08/06/50, by which USB drivers recognise a disk that takes
// SCSI commands over bulk transfers.
constexpr UINT8 kMassStorageClass = 0x08;
constexpr UINT8 kScsiTransparentSubClass = 0x06;
constexpr UINT8 kBulkOnlyProtocol = 0x50;

// The installed protocols point into this object, at Protocol and at the bytes of DevicePath.
// While they are installed the object must not move and DevicePath must not grow or be reassigned.
struct UsbParent {
  EFI_USB_IO_PROTOCOL Protocol;
  std::vector<UINT8> DevicePath;
  EFI_HANDLE Handle = nullptr;
};

// The vector holds pointers, so its growth moves only those and the installed addresses stay
// valid. As a local static it is built on first use.
std::vector<std::unique_ptr<UsbParent>> &Parents() {
  static std::vector<std::unique_ptr<UsbParent>> Added;
  return Added;
}

EFI_STATUS EFIAPI UsbGetInterface(EFI_USB_IO_PROTOCOL *This,
                                  EFI_USB_INTERFACE_DESCRIPTOR *Descriptor) {
  if (This == nullptr || Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Descriptor = EFI_USB_INTERFACE_DESCRIPTOR{};
  Descriptor->Length = sizeof(*Descriptor);
  Descriptor->DescriptorType = 0x04;  // interface
  // Bulk-only transport uses one bulk-in and one bulk-out endpoint besides the control endpoint.
  Descriptor->NumEndpoints = 2;
  Descriptor->InterfaceClass = kMassStorageClass;
  Descriptor->InterfaceSubClass = kScsiTransparentSubClass;
  Descriptor->InterfaceProtocol = kBulkOnlyProtocol;
  return EFI_SUCCESS;
}

// This stub and those that follow ignore their arguments and write no outputs, so a caller must
// look at the status before it reads a result.
EFI_STATUS EFIAPI UsbControl(EFI_USB_IO_PROTOCOL *, EFI_USB_DEVICE_REQUEST *,
                             EFI_USB_DATA_DIRECTION, UINT32, VOID *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbBulk(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbAsyncInterrupt(EFI_USB_IO_PROTOCOL *, UINT8, BOOLEAN, UINTN, UINTN,
                                    EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbSyncInterrupt(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbIsochronous(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbAsyncIsochronous(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN,
                                      EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbGetDevice(EFI_USB_IO_PROTOCOL *, EFI_USB_DEVICE_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbGetConfig(EFI_USB_IO_PROTOCOL *, EFI_USB_CONFIG_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbGetEndpoint(EFI_USB_IO_PROTOCOL *, UINT8, EFI_USB_ENDPOINT_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbGetString(EFI_USB_IO_PROTOCOL *, UINT16, UINT8, CHAR16 **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbGetLanguages(EFI_USB_IO_PROTOCOL *, UINT16 **, UINT16 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbPortReset(EFI_USB_IO_PROTOCOL *) { return EFI_UNSUPPORTED; }

// The entries are matched to the structure by position, so their order must be that of the members
// of EFI_USB_IO_PROTOCOL. UsbGetInterface is the one entry here that can succeed.
constexpr EFI_USB_IO_PROTOCOL kUsbMembers = {
    UsbControl,          UsbBulk,         UsbAsyncInterrupt, UsbSyncInterrupt, UsbIsochronous,
    UsbAsyncIsochronous, UsbGetDevice,    UsbGetConfig,      UsbGetInterface,  UsbGetEndpoint,
    UsbGetString,        UsbGetLanguages, UsbPortReset};

}  // namespace

// Copies nodes until the first USB node has been taken. An ACPI node of 12 bytes, a PCI node of 6
// and a USB node of 6 give 24 bytes, and the end node makes 28; the partition node behind them is
// left out.
bool UsbParentAdd(const std::vector<UINT8> &FolderPath) {
  // The folder's path up to and with its USB node, then the end node. The
  // path is ours, so its nodes are known to be whole.
  std::vector<UINT8> Path;
  // A node header takes four bytes: type, subtype and a two-byte length.
  for (size_t At = 0; At + 4 <= FolderPath.size();) {
    UINT8 Type = FolderPath[At];
    UINT8 SubType = FolderPath[At + 1];
    // The length is stored low byte first and counts the header too.
    size_t Length = (size_t)(FolderPath[At + 2] | FolderPath[At + 3] << 8);
    // An end node here means that no USB node came before it. A length below 4 could not cover its
    // own header, and a length of 0 would keep At from advancing.
    if (Type == END_DEVICE_PATH_TYPE || Length < 4 || At + Length > FolderPath.size()) {
      return false;
    }
    Path.insert(Path.end(), FolderPath.begin() + (ptrdiff_t)At,
                FolderPath.begin() + (ptrdiff_t)(At + Length));
    At += Length;
    if (Type == MESSAGING_DEVICE_PATH && SubType == MSG_USB_DP) {
      const UINT8 End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
                           END_DEVICE_PATH_LENGTH, 0};
      Path.insert(Path.end(), End, End + sizeof(End));
      auto Made = std::make_unique<UsbParent>();
      Made->Protocol = kUsbMembers;
      // DevicePath gets its final bytes before the install call, which is handed the address of
      // its buffer.
      Made->DevicePath = std::move(Path);
      // A null handle asks the boot services to create a new one and return it here.
      EFI_HANDLE Handle = nullptr;
      // The arguments are pairs of GUID and interface, ended by a null pointer. On failure Made is
      // destroyed on return and was not yet in Parents.
      if (EFI_ERROR(Bs::InstallMultipleProtocolInterfaces(
              &Handle, &gUsbDevicePathGuid, (VOID *)Made->DevicePath.data(), &gUsbIoGuid,
              (VOID *)&Made->Protocol, (VOID *)nullptr))) {
        return false;
      }
      Made->Handle = Handle;
      Parents().push_back(std::move(Made));
      return true;
    }
  }
  return false;
}

void UsbParentsReset() {
  // Uninstalling names the same pairs as the install did, so the objects must still exist here;
  // clearing the list afterwards frees them.
  for (const std::unique_ptr<UsbParent> &Each : Parents()) {
    Bs::UninstallMultipleProtocolInterfaces(Each->Handle, &gUsbDevicePathGuid,
                                            (VOID *)Each->DevicePath.data(), &gUsbIoGuid,
                                            (VOID *)&Each->Protocol, (VOID *)nullptr);
  }
  Parents().clear();
}

}  // namespace Host::Storage
