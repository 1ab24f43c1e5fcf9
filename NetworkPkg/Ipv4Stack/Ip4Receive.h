// The service's own traffic: the receive callback of the default interface
// (checks, reassembly, ICMP and IGMP), the cast class of a datagram, and
// the send path of the driver's own packets (echo answers, IGMP).
#pragma once

#include "Ip4If.h"
#include "Ip4Output.h"

extern UINT16 mIp4NextId;

// 2 for the interface's address, 5 for its subnet broadcast, 6 for its net
// broadcast, else 0. Host order.
INTN Ip4LinkCast(IP4_ADDR Address, IP4_LINK_IF *Interface);
// The first configured interface whose subnet holds Address, or NULL.
IP4_LINK_IF *Ip4LinkOfSubnet(IP4_NIC_SERVICE *Service, IP4_ADDR Address);
INTN Ip4HostCast(IP4_NIC_SERVICE *Service, IP4_ADDR Dst, IP4_ADDR Src);

// The frame callback of the default interface's receive request; Context
// is the service. Reception is restarted after every frame except after a
// receive error or during teardown.
VOID Ip4FrameAccept(IP4_CHILD *IpInstance, NET_BUFFER *Packet, EFI_STATUS IoStatus, UINT32 LinkFlags,
                    VOID *Context);

// Sends a datagram (Head in host order): a child's through its interface,
// the driver's own (IpInstance NULL; source 0 takes the chosen interface's
// address) through the interface its destination or source picks. The next
// hop comes from the destination's cast, Gateway, or the routes. IPsec may
// put another packet in *Packet; on failure the caller still owns *Packet
// and CallBack is not called. For a child, Context is its IP4_TX_WRAP.
EFI_STATUS Ip4Send(IP4_NIC_SERVICE *Service, IP4_CHILD *IpInstance, NET_BUFFER **Packet, IP4_HEAD *Head,
                   const UINT8 *Options, UINT32 OptionLen, IP4_ADDR Gateway, IP4_FRAME_CALLBACK CallBack,
                   VOID *Context);

// Sends one of the driver's own datagrams (Head in host order; source 0
// takes the chosen interface's address). The packet is the callee's: it is
// released when its sending completes, or at once when the send fails.
EFI_STATUS Ip4SystemSend(IP4_NIC_SERVICE *Service, NET_BUFFER *Packet, IP4_HEAD *Head, const UINT8 *Options,
                         UINT32 OptionLen);

// An IGMP message from the service (Context): time to live 1, the Router
// Alert option, the interface's address as source.
EFI_STATUS Ip4IgmpSend(VOID *Context, IP4_ADDR Dst, UINT8 Type, IP4_ADDR Group);
// The service's second: held fragments age, and due reports go out.
VOID Ip4ServiceSecondTick(IP4_NIC_SERVICE *Service);
