// The IPv4 interface layer: frames out through the managed network with
// the next hop's MAC (broadcast, multicast mapping, or ARP with one wait
// record per unresolved next hop), the one receive request, and cancels by
// predicate.
//
//   Ip4LinkSend --(ARP pending)--> ArpQues: IP4_ARP_WAIT --Frames--> IP4_FRAME_TX ...
//        \                                   | ResolvedEvent (TPL_NOTIFY)
//         \--(MAC known)--> SentFrames       v  -> deferred Ip4ArpWaitRun
//                             | token event (TPL_NOTIFY) -> deferred Ip4LinkSentRun
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DpcLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "Ip4If.h"

namespace {

// Carries IPv4 packets between a network interface and the managed network. A send gets a token
// that waits on the interface's SentFrames list or on the frame list of an ARP wait record, and
// ends in its callback or in an error returned to the sender. Event handlers run at TPL_NOTIFY and
// only queue deferred calls; those do the list work, call the owner back and release the records.
// Receiving keeps at most one request, which must be started anew after each frame. An interface
// needs Ip4LinkSetAddress before it can send, and freeing it first cancels what is outstanding.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

IP4_FRAME_TX *Ip4FrameOfLink(LIST_LINK *Entry) { return BASE_CR(Entry, IP4_FRAME_TX, Link); }
IP4_ARP_WAIT *Ip4ArpWaitOfLink(LIST_LINK *Entry) { return BASE_CR(Entry, IP4_ARP_WAIT, Link); }

VOID EFIAPI Ip4LinkSentRun(VOID *Context);
VOID EFIAPI Ip4LinkRxRun(VOID *Context);
VOID EFIAPI Ip4ArpWaitRun(VOID *Context);

VOID EFIAPI Ip4LinkSentNotify(EFI_EVENT Event, VOID *Context) { NetDpcQueue(Ip4LinkSentRun, Context); }
VOID EFIAPI Ip4LinkRxNotify(EFI_EVENT Event, VOID *Context) { NetDpcQueue(Ip4LinkRxRun, Context); }
VOID EFIAPI Ip4ArpWaitNotify(EFI_EVENT Event, VOID *Context) { NetDpcQueue(Ip4ArpWaitRun, Context); }

// The token must be off its list before this. Only its event and memory go; the packet is left to
// its owner.
VOID Ip4FrameTxFree(IP4_FRAME_TX *Token) {
  ASSERT(Token->Signature == IP4_FRAME_TX_SIGNATURE);
  gBS->CloseEvent(Token->MnpToken.Event);
  PoolFree(Token);
}

// A token for Packet, its fragment table filled; NULL when it cannot be
// made (or the packet has more pieces than a transmit can carry).
IP4_FRAME_TX *Ip4FrameTxNew(IP4_LINK_IF *Interface, IP4_CHILD *IpInstance, NET_BUFFER *Packet,
                            IP4_FRAME_CALLBACK CallBack, VOID *Context, IP4_NIC_SERVICE *Service) {
  UINT32 Count = Packet->BlockOpNum;
  // The count must fit the 16-bit FragmentCount, and zero would wrap the size worked out below, so
  // both are refused.
  if (Count == 0 || Count > MAX_UINT16) {
    return NULL;
  }
  // The record already holds one table entry, so a packet of 3 blocks adds space for 2 more.
  UINTN Size = sizeof(IP4_FRAME_TX) + (Count - 1) * sizeof(EFI_MANAGED_NETWORK_FRAGMENT_DATA);
  IP4_FRAME_TX *Token = static_cast<IP4_FRAME_TX *>(PoolAllocZero(Size));
  if (Token == NULL) {
    return NULL;
  }
  Token->Signature = IP4_FRAME_TX_SIGNATURE;
  InitEmptyList(&Token->Link);
  Token->Interface = Interface;
  Token->Service = Service;
  Token->IpInstance = IpInstance;
  Token->CallBack = CallBack;
  Token->Packet = Packet;
  Token->Context = Context;
  MemCopy(&Token->SourceMac, &Interface->Mac, sizeof(EFI_MAC_ADDRESS));
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ip4LinkSentNotify, Token, &Token->MnpToken.Event))) {
    PoolFree(Token);
    return NULL;
  }
  Token->MnpToken.Status = EFI_NOT_READY;
  Token->MnpToken.Packet.TxData = &Token->MnpTxData;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA &Tx = Token->MnpTxData;
  Tx.DestinationAddress = &Token->DestMac;
  Tx.SourceAddress = &Token->SourceMac;
  Tx.ProtocolType = 0x0800;
  Tx.DataLength = Packet->TotalSize;
  // With no header in the fragments, the managed network builds the media header from the
  // addresses and type given here.
  Tx.HeaderLength = 0;
  UINT32 Filled = Count;
  // The table is filled through a cast to NET_FRAGMENT, so the two record types must have the same
  // size.
  static_assert(sizeof(NET_FRAGMENT) == sizeof(EFI_MANAGED_NETWORK_FRAGMENT_DATA));
  NetBufToFragments(Packet, reinterpret_cast<NET_FRAGMENT *>(Tx.FragmentTable), &Filled);
  Tx.FragmentCount = (UINT16)Filled;
  return Token;
}

// Ends a wait record that is already off the ArpQues list. Frames still on it are completed with
// IoStatus and freed; after a successful resolution none are left by now.
VOID Ip4ArpWaitFree(IP4_ARP_WAIT *ArpQue, EFI_STATUS IoStatus) {
  ASSERT(ArpQue->Signature == IP4_FRAME_ARP_SIGNATURE);
  while (!IsListEmpty(&ArpQue->Frames)) {
    IP4_FRAME_TX *Token = Ip4FrameOfLink(ArpQue->Frames.ForwardLink);
    UnlinkListEntry(&Token->Link);
    Token->CallBack(Token->IpInstance, Token->Packet, IoStatus, 0, Token->Context);
    Ip4FrameTxFree(Token);
  }
  gBS->CloseEvent(ArpQue->ResolvedEvent);
  PoolFree(ArpQue);
}

// Makes an empty record that the caller links. ARP is given its event and MAC buffer, so the
// record must outlive the request.
IP4_ARP_WAIT *Ip4ArpWaitNew(IP4_LINK_IF *Interface, IP4_ADDR NextHopNet) {
  IP4_ARP_WAIT *ArpQue = static_cast<IP4_ARP_WAIT *>(PoolAllocZero(sizeof(IP4_ARP_WAIT)));
  if (ArpQue == NULL) {
    return NULL;
  }
  ArpQue->Signature = IP4_FRAME_ARP_SIGNATURE;
  InitEmptyList(&ArpQue->Link);
  InitEmptyList(&ArpQue->Frames);
  ArpQue->Interface = Interface;
  ArpQue->Ip = NextHopNet;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ip4ArpWaitNotify, ArpQue, &ArpQue->ResolvedEvent))) {
    PoolFree(ArpQue);
    return NULL;
  }
  return ArpQue;
}

// NextHopNet must be in network byte order, as the records store it; a host-order address would
// miss the record and start a second request.
IP4_ARP_WAIT *Ip4ArpWaitFind(IP4_LINK_IF *Interface, IP4_ADDR NextHopNet) {
  for (LIST_LINK *Entry = Interface->ArpQues.ForwardLink; Entry != &Interface->ArpQues;
       Entry = Entry->ForwardLink) {
    IP4_ARP_WAIT *ArpQue = Ip4ArpWaitOfLink(Entry);
    if (ArpQue->Ip == NextHopNet) {
      return ArpQue;
    }
  }
  return NULL;
}

// Completes a frame that the managed network has finished with, passing on the status left in the
// token. The token must be on a list, normally SentFrames, for the unlink to work.
VOID EFIAPI Ip4LinkSentRun(VOID *Context) {
  IP4_FRAME_TX *Token = static_cast<IP4_FRAME_TX *>(Context);
  ASSERT(Token->Signature == IP4_FRAME_TX_SIGNATURE);
  UnlinkListEntry(&Token->Link);
  Token->CallBack(Token->IpInstance, Token->Packet, Token->MnpToken.Status, 0, Token->Context);
  Ip4FrameTxFree(Token);
}

// Takes Token off whatever list it is on and hands it to the managed
// network; a failure completes it through its callback.
VOID Ip4LinkTransmitQueued(IP4_LINK_IF *Interface, IP4_FRAME_TX *Token) {
  // The caller has already unlinked Token; this only puts it on SentFrames. It goes there before
  // Transmit, since the completion may run before that call returns and will unlink it.
  LinkAtListBack(&Interface->SentFrames, &Token->Link);
  EFI_STATUS Status = Interface->Mnp->Transmit(Interface->Mnp, &Token->MnpToken);
  if (EFI_ERROR(Status)) {
    UnlinkListEntry(&Token->Link);
    Token->CallBack(Token->IpInstance, Token->Packet, Status, 0, Token->Context);
    Ip4FrameTxFree(Token);
  }
}

// Runs once the ARP request has ended, and takes the record off ArpQues first so that new sends to
// the hop start a fresh request. The MAC buffer tells the outcome: zeroed at creation, it holds a
// non-zero address only if the hop was resolved. Unresolved frames fail unless the interface has
// an all-ones mask.
VOID EFIAPI Ip4ArpWaitRun(VOID *Context) {
  IP4_ARP_WAIT *ArpQue = static_cast<IP4_ARP_WAIT *>(Context);
  ASSERT(ArpQue->Signature == IP4_FRAME_ARP_SIGNATURE);
  IP4_LINK_IF *Interface = ArpQue->Interface;
  UnlinkListEntry(&ArpQue->Link);
  InitEmptyList(&ArpQue->Link);

  if (!MemIsAllZero(&ArpQue->Mac, Interface->HwAddrLen)) {
    while (!IsListEmpty(&ArpQue->Frames)) {
      IP4_FRAME_TX *Token = Ip4FrameOfLink(ArpQue->Frames.ForwardLink);
      UnlinkListEntry(&Token->Link);
      MemCopy(&Token->DestMac, &ArpQue->Mac, sizeof(EFI_MAC_ADDRESS));
      Ip4LinkTransmitQueued(Interface, Token);
    }
    Ip4ArpWaitFree(ArpQue, EFI_SUCCESS);
    return;
  }

  if (Interface->SubnetMask != IP4_ALLONE_ADDRESS) {
    Ip4ArpWaitFree(ArpQue, EFI_NO_MAPPING);
    return;
  }

  // No on-link subnet: a next hop that does not answer may still be
  // reached through the gateway of the route the packet was sent by.
  IP4_ADDR Unresolved = NetByteSwap32(ArpQue->Ip);
  EFI_STATUS Left = EFI_SUCCESS;
  while (!IsListEmpty(&ArpQue->Frames)) {
    IP4_FRAME_TX *Token = Ip4FrameOfLink(ArpQue->Frames.ForwardLink);
    ASSERT_TEXT(Token->Interface->SubnetMask == IP4_ALLONE_ADDRESS, "Token->Interface->SubnetMask == 0xFFFFFFFFu");
    UnlinkListEntry(&Token->Link);
    InitEmptyList(&Token->Link);
    IP4_ROUTE_HINT *Hint = NULL;
    if (Token->IpInstance != NULL && Token->IpInstance->Routes != NULL) {
      Hint = Ip4RouteCacheFind(Token->IpInstance->Routes, Unresolved, Interface->Address);
    }
    if (Hint == NULL && Token->Service != NULL && Token->Service->DefaultRoutes != NULL) {
      Hint = Ip4RouteCacheFind(Token->Service->DefaultRoutes, Unresolved, Interface->Address);
    }
    BOOLEAN Sent = FALSE;
    // A gateway equal to the hop that just failed would only repeat the same ARP request, so it
    // counts as no way out.
    if (Hint != NULL && Hint->Route != NULL && Hint->Route->Gateway != Unresolved) {
      Hint->NextHop = Hint->Route->Gateway;
      Sent = !EFI_ERROR(Ip4LinkSend(Interface, Token->IpInstance, Token->Packet, Hint->Route->Gateway,
                                    Token->CallBack, Token->Context, Token->Service));
    }
    if (Hint != NULL) {
      Ip4RouteHintFree(Hint);
    }
    // Ip4LinkSend does not call back when it fails, so the callback is made here; the frames
    // behind this one are failed by Ip4ArpWaitFree with Left.
    if (!Sent) {
      Token->CallBack(Token->IpInstance, Token->Packet, EFI_NO_MAPPING, 0, Token->Context);
      Ip4FrameTxFree(Token);
      Left = EFI_NO_MAPPING;
      break;
    }
    // The frame lives on in the token of its new send.
    Ip4FrameTxFree(Token);
  }
  Ip4ArpWaitFree(ArpQue, Left);
}

// Given to NetBufFromFragments as the packet's release routine, so the receive buffer and the
// token are held as long as the packet is. Signalling RecycleEvent earlier would let the managed
// network reuse the buffer under its reader.
VOID EFIAPI Ip4LinkRxRecycle(VOID *Context) {
  IP4_FRAME_RX *Token = static_cast<IP4_FRAME_RX *>(Context);
  ASSERT(Token->Signature == IP4_FRAME_RX_SIGNATURE);
  gBS->SignalEvent(Token->MnpToken.Packet.RxData->RecycleEvent);
  gBS->CloseEvent(Token->MnpToken.Event);
  PoolFree(Token);
}

VOID Ip4FrameRxFree(IP4_FRAME_RX *Token) {
  gBS->CloseEvent(Token->MnpToken.Event);
  PoolFree(Token);
}

// RxRequest is cleared first, so that the callback may start the next request with
// Ip4LinkStartReceive. On failure the callback gets a NULL packet and an error; on success it gets
// the packet and its link flags, and the token then lives until the packet is released.
VOID EFIAPI Ip4LinkRxRun(VOID *Context) {
  IP4_FRAME_RX *Token = static_cast<IP4_FRAME_RX *>(Context);
  ASSERT(Token->Signature == IP4_FRAME_RX_SIGNATURE);
  IP4_LINK_IF *Interface = Token->Interface;
  Interface->RxRequest = NULL;
  EFI_MANAGED_NETWORK_RECEIVE_DATA *RxData = Token->MnpToken.Packet.RxData;
  EFI_STATUS Status = Token->MnpToken.Status;
  if (EFI_ERROR(Status) || RxData == NULL) {
    // A good status without data is turned into EFI_ABORTED, so that a NULL packet does not arrive
    // with success.
    Token->CallBack(Token->IpInstance, NULL, EFI_ERROR(Status) ? Status : EFI_ABORTED, 0, Token->Context);
    Ip4FrameRxFree(Token);
    return;
  }
  NET_FRAGMENT Fragment = {RxData->DataLength, static_cast<UINT8 *>(RxData->PacketData)};
  NET_BUFFER *Packet = RxData->PacketData != NULL
                           ? NetBufFromFragments(&Fragment, 1, 0, 60, Ip4LinkRxRecycle, Token)
                           : NULL;
  if (Packet == NULL) {
    gBS->SignalEvent(RxData->RecycleEvent);
    Token->CallBack(Token->IpInstance, NULL, EFI_OUT_OF_RESOURCES, 0, Token->Context);
    Ip4FrameRxFree(Token);
    return;
  }
  UINT32 Flags = (RxData->BroadcastFlag ? IP4_LINK_BROADCAST : 0) | (RxData->MulticastFlag ? IP4_LINK_MULTICAST : 0) |
                 (RxData->PromiscuousFlag ? IP4_LINK_PROMISC : 0);
  Token->CallBack(Token->IpInstance, Packet, EFI_SUCCESS, Flags, Token->Context);
}

// Does nothing without an ARP child, so it can be called repeatedly. The protocol is closed before
// the child is destroyed, as ARP's uninstall would otherwise try to disconnect this driver.
VOID Ip4ArpChildClose(IP4_LINK_IF *Interface) {
  if (Interface->ArpHandle == NULL) {
    return;
  }
  gBS->CloseProtocol(Interface->ArpHandle, G(gEfiArpProtocolGuid), Interface->Image, Interface->Controller);
  NetDestroyChild(Interface->Controller, Interface->Image, &gEfiArpServiceBindingProtocolGuid, Interface->ArpHandle);
  Interface->ArpHandle = NULL;
  Interface->Arp = NULL;
}

}  // namespace

// A NULL Context matches the frames that were sent without a child; Ip4LinkFree relies on this for
// its last cancel.
BOOLEAN Ip4FrameOfChild(IP4_FRAME_TX *Frame, VOID *Context) { return Frame->IpInstance == Context; }

BOOLEAN Ip4FrameOfPacket(IP4_FRAME_TX *Frame, VOID *Context) {
  return Frame->Packet == Context || Frame->Context == Context;
}

// Makes an interface with one reference, no address and no ARP child. Configured stays FALSE until
// Ip4LinkSetAddress, and Ip4LinkSend asserts on it. The link starts out pointing to itself, which
// is how Ip4LinkFree tells whether the interface is on a list.
IP4_LINK_IF *Ip4LinkCreate(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, EFI_HANDLE Controller, EFI_HANDLE Image) {
  if (Mnp == NULL) {
    return NULL;
  }
  IP4_LINK_IF *Interface = static_cast<IP4_LINK_IF *>(PoolAllocZero(sizeof(IP4_LINK_IF)));
  if (Interface == NULL) {
    return NULL;
  }
  Interface->Signature = IP4_INTERFACE_SIGNATURE;
  InitEmptyList(&Interface->Link);
  Interface->RefCnt = 1;
  Interface->Controller = Controller;
  Interface->Image = Image;
  Interface->Mnp = Mnp;
  InitEmptyList(&Interface->ArpQues);
  InitEmptyList(&Interface->SentFrames);
  InitEmptyList(&Interface->IpInstances);
  EFI_SIMPLE_NETWORK_MODE Mode;
  EFI_STATUS Status = Mnp->GetModeData(Mnp, NULL, &Mode);
  if (EFI_ERROR(Status)) {
    PoolFree(Interface);
    return NULL;
  }
  // The mode's address length is the adapter's word; it is kept to what a
  // MAC address record holds.
  if (Mode.HwAddressSize == 0 || Mode.HwAddressSize > sizeof(EFI_MAC_ADDRESS)) {
    PoolFree(Interface);
    return NULL;
  }
  MemCopy(&Interface->Mac, &Mode.CurrentAddress, sizeof(EFI_MAC_ADDRESS));
  MemCopy(&Interface->BroadcastMac, &Mode.BroadcastAddress, sizeof(EFI_MAC_ADDRESS));
  // Ip4ArpWaitRun tests this many bytes of a MAC, so the check above keeps that inside the record.
  Interface->HwAddrLen = Mode.HwAddressSize;
  return Interface;
}

// Replaces the address and rebuilds the ARP child for it. The old child goes first, as its station
// address no longer holds. Address 0 gets none, which leaves the interface able to send only to
// broadcast and multicast hops.
EFI_STATUS Ip4LinkSetAddress(IP4_LINK_IF *Interface, IP4_ADDR Address, IP4_ADDR SubnetMask) {
  ASSERT(Interface->Signature == IP4_INTERFACE_SIGNATURE);
  Interface->Address = Address;
  Interface->SubnetMask = SubnetMask;
  Interface->SubnetBroadcast = Address | ~SubnetMask;
  Interface->NetBroadcast = Interface->SubnetBroadcast;
  Ip4ArpChildClose(Interface);
  if (Address == 0) {
    Interface->Configured = TRUE;
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = NetCreateChild(Interface->Controller, Interface->Image, &gEfiArpServiceBindingProtocolGuid,
                                     &Interface->ArpHandle);
  if (EFI_ERROR(Status)) {
    Interface->ArpHandle = NULL;
    return Status;
  }
  Status = gBS->OpenProtocol(Interface->ArpHandle, G(gEfiArpProtocolGuid), (VOID **)&Interface->Arp, Interface->Image,
                             Interface->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    NetDestroyChild(Interface->Controller, Interface->Image, &gEfiArpServiceBindingProtocolGuid, Interface->ArpHandle);
    Interface->ArpHandle = NULL;
    Interface->Arp = NULL;
    return Status;
  }
  IP4_ADDR Station = NetByteSwap32(Address);
  EFI_ARP_CONFIG_DATA Config;
  Config.SwAddressType = 0x0800;
  Config.SwAddressLength = 4;
  Config.StationAddress = &Station;
  Config.EntryTimeOut = 0;
  Config.RetryCount = 0;
  Config.RetryTimeOut = 0;
  Status = Interface->Arp->Configure(Interface->Arp, &Config);
  if (EFI_ERROR(Status)) {
    Ip4ArpChildClose(Interface);
    return Status;
  }
  Interface->Configured = TRUE;
  return EFI_SUCCESS;
}

// Posts the single receive request. A second call while one is out returns EFI_ALREADY_STARTED and
// changes nothing, so the first callback and context remain in force.
EFI_STATUS Ip4LinkStartReceive(IP4_LINK_IF *Interface, IP4_FRAME_CALLBACK CallBack, VOID *Context) {
  ASSERT(Interface->Signature == IP4_INTERFACE_SIGNATURE);
  if (Interface->RxRequest != NULL) {
    return EFI_ALREADY_STARTED;
  }
  IP4_FRAME_RX *Token = static_cast<IP4_FRAME_RX *>(PoolAllocZero(sizeof(IP4_FRAME_RX)));
  if (Token == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Token->Signature = IP4_FRAME_RX_SIGNATURE;
  Token->Interface = Interface;
  Token->IpInstance = NULL;
  Token->CallBack = CallBack;
  Token->Context = Context;
  Token->MnpToken.Status = EFI_NOT_READY;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ip4LinkRxNotify, Token, &Token->MnpToken.Event))) {
    PoolFree(Token);
    return EFI_OUT_OF_RESOURCES;
  }
  // Set before Receive, because a completion that runs inside the call clears it again; setting it
  // afterwards would leave a pointer to a finished token.
  Interface->RxRequest = Token;
  EFI_STATUS Status = Interface->Mnp->Receive(Interface->Mnp, &Token->MnpToken);
  if (EFI_ERROR(Status)) {
    Interface->RxRequest = NULL;
    Ip4FrameRxFree(Token);
    return Status;
  }
  return EFI_SUCCESS;
}

// Does not free the token: the cancel completes it through its event, and Ip4LinkRxRun frees it
// after calling back with the error. The interface must still exist at that point.
VOID Ip4LinkStopReceive(IP4_LINK_IF *Interface) {
  if (Interface->RxRequest == NULL) {
    return;
  }
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  IP4_FRAME_RX *Token = Interface->RxRequest;
  Interface->RxRequest = NULL;
  Interface->Mnp->Cancel(Interface->Mnp, &Token->MnpToken);
  gBS->RestoreTPL(OldTpl);
}

// NextHop is in host byte order. EFI_SUCCESS means the frame was accepted and its result comes
// through CallBack; with an error CallBack is not called and the packet is still the caller's.
// Ip4ArpWaitRun depends on that split to report each frame once.
EFI_STATUS Ip4LinkSend(IP4_LINK_IF *Interface, IP4_CHILD *IpInstance, NET_BUFFER *Packet, IP4_ADDR NextHop,
                       IP4_FRAME_CALLBACK CallBack, VOID *Context, IP4_NIC_SERVICE *Service) {
  ASSERT(Interface->Configured);
  IP4_FRAME_TX *Token = Ip4FrameTxNew(Interface, IpInstance, Packet, CallBack, Context, Service);
  if (Token == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (NextHop == IP4_ALLONE_ADDRESS) {
    MemCopy(&Token->DestMac, &Interface->BroadcastMac, sizeof(EFI_MAC_ADDRESS));
  } else if ((NextHop & 0xF0000000u) == 0xE0000000u) {
    EFI_IP_ADDRESS Group;
    MemZero(&Group, sizeof(Group));
    Group.v4 = NetIp4ToBytes(NextHop);
    Status = Interface->Mnp->McastIpToMac(Interface->Mnp, FALSE, &Group, &Token->DestMac);
  } else if (Interface->Arp == NULL) {
    Status = EFI_NO_MAPPING;
  } else {
    IP4_ADDR NextHopNet = NetByteSwap32(NextHop);
    // Without an event this only looks in ARP's cache: a known MAC is returned at once, and
    // EFI_NOT_READY means that a real request is needed.
    Status = Interface->Arp->Request(Interface->Arp, &NextHopNet, NULL, &Token->DestMac);
    if (Status == EFI_NOT_READY) {
      // Frames to one unresolved hop share one request and keep their order.
      IP4_ARP_WAIT *ArpQue = Ip4ArpWaitFind(Interface, NextHopNet);
      if (ArpQue != NULL) {
        LinkAtListBack(&ArpQue->Frames, &Token->Link);
        return EFI_SUCCESS;
      }
      ArpQue = Ip4ArpWaitNew(Interface, NextHopNet);
      if (ArpQue == NULL) {
        Ip4FrameTxFree(Token);
        return EFI_OUT_OF_RESOURCES;
      }
      Status = Interface->Arp->Request(Interface->Arp, &ArpQue->Ip, ArpQue->ResolvedEvent, &ArpQue->Mac);
      if (Status != EFI_SUCCESS && Status != EFI_NOT_READY) {
        gBS->CloseEvent(ArpQue->ResolvedEvent);
        PoolFree(ArpQue);
        Ip4FrameTxFree(Token);
        return Status;
      }
      LinkAtListBack(&ArpQue->Frames, &Token->Link);
      LinkAtListFront(&Interface->ArpQues, &ArpQue->Link);
      return EFI_SUCCESS;
    }
  }
  if (EFI_ERROR(Status)) {
    Ip4FrameTxFree(Token);
    return Status;
  }
  LinkAtListBack(&Interface->SentFrames, &Token->Link);
  Status = Interface->Mnp->Transmit(Interface->Mnp, &Token->MnpToken);
  if (EFI_ERROR(Status)) {
    UnlinkListEntry(&Token->Link);
    Ip4FrameTxFree(Token);
    return Status;
  }
  return EFI_SUCCESS;
}

// Frames picked while waiting for ARP are completed here with IoStatus. Those already with the
// managed network complete through their own event, with the status found in the token. In
// between, ARP requests left without frames are cancelled.
VOID Ip4LinkCancel(IP4_LINK_IF *Interface, EFI_STATUS IoStatus, IP4_FRAME_TO_CANCEL FrameToCancel, VOID *Context) {
  // The lists are walked again from the front after every call out: ARP's
  // and the managed network's cancels may run deferred calls that unlink
  // and free any record, not only the one cancelled. Each record is asked
  // once.
  for (LIST_LINK *Entry = Interface->ArpQues.ForwardLink; Entry != &Interface->ArpQues;
       Entry = Entry->ForwardLink) {
    IP4_ARP_WAIT *ArpQue = Ip4ArpWaitOfLink(Entry);
    for (LIST_LINK *Frame = ArpQue->Frames.ForwardLink, *Next = Frame->ForwardLink; Frame != &ArpQue->Frames;
         Frame = Next, Next = Frame->ForwardLink) {
      IP4_FRAME_TX *Token = Ip4FrameOfLink(Frame);
      if (FrameToCancel(Token, Context)) {
        UnlinkListEntry(Frame);
        Token->CallBack(Token->IpInstance, Token->Packet, IoStatus, 0, Token->Context);
        Ip4FrameTxFree(Token);
      }
    }
  }
  for (BOOLEAN Again = TRUE; Again;) {
    Again = FALSE;
    for (LIST_LINK *Entry = Interface->ArpQues.ForwardLink; Entry != &Interface->ArpQues;
         Entry = Entry->ForwardLink) {
      IP4_ARP_WAIT *ArpQue = Ip4ArpWaitOfLink(Entry);
      if (IsListEmpty(&ArpQue->Frames) && !ArpQue->CancelAsked) {
        // Marked before the call out, since a record still on the list after the restart would
        // otherwise be cancelled over and over.
        ArpQue->CancelAsked = TRUE;
        Interface->Arp->Cancel(Interface->Arp, &ArpQue->Ip, ArpQue->ResolvedEvent);
        Again = TRUE;
        break;
      }
    }
  }
  for (BOOLEAN Again = TRUE; Again;) {
    Again = FALSE;
    for (LIST_LINK *Entry = Interface->SentFrames.ForwardLink; Entry != &Interface->SentFrames;
         Entry = Entry->ForwardLink) {
      IP4_FRAME_TX *Token = Ip4FrameOfLink(Entry);
      if (!Token->CancelAsked && FrameToCancel(Token, Context)) {
        // Set before Cancel, which may free Token; nothing may touch it afterwards.
        Token->CancelAsked = TRUE;
        Interface->Mnp->Cancel(Interface->Mnp, &Token->MnpToken);
        Again = TRUE;
        break;
      }
    }
  }
}

// Drops one reference after cancelling the caller's frames. The last reference also cancels the
// frames that belong to no child, stops receiving and frees the interface; by then the other
// children must have dropped theirs, or the asserts on the empty lists fail.
EFI_STATUS Ip4LinkFree(IP4_LINK_IF *Interface, IP4_CHILD *IpInstance) {
  ASSERT(Interface->Signature == IP4_INTERFACE_SIGNATURE);
  ASSERT(Interface->RefCnt > 0);
  if (Interface->RefCnt <= 0) {
    return EFI_SUCCESS;
  }
  Ip4LinkCancel(Interface, EFI_ABORTED, Ip4FrameOfChild, IpInstance);
  if (--Interface->RefCnt > 0) {
    return EFI_SUCCESS;
  }
  Ip4LinkCancel(Interface, EFI_ABORTED, Ip4FrameOfChild, NULL);
  Ip4LinkStopReceive(Interface);
  ASSERT(IsListEmpty(&Interface->IpInstances));
  ASSERT(IsListEmpty(&Interface->ArpQues));
  ASSERT(IsListEmpty(&Interface->SentFrames));
  // Closed only after the cancels, which still use Arp.
  Ip4ArpChildClose(Interface);
  if (!IsListEmpty(&Interface->Link)) {
    UnlinkListEntry(&Interface->Link);
  }
  PoolFree(Interface);
  return EFI_SUCCESS;
}
