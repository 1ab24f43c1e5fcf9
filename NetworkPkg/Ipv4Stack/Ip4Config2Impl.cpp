// The configuration protocol of one controller: the members check their
// arguments at TPL_CALLBACK and hand each item to its own handler; a
// handler's EFI_SUCCESS notifies the item's events and rewrites the
// variable, its EFI_ABORTED ("nothing changed") only notifies.
//
// Under the static policy the address comes from the manual-address item;
// under DHCP from one exchange of the controller's DHCP4 service, whose
// lease is applied once and not renewed.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DpcLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibServices.h>

#include "Ip4Config2Impl.h"
#include "Ip4If.h"
#include "Ip4Impl.h"
#include "Ip4Receive.h"

namespace {

// Keeps one controller's IPv4 settings as typed items, each with data, status, flags and notify
// events, and turns changes to them into a working default interface. A set request goes from the
// protocol member through Ip4CfgSetDataOf to the item's handler, which may rebuild the interface
// and its routes or start DHCP. Setup links the state into an image-wide list and reads the
// variable; Ip4CfgApplyStored replays the kept items through the same handlers, policy first. A
// manual address and a DHCP lease both end in Ip4CfgSetDefaultLink. The state is embedded in its
// service record, and code here converts between them.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// Every configuration state of this image, in IfNumber order.
LIST_LINK mIp4ConfigStates = {&mIp4ConfigStates, &mIp4ConfigStates};

IP4_ADDR HostOrder(const EFI_IPv4_ADDRESS &Address) { return NetIp4FromBytes(Address); }

// The event is the map's key; Ip4CfgRegisterNotify stores NULL as the value.
EFI_STATUS EFIAPI Ip4CfgSignalEntry(NET_MAP_TABLE *, NET_MAP_ENTRY *Item, VOID *) {
  gBS->SignalEvent(static_cast<EFI_EVENT>(Item->Key));
  return EFI_SUCCESS;
}

// The set path calls this at TPL_CALLBACK, so a listener's function at that level waits until the
// priority is restored.
VOID Ip4CfgNotify(IP4_CONFIG2_DATA_ITEM &Item) { NetMapForEach(&Item.NotifyMap, Ip4CfgSignalEntry, NULL); }

// Drops an item's data; a fixed-size item keeps its storage.
VOID Ip4CfgItemEmpty(IP4_CONFIG2_DATA_ITEM &Item) {
  // A fixed-size item's Data points at a field of the state itself and must not reach PoolFree.
  if ((Item.Flags & DATA_ATTRIB_SIZE_FIXED) == 0) {
    if (Item.Data != NULL) {
      PoolFree(Item.Data);
    }
    Item.Data = NULL;
    Item.DataSize = 0;
  }
  // Ip4CfgGetDataOf returns this status to readers, so an emptied item reads as missing.
  Item.Status = EFI_NOT_FOUND;
}

UINT32 Ip4CfgRouteCount(IP4_NIC_SERVICE *Service) {
  return Service->DefaultRoutes == NULL ? 0 : Service->DefaultRoutes->RouteCount;
}

// The stored record gives the name and hardware details, while the address and routes are read
// from the running service at each call. A short buffer gets the needed size back and nothing is
// written to Data.
EFI_STATUS Ip4CfgIfInfoGet(IP4_CONFIG2_STATE *State, UINTN *DataSize, VOID *Data) {
  IP4_NIC_SERVICE *Service = Ip4CfgServiceOf(State);
  // With two routes this is the fixed record plus two table entries; with no route table it is the
  // record alone.
  UINTN Needed = sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) + Ip4CfgRouteCount(Service) * sizeof(EFI_IP4_CONFIG2_ROUTE_TABLE);
  if (*DataSize < Needed) {
    *DataSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_IP4_CONFIG2_INTERFACE_INFO *Info = static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(Data);
  MemCopy(Info, &State->InterfaceInfo, sizeof(*Info));
  Info->RouteTableSize = 0;
  Info->RouteTable = NULL;
  if (Service->DefaultLink != NULL) {
    Info->StationAddress = NetIp4ToBytes(Service->DefaultLink->Address);
    Info->SubnetMask = NetIp4ToBytes(Service->DefaultLink->SubnetMask);
  }
  IP4_ROUTE_SET *Set = Service->DefaultRoutes;
  if (Set != NULL) {
    // The routes follow the record in the caller's buffer and RouteTable points at them there.
    // Moving the bytes elsewhere leaves that pointer aimed at the first buffer.
    EFI_IP4_CONFIG2_ROUTE_TABLE *Table =
        reinterpret_cast<EFI_IP4_CONFIG2_ROUTE_TABLE *>(static_cast<UINT8 *>(Data) + sizeof(*Info));
    Info->RouteTableSize = Ip4RouteSetWrite(Set, Table, Set->RouteCount);
    Info->RouteTable = Table;
  }
  return EFI_SUCCESS;
}

// Shared by the static setter and the DHCP completion. EFI_ABORTED means that the servers are
// already held.
EFI_STATUS Ip4CfgDnsStore(IP4_CONFIG2_STATE *State, UINTN DataSize, const VOID *Data) {
  IP4_CONFIG2_DATA_ITEM &Item = State->DataItem[Ip4Config2DataTypeDnsServer];
  const EFI_IPv4_ADDRESS *New = static_cast<const EFI_IPv4_ADDRESS *>(Data);
  UINTN Count = DataSize / sizeof(EFI_IPv4_ADDRESS);
  // Servers are compared regardless of order: a kept list A, B and a new list B, A count as
  // unchanged. A different byte size is a change at once.
  BOOLEAN AllKnown = Item.Data != NULL && DataSize == Item.DataSize;
  for (UINTN Index = 0; Index < Count; Index++) {
    IP4_ADDR Server = HostOrder(New[Index]);
    // Checked for each new server even after a difference is known, because nothing may be stored
    // until the whole list has passed.
    if (Server == 0 || Server == IP4_ALLONE_ADDRESS) {
      return EFI_INVALID_PARAMETER;
    }
    BOOLEAN Known = FALSE;
    const EFI_IPv4_ADDRESS *Old = static_cast<const EFI_IPv4_ADDRESS *>(Item.Data);
    for (UINTN Each = 0; AllKnown && Each < Item.DataSize / sizeof(EFI_IPv4_ADDRESS); Each++) {
      Known = Known || MemCompare(&Old[Each], &New[Index], sizeof(EFI_IPv4_ADDRESS)) == 0;
    }
    AllKnown = AllKnown && Known;
  }
  if (AllKnown) {
    // Ip4CfgApplyStored marks an item missing before handing its own data back. That data then
    // compares as unchanged, and without this line the servers would go on reading as missing.
    Item.Status = EFI_SUCCESS;
    return EFI_ABORTED;
  }
  return Ip4CfgItemStore(Item, DataSize, Data);
}

// Switches between the static policy and DHCP. A real change drops the settings that belonged to
// the old policy, then the interface is rebuilt without an address, and under DHCP an exchange is
// started.
EFI_STATUS Ip4CfgPolicySet(IP4_CONFIG2_STATE *State, UINTN DataSize, VOID *Data) {
  if (DataSize != sizeof(EFI_IP4_CONFIG2_POLICY)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT32 NewPolicy = 0;
  // Read as a plain integer, so a value out of range is refused before it is turned into the
  // enumeration.
  MemCopy(&NewPolicy, Data, sizeof(NewPolicy));
  if (NewPolicy >= Ip4Config2PolicyMax) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_NIC_SERVICE *Service = Ip4CfgServiceOf(State);
  if (NewPolicy == (UINT32)State->Policy) {
    // Setting the static policy again has nothing to redo. Setting DHCP again is a no-op only once
    // a lease is in force; otherwise it falls through and tries again.
    if (NewPolicy == Ip4Config2PolicyStatic || State->LeaseApplied) {
      return EFI_ABORTED;
    }
  } else {
    // Covers the manual address, gateway and DNS items. Their listeners are signalled here because
    // the caller signals only the policy item's events.
    for (UINT32 Type = Ip4Config2DataTypeManualAddress; Type <= Ip4Config2DataTypeDnsServer; Type++) {
      Ip4CfgItemEmpty(State->DataItem[Type]);
      Ip4CfgNotify(State->DataItem[Type]);
    }
    if (NewPolicy == Ip4Config2PolicyStatic) {
      if (State->Dhcp4Child != NULL) {
        Ip4CfgDhcpDestroy(State);
      }
      State->DataItem[Ip4Config2DataTypeDnsServer].Flags &= (UINT8)~DATA_ATTRIB_VOLATILE;
    } else {
      // Under DHCP the servers come from a lease, so the item is marked volatile; the static
      // branch clears the mark again.
      State->DataItem[Ip4Config2DataTypeDnsServer].Flags |= DATA_ATTRIB_VOLATILE;
    }
    State->LeaseApplied = FALSE;
  }
  State->Policy = (EFI_IP4_CONFIG2_POLICY)NewPolicy;
  // Must come before Ip4CfgAutoStart, which does nothing while the service is above
  // IP4_SERVICE_UNSTARTED. The reset brings a started or configured service back to that state.
  Ip4CfgResetLink(Service);
  if (NewPolicy == Ip4Config2PolicyDhcp) {
    // The policy stands even if DHCP cannot start now. When its service is absent, a watch is left
    // behind that tries again once it arrives.
    Ip4CfgAutoStart(State);
  }
  return EFI_SUCCESS;
}

// Stores the address and brings the default interface up with it. An empty request removes the
// address and leaves a fresh, unconfigured interface.
EFI_STATUS Ip4CfgManualSet(IP4_CONFIG2_STATE *State, UINTN DataSize, VOID *Data) {
  IP4_CONFIG2_DATA_ITEM &Item = State->DataItem[Ip4Config2DataTypeManualAddress];
  ASSERT_TEXT(Item.Status != EFI_NOT_READY,
              "Instance->DataItem[Ip4Config2DataTypeManualAddress].Status != ((RETURN_STATUS)(0x8000000000000000ULL | "
              "(6)))");
  if (DataSize != 0 && DataSize % sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (State->Policy != Ip4Config2PolicyStatic) {
    return EFI_WRITE_PROTECTED;
  }
  IP4_NIC_SERVICE *Service = Ip4CfgServiceOf(State);
  if (DataSize == 0) {
    Ip4CfgItemEmpty(Item);
    Ip4CfgResetLink(Service);
    // Ip4CfgResetLink clears DefaultLink first and sets it again only after its allocations
    // succeed, so NULL means the rebuild ran out of memory.
    return Service->DefaultLink == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual;
  // The interface takes its address from the first entry of the data.
  MemCopy(&Manual, Data, sizeof(Manual));
  IP4_ADDR Address = HostOrder(Manual.Address);
  IP4_ADDR Mask = HostOrder(Manual.SubnetMask);
  if (!Ip4StationValid(Address, Mask)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Ip4CfgItemStore(Item, DataSize, Data);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Marks the change as under way: until the status is replaced, Ip4CfgSetDataOf refuses another
  // set with EFI_ACCESS_DENIED and readers get EFI_NOT_READY.
  Item.Status = EFI_NOT_READY;
  // Makes Ip4CfgSetDefaultLink build a new interface, unless this address and mask are already in
  // force.
  Service->Rebuilding = TRUE;
  Status = Ip4CfgSetDefaultLink(Service, Address, Mask);
  Item.Status = Status;
  // An address that could not be applied is not kept. EFI_NOT_READY is exempt, and the data stays
  // stored.
  if (EFI_ERROR(Status) && Status != EFI_NOT_READY) {
    Ip4CfgItemEmpty(Item);
  }
  return Status;
}

// Replaces the default routes along with the item. The steps are check, delete old routes, store,
// add routes, so that both describe the same list at the end.
EFI_STATUS Ip4CfgGatewaySet(IP4_CONFIG2_STATE *State, UINTN DataSize, VOID *Data) {
  IP4_CONFIG2_DATA_ITEM &Item = State->DataItem[Ip4Config2DataTypeGateway];
  if (DataSize != 0 && DataSize % sizeof(EFI_IPv4_ADDRESS) != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (State->Policy != Ip4Config2PolicyStatic) {
    return EFI_WRITE_PROTECTED;
  }
  IP4_NIC_SERVICE *Service = Ip4CfgServiceOf(State);
  const EFI_IPv4_ADDRESS *New = static_cast<const EFI_IPv4_ADDRESS *>(Data);
  UINTN Count = DataSize / sizeof(EFI_IPv4_ADDRESS);
  // The whole list is checked before the old gateways' routes go, so a
  // refused list leaves the routes, the item and the variable agreeing.
  IP4_ADDR Mask = Service->DefaultLink != NULL ? Service->DefaultLink->SubnetMask : 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    IP4_ADDR Gateway = HostOrder(New[Index]);
    // Without a mask there is no subnet to judge the address by, so this test is skipped; the
    // search for duplicates still runs.
    if (Mask != 0 && !Ip4AddrIsUnicast(Gateway, Mask)) {
      return EFI_INVALID_PARAMETER;
    }
    // Compares with later entries only, so each pair is checked once: three gateways need three
    // comparisons.
    for (UINTN Other = Index + 1; Other < Count; Other++) {
      if (HostOrder(New[Other]) == Gateway) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  if (Service->DefaultRoutes != NULL && Item.Data != NULL) {
    const EFI_IPv4_ADDRESS *Old = static_cast<const EFI_IPv4_ADDRESS *>(Item.Data);
    for (UINTN Index = 0; Index < Item.DataSize / sizeof(EFI_IPv4_ADDRESS); Index++) {
      // Destination 0 with mask 0 matches every address, which makes this a default route. The old
      // list has to be read before the store below frees it.
      Ip4RouteDelete(Service->DefaultRoutes, 0, 0, HostOrder(Old[Index]));
    }
  }
  if (Count == 0) {
    Ip4CfgItemEmpty(Item);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = Ip4CfgItemStore(Item, DataSize, Data);
  if (Service->DefaultRoutes != NULL) {
    const EFI_IPv4_ADDRESS *Kept = static_cast<const EFI_IPv4_ADDRESS *>(Item.Data);
    // Reads the item and not the request. If the store failed, the item still holds the old
    // gateways, and this loop puts back the routes deleted above.
    for (UINTN Index = 0; Kept != NULL && Index < Item.DataSize / sizeof(EFI_IPv4_ADDRESS); Index++) {
      Ip4RouteAdd(Service->DefaultRoutes, 0, 0, HostOrder(Kept[Index]));
    }
  }
  return Status;
}

EFI_STATUS Ip4CfgDnsSet(IP4_CONFIG2_STATE *State, UINTN DataSize, VOID *Data) {
  IP4_CONFIG2_DATA_ITEM &Item = State->DataItem[Ip4Config2DataTypeDnsServer];
  if (State->Policy != Ip4Config2PolicyStatic) {
    return EFI_WRITE_PROTECTED;
  }
  // Servers set by hand are to be kept, unlike those from a lease.
  Item.Flags &= (UINT8)~DATA_ATTRIB_VOLATILE;
  if (DataSize == 0) {
    Ip4CfgItemEmpty(Item);
    return EFI_SUCCESS;
  }
  if (DataSize % sizeof(EFI_IPv4_ADDRESS) != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return Ip4CfgDnsStore(State, DataSize, Data);
}

// --- DHCP ------------------------------------------------------------------

VOID Ip4CfgDhcpEnd(IP4_CONFIG2_STATE *State) {
  if (State->Dhcp4Child != NULL) {
    Ip4CfgDhcpDestroy(State);
  }
  // Runs calls that were deferred up to this point, after the child has been taken down.
  NetDpcDispatch();
}

// Runs when the DHCP exchange completes, and is also called directly when the new child is already
// bound. It applies the lease, if there is one, and then takes the child down.
VOID EFIAPI Ip4CfgDhcpDone(EFI_EVENT, VOID *Context) {
  IP4_CONFIG2_STATE *State = static_cast<IP4_CONFIG2_STATE *>(Context);
  ASSERT(State->Signature == IP4_CONFIG2_STATE_SIGNATURE);
  ASSERT_TEXT(State->Dhcp4 != NULL, "Instance->Dhcp4 != ((void *) 0)");
  if (State->Dhcp4 == NULL) {
    return;
  }
  IP4_NIC_SERVICE *Service = Ip4CfgServiceOf(State);
  EFI_DHCP4_MODE_DATA Mode;
  MemZero(&Mode, sizeof(Mode));
  // Completion does not imply a lease: any state but bound skips to the cleanup.
  if (!EFI_ERROR(State->Dhcp4->GetModeData(State->Dhcp4, &Mode)) && Mode.State == Dhcp4Bound) {
    IP4_ADDR Address = HostOrder(Mode.ClientAddress);
    IP4_ADDR Mask = HostOrder(Mode.SubnetMask);
    // The address goes first because applying it may rebuild the interface, which frees the route
    // table. A router added earlier would be lost with it.
    if (Ip4StationValid(Address, Mask) && !EFI_ERROR(Ip4CfgSetDefaultLink(Service, Address, Mask))) {
      IP4_ADDR Router = HostOrder(Mode.RouterAddress);
      if (Router != 0 && Service->DefaultRoutes != NULL) {
        Ip4RouteAdd(Service->DefaultRoutes, 0, 0, Router);
      }
      EFI_DHCP4_PACKET *Reply = Mode.ReplyPacket;
      UINT32 Count = 0;
      // The first Parse has no list and only reports the number of options, through
      // EFI_BUFFER_TOO_SMALL. The second fills a list of that size, which PoolPtr frees at the end
      // of the scope.
      if (Reply != NULL && State->Dhcp4->Parse(State->Dhcp4, Reply, &Count, NULL) == EFI_BUFFER_TOO_SMALL) {
        PoolPtr<EFI_DHCP4_PACKET_OPTION *> List(
            static_cast<EFI_DHCP4_PACKET_OPTION **>(PoolAlloc(Count * sizeof(EFI_DHCP4_PACKET_OPTION *))));
        if (List.Get() != NULL && !EFI_ERROR(State->Dhcp4->Parse(State->Dhcp4, Reply, &Count, List.Get()))) {
          for (UINT32 Index = 0; Index < Count; Index++) {
            EFI_DHCP4_PACKET_OPTION *Option = List[Index];
            // Option 6 lists DNS servers at four bytes each, so a length of 8 means two servers. A
            // length that is zero or not a multiple of four is passed over.
            if (Option->OpCode == 6 && Option->Length != 0 && Option->Length % 4 == 0) {
              // Must happen before the child is destroyed below, since the option belongs to the
              // child's reply; the store takes its own copy.
              Ip4CfgDnsStore(State, Option->Length, Option->Data);
              break;
            }
          }
          State->LeaseApplied = TRUE;
        }
      }
    }
  }
  // Reached with or without a lease. A lease that was applied stays on the interface after the
  // child has gone.
  Ip4CfgDhcpEnd(State);
}

VOID EFIAPI Ip4CfgDhcpServiceArrived(EFI_EVENT, VOID *Context) {
  IP4_CONFIG2_STATE *State = static_cast<IP4_CONFIG2_STATE *>(Context);
  // The policy may have changed since the watch was set, or a child may already exist; in both
  // cases the arrival is ignored.
  if (State->Dhcp4Child == NULL && State->Policy == Ip4Config2PolicyDhcp) {
    Ip4CfgAutoStart(State);
  }
}

}  // namespace

// Replaces a variable-size item's data with a copy of Data
// (none for DataSize 0).
EFI_STATUS Ip4CfgItemStore(IP4_CONFIG2_DATA_ITEM &Item, UINTN DataSize, const VOID *Data) {
  VOID *Copy = NULL;
  if (DataSize != 0) {
    // The copy is made before the old data is freed. A failed allocation therefore leaves the item
    // unchanged, which Ip4CfgGatewaySet relies on to restore its routes.
    Copy = PoolAlloc(DataSize);
    if (Copy == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    MemCopy(Copy, Data, DataSize);
  }
  if (Item.Data != NULL) {
    PoolFree(Item.Data);
  }
  Item.Data = Copy;
  Item.DataSize = DataSize;
  Item.Status = EFI_SUCCESS;
  return EFI_SUCCESS;
}

// Works by subtracting the member's offset, so State must be the Config member inside a service
// record and not a separate allocation.
IP4_NIC_SERVICE *Ip4CfgServiceOf(IP4_CONFIG2_STATE *State) { return BASE_CR(State, IP4_NIC_SERVICE, Config); }

// Takes down whatever part of the DHCP setup exists, which lets the failure paths of
// Ip4CfgAutoStart call it at any stage. Each field is cleared as it goes, so a second call does
// nothing.
EFI_STATUS Ip4CfgDhcpDestroy(IP4_CONFIG2_STATE *State) {
  IP4_NIC_SERVICE *Service = Ip4CfgServiceOf(State);
  EFI_STATUS Status = EFI_SUCCESS;
  if (State->Dhcp4 != NULL) {
    State->Dhcp4->Stop(State->Dhcp4);
    State->Dhcp4->Configure(State->Dhcp4, NULL);
    State->Dhcp4 = NULL;
    // The driver's open on the child is closed before the child itself is destroyed.
    Status = gBS->CloseProtocol(State->Dhcp4Child, G(gEfiDhcp4ProtocolGuid), Service->Image, Service->Controller);
  }
  if (State->Dhcp4Child != NULL) {
    EFI_STATUS Destroyed =
        NetDestroyChild(Service->Controller, Service->Image, &gEfiDhcp4ServiceBindingProtocolGuid, State->Dhcp4Child);
    State->Dhcp4Child = NULL;
    // The first error is the one reported, while the remaining cleanup still runs.
    if (!EFI_ERROR(Status)) {
      Status = Destroyed;
    }
  }
  if (State->Dhcp4DoneEvent != NULL) {
    // Closed last, because the child was given this event to signal and must be gone before the
    // event is.
    gBS->CloseEvent(State->Dhcp4DoneEvent);
    State->Dhcp4DoneEvent = NULL;
  }
  return Status;
}

// Starts one DHCP exchange and returns without waiting for it; the result arrives in
// Ip4CfgDhcpDone. A running exchange or a service already past the unstarted state counts as
// success.
EFI_STATUS Ip4CfgAutoStart(IP4_CONFIG2_STATE *State) {
  IP4_NIC_SERVICE *Service = Ip4CfgServiceOf(State);
  if (Service->State > IP4_SERVICE_UNSTARTED || State->Dhcp4Child != NULL) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status =
      NetCreateChild(Service->Controller, Service->Image, &gEfiDhcp4ServiceBindingProtocolGuid, &State->Dhcp4Child);
  // Taken to mean that the controller has no DHCP4 service yet, so its installation is watched
  // for.
  if (Status == EFI_UNSUPPORTED) {
    State->Dhcp4Child = NULL;
    // Repeated attempts share one watch; a second would overwrite the first event's handle and
    // leave it open.
    if (State->Dhcp4WatchEvent == NULL) {
      State->Dhcp4WatchEvent = WatchProtocolInstall(&gEfiDhcp4ServiceBindingProtocolGuid, TPL_CALLBACK,
                                                    Ip4CfgDhcpServiceArrived, State, &State->Dhcp4WatchRegistration);
    }
    return EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(Status)) {
    State->Dhcp4Child = NULL;
    return Status;
  }
  // The service has been found, so later installations need no callback.
  if (State->Dhcp4WatchEvent != NULL) {
    gBS->CloseEvent(State->Dhcp4WatchEvent);
    State->Dhcp4WatchEvent = NULL;
  }
  Status = gBS->OpenProtocol(State->Dhcp4Child, G(gEfiDhcp4ProtocolGuid), (VOID **)&State->Dhcp4, Service->Image,
                             Service->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    // With this NULL, the cleanup skips Stop, Configure and CloseProtocol and only destroys the
    // child.
    State->Dhcp4 = NULL;
    Ip4CfgDhcpDestroy(State);
    return Status;
  }
  EFI_DHCP4_MODE_DATA Mode;
  MemZero(&Mode, sizeof(Mode));
  // A lease may already be in force when this child is opened. It is then used as it stands,
  // without a new exchange.
  if (!EFI_ERROR(State->Dhcp4->GetModeData(State->Dhcp4, &Mode)) && Mode.State == Dhcp4Bound) {
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ip4CfgDhcpDone, State, &State->Dhcp4DoneEvent);
    if (EFI_ERROR(Status)) {
      Ip4CfgDhcpDestroy(State);
      return Status;
    }
    // Does the event's work at once. The child, the protocol pointer and the event are gone when
    // it returns, so nothing may use them after this.
    Ip4CfgDhcpDone(State->Dhcp4DoneEvent, State);
    return EFI_SUCCESS;
  }
  // Subnet mask, router and DNS servers.
  struct {
    UINT8 OpCode;
    UINT8 Length;
    UINT8 Data[3];
  } ParaList = {55, 3, {1, 3, 6}};
  // All members are bytes, so there is no padding and the structure reads as the option itself:
  // code 55, length 3, then the three requested codes.
  EFI_DHCP4_PACKET_OPTION *OptionList[1] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(&ParaList)};
  EFI_DHCP4_CONFIG_DATA Config;
  MemZero(&Config, sizeof(Config));
  Config.OptionCount = 1;
  Config.OptionList = OptionList;
  Status = State->Dhcp4->Configure(State->Dhcp4, &Config);
  if (EFI_ERROR(Status)) {
    Ip4CfgDhcpDestroy(State);
    return Status;
  }
  Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ip4CfgDhcpDone, State, &State->Dhcp4DoneEvent);
  if (!EFI_ERROR(Status)) {
    // Passing an event makes Start return at once instead of waiting for a lease, so the event has
    // to exist before this call.
    Status = State->Dhcp4->Start(State->Dhcp4, State->Dhcp4DoneEvent);
  }
  if (EFI_ERROR(Status)) {
    Ip4CfgDhcpDestroy(State);
    return Status;
  }
  // Keeps a second Ip4CfgAutoStart from starting another exchange until Ip4CfgResetLink takes the
  // service back to unstarted.
  Service->State = IP4_SERVICE_STARTED;
  NetDpcDispatch();
  return EFI_SUCCESS;
}

// --- The default interface ---------------------------------------------------

EFI_STATUS Ip4CfgResetLink(IP4_NIC_SERVICE *Service) {
  // Replaces the default interface and its routes with new, unconfigured ones. The old pair goes
  // first, so a failure further down leaves DefaultLink NULL, which callers have to check.
  if (Service->DefaultRoutes != NULL) {
    Ip4RouteSetFree(Service->DefaultRoutes);
    Service->DefaultRoutes = NULL;
  }
  if (Service->DefaultLink != NULL) {
    // Receiving stops before the link is freed, so that no frame is delivered to a link that is
    // gone.
    Ip4LinkStopReceive(Service->DefaultLink);
    Ip4LinkFree(Service->DefaultLink, NULL);
    Service->DefaultLink = NULL;
  }
  // Fragments gathered so far came in over the old interface and are thrown away; the second call
  // makes the table ready for use again.
  Ip4AssemblyTableClean(&Service->Reassembly);
  Ip4AssemblyTableInit(&Service->Reassembly);
  // Only these two states step back; a service in another state keeps it.
  if (Service->State == IP4_SERVICE_STARTED || Service->State == IP4_SERVICE_CONFIGED) {
    Service->State = IP4_SERVICE_UNSTARTED;
  }
  IP4_LINK_IF *Interface = Ip4LinkCreate(Service->Mnp, Service->Controller, Service->Image);
  if (Interface == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Service->DefaultRoutes = Ip4RouteSetCreate();
  if (Service->DefaultRoutes == NULL) {
    // The new interface is not yet in the service's list or in DefaultLink, so freeing it here is
    // all the undoing needed.
    Ip4LinkFree(Interface, NULL);
    return EFI_OUT_OF_RESOURCES;
  }
  Service->DefaultLink = Interface;
  LinkAtListFront(&Service->Interfaces, &Interface->Link);
  EFI_STATUS Status = Ip4LinkStartReceive(Interface, Ip4FrameAccept, Service);
  // A receive that is already pending is what was wanted, so it counts as success.
  return Status == EFI_ALREADY_STARTED ? EFI_SUCCESS : Status;
}

// Gives the default interface its address, on a new interface when Rebuilding is set. The service
// becomes configured only after the address, the children's ARP opens and the subnet route have
// been dealt with.
EFI_STATUS Ip4CfgSetDefaultLink(IP4_NIC_SERVICE *Service, IP4_ADDR Address, IP4_ADDR Mask) {
  IP4_LINK_IF *Interface = Service->DefaultLink;
  ASSERT_TEXT(Interface != NULL, "IpIf != ((void *) 0)");
  if (Interface == NULL) {
    return EFI_DEVICE_ERROR;
  }
  // The same address and mask need no rebuild, so existing routes and traffic are left alone.
  if (Interface->Configured && Interface->Address == Address && Interface->SubnetMask == Mask) {
    Service->State = IP4_SERVICE_CONFIGED;
    return EFI_SUCCESS;
  }
  if (Service->Rebuilding) {
    // The reset would turn a started service into an unstarted one. Saving the state lets a
    // running DHCP exchange keep its mark across the rebuild.
    UINTN OldState = Service->State;
    EFI_STATUS Status = Ip4CfgResetLink(Service);
    Service->State = OldState;
    if (EFI_ERROR(Status) || Service->DefaultLink == NULL) {
      return EFI_ERROR(Status) ? Status : EFI_OUT_OF_RESOURCES;
    }
    // The earlier pointer refers to the interface that the reset has just freed.
    Interface = Service->DefaultLink;
  }
  // Until the new address is in place the service must not pass for configured, and an error
  // return below leaves it that way.
  if (Service->State == IP4_SERVICE_CONFIGED) {
    Service->State = IP4_SERVICE_UNSTARTED;
  }
  EFI_STATUS Status = Ip4LinkSetAddress(Interface, Address, Mask);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The children waiting on this interface for the default address now
  // have its ARP under them, as those given an address do.
  if (Interface->ArpHandle != NULL) {
    for (LIST_LINK *Entry = Interface->IpInstances.ForwardLink; Entry != &Interface->IpInstances;
         Entry = Entry->ForwardLink) {
      IP4_CHILD *Child = BASE_CR(Entry, IP4_CHILD, LinkEntry);
      // The mark keeps a child from opening ARP twice. If a later child fails, those already done
      // are skipped at the next attempt.
      if (Child->ArpOpened) {
        continue;
      }
      EFI_ARP_PROTOCOL *Arp = NULL;
      Status = gBS->OpenProtocol(Interface->ArpHandle, G(gEfiArpProtocolGuid), (VOID **)&Arp, Service->Image,
                                 Child->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Child->ArpOpened = TRUE;
    }
  }
  // The route to the interface's own subnet, with gateway 0 for direct delivery: 0x0A000105 with
  // mask 0xFFFFFF00 gives destination 0x0A000100.
  Ip4RouteAdd(Service->DefaultRoutes, Address & Mask, Mask, 0);
  Service->State = IP4_SERVICE_CONFIGED;
  Service->Rebuilding = FALSE;
  return EFI_SUCCESS;
}

// --- Members -----------------------------------------------------------------

EFI_STATUS Ip4CfgSetDataOf(IP4_CONFIG2_STATE *State, EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN DataSize, VOID *Data) {
  // The unsigned cast turns a negative type into a large number, so one comparison guards both
  // ends of the array.
  if ((UINT32)DataType >= Ip4Config2DataTypeMaximum) {
    return EFI_UNSUPPORTED;
  }
  // Raised before the status is read, so that DHCP completions, which run at the same level,
  // cannot come between the check and the handler.
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  IP4_CONFIG2_DATA_ITEM &Item = State->DataItem[DataType];
  EFI_STATUS Status;
  if (Item.Status == EFI_NOT_READY) {
    Status = EFI_ACCESS_DENIED;
  } else if (Item.SetData == NULL) {
    // An item without a handler, such as the interface information, is read-only.
    Status = EFI_WRITE_PROTECTED;
  } else {
    Status = Item.SetData(State, DataSize, Data);
    if (Status == EFI_SUCCESS) {
      Ip4CfgNotify(Item);
      Ip4CfgVariableWrite(State->InterfaceInfo.Name, State);
    } else if (Status == EFI_ABORTED) {
      Ip4CfgNotify(Item);
      // The caller asked for a value that is already in force, which is success from its side.
      Status = EFI_SUCCESS;
    }
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS Ip4CfgGetDataOf(IP4_CONFIG2_STATE *State, EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN *DataSize, VOID *Data) {
  if ((UINT32)DataType >= Ip4Config2DataTypeMaximum) {
    return EFI_NOT_FOUND;
  }
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  IP4_CONFIG2_DATA_ITEM &Item = State->DataItem[DataType];
  EFI_STATUS Status = Item.Status;
  // An item without data answers with its own status and leaves *DataSize as it was.
  if (!EFI_ERROR(Status)) {
    // An item with its own reader builds its answer on demand; the others are copied from the
    // stored data below.
    if (Item.GetData != NULL) {
      Status = Item.GetData(State, DataSize, Data);
    } else if (*DataSize < Item.DataSize) {
      *DataSize = Item.DataSize;
      Status = EFI_BUFFER_TOO_SMALL;
    } else {
      *DataSize = Item.DataSize;
      if (Item.DataSize != 0) {
        MemCopy(Data, Item.Data, Item.DataSize);
      }
    }
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

namespace {

// Recovers the state from the protocol inside it, so This must be the instance embedded there. The
// signature check catches a foreign pointer in builds that keep assertions.
IP4_CONFIG2_STATE *StateOf(EFI_IP4_CONFIG2_PROTOCOL *This) {
  IP4_CONFIG2_STATE *State = IP4_CONFIG2_STATE_FROM_PROTOCOL(This);
  ASSERT(State->Signature == IP4_CONFIG2_STATE_SIGNATURE);
  return State;
}

EFI_STATUS EFIAPI Ip4CfgSetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN DataSize,
                                VOID *Data) {
  // Pointer and size have to agree: both present sets the item, both absent asks for its removal,
  // and one without the other is refused.
  if (This == NULL || (Data == NULL) != (DataSize == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  return Ip4CfgSetDataOf(StateOf(This), DataType, DataSize, Data);
}

EFI_STATUS EFIAPI Ip4CfgGetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN *DataSize,
                                VOID *Data) {
  // A size of zero with no buffer is allowed, as it is the way to ask how much room is needed.
  if (This == NULL || DataSize == NULL || (*DataSize != 0 && Data == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  return Ip4CfgGetDataOf(StateOf(This), DataType, DataSize, Data);
}

EFI_STATUS EFIAPI Ip4CfgRegisterNotify(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                       EFI_EVENT Event) {
  if (This == NULL || Event == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if ((UINT32)DataType >= Ip4Config2DataTypeMaximum) {
    return EFI_UNSUPPORTED;
  }
  IP4_CONFIG2_STATE *State = StateOf(This);
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  NET_MAP_TABLE &Map = State->DataItem[DataType].NotifyMap;
  // Stays the answer when the event is already registered for this item, so one change signals it
  // once.
  EFI_STATUS Status = EFI_ACCESS_DENIED;
  if (NetMapLookup(&Map, Event) == NULL) {
    Status = NetMapAppend(&Map, Event, NULL);
    if (EFI_ERROR(Status)) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS EFIAPI Ip4CfgUnregisterNotify(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                         EFI_EVENT Event) {
  if (This == NULL || Event == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if ((UINT32)DataType >= Ip4Config2DataTypeMaximum) {
    return EFI_NOT_FOUND;
  }
  IP4_CONFIG2_STATE *State = StateOf(This);
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  NET_MAP_TABLE &Map = State->DataItem[DataType].NotifyMap;
  NET_MAP_ENTRY *Found = NetMapLookup(&Map, Event);
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (Found != NULL) {
    NetMapDropItem(&Map, Found);
    Status = EFI_SUCCESS;
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

// Copied into each state at setup, so that every controller has its own instance for StateOf to
// work back from.
constexpr EFI_IP4_CONFIG2_PROTOCOL mIp4Config2Template = {Ip4CfgSetData, Ip4CfgGetData, Ip4CfgRegisterNotify,
                                                          Ip4CfgUnregisterNotify};

// "eth" and the decimal number.
VOID Ip4CfgName(CHAR16 *Name, UINT16 Number) {
  // A 16-bit number has at most five digits, so this is enough room.
  CHAR16 Digits[6];
  UINTN Count = 0;
  do {
    // Digits come out lowest first and are reversed below: 12 yields 2, then 1, and ends as
    // "eth12". The loop runs once even for 0, which gives "eth0".
    Digits[Count++] = (CHAR16)(u'0' + Number % 10);
    Number = (UINT16)(Number / 10);
  } while (Number != 0);
  Name[0] = u'e';
  Name[1] = u't';
  Name[2] = u'h';
  UINTN At = 3;
  while (Count != 0) {
    Name[At++] = Digits[--Count];
  }
  Name[At] = 0;
}

}  // namespace

EFI_STATUS Ip4CfgStateSetUp(IP4_CONFIG2_STATE *State, IP4_NIC_SERVICE *Service) {
  // Wipes pointers and links without releasing them, so the state must be new or already torn
  // down.
  MemZero(State, sizeof(*State));
  State->Signature = IP4_CONFIG2_STATE_SIGNATURE;
  State->Ip4Config2 = mIp4Config2Template;

  // The smallest number no other interface of this image holds; the list
  // stays in number order.
  UINT16 Number = 0;
  LIST_LINK *Before = &mIp4ConfigStates;
  for (LIST_LINK *Entry = mIp4ConfigStates.ForwardLink; Entry != &mIp4ConfigStates; Entry = Entry->ForwardLink) {
    IP4_CONFIG2_STATE *Other = BASE_CR(Entry, IP4_CONFIG2_STATE, Link);
    // With 0, 1 and 3 in use, Number climbs to 2, then 2 < 3 stops the search and the new state
    // goes in before 3. Without a gap, Before stays the list head and the state goes to the end.
    if (Number < Other->IfNumber) {
      Before = Entry;
      break;
    }
    Number = (UINT16)(Other->IfNumber + 1);
  }
  State->IfNumber = Number;
  NetListLinkBefore(Before, &State->Link);

  EFI_IP4_CONFIG2_INTERFACE_INFO &Info = State->InterfaceInfo;
  Ip4CfgName(Info.Name, Number);
  Info.IfType = Service->SnpMode.IfType;
  Info.HwAddressSize = Service->SnpMode.HwAddressSize;
  MemCopy(&Info.HwAddress, &Service->SnpMode.CurrentAddress, sizeof(Info.HwAddress));

  for (IP4_CONFIG2_DATA_ITEM &Item : State->DataItem) {
    // Done for each item before the variable is read, because a failed read leads to the teardown,
    // which visits every map.
    NetMapSetUp(&Item.NotifyMap);
    Item.Status = EFI_NOT_FOUND;
  }
  IP4_CONFIG2_DATA_ITEM *Item = State->DataItem;
  Item[Ip4Config2DataTypeInterfaceInfo].GetData = Ip4CfgIfInfoGet;
  // Points into the state and not at pool memory, which is why this item and the policy carry the
  // fixed-size flag.
  Item[Ip4Config2DataTypeInterfaceInfo].Data = &State->InterfaceInfo;
  Item[Ip4Config2DataTypeInterfaceInfo].DataSize = sizeof(State->InterfaceInfo);
  Item[Ip4Config2DataTypeInterfaceInfo].Flags = DATA_ATTRIB_SIZE_FIXED | DATA_ATTRIB_VOLATILE;
  Item[Ip4Config2DataTypeInterfaceInfo].Status = EFI_SUCCESS;
  Item[Ip4Config2DataTypePolicy].SetData = Ip4CfgPolicySet;
  Item[Ip4Config2DataTypePolicy].Data = &State->Policy;
  Item[Ip4Config2DataTypePolicy].DataSize = sizeof(State->Policy);
  Item[Ip4Config2DataTypePolicy].Flags = DATA_ATTRIB_SIZE_FIXED;
  Item[Ip4Config2DataTypePolicy].Status = EFI_SUCCESS;
  Item[Ip4Config2DataTypeManualAddress].SetData = Ip4CfgManualSet;
  Item[Ip4Config2DataTypeGateway].SetData = Ip4CfgGatewaySet;
  Item[Ip4Config2DataTypeDnsServer].SetData = Ip4CfgDnsSet;
  State->Policy = Ip4Config2PolicyStatic;
  // Set before the read, because Ip4CfgStateTearDown returns at once without it and a failed read
  // would leave the state in the list.
  State->SetUp = TRUE;

  EFI_STATUS Status = Ip4CfgVariableRead(Info.Name, State);
  if (Status == EFI_NOT_FOUND) {
    // The defaults are in force whether or not the store takes them: a
    // store that cannot be written costs the settings' keeping, not the
    // controller.
    Ip4CfgVariableWrite(Info.Name, State);
    Status = EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    Ip4CfgStateTearDown(State);
  }
  return Status;
}

VOID Ip4CfgStateTearDown(IP4_CONFIG2_STATE *State) {
  // Makes a second call harmless; otherwise the state would be unlinked twice.
  if (!State->SetUp) {
    return;
  }
  // The exchange and the watch both hold this state as their callback context, so they end before
  // the items do.
  if (State->Dhcp4Child != NULL) {
    Ip4CfgDhcpDestroy(State);
  }
  if (State->Dhcp4WatchEvent != NULL) {
    gBS->CloseEvent(State->Dhcp4WatchEvent);
    State->Dhcp4WatchEvent = NULL;
  }
  for (IP4_CONFIG2_DATA_ITEM &Item : State->DataItem) {
    // Fixed-size items keep their data inside the state, so only the others own pool memory.
    if ((Item.Flags & DATA_ATTRIB_SIZE_FIXED) == 0 && Item.Data != NULL) {
      PoolFree(Item.Data);
      Item.Data = NULL;
    }
    NetMapTearDown(&Item.NotifyMap);
  }
  UnlinkListEntry(&State->Link);
  State->SetUp = FALSE;
}

// Puts the stored settings into force by passing each through its normal setter, in type order
// with the policy first. The later setters depend on the policy then in effect.
EFI_STATUS Ip4CfgApplyStored(IP4_CONFIG2_STATE *State) {
  EFI_STATUS Status = Ip4CfgVariableRead(State->InterfaceInfo.Name, State);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;  // nothing kept: the defaults stand
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // SetData of the current policy changes nothing; the stored one may be
  // new, so the item goes back to the start-up policy first.
  EFI_IP4_CONFIG2_POLICY Stored = State->Policy;
  // A stored static policy now compares as unchanged, so the items just read survive. A stored
  // DHCP policy counts as a change, and its handler empties them.
  State->Policy = Ip4Config2PolicyStatic;
  BOOLEAN Refused = FALSE;
  for (UINT32 Type = Ip4Config2DataTypePolicy; Type < Ip4Config2DataTypeMaximum; Type++) {
    IP4_CONFIG2_DATA_ITEM &Item = State->DataItem[Type];
    // Nothing is stored for this item, so there is nothing to replay.
    if (EFI_ERROR(Item.Status)) {
      continue;
    }
    VOID *Data = Type == Ip4Config2DataTypePolicy ? &Stored : Item.Data;
    UINTN Size = Type == Ip4Config2DataTypePolicy ? sizeof(Stored) : Item.DataSize;
    // The handlers replace the item's data: hand them a copy.
    PoolPtr<UINT8> Copy(static_cast<UINT8 *>(Size == 0 ? NULL : PoolAlloc(Size)));
    if (Size != 0 && Copy.Get() == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Size != 0) {
      MemCopy(Copy.Get(), Data, Size);
    }
    if (Type != Ip4Config2DataTypePolicy) {
      // The item counts as missing until its handler accepts it. The policy is left out because
      // its storage is part of the state and holds a value throughout.
      Item.Status = EFI_NOT_FOUND;
    }
    Status = Ip4CfgSetDataOf(State, (EFI_IP4_CONFIG2_DATA_TYPE)Type, Size, Copy.Get());
    // Stored settings the driver refuses (say, a network's own address
    // written by a tool) are dropped rather than keeping the controller
    // from ever starting; the variable is written again without them.
    if (Status == EFI_INVALID_PARAMETER || Status == EFI_BAD_BUFFER_SIZE) {
      if (Type != Ip4Config2DataTypePolicy) {
        // Drops the refused data too, so that it is neither read back later nor written again
        // below.
        Ip4CfgItemEmpty(Item);
      }
      Refused = TRUE;
      continue;
    }
    if (EFI_ERROR(Status)) {
      // Other errors concern the driver or memory and not the stored value, so they end the replay
      // and keep the variable as it is.
      return Status;
    }
    // Under DHCP the address, gateway and servers come from the lease, and their static setters
    // would refuse with EFI_WRITE_PROTECTED.
    if (Type == Ip4Config2DataTypePolicy && Stored == Ip4Config2PolicyDhcp) {
      break;
    }
  }
  return Refused ? Ip4CfgVariableWrite(State->InterfaceInfo.Name, State) : EFI_SUCCESS;
}
