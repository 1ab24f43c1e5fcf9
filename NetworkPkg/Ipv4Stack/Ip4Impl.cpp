// The IPv4 child: its eight members, its configuration, its tokens and its
// sends. Each member checks what it is given and works at TPL_CALLBACK, so
// that the receive path and the timers never see a half-made change.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DpcLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "Ip4If.h"
#include "Ip4Impl.h"
#include "Ip4Output.h"
#include "Ip4Receive.h"

namespace {

// The boot services called here declare their GUID parameter without const; this drops the const
// of the library's GUIDs for those calls.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// The ICMP messages a child can receive.
const EFI_IP4_ICMP_TYPE mIp4SupportedIcmp[] = {{0, 0}, {3, 0}, {3, 1}, {3, 2},  {3, 3},  {3, 4},  {3, 5}, {3, 6},
                                               {3, 7}, {3, 8}, {3, 9}, {3, 10}, {3, 11}, {3, 12}, {4, 0}, {5, 0},
                                               {5, 1}, {5, 2}, {5, 3}, {8, 0},  {11, 0}, {11, 1}, {12, 0}};
// Ip4ChildGetModeData reports the count as a literal 23, so a change to the table has to stop here
// until both agree.
static_assert(sizeof(mIp4SupportedIcmp) / sizeof(mIp4SupportedIcmp[0]) == 23);

IP4_CHILD *ChildOf(EFI_IP4_PROTOCOL *This) {
  // Steps back from the protocol embedded in the child to the child itself. This must have been
  // checked for NULL before, because the subtraction would turn NULL into a bogus pointer instead
  // of failing.
  IP4_CHILD *IpInstance = IP4_INSTANCE_FROM_PROTOCOL(This);
  ASSERT(IpInstance->Signature == IP4_CHILD_SIGNATURE);
  return IpInstance;
}

IP4_CHILD *ChildOfLinkEntry(LIST_LINK *Link) { return BASE_CR(Link, IP4_CHILD, LinkEntry); }
IP4_LINK_IF *InterfaceOfLink(LIST_LINK *Link) { return BASE_CR(Link, IP4_LINK_IF, Link); }

// The interface of a child that uses the default address is usable only
// once the configuration has given it one.
BOOLEAN NoMapping(IP4_CHILD *IpInstance) {
  return IpInstance->ConfigData.UseDefaultAddress && !IpInstance->Interface->Configured;
}

// What every member that needs an address checks first.
EFI_STATUS Ip4ChildUsable(IP4_CHILD *IpInstance) {
  // The state comes first: NoMapping may read Interface, which Ip4ChildClean sets back to NULL.
  if (IpInstance->State != IP4_STATE_CONFIGED) {
    return EFI_NOT_STARTED;
  }
  return NoMapping(IpInstance) ? EFI_NO_MAPPING : EFI_SUCCESS;
}

// Rounds up, so that a short timeout does not become 0, which means no limit: 1 gives 1 second,
// 1000000 gives 1, 1000001 gives 2, and only 0 gives 0.
UINT32 SecondsOf(UINT32 Microseconds) { return Microseconds / 1000000 + (Microseconds % 1000000 != 0 ? 1 : 0); }

BOOLEAN IsClassDOrE(IP4_ADDR Address) { return Ip4AddrClass(Address) >= IP4_ADDR_CLASSD; }

// ---------------------------------------------------------------------------
// Tokens
// ---------------------------------------------------------------------------

EFI_STATUS EFIAPI Ip4TokenInUse(NET_MAP_TABLE *, NET_MAP_ENTRY *Item, VOID *Context) {
  EFI_IP4_COMPLETION_TOKEN *Token = static_cast<EFI_IP4_COMPLETION_TOKEN *>(Context);
  EFI_IP4_COMPLETION_TOKEN *Held = static_cast<EFI_IP4_COMPLETION_TOKEN *>(Item->Key);
  // A different token with the same event counts as in use too, since one signal could not tell
  // which of the two had completed. The error value ends the walk at the first match.
  return (Held == Token || Held->Event == Token->Event) ? EFI_ACCESS_DENIED : EFI_SUCCESS;
}

// Cancels every frame of the transmit's packet; their completion releases
// the packet, which drops the token from the map. The completions may run
// deferred calls that change the map, so callers never hold a walk of it
// across this.
VOID Ip4TxCancel(IP4_TX_WRAP *Wrap) {
  ASSERT(Wrap != NULL);
  Ip4LinkCancel(Wrap->IpInstance->Interface, EFI_ABORTED, Ip4FrameOfPacket, Wrap->Packet);
  // The completion may have freed Wrap by now, so it is not read after the cancel. Running the
  // deferred calls here lets the caller look at TxPending right away to see whether the token has
  // gone.
  NetDpcDispatch();
}

NET_MAP_ENTRY *FirstItem(NET_MAP_TABLE *Map) {
  return IsListEmpty(&Map->Used) ? NULL : BASE_CR(GetFirstNode(&Map->Used), NET_MAP_ENTRY, Link);
}

EFI_STATUS EFIAPI Ip4RxCancelEntry(NET_MAP_TABLE *Map, NET_MAP_ENTRY *Item, VOID *Context) {
  EFI_IP4_COMPLETION_TOKEN *Token = static_cast<EFI_IP4_COMPLETION_TOKEN *>(Context);
  // A NULL Token matches every entry. With a given one, the others are passed over and the walk
  // goes on.
  if (Token != NULL && Token != Item->Key) {
    return EFI_SUCCESS;
  }
  EFI_IP4_COMPLETION_TOKEN *Held = static_cast<EFI_IP4_COMPLETION_TOKEN *>(Item->Key);
  // The entry leaves the map before its event is signalled, so that an owner who submits the same
  // token again is not told that it is still in use.
  NetMapDropItem(Map, Item);
  Held->Status = EFI_ABORTED;
  Held->Packet.RxData = NULL;
  gBS->SignalEvent(Held->Event);
  // EFI_ABORTED ends the walk once the one wanted token has been found, and Ip4ChildCancelTokens
  // turns it into success. When everything is cancelled the walk has to continue.
  return Token != NULL ? EFI_ABORTED : EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4TxLifeTick(NET_MAP_TABLE *, NET_MAP_ENTRY *Item, VOID *) {
  IP4_TX_WRAP *Wrap = static_cast<IP4_TX_WRAP *>(Item->Value);
  ASSERT_TEXT(Wrap != NULL, "Wrap != ((void *) 0)");
  // Only marks the transmit. Cancelling it here would take entries out of the map that is being
  // walked, so Ip4ChildSecondTick does that afterwards. A transmit that starts with SecondsLeft at
  // 0 never times out.
  if (Wrap->SecondsLeft > 0 && --Wrap->SecondsLeft == 0) {
    Wrap->TimedOut = TRUE;
  }
  return EFI_SUCCESS;
}

}  // namespace

// The token completes when the last piece of its datagram has gone.
VOID EFIAPI Ip4TxWrapFree(VOID *Context) {
  // Runs as the release callback of the packet built in Ip4ChildTransmitWork, so completion,
  // cancellation and a failed send all end here, and Wrap must not be freed anywhere else once
  // that packet exists.
  IP4_TX_WRAP *Wrap = static_cast<IP4_TX_WRAP *>(Context);
  if (Wrap->IpSecRecycleEvent != NULL) {
    gBS->SignalEvent(Wrap->IpSecRecycleEvent);
  }
  // The token is out of TxPending before its event is signalled, so its owner may submit it again
  // from the event's handler. Item is NULL when the transmit failed before the token entered the
  // map.
  NET_MAP_ENTRY *Item = NetMapLookup(&Wrap->IpInstance->TxPending, Wrap->Token);
  if (Item != NULL) {
    NetMapDropItem(&Wrap->IpInstance->TxPending, Item);
  }
  // Sent is FALSE when Ip4ChildTransmitWork is about to return an error. The caller then learns of
  // the failure from that status alone and the event stays silent.
  if (Wrap->Sent) {
    gBS->SignalEvent(Wrap->Token->Event);
    NetDpcDispatch();
  }
  PoolFree(Wrap);
}

namespace {

VOID Ip4TxSentToChild(IP4_CHILD *IpInstance, NET_BUFFER *, EFI_STATUS IoStatus, UINT32, VOID *Context) {
  ASSERT_TEXT(IpInstance != NULL, "Ip4Instance != ((void *) 0)");
  IP4_TX_WRAP *Wrap = static_cast<IP4_TX_WRAP *>(Context);
  // The status has to be stored before the release, because dropping the last reference runs
  // Ip4TxWrapFree, which signals the token's event and frees Wrap.
  Wrap->Token->Status = IoStatus;
  NetBufRelease(Wrap->Packet);
}

// ---------------------------------------------------------------------------
// Groups
// ---------------------------------------------------------------------------

}  // namespace

EFI_STATUS Ip4McastMac(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, IP4_ADDR Address, EFI_MAC_ADDRESS *Mac) {
  EFI_IP_ADDRESS Ip = {};
  // Address is in host order, while the managed network takes the four bytes as they appear on the
  // wire.
  Ip.v4 = NetIp4ToBytes(Address);
  return Mnp->McastIpToMac(Mnp, /* Ipv6Flag */ FALSE, &Ip, Mac);
}

namespace {

BOOLEAN MacInUse(IP4_NIC_SERVICE *Service, const EFI_MAC_ADDRESS &Mac) {
  for (LIST_LINK *Link = GetFirstNode(&Service->McastState.Groups); !NodeIsListHead(&Service->McastState.Groups, Link);
       Link = GetNodeAfter(&Service->McastState.Groups, Link)) {
    // The whole of EFI_MAC_ADDRESS is compared, not just the hardware address length, so the bytes
    // behind the address count as well. ServiceJoin starts from a zeroed Mac, which keeps them
    // equal.
    if (MemCompare(&BASE_CR(Link, IP4_MCAST_GROUP, Link)->Mac, &Mac, sizeof(Mac)) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS ServiceJoin(IP4_NIC_SERVICE *Service, IP4_ADDR Group) {
  // For a group that is already joined Ip4IgmpJoin only counts the record up, so the empty MAC
  // passed here is not stored.
  if (Ip4GroupFind(&Service->McastState, Group) != NULL) {
    return Ip4IgmpJoin(&Service->McastState, Group, {}, Ip4IgmpSend, Service);
  }
  EFI_MAC_ADDRESS Mac = {};
  EFI_STATUS Status = Ip4McastMac(Service->Mnp, Group, &Mac);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Service->Mnp->Groups(Service->Mnp, TRUE, &Mac);
  if (EFI_ERROR(Status) && Status != EFI_ALREADY_STARTED) {
    return Status;
  }
  Status = Ip4IgmpJoin(&Service->McastState, Group, Mac, Ip4IgmpSend, Service);
  // A failed join leaves no record behind, so the MAC just added comes off the filter again unless
  // another group maps to it.
  if (EFI_ERROR(Status) && !MacInUse(Service, Mac)) {
    Service->Mnp->Groups(Service->Mnp, FALSE, &Mac);
  }
  return Status;
}

EFI_STATUS ServiceLeave(IP4_NIC_SERVICE *Service, IP4_ADDR Group) {
  IP4_MCAST_GROUP *Found = Ip4GroupFind(&Service->McastState, Group);
  if (Found == NULL) {
    return EFI_NOT_FOUND;
  }
  // Copied now, because Ip4IgmpLeave frees the record when the last member goes.
  EFI_MAC_ADDRESS Mac = Found->Mac;
  BOOLEAN Gone = FALSE;
  EFI_STATUS Status = Ip4IgmpLeave(&Service->McastState, Group, Ip4IgmpSend, Service, &Gone);
  // The filter keeps the MAC while the group still has members or another group maps to it. The
  // record that has gone is already off the list, so MacInUse sees only the others.
  if (EFI_ERROR(Status) || !Gone || MacInUse(Service, Mac)) {
    return Status;
  }
  Status = Service->Mnp->Groups(Service->Mnp, FALSE, &Mac);
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

}  // namespace

// Keeps the child's own table of groups above the service-wide count. A group stands in the table
// at most once, so the child holds one service reference for each entry and a leave gives back
// exactly that one. A leave with a NULL address leaves every group, as Ip4ChildClean needs.
EFI_STATUS Ip4ChildJoinLeave(IP4_CHILD *IpInstance, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS *GroupAddress) {
  IP4_NIC_SERVICE *Service = IpInstance->Service;
  if (JoinFlag) {
    ASSERT_TEXT(GroupAddress != NULL, "GroupAddress != ((void *) 0)");
    for (UINT32 Index = 0; Index < IpInstance->GroupCount; Index++) {
      if (MemCompare(&IpInstance->Groups[Index], GroupAddress, sizeof(EFI_IPv4_ADDRESS)) == 0) {
        return EFI_ALREADY_STARTED;
      }
    }
    // The larger table is made before ServiceJoin, so that nothing can fail once the service has
    // joined and no join has to be undone.
    EFI_IPv4_ADDRESS *Groups =
        static_cast<EFI_IPv4_ADDRESS *>(PoolAlloc((IpInstance->GroupCount + 1) * sizeof(EFI_IPv4_ADDRESS)));
    if (Groups == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (IpInstance->GroupCount != 0) {
      MemCopy(Groups, IpInstance->Groups, IpInstance->GroupCount * sizeof(EFI_IPv4_ADDRESS));
    }
    Groups[IpInstance->GroupCount] = *GroupAddress;
    if (EFI_ERROR(ServiceJoin(Service, NetIp4FromBytes(*GroupAddress)))) {
      PoolFree(Groups);
      return EFI_DEVICE_ERROR;
    }
    if (IpInstance->Groups != NULL) {
      PoolFree(IpInstance->Groups);
    }
    IpInstance->Groups = Groups;
    IpInstance->GroupCount++;
    return EFI_SUCCESS;
  }

  // From the last to the first, so that removing one keeps the indexes of
  // those still to visit.
  for (UINT32 Index = IpInstance->GroupCount; Index > 0; Index--) {
    UINT32 At = Index - 1;
    if (GroupAddress != NULL && MemCompare(&IpInstance->Groups[At], GroupAddress, sizeof(EFI_IPv4_ADDRESS)) != 0) {
      continue;
    }
    EFI_STATUS Status = ServiceLeave(Service, NetIp4FromBytes(IpInstance->Groups[At]));
    if (EFI_ERROR(Status)) {
      return EFI_DEVICE_ERROR;
    }
    // Closes the gap so the entries stay contiguous: taking index 1 out of three moves index 2
    // down to 1. The allocation keeps its size until the next join replaces it.
    for (UINT32 Later = At + 1; Later < IpInstance->GroupCount; Later++) {
      IpInstance->Groups[Later - 1] = IpInstance->Groups[Later];
    }
    IpInstance->GroupCount--;
    if (IpInstance->GroupCount == 0) {
      PoolFree(IpInstance->Groups);
      IpInstance->Groups = NULL;
    }
    if (GroupAddress != NULL) {
      return EFI_SUCCESS;
    }
  }
  return GroupAddress != NULL ? EFI_NOT_FOUND : EFI_SUCCESS;
}

namespace {

// ---------------------------------------------------------------------------
// Configuration
// ---------------------------------------------------------------------------

EFI_STATUS ModeRoutesBuild(IP4_CHILD *IpInstance) {
  // Frees the table that the previous call built, so a RouteTable handed out by
  // Ip4ChildGetModeData lasts only until the next such call on the configured child, or until
  // Ip4ChildClean.
  if (IpInstance->ModeRoutes != NULL) {
    PoolFree(IpInstance->ModeRoutes);
    IpInstance->ModeRoutes = NULL;
  }
  IpInstance->ModeRouteCount = 0;
  UINT32 Count = 0;
  // The chain is the child's own set and, for a child on the default address, the service's
  // default routes behind it. It is walked once to size the table and once to fill it.
  for (IP4_ROUTE_SET *Set = IpInstance->Routes; Set != NULL; Set = Set->Next) {
    Count += Set->RouteCount;
  }
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  EFI_IP4_ROUTE_TABLE *Table = static_cast<EFI_IP4_ROUTE_TABLE *>(PoolAlloc(Count * sizeof(EFI_IP4_ROUTE_TABLE)));
  if (Table == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 Filled = 0;
  for (IP4_ROUTE_SET *Set = IpInstance->Routes; Set != NULL; Set = Set->Next) {
    // Each set writes behind the one before and is told how much room is left: after a first set
    // of 2 routes out of 5, the second starts at Table + 2 with room for 3.
    Filled += Ip4RouteSetWrite(Set, Table + Filled, Count - Filled);
  }
  IpInstance->ModeRoutes = Table;
  IpInstance->ModeRouteCount = Filled;
  return EFI_SUCCESS;
}

// Handles three cases. NULL resets the child; a configured child may change its settings but not
// its address; an unconfigured one acquires a route set, an interface and the ARP protocol in that
// order, and each failure gives back what the earlier steps took. Past the address check, every
// way out calls Ip4MnpReconfigure, so the receive filter follows the children that are left.
EFI_STATUS Ip4ChildConfigureWork(IP4_CHILD *IpInstance, EFI_IP4_CONFIG_DATA *IpConfigData) {
  IP4_NIC_SERVICE *Service = IpInstance->Service;
  if (IpConfigData == NULL) {
    EFI_STATUS Status = Ip4ChildClean(IpInstance);
    // A child that could not be cleaned stays IP4_STATE_CONFIGED, because it may still have tokens
    // pending or groups joined.
    if (!EFI_ERROR(Status)) {
      IpInstance->State = IP4_STATE_UNCONFIGED;
    }
    Ip4MnpReconfigure(Service, FALSE);
    return Status;
  }

  IP4_ADDR Address = NetIp4FromBytes(IpConfigData->StationAddress);
  IP4_ADDR Mask = NetIp4FromBytes(IpConfigData->SubnetMask);
  // With the default address, the station address and mask of the caller are neither checked nor
  // used.
  if (!IpConfigData->UseDefaultAddress && !Ip4StationValid(Address, Mask)) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_STATUS Status = EFI_SUCCESS;
  if (IpInstance->State == IP4_STATE_CONFIGED) {
    EFI_IP4_CONFIG_DATA &Old = IpInstance->ConfigData;
    // The address cannot change in place; the child has to be reset with NULL first. Two
    // default-address configurations match whatever StationAddress and SubnetMask they contain.
    if (Old.UseDefaultAddress != IpConfigData->UseDefaultAddress ||
        (!IpConfigData->UseDefaultAddress &&
         (NetIp4FromBytes(Old.StationAddress) != Address || NetIp4FromBytes(Old.SubnetMask) != Mask))) {
      Status = EFI_ALREADY_STARTED;
    } else if (NoMapping(IpInstance)) {
      Status = EFI_NO_MAPPING;
    } else if (EFI_ERROR(Ip4ChildCancelTokens(IpInstance, NULL))) {
      Status = EFI_DEVICE_ERROR;
    } else {
      // Reached only after every pending token has been cancelled, so no transmit or receive spans
      // the old and the new settings.
      IpInstance->ConfigData = *IpConfigData;
    }
    Ip4MnpReconfigure(Service, FALSE);
    return Status;
  }

  IpInstance->Routes = Ip4RouteSetCreate();
  if (IpInstance->Routes == NULL) {
    Ip4MnpReconfigure(Service, FALSE);
    return EFI_OUT_OF_RESOURCES;
  }
  IP4_LINK_IF *Interface = NULL;
  if (IpConfigData->UseDefaultAddress) {
    // No address and no DHCP running: the configuration turns to DHCP,
    // and the child waits for the lease.
    if (Service->State == IP4_SERVICE_UNSTARTED && Service->Config.SetUp &&
        Service->Config.Policy != Ip4Config2PolicyDhcp) {
      UINT32 Policy = Ip4Config2PolicyDhcp;
      Status = Ip4CfgSetDataOf(&Service->Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
      if (EFI_ERROR(Status)) {
        Ip4RouteSetFree(IpInstance->Routes);
        IpInstance->Routes = NULL;
        Ip4MnpReconfigure(Service, FALSE);
        return Status;
      }
    }
    Interface = Service->DefaultLink;
    // The child takes one reference on the default interface and one on the default routes. Both
    // are given back by Ip4ChildClean, or below when the ARP protocol cannot be opened.
    Interface->RefCnt++;
    Service->DefaultRoutes->RefCnt++;
    IpInstance->Routes->Next = Service->DefaultRoutes;
  } else {
    for (LIST_LINK *Link = GetFirstNode(&Service->Interfaces); !NodeIsListHead(&Service->Interfaces, Link);
         Link = GetNodeAfter(&Service->Interfaces, Link)) {
      IP4_LINK_IF *Candidate = InterfaceOfLink(Link);
      if (Candidate->Configured && Candidate->Address == Address && Candidate->SubnetMask == Mask) {
        Interface = Candidate;
        Interface->RefCnt++;
        break;
      }
    }
    if (Interface == NULL) {
      Interface = Ip4LinkCreate(Service->Mnp, Service->Controller, Service->Image);
      if (Interface == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
      } else if (EFI_ERROR(Ip4LinkSetAddress(Interface, Address, Mask))) {
        Ip4LinkFree(Interface, IpInstance);
        Interface = NULL;
        Status = EFI_DEVICE_ERROR;
      } else {
        LinkAtListBack(&Service->Interfaces, &Interface->Link);
      }
    }
    if (Interface != NULL) {
      Status = Ip4RouteAdd(IpInstance->Routes, Address & Mask, Mask, 0);
      if (EFI_ERROR(Status)) {
        Ip4LinkFree(Interface, IpInstance);
        Interface = NULL;
      }
    }
  }
  if (Interface == NULL) {
    Ip4RouteSetFree(IpInstance->Routes);
    IpInstance->Routes = NULL;
    Ip4MnpReconfigure(Service, FALSE);
    return Status;
  }

  if (Interface->ArpHandle != NULL) {
    EFI_ARP_PROTOCOL *Arp = NULL;
    // Opening by child controller records in the handle database that the child's handle depends
    // on the ARP child. Ip4ChildClean must close it with the same image and handle, and ArpOpened
    // tells it whether there is anything to close.
    Status = gBS->OpenProtocol(Interface->ArpHandle, G(gEfiArpProtocolGuid), (VOID **)&Arp, Service->Image,
                               IpInstance->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (EFI_ERROR(Status)) {
      Ip4LinkFree(Interface, IpInstance);
      // Next is released first, since it could not be read once the set that holds it is freed. It
      // is set only for a child on the default address.
      if (IpInstance->Routes->Next != NULL) {
        Ip4RouteSetFree(IpInstance->Routes->Next);
      }
      Ip4RouteSetFree(IpInstance->Routes);
      IpInstance->Routes = NULL;
      Ip4MnpReconfigure(Service, FALSE);
      return Status;
    }
    IpInstance->ArpOpened = TRUE;
  }
  IpInstance->Interface = Interface;
  LinkAtListBack(&Interface->IpInstances, &IpInstance->LinkEntry);
  IpInstance->ConfigData = *IpConfigData;
  IpInstance->State = IP4_STATE_CONFIGED;
  // NoMapping reads ConfigData and Interface, so both have to be set by now. EFI_NO_MAPPING does
  // not undo anything here: the child is configured and linked, and becomes usable when its
  // interface gets an address.
  Status = NoMapping(IpInstance) ? EFI_NO_MAPPING : EFI_SUCCESS;
  Ip4MnpReconfigure(Service, FALSE);
  return Status;
}

// ---------------------------------------------------------------------------
// Transmit
// ---------------------------------------------------------------------------

EFI_STATUS Ip4ChildTransmitWork(IP4_CHILD *IpInstance, EFI_IP4_COMPLETION_TOKEN *Token) {
  // All checks on the caller's data come before the first allocation, so a refused transmit leaves
  // nothing to undo. After them the data is wrapped in a packet whose release completes the token,
  // the token enters TxPending, and Ip4Send takes over.
  IP4_NIC_SERVICE *Service = IpInstance->Service;
  IP4_LINK_IF *Interface = IpInstance->Interface;
  EFI_IP4_CONFIG_DATA &Config = IpInstance->ConfigData;
  if (NoMapping(IpInstance)) {
    return EFI_NO_MAPPING;
  }
  if (Token == NULL || Token->Event == NULL || Token->Packet.TxData == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_IP4_TRANSMIT_DATA *TxData = Token->Packet.TxData;
  if (TxData->TotalDataLength == 0 || TxData->FragmentCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (TxData->TotalDataLength > IP4_MAX_PACKET_SIZE) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // Summed in 64 bits so that the lengths cannot wrap: fragments of 0x80000000, 0x80000000 and 100
  // bytes would add up to 100 in 32 bits and match a TotalDataLength of 100.
  UINT64 Sum = 0;
  for (UINT32 Index = 0; Index < TxData->FragmentCount; Index++) {
    if (TxData->FragmentTable[Index].FragmentBuffer == NULL || TxData->FragmentTable[Index].FragmentLength == 0) {
      return EFI_INVALID_PARAMETER;
    }
    Sum += TxData->FragmentTable[Index].FragmentLength;
  }
  if (Sum != TxData->TotalDataLength) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_IP4_OVERRIDE_DATA *Override = TxData->OverrideData;
  // Raw data brings its own IPv4 header, so the options, the override data and the destination
  // address in TxData are checked and used only without it.
  if (!Config.RawData) {
    if (TxData->OptionsLength > 40 || (TxData->OptionsLength != 0 && TxData->OptionsBuffer == NULL) ||
        !Ip4OptionsValid(static_cast<const UINT8 *>(TxData->OptionsBuffer), TxData->OptionsLength,
                         /* Incoming */ FALSE)) {
      return EFI_INVALID_PARAMETER;
    }
    if (Override != NULL) {
      IP4_ADDR Src = NetIp4FromBytes(Override->SourceAddress);
      IP4_ADDR Gateway = NetIp4FromBytes(Override->GatewayAddress);
      if (IsClassDOrE(Src) || Src == IP4_ALLONE_ADDRESS || Ip4LinkCast(Src, Interface) > IP4_MULTICAST) {
        return EFI_INVALID_PARAMETER;
      }
      if (Gateway != 0 && (IsClassDOrE(Gateway) || ((Gateway ^ Interface->Address) & Interface->SubnetMask) != 0 ||
                           Ip4LinkCast(Gateway, Interface) > IP4_LOCAL_BROADCAST)) {
        return EFI_INVALID_PARAMETER;
      }
    }
    // Options are padded to whole 32-bit words in the header, so 5 bytes of options count as 8 and
    // the header as 28. TotalDataLength was bounded above, so this addition cannot wrap.
    UINT32 HeadLen = IP4_MIN_HEADLEN + ((TxData->OptionsLength + 3) & ~3u);
    if (HeadLen > IP4_MAX_HEADLEN || HeadLen + TxData->TotalDataLength > IP4_MAX_PACKET_SIZE) {
      return EFI_BAD_BUFFER_SIZE;
    }
  }
  if (EFI_ERROR(NetMapForEach(&IpInstance->TxPending, Ip4TokenInUse, Token))) {
    return EFI_ACCESS_DENIED;
  }

  IP4_HEAD Head = {};
  const UINT8 *Options = NULL;
  UINT32 OptionLen = 0;
  IP4_ADDR Gateway = 0;
  BOOLEAN DontFragment = FALSE;
  EFI_IP4_FRAGMENT_DATA &First = TxData->FragmentTable[0];
  // First refers to the caller's own table, which is changed for a moment below when the data is
  // raw; these two values put it back.
  VOID *FirstBuffer = First.FragmentBuffer;
  UINT32 FirstLength = First.FragmentLength;
  UINT8 RawHead[IP4_MAX_HEADLEN];
  if (!Config.RawData) {
    Head.Dst = NetIp4FromBytes(TxData->DestinationAddress);
    if (Override != NULL) {
      Head.Src = NetIp4FromBytes(Override->SourceAddress);
      Gateway = NetIp4FromBytes(Override->GatewayAddress);
      Head.Protocol = Override->Protocol;
      Head.Tos = Override->TypeOfService;
      Head.Ttl = Override->TimeToLive;
      DontFragment = Override->DoNotFragment;
    } else {
      Head.Src = Interface->Address;
      Head.Protocol = Config.DefaultProtocol;
      Head.Tos = Config.TypeOfService;
      Head.Ttl = Config.TimeToLive;
      DontFragment = Config.DoNotFragment;
    }
    Head.Fragment = DontFragment ? IP4_HEAD_DF_MASK : 0;
    Options = static_cast<const UINT8 *>(TxData->OptionsBuffer);
    OptionLen = TxData->OptionsLength;
  } else {
    // The caller's header leads the first fragment; it must lie wholly in
    // that fragment.
    const UINT8 *Raw = static_cast<const UINT8 *>(FirstBuffer);
    // The low four bits of the first byte give the header length in 32-bit words: 0x46 means 24
    // bytes, so 4 bytes of options. At most 15 * 4 = 60 bytes can result, which is what RawHead
    // has to hold.
    UINT32 HeadLen = FirstLength >= 1 ? (Raw[0] & 0x0F) * 4u : 0;
    if (FirstLength < IP4_MIN_HEADLEN || HeadLen < IP4_MIN_HEADLEN || HeadLen > FirstLength) {
      return EFI_INVALID_PARAMETER;
    }
    MemCopy(RawHead, Raw, HeadLen);
    MemCopy(&Head, RawHead, IP4_MIN_HEADLEN);
    Ip4HeadToHost(&Head);
    // Raw datagrams without the DF bit are refused, so DontFragment is TRUE for each one that goes
    // on and the size check below applies to it.
    if ((Head.Fragment & IP4_HEAD_DF_MASK) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    DontFragment = TRUE;
    Options = RawHead + IP4_MIN_HEADLEN;
    OptionLen = HeadLen - IP4_MIN_HEADLEN;
    // A single fragment that holds just the header leaves no payload to send. Refusing it here
    // also keeps Count above 0 when the header fragment is skipped below.
    if (HeadLen == FirstLength && TxData->FragmentCount == 1) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // A datagram that may not be fragmented has to be refused for its size here, while the caller
  // can still be given a plain status.
  if (DontFragment && ((OptionLen + 3) & ~3u) + static_cast<UINT64>(TxData->TotalDataLength) > Service->MaxPacketSize) {
    return EFI_BAD_BUFFER_SIZE;
  }

  IP4_TX_WRAP *Wrap = static_cast<IP4_TX_WRAP *>(PoolAllocZero(sizeof(IP4_TX_WRAP)));
  if (Wrap == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Wrap->IpInstance = IpInstance;
  Wrap->Token = Token;
  Wrap->SecondsLeft = SecondsOf(Config.TransmitTimeout);

  // The caller's table is read as it stands, except that with raw data
  // its own header is left out; a first fragment that is only the header
  // is skipped.
  NET_FRAGMENT *Table = reinterpret_cast<NET_FRAGMENT *>(TxData->FragmentTable);
  UINT32 Count = TxData->FragmentCount;
  if (Config.RawData) {
    UINT32 HeadLen = IP4_MIN_HEADLEN + OptionLen;
    First.FragmentBuffer = static_cast<UINT8 *>(FirstBuffer) + HeadLen;
    // A first fragment of 28 bytes with a 20-byte header leaves 8 bytes of data starting at offset
    // 20. One of exactly 20 bytes leaves none, and the table then starts at the second fragment.
    First.FragmentLength = FirstLength - HeadLen;
    if (First.FragmentLength == 0) {
      Table++;
      Count--;
    }
  }
  // Head room is reserved for the largest IPv4 header. On success the packet owns Wrap through
  // Ip4TxWrapFree, so later failures release the packet instead of freeing Wrap; only a failure of
  // this call frees it directly.
  Wrap->Packet = NetBufFromFragments(Table, Count, IP4_MAX_HEADLEN, 0, Ip4TxWrapFree, Wrap);
  // Restored whether or not the packet was made, so the caller finds its fragment table as it was.
  First.FragmentBuffer = FirstBuffer;
  First.FragmentLength = FirstLength;
  if (Wrap->Packet == NULL) {
    PoolFree(Wrap);
    return EFI_OUT_OF_RESOURCES;
  }
  Token->Status = EFI_NOT_READY;
  if (EFI_ERROR(NetMapAppend(&IpInstance->TxPending, Token, Wrap))) {
    // The release runs Ip4TxWrapFree, which frees Wrap. Sent is still FALSE, so the token's event
    // is not signalled.
    NetBufRelease(Wrap->Packet);
    return EFI_OUT_OF_RESOURCES;
  }
  // Set before the send because a completion could arrive before Ip4Send returns, and the token's
  // event would then be missed. After a success Wrap may already be gone and is not touched; after
  // an error Sent is cleared so that the release stays silent.
  Wrap->Sent = TRUE;
  EFI_STATUS Status =
      Ip4Send(Service, IpInstance, &Wrap->Packet, &Head, Options, OptionLen, Gateway, Ip4TxSentToChild, Wrap);
  if (EFI_ERROR(Status)) {
    Wrap->Sent = FALSE;
    NetBufRelease(Wrap->Packet);
  }
  return Status;
}

// ---------------------------------------------------------------------------
// Members
// ---------------------------------------------------------------------------

EFI_STATUS EFIAPI Ip4ChildGetModeData(EFI_IP4_PROTOCOL *This, EFI_IP4_MODE_DATA *Ip4ModeData,
                                      EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                      EFI_SIMPLE_NETWORK_MODE *SnpModeData) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD *IpInstance = ChildOf(This);
  IP4_NIC_SERVICE *Service = IpInstance->Service;
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  if (Ip4ModeData != NULL) {
    MemZero(Ip4ModeData, sizeof(*Ip4ModeData));
    Ip4ModeData->IsStarted = IpInstance->State == IP4_STATE_CONFIGED;
    Ip4ModeData->MaxPacketSize = Service->MaxPacketSize;
    Ip4ModeData->ConfigData = IpInstance->ConfigData;
    Ip4ModeData->GroupCount = IpInstance->GroupCount;
    // A pointer to the child's own table, not a copy: the next join frees this table and a leave
    // shifts its entries.
    Ip4ModeData->GroupTable = IpInstance->Groups;
    Ip4ModeData->IcmpTypeCount = 23;
    Ip4ModeData->IcmpTypeList = const_cast<EFI_IP4_ICMP_TYPE *>(mIp4SupportedIcmp);
    if (Ip4ModeData->IsStarted) {
      IP4_LINK_IF *Interface = IpInstance->Interface;
      // ConfigData holds what the child asked for, which for the default address is not the
      // address in use, so the interface's values replace it in the answer. The child's stored
      // configuration is not altered.
      Ip4ModeData->ConfigData.StationAddress = NetIp4ToBytes(Interface->Address);
      Ip4ModeData->ConfigData.SubnetMask = NetIp4ToBytes(Interface->SubnetMask);
      Ip4ModeData->IsConfigured = Interface->Configured;
      if (EFI_ERROR(ModeRoutesBuild(IpInstance))) {
        gBS->RestoreTPL(OldTpl);
        return EFI_OUT_OF_RESOURCES;
      }
      Ip4ModeData->RouteCount = IpInstance->ModeRouteCount;
      Ip4ModeData->RouteTable = IpInstance->ModeRoutes;
    }
  }
  // This status is the result of the whole call, so an error can come back although Ip4ModeData
  // has been filled in.
  EFI_STATUS Status = Service->Mnp->GetModeData(Service->Mnp, MnpConfigData, SnpModeData);
  gBS->RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS EFIAPI Ip4ChildConfigure(EFI_IP4_PROTOCOL *This, EFI_IP4_CONFIG_DATA *IpConfigData) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD *IpInstance = ChildOf(This);
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS Status = Ip4ChildConfigureWork(IpInstance, IpConfigData);
  gBS->RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS EFIAPI Ip4ChildGroups(EFI_IP4_PROTOCOL *This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS *GroupAddress) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A join needs an address and a leave may do without one. A given address must be multicast,
  // with 1110 as its top four bits: 224 to 239 in the first byte pass, while 240 masks to 0xF0 and
  // is refused.
  if ((JoinFlag || GroupAddress != NULL) && (GroupAddress == NULL || (GroupAddress->Addr[0] & 0xF0) != 0xE0)) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD *IpInstance = ChildOf(This);
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS Status = Ip4ChildUsable(IpInstance);
  if (!EFI_ERROR(Status)) {
    Status = Ip4ChildJoinLeave(IpInstance, JoinFlag, GroupAddress);
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS EFIAPI Ip4ChildRoutes(EFI_IP4_PROTOCOL *This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS *SubnetAddress,
                                 EFI_IPv4_ADDRESS *SubnetMask, EFI_IPv4_ADDRESS *GatewayAddress) {
  if (This == NULL || SubnetAddress == NULL || SubnetMask == NULL || GatewayAddress == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD *IpInstance = ChildOf(This);
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS Status = Ip4ChildUsable(IpInstance);
  if (!EFI_ERROR(Status)) {
    IP4_LINK_IF *Interface = IpInstance->Interface;
    IP4_ADDR Dest = NetIp4FromBytes(*SubnetAddress);
    IP4_ADDR Mask = NetIp4FromBytes(*SubnetMask);
    IP4_ADDR Gateway = NetIp4FromBytes(*GatewayAddress);
    // No prefix is longer than IP4_MASK_MAX, so a larger result marks a mask that is not a prefix
    // at all.
    if (Ip4MaskPrefixLen(Mask) > IP4_MASK_MAX) {
      Status = EFI_INVALID_PARAMETER;
    } else if (Gateway != 0 && ((Interface->SubnetMask != IP4_ALLONE_ADDRESS &&
                                 ((Gateway ^ Interface->Address) & Interface->SubnetMask) != 0) ||
                                Ip4LinkCast(Gateway, Interface) > IP4_LOCAL_BROADCAST)) {
      Status = EFI_INVALID_PARAMETER;
    } else if (DeleteRoute) {
      Status = Ip4RouteDelete(IpInstance->Routes, Dest, Mask, Gateway);
    } else {
      Status = Ip4RouteAdd(IpInstance->Routes, Dest, Mask, Gateway);
    }
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS EFIAPI Ip4ChildTransmit(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD *IpInstance = ChildOf(This);
  if (IpInstance->State != IP4_STATE_CONFIGED) {
    return EFI_NOT_STARTED;
  }
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS Status = Ip4ChildTransmitWork(IpInstance, Token);
  gBS->RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS EFIAPI Ip4ChildReceive(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  if (This == NULL || Token == NULL || Token->Event == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD *IpInstance = ChildOf(This);
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS Status;
  // Receiving needs a configured child but not an address, so a child that waits for the default
  // address can queue its tokens beforehand.
  if (IpInstance->State != IP4_STATE_CONFIGED) {
    Status = EFI_NOT_STARTED;
  } else if (EFI_ERROR(NetMapForEach(&IpInstance->RxPending, Ip4TokenInUse, Token))) {
    Status = EFI_ACCESS_DENIED;
  } else {
    Status = NetMapAppend(&IpInstance->RxPending, Token, NULL);
    if (!EFI_ERROR(Status)) {
      // The token must be in RxPending before this call, so that a datagram already waiting can be
      // matched with it. The dispatch then runs the deferred calls before the member returns.
      Ip4ChildDeliver(IpInstance);
      NetDpcDispatch();
    }
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS EFIAPI Ip4ChildCancel(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD *IpInstance = ChildOf(This);
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS Status = Ip4ChildUsable(IpInstance);
  if (!EFI_ERROR(Status)) {
    Status = Ip4ChildCancelTokens(IpInstance, Token);
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS EFIAPI Ip4ChildPoll(EFI_IP4_PROTOCOL *This) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD *IpInstance = ChildOf(This);
  if (IpInstance->State != IP4_STATE_CONFIGED) {
    return EFI_NOT_STARTED;
  }
  // Touches none of the child's lists or tokens and so runs at the caller's TPL.
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = IpInstance->Service->Mnp;
  return Mnp->Poll(Mnp);
}

}  // namespace

// Filled by position, so the order has to be that of the members in EFI_IP4_PROTOCOL.
const EFI_IP4_PROTOCOL mIp4ProtocolTemplate = {Ip4ChildGetModeData, Ip4ChildConfigure, Ip4ChildGroups, Ip4ChildRoutes,
                                               Ip4ChildTransmit,    Ip4ChildReceive,   Ip4ChildCancel, Ip4ChildPoll};

VOID Ip4ChildInit(IP4_NIC_SERVICE *Service, IP4_CHILD *IpInstance) {
  IpInstance->Signature = IP4_CHILD_SIGNATURE;
  // Each child holds its own copy of the function table, because ChildOf finds the child from the
  // address of the protocol inside it.
  IpInstance->Protocol = mIp4ProtocolTemplate;
  IpInstance->State = IP4_STATE_UNCONFIGED;
  IpInstance->Service = Service;
  InitEmptyList(&IpInstance->Link);
  NetMapSetUp(&IpInstance->RxPending);
  NetMapSetUp(&IpInstance->TxPending);
  InitEmptyList(&IpInstance->Waiting);
  InitEmptyList(&IpInstance->HandedOut);
  InitEmptyList(&IpInstance->LinkEntry);
  // The list of handed-out data has a lock of its own at TPL_NOTIFY, above the TPL_CALLBACK at
  // which the protocol members work.
  IpInstance->HandedOutLock.Tpl = TPL_NOTIFY;
}

EFI_STATUS Ip4ChildCancelTokens(IP4_CHILD *IpInstance, EFI_IP4_COMPLETION_TOKEN *Token) {
  if (Token != NULL) {
    // One token is looked for among the transmits first, and among the receives only when it is
    // not there.
    NET_MAP_ENTRY *Item = NetMapLookup(&IpInstance->TxPending, Token);
    if (Item != NULL) {
      Ip4TxCancel(static_cast<IP4_TX_WRAP *>(Item->Value));
      return EFI_SUCCESS;
    }
  } else {
    // One at a time from the front: a token whose frames would not go
    // stops the walk, and the maps are then not empty.
    NET_MAP_ENTRY *Item = FirstItem(&IpInstance->TxPending);
    while (Item != NULL) {
      // Ip4TxCancel may free both Item and its wrap, so the key is kept to check afterwards
      // whether the token has left the map. If it is still there, another round would pick the
      // same entry again without end.
      EFI_IP4_COMPLETION_TOKEN *Held = static_cast<EFI_IP4_COMPLETION_TOKEN *>(Item->Key);
      Ip4TxCancel(static_cast<IP4_TX_WRAP *>(Item->Value));
      if (NetMapLookup(&IpInstance->TxPending, Held) != NULL) {
        break;
      }
      Item = FirstItem(&IpInstance->TxPending);
    }
  }
  EFI_STATUS Status = NetMapForEach(&IpInstance->RxPending, Ip4RxCancelEntry, Token);
  NetDpcDispatch();
  if (EFI_ERROR(Status)) {
    // For a single token EFI_ABORTED is how Ip4RxCancelEntry says that it found and aborted it,
    // which is success for the caller.
    return Token != NULL && Status == EFI_ABORTED ? EFI_SUCCESS : Status;
  }
  if (Token != NULL) {
    return EFI_NOT_FOUND;
  }
  return NetMapIsVacant(&IpInstance->TxPending) && NetMapIsVacant(&IpInstance->RxPending) ? EFI_SUCCESS
                                                                                          : EFI_DEVICE_ERROR;
}

EFI_STATUS Ip4ChildClean(IP4_CHILD *IpInstance) {
  // Tokens and groups go first, while the child still has its interface, which Ip4TxCancel needs
  // to find the frames. If either step fails, nothing below is released and the child keeps its
  // interface and routes.
  if (EFI_ERROR(Ip4ChildCancelTokens(IpInstance, NULL)) || EFI_ERROR(Ip4ChildJoinLeave(IpInstance, FALSE, NULL))) {
    return EFI_DEVICE_ERROR;
  }
  Ip4ChildDropWaiting(IpInstance);
  if (IpInstance->Interface != NULL) {
    UnlinkListEntry(&IpInstance->LinkEntry);
    InitEmptyList(&IpInstance->LinkEntry);
    // The ARP protocol is closed before the interface reference is dropped, because ArpHandle is
    // read from the interface and this reference may be the last one.
    if (IpInstance->ArpOpened) {
      gBS->CloseProtocol(IpInstance->Interface->ArpHandle, G(gEfiArpProtocolGuid), IpInstance->Service->Image,
                         IpInstance->Handle);
      IpInstance->ArpOpened = FALSE;
    }
    Ip4LinkFree(IpInstance->Interface, IpInstance);
    IpInstance->Interface = NULL;
  }
  if (IpInstance->Routes != NULL) {
    // The default routes behind the child's own set carry a reference taken when it was
    // configured. They are released first, while Next can still be read.
    if (IpInstance->Routes->Next != NULL) {
      Ip4RouteSetFree(IpInstance->Routes->Next);
    }
    Ip4RouteSetFree(IpInstance->Routes);
    IpInstance->Routes = NULL;
  }
  if (IpInstance->ModeRoutes != NULL) {
    PoolFree(IpInstance->ModeRoutes);
    IpInstance->ModeRoutes = NULL;
  }
  IpInstance->ModeRouteCount = 0;
  if (IpInstance->Groups != NULL) {
    PoolFree(IpInstance->Groups);
    IpInstance->Groups = NULL;
  }
  IpInstance->GroupCount = 0;
  NetMapTearDown(&IpInstance->RxPending);
  NetMapTearDown(&IpInstance->TxPending);
  return EFI_SUCCESS;
}

VOID Ip4ChildSecondTick(IP4_CHILD *IpInstance) {
  LIST_LINK *Link = GetFirstNode(&IpInstance->Waiting);
  while (!NodeIsListHead(&IpInstance->Waiting, Link)) {
    // Read before the packet can be released, since the link lies inside the packet.
    LIST_LINK *Next = GetNodeAfter(&IpInstance->Waiting, Link);
    NET_BUFFER *Packet = BASE_CR(Link, NET_BUFFER, List);
    IP4_PACKET_INFO *Info = IP4_GET_CLIP_INFO(Packet);
    // A packet expires when its count goes from 1 to 0. One that is already at 0 has no limit and
    // stays.
    if (Info->SecondsLeft > 0 && --Info->SecondsLeft == 0) {
      UnlinkListEntry(&Packet->List);
      IpInstance->WaitingCount--;
      NetBufRelease(Packet);
    }
    Link = Next;
  }
  NetMapForEach(&IpInstance->TxPending, Ip4TxLifeTick, NULL);
  // A cancel can run deferred calls that change TxPending, so the walk starts over from the front
  // after each one. CancelAsked is set before the cancel and lets every transmit be tried only
  // once, which makes the loop end even when its frames do not go.
  for (BOOLEAN Again = TRUE; Again;) {
    Again = FALSE;
    for (LIST_LINK *Entry = GetFirstNode(&IpInstance->TxPending.Used);
         !NodeIsListHead(&IpInstance->TxPending.Used, Entry);
         Entry = GetNodeAfter(&IpInstance->TxPending.Used, Entry)) {
      IP4_TX_WRAP *Wrap = static_cast<IP4_TX_WRAP *>(BASE_CR(Entry, NET_MAP_ENTRY, Link)->Value);
      if (Wrap->TimedOut && !Wrap->CancelAsked) {
        Wrap->CancelAsked = TRUE;
        Ip4TxCancel(Wrap);
        Again = TRUE;
        break;
      }
    }
  }
}

EFI_STATUS Ip4MnpReconfigure(IP4_NIC_SERVICE *Service, BOOLEAN Force) {
  // Without Force the managed network is configured anew only if the wish for promiscuous receive
  // has changed. With Force the stored configuration is applied as it stands and the children are
  // not consulted.
  if (!Force) {
    BOOLEAN Any = FALSE;
    for (LIST_LINK *Link = GetFirstNode(&Service->Interfaces); !NodeIsListHead(&Service->Interfaces, Link);
         Link = GetNodeAfter(&Service->Interfaces, Link)) {
      IP4_LINK_IF *Interface = InterfaceOfLink(Link);
      Interface->AnyPromiscuous = FALSE;
      for (LIST_LINK *Child = GetFirstNode(&Interface->IpInstances); !NodeIsListHead(&Interface->IpInstances, Child);
           Child = GetNodeAfter(&Interface->IpInstances, Child)) {
        // The managed network has one setting for all interfaces, so a single child that asks for
        // promiscuous receive turns it on. AnyPromiscuous records which interface has such a
        // child.
        if (ChildOfLinkEntry(Child)->ConfigData.AcceptPromiscuous) {
          Interface->AnyPromiscuous = TRUE;
          Any = TRUE;
        }
      }
    }
    if (Any == Service->MnpConfig.EnablePromiscuousReceive) {
      return EFI_SUCCESS;
    }
    Service->MnpConfig.EnablePromiscuousReceive = Any;
  }
  EFI_STATUS Status = Service->Mnp->Configure(Service->Mnp, &Service->MnpConfig);
  if (EFI_ERROR(Status) && !Force) {
    // This point is reached without Force only after the flag has changed, so inverting it brings
    // the old value back. The stored configuration then still describes the managed network, and
    // the next call sees the difference and tries again.
    Service->MnpConfig.EnablePromiscuousReceive = !Service->MnpConfig.EnablePromiscuousReceive;
  }
  return Status;
}

BOOLEAN Ip4StationValid(IP4_ADDR Address, IP4_ADDR Mask) {
  if (Mask == 0) {
    return Address == 0;
  }
  if (Ip4MaskPrefixLen(Mask) > IP4_MASK_MAX) {
    return FALSE;
  }
  if (IsClassDOrE(Address)) {
    return FALSE;
  }
  return Ip4AddrIsUnicast(Address, Mask);
}
