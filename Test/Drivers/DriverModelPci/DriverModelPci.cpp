// A PCI world for the console tests of the driver-model commands. Its
// entry makes one root bridge, PciRoot(0x0), with the root bridge I/O
// protocol, and installs two drivers:
//
//   a PCI bus driver, which started on the root bridge makes two functions
//   with PCI I/O and configuration bytes: Pci(0x1D,0x0), a USB host
//   controller (class 0C, subclass 03), and Pci(0x1F,0x2), a SATA
//   controller (class 01, subclass 06);
//   a USB host driver, which binds to a PCI function of the USB host class
//   only when it is offered a USB class or WWID path to reach through it.
//
// It also sets the console variables, as the platform's boot manager
// would: ConOut a USB class path (a USB keyboard-class console), ConIn the
// path of child 1 of the test bus's root, ConInDev two instances (child 0
// of that root, and the USB class path), and ErrOut a path whose first
// node claims no length, which must be refused, not walked.
#include "../DriverModelBus/DriverModelTest.h"

#include <Guid/Guids.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>

namespace {

// The parameter pack lets this one body convert to whatever function-pointer type a protocol field
// has, so the tables below can fill every service they don't model. It writes to none of its
// arguments: a caller's output variables keep their old values.
template <typename... Args>
EFI_STATUS EFIAPI Unsupported(Args...) {
  return EFI_UNSUPPORTED;
}

#pragma pack(push, 1)
// Code that walks a device path steps by each node's stated length, so the end node must follow
// the ACPI node with no padding between them.
struct RootBridgePath {
  ACPI_HID_DEVICE_PATH Acpi;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// Packing keeps this at 4 + 2 + 2 + 1 + 1 + 1 = 11 bytes. Without it the UINT16 members would
// round the size up to 12, and sizeof, which is used as the node's length, would be wrong.
struct UsbClassNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
};
#pragma pack(pop)
static_assert(sizeof(UsbClassNode) == 11);

constexpr UINT8 kUsbClassSubType = 0x0F;

// The entry must fill this before it calls FunctionSetUp, which copies the ACPI node into each
// function's own path. It has static storage because the handle database keeps a pointer to it.
RootBridgePath gRootBridgePath;
// NULL asks the install in the entry to create a new handle. PciBusControllerName later compares
// against it to recognise its own controller.
EFI_HANDLE gRootBridge = NULL;

// Either pointer may be NULL when the caller wants just the other value, but not both. Zero means
// no attribute is supported and none is set.
EFI_STATUS EFIAPI BridgeGetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, UINT64 *Supports, UINT64 *Attributes) {
  if (Supports == NULL && Attributes == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Supports != NULL) {
    *Supports = 0;
  }
  if (Attributes != NULL) {
    *Attributes = 0;
  }
  return EFI_SUCCESS;
}

// The resource list is empty: just an end tag and its checksum byte, where zero counts as valid.
// The caller gets a pointer to static constant data, so it must neither free nor write it.
EFI_STATUS EFIAPI BridgeConfiguration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, VOID **Resources) {
  static const UINT8 kEnd[] = {ACPI_END_TAG_DESCRIPTOR, 0};
  if (Resources == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Resources = (VOID *)kEnd;
  return EFI_SUCCESS;
}

// The initialisers are positional, so their order must follow the protocol structure. The leading
// NULL is ParentHandle, which the entry sets, and the final 0 is the segment number, the same
// segment GetLocation reports.
EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL gRootBridgeIo = {NULL,
                                                 Unsupported,
                                                 Unsupported,
                                                 {Unsupported, Unsupported},
                                                 {Unsupported, Unsupported},
                                                 {Unsupported, Unsupported},
                                                 Unsupported,
                                                 Unsupported,
                                                 Unsupported,
                                                 Unsupported,
                                                 Unsupported,
                                                 Unsupported,
                                                 BridgeGetAttributes,
                                                 Unsupported,
                                                 BridgeConfiguration,
                                                 0};

// The PCI functions.
struct Function {
  EFI_PCI_IO_PROTOCOL PciIo;  // first, so the protocol's address is the function's
  UINT8 Device;
  UINT8 FunctionNumber;
  UINT8 Config[256];
  // NULL while the function does not exist in the handle database. PciBusStart fills it and
  // PciBusStop clears it, so it doubles as the "already made" flag.
  EFI_HANDLE Handle;
  // The full path of the function: the root bridge's node, then the PCI node, then the end node,
  // which have to lie back to back in memory.
  struct {
    ACPI_HID_DEVICE_PATH Acpi;
    PCI_DEVICE_PATH Pci;
    EFI_DEVICE_PATH_PROTOCOL End;
  } Path;
};

// Reads from the Config array of the function that holds This. Only byte-wide reads are served, so
// Count is a number of bytes.
EFI_STATUS EFIAPI ConfigRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                             VOID *Buffer) {
  if (This == NULL || Buffer == NULL || Width != EfiPciIoWidthUint8) {
    return EFI_UNSUPPORTED;
  }
  const Function *Each = (const Function *)This;
  // Offset is tested first so that the subtraction can't wrap, and no sum of Offset and Count is
  // formed that could overflow. For offset 9, 247 bytes remain, so a count of 3 passes. Offset 256
  // passes only with a count of 0.
  if (Offset > sizeof(Each->Config) || Count > sizeof(Each->Config) - Offset) {
    return EFI_UNSUPPORTED;
  }
  MemCopy(Buffer, Each->Config + Offset, Count);
  return EFI_SUCCESS;
}

// All four outputs are required, and nothing is written if one is missing. Device and function
// come from the same values that FunctionSetUp puts in the PCI path node, so location and path
// agree.
EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device, UINTN *Fn) {
  if (This == NULL || Segment == NULL || Bus == NULL || Device == NULL || Fn == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const Function *Each = (const Function *)This;
  *Segment = 0;
  *Bus = 0;
  *Device = Each->Device;
  *Fn = Each->FunctionNumber;
  return EFI_SUCCESS;
}

// Static storage starts zeroed, so both handles begin as NULL. The order matters:
// PciBusControllerName takes index 0 for the USB host controller and index 1 for the SATA
// controller.
Function gFunctions[2];

// Fills everything but Handle, which belongs to PciBusStart and PciBusStop. Call it only after the
// ACPI node of gRootBridgePath is complete, because that node is copied here.
VOID FunctionSetUp(Function &Each, UINT8 Device, UINT8 FunctionNumber, UINT8 BaseClass, UINT8 SubClass,
                   UINT8 Interface) {
  // Positional again: ConfigRead stands in the read half of the configuration-space pair and its
  // write half is refused, so the bytes set below stay constant for callers.
  EFI_PCI_IO_PROTOCOL Template = {Unsupported,
                                  Unsupported,
                                  {Unsupported, Unsupported},
                                  {Unsupported, Unsupported},
                                  {ConfigRead, Unsupported},
                                  Unsupported,
                                  Unsupported,
                                  Unsupported,
                                  Unsupported,
                                  Unsupported,
                                  Unsupported,
                                  GetLocation,
                                  Unsupported,
                                  Unsupported,
                                  Unsupported,
                                  0,
                                  NULL};
  Each.PciIo = Template;
  Each.Device = Device;
  Each.FunctionNumber = FunctionNumber;
  MemZero(Each.Config, sizeof(Each.Config));
  Each.Config[0] = 0x86;  // vendor 8086
  Each.Config[1] = 0x80;
  // The device ID is stored low byte first, like the vendor ID. Device 0x1D gives 0x10 + 0x1D =
  // 0x2D, so the ID is 292D, and device 0x1F gives 292F.
  Each.Config[2] = (UINT8)(0x10 + Device);
  Each.Config[3] = 0x29;
  // The class code occupies bytes 9 to 11, from programming interface up to base class. The USB
  // function therefore holds 20 03 0C here, the order in which IsUsbHost reads it.
  Each.Config[9] = Interface;
  Each.Config[10] = SubClass;
  Each.Config[11] = BaseClass;
  Each.Path.Acpi = gRootBridgePath.Acpi;
  Each.Path.Pci.Header.Type = HARDWARE_DEVICE_PATH;
  Each.Path.Pci.Header.SubType = HW_PCI_DP;
  SetDevicePathNodeLen(&Each.Path.Pci, sizeof(Each.Path.Pci));
  Each.Path.Pci.Function = FunctionNumber;
  Each.Path.Pci.Device = Device;
  MakeDevicePathEndNode(&Each.Path.End);
}

// Tests by really opening the bridge protocol by driver. That fails if the handle lacks the
// protocol, if another driver holds it, or, with EFI_ALREADY_STARTED, if this driver does.
EFI_STATUS EFIAPI PciBusSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Bridge = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, (EFI_GUID *)&gEfiPciRootBridgeIoProtocolGuid, &Bridge,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The trial open must be undone, or the open in PciBusStart would find the protocol already held
  // by this driver.
  gBS->CloseProtocol(Controller, (EFI_GUID *)&gEfiPciRootBridgeIoProtocolGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

// Keeps the bridge open by driver until PciBusStop is called with no children. Both functions are
// made whatever remaining path is offered.
EFI_STATUS EFIAPI PciBusStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Bridge = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, (EFI_GUID *)&gEfiPciRootBridgeIoProtocolGuid, &Bridge,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (Function &Each : gFunctions) {
    // A function that still has a handle is left alone, since installing its protocols again would
    // clash with the ones already there.
    if (Each.Handle != NULL) {
      continue;
    }
    Status = gBS->InstallMultipleProtocolInterfaces(&Each.Handle, (EFI_GUID *)&gEfiDevicePathProtocolGuid, &Each.Path,
                                                    (EFI_GUID *)&gEfiPciIoProtocolGuid, &Each.PciIo, NULL);
    if (EFI_ERROR(Status)) {
      // One function that can't be installed doesn't stop the other: the loop goes on and Start
      // still succeeds. The NULL lets a later Start try again.
      Each.Handle = NULL;
      continue;
    }
    // This open records the function as a child of the bridge. The firmware reads such records to
    // find which children to pass to Stop, and listings of parents and children rely on them too.
    gBS->OpenProtocol(Controller, (EFI_GUID *)&gEfiPciRootBridgeIoProtocolGuid, &Bridge, This->DriverBindingHandle,
                      Each.Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  return EFI_SUCCESS;
}

// The firmware calls this with the children first and then with a count of zero. Only the second
// form releases the bridge itself.
EFI_STATUS EFIAPI PciBusStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN ChildCount,
                             EFI_HANDLE *Children) {
  if (ChildCount == 0) {
    return gBS->CloseProtocol(Controller, (EFI_GUID *)&gEfiPciRootBridgeIoProtocolGuid, This->DriverBindingHandle,
                              Controller);
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < ChildCount; Index++) {
    for (Function &Each : gFunctions) {
      if (Each.Handle != Children[Index]) {
        continue;
      }
      // The child record is dropped before the uninstall, because a successful uninstall removes
      // the handle that the record names.
      gBS->CloseProtocol(Controller, (EFI_GUID *)&gEfiPciRootBridgeIoProtocolGuid, This->DriverBindingHandle,
                         Each.Handle);
      if (EFI_ERROR(gBS->UninstallMultipleProtocolInterfaces(Each.Handle, (EFI_GUID *)&gEfiDevicePathProtocolGuid,
                                                             &Each.Path, (EFI_GUID *)&gEfiPciIoProtocolGuid,
                                                             &Each.PciIo, NULL))) {
        // The uninstall can fail when a driver won't let go of PCI I/O. The function then still
        // exists, so its child record is put back and its handle kept, and the error is reported
        // after the remaining children have been tried.
        VOID *Bridge = NULL;
        gBS->OpenProtocol(Controller, (EFI_GUID *)&gEfiPciRootBridgeIoProtocolGuid, &Bridge, This->DriverBindingHandle,
                          Each.Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
        Result = EFI_DEVICE_ERROR;
      } else {
        Each.Handle = NULL;
      }
    }
  }
  return Result;
}

// Three bytes from offset 9 put the interface in Class[0], the subclass in Class[1] and the base
// class in Class[2]. The interface isn't tested, so any kind of USB host controller counts. The
// SATA function reads 01 06 01 and fails, as does a failed read.
BOOLEAN IsUsbHost(EFI_PCI_IO_PROTOCOL *PciIo) {
  UINT8 Class[3] = {};
  return !EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 9, 3, Class)) && Class[2] == 0x0C && Class[1] == 0x03;
}

// Bound only through a console path: a USB class or WWID node to reach.
BOOLEAN IsUsbPath(const EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  // The NULL test must come first, as the others read the node. A connect that offers no path is
  // thus turned down, and so is one whose path ends at this controller. Only the first remaining
  // node is looked at; subtype 0x10 is the USB WWID node.
  return Remaining != NULL && !IsDevicePathEnd(Remaining) && DevicePathType(Remaining) == MESSAGING_DEVICE_PATH &&
         (DevicePathSubType(Remaining) == kUsbClassSubType || DevicePathSubType(Remaining) == 0x10);
}

// The path is judged before anything is opened, so an ordinary connect without a USB path never
// touches the controller's PCI I/O.
EFI_STATUS EFIAPI UsbSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  if (!IsUsbPath(Remaining)) {
    return EFI_UNSUPPORTED;
  }
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, (EFI_GUID *)&gEfiPciIoProtocolGuid, (VOID **)&PciIo,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The class is read while the protocol is still open, since the interface shouldn't be used
  // after the close that follows.
  BOOLEAN Host = IsUsbHost(PciIo);
  gBS->CloseProtocol(Controller, (EFI_GUID *)&gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  return Host ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// Starting means no more than holding PCI I/O by driver. The path isn't checked again, since
// UsbSupported has already required it, and no child handles are made, so UsbStop has only this
// one open to release.
EFI_STATUS EFIAPI UsbStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *PciIo = NULL;
  return gBS->OpenProtocol(Controller, (EFI_GUID *)&gEfiPciIoProtocolGuid, &PciIo, This->DriverBindingHandle,
                           Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
}

EFI_STATUS EFIAPI UsbStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
  return gBS->CloseProtocol(Controller, (EFI_GUID *)&gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
}

// The two NULLs are the image handle and the driver binding handle. The entry fills them in, and
// the functions above pass the binding handle as the agent of every open and close.
EFI_DRIVER_BINDING_PROTOCOL gPciBus = {PciBusSupported, PciBusStart, PciBusStop, 0x10, NULL, NULL};
EFI_DRIVER_BINDING_PROTOCOL gUsbHost = {UsbSupported, UsbStart, UsbStop, 0x10, NULL, NULL};

CHAR8 kLanguages[] = "en-US";

// On success the caller receives a pointer to a string literal, which it must not change or free.
// On failure *Out is left as it was.
EFI_STATUS NameOf(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language, const CHAR16 *Name, CHAR16 **Out) {
  if (Language == NULL || Out == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The requested language is compared with the whole supported list, which works because the list
  // holds a single language.
  if (!DriverModelSameText(Language, This->SupportedLanguages)) {
    return EFI_UNSUPPORTED;
  }
  *Out = (CHAR16 *)Name;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciBusName(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name) {
  return NameOf(This, Language, u"Driver Model Test PCI Bus", Name);
}
EFI_STATUS EFIAPI PciBusControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                       CHAR8 *Language, CHAR16 **Name) {
  if (Controller != gRootBridge) {
    return EFI_UNSUPPORTED;
  }
  // This test has to precede the handle comparisons: a function that isn't started has a NULL
  // handle, and a NULL Child would match it.
  if (Child == NULL) {
    return NameOf(This, Language, u"Test PCI Root Bridge", Name);
  }
  if (Child == gFunctions[0].Handle) {
    return NameOf(This, Language, u"Test USB Host Controller", Name);
  }
  if (Child == gFunctions[1].Handle) {
    return NameOf(This, Language, u"Test SATA Controller", Name);
  }
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbHostName(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name) {
  return NameOf(This, Language, u"Driver Model Test USB Host", Name);
}
EFI_STATUS EFIAPI UsbHostControllerName(EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE, EFI_HANDLE, CHAR8 *, CHAR16 **) {
  return EFI_UNSUPPORTED;
}

EFI_COMPONENT_NAME2_PROTOCOL gPciBusName = {PciBusName, PciBusControllerName, kLanguages};
EFI_COMPONENT_NAME2_PROTOCOL gUsbHostName = {UsbHostName, UsbHostControllerName, kLanguages};

// Without the non-volatile attribute the variables last only until the next reset, so a test run
// leaves none behind in the variable store.
EFI_STATUS SetConsole(const CHAR16 *Name, const VOID *Data, UINTN Size) {
  return gRT->SetVariable((CHAR16 *)Name, (EFI_GUID *)&gEfiGlobalVariableGuid,
                          EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Size, (VOID *)Data);
}

// Buffer is reused for each variable, which works because SetVariable stores its own copy of the
// data before it returns.
VOID ConsoleVariablesSetUp() {
  UsbClassNode Usb = {};
  Usb.Header.Type = MESSAGING_DEVICE_PATH;
  Usb.Header.SubType = kUsbClassSubType;
  SetDevicePathNodeLen(&Usb, sizeof(Usb));
  // In a USB class node 0xFFFF matches any vendor, and likewise any product.
  Usb.VendorId = 0xFFFF;
  Usb.ProductId = 0xFFFF;
  Usb.DeviceClass = 3;  // HID
  // For HID, subclass 1 is the boot interface and protocol 1 is a keyboard.
  Usb.DeviceSubClass = 1;
  Usb.DeviceProtocol = 1;

  // The test bus's root: VenHw, then Ctrl(N).
  UINT8 Root[20] = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
  // The GUID fills bytes 4 to 19, right after the four-byte header, which makes up the stated
  // length of 20.
  MemCopy(Root + 4, &gDriverModelTestRootPathGuid, sizeof(EFI_GUID));
  // Writes root, controller node and end node to Out and returns the bytes written, end node
  // included. EndSubType is 0xFF to end the whole path, or 0x01 to end one instance with another
  // to follow at Out plus the returned size.
  auto Child = [&Root](UINT8 *Out, UINT32 Number, UINT8 EndSubType) {
    MemCopy(Out, Root, sizeof(Root));
    DRIVER_MODEL_CONTROLLER_NODE Node = {};
    Node.Header.Type = HARDWARE_DEVICE_PATH;
    Node.Header.SubType = HW_CONTROLLER_DP;
    SetDevicePathNodeLen(&Node, sizeof(Node));
    Node.ControllerNumber = Number;
    MemCopy(Out + sizeof(Root), &Node, sizeof(Node));
    UINT8 *End = Out + sizeof(Root) + sizeof(Node);
    End[0] = END_DEVICE_PATH_TYPE;
    End[1] = EndSubType;
    End[2] = 4;
    End[3] = 0;
    return (UINTN)(sizeof(Root) + sizeof(Node) + 4);
  };

  UINT8 Buffer[128];
  UINTN Size = 0;
  MemCopy(Buffer, &Usb, sizeof(Usb));
  MakeDevicePathEndNode(Buffer + sizeof(Usb));
  // 11 bytes of class node and 4 of end node, 15 in all.
  SetConsole(u"ConOut", Buffer, sizeof(Usb) + 4);

  Size = Child(Buffer, 1, 0xFF);
  SetConsole(u"ConIn", Buffer, Size);

  // Two instances: child 0, an end-of-instance node, then the USB path.
  Size = Child(Buffer, 0, 0x01);
  MemCopy(Buffer + Size, &Usb, sizeof(Usb));
  MakeDevicePathEndNode(Buffer + Size + sizeof(Usb));
  SetConsole(u"ConInDev", Buffer, Size + sizeof(Usb) + 4);

  // A first node of length 0: a walk that trusts it never moves on.
  const UINT8 Broken[] = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 0, 0, 0x7F, 0xFF, 4, 0};
  // The valid end node in the last four bytes is out of reach for a walk that steps by length: 0 +
  // 0 is the first node again.
  SetConsole(u"ErrOut", Broken, sizeof(Broken));
}

}  // namespace

EFI_IMAGE_ENTRY
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // This is the image's raw entry point, so the library constructors are called by hand. They must
  // run before the first use of gBS and of the device path functions.
  UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  DevicePathLibConstructor(ImageHandle, SystemTable);
  static DriverModelImagePaths Paths;
  DriverModelNameImage(ImageHandle, {0x5C1C8F4E, 0x2B7A, 0x4F0E, {0x9D, 0x31, 0x6A, 0x44, 0x0B, 0x8E, 0x71, 0x33}},
                       Paths);

  gRootBridgePath.Acpi.Header.Type = ACPI_DEVICE_PATH;
  gRootBridgePath.Acpi.Header.SubType = ACPI_DP;
  SetDevicePathNodeLen(&gRootBridgePath.Acpi, sizeof(gRootBridgePath.Acpi));
  // The low half, 0x41D0, is the compressed form of "PNP" and the high half is the product number
  // 0A03.
  gRootBridgePath.Acpi.HID = 0x0A0341D0;  // PNP0A03
  gRootBridgePath.Acpi.UID = 0;
  MakeDevicePathEndNode(&gRootBridgePath.End);
  FunctionSetUp(gFunctions[0], 0x1D, 0, 0x0C, 0x03, 0x20);
  FunctionSetUp(gFunctions[1], 0x1F, 2, 0x01, 0x06, 0x01);

  EFI_STATUS Status =
      gBS->InstallMultipleProtocolInterfaces(&gRootBridge, (EFI_GUID *)&gEfiDevicePathProtocolGuid, &gRootBridgePath,
                                             (EFI_GUID *)&gEfiPciRootBridgeIoProtocolGuid, &gRootBridgeIo, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gRootBridgeIo.ParentHandle = ImageHandle;
  // The first driver's binding goes on the image's own handle. That handle is known beforehand, so
  // both fields are set before the protocol becomes visible.
  gPciBus.ImageHandle = ImageHandle;
  gPciBus.DriverBindingHandle = ImageHandle;
  Status = gBS->InstallMultipleProtocolInterfaces(&ImageHandle, (EFI_GUID *)&gEfiDriverBindingProtocolGuid, &gPciBus,
                                                  (EFI_GUID *)&gEfiComponentName2ProtocolGuid, &gPciBusName, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The second driver of the image has a handle of its own.
  EFI_HANDLE UsbHandle = NULL;
  gUsbHost.ImageHandle = ImageHandle;
  Status = gBS->InstallMultipleProtocolInterfaces(&UsbHandle, (EFI_GUID *)&gEfiDriverBindingProtocolGuid, &gUsbHost,
                                                  (EFI_GUID *)&gEfiComponentName2ProtocolGuid, &gUsbHostName, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // This handle exists only once the install has returned. It must be in place before the first
  // connect, because UsbSupported opens PCI I/O in its name.
  gUsbHost.DriverBindingHandle = UsbHandle;
  ConsoleVariablesSetUp();
  return EFI_SUCCESS;
}
