// Consistent mapping names: the table of storage hardware, and the name of
// one device path made from its medium, its hardware's place in the table
// and its nodes. Scripts name devices by these, so every byte of a name is
// fixed by the rules here and by the order of device-path texts.
#include "CommandLibInternal.h"
#include "ConsistMapInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/PrintLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>

namespace {

// The formatted pieces are printed here before they join the text.
constexpr UINTN kWorkBufferBytes = 4096;

// EISA product numbers of controllers that are not part of a device's
// hardware: keyboard, parallel port, serial port, floppy.
constexpr UINT16 kNotHardwareAcpi[] = {0x0301, 0x0401, 0x0501, 0x0604};
constexpr UINT32 kFloppyControllerHid = EISA_PNP_ID(0x0604);

constexpr EFI_GUID kSasDevicePathGuid = EFI_SAS_DEVICE_PATH_GUID;

constexpr UINT8 kUsbMassStorageClass = 8;

constexpr EFI_DEVICE_PATH_PROTOCOL kEndInstanceNode = {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE,
                                                       {END_DEVICE_PATH_LENGTH, 0}};

// One node, read through the layout of its kind. Every rule row states how
// far into its layout the encoder reads, and the walk refuses a shorter node
// before the encoder runs, so the fields read stay inside the node. The
// layouts are byte-packed: a field may sit at any address.
class ConsistNode {
 public:
  explicit ConsistNode(const EFI_DEVICE_PATH_PROTOCOL *Node) : Node_(Node), Length_(DevicePathNodeLen(Node)) {}
  UINTN Size() const { return Length_; }
  template <typename NodeType>
  const NodeType &As() const {
    return *reinterpret_cast<const NodeType *>(Node_);
  }

 private:
  const EFI_DEVICE_PATH_PROTOCOL *Node_;
  UINTN Length_;
};

// The bytes of a node up to the end of one of its fields.
#define CONSIST_READS_TO(NodeType, Field) (offsetof(NodeType, Field) + sizeof(NodeType::Field))

// A node shorter than its header cannot be stepped over safely.
BOOLEAN ConsistNodeIsWalkable(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return DevicePathNodeLen(Node) >= sizeof(EFI_DEVICE_PATH_PROTOCOL);
}

// Every node up to the end can be stepped over.
BOOLEAN ConsistPathIsWalkable(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (!ConsistNodeIsWalkable(Node)) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN ConsistIsHardwareNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (DevicePathType(Node) == HARDWARE_DEVICE_PATH) {
    return TRUE;
  }
  if (DevicePathType(Node) != ACPI_DEVICE_PATH) {
    return FALSE;
  }
  // An ACPI node too short to carry an identifier names no excluded
  // controller.
  if (DevicePathNodeLen(Node) < CONSIST_READS_TO(ACPI_HID_DEVICE_PATH, HID)) {
    return TRUE;
  }
  const UINT16 Product = static_cast<UINT16>(ConsistNode(Node).As<ACPI_HID_DEVICE_PATH>().HID >> 16);
  for (UINT16 Excluded : kNotHardwareAcpi) {
    if (Product == Excluded) {
      return FALSE;
    }
  }
  return TRUE;
}

EFI_STATUS EFIAPI ConsistMapAppendFormat(CONSIST_MAP_NAME *Name, const CHAR16 *Format, ...) {
  CHAR16 *Work = static_cast<CHAR16 *>(PoolAllocZero(kWorkBufferBytes));
  if (Work == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  WideBufVPrint(Work, kWorkBufferBytes, Format, Marker);
  VA_END(Marker);
  const UINTN Had = Name->Text != NULL ? StrLen(Name->Text) : 0;
  // Both lengths are bounded by allocations that exist: no wrap.
  const UINTN Needed = (Had + StrLen(Work) + 1) * sizeof(CHAR16);
  if (Needed > Name->TextSize) {
    CHAR16 *Grown = Name->Text != NULL ? static_cast<CHAR16 *>(PoolRealloc(Name->TextSize, Needed, Name->Text))
                                       : static_cast<CHAR16 *>(PoolAllocZero(Needed));
    if (Grown == NULL) {
      PoolFree(Work);
      return EFI_OUT_OF_RESOURCES;
    }
    Name->Text = Grown;
    Name->TextSize = Needed;
  }
  StrAppendS(Name->Text, Name->TextSize / sizeof(CHAR16), Work);
  PoolFree(Work);
  return EFI_SUCCESS;
}

// Bytes as a text of two hexadecimal digits each, for the text append.
EFI_STATUS ConsistMapAppendHexBytes(CONSIST_MAP_NAME *Name, const UINT8 *Bytes, UINTN Count) {
  CHAR16 Text[2 * 32 + 1];
  if (Count > 32) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    WideBufPrint(&Text[2 * Index], 3 * sizeof(CHAR16), u"%02x", static_cast<UINTN>(Bytes[Index]));
  }
  Text[2 * Count] = u'\0';
  return ConsistMapAppendString(Name, Text);
}

// ---------------------------------------------------------------------------
// The encoders of the node kinds that contribute to a name
// ---------------------------------------------------------------------------
typedef EFI_STATUS (*CONSIST_MAP_ENCODER)(const ConsistNode &Node, CONSIST_MAP_NAME *Name,
                                          const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// Each encoder stops at the first failed append.
#define CONSIST_TRY(Expression)              \
  do {                                       \
    EFI_STATUS TryStatus_ = (Expression);    \
    if (EFI_ERROR(TryStatus_)) {             \
      return TryStatus_;                     \
    }                                        \
  } while (0)

EFI_STATUS ConsistEncodeNothing(const ConsistNode &, CONSIST_MAP_NAME *, const EFI_DEVICE_PATH_PROTOCOL *) {
  return EFI_SUCCESS;
}

EFI_STATUS ConsistEncodeAcpi(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  const ACPI_HID_DEVICE_PATH &Acpi = Node.As<ACPI_HID_DEVICE_PATH>();
  if (Acpi.HID != kFloppyControllerHid) {
    return EFI_SUCCESS;
  }
  Name->MediaKind = CONSIST_MEDIA_FLOPPY;
  return ConsistMapAppendNumber(Name, Acpi.UID);
}

EFI_STATUS ConsistEncodeAtapi(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  const ATAPI_DEVICE_PATH &Atapi = Node.As<ATAPI_DEVICE_PATH>();
  return ConsistMapAppendNumber(Name, static_cast<UINT64>(Atapi.PrimarySecondary) * 2 + Atapi.SlaveMaster);
}

EFI_STATUS ConsistEncodeScsi(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  const SCSI_DEVICE_PATH &Scsi = Node.As<SCSI_DEVICE_PATH>();
  CONSIST_TRY(ConsistMapAppendNumber(Name, Scsi.Pun));
  return ConsistMapAppendNumber(Name, Scsi.Lun);
}

EFI_STATUS ConsistEncodeFibre(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  const FIBRECHANNEL_DEVICE_PATH &Fibre = Node.As<FIBRECHANNEL_DEVICE_PATH>();
  CONSIST_TRY(ConsistMapAppendNumber(Name, Fibre.WWN));
  return ConsistMapAppendNumber(Name, Fibre.Lun);
}

EFI_STATUS ConsistEncode1394(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  CHAR16 Text[17];
  WideBufPrint(Text, sizeof(Text), u"%lx", static_cast<UINT64>(Node.As<F1394_DEVICE_PATH>().Guid));
  return ConsistMapAppendString(Name, Text);
}

// The kind of medium a USB mass-storage interface reports, when no node
// before has set one.
EFI_STATUS ConsistUsbMediaKind(CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  EFI_DEVICE_PATH_PROTOCOL *Walk = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = gBS->LocateDevicePath(const_cast<EFI_GUID *>(&gEfiUsbIoProtocolGuid), &Walk, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Interface = NULL;
  Status = gBS->OpenProtocol(Handle, const_cast<EFI_GUID *>(&gEfiUsbIoProtocolGuid), &Interface, gImageHandle, NULL,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Interface == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_USB_IO_PROTOCOL *UsbIo = static_cast<EFI_USB_IO_PROTOCOL *>(Interface);
  EFI_USB_INTERFACE_DESCRIPTOR Descriptor;
  MemZero(&Descriptor, sizeof(Descriptor));
  if (UsbIo->UsbGetInterfaceDescriptor == NULL || EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Descriptor)) ||
      Descriptor.InterfaceClass != kUsbMassStorageClass || Name->MediaKind != CONSIST_MEDIA_UNKNOWN) {
    return EFI_SUCCESS;
  }
  switch (Descriptor.InterfaceSubClass) {
    case 4:  // UFI
    case 5:  // SFF-8070i
      Name->MediaKind = CONSIST_MEDIA_FLOPPY;
      break;
    case 2:  // MMC-5 (ATAPI)
      Name->MediaKind = CONSIST_MEDIA_CDROM;
      break;
    case 6:  // SCSI transparent
      Name->MediaKind = CONSIST_MEDIA_HARD_DISK;
      break;
    default:
      break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ConsistEncodeUsb(const ConsistNode &Node, CONSIST_MAP_NAME *Name,
                            const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  const USB_DEVICE_PATH &Usb = Node.As<USB_DEVICE_PATH>();
  CONSIST_TRY(ConsistMapAppendNumber(Name, Usb.ParentPortNumber));
  CONSIST_TRY(ConsistMapAppendNumber(Name, Usb.InterfaceNumber));
  return ConsistUsbMediaKind(Name, DevicePath);
}

EFI_STATUS ConsistEncodeI2o(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  return ConsistMapAppendNumber(Name, Node.As<I2O_DEVICE_PATH>().Tid);
}

EFI_STATUS ConsistEncodeMac(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  const MAC_ADDR_DEVICE_PATH &Mac = Node.As<MAC_ADDR_DEVICE_PATH>();
  return ConsistMapAppendHexBytes(Name, Mac.MacAddress.Addr, Mac.IfType == 0 || Mac.IfType == 1 ? 6 : 32);
}

EFI_STATUS ConsistEncodeIpv4(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  const IPv4_DEVICE_PATH &Ipv4 = Node.As<IPv4_DEVICE_PATH>();
  CONSIST_TRY(ConsistMapAppendHexBytes(Name, Ipv4.LocalIpAddress.Addr, 4));
  CONSIST_TRY(ConsistMapAppendNumber(Name, Ipv4.LocalPort));
  CONSIST_TRY(ConsistMapAppendHexBytes(Name, Ipv4.RemoteIpAddress.Addr, 4));
  return ConsistMapAppendNumber(Name, Ipv4.RemotePort);
}

EFI_STATUS ConsistEncodeIpv6(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  const IPv6_DEVICE_PATH &Ipv6 = Node.As<IPv6_DEVICE_PATH>();
  CONSIST_TRY(ConsistMapAppendHexBytes(Name, Ipv6.LocalIpAddress.Addr, 16));
  CONSIST_TRY(ConsistMapAppendNumber(Name, Ipv6.LocalPort));
  CONSIST_TRY(ConsistMapAppendHexBytes(Name, Ipv6.RemoteIpAddress.Addr, 16));
  return ConsistMapAppendNumber(Name, Ipv6.RemotePort);
}

EFI_STATUS ConsistEncodeInfiniBand(const ConsistNode &Node, CONSIST_MAP_NAME *Name,
                                   const EFI_DEVICE_PATH_PROTOCOL *) {
  const INFINIBAND_DEVICE_PATH &InfiniBand = Node.As<INFINIBAND_DEVICE_PATH>();
  CONSIST_TRY(ConsistMapAppendHexBytes(Name, InfiniBand.PortGid, sizeof(InfiniBand.PortGid)));
  CONSIST_TRY(ConsistMapAppendNumber(Name, InfiniBand.ServiceId));
  CONSIST_TRY(ConsistMapAppendNumber(Name, InfiniBand.TargetPortId));
  return ConsistMapAppendNumber(Name, InfiniBand.DeviceId);
}

EFI_STATUS ConsistEncodeUart(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  const UART_DEVICE_PATH &Uart = Node.As<UART_DEVICE_PATH>();
  CONSIST_TRY(ConsistMapAppendNumber(Name, Uart.BaudRate));
  CONSIST_TRY(ConsistMapAppendNumber(Name, Uart.DataBits));
  CONSIST_TRY(ConsistMapAppendNumber(Name, Uart.Parity));
  return ConsistMapAppendNumber(Name, Uart.StopBits);
}

EFI_STATUS ConsistEncodeVendor(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  const EFI_GUID Vendor = Node.As<VENDOR_DEVICE_PATH>().Guid;
  const BOOLEAN Sas = CompareGuid(&Vendor, &kSasDevicePathGuid);
  // A SAS node too short for its fields is malformed; refuse it before any
  // text is added.
  if (Sas && Node.Size() < sizeof(SAS_DEVICE_PATH)) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 Text[40];
  WideBufPrint(Text, sizeof(Text), u"%g", &Vendor);
  CONSIST_TRY(ConsistMapAppendString(Name, Text));
  if (!Sas) {
    return EFI_SUCCESS;
  }
  const SAS_DEVICE_PATH &SasNode = Node.As<SAS_DEVICE_PATH>();
  CONSIST_TRY(ConsistMapAppendNumber(Name, SasNode.SasAddress));
  CONSIST_TRY(ConsistMapAppendNumber(Name, SasNode.Lun));
  CONSIST_TRY(ConsistMapAppendNumber(Name, SasNode.DeviceTopology));
  return ConsistMapAppendNumber(Name, SasNode.RelativeTargetPort);
}

EFI_STATUS ConsistEncodeLun(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  return ConsistMapAppendNumber(Name, Node.As<DEVICE_LOGICAL_UNIT_DEVICE_PATH>().Lun);
}

EFI_STATUS ConsistEncodeSata(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  const SATA_DEVICE_PATH &Sata = Node.As<SATA_DEVICE_PATH>();
  CONSIST_TRY(ConsistMapAppendNumber(Name, Sata.HBAPortNumber));
  CONSIST_TRY(ConsistMapAppendNumber(Name, Sata.PortMultiplierPortNumber));
  return ConsistMapAppendNumber(Name, Sata.Lun);
}

EFI_STATUS ConsistEncodeHardDrive(const ConsistNode &Node, CONSIST_MAP_NAME *Name,
                                  const EFI_DEVICE_PATH_PROTOCOL *) {
  if (Name->MediaKind == CONSIST_MEDIA_UNKNOWN) {
    Name->MediaKind = CONSIST_MEDIA_HARD_DISK;
  }
  return ConsistMapAppendNumber(Name, Node.As<HARDDRIVE_DEVICE_PATH>().PartitionNumber);
}

EFI_STATUS ConsistEncodeCdrom(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  Name->MediaKind = CONSIST_MEDIA_CDROM;
  return ConsistMapAppendNumber(Name, Node.As<CDROM_DEVICE_PATH>().BootEntry);
}

struct CONSIST_MAP_RULE {
  UINT8 Type;
  UINT8 SubType;
  UINT8 MinimumLength;  // the node's bytes up to the last field its encoder reads
  CONSIST_MAP_ENCODER Encoder;
};

// Found by type and subtype, first match; node kinds without a row add
// nothing.
constexpr CONSIST_MAP_RULE kConsistMapRules[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(EFI_DEVICE_PATH_PROTOCOL), ConsistEncodeNothing},
    {ACPI_DEVICE_PATH, ACPI_DP, CONSIST_READS_TO(ACPI_HID_DEVICE_PATH, UID), ConsistEncodeAcpi},
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, CONSIST_READS_TO(ATAPI_DEVICE_PATH, SlaveMaster), ConsistEncodeAtapi},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, CONSIST_READS_TO(SCSI_DEVICE_PATH, Lun), ConsistEncodeScsi},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, CONSIST_READS_TO(FIBRECHANNEL_DEVICE_PATH, Lun),
     ConsistEncodeFibre},
    {MESSAGING_DEVICE_PATH, MSG_1394_DP, CONSIST_READS_TO(F1394_DEVICE_PATH, Guid), ConsistEncode1394},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, CONSIST_READS_TO(USB_DEVICE_PATH, InterfaceNumber), ConsistEncodeUsb},
    {MESSAGING_DEVICE_PATH, MSG_I2O_DP, CONSIST_READS_TO(I2O_DEVICE_PATH, Tid), ConsistEncodeI2o},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, CONSIST_READS_TO(MAC_ADDR_DEVICE_PATH, IfType), ConsistEncodeMac},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, CONSIST_READS_TO(IPv4_DEVICE_PATH, RemotePort), ConsistEncodeIpv4},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, CONSIST_READS_TO(IPv6_DEVICE_PATH, RemotePort), ConsistEncodeIpv6},
    {MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, CONSIST_READS_TO(INFINIBAND_DEVICE_PATH, DeviceId),
     ConsistEncodeInfiniBand},
    {MESSAGING_DEVICE_PATH, MSG_UART_DP, CONSIST_READS_TO(UART_DEVICE_PATH, StopBits), ConsistEncodeUart},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, CONSIST_READS_TO(VENDOR_DEVICE_PATH, Guid), ConsistEncodeVendor},
    {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, CONSIST_READS_TO(DEVICE_LOGICAL_UNIT_DEVICE_PATH, Lun),
     ConsistEncodeLun},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, CONSIST_READS_TO(SATA_DEVICE_PATH, Lun), ConsistEncodeSata},
    {MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, sizeof(EFI_DEVICE_PATH_PROTOCOL), ConsistEncodeNothing},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, CONSIST_READS_TO(HARDDRIVE_DEVICE_PATH, PartitionNumber),
     ConsistEncodeHardDrive},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, CONSIST_READS_TO(CDROM_DEVICE_PATH, BootEntry), ConsistEncodeCdrom},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, CONSIST_READS_TO(VENDOR_DEVICE_PATH, Guid), ConsistEncodeVendor},
};

const CONSIST_MAP_RULE *ConsistMapRuleOf(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  for (const CONSIST_MAP_RULE &Rule : kConsistMapRules) {
    if (Rule.Type == DevicePathType(Node) && Rule.SubType == DevicePathSubType(Node)) {
      return &Rule;
    }
  }
  return NULL;
}

// The position of DevicePath's hardware in Table, or -1 (as MAX_UINTN).
UINTN ConsistMapTableIndex(const EFI_DEVICE_PATH_PROTOCOL *Hardware, EFI_DEVICE_PATH_PROTOCOL *const *Table) {
  for (UINTN Index = 0; Table[Index] != NULL; Index++) {
    if (DevicePathOrder(&Hardware, &Table[Index]) == 0) {
      return Index;
    }
  }
  return MAX_UINTN;
}

BOOLEAN ConsistMapHandleIsStorage(EFI_HANDLE Handle) {
  VOID *Interface = NULL;
  return !EFI_ERROR(gBS->HandleProtocol(Handle, const_cast<EFI_GUID *>(&gEfiBlockIoProtocolGuid), &Interface)) ||
         !EFI_ERROR(
             gBS->HandleProtocol(Handle, const_cast<EFI_GUID *>(&gEfiSimpleFileSystemProtocolGuid), &Interface));
}

}  // namespace

EFI_STATUS ConsistMapAppendNumber(CONSIST_MAP_NAME *Name, UINT64 Value) {
  EFI_STATUS Status;
  if (Name->Digits) {
    Status = ConsistMapAppendFormat(Name, u"%ld", Value);
  } else {
    // Base 25, most significant first; a UINT64 needs at most 14 letters.
    CHAR16 Reversed[16];
    UINTN Count = 0;
    do {
      Reversed[Count++] = static_cast<CHAR16>(u'a' + Value % 25);
      Value /= 25;
    } while (Value != 0);
    CHAR16 Letters[16];
    for (UINTN Index = 0; Index < Count; Index++) {
      Letters[Index] = Reversed[Count - 1 - Index];
    }
    Letters[Count] = u'\0';
    Status = ConsistMapAppendFormat(Name, u"%s", Letters);
  }
  if (!EFI_ERROR(Status)) {
    Name->Digits = !Name->Digits;
  }
  return Status;
}

EFI_STATUS ConsistMapAppendString(CONSIST_MAP_NAME *Name, const CHAR16 *HexText) {
  const UINTN Length = StrLen(HexText);
  // Every character becomes at most two: "1" in the digits state is "16".
  if (Length > (MAX_UINTN / sizeof(CHAR16) - 1) / 2) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Recoded = static_cast<CHAR16 *>(PoolAllocZero((2 * Length + 1) * sizeof(CHAR16)));
  if (Recoded == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Out = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    CHAR16 Char = HexText[Index];
    if (Char >= u'A' && Char <= u'F') {
      Char = static_cast<CHAR16>(Char - u'A' + u'a');
    }
    const BOOLEAN Decimal = Char >= u'0' && Char <= u'9';
    const BOOLEAN Letter = Char >= u'a' && Char <= u'f';
    if (!Decimal && !Letter) {
      continue;
    }
    if (!Name->Digits) {
      Recoded[Out++] = Decimal ? static_cast<CHAR16>(u'a' + (Char - u'0')) : static_cast<CHAR16>(u'k' + (Char - u'a'));
    } else if (Char == u'1') {
      Recoded[Out++] = u'1';
      Recoded[Out++] = u'6';
    } else if (Decimal) {
      Recoded[Out++] = Char;
    } else {
      Recoded[Out++] = u'1';
      Recoded[Out++] = static_cast<CHAR16>(u'0' + (Char - u'a'));
    }
  }
  Recoded[Out] = u'\0';
  EFI_STATUS Status = ConsistMapAppendFormat(Name, u"%s", Recoded);
  PoolFree(Recoded);
  if (!EFI_ERROR(Status)) {
    Name->Digits = !Name->Digits;
  }
  return Status;
}

EFI_DEVICE_PATH_PROTOCOL *ConsistMapHardwarePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  // Measure, then fill. The sizes are bounded by the path in memory, whose
  // nodes are at most 64 KiB each.
  UINTN Size = END_DEVICE_PATH_LENGTH;
  UINTN Passed = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (!ConsistNodeIsWalkable(Node)) {
      return NULL;
    }
    if (!ConsistIsHardwareNode(Node)) {
      Passed++;
      continue;
    }
    const UINTN Add = Passed * END_DEVICE_PATH_LENGTH + DevicePathNodeLen(Node);
    if (Passed > MAX_UINTN / (2 * END_DEVICE_PATH_LENGTH) || Size > MAX_UINTN - Add) {
      return NULL;
    }
    Size += Add;
  }
  UINT8 *Result = static_cast<UINT8 *>(PoolAllocZero(Size));
  if (Result == NULL) {
    return NULL;
  }
  UINT8 *Out = Result;
  Passed = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (!ConsistIsHardwareNode(Node)) {
      Passed++;
      continue;
    }
    // The count of passed nodes is never reset: a later hardware node is
    // preceded by every separator counted so far.
    for (UINTN Index = 0; Index < Passed; Index++) {
      MemCopy(Out, &kEndInstanceNode, END_DEVICE_PATH_LENGTH);
      Out += END_DEVICE_PATH_LENGTH;
    }
    MemCopy(Out, Node, DevicePathNodeLen(Node));
    Out += DevicePathNodeLen(Node);
  }
  MakeDevicePathEndNode(Out);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Result);
}

EFI_STATUS ConsistMapTableBuild(EFI_DEVICE_PATH_PROTOCOL ***Table) {
  if (Table == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Table = NULL;
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid), NULL,
                                              &Count, &Handles);
  if (Status == EFI_NOT_FOUND) {
    // No device has a path: nothing can be named, which is no fault.
    Count = 0;
    Handles = NULL;
  } else if (EFI_ERROR(Status)) {
    // Running out of memory is reported; any other failure is not expected.
    if (Status != EFI_OUT_OF_RESOURCES) {
      ASSERT_EFI_ERROR(Status);
    }
    return Status;
  }
  if (Count >= MAX_UINTN / sizeof(EFI_DEVICE_PATH_PROTOCOL *)) {
    if (Handles != NULL) {
      PoolFree(Handles);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_DEVICE_PATH_PROTOCOL **Paths =
      static_cast<EFI_DEVICE_PATH_PROTOCOL **>(PoolAllocZero((Count + 1) * sizeof(EFI_DEVICE_PATH_PROTOCOL *)));
  if (Paths == NULL) {
    if (Handles != NULL) {
      PoolFree(Handles);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Used = 0;
  Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_DEVICE_PATH_PROTOCOL *DevicePath = HandleDevicePath(Handles[Index]);
    // A malformed path names no hardware.
    if (DevicePath == NULL || !ConsistMapHandleIsStorage(Handles[Index]) || !ConsistPathIsWalkable(DevicePath)) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Hardware = ConsistMapHardwarePath(DevicePath);
    if (Hardware == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    if (ConsistMapTableIndex(Hardware, Paths) != MAX_UINTN) {
      PoolFree(Hardware);
      continue;
    }
    Paths[Used++] = Hardware;
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  if (EFI_ERROR(Status)) {
    ConsistMapTableFree(Paths);
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *Exchange = NULL;
  QuickSortRange(Paths, Used, sizeof(EFI_DEVICE_PATH_PROTOCOL *), DevicePathOrder, &Exchange);
  *Table = Paths;
  return EFI_SUCCESS;
}

CHAR16 *ConsistMapMakeName(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_DEVICE_PATH_PROTOCOL *const *Table) {
  ASSERT(DevicePath != NULL);
  ASSERT(Table != NULL);
  if (DevicePath == NULL || Table == NULL) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Hardware = ConsistMapHardwarePath(DevicePath);
  if (Hardware == NULL) {
    return NULL;
  }
  const UINTN Index = ConsistMapTableIndex(Hardware, Table);
  PoolFree(Hardware);
  if (Index == MAX_UINTN) {
    return NULL;
  }

  CONSIST_MAP_NAME Name;
  MemZero(&Name, sizeof(Name));
  Name.HardwareIndex = Index;
  Name.MediaKind = CONSIST_MEDIA_UNKNOWN;
  Name.Digits = FALSE;
  EFI_STATUS Status = EFI_SUCCESS;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    const CONSIST_MAP_RULE *Rule = ConsistMapRuleOf(Node);
    if (Rule == NULL) {
      continue;
    }
    if (DevicePathNodeLen(Node) < Rule->MinimumLength) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    Status = Rule->Encoder(ConsistNode(Node), &Name, DevicePath);
    if (EFI_ERROR(Status)) {
      break;
    }
  }

  static const CHAR16 *const kPrefixes[] = {u"F", u"FP", u"HD", u"CD"};
  CHAR16 *Result = NULL;
  if (!EFI_ERROR(Status)) {
    Result = StrJoinFormat(NULL, u"%s%d%s:", kPrefixes[Name.MediaKind], Name.HardwareIndex,
                           Name.Text != NULL ? Name.Text : u"");
  }
  if (Name.Text != NULL) {
    PoolFree(Name.Text);
  }
  return Result;
}

VOID ConsistMapTableFree(EFI_DEVICE_PATH_PROTOCOL **Table) {
  ASSERT(Table != NULL);
  if (Table == NULL) {
    return;
  }
  for (UINTN Index = 0; Table[Index] != NULL; Index++) {
    PoolFree(Table[Index]);
  }
  PoolFree(Table);
}
