// The records of the IPv4 driver that its layers share. The service and
// child records grow with the layers that use them; the interface layer
// needs only their route sets.
#pragma once

#include <Library/NetLib.h>
#include <Protocol/Ip4.h>
#include <Protocol/ManagedNetwork.h>

#include "Ip4Config2Impl.h"
#include "Ip4Igmp.h"
#include "Ip4Input.h"
#include "Ip4Route.h"

#define IP4_SERVICE_SIGNATURE SIGNATURE_32('I', 'P', '4', 'S')
#define IP4_CHILD_SIGNATURE SIGNATURE_32('I', 'P', '4', 'P')

typedef struct _IP4_NIC_SERVICE IP4_NIC_SERVICE;
typedef struct _IP4_CHILD IP4_CHILD;

typedef struct _IP4_LINK_IF IP4_LINK_IF;

// Service states.
#define IP4_SERVICE_UNSTARTED 0
#define IP4_SERVICE_STARTED 1
#define IP4_SERVICE_CONFIGED 2
#define IP4_SERVICE_DESTROY 3

// Child states.
#define IP4_STATE_UNCONFIGED 0
#define IP4_STATE_CONFIGED 1

struct _IP4_NIC_SERVICE {
  UINT32 Signature;
  EFI_SERVICE_BINDING_PROTOCOL ServiceBinding;  // the record is found from it
  UINTN State;
  UINTN ChildCount;
  LIST_LINK Children;    // IP4_CHILD, by Link
  LIST_LINK Interfaces;  // IP4_LINK_IF, by Link
  IP4_LINK_IF *DefaultLink;
  IP4_ROUTE_SET *DefaultRoutes;
  IP4_ASSEMBLE_TABLE Reassembly;
  IP4_MCAST_STATE McastState;
  EFI_HANDLE Image;
  EFI_HANDLE Controller;
  EFI_HANDLE MnpChild;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp;
  EFI_MANAGED_NETWORK_CONFIG_DATA MnpConfig;
  EFI_SIMPLE_NETWORK_MODE SnpMode;
  EFI_EVENT SecondTimer;
  // The medium as the last half-second look saw it; its return under DHCP
  // signals RestartEvent for a new lease.
  EFI_EVENT MediaTimer;
  EFI_EVENT RestartEvent;
  // The next address applied first rebuilds the default interface while
  // Rebuilding is set.
  BOOLEAN Rebuilding;
  BOOLEAN MediaPresent;
  IP4_CONFIG2_STATE Config;
  CHAR16 *MacLabel;      // the controller's MAC as text, for the form
  UINT32 MaxPacketSize;  // IPv4 payload bytes one frame holds
  UINT32 LinkMaxPayload;
  BOOLEAN Destroying;
};

// A lock that is taken by raising to its level; one processor runs us, so
// a holder is never interrupted by another taker at that level.
typedef struct {
  EFI_TPL Tpl;
  EFI_TPL OwnerTpl;
  BOOLEAN Held;
} IP4_LOCK;

struct _IP4_CHILD {
  UINT32 Signature;
  EFI_IP4_PROTOCOL Protocol;  // the record is found from it
  EFI_HANDLE Handle;
  UINTN State;
  BOOLEAN Destroying;
  IP4_NIC_SERVICE *Service;
  LIST_LINK Link;  // in the service's Children
  NET_MAP_TABLE RxPending;  // receive tokens, no value
  NET_MAP_TABLE TxPending;  // transmit tokens and their IP4_TX_WRAP
  LIST_LINK Waiting;        // NET_BUFFERs by List, waiting for a receive token
  UINT32 WaitingCount;
  LIST_LINK HandedOut;  // IP4_RX_WRAP, given to the user, not yet recycled
  IP4_LOCK HandedOutLock;
  IP4_LINK_IF *Interface;  // while configured
  LIST_LINK LinkEntry;     // in the interface's IpInstances
  IP4_ROUTE_SET *Routes;   // its Next: the default routes, for the default address
  EFI_IP4_ROUTE_TABLE *ModeRoutes;
  UINT32 ModeRouteCount;
  EFI_IPv4_ADDRESS *Groups;  // network order
  UINT32 GroupCount;
  EFI_IP4_CONFIG_DATA ConfigData;
  BOOLEAN ArpOpened;  // the interface's ARP, opened for the child handle
};

// The most packets a child keeps waiting for its receive tokens; the
// oldest goes when another arrives.
#define IP4_CHILD_MAX_WAITING 64

// One transmit in progress.
typedef struct {
  IP4_CHILD *IpInstance;
  EFI_IP4_COMPLETION_TOKEN *Token;
  EFI_EVENT IpSecRecycleEvent;
  NET_BUFFER *Packet;
  BOOLEAN Sent;
  UINT32 SecondsLeft;  // 0: no limit
  BOOLEAN TimedOut;
  BOOLEAN CancelAsked;
} IP4_TX_WRAP;

// One received packet given to the user.
typedef struct {
  LIST_LINK Link;  // in the child's HandedOut
  IP4_CHILD *IpInstance;
  NET_BUFFER *Packet;
  EFI_IP4_RECEIVE_DATA RxData;  // last: the fragment table grows past it
} IP4_RX_WRAP;

#define IP4_SERVICE_FROM_BINDING(Binding) BASE_CR(Binding, IP4_NIC_SERVICE, ServiceBinding)
#define IP4_INSTANCE_FROM_PROTOCOL(Proto) BASE_CR(Proto, IP4_CHILD, Protocol)

// The child's protocol table, copied into every child.
extern const EFI_IP4_PROTOCOL mIp4ProtocolTemplate;

VOID Ip4ChildInit(IP4_NIC_SERVICE *Service, IP4_CHILD *IpInstance);
// Cancels every token, leaves every group, and gives back the interface,
// the routes and the tables. EFI_DEVICE_ERROR when a token or group would
// not go; the child is then as before.
EFI_STATUS Ip4ChildClean(IP4_CHILD *IpInstance);
EFI_STATUS Ip4ChildCancelTokens(IP4_CHILD *IpInstance, EFI_IP4_COMPLETION_TOKEN *Token);
// The child's second: waiting packets age and transmits time out.
VOID Ip4ChildSecondTick(IP4_CHILD *IpInstance);

// The free callback of a child's transmitted packet (Context: its wrap).
VOID EFIAPI Ip4TxWrapFree(VOID *Context);

// The IPsec hook: set once an IPsec 2 protocol has been found.
extern BOOLEAN mIpSec2Installed;
// Starts watching for an IPsec 2 protocol; Ip4IpSecUnwatch stops (unload).
VOID Ip4IpSecWatch();
VOID Ip4IpSecUnwatch();
enum class Ip4IpSecDirection { Inbound = 0, Outbound = 1 };
// Passes *Packet (Head in host order) through IPsec. When IPsec hands back
// other fragments, *Packet becomes a packet over them: inbound and for the
// driver's own packets it holds the old one until it is freed; for a
// child's packet (Wrap) the old one is dropped and the wrap takes the new.
// On failure *Packet is unchanged.
EFI_STATUS Ip4IpSecRun(IP4_NIC_SERVICE *Service, IP4_HEAD *Head, NET_BUFFER **Packet, const UINT8 **Options,
                       UINT32 *OptionLen, Ip4IpSecDirection Direction, IP4_TX_WRAP *Wrap);

// The MAC a group (host order) maps to on the managed network.
EFI_STATUS Ip4McastMac(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, IP4_ADDR Address, EFI_MAC_ADDRESS *Mac);

// The work of the Groups member: JoinFlag with a group joins it; else the
// given group, or every group when GroupAddress is NULL, is left.
EFI_STATUS Ip4ChildJoinLeave(IP4_CHILD *IpInstance, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS *GroupAddress);

// Sets the managed network's promiscuous reception from the children (or
// re-applies the whole configuration when Force).
EFI_STATUS Ip4MnpReconfigure(IP4_NIC_SERVICE *Service, BOOLEAN Force);

// Host order; Mask 0 allows only Address 0.
BOOLEAN Ip4StationValid(IP4_ADDR Address, IP4_ADDR Mask);

// The received datagram (header in host order in Packet's Ip, cut off) is
// queued for every child that takes it and delivered; Packet is consumed.
// EFI_NOT_FOUND when no child took it.
EFI_STATUS Ip4Demux(IP4_NIC_SERVICE *Service, NET_BUFFER *Packet, const UINT8 *Options, UINT32 OptionLen);
// Matches waiting packets with receive tokens.
EFI_STATUS Ip4ChildDeliver(IP4_CHILD *IpInstance);
// Frees what the child still holds of received packets (at clean-up).
VOID Ip4ChildDropWaiting(IP4_CHILD *IpInstance);
// Applies a redirect from Sender for (Dst, Src) to the route caches of the
// children on the interface that sent it.
VOID Ip4ChildrenRedirect(IP4_NIC_SERVICE *Service, IP4_ADDR Sender, IP4_ADDR Gateway, IP4_ADDR Dst, IP4_ADDR Src);
