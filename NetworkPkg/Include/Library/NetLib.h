// The network library: packet buffers that view shared, reference-counted
// blocks; a map of pointer pairs with recycled items; list, IPv4 address and
// driver-model helpers; MAC and VLAN lookups; and the media probe the Shell's
// network commands use.
//
// Nothing here locks or raises the task priority level: callers serialise.
// A broken contract (bad signature, zero reference count, a length the
// caller promised was in range) is an assertion; when the assertion is
// resumed the routine refuses the operation instead of going on, so a bad
// length never becomes a write outside a block.
#pragma once

#include <Library/BaseLib.h>
#include <Protocol/Ip4.h>
#include <Protocol/SimpleNetwork.h>
#include <Uefi.h>

// ---------------------------------------------------------------------------
// Packet buffers
// ---------------------------------------------------------------------------

#define NET_BUF_SIGNATURE SIGNATURE_32('n', 'b', 'u', 'f')
#define NET_VECTOR_SIGNATURE SIGNATURE_32('n', 'v', 'e', 'c')
#define NET_QUE_SIGNATURE SIGNATURE_32('n', 'b', 'q', 'u')

#define NET_PROTO_DATA 64

// Vector flag: block 0 is a head block the library allocated in front of
// external blocks, and frees itself.
#define NET_VECTOR_OWN_FIRST 0x01

#define NET_BUF_HEAD TRUE
#define NET_BUF_TAIL FALSE

typedef VOID(EFIAPI *NET_VECTOR_EXT_FREE)(VOID *Arg);

// One block; the same shape as EFI_IP4_FRAGMENT_DATA, so fragment tables pass
// straight through.
typedef struct {
  UINT32 Len;
  UINT8 *Bulk;
} NET_VEC_BLOCK;
EFI_SIZE(NET_VEC_BLOCK, 16, 8);
static_assert(OFFSET_OF(NET_VEC_BLOCK, Bulk) == OFFSET_OF(EFI_IP4_FRAGMENT_DATA, FragmentBuffer));
static_assert(sizeof(NET_VEC_BLOCK) == sizeof(EFI_IP4_FRAGMENT_DATA));

typedef NET_VEC_BLOCK NET_FRAGMENT;

typedef struct {
  UINT32 Signature;
  INTN RefCnt;
  NET_VECTOR_EXT_FREE Free;
  VOID *Arg;
  UINT32 Flag;
  UINT32 Len;
  UINT32 BlockNum;
  NET_VEC_BLOCK Block[1];
} NET_VEC;

// One view of one block: BlockHead <= Head <= Tail <= BlockTail.
typedef struct {
  UINT8 *BlockHead;
  UINT8 *BlockTail;
  UINT8 *Head;
  UINT8 *Tail;
  UINT32 Size;
} NET_BLOCK_VIEW;

typedef struct _IP4_HEAD IP4_HEAD;

typedef union {
  UINT8 *RawData;
  IP4_HEAD *Ip4;
} NET_IP_HEAD;

typedef struct {
  UINT32 Signature;
  INTN RefCnt;
  LIST_LINK List;
  NET_IP_HEAD Ip;
  VOID *Transport;  // spare header slot; NetBufShare copies it
  VOID *Spare;      // spare header slot
  UINT8 ProtoData[NET_PROTO_DATA];
  NET_VEC *Vector;
  UINT32 BlockOpNum;
  UINT32 TotalSize;
  NET_BLOCK_VIEW BlockOp[1];
} NET_BUFFER;

typedef struct {
  UINT32 Signature;
  INTN RefCnt;
  LIST_LINK List;
  LIST_LINK BufList;
  UINT32 BufSize;
  UINT32 BufNum;
} NET_BUFFER_QUEUE;

// Record and views, or vector and blocks, in one allocation.
#define NET_BUF_RECORD_SIZE(BlockOpNum) \
  (sizeof(NET_BUFFER) + ((BlockOpNum) - 1) * sizeof(NET_BLOCK_VIEW))
#define NET_VEC_RECORD_SIZE(BlockNum) (sizeof(NET_VEC) + ((BlockNum) - 1) * sizeof(NET_VEC_BLOCK))

NET_BUFFER *InternalNetBufNew(UINT32 BlockNum, UINT32 BlockOpNum);
NET_BUFFER *NetBufNew(UINT32 Len);
// Builds a buffer over ExtNum caller fragments without copying them, except
// that the first HeadLen bytes are gathered into a head block (with HeadSpace
// bytes of room in front) when they are split over fragments. The caller's
// array is the same afterwards. NULL when an allocation fails or the lengths
// do not fit a buffer (their sum, or HeadSpace + HeadLen, above 4 GiB - 1).
NET_BUFFER *NetBufFromFragments(NET_FRAGMENT *ExtFragment, UINT32 ExtNum, UINT32 HeadSpace, UINT32 HeadLen,
                                NET_VECTOR_EXT_FREE ExtFree, VOID *Arg);
NET_BUFFER *NetBufFromList(LIST_LINK *BufList, NET_VECTOR_EXT_FREE ExtFree, VOID *Arg);
NET_BUFFER *NetBufClone(NET_BUFFER *NetBuf, UINT32 HeadSpace);
NET_BUFFER *NetBufShare(NET_BUFFER *NetBuf);
// Bytes [Offset, Offset + Len) of NetBuf without copying, behind a fresh
// head block of HeadSpace bytes. NULL when Len is 0 or the range does not lie
// inside the data (checked without wrapping).
NET_BUFFER *NetBufGetFragment(NET_BUFFER *NetBuf, UINT32 Offset, UINT32 Len, UINT32 HeadSpace);
VOID NetBufRelease(NET_BUFFER *NetBuf);
VOID NetBufReleaseDetached(NET_BUFFER *NetBuf);
VOID NetVecRelease(NET_VEC *Vector);

VOID NetBufReserveHead(NET_BUFFER *NetBuf, UINT32 Len);
UINT8 *NetBufClaimSpace(NET_BUFFER *NetBuf, UINT32 Len, BOOLEAN FromHead);
UINT32 NetBufCut(NET_BUFFER *NetBuf, UINT32 Len, BOOLEAN FromHead);
VOID InternalNetBufCutBlock(NET_BLOCK_VIEW *BlockOp, UINT32 Len, BOOLEAN FromHead);
VOID InternalNetBufSetBlock(NET_BUFFER *NetBuf, UINT8 *Bulk, UINT32 Len, UINT32 Index);
VOID InternalNetBufSetVectorBlock(NET_BUFFER *NetBuf, UINT8 *Bulk, UINT32 Len, UINT32 Index);

UINT8 *NetBufByteAt(NET_BUFFER *NetBuf, UINT32 Offset, UINT32 *Index);
UINT32 NetBufCopyOut(NET_BUFFER *NetBuf, UINT32 Offset, UINT32 Len, UINT8 *Dest);
EFI_STATUS NetBufToFragments(NET_BUFFER *NetBuf, NET_FRAGMENT *ExtFragment, UINT32 *ExtNum);

VOID NetBufQueueInit(NET_BUFFER_QUEUE *NbufQue);
VOID NetBufQueueAppend(NET_BUFFER_QUEUE *NbufQue, NET_BUFFER *NetBuf);
UINT32 NetBufQueueCopyOut(NET_BUFFER_QUEUE *NbufQue, UINT32 Len, UINT8 *Dest);
VOID NetBufQueueFlush(NET_BUFFER_QUEUE *NbufQue);
VOID NetBufListRelease(LIST_LINK *Head);

UINT16 NetBlockSum16(const UINT8 *Bulk, UINT32 Len);
UINT16 NetBufSum16(NET_BUFFER *NetBuf);

// ---------------------------------------------------------------------------
// Map of pointer pairs
// ---------------------------------------------------------------------------

typedef struct {
  LIST_LINK Used;
  LIST_LINK Recycled;
  UINTN Count;
} NET_MAP_TABLE;

typedef struct {
  LIST_LINK Link;
  VOID *Key;
  VOID *Value;
} NET_MAP_ENTRY;

// Items are allocated this many at a time when none is left to recycle.
#define NET_MAP_INCREAMENT 64

typedef EFI_STATUS(EFIAPI *NET_MAP_CALLBACK)(NET_MAP_TABLE *Map, NET_MAP_ENTRY *Item, VOID *Arg);

VOID NetMapSetUp(NET_MAP_TABLE *Map);
EFI_STATUS NetMapAppend(NET_MAP_TABLE *Map, VOID *Key, VOID *Value);
NET_MAP_ENTRY *NetMapLookup(NET_MAP_TABLE *Map, VOID *Key);
VOID *NetMapDropItem(NET_MAP_TABLE *Map, NET_MAP_ENTRY *Item);
VOID *NetMapTakeHead(NET_MAP_TABLE *Map);
EFI_STATUS NetMapForEach(NET_MAP_TABLE *Map, NET_MAP_CALLBACK CallBack, VOID *Arg);
BOOLEAN NetMapIsVacant(const NET_MAP_TABLE *Map);
VOID NetMapTearDown(NET_MAP_TABLE *Map);

// ---------------------------------------------------------------------------
// Lists and IPv4 addresses (host byte order)
// ---------------------------------------------------------------------------

LIST_LINK *NetListPopHead(LIST_LINK *Head);
VOID NetListLinkBefore(LIST_LINK *PostEntry, LIST_LINK *NewEntry);

typedef UINT32 IP4_ADDR;

#define IP4_ADDR_CLASSA 1
#define IP4_ADDR_CLASSB 2
#define IP4_ADDR_CLASSC 3
#define IP4_ADDR_CLASSD 4
#define IP4_ADDR_CLASSE 5

#define IP4_MASK_MAX 32
#define IP4_MASK_NUM 33

#define IP4_ALLONE_ADDRESS 0xFFFFFFFFu

extern const IP4_ADDR gIp4AllMasks[IP4_MASK_NUM];

INTN Ip4AddrClass(IP4_ADDR Address);
// Prefix length 0..32 of a contiguous mask; 33 for any other mask.
INTN Ip4MaskPrefixLen(IP4_ADDR NetMask);
BOOLEAN Ip4AddrIsUnicast(IP4_ADDR Address, IP4_ADDR NetMask);

// Network byte order from and to host order.
constexpr UINT32 NetByteSwap32(UINT32 Value) {
  return (Value >> 24) | ((Value >> 8) & 0xFF00) | ((Value << 8) & 0xFF0000) | (Value << 24);
}
inline IP4_ADDR NetIp4FromBytes(const EFI_IPv4_ADDRESS &Address) {
  return ((IP4_ADDR)Address.Addr[0] << 24) | ((IP4_ADDR)Address.Addr[1] << 16) |
         ((IP4_ADDR)Address.Addr[2] << 8) | Address.Addr[3];
}
inline EFI_IPv4_ADDRESS NetIp4ToBytes(IP4_ADDR Address) {
  EFI_IPv4_ADDRESS Bytes;
  Bytes.Addr[0] = (UINT8)(Address >> 24);
  Bytes.Addr[1] = (UINT8)(Address >> 16);
  Bytes.Addr[2] = (UINT8)(Address >> 8);
  Bytes.Addr[3] = (UINT8)Address;
  return Bytes;
}

// ---------------------------------------------------------------------------
// Service-binding children, controllers, MAC and VLAN
// ---------------------------------------------------------------------------

EFI_STATUS NetCreateChild(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *ServiceBindingGuid,
                          EFI_HANDLE *ChildHandle);
EFI_STATUS NetDestroyChild(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *ServiceBindingGuid,
                           EFI_HANDLE ChildHandle);
EFI_HANDLE NetFindNicHandle(EFI_HANDLE Controller, const EFI_GUID *ProtocolGuid);

EFI_STATUS NetMacOfHandle(EFI_HANDLE ServiceHandle, EFI_MAC_ADDRESS *MacAddress, UINTN *AddressSize);
// A new pool string the caller frees.
EFI_STATUS NetMacText(EFI_HANDLE ServiceHandle, CHAR16 **MacString);
UINT16 NetVlanIdOfHandle(EFI_HANDLE ServiceHandle);

UINT32 NetRandomSeed(VOID);
// A linear congruential step, good for IPv4 identifications and nothing that
// must not be guessed.
UINT32 NetRandom(UINT32 Seed);

// ---------------------------------------------------------------------------
// Media probe (what the Shell's network commands use)
// ---------------------------------------------------------------------------

EFI_HANDLE NetFindSnp(EFI_HANDLE ServiceHandle, EFI_SIMPLE_NETWORK_PROTOCOL **Snp);
EFI_STATUS NetProbeMediaBySnp(EFI_HANDLE ServiceHandle, BOOLEAN *MediaPresent);
EFI_STATUS NetQueryMediaState(EFI_HANDLE ServiceHandle, UINT64 Timeout, EFI_STATUS *MediaState);
BOOLEAN Ip6AddrIsLinkLocal(const EFI_IPv6_ADDRESS *Ip6);
BOOLEAN Ip6AddrIsUnspecified(const EFI_IPv6_ADDRESS *Ip6);

// ---------------------------------------------------------------------------
// Driver images: default unload, component-name tables, protocol watches
// ---------------------------------------------------------------------------

// Disconnects every controller from each driver binding this image
// installed and uninstalls the bindings and their component names.
EFI_STATUS EFIAPI NetDefaultUnload(EFI_HANDLE ImageHandle);

// One name; the table ends with an entry whose Language is NULL. Both
// strings of every entry are pool copies owned by the table.
typedef struct {
  CHAR8 *Language;  // ';'-separated codes (RFC 4646), or a run of 3-letter codes (ISO 639-2)
  CHAR16 *Name;
} NAME_TABLE_ENTRY;

EFI_STATUS LangListHas(const CHAR8 *SupportedLanguages, const CHAR8 *Language);
EFI_STATUS NameTableLookup(const CHAR8 *Language, const CHAR8 *SupportedLanguages, const NAME_TABLE_ENTRY *Table,
                           CHAR16 **Name, BOOLEAN Iso639Mode);
EFI_STATUS NameTableAdd(const CHAR8 *Language, const CHAR8 *SupportedLanguages, NAME_TABLE_ENTRY **Table,
                        const CHAR16 *Name, BOOLEAN Iso639Mode);
EFI_STATUS NameTableFree(NAME_TABLE_ENTRY *Table);
