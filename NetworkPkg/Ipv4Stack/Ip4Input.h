// The IPv4 receive path's checks and reassembly.
//
//   0                   1                   2                   3
//   0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//  +-------+-------+---------------+-------------------------------+
//  |Version|  IHL  |Type of Service|          Total Length         |
//  +-------+-------+---------------+-----+-------------------------+
//  |         Identification        |Flags|     Fragment Offset     |
//  +---------------+---------------+-----+-------------------------+
//  |  Time to Live |    Protocol   |         Header Checksum       |
//  +---------------+---------------+-------------------------------+
//  |                 Source, then Destination Address              |
//  +---------------------------------------------------------------+
//  |                 Options (IHL x 4 - 20 bytes)                  |
//
// A frame's header is copied out of the packet and read through the checked
// reader; nothing in it is trusted until every field has been checked.
// Reassembly holds fragments per (destination, source, id, protocol) with
// caps on records and held fragments, so a flood of datagrams that never
// complete cannot starve reception of receive buffers.
#pragma once

#include <Library/NetLib.h>

#include "Ip4Route.h"

#define IP4_MIN_HEADLEN 20
#define IP4_MAX_HEADLEN 60
#define IP4_MAX_PACKET_SIZE 65535

#define IP4_HEAD_DF_MASK 0x4000
#define IP4_HEAD_MF_MASK 0x2000
#define IP4_HEAD_OFFSET_MASK 0x1FFF

#define IP4_PROTO_ICMP 1
#define IP4_PROTO_IGMP 2

// How a packet reached us, in rising order.
#define IP4_NOT_FOR_US 0
#define IP4_PROMISCUOUS 1
#define IP4_LOCAL_HOST 2
#define IP4_MULTICAST 3
#define IP4_LOCAL_BROADCAST 4
#define IP4_SUBNET_BROADCAST 5
#define IP4_NET_BROADCAST 6

#define IP4_ASSEMBLE_HASH_SIZE 31
#define IP4_FRAGMENT_LIFE 120

// Limits of what reassembly holds at once, per service. A datagram of the
// largest size over a 1500-byte link is 45 fragments.
#define IP4_ASSEMBLE_MAX_RECORDS 16
#define IP4_ASSEMBLE_MAX_FRAGMENTS 256

// The header in host byte order (as the checks leave it). It is used in
// place in received frames, where it follows a 14-byte link header: packed,
// so that every access is made as an unaligned one.
#pragma pack(push, 1)
struct _IP4_HEAD {
  UINT8 VerIhl;  // version in the high nibble, IHL in the low
  UINT8 Tos;
  UINT16 TotalLen;
  UINT16 Id;
  UINT16 Fragment;
  UINT8 Ttl;
  UINT8 Protocol;
  UINT16 Checksum;
  IP4_ADDR Src;
  IP4_ADDR Dst;
};
#pragma pack(pop)
static_assert(sizeof(IP4_HEAD) == 20 && alignof(IP4_HEAD) == 1);
static_assert(OFFSET_OF(IP4_HEAD, Src) == 12 && OFFSET_OF(IP4_HEAD, Dst) == 16);

typedef struct {
  UINTN LinkFlags;
  INTN Cast;
  INTN Start;
  INTN End;
  INTN Length;
  UINT32 SecondsLeft;
  EFI_STATUS Status;
} IP4_PACKET_INFO;
static_assert(sizeof(IP4_PACKET_INFO) <= NET_PROTO_DATA);

#define IP4_GET_CLIP_INFO(Packet) (reinterpret_cast<IP4_PACKET_INFO *>((Packet)->ProtoData))

typedef struct _IP4_ASSEMBLE_TABLE IP4_ASSEMBLE_TABLE;

typedef struct {
  LIST_LINK Link;
  IP4_ASSEMBLE_TABLE *Table;  // NULL once the datagram is complete
  IP4_ADDR Dst;
  IP4_ADDR Src;
  UINT16 Id;
  UINT8 Protocol;
  INTN FullLength;
  INTN HeldLength;
  UINT32 FragmentCount;
  LIST_LINK Fragments;
  IP4_HEAD *Head;
  IP4_PACKET_INFO *Info;
  INTN SecondsLeft;
} IP4_REASSEMBLY;

struct _IP4_ASSEMBLE_TABLE {
  LIST_LINK Bucket[IP4_ASSEMBLE_HASH_SIZE];
  UINT32 Records;
  UINT32 Fragments;
};

VOID Ip4AssemblyTableInit(IP4_ASSEMBLE_TABLE *Table);
VOID Ip4AssemblyTableClean(IP4_ASSEMBLE_TABLE *Table);
VOID Ip4AssemblyFree(IP4_REASSEMBLY *Assemble);
// One second passes: records whose time is up are freed with their
// fragments.
VOID Ip4AssemblyTableTick(IP4_ASSEMBLE_TABLE *Table);

BOOLEAN Ip4OptionsValid(const UINT8 *Options, UINT32 OptionLen, BOOLEAN Incoming);
VOID Ip4HeadToHost(IP4_HEAD *Head);

// The cast class of a datagram from Src to Dst (host order), as the
// service sees it.
typedef INTN (*IP4_HOST_CAST)(VOID *Context, IP4_ADDR Dst, IP4_ADDR Src);

// Checks the header at the front of *Packet completely: link padding past the
// total length is cut; version, header length, total length, checksum
// (unless its field is 0), the options as received, the cast class (0 is not
// for us) and the fragment fields. On success the header is in host order,
// *Packet's Ip points at it, the header is cut off into head room, and the
// packet info is filled. A fragment goes on to reassembly: *Packet becomes
// the whole datagram when it completes; while it is held, or when it was
// dropped there, *Packet is NULL and EFI_INVALID_PARAMETER returned. Any
// other failure is EFI_INVALID_PARAMETER with *Packet still the caller's.
EFI_STATUS Ip4PacketCheck(IP4_ASSEMBLE_TABLE *Table, NET_BUFFER **Packet, UINTN LinkFlags, IP4_HOST_CAST HostCast,
                          VOID *CastContext);

// Keeps only [Start, End) of a fragment's payload (datagram offsets).
VOID Ip4FragmentTrim(NET_BUFFER *Packet, INTN Start, INTN End);

// What the receive path does with an ICMP message.
enum class Ip4IcmpAction { Drop, Deliver, DeliverError, Redirect, EchoRequest };

// Classifies the ICMP message that is the whole of Packet: bad lengths,
// types above 16 or without a class, and bad checksums are Drop.
Ip4IcmpAction Ip4IcmpClassify(NET_BUFFER *Packet);

// The answer to an echo request of cast class Cast: a copy with head room
// for the IPv4 header, type 0 and its checksum recomputed. NULL (nothing to
// send) for a request that was not sent to us alone, so that broadcast and
// multicast echoes cannot turn us into an amplifier.
NET_BUFFER *Ip4IcmpEchoReply(NET_BUFFER *Request, INTN Cast);

// The fields of a redirect (the whole ICMP message in Packet): the new
// gateway and the quoted datagram's destination and source, host order.
// FALSE when the quoted header is not an IPv4 one.
BOOLEAN Ip4IcmpRedirectRead(NET_BUFFER *Packet, IP4_ADDR *Gateway, IP4_ADDR *QuotedDst, IP4_ADDR *QuotedSrc);
// Points the cached decision for (Dst, Src) at Gateway when it was Sender,
// the router that sent the redirect; any other entry stays. TRUE when one
// changed.
BOOLEAN Ip4IcmpRedirectApply(IP4_ROUTE_SET *RouteTable, IP4_ADDR Sender, IP4_ADDR Dst, IP4_ADDR Src,
                             IP4_ADDR Gateway);
