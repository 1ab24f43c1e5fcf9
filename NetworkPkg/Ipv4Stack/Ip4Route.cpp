// The IPv4 route sets: 33 lists of routes, one per prefix length, newest
// first, and 31 buckets of cached next-hop decisions. A set may chain to
// another (a child's set to the service's default set); lookups go longest
// prefix first across the chain, the child's set first at each length.
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

#include "Ip4Route.h"

namespace {

BOOLEAN Ip4RouteMatches(const IP4_ROUTE_ITEM *Route, IP4_ADDR Dest, IP4_ADDR Netmask, IP4_ADDR Gateway) {
  return ((Route->Dest ^ Dest) & Netmask) == 0 && Route->Gateway == Gateway;
}

// Cache entries made from Route, in every bucket, unlinked and released.
VOID Ip4RouteCachePurge(IP4_ROUTE_SET *RtTable, const IP4_ROUTE_ITEM *Route) {
  // The bucket comes from the address pair, not the route, so a route's entries may lie in any of
  // them. Caches of other sets are not searched.
  for (UINTN Bucket = 0; Bucket < IP4_ROUTE_CACHE_HASH_VALUE; Bucket++) {
    LIST_LINK *Head = &RtTable->Cache[Bucket];
    for (LIST_LINK *Entry = Head->ForwardLink, *Next = Entry->ForwardLink; Entry != Head;
         Entry = Next, Next = Entry->ForwardLink) {
      IP4_ROUTE_HINT *Hint = BASE_CR(Entry, IP4_ROUTE_HINT, Link);
      if (Hint->Route == Route) {
        UnlinkListEntry(Entry);
        Ip4RouteHintFree(Hint);
      }
    }
  }
}

}  // namespace

IP4_ROUTE_SET *Ip4RouteSetCreate(VOID) {
  IP4_ROUTE_SET *RtTable = static_cast<IP4_ROUTE_SET *>(PoolAlloc(sizeof(IP4_ROUTE_SET)));
  if (RtTable == NULL) {
    return NULL;
  }
  RtTable->RefCnt = 1;
  RtTable->RouteCount = 0;
  for (UINTN Index = 0; Index < IP4_MASK_NUM; Index++) {
    InitEmptyList(&RtTable->ByPrefix[Index]);
  }
  RtTable->Next = NULL;
  for (UINTN Index = 0; Index < IP4_ROUTE_CACHE_HASH_VALUE; Index++) {
    InitEmptyList(&RtTable->Cache[Index]);
  }
  return RtTable;
}

// Drops one reference; only the last takes the set apart. Routes lose their list's reference
// first, and those still cached go with the entries that hold them. Next is left alone.
VOID Ip4RouteSetFree(IP4_ROUTE_SET *RtTable) {
  ASSERT(RtTable->RefCnt > 0);
  if (RtTable->RefCnt <= 0 || --RtTable->RefCnt > 0) {
    return;
  }
  for (UINTN Index = 0; Index < IP4_MASK_NUM; Index++) {
    LIST_LINK *Head = &RtTable->ByPrefix[Index];
    while (!IsListEmpty(Head)) {
      LIST_LINK *Entry = Head->ForwardLink;
      UnlinkListEntry(Entry);
      Ip4RouteItemFree(BASE_CR(Entry, IP4_ROUTE_ITEM, Link));
    }
  }
  for (UINTN Index = 0; Index < IP4_ROUTE_CACHE_HASH_VALUE; Index++) {
    LIST_LINK *Head = &RtTable->Cache[Index];
    while (!IsListEmpty(Head)) {
      LIST_LINK *Entry = Head->ForwardLink;
      UnlinkListEntry(Entry);
      Ip4RouteHintFree(BASE_CR(Entry, IP4_ROUTE_HINT, Link));
    }
  }
  PoolFree(RtTable);
}

EFI_STATUS Ip4RouteAdd(IP4_ROUTE_SET *RtTable, IP4_ADDR Dest, IP4_ADDR Netmask, IP4_ADDR Gateway) {
  INTN Length = Ip4MaskPrefixLen(Netmask);
  // A mask that is not contiguous has no list of its own: index 33 would be
  // past the 33 lists.
  if (Length > IP4_MASK_MAX) {
    return EFI_INVALID_PARAMETER;
  }
  LIST_LINK *Head = &RtTable->ByPrefix[Length];
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    // The same subnet through another gateway is no duplicate and becomes a second route.
    if (Ip4RouteMatches(BASE_CR(Entry, IP4_ROUTE_ITEM, Link), Dest, Netmask, Gateway)) {
      return EFI_ACCESS_DENIED;
    }
  }
  IP4_ROUTE_ITEM *Route = static_cast<IP4_ROUTE_ITEM *>(PoolAlloc(sizeof(IP4_ROUTE_ITEM)));
  if (Route == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Route->RefCnt = 1;
  Route->Dest = Dest;
  Route->Mask = Netmask;
  Route->Gateway = Gateway;
  Route->Flags = Gateway == 0 ? IP4_DIRECT_ROUTE : 0;
  // Lookups take the first match in a list, so among equal prefixes the newest route wins.
  LinkAtListFront(Head, &Route->Link);
  RtTable->RouteCount++;
  return EFI_SUCCESS;
}

EFI_STATUS Ip4RouteDelete(IP4_ROUTE_SET *RtTable, IP4_ADDR Dest, IP4_ADDR Netmask, IP4_ADDR Gateway) {
  INTN Length = Ip4MaskPrefixLen(Netmask);
  if (Length > IP4_MASK_MAX) {
    return EFI_NOT_FOUND;
  }
  LIST_LINK *Head = &RtTable->ByPrefix[Length];
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    IP4_ROUTE_ITEM *Route = BASE_CR(Entry, IP4_ROUTE_ITEM, Link);
    if (Ip4RouteMatches(Route, Dest, Netmask, Gateway)) {
      // Purged so that later lookups in this set cannot return the deleted route's hop. The free
      // below drops the list's reference; an entry in another set, or one a caller holds, keeps
      // the route alive.
      Ip4RouteCachePurge(RtTable, Route);
      UnlinkListEntry(Entry);
      Ip4RouteItemFree(Route);
      RtTable->RouteCount--;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

IP4_ROUTE_HINT *Ip4RouteCacheFind(IP4_ROUTE_SET *RtTable, IP4_ADDR Dest, IP4_ADDR Src) {
  LIST_LINK *Head = &RtTable->Cache[IP4_ROUTE_CACHE_HASH(Dest, Src)];
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    IP4_ROUTE_HINT *Hint = BASE_CR(Entry, IP4_ROUTE_HINT, Link);
    if (Hint->Dest == Dest && Hint->Src == Src) {
      Hint->RefCnt++;
      return Hint;
    }
  }
  return NULL;
}

// Answers from the cache, or makes an entry from the best route and caches it in RtTable even when
// the route came from a chained set. NULL means no usable route or no memory.
IP4_ROUTE_HINT *Ip4RouteLookup(IP4_ROUTE_SET *RtTable, IP4_ADDR Dest, IP4_ADDR Src, IP4_ADDR SubnetMask,
                               BOOLEAN AlwaysTry) {
  ASSERT_TEXT(RtTable != NULL, "RtTable != ((void *) 0)");
  if (RtTable == NULL) {
    return NULL;
  }
  UINT32 Bucket = IP4_ROUTE_CACHE_HASH(Dest, Src);
  IP4_ROUTE_HINT *Hint = Ip4RouteCacheFind(RtTable, Dest, Src);
  if (Hint != NULL) {
    // Moving a hit to the front keeps the bucket in order of use, so the trimming below drops the
    // entries unused longest.
    UnlinkListEntry(&Hint->Link);
    LinkAtListFront(&RtTable->Cache[Bucket], &Hint->Link);
    return Hint;
  }

  IP4_ROUTE_ITEM *Found = NULL;
  for (INTN Length = IP4_MASK_MAX; Length >= 0 && Found == NULL; Length--) {
    for (IP4_ROUTE_SET *Set = RtTable; Set != NULL && Found == NULL; Set = Set->Next) {
      LIST_LINK *Head = &Set->ByPrefix[Length];
      for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
        IP4_ROUTE_ITEM *Route = BASE_CR(Entry, IP4_ROUTE_ITEM, Link);
        if (((Dest ^ Route->Dest) & Route->Mask) == 0) {
          Found = Route;
          break;
        }
      }
    }
  }

  IP4_ADDR NextHop = 0;
  if (Found != NULL) {
    // With an all-ones subnet mask the destination itself is the hop, whatever gateway the route
    // names. Without a route, that holds only if AlwaysTry is set.
    NextHop = ((Found->Flags & IP4_DIRECT_ROUTE) != 0 || SubnetMask == IP4_ALLONE_ADDRESS) ? Dest : Found->Gateway;
  } else if (SubnetMask == IP4_ALLONE_ADDRESS && AlwaysTry) {
    NextHop = Dest;
  } else {
    return NULL;
  }

  Hint = static_cast<IP4_ROUTE_HINT *>(PoolAlloc(sizeof(IP4_ROUTE_HINT)));
  if (Hint == NULL) {
    return NULL;
  }
  // One reference for the cache, one for the caller.
  Hint->RefCnt = 2;
  Hint->Dest = Dest;
  Hint->Src = Src;
  Hint->NextHop = NextHop;
  Hint->Route = Found;
  if (Found != NULL) {
    // The entry holds its route: a route deleted from a set other than the
    // one caching it must not leave the entry pointing at freed memory.
    Found->RefCnt++;
  }
  LinkAtListFront(&RtTable->Cache[Bucket], &Hint->Link);

  // Keep at most 63 entries per bucket.
  UINTN Count = 0;
  LIST_LINK *Head = &RtTable->Cache[Bucket];
  for (LIST_LINK *Entry = Head->ForwardLink, *Next = Entry->ForwardLink; Entry != Head;
       Entry = Next, Next = Entry->ForwardLink) {
    // The new entry counts as 1 and stays; the 64th is unlinked. A caller still holding an evicted
    // entry keeps it alive until its own release.
    if (++Count >= IP4_ROUTE_CACHE_MAX) {
      UnlinkListEntry(Entry);
      Ip4RouteHintFree(BASE_CR(Entry, IP4_ROUTE_HINT, Link));
    }
  }
  return Hint;
}

VOID Ip4RouteItemFree(IP4_ROUTE_ITEM *RtEntry) {
  ASSERT(RtEntry->RefCnt > 0);
  if (RtEntry->RefCnt > 0 && --RtEntry->RefCnt == 0) {
    PoolFree(RtEntry);
  }
}

// The last release also gives back the route reference taken in Ip4RouteLookup. The entry must be
// off its bucket list by then, since nothing here unlinks it.
VOID Ip4RouteHintFree(IP4_ROUTE_HINT *RtCacheEntry) {
  ASSERT(RtCacheEntry->RefCnt > 0);
  if (RtCacheEntry->RefCnt > 0 && --RtCacheEntry->RefCnt == 0) {
    if (RtCacheEntry->Route != NULL) {
      Ip4RouteItemFree(RtCacheEntry->Route);
    }
    PoolFree(RtCacheEntry);
  }
}
