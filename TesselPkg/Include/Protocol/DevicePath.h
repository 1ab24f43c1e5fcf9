// Device path protocol: the node header and the node types and sub-types.
// Node payloads are byte-packed and read unaligned.
#pragma once

#include <Uefi/UefiBaseType.h>

// Describes where a device or file sits as a run of variable-length nodes laid end to end in
// memory. A reader takes the common header first, picks the node structure from Type and SubType
// together, and steps forward by Length until it meets the end node that closes the whole path.
// Packing keeps the structures equal to the byte format, and the compile-time checks further down
// pin their sizes and offsets.
#define EFI_DEVICE_PATH_PROTOCOL_GUID \
  { 0x09576E91, 0x6D3F, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }
inline constexpr EFI_GUID gEfiDevicePathProtocolGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// Goes on an image's handle and gives the path the image was loaded from, in the same node format.
#define EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID \
  { 0xBC62157E, 0x3E33, 0x4FEC, { 0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF } }
inline constexpr EFI_GUID gEfiLoadedImageDevicePathProtocolGuid =
    EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID;

#pragma pack(push, 1)
typedef struct {
  UINT8 Type;
  UINT8 SubType;
  // The node's total size, header included, low byte first: 0x0C, 0x00 is the 12 bytes of an
  // ACPI_HID_DEVICE_PATH. As two bytes it needs no alignment; a walk must reject values below 4,
  // or it would stand still or step into the header.
  UINT8 Length[2];
} EFI_DEVICE_PATH_PROTOCOL;
#pragma pack(pop)
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

typedef EFI_DEVICE_PATH_PROTOCOL EFI_DEVICE_PATH;

// Sub-types have meaning only within their type: 0x01 is HW_PCI_DP here, but ACPI_DP, MSG_ATAPI_DP
// or MEDIA_HARDDRIVE_DP under other types. Test Type before SubType.
#define HARDWARE_DEVICE_PATH 0x01
#define HW_PCI_DP 0x01
#define HW_PCCARD_DP 0x02
#define HW_MEMMAP_DP 0x03
#define HW_VENDOR_DP 0x04
#define HW_CONTROLLER_DP 0x05
#define HW_BMC_DP 0x06

#define ACPI_DEVICE_PATH 0x02
#define ACPI_DP 0x01
#define ACPI_EXTENDED_DP 0x02
#define ACPI_ADR_DP 0x03

#define MESSAGING_DEVICE_PATH 0x03
#define MSG_ATAPI_DP 0x01
#define MSG_SCSI_DP 0x02
#define MSG_FIBRECHANNEL_DP 0x03
#define MSG_1394_DP 0x04
#define MSG_USB_DP 0x05
#define MSG_I2O_DP 0x06
#define MSG_INFINIBAND_DP 0x09
#define MSG_MAC_ADDR_DP 0x0B
#define MSG_IPv4_DP 0x0C
#define MSG_IPv6_DP 0x0D
#define MSG_UART_DP 0x0E
#define MSG_VENDOR_DP 0x0A
#define MSG_DEVICE_LOGICAL_UNIT_DP 0x11
#define MSG_SATA_DP 0x12
#define MSG_ISCSI_DP 0x13
#define MSG_VLAN_DP 0x14
#define MSG_NVME_NAMESPACE_DP 0x17
#define MSG_URI_DP 0x18

#define MEDIA_DEVICE_PATH 0x04
#define MEDIA_HARDDRIVE_DP 0x01
#define MEDIA_CDROM_DP 0x02
#define MEDIA_VENDOR_DP 0x03
#define MEDIA_FILEPATH_DP 0x04
#define MEDIA_PROTOCOL_DP 0x05
#define MEDIA_PIWG_FW_FILE_DP 0x06
#define MEDIA_PIWG_FW_VOL_DP 0x07
#define MEDIA_RELATIVE_OFFSET_RANGE_DP 0x08
#define MEDIA_RAM_DISK_DP 0x09

#define BBS_DEVICE_PATH 0x05
#define BBS_BBS_DP 0x01

#define END_DEVICE_PATH_TYPE 0x7F
// 0xFF closes the whole path, while 0x01 closes one instance and another follows it. A walk that
// stops at either kind misses the later instances.
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01
// An end node is a bare header, so its length is 4.
#define END_DEVICE_PATH_LENGTH (sizeof(EFI_DEVICE_PATH_PROTOCOL))

#pragma pack(push, 1)
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Function comes before Device in memory, the reverse of the usual device-then-function
  // notation; mind the order in initializers.
  UINT8 Function;
  UINT8 Device;
} PCI_DEVICE_PATH;
static_assert(sizeof(PCI_DEVICE_PATH) == 6);

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Holds the compressed form that EISA_PNP_ID builds, not text.
  UINT32 HID;
  UINT32 UID;
} ACPI_HID_DEVICE_PATH;
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12);

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The GUID decides what the bytes after it mean. Vendor data may follow the structure, so the
  // node's size is Length, not sizeof.
  EFI_GUID Guid;
} VENDOR_DEVICE_PATH;
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 PrimarySecondary;  // 0 primary, 1 secondary
  UINT8 SlaveMaster;       // 0 master, 1 slave
  UINT16 Lun;
} ATAPI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;  // target
  UINT16 Lun;
} SCSI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Fills offsets 4 to 7, so WWN starts at 8 even though packing adds no padding of its own.
  UINT32 Reserved;
  UINT64 WWN;
  UINT64 Lun;
} FIBRECHANNEL_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 Guid;  // the 1394 GUID, a 64-bit number
} F1394_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
} USB_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Tid;
} I2O_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  UINT8 PortGid[16];
  UINT64 ServiceId;  // or the IOC GUID, as ResourceFlags say
  UINT64 TargetPortId;
  UINT64 DeviceId;
} INFINIBAND_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_MAC_ADDRESS MacAddress;
  // Follows the full 32-byte EFI_MAC_ADDRESS, however short the real address is; an Ethernet
  // address uses just its first 6 bytes.
  UINT8 IfType;
} MAC_ADDR_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv4_ADDRESS LocalIpAddress;
  EFI_IPv4_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  BOOLEAN StaticIpAddress;
  // The one-byte flag before it puts this address at offset 19, so it must be read or copied
  // bytewise rather than through an aligned pointer.
  EFI_IPv4_ADDRESS GatewayIpAddress;
  EFI_IPv4_ADDRESS SubnetMask;
} IPv4_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv6_ADDRESS LocalIpAddress;
  EFI_IPv6_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  UINT8 IpAddressOrigin;
  UINT8 PrefixLength;
  EFI_IPv6_ADDRESS GatewayIpAddress;
} IPv6_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
} UART_DEVICE_PATH;

// The messaging vendor node whose GUID is EFI_SAS_DEVICE_PATH_GUID.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Must be compared with EFI_SAS_DEVICE_PATH_GUID before the fields below are used, as other
  // messaging vendor nodes share the same type and sub-type.
  EFI_GUID Guid;
  UINT32 Reserved;
  UINT64 SasAddress;
  UINT64 Lun;
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
} SAS_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
} DEVICE_LOGICAL_UNIT_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  UINT16 PortMultiplierPortNumber;
  UINT16 Lun;
} SATA_DEVICE_PATH;
static_assert(sizeof(SATA_DEVICE_PATH) == 10);

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  // Start and size are counted in logical blocks, not bytes.
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  // SignatureType tells how to read this: an MBR signature uses the first 4 bytes, a GUID all 16.
  UINT8 Signature[16];
  UINT8 MBRType;
  UINT8 SignatureType;
} HARDDRIVE_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 BootEntry;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
} CDROM_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The first character of a NUL-terminated string that runs on past the structure. Its extent
  // comes from the header's Length.
  CHAR16 PathName[1];
} FILEPATH_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
} MEDIA_FW_VOL_FILEPATH_DEVICE_PATH;
#pragma pack(pop)

// HARDDRIVE_DEVICE_PATH is byte-packed: UINT64's 8-byte alignment does not
// apply inside the pack.
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42);
// Header and PartitionNumber take 4 + 4 bytes; the two UINT64s then reach to 24, the signature to
// 40, and two single bytes make 42.
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, PartitionStart) == 8);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, Signature) == 24);

// The same packing holds for every node, so one layout serves both builds.
EFI_SIZE(ATAPI_DEVICE_PATH, 8, 8);
// The two numbers are the offsets in the 64-bit and the 32-bit build; they agree because these
// nodes hold no pointer or UINTN.
EFI_LAYOUT(ATAPI_DEVICE_PATH, PrimarySecondary, 4, 4);
EFI_LAYOUT(ATAPI_DEVICE_PATH, SlaveMaster, 5, 5);
EFI_LAYOUT(ATAPI_DEVICE_PATH, Lun, 6, 6);
EFI_SIZE(SCSI_DEVICE_PATH, 8, 8);
EFI_LAYOUT(SCSI_DEVICE_PATH, Pun, 4, 4);
EFI_LAYOUT(SCSI_DEVICE_PATH, Lun, 6, 6);
EFI_SIZE(FIBRECHANNEL_DEVICE_PATH, 24, 24);
EFI_LAYOUT(FIBRECHANNEL_DEVICE_PATH, WWN, 8, 8);
EFI_LAYOUT(FIBRECHANNEL_DEVICE_PATH, Lun, 16, 16);
EFI_SIZE(F1394_DEVICE_PATH, 16, 16);
EFI_LAYOUT(F1394_DEVICE_PATH, Guid, 8, 8);
EFI_SIZE(USB_DEVICE_PATH, 6, 6);
EFI_LAYOUT(USB_DEVICE_PATH, ParentPortNumber, 4, 4);
EFI_LAYOUT(USB_DEVICE_PATH, InterfaceNumber, 5, 5);
EFI_SIZE(I2O_DEVICE_PATH, 8, 8);
EFI_LAYOUT(I2O_DEVICE_PATH, Tid, 4, 4);
// 4 header + 4 flags + 16 GID + 3 * 8 = 48.
EFI_SIZE(INFINIBAND_DEVICE_PATH, 48, 48);
EFI_LAYOUT(INFINIBAND_DEVICE_PATH, ResourceFlags, 4, 4);
EFI_LAYOUT(INFINIBAND_DEVICE_PATH, PortGid, 8, 8);
EFI_LAYOUT(INFINIBAND_DEVICE_PATH, ServiceId, 24, 24);
EFI_LAYOUT(INFINIBAND_DEVICE_PATH, TargetPortId, 32, 32);
EFI_LAYOUT(INFINIBAND_DEVICE_PATH, DeviceId, 40, 40);
EFI_SIZE(MAC_ADDR_DEVICE_PATH, 37, 37);
EFI_LAYOUT(MAC_ADDR_DEVICE_PATH, MacAddress, 4, 4);
EFI_LAYOUT(MAC_ADDR_DEVICE_PATH, IfType, 36, 36);
// 4 + 2 * 4 + 3 * 2 + 1 + 2 * 4 = 27; natural alignment would have padded this node.
EFI_SIZE(IPv4_DEVICE_PATH, 27, 27);
EFI_LAYOUT(IPv4_DEVICE_PATH, LocalIpAddress, 4, 4);
EFI_LAYOUT(IPv4_DEVICE_PATH, RemoteIpAddress, 8, 8);
EFI_LAYOUT(IPv4_DEVICE_PATH, LocalPort, 12, 12);
EFI_LAYOUT(IPv4_DEVICE_PATH, RemotePort, 14, 14);
EFI_LAYOUT(IPv4_DEVICE_PATH, Protocol, 16, 16);
EFI_LAYOUT(IPv4_DEVICE_PATH, StaticIpAddress, 18, 18);
EFI_LAYOUT(IPv4_DEVICE_PATH, GatewayIpAddress, 19, 19);
EFI_LAYOUT(IPv4_DEVICE_PATH, SubnetMask, 23, 23);
// 4 + 2 * 16 + 3 * 2 + 2 + 16 = 60.
EFI_SIZE(IPv6_DEVICE_PATH, 60, 60);
EFI_LAYOUT(IPv6_DEVICE_PATH, LocalIpAddress, 4, 4);
EFI_LAYOUT(IPv6_DEVICE_PATH, RemoteIpAddress, 20, 20);
EFI_LAYOUT(IPv6_DEVICE_PATH, LocalPort, 36, 36);
EFI_LAYOUT(IPv6_DEVICE_PATH, RemotePort, 38, 38);
EFI_LAYOUT(IPv6_DEVICE_PATH, Protocol, 40, 40);
EFI_LAYOUT(IPv6_DEVICE_PATH, IpAddressOrigin, 42, 42);
EFI_LAYOUT(IPv6_DEVICE_PATH, PrefixLength, 43, 43);
EFI_LAYOUT(IPv6_DEVICE_PATH, GatewayIpAddress, 44, 44);
EFI_SIZE(UART_DEVICE_PATH, 19, 19);
EFI_LAYOUT(UART_DEVICE_PATH, BaudRate, 8, 8);
EFI_LAYOUT(UART_DEVICE_PATH, DataBits, 16, 16);
EFI_LAYOUT(UART_DEVICE_PATH, Parity, 17, 17);
EFI_LAYOUT(UART_DEVICE_PATH, StopBits, 18, 18);
// 4 + 16 + 4 + 2 * 8 + 2 * 2 = 44.
EFI_SIZE(SAS_DEVICE_PATH, 44, 44);
EFI_LAYOUT(SAS_DEVICE_PATH, Guid, 4, 4);
EFI_LAYOUT(SAS_DEVICE_PATH, SasAddress, 24, 24);
EFI_LAYOUT(SAS_DEVICE_PATH, Lun, 32, 32);
EFI_LAYOUT(SAS_DEVICE_PATH, DeviceTopology, 40, 40);
EFI_LAYOUT(SAS_DEVICE_PATH, RelativeTargetPort, 42, 42);
EFI_SIZE(DEVICE_LOGICAL_UNIT_DEVICE_PATH, 5, 5);
EFI_LAYOUT(DEVICE_LOGICAL_UNIT_DEVICE_PATH, Lun, 4, 4);
EFI_LAYOUT(SATA_DEVICE_PATH, HBAPortNumber, 4, 4);
EFI_LAYOUT(SATA_DEVICE_PATH, PortMultiplierPortNumber, 6, 6);
EFI_LAYOUT(SATA_DEVICE_PATH, Lun, 8, 8);
EFI_SIZE(CDROM_DEVICE_PATH, 24, 24);
EFI_LAYOUT(CDROM_DEVICE_PATH, BootEntry, 4, 4);
EFI_LAYOUT(CDROM_DEVICE_PATH, PartitionStart, 8, 8);
EFI_LAYOUT(CDROM_DEVICE_PATH, PartitionSize, 16, 16);
EFI_LAYOUT(ACPI_HID_DEVICE_PATH, HID, 4, 4);
EFI_LAYOUT(ACPI_HID_DEVICE_PATH, UID, 8, 8);
EFI_LAYOUT(HARDDRIVE_DEVICE_PATH, PartitionNumber, 4, 4);

// The fixed part, 4 bytes; sizeof would also count one CHAR16. A node for a two-character name is
// 4 + 3 * 2 = 10 bytes with the terminator.
#define SIZE_OF_FILEPATH_DEVICE_PATH offsetof(FILEPATH_DEVICE_PATH, PathName)

#define EFI_SAS_DEVICE_PATH_GUID \
  { 0xD487DDB4, 0x008B, 0x11D9, { 0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D } }

// The MBR_TYPE values belong in MBRType and the SIGNATURE_TYPE values in SignatureType. The
// numbers overlap, so a mix-up compiles unnoticed.
#define MBR_TYPE_PCAT 0x01
#define MBR_TYPE_EFI_PARTITION_TABLE_HEADER 0x02
#define SIGNATURE_TYPE_MBR 0x01
#define SIGNATURE_TYPE_GUID 0x02

#define PNP_EISA_ID_CONST 0x41d0
// The shift binds tighter than the OR, so _Name fills the low 16 bits and _Num the high ones:
// EISA_PNP_ID(0x0A03) gives 0x0A0341D0.
#define EISA_ID(_Name, _Num) ((UINT32)((_Name) | (_Num) << 16))
#define EISA_PNP_ID(_PNPId) (EISA_ID(PNP_EISA_ID_CONST, (_PNPId)))
