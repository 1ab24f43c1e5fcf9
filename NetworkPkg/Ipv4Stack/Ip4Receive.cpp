/*
 * Classifies arriving datagrams by destination, hands them to ICMP, IGMP or the children, and
 * picks interface and next hop for datagrams going out. A frame enters at Ip4FrameAccept, is
 * checked and reassembled, passes IPsec and is dispatched by protocol; an echo request turns round
 * into Ip4SystemSend. That function, which also carries the IGMP messages, ends in Ip4Send, which
 * completes the header, resolves the next hop and calls Ip4SendToHop. A packet pointer is set to
 * NULL once another owner has the packet, so whoever still holds a non-NULL one releases it.
 */
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DpcLib.h>

#include "Ip4Receive.h"

// The identification of the next datagram sent without raw data, shared by
// every service of the image; each start seeds it afresh.
UINT16 mIp4NextId = 0;

namespace {

IP4_LINK_IF *InterfaceOfLink(LIST_LINK *Link) { return BASE_CR(Link, IP4_LINK_IF, Link); }

INTN HostCastOf(VOID *Context, IP4_ADDR Dst, IP4_ADDR Src) {
  return Ip4HostCast(static_cast<IP4_NIC_SERVICE *>(Context), Dst, Src);
}

// The interface for the driver's own datagram to Dst from Src.
IP4_LINK_IF *SystemInterface(IP4_NIC_SERVICE *Service, IP4_ADDR Dst, IP4_ADDR Src) {
  // The destination's own subnet wins, but only when its interface has an address, because Ip4Send
  // copies that address into a source of 0.
  IP4_LINK_IF *Subnet = Ip4LinkOfSubnet(Service, Dst);
  if (Subnet != NULL && Subnet->Address != 0) {
    return Subnet;
  }
  IP4_LINK_IF *FirstAddressed = NULL;
  IP4_LINK_IF *LastConfigured = NULL;
  for (LIST_LINK *Link = GetFirstNode(&Service->Interfaces); !NodeIsListHead(&Service->Interfaces, Link);
       Link = GetNodeAfter(&Service->Interfaces, Link)) {
    IP4_LINK_IF *Interface = InterfaceOfLink(Link);
    if (!Interface->Configured) {
      continue;
    }
    // Next comes the interface that owns Src, then the first with an address, then the last
    // configured one. NULL results only when no interface is configured, which Ip4Send reports as
    // EFI_NO_MAPPING.
    if (Src != 0 && Interface->Address == Src) {
      return Interface;
    }
    if (FirstAddressed == NULL && Interface->Address != 0) {
      FirstAddressed = Interface;
    }
    LastConfigured = Interface;
  }
  return FirstAddressed != NULL ? FirstAddressed : LastConfigured;
}

// Takes the packet when it goes on to the children (*Packet becomes NULL).
VOID Ip4IcmpHandle(IP4_NIC_SERVICE *Service, NET_BUFFER **Taken) {
  NET_BUFFER *Packet = *Taken;
  IP4_HEAD *Head = Packet->Ip.Ip4;
  switch (Ip4IcmpClassify(Packet)) {
    case Ip4IcmpAction::EchoRequest: {
      NET_BUFFER *Reply = Ip4IcmpEchoReply(Packet, IP4_GET_CLIP_INFO(Packet)->Cast);
      if (Reply == NULL) {
        return;
      }
      // Src stays 0, so Ip4Send fills in the address of the interface it picks. The request itself
      // stays in *Taken for the caller to release.
      IP4_HEAD Answer = {};
      Answer.Ttl = 64;
      Answer.Protocol = IP4_PROTO_ICMP;
      Answer.Dst = Head->Src;
      Ip4SystemSend(Service, Reply, &Answer, NULL, 0);
      return;
    }
    case Ip4IcmpAction::Redirect: {
      IP4_ADDR Gateway = 0, QuotedDst = 0, QuotedSrc = 0;
      if (Ip4IcmpRedirectRead(Packet, &Gateway, &QuotedDst, &QuotedSrc)) {
        Ip4ChildrenRedirect(Service, Head->Src, Gateway, QuotedDst, QuotedSrc);
      }
      return;
    }
    case Ip4IcmpAction::DeliverError:
      IP4_GET_CLIP_INFO(Packet)->Status = EFI_ICMP_ERROR;
      [[fallthrough]];
    // Cleared before the call because Ip4Demux takes the packet over; otherwise Ip4FrameAccept
    // would release it a second time.
    case Ip4IcmpAction::Deliver:
      *Taken = NULL;
      Ip4Demux(Service, Packet, NULL, 0);
      return;
    default:
      return;
  }
}

// Passes a checked datagram through IPsec when there is one. A packet that
// IPsec rebuilt from an inner datagram (its outer header zeroed) is checked
// again as if it had just arrived. FALSE: drop what *Packet holds (NULL
// when nothing is left to drop).
BOOLEAN Ip4IpSecInbound(IP4_NIC_SERVICE *Service, NET_BUFFER **Packet, UINT32 LinkFlags) {
  if (!mIpSec2Installed) {
    return TRUE;
  }
  IP4_HEAD *Head = (*Packet)->Ip.Ip4;
  // The low nibble counts 4-byte words: 0x46 gives 6 * 4 - 20 = 4 option bytes, 0x45 gives none.
  UINT32 OptionLen = (Head->VerIhl & 0x0F) * 4u - IP4_MIN_HEADLEN;
  const UINT8 *Options = OptionLen != 0 ? reinterpret_cast<const UINT8 *>(Head) + IP4_MIN_HEADLEN : NULL;
  if (EFI_ERROR(Ip4IpSecRun(Service, Head, Packet, &Options, &OptionLen, Ip4IpSecDirection::Inbound, NULL))) {
    return FALSE;
  }
  if (!MemIsAllZero(Head, IP4_MIN_HEADLEN)) {
    return TRUE;
  }
  return (*Packet)->TotalSize >= IP4_MIN_HEADLEN &&
         Ip4PacketCheck(&Service->Reassembly, Packet, LinkFlags, HostCastOf, Service) == EFI_SUCCESS;
}

}  // namespace

INTN Ip4LinkCast(IP4_ADDR Address, IP4_LINK_IF *Interface) {
  if (Address == Interface->Address) {
    return IP4_LOCAL_HOST;
  }
  if (Address == Interface->SubnetBroadcast) {
    return IP4_SUBNET_BROADCAST;
  }
  if (Address == Interface->NetBroadcast) {
    return IP4_NET_BROADCAST;
  }
  return IP4_NOT_FOR_US;
}

IP4_LINK_IF *Ip4LinkOfSubnet(IP4_NIC_SERVICE *Service, IP4_ADDR Address) {
  for (LIST_LINK *Link = GetFirstNode(&Service->Interfaces); !NodeIsListHead(&Service->Interfaces, Link);
       Link = GetNodeAfter(&Service->Interfaces, Link)) {
    IP4_LINK_IF *Interface = InterfaceOfLink(Link);
    if (Interface->Configured && ((Interface->Address ^ Address) & Interface->SubnetMask) == 0) {
      return Interface;
    }
  }
  return NULL;
}

// Starts from promiscuous or not-for-us and returns the first interface class that beats it. An
// interface is passed over when Src is one of its broadcast addresses, since no host sends from
// those.
INTN Ip4HostCast(IP4_NIC_SERVICE *Service, IP4_ADDR Dst, IP4_ADDR Src) {
  INTN Value = Service->MnpConfig.EnablePromiscuousReceive ? IP4_PROMISCUOUS : IP4_NOT_FOR_US;
  for (LIST_LINK *Link = GetFirstNode(&Service->Interfaces); !NodeIsListHead(&Service->Interfaces, Link);
       Link = GetNodeAfter(&Service->Interfaces, Link)) {
    IP4_LINK_IF *Interface = InterfaceOfLink(Link);
    if (!Interface->Configured) {
      continue;
    }
    INTN Class = Ip4LinkCast(Dst, Interface);
    if (Ip4LinkCast(Src, Interface) <= IP4_MULTICAST && Class > Value) {
      return Class;
    }
  }
  // The limited broadcast names no subnet, so the source decides: it must lie in a configured
  // subnet and not be a broadcast address there.
  if (Dst == IP4_ALLONE_ADDRESS) {
    IP4_LINK_IF *Interface = Ip4LinkOfSubnet(Service, Src);
    if (Interface != NULL && Ip4LinkCast(Src, Interface) <= IP4_MULTICAST) {
      return IP4_LOCAL_BROADCAST;
    }
  } else if ((Dst & 0xF0000000u) == 0xE0000000u && Ip4GroupFind(&Service->McastState, Dst) != NULL) {
    return IP4_MULTICAST;
  }
  return Value;
}

EFI_STATUS Ip4Send(IP4_NIC_SERVICE *Service, IP4_CHILD *IpInstance, NET_BUFFER **Packet, IP4_HEAD *Head,
                   const UINT8 *Options, UINT32 OptionLen, IP4_ADDR Gateway, IP4_FRAME_CALLBACK CallBack,
                   VOID *Context) {
  IP4_LINK_IF *Interface =
      IpInstance != NULL ? IpInstance->Interface : SystemInterface(Service, Head->Dst, Head->Src);
  if (Interface == NULL) {
    return EFI_NO_MAPPING;
  }
  if (IpInstance == NULL && Head->Src == 0) {
    Head->Src = Interface->Address;
  }
  BOOLEAN RawData = IpInstance != NULL && IpInstance->ConfigData.RawData;
  // For raw data the version, header length and identification stay as the caller set them.
  // Otherwise options are rounded up to whole words: 5 option bytes become 8, giving 0x40 | 28 / 4
  // = 0x47.
  if (!RawData) {
    Head->VerIhl = static_cast<UINT8>(0x40 | ((IP4_MIN_HEADLEN + ((OptionLen + 3) & ~3u)) / 4));
    Head->Id = mIp4NextId++;
  }
  IP4_ADDR NextHop = 0;
  // Classes above IP4_LOCAL_BROADCAST are the subnet and net broadcasts, which go to all-ones like
  // the limited broadcast. These and multicast are settled first, so neither Gateway nor a route
  // can divert them.
  if (Head->Dst == IP4_ALLONE_ADDRESS || Ip4LinkCast(Head->Dst, Interface) > IP4_LOCAL_BROADCAST) {
    NextHop = IP4_ALLONE_ADDRESS;
  } else if ((Head->Dst & 0xF0000000u) == 0xE0000000u) {
    NextHop = Head->Dst;
  } else if (Gateway != 0) {
    NextHop = Gateway;
  } else {
    IP4_ROUTE_HINT *Hint = NULL;
    if (IpInstance != NULL && IpInstance->Routes != NULL) {
      // AlwaysTry is FALSE so that a child with a /32 mask does not settle for the destination
      // itself before the service's default routes are tried.
      Hint = Ip4RouteLookup(IpInstance->Routes, Head->Dst, Head->Src, Interface->SubnetMask, /* AlwaysTry */ FALSE);
    }
    if (Hint == NULL) {
      Hint = Ip4RouteLookup(Service->DefaultRoutes, Head->Dst, Head->Src, Interface->SubnetMask, /* AlwaysTry */ TRUE);
    }
    if (Hint != NULL) {
      NextHop = Hint->NextHop;
      Ip4RouteHintFree(Hint);
    } else if (IpInstance == NULL && ((Interface->Address ^ Head->Dst) & Interface->SubnetMask) == 0) {
      // A child's own address has its subnet route in the child's table
      // only; a peer on that subnet is reached directly.
      NextHop = Head->Dst;
    } else {
      return EFI_NOT_FOUND;
    }
  }
  // IPsec may change the packet and the options, so it runs before the size test and the
  // fragmentation, which must measure what really goes out.
  if (mIpSec2Installed) {
    EFI_STATUS Status = Ip4IpSecRun(Service, Head, Packet, &Options, &OptionLen, Ip4IpSecDirection::Outbound,
                                    IpInstance != NULL ? static_cast<IP4_TX_WRAP *>(Context) : NULL);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Raw data is refused rather than fragmented. The 20 header bytes cancel out, so MaxPacketSize
  // limits padded options plus payload: with 1480 and 4 option bytes, 1476 payload bytes pass and
  // 1477 fail.
  if (RawData && static_cast<UINT64>(Service->MaxPacketSize) + IP4_MIN_HEADLEN <
                     static_cast<UINT64>((*Packet)->TotalSize) + IP4_MIN_HEADLEN + ((OptionLen + 3) & ~3u)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return Ip4SendToHop(Interface, Service, IpInstance, *Packet, Head, Options, OptionLen, NextHop,
                      Service->MaxPacketSize, CallBack, Context);
}

EFI_STATUS Ip4SystemSend(IP4_NIC_SERVICE *Service, NET_BUFFER *Packet, IP4_HEAD *Head, const UINT8 *Options,
                         UINT32 OptionLen) {
  // IPsec may put another packet in its place; whichever it is, it is
  // released here when the send fails.
  EFI_STATUS Status =
      Ip4Send(Service, /* IpInstance */ NULL, &Packet, Head, Options, OptionLen, /* Gateway */ 0, Ip4TxSentBySystem, NULL);
  if (EFI_ERROR(Status)) {
    NetBufRelease(Packet);
  }
  return Status;
}

VOID Ip4FrameAccept(IP4_CHILD *IpInstance, NET_BUFFER *Packet, EFI_STATUS IoStatus, UINT32 LinkFlags,
                    VOID *Context) {
  IP4_NIC_SERVICE *Service = static_cast<IP4_NIC_SERVICE *>(Context);
  if (EFI_ERROR(IoStatus) || Service->Destroying) {
    if (Packet != NULL) {
      NetBufRelease(Packet);
    }
    return;
  }
  // Each test relies on the one before: the length covers the header that Ip4PacketCheck reads,
  // and IPsec sees only checked datagrams. When one fails, a Packet still set is released at the
  // end.
  if (Packet != NULL && Packet->TotalSize >= IP4_MIN_HEADLEN &&
      Ip4PacketCheck(&Service->Reassembly, &Packet, LinkFlags, HostCastOf, Service) == EFI_SUCCESS &&
      Ip4IpSecInbound(Service, &Packet, LinkFlags)) {
    ASSERT_TEXT(Packet != NULL, "Packet != ((void *) 0)");
    switch (Packet->Ip.Ip4->Protocol) {
      case IP4_PROTO_ICMP:
        Ip4IcmpHandle(Service, &Packet);
        break;
      case IP4_PROTO_IGMP:
        Ip4IgmpInput(&Service->McastState, Packet);
        break;
      default: {
        UINT32 OptionLen = (Packet->Ip.Ip4->VerIhl & 0x0F) * 4u - IP4_MIN_HEADLEN;
        const UINT8 *Options = reinterpret_cast<const UINT8 *>(Packet->Ip.Ip4) + IP4_MIN_HEADLEN;
        // Ip4Demux becomes the owner, so Packet is cleared first and the release at the end passes
        // it by. Options points into the packet's header.
        NET_BUFFER *Taken = Packet;
        Packet = NULL;
        Ip4Demux(Service, Taken, OptionLen != 0 ? Options : NULL, OptionLen);
        break;
      }
    }
  }
  NetDpcDispatch();
  if (Service->DefaultLink != NULL) {
    Ip4LinkStartReceive(Service->DefaultLink, Ip4FrameAccept, Service);
  }
  if (Packet != NULL) {
    NetBufRelease(Packet);
  }
}

// Matches the sender callback that Ip4IgmpTicking takes. Ip4SystemSend owns the message from the
// call on, so a failed send needs no release here.
EFI_STATUS Ip4IgmpSend(VOID *Context, IP4_ADDR Dst, UINT8 Type, IP4_ADDR Group) {
  IP4_NIC_SERVICE *Service = static_cast<IP4_NIC_SERVICE *>(Context);
  NET_BUFFER *Packet = Ip4IgmpMessage(Type, Group);
  if (Packet == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  IP4_HEAD Head = {};
  Head.Ttl = 1;
  Head.Protocol = IP4_PROTO_IGMP;
  Head.Dst = Dst;
  return Ip4SystemSend(Service, Packet, &Head, mRouteAlertOption, sizeof(mRouteAlertOption));
}

VOID Ip4ServiceSecondTick(IP4_NIC_SERVICE *Service) {
  Ip4AssemblyTableTick(&Service->Reassembly);
  for (LIST_LINK *Link = GetFirstNode(&Service->Children); !NodeIsListHead(&Service->Children, Link);
       Link = GetNodeAfter(&Service->Children, Link)) {
    // The next node is read after this call, so a tick must leave its child linked in the list.
    Ip4ChildSecondTick(BASE_CR(Link, IP4_CHILD, Link));
  }
  Ip4IgmpTicking(&Service->McastState, Ip4IgmpSend, Service);
}
