// The IPv4 child's configuration, token and packet records, and the IPv4
// configuration protocol, as the network commands use them.
#pragma once

#include <Protocol/Ip4.h>
#include <Uefi.h>

struct _EFI_IP4_CONFIG_DATA {
  UINT8 DefaultProtocol;
  BOOLEAN AcceptAnyProtocol;
  BOOLEAN AcceptIcmpErrors;
  BOOLEAN AcceptBroadcast;
  BOOLEAN AcceptPromiscuous;
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
  BOOLEAN RawData;
  UINT32 ReceiveTimeout;
  UINT32 TransmitTimeout;
};
EFI_SIZE(EFI_IP4_CONFIG_DATA, 28, 28);
EFI_LAYOUT(EFI_IP4_CONFIG_DATA, StationAddress, 6, 6);
EFI_LAYOUT(EFI_IP4_CONFIG_DATA, TimeToLive, 15, 15);
EFI_LAYOUT(EFI_IP4_CONFIG_DATA, ReceiveTimeout, 20, 20);

// The header as it is on the wire (multi-byte fields in network order).
#pragma pack(push, 1)
typedef struct {
  UINT8 VersionAndLength;
  UINT8 TypeOfService;
  UINT16 TotalLength;
  UINT16 Identification;
  UINT16 Fragmentation;
  UINT8 TimeToLive;
  UINT8 Protocol;
  UINT16 Checksum;
  EFI_IPv4_ADDRESS SourceAddress;
  EFI_IPv4_ADDRESS DestinationAddress;
} EFI_IP4_HEADER;
#pragma pack(pop)
EFI_SIZE(EFI_IP4_HEADER, 20, 20);
EFI_LAYOUT(EFI_IP4_HEADER, SourceAddress, 12, 12);

typedef struct {
  EFI_TIME TimeStamp;
  EFI_EVENT RecycleSignal;
  UINT32 HeaderLength;
  EFI_IP4_HEADER *Header;
  UINT32 OptionsLength;
  VOID *Options;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_IP4_FRAGMENT_DATA FragmentTable[1];
} EFI_IP4_RECEIVE_DATA;
EFI_LAYOUT(EFI_IP4_RECEIVE_DATA, RecycleSignal, 16, 16);
EFI_LAYOUT(EFI_IP4_RECEIVE_DATA, DataLength, 56, 36);
EFI_LAYOUT(EFI_IP4_RECEIVE_DATA, FragmentTable, 64, 44);

typedef struct {
  EFI_IPv4_ADDRESS SourceAddress;
  EFI_IPv4_ADDRESS GatewayAddress;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
} EFI_IP4_OVERRIDE_DATA;
EFI_SIZE(EFI_IP4_OVERRIDE_DATA, 11, 11);

typedef struct {
  EFI_IPv4_ADDRESS DestinationAddress;
  EFI_IP4_OVERRIDE_DATA *OverrideData;
  UINT32 OptionsLength;
  VOID *OptionsBuffer;
  UINT32 TotalDataLength;
  UINT32 FragmentCount;
  EFI_IP4_FRAGMENT_DATA FragmentTable[1];
} EFI_IP4_TRANSMIT_DATA;
EFI_LAYOUT(EFI_IP4_TRANSMIT_DATA, TotalDataLength, 32, 16);
EFI_LAYOUT(EFI_IP4_TRANSMIT_DATA, FragmentTable, 40, 24);

struct _EFI_IP4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    EFI_IP4_RECEIVE_DATA *RxData;
    EFI_IP4_TRANSMIT_DATA *TxData;
  } Packet;
};
EFI_SIZE(EFI_IP4_COMPLETION_TOKEN, 24, 12);

#define EFI_IP4_CONFIG2_PROTOCOL_GUID \
  { 0x5B446ED1, 0xE30B, 0x4FAA, { 0x87, 0x1A, 0x36, 0x54, 0xEC, 0xA3, 0x60, 0x80 } }
inline constexpr EFI_GUID gEfiIp4Config2ProtocolGuid = EFI_IP4_CONFIG2_PROTOCOL_GUID;

typedef enum : UINT32 {
  Ip4Config2DataTypeInterfaceInfo = 0,
  Ip4Config2DataTypePolicy,
  Ip4Config2DataTypeManualAddress,
  Ip4Config2DataTypeGateway,
  Ip4Config2DataTypeDnsServer,
  Ip4Config2DataTypeMaximum
} EFI_IP4_CONFIG2_DATA_TYPE;

typedef struct {
  EFI_IPv4_ADDRESS SubnetAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS GatewayAddress;
} EFI_IP4_ROUTE_TABLE;
EFI_SIZE(EFI_IP4_ROUTE_TABLE, 12, 12);

typedef struct {
  CHAR16 Name[32];
  UINT8 IfType;
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 RouteTableSize;
  EFI_IP4_ROUTE_TABLE *RouteTable;
} EFI_IP4_CONFIG2_INTERFACE_INFO;
EFI_SIZE(EFI_IP4_CONFIG2_INTERFACE_INFO, 128, 120);
EFI_LAYOUT(EFI_IP4_CONFIG2_INTERFACE_INFO, StationAddress, 104, 104);
EFI_LAYOUT(EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTable, 120, 116);

typedef struct _EFI_IP4_CONFIG2_PROTOCOL EFI_IP4_CONFIG2_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_SET_DATA)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                     EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN DataSize, VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_GET_DATA)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                     EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN *DataSize, VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_NOTIFY)(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                   EFI_EVENT Event);

struct _EFI_IP4_CONFIG2_PROTOCOL {
  EFI_IP4_CONFIG2_SET_DATA SetData;
  EFI_IP4_CONFIG2_GET_DATA GetData;
  EFI_IP4_CONFIG2_NOTIFY RegisterDataNotify;
  EFI_IP4_CONFIG2_NOTIFY UnregisterDataNotify;
};
EFI_SIZE(EFI_IP4_CONFIG2_PROTOCOL, 32, 16);
