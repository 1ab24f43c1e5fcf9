// The IPv4 child's configuration, token and packet records, as the network
// commands use them.
#pragma once

#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>
#include <Uefi.h>

// Lays out the records that pass between the network commands and the IPv4 driver, so the fields
// must keep their order and width. The configuration sets up a child; a completion token then
// points, through one union, at either a received packet or one to send. The paired numbers in the
// layout lines are for 64-bit pointers first and 32-bit pointers second, and they have to change
// together with the fields.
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
  // Declared with one entry, but FragmentCount gives the real number, so sizeof covers a single
  // fragment only.
  EFI_IP4_FRAGMENT_DATA FragmentTable[1];
} EFI_IP4_RECEIVE_DATA;
EFI_LAYOUT(EFI_IP4_RECEIVE_DATA, RecycleSignal, 16, 16);
// With 8-byte pointers, a UINT32 ahead of a pointer is padded to 8 bytes: 16 + 5 * 8 puts
// DataLength at 56, against 16 + 5 * 4 = 36.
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
