// The per-controller IPv4 configuration: five data items behind the
// configuration protocol, the address they give the service's default
// interface (set by hand or leased over DHCP), change notifications, and
// the variable that keeps one interface's settings across boots.
#pragma once

#include <Library/NetLib.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/Ip4Config2.h>

#define IP4_CONFIG2_STATE_SIGNATURE SIGNATURE_32('I', 'P', 'C', '2')

// Data item flags.
#define DATA_ATTRIB_SIZE_FIXED 0x1  // the data lives in the state record
#define DATA_ATTRIB_VOLATILE 0x2    // not kept in the variable

typedef struct _IP4_NIC_SERVICE IP4_NIC_SERVICE;
typedef struct _IP4_CONFIG2_STATE IP4_CONFIG2_STATE;

typedef EFI_STATUS (*IP4_CFG_ITEM_SET)(IP4_CONFIG2_STATE *State, UINTN DataSize, VOID *Data);
typedef EFI_STATUS (*IP4_CFG_ITEM_GET)(IP4_CONFIG2_STATE *State, UINTN *DataSize, VOID *Data);

typedef struct {
  IP4_CFG_ITEM_SET SetData;
  IP4_CFG_ITEM_GET GetData;
  EFI_STATUS Status;  // EFI_SUCCESS: holds data; EFI_NOT_FOUND: empty; EFI_NOT_READY: being applied
  UINT8 Flags;
  NET_MAP_TABLE NotifyMap;  // events signalled on a change, by key
  VOID *Data;
  UINTN DataSize;
} IP4_CONFIG2_DATA_ITEM;

struct _IP4_CONFIG2_STATE {
  UINT32 Signature;
  BOOLEAN SetUp;
  LIST_LINK Link;  // in the image's list of states, by IfNumber
  UINT16 IfNumber;
  EFI_IP4_CONFIG2_PROTOCOL Ip4Config2;  // the record is found from it
  EFI_IP4_CONFIG2_INTERFACE_INFO InterfaceInfo;
  EFI_IP4_CONFIG2_POLICY Policy;
  IP4_CONFIG2_DATA_ITEM DataItem[Ip4Config2DataTypeMaximum];
  EFI_EVENT Dhcp4WatchEvent;
  VOID *Dhcp4WatchRegistration;
  EFI_HANDLE Dhcp4Child;
  EFI_DHCP4_PROTOCOL *Dhcp4;
  BOOLEAN LeaseApplied;
  EFI_EVENT Dhcp4DoneEvent;
};

#define IP4_CONFIG2_STATE_FROM_PROTOCOL(Proto) BASE_CR(Proto, IP4_CONFIG2_STATE, Ip4Config2)

// The service record that embeds State.
IP4_NIC_SERVICE *Ip4CfgServiceOf(IP4_CONFIG2_STATE *State);

// Takes the smallest free interface number of this image and its "eth%d"
// name, sets up the items with the static policy, and reads the stored
// variable (writing the defaults when there is none or it was damaged).
// Needs the service's default interface and managed-network mode.
EFI_STATUS Ip4CfgStateSetUp(IP4_CONFIG2_STATE *State, IP4_NIC_SERVICE *Service);
// Ends a DHCP exchange, frees the items and leaves the image's list.
VOID Ip4CfgStateTearDown(IP4_CONFIG2_STATE *State);
// Reads the variable again and applies the policy, manual address, gateways
// and DNS servers it holds through SetData (only the policy under DHCP).
EFI_STATUS Ip4CfgApplyStored(IP4_CONFIG2_STATE *State);

// The members, for code inside the driver and for tests.
EFI_STATUS Ip4CfgSetDataOf(IP4_CONFIG2_STATE *State, EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN DataSize, VOID *Data);
EFI_STATUS Ip4CfgGetDataOf(IP4_CONFIG2_STATE *State, EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN *DataSize, VOID *Data);

// Gives the default interface Address and Mask (host order) and a route to
// its subnet; the service becomes configured.
EFI_STATUS Ip4CfgSetDefaultLink(IP4_NIC_SERVICE *Service, IP4_ADDR Address, IP4_ADDR Mask);
// A fresh default interface and route set, receiving again; children keep
// their references to the old interface.
EFI_STATUS Ip4CfgResetLink(IP4_NIC_SERVICE *Service);
// Starts one DHCP exchange when none runs and the service has no address.
EFI_STATUS Ip4CfgAutoStart(IP4_CONFIG2_STATE *State);
// Ends the DHCP exchange: the child, its protocol and the done event.
EFI_STATUS Ip4CfgDhcpDestroy(IP4_CONFIG2_STATE *State);

// Replaces a variable-size item's data with a copy of Data; the item then
// holds data. EFI_OUT_OF_RESOURCES leaves it as it was.
EFI_STATUS Ip4CfgItemStore(IP4_CONFIG2_DATA_ITEM &Item, UINTN DataSize, const VOID *Data);

// The variable of one interface: written from the items that are kept,
// read back into them. A variable that fails its checksum or whose records
// do not fit it is deleted and reported as EFI_NOT_FOUND.
EFI_STATUS Ip4CfgVariableWrite(const CHAR16 *Name, IP4_CONFIG2_STATE *State);
EFI_STATUS Ip4CfgVariableRead(const CHAR16 *Name, IP4_CONFIG2_STATE *State);
