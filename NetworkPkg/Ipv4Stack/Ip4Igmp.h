// IGMP version 1 and 2 host membership for the service's groups.
//
// Each group has at most one report pending (DelayTime seconds away). A
// query schedules reports, another host's report cancels ours, and while a
// version 1 router has been heard reports are of version 1 and leaves are
// not sent.
#pragma once

#include <Library/NetLib.h>

#define IGMP_MEMBERSHIP_QUERY 0x11
#define IGMP_V1_MEMBERSHIP_REPORT 0x12
#define IGMP_V2_MEMBERSHIP_REPORT 0x16
#define IGMP_LEAVE_GROUP 0x17

#define IGMP_V1ROUTER_PRESENT 400
#define IGMP_UNSOLICIATED_REPORT 10

#define IP4_ALLSYSTEM_ADDRESS 0xE0000001u
#define IP4_ALLROUTER_ADDRESS 0xE0000002u

// The Router Alert option every IGMP message carries.
inline constexpr UINT8 mRouteAlertOption[4] = {0x94, 0x04, 0x00, 0x00};

typedef struct {
  LIST_LINK Link;
  INTN RefCnt;
  IP4_ADDR Address;  // host order
  INTN DelayTime;
  BOOLEAN WeReported;
  EFI_MAC_ADDRESS Mac;
} IP4_MCAST_GROUP;

typedef struct {
  INTN V1RouterPresent;
  LIST_LINK Groups;
} IP4_MCAST_STATE;

// Sends one IGMP message of Type for Group (host order) to Dst.
typedef EFI_STATUS (*IP4_IGMP_SEND)(VOID *Context, IP4_ADDR Dst, UINT8 Type, IP4_ADDR Group);

VOID Ip4IgmpInit(IP4_MCAST_STATE *State);
VOID Ip4IgmpClean(IP4_MCAST_STATE *State);
IP4_MCAST_GROUP *Ip4GroupFind(IP4_MCAST_STATE *State, IP4_ADDR Address);

// The 8-byte message with its checksum, in head room enough for an IPv4
// header with options; NULL when it cannot be made.
NET_BUFFER *Ip4IgmpMessage(UINT8 Type, IP4_ADDR Group);

// Our report for Group: version 1 while a version 1 router is present.
EFI_STATUS Ip4IgmpReport(IP4_MCAST_STATE *State, IP4_ADDR Group, IP4_IGMP_SEND Send, VOID *Context);

// Service-wide join: a new group is reported at once and again after
// IGMP_UNSOLICIATED_REPORT seconds. EFI_OUT_OF_RESOURCES when no record.
EFI_STATUS Ip4IgmpJoin(IP4_MCAST_STATE *State, IP4_ADDR Group, const EFI_MAC_ADDRESS &Mac, IP4_IGMP_SEND Send,
                       VOID *Context);
// Service-wide leave. EFI_NOT_FOUND for a group we are not in. *Gone is
// TRUE when the last member left (the record is freed; the caller takes the
// MAC off the receive filter when no other group maps to it).
EFI_STATUS Ip4IgmpLeave(IP4_MCAST_STATE *State, IP4_ADDR Group, IP4_IGMP_SEND Send, VOID *Context, BOOLEAN *Gone);

// The IGMP message that is the whole of Packet; malformed ones change
// nothing.
VOID Ip4IgmpInput(IP4_MCAST_STATE *State, NET_BUFFER *Packet);
// One second passes.
VOID Ip4IgmpTicking(IP4_MCAST_STATE *State, IP4_IGMP_SEND Send, VOID *Context);
