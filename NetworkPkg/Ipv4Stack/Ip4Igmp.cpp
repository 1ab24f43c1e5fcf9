/*
 * Keeps the multicast groups a network service belongs to and speaks IGMP for them through a send
 * function the caller supplies. A join adds a counted record and reports it; a received query sets
 * a countdown in seconds on the matching records, and the one-second tick sends the report when a
 * countdown reaches zero. Another host's report clears the countdown and with it our duty to
 * announce a leave. Ip4IgmpInit has to run first, and the list owns its records until the last
 * leave or Ip4IgmpClean frees them.
 */
#include <Library/BaseMemoryLib.h>
#include <Library/ByteReader.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

#include "Ip4Igmp.h"

namespace {

IP4_MCAST_GROUP *GroupOfLink(LIST_LINK *Link) { return BASE_CR(Link, IP4_MCAST_GROUP, Link); }

}  // namespace

VOID Ip4IgmpInit(IP4_MCAST_STATE *State) {
  State->V1RouterPresent = 0;
  InitEmptyList(&State->Groups);
}

VOID Ip4IgmpClean(IP4_MCAST_STATE *State) {
  while (!IsListEmpty(&State->Groups)) {
    IP4_MCAST_GROUP *Group = GroupOfLink(GetFirstNode(&State->Groups));
    UnlinkListEntry(&Group->Link);
    PoolFree(Group);
  }
}

IP4_MCAST_GROUP *Ip4GroupFind(IP4_MCAST_STATE *State, IP4_ADDR Address) {
  for (LIST_LINK *Link = GetFirstNode(&State->Groups); !NodeIsListHead(&State->Groups, Link);
       Link = GetNodeAfter(&State->Groups, Link)) {
    if (GroupOfLink(Link)->Address == Address) {
      return GroupOfLink(Link);
    }
  }
  return NULL;
}

NET_BUFFER *Ip4IgmpMessage(UINT8 Type, IP4_ADDR Group) {
  // The 68 bytes are 60 for the largest IPv4 header and 8 for the message, which is claimed behind
  // the reserved head so that a header can go in front later.
  NET_BUFFER *Packet = NetBufNew(68);
  if (Packet == NULL) {
    return NULL;
  }
  NetBufReserveHead(Packet, 60);
  UINT8 *Igmp = NetBufClaimSpace(Packet, 8, NET_BUF_TAIL);
  ASSERT(Igmp != NULL);
  Igmp[0] = Type;
  Igmp[1] = 0;
  Igmp[2] = Igmp[3] = 0;
  Igmp[4] = static_cast<UINT8>(Group >> 24);
  Igmp[5] = static_cast<UINT8>(Group >> 16);
  Igmp[6] = static_cast<UINT8>(Group >> 8);
  Igmp[7] = static_cast<UINT8>(Group);
  // The sum is of 16-bit words as memory holds them; it goes back the same way.
  UINT16 Sum = static_cast<UINT16>(~NetBlockSum16(Igmp, 8));
  Igmp[2] = static_cast<UINT8>(Sum);
  Igmp[3] = static_cast<UINT8>(Sum >> 8);
  return Packet;
}

EFI_STATUS Ip4IgmpReport(IP4_MCAST_STATE *State, IP4_ADDR Group, IP4_IGMP_SEND Send, VOID *Context) {
  UINT8 Type = State->V1RouterPresent != 0 ? IGMP_V1_MEMBERSHIP_REPORT : IGMP_V2_MEMBERSHIP_REPORT;
  return Send(Context, Group, Type, Group);
}

EFI_STATUS Ip4IgmpJoin(IP4_MCAST_STATE *State, IP4_ADDR Group, const EFI_MAC_ADDRESS &Mac, IP4_IGMP_SEND Send,
                       VOID *Context) {
  IP4_MCAST_GROUP *Existing = Ip4GroupFind(State, Group);
  if (Existing != NULL) {
    Existing->RefCnt++;
    return EFI_SUCCESS;
  }
  IP4_MCAST_GROUP *New = static_cast<IP4_MCAST_GROUP *>(PoolAllocZero(sizeof(IP4_MCAST_GROUP)));
  if (New == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  New->RefCnt = 1;
  New->Address = Group;
  New->DelayTime = IGMP_UNSOLICIATED_REPORT;
  New->WeReported = TRUE;
  New->Mac = Mac;
  // Reported before the record is linked: when the send fails, the record can simply be freed and
  // the group list has not changed.
  EFI_STATUS Status = Ip4IgmpReport(State, Group, Send, Context);
  if (EFI_ERROR(Status)) {
    PoolFree(New);
    return Status;
  }
  LinkAtListFront(&State->Groups, &New->Link);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4IgmpLeave(IP4_MCAST_STATE *State, IP4_ADDR Group, IP4_IGMP_SEND Send, VOID *Context, BOOLEAN *Gone) {
  *Gone = FALSE;
  IP4_MCAST_GROUP *Found = Ip4GroupFind(State, Group);
  if (Found == NULL) {
    return EFI_NOT_FOUND;
  }
  if (--Found->RefCnt > 0) {
    return EFI_SUCCESS;
  }
  // Only the last reporter says goodbye, and a version 1 router would not
  // understand it.
  if (Found->WeReported && State->V1RouterPresent == 0) {
    Send(Context, IP4_ALLROUTER_ADDRESS, IGMP_LEAVE_GROUP, Group);
  }
  UnlinkListEntry(&Found->Link);
  PoolFree(Found);
  *Gone = TRUE;
  return EFI_SUCCESS;
}

VOID Ip4IgmpInput(IP4_MCAST_STATE *State, NET_BUFFER *Packet) {
  UINT8 Bytes[8];
  // A message with a correct checksum field sums to 0xFFFF over all its bytes, so the field need
  // not be cleared first.
  if (Packet->TotalSize < sizeof(Bytes) || NetBufSum16(Packet) != 0xFFFF) {
    return;
  }
  NetBufCopyOut(Packet, 0, sizeof(Bytes), Bytes);
  ByteReader Reader(Bytes, sizeof(Bytes));
  UINT8 Type = Reader.Le8(0);
  UINT8 MaxRespTime = Reader.Le8(1);
  IP4_ADDR Address = (static_cast<UINT32>(Reader.Le8(4)) << 24) | (static_cast<UINT32>(Reader.Le8(5)) << 16) |
                     (static_cast<UINT32>(Reader.Le8(6)) << 8) | Reader.Le8(7);
  if (Type == IGMP_V1_MEMBERSHIP_REPORT || Type == IGMP_V2_MEMBERSHIP_REPORT) {
    IP4_MCAST_GROUP *Group = Ip4GroupFind(State, Address);
    // Only a pending countdown is cancelled. With DelayTime at 0 nothing of ours is waiting, and
    // WeReported keeps its value.
    if (Group != NULL && Group->DelayTime > 0) {
      Group->DelayTime = 0;
      Group->WeReported = FALSE;
    }
    return;
  }
  if (Type != IGMP_MEMBERSHIP_QUERY) {
    return;
  }
  // A version 1 query carries 0 here. It restarts the 400 ticks of the version 1 period and is
  // answered as if it had asked for 100 tenths, which is 10 seconds.
  if (MaxRespTime == 0) {
    State->V1RouterPresent = IGMP_V1ROUTER_PRESENT;
    MaxRespTime = 100;
  }
  INTN Delay = MaxRespTime / 10;
  if (Address == IP4_ALLSYSTEM_ADDRESS) {
    return;
  }
  for (LIST_LINK *Link = GetFirstNode(&State->Groups); !NodeIsListHead(&State->Groups, Link);
       Link = GetNodeAfter(&State->Groups, Link)) {
    IP4_MCAST_GROUP *Group = GroupOfLink(Link);
    // Address 0 asks about every group. A running countdown is only shortened: with 8 seconds
    // left, a query of 100 tenths changes nothing and one of 30 sets 3. Less than 10 tenths gives
    // a Delay of 0, raised to 1 because 0 means that no report is pending.
    if ((Address == 0 || Address == Group->Address) && (Group->DelayTime == 0 || Group->DelayTime > Delay)) {
      Group->DelayTime = Delay == 0 ? 1 : Delay;
    }
  }
}

VOID Ip4IgmpTicking(IP4_MCAST_STATE *State, IP4_IGMP_SEND Send, VOID *Context) {
  if (State->V1RouterPresent > 0) {
    State->V1RouterPresent--;
  }
  for (LIST_LINK *Link = GetFirstNode(&State->Groups); !NodeIsListHead(&State->Groups, Link);
       Link = GetNodeAfter(&State->Groups, Link)) {
    IP4_MCAST_GROUP *Group = GroupOfLink(Link);
    ASSERT(Group->DelayTime >= 0);
    if (Group->DelayTime > 0 && --Group->DelayTime == 0) {
      Ip4IgmpReport(State, Group->Address, Send, Context);
      Group->WeReported = TRUE;
    }
  }
}
