// The per-controller IPv4 configuration: interface information, policy,
// manual address, gateways and DNS servers, with notification of changes.
#pragma once

#include <Protocol/Ip4.h>
#include <Uefi.h>

// Declares one get/set pair that covers several kinds of IPv4 settings, with a data type value
// choosing what the untyped Data buffer holds. Callers must therefore match the structure and size
// to the type themselves, since the compiler cannot check it. The register and unregister calls
// tie an event to one such type. The size and offset checks keep the records identical for
// separately built callers.
#define EFI_IP4_CONFIG2_PROTOCOL_GUID \
  { 0x5B446ED1, 0xE30B, 0x4FAA, { 0x87, 0x1A, 0x36, 0x54, 0xEC, 0xA3, 0x60, 0x80 } }
inline constexpr EFI_GUID gEfiIp4Config2ProtocolGuid = EFI_IP4_CONFIG2_PROTOCOL_GUID;

typedef struct _EFI_IP4_CONFIG2_PROTOCOL EFI_IP4_CONFIG2_PROTOCOL;

// The fixed UINT32 base keeps the enum at four bytes whatever the compiler would choose.
// Ip4Config2DataTypeMaximum is 5, a bound for range checks and not a setting.
typedef enum : UINT32 {
  Ip4Config2DataTypeInterfaceInfo,
  Ip4Config2DataTypePolicy,
  Ip4Config2DataTypeManualAddress,
  Ip4Config2DataTypeGateway,
  Ip4Config2DataTypeDnsServer,
  Ip4Config2DataTypeMaximum
} EFI_IP4_CONFIG2_DATA_TYPE;

typedef enum : UINT32 { Ip4Config2PolicyStatic, Ip4Config2PolicyDhcp, Ip4Config2PolicyMax } EFI_IP4_CONFIG2_POLICY;
static_assert(sizeof(EFI_IP4_CONFIG2_POLICY) == 4);

// One route of the interface information, all in network order.
typedef struct {
  EFI_IPv4_ADDRESS SubnetAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS GatewayAddress;
} EFI_IP4_CONFIG2_ROUTE_TABLE;
EFI_SIZE(EFI_IP4_CONFIG2_ROUTE_TABLE, 12, 12);

#define EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE 32

// The variable part lies outside this size: with two routes on a 64-bit build the buffer takes 128
// + 2 * 12 = 152 bytes. A plain byte copy of the buffer leaves RouteTable pointing into the old
// one, so the copy's pointer must be set again.
typedef struct {
  CHAR16 Name[EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE];
  UINT8 IfType;
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 RouteTableSize;
  EFI_IP4_CONFIG2_ROUTE_TABLE *RouteTable;  // in the same buffer, right after this record
} EFI_IP4_CONFIG2_INTERFACE_INFO;
EFI_SIZE(EFI_IP4_CONFIG2_INTERFACE_INFO, 128, 120);
// Name takes 32 * 2 = 64 bytes. Three padding bytes follow IfType so that HwAddressSize is aligned
// at 68. These offsets need only one value because no pointer precedes them.
static_assert(OFFSET_OF(EFI_IP4_CONFIG2_INTERFACE_INFO, IfType) == 64);
static_assert(OFFSET_OF(EFI_IP4_CONFIG2_INTERFACE_INFO, HwAddressSize) == 68);
static_assert(OFFSET_OF(EFI_IP4_CONFIG2_INTERFACE_INFO, HwAddress) == 72);
static_assert(OFFSET_OF(EFI_IP4_CONFIG2_INTERFACE_INFO, StationAddress) == 104);
static_assert(OFFSET_OF(EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTableSize) == 112);

typedef struct {
  EFI_IPv4_ADDRESS Address;
  EFI_IPv4_ADDRESS SubnetMask;
} EFI_IP4_CONFIG2_MANUAL_ADDRESS;
EFI_SIZE(EFI_IP4_CONFIG2_MANUAL_ADDRESS, 8, 8);

typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_SET_DATA)(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                    UINTN DataSize, VOID *Data);
// DataSize is a pointer here, unlike in SetData, so the needed or returned size can be reported.
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_GET_DATA)(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                    UINTN *DataSize, VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_REGISTER_NOTIFY)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                           EFI_IP4_CONFIG2_DATA_TYPE DataType, EFI_EVENT Event);
// Takes the same type and event pair as registration; there is no separate registration handle.
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_UNREGISTER_NOTIFY)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                             EFI_IP4_CONFIG2_DATA_TYPE DataType, EFI_EVENT Event);

struct _EFI_IP4_CONFIG2_PROTOCOL {
  EFI_IP4_CONFIG2_SET_DATA SetData;
  EFI_IP4_CONFIG2_GET_DATA GetData;
  EFI_IP4_CONFIG2_REGISTER_NOTIFY RegisterDataNotify;
  EFI_IP4_CONFIG2_UNREGISTER_NOTIFY UnregisterDataNotify;
};
EFI_SIZE(EFI_IP4_CONFIG2_PROTOCOL, 32, 16);
