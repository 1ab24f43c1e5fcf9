// Routes by prefix length and a cache of next-hop decisions per
// (destination, source) pair. Addresses are in host byte order.
#pragma once

#include <Library/NetLib.h>

#define IP4_ROUTE_CACHE_HASH_VALUE 31
#define IP4_ROUTE_CACHE_MAX 64

#define IP4_DIRECT_ROUTE 0x00000001

// Bucket of a (destination, source) pair.
#define IP4_ROUTE_CACHE_HASH(Dst, Src) (((Dst) ^ (Src)) % IP4_ROUTE_CACHE_HASH_VALUE)

typedef struct {
  LIST_LINK Link;
  INTN RefCnt;
  IP4_ADDR Dest;
  IP4_ADDR Mask;
  IP4_ADDR Gateway;  // 0 for a directly connected subnet
  UINT32 Flags;
} IP4_ROUTE_ITEM;

typedef struct {
  LIST_LINK Link;
  INTN RefCnt;
  IP4_ADDR Dest;
  IP4_ADDR Src;
  IP4_ADDR NextHop;
  IP4_ROUTE_ITEM *Route;  // what the decision was made from; NULL for always-try
} IP4_ROUTE_HINT;

typedef struct _IP4_ROUTE_SET IP4_ROUTE_SET;
struct _IP4_ROUTE_SET {
  INTN RefCnt;
  UINT32 RouteCount;
  LIST_LINK ByPrefix[IP4_MASK_NUM];
  IP4_ROUTE_SET *Next;
  LIST_LINK Cache[IP4_ROUTE_CACHE_HASH_VALUE];
};

IP4_ROUTE_SET *Ip4RouteSetCreate(VOID);
VOID Ip4RouteSetFree(IP4_ROUTE_SET *RtTable);
// EFI_ACCESS_DENIED for the same subnet with the same gateway; a mask that
// is not contiguous is EFI_INVALID_PARAMETER.
EFI_STATUS Ip4RouteAdd(IP4_ROUTE_SET *RtTable, IP4_ADDR Dest, IP4_ADDR Netmask, IP4_ADDR Gateway);
EFI_STATUS Ip4RouteDelete(IP4_ROUTE_SET *RtTable, IP4_ADDR Dest, IP4_ADDR Netmask, IP4_ADDR Gateway);
// The entry with a reference for the caller, or NULL.
IP4_ROUTE_HINT *Ip4RouteCacheFind(IP4_ROUTE_SET *RtTable, IP4_ADDR Dest, IP4_ADDR Src);
IP4_ROUTE_HINT *Ip4RouteLookup(IP4_ROUTE_SET *RtTable, IP4_ADDR Dest, IP4_ADDR Src, IP4_ADDR SubnetMask,
                               BOOLEAN AlwaysTry);
// Fills at most Room entries of Table (either protocol's route table: subnet,
// mask, gateway, network order) from Set, longest prefix first; returns how
// many it wrote.
template <typename ROUTE_TABLE>
UINT32 Ip4RouteSetWrite(IP4_ROUTE_SET *Set, ROUTE_TABLE *Table, UINT32 Room) {
  UINT32 Filled = 0;
  for (INTN Prefix = IP4_MASK_MAX; Prefix >= 0 && Filled < Room; Prefix--) {
    for (LIST_LINK *Link = GetFirstNode(&Set->ByPrefix[Prefix]);
         !NodeIsListHead(&Set->ByPrefix[Prefix], Link) && Filled < Room; Link = GetNodeAfter(&Set->ByPrefix[Prefix], Link)) {
      IP4_ROUTE_ITEM *Item = BASE_CR(Link, IP4_ROUTE_ITEM, Link);
      Table[Filled].SubnetAddress = NetIp4ToBytes(Item->Dest & Item->Mask);
      Table[Filled].SubnetMask = NetIp4ToBytes(Item->Mask);
      Table[Filled].GatewayAddress = NetIp4ToBytes(Item->Gateway);
      Filled++;
    }
  }
  return Filled;
}

VOID Ip4RouteItemFree(IP4_ROUTE_ITEM *RtEntry);
VOID Ip4RouteHintFree(IP4_ROUTE_HINT *RtCacheEntry);
