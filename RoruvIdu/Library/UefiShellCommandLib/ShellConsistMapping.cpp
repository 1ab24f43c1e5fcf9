// Consistent mapping names: the table of storage hardware, and the name of
// one device path made from its medium, its hardware's place in the table
// and its nodes. Scripts name devices by these, so every byte of a name is
// fixed by the rules here and by the order of device-path texts.
#include "CommandLibInternal.h"
#include "ConsistMapInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/ByteReader.h>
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

// A path handed in with no size (a handle's path, as the firmware keeps it)
// is followed at most this far. The platform's own device-path services stop
// at the same bound; a longer walk means a damaged path, one with no end node.
constexpr UINTN kConsistMaxPathBytes = SIZE_1MB;

// One node: its header, and a reader of exactly its bytes (header included).
// Fields are read through the reader at their places in the layout of the
// node's kind, so no read leaves the node; the layouts are byte-packed and a
// field may sit at any address.
struct ConsistNode {
  EFI_DEVICE_PATH_PROTOCOL Header = {};
  ByteReader Bytes;
};

// The nodes of a path before its end-of-path node. A node shorter than its
// header, a node running past the path's bytes, an end-of-path node of any
// length but its own, or bytes that end before an end-of-path node stop the
// walk, and the path is malformed.
class ConsistPathWalk {
 public:
  explicit ConsistPathWalk(const ByteReader &Path) : Path_(Path) {}

  // The next node; FALSE at the end of the path or at a malformed node.
  BOOLEAN Next(ConsistNode &Node) {
    if (Done_) {
      return FALSE;
    }
    Done_ = TRUE;
    EFI_DEVICE_PATH_PROTOCOL Header;
    if (!Path_.Read(Offset_, Header)) {
      Malformed_ = TRUE;
      return FALSE;
    }
    const UINTN Length = Header.Length[0] | static_cast<UINTN>(Header.Length[1]) << 8;
    ByteReader Bytes;
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || !Path_.Sub(Offset_, Length, Bytes)) {
      Malformed_ = TRUE;
      return FALSE;
    }
    Offset_ += Length;
    if (Header.Type == END_DEVICE_PATH_TYPE && Header.SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      Malformed_ = Length != END_DEVICE_PATH_LENGTH;
      return FALSE;
    }
    Node.Header = Header;
    Node.Bytes = Bytes;
    Done_ = FALSE;
    return TRUE;
  }

  BOOLEAN Malformed() const { return Malformed_; }
  // The bytes walked, the end-of-path node included once the walk is over.
  UINTN Size() const { return Offset_; }

 private:
  ByteReader Path_;
  UINTN Offset_ = 0;
  BOOLEAN Done_ = FALSE;
  BOOLEAN Malformed_ = FALSE;
};

// The whole path at the front of the MaxSize bytes at DevicePath, as a reader
// of exactly its bytes; FALSE when they hold no whole path. Nothing after the
// end-of-path node is read.
BOOLEAN ConsistPathWithin(const VOID *DevicePath, UINTN MaxSize, ByteReader &Path) {
  const ByteReader Bytes(DevicePath, MaxSize);
  ConsistPathWalk Walk(Bytes);
  ConsistNode Node;
  while (Walk.Next(Node)) {
  }
  return !Walk.Malformed() && Bytes.Sub(0, Walk.Size(), Path);
}

// A field of a node at its place in the layout of the node's kind; 0 (and the
// node's reader failed) when the node ends before the field does.
template <typename FieldType>
FieldType ConsistReadField(const ConsistNode &Node, UINTN Offset) {
  FieldType Value = {};
  Node.Bytes.Read(Offset, Value);
  return Value;
}

#define CONSIST_FIELD(Node, NodeType, Field) \
  ConsistReadField<decltype(NodeType::Field)>((Node), offsetof(NodeType, Field))

// The bytes of a node up to the end of one of its fields.
#define CONSIST_READS_TO(NodeType, Field) (offsetof(NodeType, Field) + sizeof(NodeType::Field))

BOOLEAN ConsistIsHardwareNode(const ConsistNode &Node) {
  if (Node.Header.Type == HARDWARE_DEVICE_PATH) {
    return TRUE;
  }
  if (Node.Header.Type != ACPI_DEVICE_PATH) {
    return FALSE;
  }
  // An ACPI node too short to carry an identifier names no excluded
  // controller.
  UINT32 Hid = 0;
  if (!Node.Bytes.Read(offsetof(ACPI_HID_DEVICE_PATH, HID), Hid)) {
    return TRUE;
  }
  const UINT16 Product = static_cast<UINT16>(Hid >> 16);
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

// Count bytes of a node from Offset as a text of two hexadecimal digits
// each, for the text append. A node that ends before them is malformed.
EFI_STATUS ConsistMapAppendHexBytes(CONSIST_MAP_NAME *Name, const ConsistNode &Node, UINTN Offset, UINTN Count) {
  CHAR16 Text[2 * 32 + 1];
  const UINT8 *Bytes = Node.Bytes.At(Offset, Count);
  if (Count > 32 || Bytes == NULL) {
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
  if (CONSIST_FIELD(Node, ACPI_HID_DEVICE_PATH, HID) != kFloppyControllerHid) {
    return EFI_SUCCESS;
  }
  Name->MediaKind = CONSIST_MEDIA_FLOPPY;
  return ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, ACPI_HID_DEVICE_PATH, UID));
}

EFI_STATUS ConsistEncodeAtapi(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  const UINT64 Channel = CONSIST_FIELD(Node, ATAPI_DEVICE_PATH, PrimarySecondary);
  return ConsistMapAppendNumber(Name, Channel * 2 + CONSIST_FIELD(Node, ATAPI_DEVICE_PATH, SlaveMaster));
}

EFI_STATUS ConsistEncodeScsi(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  CONSIST_TRY(ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, SCSI_DEVICE_PATH, Pun)));
  return ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, SCSI_DEVICE_PATH, Lun));
}

EFI_STATUS ConsistEncodeFibre(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  CONSIST_TRY(ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, FIBRECHANNEL_DEVICE_PATH, WWN)));
  return ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, FIBRECHANNEL_DEVICE_PATH, Lun));
}

EFI_STATUS ConsistEncode1394(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  CHAR16 Text[17];
  WideBufPrint(Text, sizeof(Text), u"%lx", static_cast<UINT64>(CONSIST_FIELD(Node, F1394_DEVICE_PATH, Guid)));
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
  CONSIST_TRY(ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, USB_DEVICE_PATH, ParentPortNumber)));
  CONSIST_TRY(ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, USB_DEVICE_PATH, InterfaceNumber)));
  return ConsistUsbMediaKind(Name, DevicePath);
}

EFI_STATUS ConsistEncodeI2o(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  return ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, I2O_DEVICE_PATH, Tid));
}

EFI_STATUS ConsistEncodeMac(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  const UINT8 IfType = CONSIST_FIELD(Node, MAC_ADDR_DEVICE_PATH, IfType);
  return ConsistMapAppendHexBytes(Name, Node, offsetof(MAC_ADDR_DEVICE_PATH, MacAddress),
                                  IfType == 0 || IfType == 1 ? 6 : 32);
}

EFI_STATUS ConsistEncodeIpv4(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  CONSIST_TRY(ConsistMapAppendHexBytes(Name, Node, offsetof(IPv4_DEVICE_PATH, LocalIpAddress), 4));
  CONSIST_TRY(ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, IPv4_DEVICE_PATH, LocalPort)));
  CONSIST_TRY(ConsistMapAppendHexBytes(Name, Node, offsetof(IPv4_DEVICE_PATH, RemoteIpAddress), 4));
  return ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, IPv4_DEVICE_PATH, RemotePort));
}

EFI_STATUS ConsistEncodeIpv6(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  CONSIST_TRY(ConsistMapAppendHexBytes(Name, Node, offsetof(IPv6_DEVICE_PATH, LocalIpAddress), 16));
  CONSIST_TRY(ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, IPv6_DEVICE_PATH, LocalPort)));
  CONSIST_TRY(ConsistMapAppendHexBytes(Name, Node, offsetof(IPv6_DEVICE_PATH, RemoteIpAddress), 16));
  return ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, IPv6_DEVICE_PATH, RemotePort));
}

EFI_STATUS ConsistEncodeInfiniBand(const ConsistNode &Node, CONSIST_MAP_NAME *Name,
                                   const EFI_DEVICE_PATH_PROTOCOL *) {
  CONSIST_TRY(ConsistMapAppendHexBytes(Name, Node, offsetof(INFINIBAND_DEVICE_PATH, PortGid),
                                       sizeof(INFINIBAND_DEVICE_PATH::PortGid)));
  CONSIST_TRY(ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, INFINIBAND_DEVICE_PATH, ServiceId)));
  CONSIST_TRY(ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, INFINIBAND_DEVICE_PATH, TargetPortId)));
  return ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, INFINIBAND_DEVICE_PATH, DeviceId));
}

EFI_STATUS ConsistEncodeUart(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  CONSIST_TRY(ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, UART_DEVICE_PATH, BaudRate)));
  CONSIST_TRY(ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, UART_DEVICE_PATH, DataBits)));
  CONSIST_TRY(ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, UART_DEVICE_PATH, Parity)));
  return ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, UART_DEVICE_PATH, StopBits));
}

EFI_STATUS ConsistEncodeVendor(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  const EFI_GUID Vendor = CONSIST_FIELD(Node, VENDOR_DEVICE_PATH, Guid);
  const BOOLEAN Sas = CompareGuid(&Vendor, &kSasDevicePathGuid);
  // A SAS node too short for its fields is malformed; refuse it before any
  // text is added.
  if (Sas && Node.Bytes.Size() < sizeof(SAS_DEVICE_PATH)) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 Text[40];
  WideBufPrint(Text, sizeof(Text), u"%g", &Vendor);
  CONSIST_TRY(ConsistMapAppendString(Name, Text));
  if (!Sas) {
    return EFI_SUCCESS;
  }
  CONSIST_TRY(ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, SAS_DEVICE_PATH, SasAddress)));
  CONSIST_TRY(ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, SAS_DEVICE_PATH, Lun)));
  CONSIST_TRY(ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, SAS_DEVICE_PATH, DeviceTopology)));
  return ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, SAS_DEVICE_PATH, RelativeTargetPort));
}

EFI_STATUS ConsistEncodeLun(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  return ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, DEVICE_LOGICAL_UNIT_DEVICE_PATH, Lun));
}

EFI_STATUS ConsistEncodeSata(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  CONSIST_TRY(ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, SATA_DEVICE_PATH, HBAPortNumber)));
  CONSIST_TRY(ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, SATA_DEVICE_PATH, PortMultiplierPortNumber)));
  return ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, SATA_DEVICE_PATH, Lun));
}

EFI_STATUS ConsistEncodeHardDrive(const ConsistNode &Node, CONSIST_MAP_NAME *Name,
                                  const EFI_DEVICE_PATH_PROTOCOL *) {
  if (Name->MediaKind == CONSIST_MEDIA_UNKNOWN) {
    Name->MediaKind = CONSIST_MEDIA_HARD_DISK;
  }
  return ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, HARDDRIVE_DEVICE_PATH, PartitionNumber));
}

EFI_STATUS ConsistEncodeCdrom(const ConsistNode &Node, CONSIST_MAP_NAME *Name, const EFI_DEVICE_PATH_PROTOCOL *) {
  Name->MediaKind = CONSIST_MEDIA_CDROM;
  return ConsistMapAppendNumber(Name, CONSIST_FIELD(Node, CDROM_DEVICE_PATH, BootEntry));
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

const CONSIST_MAP_RULE *ConsistMapRuleOf(const EFI_DEVICE_PATH_PROTOCOL &Header) {
  for (const CONSIST_MAP_RULE &Rule : kConsistMapRules) {
    if (Rule.Type == Header.Type && Rule.SubType == Header.SubType) {
      return &Rule;
    }
  }
  return NULL;
}

// The hardware part of a whole path (see ConsistMapHardwarePath).
EFI_DEVICE_PATH_PROTOCOL *ConsistHardwareOf(const ByteReader &Path) {
  // Measure, then fill. Every node passed puts a separator before each
  // hardware node after it, so the size grows with their product.
  UINT64 Size = END_DEVICE_PATH_LENGTH;
  UINT64 Passed = 0;
  ConsistNode Node;
  ConsistPathWalk Measure(Path);
  while (Measure.Next(Node)) {
    if (!ConsistIsHardwareNode(Node)) {
      Passed++;
      continue;
    }
    UINT64 Separators = 0;
    if (!MultiplyWithoutWrap(Passed, END_DEVICE_PATH_LENGTH, &Separators) || !AddWithoutWrap(Size, Separators, &Size) ||
        !AddWithoutWrap(Size, Node.Bytes.Size(), &Size) || Size > MAX_UINTN) {
      return NULL;
    }
  }
  if (Measure.Malformed()) {
    return NULL;
  }
  UINT8 *Result = static_cast<UINT8 *>(PoolAllocZero(static_cast<UINTN>(Size)));
  if (Result == NULL) {
    return NULL;
  }
  UINT8 *Out = Result;
  Passed = 0;
  ConsistPathWalk Fill(Path);
  while (Fill.Next(Node)) {
    if (!ConsistIsHardwareNode(Node)) {
      Passed++;
      continue;
    }
    // The count of passed nodes is never reset: a later hardware node is
    // preceded by every separator counted so far.
    for (UINT64 Index = 0; Index < Passed; Index++) {
      MemCopy(Out, &kEndInstanceNode, END_DEVICE_PATH_LENGTH);
      Out += END_DEVICE_PATH_LENGTH;
    }
    MemCopy(Out, Node.Bytes.Data(), Node.Bytes.Size());
    Out += Node.Bytes.Size();
  }
  MakeDevicePathEndNode(Out);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Result);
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

EFI_DEVICE_PATH_PROTOCOL *ConsistMapHardwarePath(const VOID *DevicePath, UINTN MaxSize) {
  ByteReader Path;
  return ConsistPathWithin(DevicePath, MaxSize, Path) ? ConsistHardwareOf(Path) : NULL;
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
    ByteReader Path;
    // A malformed path names no hardware.
    if (DevicePath == NULL || !ConsistMapHandleIsStorage(Handles[Index]) ||
        !ConsistPathWithin(DevicePath, kConsistMaxPathBytes, Path)) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Hardware = ConsistHardwareOf(Path);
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
  return ConsistMapNameWithin(DevicePath, kConsistMaxPathBytes, Table);
}

CHAR16 *ConsistMapNameWithin(const VOID *DevicePath, UINTN MaxSize, EFI_DEVICE_PATH_PROTOCOL *const *Table) {
  ByteReader Path;
  if (Table == NULL || !ConsistPathWithin(DevicePath, MaxSize, Path)) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Hardware = ConsistHardwareOf(Path);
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
  const EFI_DEVICE_PATH_PROTOCOL *Whole = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.Data());
  ConsistNode Node;
  ConsistPathWalk Walk(Path);
  while (Walk.Next(Node)) {
    const CONSIST_MAP_RULE *Rule = ConsistMapRuleOf(Node.Header);
    if (Rule == NULL) {
      continue;
    }
    if (Node.Bytes.Size() < Rule->MinimumLength) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    Status = Rule->Encoder(Node, &Name, Whole);
    // The rows' lengths keep every field inside its node; a field read
    // past it would be a row too short, and the node is refused, not named
    // from zeros.
    if (!EFI_ERROR(Status) && Node.Bytes.Failed()) {
      Status = EFI_INVALID_PARAMETER;
    }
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
