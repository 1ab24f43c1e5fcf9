// The map of pointer pairs, list and IPv4 address helpers, service-binding
// children, the MAC and VLAN of a controller, and the random start value of
// IPv4 identifications.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/ServiceBinding.h>

namespace {

// Maintains maps of pointer pairs whose entries move between a Used and a Recycled list, with
// helpers for lists, IPv4 addresses, child handles, hardware addresses and seeds beside them.
// NetMapSetUp must run before the other map calls; dropped entries stay allocated for reuse until
// NetMapTearDown frees both lists. The map functions take no lock, so callers must keep concurrent
// changes apart. NetMacText combines NetMacOfHandle and NetVlanIdOfHandle, and the former creates
// a temporary managed-network child when no simple network is found.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// Compares link addresses without reading Item, so a pointer to a foreign entry can be tested. The
// cost grows with the number of used entries.
BOOLEAN NetItemInMap(NET_MAP_TABLE *Map, NET_MAP_ENTRY *Item) {
  for (LIST_LINK *Entry = Map->Used.ForwardLink; Entry != &Map->Used; Entry = Entry->ForwardLink) {
    if (Entry == &Item->Link) {
      return TRUE;
    }
  }
  return FALSE;
}

// Refills Recycled in batches when it is empty, then takes its head. The returned entry is on
// neither list and the caller must link it.
NET_MAP_ENTRY *NetMapAllocItem(NET_MAP_TABLE *Map) {
  if (IsListEmpty(&Map->Recycled)) {
    for (UINTN Index = 0; Index < NET_MAP_INCREAMENT; Index++) {
      NET_MAP_ENTRY *Item = static_cast<NET_MAP_ENTRY *>(PoolAlloc(sizeof(NET_MAP_ENTRY)));
      if (Item == NULL) {
        // A batch cut short still serves this request; failure is reported when not even one entry
        // could be allocated.
        if (Index == 0) {
          return NULL;
        }
        break;
      }
      LinkAtListFront(&Map->Recycled, &Item->Link);
    }
  }
  NET_MAP_ENTRY *Item = BASE_CR(NetListPopHead(&Map->Recycled), NET_MAP_ENTRY, Link);
  return Item;
}

}  // namespace

// ---------------------------------------------------------------------------
// Map
// ---------------------------------------------------------------------------

VOID NetMapSetUp(NET_MAP_TABLE *Map) {
  ASSERT_TEXT(Map != NULL, "Map != ((void *) 0)");
  InitEmptyList(&Map->Used);
  InitEmptyList(&Map->Recycled);
  Map->Count = 0;
}

// Adds at the tail without looking for an equal key, so duplicates can coexist and NetMapLookup
// finds the oldest. Value may be null; running out of memory leaves Used and Count unchanged.
EFI_STATUS NetMapAppend(NET_MAP_TABLE *Map, VOID *Key, VOID *Value) {
  ASSERT_TEXT(Map != NULL && Key != NULL, "Map != ((void *) 0) && Key != ((void *) 0)");
  if (Map == NULL || Key == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  NET_MAP_ENTRY *Item = NetMapAllocItem(Map);
  if (Item == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Item->Key = Key;
  Item->Value = Value;
  LinkAtListBack(&Map->Used, &Item->Link);
  Map->Count++;
  return EFI_SUCCESS;
}

NET_MAP_ENTRY *NetMapLookup(NET_MAP_TABLE *Map, VOID *Key) {
  ASSERT_TEXT(Map != NULL && Key != NULL, "Map != ((void *) 0) && Key != ((void *) 0)");
  for (LIST_LINK *Entry = Map->Used.ForwardLink; Entry != &Map->Used; Entry = Entry->ForwardLink) {
    NET_MAP_ENTRY *Item = BASE_CR(Entry, NET_MAP_ENTRY, Link);
    // Keys match by pointer value, not by what they point to.
    if (Item->Key == Key) {
      return Item;
    }
  }
  return NULL;
}

VOID *NetMapDropItem(NET_MAP_TABLE *Map, NET_MAP_ENTRY *Item) {
  ASSERT_TEXT((Map != NULL) && (Item != NULL), "(Map != ((void *) 0)) && (Item != ((void *) 0))");
  ASSERT(NetItemInMap(Map, Item));
  // An item that is not on the map's Used list stays where it is: moving it
  // would corrupt whatever list it is really on.
  if (Map == NULL || Item == NULL || !NetItemInMap(Map, Item)) {
    return NULL;
  }
  // An entry has one Link for both lists, so it must leave Used before it joins Recycled.
  UnlinkListEntry(&Item->Link);
  Map->Count--;
  // Goes to the front, so the next append reuses this entry and overwrites its key and value.
  LinkAtListFront(&Map->Recycled, &Item->Link);
  return Item->Key;
}

// Removes the oldest entry, since appends go to the tail. The value is not returned, so a caller
// that needs it must read it beforehand.
VOID *NetMapTakeHead(NET_MAP_TABLE *Map) {
  ASSERT(Map && !IsListEmpty(&Map->Used));
  if (Map == NULL || IsListEmpty(&Map->Used)) {
    return NULL;
  }
  NET_MAP_ENTRY *Item = BASE_CR(Map->Used.ForwardLink, NET_MAP_ENTRY, Link);
  UnlinkListEntry(&Item->Link);
  Map->Count--;
  LinkAtListFront(&Map->Recycled, &Item->Link);
  return Item->Key;
}

EFI_STATUS NetMapForEach(NET_MAP_TABLE *Map, NET_MAP_CALLBACK CallBack, VOID *Arg) {
  ASSERT_TEXT((Map != NULL) && (CallBack != NULL), "(Map != ((void *) 0)) && (CallBack != ((void *) 0))");
  if (Map == NULL || CallBack == NULL || IsListEmpty(&Map->Used)) {
    return EFI_SUCCESS;
  }
  LIST_LINK *Entry = Map->Used.ForwardLink;
  while (Entry != &Map->Used) {
    // Saved before the call so that the callback may drop the entry it is given. It must not drop
    // the following one, or the walk would continue on the Recycled list.
    LIST_LINK *Next = Entry->ForwardLink;
    EFI_STATUS Status = CallBack(Map, BASE_CR(Entry, NET_MAP_ENTRY, Link), Arg);
    // The first error ends the walk and is handed back; later entries are not visited.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Entry = Next;
  }
  return EFI_SUCCESS;
}

BOOLEAN NetMapIsVacant(const NET_MAP_TABLE *Map) {
  ASSERT_TEXT(Map != NULL, "Map != ((void *) 0)");
  return Map->Count == 0;
}

// Frees the entries of both lists but not the keys or values they point to, which remain the
// caller's.
VOID NetMapTearDown(NET_MAP_TABLE *Map) {
  ASSERT_TEXT(Map != NULL, "Map != ((void *) 0)");
  while (!IsListEmpty(&Map->Used)) {
    LIST_LINK *Entry = Map->Used.ForwardLink;
    UnlinkListEntry(Entry);
    Map->Count--;
    PoolFree(BASE_CR(Entry, NET_MAP_ENTRY, Link));
  }
  ASSERT((Map->Count == 0) && IsListEmpty(&Map->Used));
  while (!IsListEmpty(&Map->Recycled)) {
    LIST_LINK *Entry = Map->Recycled.ForwardLink;
    UnlinkListEntry(Entry);
    PoolFree(BASE_CR(Entry, NET_MAP_ENTRY, Link));
  }
  ASSERT(IsListEmpty(&Map->Recycled));
}

// ---------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------

LIST_LINK *NetListPopHead(LIST_LINK *Head) {
  ASSERT_TEXT(Head != NULL, "Head != ((void *) 0)");
  if (Head == NULL || IsListEmpty(Head)) {
    return NULL;
  }
  LIST_LINK *First = Head->ForwardLink;
  // With a single entry First->ForwardLink is Head itself, so these two writes leave Head pointing
  // at itself, an empty list.
  Head->ForwardLink = First->ForwardLink;
  First->ForwardLink->BackLink = Head;
  First->ForwardLink = NULL;
  First->BackLink = NULL;
  return First;
}

// Passing the list head as PostEntry appends at the tail. NewEntry must not be on a list, because
// its old links are overwritten.
VOID NetListLinkBefore(LIST_LINK *PostEntry, LIST_LINK *NewEntry) {
  ASSERT_TEXT(PostEntry != NULL && NewEntry != NULL, "PostEntry != ((void *) 0) && NewEntry != ((void *) 0)");
  NewEntry->BackLink = PostEntry->BackLink;
  NewEntry->ForwardLink = PostEntry;
  // Needs the old BackLink, so it has to come before the next line replaces it.
  PostEntry->BackLink->ForwardLink = NewEntry;
  PostEntry->BackLink = NewEntry;
}

// ---------------------------------------------------------------------------
// IPv4 addresses
// ---------------------------------------------------------------------------

const IP4_ADDR gIp4AllMasks[IP4_MASK_NUM] = {
    0x00000000, 0x80000000, 0xC0000000, 0xE0000000, 0xF0000000, 0xF8000000, 0xFC000000,
    0xFE000000, 0xFF000000, 0xFF800000, 0xFFC00000, 0xFFE00000, 0xFFF00000, 0xFFF80000,
    0xFFFC0000, 0xFFFE0000, 0xFFFF0000, 0xFFFF8000, 0xFFFFC000, 0xFFFFE000, 0xFFFFF000,
    0xFFFFF800, 0xFFFFFC00, 0xFFFFFE00, 0xFFFFFF00, 0xFFFFFF80, 0xFFFFFFC0, 0xFFFFFFE0,
    0xFFFFFFF0, 0xFFFFFFF8, 0xFFFFFFFC, 0xFFFFFFFE, 0xFFFFFFFF,
};

// The leading bits decide the class: 172 is 0xAC, binary 10101100, which starts with 10 and is
// class B.
INTN Ip4AddrClass(IP4_ADDR Address) {
  UINT8 Byte = (UINT8)(Address >> 24);
  if ((Byte & 0x80) == 0) return IP4_ADDR_CLASSA;
  if ((Byte & 0xC0) == 0x80) return IP4_ADDR_CLASSB;
  if ((Byte & 0xE0) == 0xC0) return IP4_ADDR_CLASSC;
  if ((Byte & 0xF0) == 0xE0) return IP4_ADDR_CLASSD;
  return IP4_ADDR_CLASSE;
}

INTN Ip4MaskPrefixLen(IP4_ADDR NetMask) {
  INTN Index = 0;
  for (; Index <= IP4_MASK_MAX; Index++) {
    if (NetMask == gIp4AllMasks[Index]) {
      break;
    }
  }
  return Index;
}

BOOLEAN Ip4AddrIsUnicast(IP4_ADDR Address, IP4_ADDR NetMask) {
  ASSERT(NetMask != 0);
  if (Address == 0 || Address == IP4_ALLONE_ADDRESS) {
    return FALSE;
  }
  INTN MaskLength = Ip4MaskPrefixLen(NetMask);
  ASSERT((MaskLength >= 0) && (MaskLength <= IP4_MASK_NUM));
  // A 31-bit mask leaves host parts 0 and 1, and the test below would refuse both. A mask with a
  // gap also ends here, because its length comes out above 30.
  if (MaskLength > 30) {
    return TRUE;
  }
  IP4_ADDR Host = Address & ~NetMask;
  return Host != 0 && Host != (~NetMask);
}

// ---------------------------------------------------------------------------
// Service-binding children and controllers
// ---------------------------------------------------------------------------

EFI_STATUS NetCreateChild(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *ServiceBindingGuid,
                          EFI_HANDLE *ChildHandle) {
  ASSERT((ServiceBindingGuid != NULL) && (ChildHandle != NULL));
  EFI_SERVICE_BINDING_PROTOCOL *Service = NULL;
  // Opening with GET_PROTOCOL only fetches the interface, so no CloseProtocol has to follow.
  EFI_STATUS Status = gBS->OpenProtocol(Controller, G(*ServiceBindingGuid), (VOID **)&Service, Image, Controller,
                                        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Service->CreateChild(Service, ChildHandle);
}

// Must be given the same controller and service-binding GUID that created the child.
EFI_STATUS NetDestroyChild(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *ServiceBindingGuid,
                           EFI_HANDLE ChildHandle) {
  ASSERT(ServiceBindingGuid != NULL);
  EFI_SERVICE_BINDING_PROTOCOL *Service = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, G(*ServiceBindingGuid), (VOID **)&Service, Image, Controller,
                                        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Service->DestroyChild(Service, ChildHandle);
}

// Returns the controller of the first BY_DRIVER open of the protocol on this handle, or NULL when
// the query fails or no such open exists.
EFI_HANDLE NetFindNicHandle(EFI_HANDLE Controller, const EFI_GUID *ProtocolGuid) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Info = NULL;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, G(*ProtocolGuid), &Info, &Count))) {
    return NULL;
  }
  EFI_HANDLE Found = NULL;
  for (UINTN Index = 0; Index < Count; Index++) {
    if ((Info[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      Found = Info[Index].ControllerHandle;
      break;
    }
  }
  // The information buffer belongs to the caller; the handle was copied out of it above.
  PoolFree(Info);
  return Found;
}

// ---------------------------------------------------------------------------
// MAC address and VLAN id
// ---------------------------------------------------------------------------

EFI_STATUS NetMacOfHandle(EFI_HANDLE ServiceHandle, EFI_MAC_ADDRESS *MacAddress, UINTN *AddressSize) {
  if (ServiceHandle == NULL || MacAddress == NULL || AddressSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = NULL;
  if (NetFindSnp(ServiceHandle, &Snp) != NULL && Snp != NULL && Snp->Mode != NULL) {
    UINT32 Size = Snp->Mode->HwAddressSize;
    // The size comes from the driver, and a larger one would make the copy run past MacAddress.
    if (Size > sizeof(EFI_MAC_ADDRESS)) {
      return EFI_DEVICE_ERROR;
    }
    // Bytes beyond Size are left as they were, so callers must go by AddressSize.
    MemCopy(MacAddress, &Snp->Mode->CurrentAddress, Size);
    *AddressSize = Size;
    return EFI_SUCCESS;
  }

  // No simple network in reach: ask a managed-network child for the mode.
  EFI_HANDLE Image = gImageHandle;
  // A null handle asks the service to create a new one for the child.
  EFI_HANDLE Child = NULL;
  EFI_STATUS Status = NetCreateChild(ServiceHandle, Image, &gEfiManagedNetworkServiceBindingProtocolGuid, &Child);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = NULL;
  Status = gBS->HandleProtocol(Child, G(gEfiManagedNetworkProtocolGuid), (VOID **)&Mnp);
  if (!EFI_ERROR(Status)) {
    EFI_SIMPLE_NETWORK_MODE Mode;
    Status = Mnp->GetModeData(Mnp, NULL, &Mode);
    // An unconfigured child answers EFI_NOT_STARTED but still fills in the mode, and this new
    // child has not been configured.
    if (!EFI_ERROR(Status) || Status == EFI_NOT_STARTED) {
      if (Mode.HwAddressSize > sizeof(EFI_MAC_ADDRESS)) {
        Status = EFI_DEVICE_ERROR;
      } else {
        MemCopy(MacAddress, &Mode.CurrentAddress, Mode.HwAddressSize);
        *AddressSize = Mode.HwAddressSize;
        Status = EFI_SUCCESS;
      }
    }
  }
  // Runs whether or not the mode was read, so the child does not leak. Its own status is dropped
  // to keep the result of the query.
  NetDestroyChild(ServiceHandle, Image, &gEfiManagedNetworkServiceBindingProtocolGuid, Child);
  return Status;
}

// Returns 0 when there is no device path or no VLAN node; a VLAN node holding id 0 looks the same
// to the caller.
UINT16 NetVlanIdOfHandle(EFI_HANDLE ServiceHandle) {
  EFI_DEVICE_PATH_PROTOCOL *Node = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(ServiceHandle, G(gEfiDevicePathProtocolGuid), (VOID **)&Node)) || Node == NULL) {
    return 0;
  }
  // The walk stops at the end node and at a node too short to be one, so a
  // malformed path cannot make it run on through memory.
  for (;;) {
    // Read as bytes because nodes are packed and the two-byte fields may be unaligned.
    const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Node);
    UINT16 Length = (UINT16)(Bytes[2] | (Bytes[3] << 8));
    if (Bytes[0] == END_DEVICE_PATH_TYPE && Bytes[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return 0;
    }
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return 0;
    }
    if (Bytes[0] == MESSAGING_DEVICE_PATH && Bytes[1] == MSG_VLAN_DP) {
      // The id follows the 4-byte node header, low byte first, so a node needs 6 bytes: 0x64, 0x00
      // gives 100.
      return Length >= 6 ? (UINT16)(Bytes[4] | (Bytes[5] << 8)) : 0;
    }
    Node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Bytes + Length));
  }
}

// Allocates text such as 001122AABBCC, with a backslash and four hex digits added for a nonzero
// VLAN id. On success the caller owns the string and must free it; on failure MacString is not
// written.
EFI_STATUS NetMacText(EFI_HANDLE ServiceHandle, CHAR16 **MacString) {
  if (ServiceHandle == NULL || MacString == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_MAC_ADDRESS Mac;
  UINTN Size = 0;
  EFI_STATUS Status = NetMacOfHandle(ServiceHandle, &Mac, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Two digits for each byte, plus six for the backslash, four VLAN digits and the terminator: a
  // 6-byte address needs 18 characters.
  CHAR16 *Text = static_cast<CHAR16 *>(PoolAlloc((2 * Size + 6) * sizeof(CHAR16)));
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  static const CHAR16 Hex[] = u"0123456789ABCDEF";
  CHAR16 *Out = Text;
  for (UINTN Index = 0; Index < Size; Index++) {
    *Out++ = Hex[Mac.Addr[Index] >> 4];
    *Out++ = Hex[Mac.Addr[Index] & 0xF];
  }
  UINT16 VlanId = NetVlanIdOfHandle(ServiceHandle);
  if (VlanId != 0) {
    *Out++ = u'\\';
    // Takes the highest digit first and keeps leading zeros, so VLAN 100 is written as 0064.
    for (INTN Shift = 12; Shift >= 0; Shift -= 4) {
      *Out++ = Hex[(VlanId >> Shift) & 0xF];
    }
  }
  *Out = 0;
  *MacString = Text;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// Random start values
// ---------------------------------------------------------------------------

UINT32 NetRandomSeed(VOID) {
  EFI_TIME Time;
  // The status of GetTime is not checked, so zeroing gives the seed defined input if the clock
  // cannot be read.
  MemZero(&Time, sizeof(Time));
  gRT->GetTime(&Time, NULL);
  UINT64 Count = 0;
  gBS->GetNextMonotonicCount(&Count);
  UINT32 Seed = ((UINT32)Time.Year << 7) ^ Time.Nanosecond ^
                (((UINT32)Time.Day << 16) | ((UINT32)Time.Hour << 24) | ((UINT32)Time.Minute << 8) | Time.Second);
  // The monotonic count separates seeds taken within the same clock reading.
  return Seed + (UINT32)Count;
}

// Keeps no state: the same seed gives the same value, so a sequence needs each result passed back
// in. Unsigned arithmetic wraps at 2^32, and a seed of 0 gives 12345.
UINT32 NetRandom(UINT32 Seed) {
  UINT32 Value = Seed * 1103515245u + 12345u;
  // Modulo 2^32 - 1: only the all-ones value changes.
  return Value == 0xFFFFFFFFu ? 0 : Value;
}
