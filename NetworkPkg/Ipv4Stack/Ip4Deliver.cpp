// Received datagrams on their way to the children: each child that takes
// one gets a shared view of it in its waiting list, and each receive token
// gets a waiting packet wrapped as receive data that the user recycles.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "Ip4If.h"
#include "Ip4Impl.h"
#include "Ip4Output.h"
#include "Ip4Receive.h"

namespace {

IP4_CHILD *ChildOfLinkEntry(LIST_LINK *Link) { return BASE_CR(Link, IP4_CHILD, LinkEntry); }
IP4_LINK_IF *InterfaceOfLink(LIST_LINK *Link) { return BASE_CR(Link, IP4_LINK_IF, Link); }
NET_BUFFER *PacketOfList(LIST_LINK *Link) { return BASE_CR(Link, NET_BUFFER, List); }

// The TPL is raised before Held is touched, so no notification at or below the lock's level can
// run while the lock is held. The old level goes through a local first, because OwnerTpl belongs
// to the holder. Taking the lock twice trips the assertion.
VOID LockAcquire(IP4_LOCK &Lock) {
  EFI_TPL Old = gBS->RaiseTPL(Lock.Tpl);
  ASSERT(!Lock.Held);
  Lock.Held = TRUE;
  Lock.OwnerTpl = Old;
}

VOID LockRelease(IP4_LOCK &Lock) {
  ASSERT(Lock.Held);
  // Held is cleared before the TPL drops: RestoreTPL can run pending notifications at once, and
  // Ip4RxRecycle among them asserts that the lock is free.
  Lock.Held = FALSE;
  gBS->RestoreTPL(Lock.OwnerTpl);
}

// Runs when the user signals RecycleSignal, and ends the life of the wrap, its packet and the
// event itself. IpInstance is NULL once Ip4ChildDropWaiting has detached the wrap; there is then
// no list to leave and no lock to take.
VOID EFIAPI Ip4RxRecycle(EFI_EVENT, VOID *Context) {
  IP4_RX_WRAP *Wrap = static_cast<IP4_RX_WRAP *>(Context);
  if (Wrap->IpInstance != NULL) {
    IP4_LOCK &Lock = Wrap->IpInstance->HandedOutLock;
    // Recycling runs at the lock's own level, so the lock cannot be held by
    // anyone it interrupted.
    ASSERT(!Lock.Held);
    LockAcquire(Lock);
    UnlinkListEntry(&Wrap->Link);
    LockRelease(Lock);
  }
  // Holds because Ip4ChildDeliver clones a shared packet before wrapping it, so the user was the
  // sole holder.
  ASSERT_TEXT(!((Wrap->Packet->RefCnt > 1) || (Wrap->Packet->Vector->RefCnt > 1)),
              "!(((Wrap->Packet)->RefCnt > 1) || ((Wrap->Packet)->Vector->RefCnt > 1))");
  NetBufRelease(Wrap->Packet);
  gBS->CloseEvent(Wrap->RxData.RecycleSignal);
  PoolFree(Wrap);
}

// On success the wrap owns Packet. On NULL the caller still owns it, unchanged, and may try again
// later.
IP4_RX_WRAP *Ip4RxWrap(IP4_CHILD *IpInstance, NET_BUFFER *Packet) {
  ASSERT_TEXT(Packet->Ip.Ip4 != NULL, "Packet->Ip.Ip4 != ((void *) 0)");
  ASSERT_TEXT(IpInstance != NULL, "IpInstance != ((void *) 0)");
  // The receive data already has room for one fragment, so only the blocks beyond the first add to
  // the size: 3 blocks add 2 entries, and 0 or 1 add none.
  UINTN Size =
      sizeof(IP4_RX_WRAP) + (Packet->BlockOpNum > 1 ? Packet->BlockOpNum - 1 : 0) * sizeof(EFI_IP4_FRAGMENT_DATA);
  IP4_RX_WRAP *Wrap = static_cast<IP4_RX_WRAP *>(PoolAllocZero(Size));
  if (Wrap == NULL) {
    return NULL;
  }
  InitEmptyList(&Wrap->Link);
  Wrap->IpInstance = IpInstance;
  Wrap->Packet = Packet;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ip4RxRecycle, Wrap, &Wrap->RxData.RecycleSignal))) {
    PoolFree(Wrap);
    return NULL;
  }
  EFI_IP4_RECEIVE_DATA &RxData = Wrap->RxData;
  // For a raw-data child the header is part of the data, so the header and option fields keep the
  // zeros of the allocation. Otherwise an IHL of 6 gives a HeaderLength of 24 and an OptionsLength
  // of 4.
  if (!IpInstance->ConfigData.RawData) {
    IP4_HEAD *Head = Packet->Ip.Ip4;
    RxData.HeaderLength = (Head->VerIhl & 0x0F) * 4u;
    // This changes the packet's own header, so it comes after the last step that can fail: a
    // packet that stays in the waiting list must keep its header in host order.
    Ip4HeadToHost(Head);  // back to the wire's order, in place
    RxData.Header = reinterpret_cast<EFI_IP4_HEADER *>(Head);
    RxData.OptionsLength = RxData.HeaderLength - IP4_MIN_HEADLEN;
    RxData.Options = RxData.OptionsLength == 0 ? NULL : reinterpret_cast<UINT8 *>(Head) + IP4_MIN_HEADLEN;
  }
  RxData.DataLength = Packet->TotalSize;
  RxData.FragmentCount = Packet->BlockOpNum;
  NetBufToFragments(Packet, reinterpret_cast<NET_FRAGMENT *>(RxData.FragmentTable), &RxData.FragmentCount);
  return Wrap;
}

// The protocol a child matches an ICMP error by: that of the datagram the
// error quotes.
BOOLEAN QuotedProtocol(NET_BUFFER *Packet, UINT8 *Protocol) {
  // The ICMP header takes 8 bytes and the quoted IPv4 header at least 20, with the protocol at its
  // offset 9, hence byte 17. A message shorter than 28 bytes yields FALSE and leaves Protocol
  // alone.
  UINT8 Bytes[8 + IP4_MIN_HEADLEN];
  if (NetBufCopyOut(Packet, 0, sizeof(Bytes), Bytes) != sizeof(Bytes)) {
    return FALSE;
  }
  *Protocol = Bytes[8 + 9];
  return TRUE;
}

BOOLEAN InGroups(IP4_CHILD *IpInstance, IP4_ADDR Dst) {
  // Groups are kept as wire-order bytes while Dst is in host order, so Dst is converted once
  // before the comparisons.
  EFI_IPv4_ADDRESS Bytes = NetIp4ToBytes(Dst);
  for (UINT32 Index = 0; Index < IpInstance->GroupCount; Index++) {
    if (MemCompare(&IpInstance->Groups[Index], &Bytes, sizeof(Bytes)) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// Decides by state, then protocol, then cast. A promiscuous child skips the last two tests, but
// must still be configured and have a receive timeout other than 0xFFFFFFFF.
BOOLEAN ChildTakes(IP4_CHILD *IpInstance, IP4_LINK_IF *Interface, NET_BUFFER *Packet, INTN Cast) {
  EFI_IP4_CONFIG_DATA &Config = IpInstance->ConfigData;
  if (IpInstance->State != IP4_STATE_CONFIGED || Config.ReceiveTimeout == 0xFFFFFFFFu) {
    return FALSE;
  }
  if (Config.AcceptPromiscuous) {
    return TRUE;
  }
  IP4_HEAD *Head = Packet->Ip.Ip4;
  UINT8 Protocol = Head->Protocol;
  // A child that did not ask for ICMP can still get errors about its own traffic. With
  // DefaultProtocol 17 and AcceptIcmpErrors set, an error quoting a UDP datagram turns Protocol
  // into 17 and passes the test below.
  if (Protocol == IP4_PROTO_ICMP && !Config.AcceptAnyProtocol && Config.DefaultProtocol != IP4_PROTO_ICMP) {
    if (!Config.AcceptIcmpErrors || IP4_GET_CLIP_INFO(Packet)->Status != EFI_ICMP_ERROR ||
        !QuotedProtocol(Packet, &Protocol)) {
      return FALSE;
    }
  }
  if (!Config.AcceptAnyProtocol && Config.DefaultProtocol != Protocol) {
    return FALSE;
  }
  // This relies on the numeric order of the cast constants: from IP4_LOCAL_BROADCAST upwards,
  // AcceptBroadcast decides. Multicast needs group membership, unless the child has its own
  // address setting and that address is zero.
  if (Cast < IP4_LOCAL_BROADCAST) {
    return Cast != IP4_MULTICAST || (!Config.UseDefaultAddress && Interface->Address == 0) ||
           InGroups(IpInstance, Head->Dst);
  }
  return Config.AcceptBroadcast;
}

// A raw-data child reads the header in front of the data: its own copy
// gets the wire header back in its head room.
NET_BUFFER *RawCopy(NET_BUFFER *Packet, const UINT8 *Options, UINT32 OptionLen) {
  NET_BUFFER *Copy = NetBufClone(Packet, IP4_MAX_HEADLEN);
  if (Copy == NULL) {
    return NULL;
  }
  IP4_HEAD Head = *Packet->Ip.Ip4;
  if (EFI_ERROR(Ip4HeadPrepend(Copy, &Head, Options, OptionLen))) {
    NetBufRelease(Copy);
    return NULL;
  }
  return Copy;
}

// FALSE means no memory for this child's view; the other children are still served. Packet itself
// stays with the caller.
BOOLEAN Enqueue(IP4_CHILD *IpInstance, NET_BUFFER *Packet, const UINT8 *Options, UINT32 OptionLen) {
  NET_BUFFER *Taken = IpInstance->ConfigData.RawData ? RawCopy(Packet, Options, OptionLen) : NetBufShare(Packet);
  if (Taken == NULL) {
    return FALSE;
  }
  UINT32 Timeout = IpInstance->ConfigData.ReceiveTimeout;
  // Microseconds are rounded up to whole seconds, so 1500000 gives 2 and a short timeout such as 1
  // gives 1 rather than 0.
  IP4_GET_CLIP_INFO(Taken)->SecondsLeft = Timeout / 1000000 + (Timeout % 1000000 != 0 ? 1 : 0);
  // A child that never receives must not hold the link's buffers without
  // end: past the cap the oldest packet goes.
  if (IpInstance->WaitingCount >= IP4_CHILD_MAX_WAITING) {
    NET_BUFFER *Oldest = PacketOfList(GetFirstNode(&IpInstance->Waiting));
    UnlinkListEntry(&Oldest->List);
    IpInstance->WaitingCount--;
    NetBufRelease(Oldest);
  }
  LinkAtListBack(&IpInstance->Waiting, &Taken->List);
  IpInstance->WaitingCount++;
  return TRUE;
}

}  // namespace

// Consumes the caller's reference to Packet on every path. The first pass queues views with the
// children that accept the packet, the second matches waiting packets with receive tokens.
// EFI_NOT_FOUND means that no child queued it.
EFI_STATUS Ip4Demux(IP4_NIC_SERVICE *Service, NET_BUFFER *Packet, const UINT8 *Options, UINT32 OptionLen) {
  IP4_PACKET_INFO *Info = IP4_GET_CLIP_INFO(Packet);
  IP4_HEAD *Head = Packet->Ip.Ip4;
  INTN Saved = Info->Cast;
  UINT32 Enqueued = 0;
  for (LIST_LINK *Link = GetFirstNode(&Service->Interfaces); !NodeIsListHead(&Service->Interfaces, Link);
       Link = GetNodeAfter(&Service->Interfaces, Link)) {
    IP4_LINK_IF *Interface = InterfaceOfLink(Link);
    if (!Interface->Configured) {
      continue;
    }
    INTN Cast = Saved;
    // A multicast or local broadcast verdict holds for every interface; any other is worked out
    // again for each one. An interface without an address yet treats the packet as its own.
    if (Cast != IP4_MULTICAST && Cast != IP4_LOCAL_BROADCAST) {
      Cast = Interface->Address == 0 ? IP4_LOCAL_HOST : Ip4LinkCast(Head->Dst, Interface);
      if (Cast == IP4_NOT_FOR_US) {
        if (!Interface->AnyPromiscuous) {
          continue;
        }
        Cast = IP4_PROMISCUOUS;
      }
    }
    Info->Cast = Cast;
    for (LIST_LINK *Child = GetFirstNode(&Interface->IpInstances); !NodeIsListHead(&Interface->IpInstances, Child);
         Child = GetNodeAfter(&Interface->IpInstances, Child)) {
      IP4_CHILD *IpInstance = ChildOfLinkEntry(Child);
      ASSERT(IpInstance->Signature == IP4_CHILD_SIGNATURE);
      if (ChildTakes(IpInstance, Interface, Packet, Cast) && Enqueue(IpInstance, Packet, Options, OptionLen)) {
        Enqueued++;
      }
    }
    Info->Cast = Saved;
  }
  // Released before delivery so that this reference does not make a packet taken by a single child
  // look shared, which would force a copy in Ip4ChildDeliver.
  NetBufRelease(Packet);
  if (Enqueued == 0) {
    return EFI_NOT_FOUND;
  }
  for (LIST_LINK *Link = GetFirstNode(&Service->Interfaces); !NodeIsListHead(&Service->Interfaces, Link);
       Link = GetNodeAfter(&Service->Interfaces, Link)) {
    IP4_LINK_IF *Interface = InterfaceOfLink(Link);
    if (!Interface->Configured) {
      continue;
    }
    for (LIST_LINK *Child = GetFirstNode(&Interface->IpInstances); !NodeIsListHead(&Interface->IpInstances, Child);
         Child = GetNodeAfter(&Interface->IpInstances, Child)) {
      // The result is ignored because a packet that could not be wrapped stays in the child's
      // waiting list for a later call.
      Ip4ChildDeliver(ChildOfLinkEntry(Child));
    }
  }
  return EFI_SUCCESS;
}

// Pairs the oldest waiting packet with the token at the head of RxPending until either runs out.
// When memory runs out, the current packet and token both stay queued.
EFI_STATUS Ip4ChildDeliver(IP4_CHILD *IpInstance) {
  while (!IsListEmpty(&IpInstance->Waiting) && !NetMapIsVacant(&IpInstance->RxPending)) {
    NET_BUFFER *Packet = PacketOfList(GetFirstNode(&IpInstance->Waiting));
    NET_BUFFER *Dup = Packet;
    if (Packet->RefCnt > 1 || Packet->Vector->RefCnt > 1) {
      // The user may change what it is given: shared bytes get a copy, with
      // the header in its own head room.
      BOOLEAN Raw = IpInstance->ConfigData.RawData;
      Dup = NetBufClone(Packet, Raw ? 0 : IP4_MAX_HEADLEN);
      if (Dup == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      if (!Raw) {
        UINT32 HeadLen = (Packet->Ip.Ip4->VerIhl & 0x0F) * 4u;
        // Claiming the head room and cutting it off again leaves the header in the clone's memory
        // but outside its data, so DataLength will not count it. An IHL of at most 15 keeps
        // HeadLen within 60 bytes.
        UINT8 *Room = NetBufClaimSpace(Dup, IP4_MAX_HEADLEN, NET_BUF_HEAD);
        ASSERT_TEXT(Room != NULL, "IpHead != ((void *) 0)");
        MemCopy(Room, Packet->Ip.Ip4, HeadLen);
        Dup->Ip.Ip4 = reinterpret_cast<IP4_HEAD *>(Room);
        NetBufCut(Dup, IP4_MAX_HEADLEN, NET_BUF_HEAD);
      } else {
        Dup->Ip.Ip4 = Packet->Ip.Ip4;
      }
    }
    IP4_RX_WRAP *Wrap = Ip4RxWrap(IpInstance, Dup);
    if (Wrap == NULL) {
      if (Dup != Packet) {
        NetBufRelease(Dup);
      }
      return EFI_OUT_OF_RESOURCES;
    }
    UnlinkListEntry(&Packet->List);
    InitEmptyList(&Packet->List);
    IpInstance->WaitingCount--;
    // The list's reference is dropped if a clone took the packet's place; otherwise it passes to
    // the wrap.
    if (Dup != Packet) {
      NetBufRelease(Packet);
    }
    // The wrap must be in HandedOut before the token's event is signalled, since the user may
    // recycle it straight away and Ip4RxRecycle unlinks it from there.
    LockAcquire(IpInstance->HandedOutLock);
    LinkAtListFront(&IpInstance->HandedOut, &Wrap->Link);
    LockRelease(IpInstance->HandedOutLock);

    EFI_IP4_COMPLETION_TOKEN *Token = static_cast<EFI_IP4_COMPLETION_TOKEN *>(NetMapTakeHead(&IpInstance->RxPending));
    Token->Status = IP4_GET_CLIP_INFO(Dup)->Status;
    Token->Packet.RxData = &Wrap->RxData;
    gBS->SignalEvent(Token->Event);
  }
  return EFI_SUCCESS;
}

// Frees what is still queued and detaches what the user already holds. Receive tokens in RxPending
// are not touched.
VOID Ip4ChildDropWaiting(IP4_CHILD *IpInstance) {
  while (!IsListEmpty(&IpInstance->Waiting)) {
    NET_BUFFER *Packet = PacketOfList(GetFirstNode(&IpInstance->Waiting));
    UnlinkListEntry(&Packet->List);
    InitEmptyList(&Packet->List);
    NetBufRelease(Packet);
  }
  IpInstance->WaitingCount = 0;
  // What the user holds stays valid until recycled, but no longer points
  // at this child, which may be about to go.
  LockAcquire(IpInstance->HandedOutLock);
  while (!IsListEmpty(&IpInstance->HandedOut)) {
    IP4_RX_WRAP *Wrap = BASE_CR(GetFirstNode(&IpInstance->HandedOut), IP4_RX_WRAP, Link);
    UnlinkListEntry(&Wrap->Link);
    InitEmptyList(&Wrap->Link);
    // Makes a later Ip4RxRecycle skip the child's lock and list. The lock is held across the whole
    // loop so that no recycle can unlink a wrap halfway through.
    Wrap->IpInstance = NULL;
  }
  LockRelease(IpInstance->HandedOutLock);
}

// Acts on the first configured interface whose address is Src and then stops, whether or not the
// gateway is accepted. With a 24-bit mask, Gateway may differ from the interface address in the
// low 8 bits only. Children without a route table are passed over.
VOID Ip4ChildrenRedirect(IP4_NIC_SERVICE *Service, IP4_ADDR Sender, IP4_ADDR Gateway, IP4_ADDR Dst, IP4_ADDR Src) {
  for (LIST_LINK *Link = GetFirstNode(&Service->Interfaces); !NodeIsListHead(&Service->Interfaces, Link);
       Link = GetNodeAfter(&Service->Interfaces, Link)) {
    IP4_LINK_IF *Interface = InterfaceOfLink(Link);
    if (!Interface->Configured || Interface->Address != Src) {
      continue;
    }
    // Only a router on our own subnet may be named as the better hop.
    if (((Gateway ^ Interface->Address) & Interface->SubnetMask) != 0) {
      return;
    }
    for (LIST_LINK *Child = GetFirstNode(&Interface->IpInstances); !NodeIsListHead(&Interface->IpInstances, Child);
         Child = GetNodeAfter(&Interface->IpInstances, Child)) {
      IP4_CHILD *IpInstance = ChildOfLinkEntry(Child);
      if (IpInstance->Routes != NULL) {
        Ip4IcmpRedirectApply(IpInstance->Routes, Sender, Dst, Src, Gateway);
      }
    }
    return;
  }
}
