// The IPv4 driver's link layer: one interface per IPv4 address on the
// controller's managed network, with its ARP child, the frames waiting for
// ARP per next hop, the frames handed to the managed network, and one
// outstanding receive.
//
// Completions arrive as managed-network and ARP events at TPL_NOTIFY and
// only queue deferred calls; the work runs at TPL_CALLBACK.
#pragma once

#include <Library/NetLib.h>
#include <Protocol/Arp.h>
#include <Protocol/ManagedNetwork.h>

#include "Ip4Impl.h"

#define IP4_FRAME_TX_SIGNATURE SIGNATURE_32('I', 'P', 'F', 'T')
#define IP4_FRAME_RX_SIGNATURE SIGNATURE_32('I', 'P', 'F', 'R')
#define IP4_FRAME_ARP_SIGNATURE SIGNATURE_32('I', 'P', 'F', 'A')
#define IP4_INTERFACE_SIGNATURE SIGNATURE_32('I', 'P', 'I', 'F')

// LinkFlags of a received frame.
#define IP4_LINK_BROADCAST 0x00000001
#define IP4_LINK_MULTICAST 0x00000002
#define IP4_LINK_PROMISC 0x00000004

typedef struct _IP4_LINK_IF IP4_LINK_IF;

typedef VOID (*IP4_FRAME_CALLBACK)(IP4_CHILD *IpInstance, NET_BUFFER *Packet, EFI_STATUS IoStatus,
                                   UINT32 LinkFlags, VOID *Context);

typedef struct {
  UINT32 Signature;
  LIST_LINK Link;
  IP4_LINK_IF *Interface;
  IP4_NIC_SERVICE *Service;
  IP4_CHILD *IpInstance;
  IP4_FRAME_CALLBACK CallBack;
  NET_BUFFER *Packet;
  VOID *Context;
  EFI_MAC_ADDRESS DestMac;
  EFI_MAC_ADDRESS SourceMac;
  BOOLEAN CancelAsked;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN MnpToken;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA MnpTxData;  // last: the fragment table grows past it
} IP4_FRAME_TX;

typedef struct {
  UINT32 Signature;
  IP4_LINK_IF *Interface;
  IP4_CHILD *IpInstance;
  IP4_FRAME_CALLBACK CallBack;
  VOID *Context;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN MnpToken;
} IP4_FRAME_RX;

typedef struct {
  UINT32 Signature;
  LIST_LINK Link;
  LIST_LINK Frames;
  IP4_LINK_IF *Interface;
  EFI_EVENT ResolvedEvent;
  IP4_ADDR Ip;  // network byte order
  EFI_MAC_ADDRESS Mac;
  BOOLEAN CancelAsked;
} IP4_ARP_WAIT;

struct _IP4_LINK_IF {
  UINT32 Signature;
  LIST_LINK Link;
  INTN RefCnt;
  IP4_ADDR Address;
  IP4_ADDR SubnetMask;
  IP4_ADDR SubnetBroadcast;
  IP4_ADDR NetBroadcast;
  BOOLEAN Configured;
  EFI_HANDLE Controller;
  EFI_HANDLE Image;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp;
  EFI_ARP_PROTOCOL *Arp;
  EFI_HANDLE ArpHandle;
  LIST_LINK ArpQues;
  LIST_LINK SentFrames;
  IP4_FRAME_RX *RxRequest;
  EFI_MAC_ADDRESS Mac;
  EFI_MAC_ADDRESS BroadcastMac;
  UINT32 HwAddrLen;
  LIST_LINK IpInstances;
  BOOLEAN AnyPromiscuous;
};

typedef BOOLEAN (*IP4_FRAME_TO_CANCEL)(IP4_FRAME_TX *Frame, VOID *Context);

IP4_LINK_IF *Ip4LinkCreate(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, EFI_HANDLE Controller, EFI_HANDLE Image);
EFI_STATUS Ip4LinkSetAddress(IP4_LINK_IF *Interface, IP4_ADDR Address, IP4_ADDR SubnetMask);
EFI_STATUS Ip4LinkFree(IP4_LINK_IF *Interface, IP4_CHILD *IpInstance);
EFI_STATUS Ip4LinkStartReceive(IP4_LINK_IF *Interface, IP4_FRAME_CALLBACK CallBack, VOID *Context);
VOID Ip4LinkStopReceive(IP4_LINK_IF *Interface);
// EFI_SUCCESS when the frame was handed to the managed network or queued
// for ARP: CallBack reports the outcome. An error is returned at once and
// CallBack is not called; the packet stays the caller's either way.
EFI_STATUS Ip4LinkSend(IP4_LINK_IF *Interface, IP4_CHILD *IpInstance, NET_BUFFER *Packet, IP4_ADDR NextHop,
                       IP4_FRAME_CALLBACK CallBack, VOID *Context, IP4_NIC_SERVICE *Service);
VOID Ip4LinkCancel(IP4_LINK_IF *Interface, EFI_STATUS IoStatus, IP4_FRAME_TO_CANCEL FrameToCancel, VOID *Context);

BOOLEAN Ip4FrameOfChild(IP4_FRAME_TX *Frame, VOID *Context);
BOOLEAN Ip4FrameOfPacket(IP4_FRAME_TX *Frame, VOID *Context);
