// The IPv6 protocol, its service binding and its configuration protocol, as
// far as a user that sends and receives ICMPv6 through a child needs them.
#pragma once

#include <Protocol/ServiceBinding.h>
#include <Uefi.h>

// Declares what is needed to exchange IPv6 packets through a child instance and to read or change
// an interface's IPv6 settings. The service binding GUID leads to the creation of a child, which
// is configured first and then given completion tokens to transmit or receive. A token carries the
// packet description and an event, so results arrive later, not when the call returns. The
// configuration protocol is separate and moves untyped buffers selected by a data type.
#define EFI_IP6_SERVICE_BINDING_PROTOCOL_GUID \
  { 0xEC835DD3, 0xFE0F, 0x617B, { 0xA6, 0x21, 0xB3, 0x50, 0xC3, 0xE1, 0x33, 0x88 } }
#define EFI_IP6_PROTOCOL_GUID \
  { 0x2C8759D5, 0x5C2D, 0x66EF, { 0x92, 0x5F, 0xB6, 0x6C, 0x10, 0x19, 0x57, 0xE2 } }
#define EFI_IP6_CONFIG_PROTOCOL_GUID \
  { 0x937FE521, 0x95AE, 0x4D1A, { 0x89, 0x29, 0x48, 0xBC, 0xD9, 0x0A, 0xD3, 0x1A } }
inline constexpr EFI_GUID gEfiIp6ServiceBindingProtocolGuid = EFI_IP6_SERVICE_BINDING_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiIp6ProtocolGuid = EFI_IP6_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiIp6ConfigProtocolGuid = EFI_IP6_CONFIG_PROTOCOL_GUID;

// Two padding bytes follow HopLimit at 37 so that FlowLabel starts at 40. There are no pointers,
// so the size is 52 in both builds.
typedef struct {
  UINT8 DefaultProtocol;
  BOOLEAN AcceptAnyProtocol;
  BOOLEAN AcceptIcmpErrors;
  BOOLEAN AcceptPromiscuous;
  EFI_IPv6_ADDRESS DestinationAddress;
  EFI_IPv6_ADDRESS StationAddress;
  UINT8 TrafficClass;
  UINT8 HopLimit;
  UINT32 FlowLabel;
  UINT32 ReceiveTimeout;
  UINT32 TransmitTimeout;
} EFI_IP6_CONFIG_DATA;
EFI_SIZE(EFI_IP6_CONFIG_DATA, 52, 52);
EFI_LAYOUT(EFI_IP6_CONFIG_DATA, StationAddress, 20, 20);
EFI_LAYOUT(EFI_IP6_CONFIG_DATA, HopLimit, 37, 37);
EFI_LAYOUT(EFI_IP6_CONFIG_DATA, FlowLabel, 40, 40);

// The fixed header as it is on the wire (multi-byte fields in network
// order); the version, traffic class and flow label share the first four
// bytes.
#pragma pack(push, 1)
typedef struct {
  // The high four bits hold the version, 6, and the low four the upper half of the traffic class.
  // For class 0x12 and flow label 0x34567 this byte is 0x61, the next is 0x23, and FlowLabelLow is
  // 0x4567 in network order.
  UINT8 VersionAndClass;
  UINT8 ClassAndFlow;
  UINT16 FlowLabelLow;
  // Counts what follows the 40-byte fixed header, extension headers included, so a packet of 80
  // bytes in all has 40 here.
  UINT16 PayloadLength;
  UINT8 NextHeader;
  UINT8 HopLimit;
  EFI_IPv6_ADDRESS SourceAddress;
  EFI_IPv6_ADDRESS DestinationAddress;
} EFI_IP6_HEADER;
#pragma pack(pop)
EFI_SIZE(EFI_IP6_HEADER, 40, 40);
EFI_LAYOUT(EFI_IP6_HEADER, NextHeader, 6, 6);
EFI_LAYOUT(EFI_IP6_HEADER, SourceAddress, 8, 8);

typedef struct {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
} EFI_IP6_FRAGMENT_DATA;
EFI_SIZE(EFI_IP6_FRAGMENT_DATA, 16, 8);

// Per-packet replacements for values otherwise taken from the child's configuration.
typedef struct {
  UINT8 Protocol;
  UINT8 HopLimit;
  UINT32 FlowLabel;
} EFI_IP6_OVERRIDE_DATA;
EFI_SIZE(EFI_IP6_OVERRIDE_DATA, 8, 8);

// RecycleSignal must be signalled once the data has been used, because that returns the buffers to
// the driver; the header and fragments must not be touched afterwards.
typedef struct {
  EFI_TIME TimeStamp;
  EFI_EVENT RecycleSignal;
  UINT32 HeaderLength;
  EFI_IP6_HEADER *Header;
  UINT32 DataLength;
  UINT32 FragmentCount;
  // Declared with one entry but really FragmentCount long. Walk it by that count, not by sizeof:
  // three fragments on a 64-bit build reach 48 + 3 * 16 = 96 bytes.
  EFI_IP6_FRAGMENT_DATA FragmentTable[1];
} EFI_IP6_RECEIVE_DATA;
EFI_LAYOUT(EFI_IP6_RECEIVE_DATA, Header, 32, 24);
EFI_LAYOUT(EFI_IP6_RECEIVE_DATA, DataLength, 40, 28);
EFI_LAYOUT(EFI_IP6_RECEIVE_DATA, FragmentTable, 48, 36);

// For more than one fragment, allocate past the declared size: two fragments on a 64-bit build
// need 56 + 2 * 16 = 88 bytes.
typedef struct {
  EFI_IPv6_ADDRESS DestinationAddress;
  // May be NULL when the configured values are to be used.
  EFI_IP6_OVERRIDE_DATA *OverrideData;
  UINT32 ExtHdrsLength;
  VOID *ExtHdrs;
  UINT8 NextHeader;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_IP6_FRAGMENT_DATA FragmentTable[1];
} EFI_IP6_TRANSMIT_DATA;
EFI_LAYOUT(EFI_IP6_TRANSMIT_DATA, ExtHdrs, 32, 24);
EFI_LAYOUT(EFI_IP6_TRANSMIT_DATA, DataLength, 44, 32);
EFI_LAYOUT(EFI_IP6_TRANSMIT_DATA, FragmentTable, 56, 40);

// The token and what it points to must stay valid until the event is signalled, since the driver
// uses them after Transmit or Receive has returned.
typedef struct {
  EFI_EVENT Event;
  EFI_STATUS Status;
  // Both members share one pointer and nothing in the token says which is in use. Use TxData with
  // Transmit and RxData with Receive.
  union {
    EFI_IP6_RECEIVE_DATA *RxData;
    EFI_IP6_TRANSMIT_DATA *TxData;
  } Packet;
} EFI_IP6_COMPLETION_TOKEN;
EFI_SIZE(EFI_IP6_COMPLETION_TOKEN, 24, 12);

typedef struct _EFI_IP6_PROTOCOL EFI_IP6_PROTOCOL;
// The members a child's user does not call here keep their places in the
// table and are not given shapes.
typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIGURE)(EFI_IP6_PROTOCOL *This, EFI_IP6_CONFIG_DATA *Ip6ConfigData);
typedef EFI_STATUS(EFIAPI *EFI_IP6_TRANSMIT)(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_IP6_RECEIVE)(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_IP6_CANCEL)(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_IP6_POLL)(EFI_IP6_PROTOCOL *This);

// The VOID * slots keep the later members in place: five slots precede Transmit, so it sits at 5 *
// 8 = 40, or 20 with 32-bit pointers. Removing an unused slot would shift the calls after it.
struct _EFI_IP6_PROTOCOL {
  VOID *GetModeData;
  EFI_IP6_CONFIGURE Configure;
  VOID *Groups;
  VOID *Routes;
  VOID *Neighbors;
  EFI_IP6_TRANSMIT Transmit;
  EFI_IP6_RECEIVE Receive;
  EFI_IP6_CANCEL Cancel;
  EFI_IP6_POLL Poll;
};
EFI_SIZE(EFI_IP6_PROTOCOL, 72, 36);

// The numbers differ from the IPv4 list: policy is 2 here but 1 there, and the DNS server is 6
// rather than 4, so the two enums must not be interchanged.
typedef enum : UINT32 {
  Ip6ConfigDataTypeInterfaceInfo = 0,
  Ip6ConfigDataTypeAltInterfaceId,
  Ip6ConfigDataTypePolicy,
  Ip6ConfigDataTypeDupAddrDetectTransmits,
  Ip6ConfigDataTypeManualAddress,
  Ip6ConfigDataTypeGateway,
  Ip6ConfigDataTypeDnsServer,
  Ip6ConfigDataTypeMaximum
} EFI_IP6_CONFIG_DATA_TYPE;

#pragma pack(push, 1)
// Packed so that entries lie exactly 17 bytes apart in an array: the second starts at 17 and the
// third at 34.
typedef struct {
  EFI_IPv6_ADDRESS Address;
  UINT8 PrefixLength;
} EFI_IP6_ADDRESS_INFO;
#pragma pack(pop)
EFI_SIZE(EFI_IP6_ADDRESS_INFO, 17, 17);

typedef struct {
  CHAR16 Name[32];
  UINT8 IfType;
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  UINT32 AddressInfoCount;
  EFI_IP6_ADDRESS_INFO *AddressInfo;
  UINT32 RouteCount;
  // Untyped, so routes cannot be indexed through this member without a cast to a suitable record
  // type.
  VOID *RouteTable;
} EFI_IP6_CONFIG_INTERFACE_INFO;
EFI_LAYOUT(EFI_IP6_CONFIG_INTERFACE_INFO, HwAddressSize, 68, 68);
EFI_LAYOUT(EFI_IP6_CONFIG_INTERFACE_INFO, AddressInfoCount, 104, 104);
// AddressInfoCount ends at 108. A 64-bit pointer needs four bytes of padding and lands at 112,
// while a 32-bit one follows directly.
EFI_LAYOUT(EFI_IP6_CONFIG_INTERFACE_INFO, AddressInfo, 112, 108);

typedef struct _EFI_IP6_CONFIG_PROTOCOL EFI_IP6_CONFIG_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIG_SET_DATA)(EFI_IP6_CONFIG_PROTOCOL *This, EFI_IP6_CONFIG_DATA_TYPE DataType,
                                                    UINTN DataSize, VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIG_GET_DATA)(EFI_IP6_CONFIG_PROTOCOL *This, EFI_IP6_CONFIG_DATA_TYPE DataType,
                                                    UINTN *DataSize, VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIG_REGISTER_NOTIFY)(EFI_IP6_CONFIG_PROTOCOL *This,
                                                           EFI_IP6_CONFIG_DATA_TYPE DataType, EFI_EVENT Event);

struct _EFI_IP6_CONFIG_PROTOCOL {
  EFI_IP6_CONFIG_SET_DATA SetData;
  EFI_IP6_CONFIG_GET_DATA GetData;
  EFI_IP6_CONFIG_REGISTER_NOTIFY RegisterDataNotify;
  // Reuses the registration type because both calls take the same parameters.
  EFI_IP6_CONFIG_REGISTER_NOTIFY UnregisterDataNotify;
};
EFI_SIZE(EFI_IP6_CONFIG_PROTOCOL, 32, 16);
