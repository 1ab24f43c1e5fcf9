/*
 * Validates received IPv4 datagrams, joins fragments into whole ones, and classifies, answers and
 * reads ICMP messages. A packet enters through Ip4PacketCheck, which parses a copy of the header,
 * turns the real one to host order, cuts it off and passes fragments to a hashed table of
 * reassembly records. Each record and its table keep counts that the add, drop and detach steps
 * must change together. A finished record leaves the table and belongs to the joined packet, whose
 * release frees it. The table must be initialised before its first packet and ticked each second
 * so that unfinished datagrams expire.
 */
#include <Library/BaseMemoryLib.h>
#include <Library/ByteReader.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

#include "Ip4Input.h"

namespace {

// Joins single bytes with the high one first, so 0x05 0xDC reads as 1500 whatever the processor's
// byte order or the offset's alignment.
UINT16 Be16At(const ByteReader &Reader, UINT64 Offset) {
  return static_cast<UINT16>((Reader.Le8(Offset) << 8) | Reader.Le8(Offset + 1));
}

UINT32 Be32At(const ByteReader &Reader, UINT64 Offset) {
  return (static_cast<UINT32>(Be16At(Reader, Offset)) << 16) | Be16At(Reader, Offset + 2);
}

constexpr UINT16 Swap16(UINT16 Value) { return static_cast<UINT16>((Value >> 8) | (Value << 8)); }

// Steps back from the embedded link to the record around it, so Link must be a real node and not
// the bucket's list head.
IP4_REASSEMBLY *AssemblyOfLink(LIST_LINK *Link) { return BASE_CR(Link, IP4_REASSEMBLY, Link); }
NET_BUFFER *FragmentOfLink(LIST_LINK *Link) { return BASE_CR(Link, NET_BUFFER, List); }

// Unlinks one fragment of a record and releases it.
VOID AssemblyDropFragment(IP4_REASSEMBLY *Assemble, NET_BUFFER *Fragment) {
  UnlinkListEntry(&Fragment->List);
  // The length is read from the clip info before the release below, since that info goes with the
  // buffer.
  Assemble->HeldLength -= IP4_GET_CLIP_INFO(Fragment)->Length;
  Assemble->FragmentCount--;
  // A detached record has already had its whole fragment count taken off the table, so the total
  // must not drop a second time.
  if (Assemble->Table != NULL) {
    Assemble->Table->Fragments--;
  }
  NetBufRelease(Fragment);
}

// Takes a record out of its table's accounting; its fragments stay held.
VOID AssemblyDetach(IP4_REASSEMBLY *Assemble) {
  IP4_ASSEMBLE_TABLE *Table = Assemble->Table;
  if (Table == NULL) {
    return;
  }
  UnlinkListEntry(&Assemble->Link);
  Table->Records--;
  Table->Fragments -= Assemble->FragmentCount;
  // A NULL Table marks the record as detached: another detach does nothing, and later fragment
  // drops leave the table's counts alone.
  Assemble->Table = NULL;
}

// The record with the least time left other than Keep, or NULL.
IP4_REASSEMBLY *AssemblyOldest(IP4_ASSEMBLE_TABLE *Table, const IP4_REASSEMBLY *Keep) {
  IP4_REASSEMBLY *Oldest = NULL;
  for (UINT32 Index = 0; Index < IP4_ASSEMBLE_HASH_SIZE; Index++) {
    for (LIST_LINK *Link = GetFirstNode(&Table->Bucket[Index]); !NodeIsListHead(&Table->Bucket[Index], Link);
         Link = GetNodeAfter(&Table->Bucket[Index], Link)) {
      IP4_REASSEMBLY *Assemble = AssemblyOfLink(Link);
      if (Assemble != Keep && (Oldest == NULL || Assemble->SecondsLeft < Oldest->SecondsLeft)) {
        Oldest = Assemble;
      }
    }
  }
  return Oldest;
}

// Runs when the joined packet is released. Its data still lies in the fragments' blocks, so they
// and their record can go no earlier.
VOID EFIAPI Ip4OnFreeFragments(VOID *Arg) { Ip4AssemblyFree(static_cast<IP4_REASSEMBLY *>(Arg)); }

// The whole datagram over the views of its fragments, or NULL.
NET_BUFFER *AssemblyBuild(IP4_REASSEMBLY *Assemble) {
  UINT32 Count = 0;
  for (LIST_LINK *Link = GetFirstNode(&Assemble->Fragments); !NodeIsListHead(&Assemble->Fragments, Link);
       Link = GetNodeAfter(&Assemble->Fragments, Link)) {
    // This counts empty blocks too, so it is an upper bound for the table; the second pass fills
    // in just the blocks that hold data.
    Count += FragmentOfLink(Link)->BlockOpNum;
  }
  if (Count == 0) {
    return NULL;
  }
  NET_FRAGMENT *Table = static_cast<NET_FRAGMENT *>(PoolAllocZero(Count * sizeof(NET_FRAGMENT)));
  if (Table == NULL) {
    return NULL;
  }
  UINT32 Used = 0;
  for (LIST_LINK *Link = GetFirstNode(&Assemble->Fragments); !NodeIsListHead(&Assemble->Fragments, Link);
       Link = GetNodeAfter(&Assemble->Fragments, Link)) {
    NET_BUFFER *Fragment = FragmentOfLink(Link);
    for (UINT32 Index = 0; Index < Fragment->BlockOpNum; Index++) {
      if (Fragment->BlockOp[Index].Size != 0) {
        Table[Used].Len = Fragment->BlockOp[Index].Size;
        Table[Used].Bulk = Fragment->BlockOp[Index].Head;
        Used++;
      }
    }
  }
  // The record is the callback's argument, so on success the joined packet owns it. On NULL it
  // stays with the caller, which frees it.
  NET_BUFFER *Whole = Used == 0 ? NULL : NetBufFromFragments(Table, Used, 0, 0, Ip4OnFreeFragments, Assemble);
  PoolFree(Table);
  return Whole;
}

// Steps a fragment through its datagram's record: see Ip4PacketCheck.
EFI_STATUS Ip4Reassemble(IP4_ASSEMBLE_TABLE *Table, NET_BUFFER **Packet) {
  // The fragment is taken over here: the caller's pointer is cleared, and every path below holds
  // the buffer in the record or releases it.
  NET_BUFFER *This = *Packet;
  IP4_HEAD *Head = This->Ip.Ip4;
  IP4_PACKET_INFO *ThisInfo = IP4_GET_CLIP_INFO(This);
  ASSERT_TEXT(Head != NULL, "IpHead != ((void *) 0)");
  *Packet = NULL;

  UINT32 Hash = (Head->Dst + Head->Src + Head->Protocol + (static_cast<UINT32>(Head->Id) << 16)) %
                IP4_ASSEMBLE_HASH_SIZE;
  IP4_REASSEMBLY *Assemble = NULL;
  for (LIST_LINK *Link = GetFirstNode(&Table->Bucket[Hash]); !NodeIsListHead(&Table->Bucket[Hash], Link);
       Link = GetNodeAfter(&Table->Bucket[Hash], Link)) {
    IP4_REASSEMBLY *Entry = AssemblyOfLink(Link);
    if (Entry->Dst == Head->Dst && Entry->Src == Head->Src && Entry->Id == Head->Id &&
        Entry->Protocol == Head->Protocol) {
      Assemble = Entry;
      break;
    }
  }
  if (Assemble == NULL) {
    // A full table gives up the record nearest its expiry, so a new datagram can always start and
    // the number of records stays bounded.
    if (Table->Records >= IP4_ASSEMBLE_MAX_RECORDS) {
      Ip4AssemblyFree(AssemblyOldest(Table, NULL));
    }
    Assemble = static_cast<IP4_REASSEMBLY *>(PoolAllocZero(sizeof(IP4_REASSEMBLY)));
    if (Assemble == NULL) {
      NetBufRelease(This);
      return EFI_INVALID_PARAMETER;
    }
    Assemble->Table = Table;
    Assemble->Dst = Head->Dst;
    Assemble->Src = Head->Src;
    Assemble->Id = Head->Id;
    Assemble->Protocol = Head->Protocol;
    // The lifetime is set once, when the record is made. Later fragments do not renew it, so a
    // slow trickle cannot keep a record alive.
    Assemble->SecondsLeft = IP4_FRAGMENT_LIFE;
    InitEmptyList(&Assemble->Fragments);
    LinkAtListFront(&Table->Bucket[Hash], &Assemble->Link);
    Table->Records++;
  }
  // Room for one more fragment: older datagrams give way, and when this one
  // alone holds the cap the fragment is dropped.
  while (Table->Fragments >= IP4_ASSEMBLE_MAX_FRAGMENTS) {
    IP4_REASSEMBLY *Oldest = AssemblyOldest(Table, Assemble);
    if (Oldest == NULL) {
      NetBufRelease(This);
      return EFI_INVALID_PARAMETER;
    }
    Ip4AssemblyFree(Oldest);
  }

  // Finds the first held fragment that starts after the new one. The list stays sorted by Start
  // without overlaps, so just the one before it can cover the new fragment's beginning.
  LIST_LINK *Cur = GetFirstNode(&Assemble->Fragments);
  while (!NodeIsListHead(&Assemble->Fragments, Cur) && IP4_GET_CLIP_INFO(FragmentOfLink(Cur))->Start <= ThisInfo->Start) {
    Cur = GetNodeAfter(&Assemble->Fragments, Cur);
  }
  LIST_LINK *Prev = Cur->BackLink;
  if (Prev != &Assemble->Fragments) {
    IP4_PACKET_INFO *PrevInfo = IP4_GET_CLIP_INFO(FragmentOfLink(Prev));
    if (PrevInfo->End > ThisInfo->Start) {
      // Data already held wins at the front. With 0 to 16 held, a new 8 to 16 is dropped, while a
      // new 8 to 32 is trimmed to 16 to 32.
      if (PrevInfo->End >= ThisInfo->End) {
        NetBufRelease(This);
        return EFI_INVALID_PARAMETER;
      }
      Ip4FragmentTrim(This, PrevInfo->End, ThisInfo->End);
    }
  }

  NetListLinkBefore(Cur, &This->List);
  // Both counts rise before the loop below, which may lower them for fragments it drops.
  // HeldLength waits until the new fragment is sure to stay.
  Assemble->FragmentCount++;
  Table->Fragments++;
  while (!NodeIsListHead(&Assemble->Fragments, Cur)) {
    NET_BUFFER *Node = FragmentOfLink(Cur);
    IP4_PACKET_INFO *NodeInfo = IP4_GET_CLIP_INFO(Node);
    LIST_LINK *Next = GetNodeAfter(&Assemble->Fragments, Cur);
    // A later fragment that the new one covers completely is replaced by it. Next was read
    // beforehand because the drop releases the node.
    if (NodeInfo->End <= ThisInfo->End) {
      AssemblyDropFragment(Assemble, Node);
      Cur = Next;
      continue;
    }
    if (NodeInfo->Start < ThisInfo->End) {
      // Equal starts arise when the front trim moved the new fragment up. With 0 to 8 and 8 to 32
      // held, a new 0 to 16 becomes 8 to 16, which the second one already holds.
      if (NodeInfo->Start == ThisInfo->Start) {
        // The new fragment lies inside this one: it adds nothing, and its
        // length was never counted as held.
        UnlinkListEntry(&This->List);
        Assemble->FragmentCount--;
        Table->Fragments--;
        NetBufRelease(This);
        return EFI_INVALID_PARAMETER;
      }
      // The held fragment loses its overlapped front, and HeldLength falls by the same amount. If
      // 16 to 40 meets a new end of 24, it becomes 24 to 40 and 8 bytes are taken off.
      INTN Before = NodeInfo->Length;
      Ip4FragmentTrim(Node, ThisInfo->End, NodeInfo->End);
      Assemble->HeldLength -= Before - NodeInfo->Length;
    }
    break;
  }

  Assemble->HeldLength += ThisInfo->Length;
  if (ThisInfo->Start == 0) {
    ASSERT_TEXT(Assemble->Head == NULL, "Assemble->Head == ((void *) 0)");
    // The first piece's header serves the whole datagram. It lies in that fragment's own storage,
    // so it stays valid as long as the fragment is held.
    Assemble->Head = Head;
    Assemble->Info = ThisInfo;
  }
  // Just the piece without the more-fragments bit tells where the datagram ends. Until it arrives
  // FullLength is 0, which means not yet known.
  if ((Head->Fragment & IP4_HEAD_MF_MASK) == 0 && Assemble->FullLength == 0) {
    Assemble->FullLength = ThisInfo->End;
  }

  // Held pieces do not overlap, so their lengths add up to the full length when no gap is left, in
  // whatever order they arrived.
  if (Assemble->FullLength != 0 && Assemble->HeldLength >= Assemble->FullLength) {
    // Detaching comes before the build, so that neither the tick nor an eviction can free a record
    // that the joined packet is about to own.
    AssemblyDetach(Assemble);
    NET_BUFFER *Last = FragmentOfLink(Assemble->Fragments.BackLink);
    // A datagram whose pieces run past its end, or that has no first piece,
    // is inconsistent: what is held goes.
    if (IP4_GET_CLIP_INFO(Last)->End != Assemble->FullLength || Assemble->Head == NULL ||
        Assemble->HeldLength != Assemble->FullLength) {
      Ip4AssemblyFree(Assemble);
      return EFI_INVALID_PARAMETER;
    }
    NET_BUFFER *Whole = AssemblyBuild(Assemble);
    if (Whole == NULL) {
      Ip4AssemblyFree(Assemble);
      return EFI_INVALID_PARAMETER;
    }
    ASSERT_TEXT(Assemble->Info != NULL, "Assemble->Info != ((void *) 0)");
    Whole->Ip.Ip4 = Assemble->Head;
    IP4_PACKET_INFO *Info = IP4_GET_CLIP_INFO(Whole);
    // Link flags, cast and status come from the first piece, and the range is then widened to the
    // whole. The header's own TotalLen is still that of the first piece, so the length is to be
    // taken from here.
    MemCopy(Info, Assemble->Info, sizeof(*Info));
    Info->Start = 0;
    Info->Length = Assemble->FullLength;
    Info->End = Assemble->FullLength;
    *Packet = Whole;
    return EFI_SUCCESS;
  }
  // The fragment is held but gaps remain. The status is the same as for a rejected packet; *Packet
  // being NULL shows that the buffer is no longer the caller's.
  return EFI_INVALID_PARAMETER;
}

}  // namespace

VOID Ip4AssemblyTableInit(IP4_ASSEMBLE_TABLE *Table) {
  for (UINT32 Index = 0; Index < IP4_ASSEMBLE_HASH_SIZE; Index++) {
    InitEmptyList(&Table->Bucket[Index]);
  }
  Table->Records = 0;
  Table->Fragments = 0;
}

VOID Ip4AssemblyFree(IP4_REASSEMBLY *Assemble) {
  if (Assemble == NULL) {
    return;
  }
  // Detaching first subtracts all of the record's fragments from the table at once, so the drops
  // below adjust just the record itself.
  AssemblyDetach(Assemble);
  while (!IsListEmpty(&Assemble->Fragments)) {
    AssemblyDropFragment(Assemble, FragmentOfLink(GetFirstNode(&Assemble->Fragments)));
  }
  PoolFree(Assemble);
}

VOID Ip4AssemblyTableClean(IP4_ASSEMBLE_TABLE *Table) {
  for (UINT32 Index = 0; Index < IP4_ASSEMBLE_HASH_SIZE; Index++) {
    // Each free unlinks its record from the bucket, so taking the first node again and again
    // empties the list.
    while (!IsListEmpty(&Table->Bucket[Index])) {
      Ip4AssemblyFree(AssemblyOfLink(GetFirstNode(&Table->Bucket[Index])));
    }
  }
}

VOID Ip4AssemblyTableTick(IP4_ASSEMBLE_TABLE *Table) {
  for (UINT32 Index = 0; Index < IP4_ASSEMBLE_HASH_SIZE; Index++) {
    LIST_LINK *Link = GetFirstNode(&Table->Bucket[Index]);
    while (!NodeIsListHead(&Table->Bucket[Index], Link)) {
      IP4_REASSEMBLY *Assemble = AssemblyOfLink(Link);
      // The next node is fetched before the record may be freed, since its link goes with it.
      Link = GetNodeAfter(&Table->Bucket[Index], Link);
      if (Assemble->SecondsLeft > 0 && --Assemble->SecondsLeft == 0) {
        Ip4AssemblyFree(Assemble);
      }
    }
  }
}

// Walks the options one by one. Type 0 ends the list and whatever follows is ignored, type 1 is a
// single byte, and the others carry a length that counts their own type and length bytes. A length
// below 2 is refused, as it could stall the walk.
BOOLEAN Ip4OptionsValid(const UINT8 *Options, UINT32 OptionLen, BOOLEAN Incoming) {
  ByteReader Reader(Options, OptionLen);
  UINT32 Cur = 0;
  while (Cur < OptionLen) {
    UINT8 Type = Reader.Le8(Cur);
    if (Type == 0) {
      return TRUE;
    }
    if (Type == 1) {
      Cur++;
      continue;
    }
    if (!Reader.Contains(Cur, 2)) {
      return FALSE;
    }
    UINT8 Len = Reader.Le8(Cur + 1);
    if (Len < 2 || !Reader.Contains(Cur, Len)) {
      return FALSE;
    }
    // The two source routes and record route hold 4-byte addresses after three bytes of type,
    // length and pointer. With one address Len is 7, and the pointer is 4 at the first slot or 8
    // when past the last.
    if (Type == 0x83 || Type == 0x89 || Type == 7) {
      UINT8 Point = Reader.Le8(Cur + 2);
      if (Len < 3 || (Len - 3) % 4 != 0 || Point > Len + 1 || Point % 4 != 0) {
        return FALSE;
      }
      // A source route must be used up when it arrives here, so its pointer is just past the end.
      // One about to be sent must still point at its first address.
      if (Type != 7 && ((Incoming && Point != Len + 1) || (!Incoming && Point != 4))) {
        return FALSE;
      }
    }
    Cur += Len;
  }
  return TRUE;
}

// Swaps the multi-byte fields in place and leaves the checksum as it is. A second call would turn
// them back to network order, so it must run once per header.
VOID Ip4HeadToHost(IP4_HEAD *Head) {
  Head->TotalLen = Swap16(Head->TotalLen);
  Head->Id = Swap16(Head->Id);
  Head->Fragment = Swap16(Head->Fragment);
  Head->Src = NetByteSwap32(Head->Src);
  Head->Dst = NetByteSwap32(Head->Dst);
}

// A packet refused by the checks here is unchanged and stays the caller's, with *Packet still set.
// Once a fragment goes to reassembly it is consumed, and *Packet is NULL or the joined datagram.
EFI_STATUS Ip4PacketCheck(IP4_ASSEMBLE_TABLE *Table, NET_BUFFER **Packet, UINTN LinkFlags, IP4_HOST_CAST HostCast,
                          VOID *CastContext) {
  NET_BUFFER *This = *Packet;
  UINT8 Bytes[IP4_MAX_HEADLEN];
  UINT32 Copied = NetBufCopyOut(This, 0, IP4_MAX_HEADLEN, Bytes);
  ByteReader Reader(Bytes, Copied);
  if (!Reader.Contains(0, IP4_MIN_HEADLEN)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 VerIhl = Reader.Le8(0);
  // The low four bits count 32-bit words, so a first byte of 0x45 gives 5 * 4 = 20 bytes of
  // header.
  UINT32 HeadLen = (VerIhl & 0x0F) * 4u;
  UINT32 TotalLen = Be16At(Reader, 2);
  if ((VerIhl >> 4) != 4 || HeadLen < IP4_MIN_HEADLEN || !Reader.Contains(0, HeadLen) || TotalLen < HeadLen ||
      TotalLen > This->TotalSize) {
    return EFI_INVALID_PARAMETER;
  }
  // An intact header sums to 0xFFFF when its checksum field is included.
  if (Be16At(Reader, 10) != 0 && NetBlockSum16(Bytes, HeadLen) != 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }
  UINT16 Fragment = Be16At(Reader, 6);
  // The offset counts 8-byte units. A field of 0x20B9 has the more-fragments bit set and offset
  // 185, so Start is 1480.
  INTN Start = static_cast<INTN>(Fragment & IP4_HEAD_OFFSET_MASK) * 8;
  INTN Length = static_cast<INTN>(TotalLen - HeadLen);
  // The callback takes the destination before the source, both in host order.
  INTN Cast = HostCast(CastContext, Be32At(Reader, 16), Be32At(Reader, 12));
  if (Cast == IP4_NOT_FOR_US || Start + Length > IP4_MAX_PACKET_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  if (HeadLen > IP4_MIN_HEADLEN && !Ip4OptionsValid(Bytes + IP4_MIN_HEADLEN, HeadLen - IP4_MIN_HEADLEN, TRUE)) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN MoreFragments = (Fragment & IP4_HEAD_MF_MASK) != 0;
  // A fragment must not carry the don't-fragment bit. All but the last need a length that is a
  // multiple of 8, or the next offset could not express where they end.
  if ((MoreFragments || Start != 0) &&
      ((Fragment & IP4_HEAD_DF_MASK) != 0 || (MoreFragments && Length % 8 != 0))) {
    return EFI_INVALID_PARAMETER;
  }
  // The header is used in place from here on, so it must lie in the first
  // block; frames from the link always have it there.
  UINT32 Index = 0;
  UINT8 *Head = NetBufByteAt(This, 0, &Index);
  if (Head == NULL || static_cast<UINTN>(This->BlockOp[Index].Tail - Head) < HeadLen) {
    return EFI_INVALID_PARAMETER;
  }

  // Checked: from here the packet changes.
  if (This->TotalSize > TotalLen) {
    // Short frames are padded on the link. If 46 bytes arrive and TotalLen is 28, the last 18 must
    // go, or they would count as payload.
    NetBufCut(This, This->TotalSize - TotalLen, NET_BUF_TAIL);
  }
  This->Ip.Ip4 = reinterpret_cast<IP4_HEAD *>(Head);
  Ip4HeadToHost(This->Ip.Ip4);
  IP4_PACKET_INFO *Info = IP4_GET_CLIP_INFO(This);
  Info->LinkFlags = LinkFlags;
  Info->Cast = Cast;
  Info->Start = Start;
  Info->Length = Length;
  // Start, Length and End describe the payload alone, as a half-open range in the datagram. They
  // match the buffer once the header is cut below.
  Info->End = Start + Length;
  Info->SecondsLeft = 0;
  Info->Status = EFI_SUCCESS;
  NetBufCut(This, HeadLen, NET_BUF_HEAD);

  if (!MoreFragments && Start == 0) {
    return EFI_SUCCESS;
  }
  return Ip4Reassemble(Table, Packet);
}

// Clips a fragment to the range from Start up to End, which must overlap it, and keeps buffer and
// info in step. A fragment of 0 to 1480 clipped to start at 512 loses 512 bytes and keeps 968.
VOID Ip4FragmentTrim(NET_BUFFER *Packet, INTN Start, INTN End) {
  IP4_PACKET_INFO *Info = IP4_GET_CLIP_INFO(Packet);
  ASSERT(Info->Start + Info->Length == Info->End);
  ASSERT((Info->Start < End) && (Start < Info->End));
  if (Info->Start < Start) {
    NetBufCut(Packet, static_cast<UINT32>(Start - Info->Start), NET_BUF_HEAD);
    Info->Start = Start;
    Info->Length = Info->End - Start;
  }
  if (End < Info->End) {
    NetBufCut(Packet, static_cast<UINT32>(Info->End - End), NET_BUF_TAIL);
    Info->End = End;
    Info->Length = End - Info->Start;
  }
}

// Sorts an ICMP message, whose IP header is already cut off, by what the caller should do with it.
// The packet is only read and stays the caller's.
Ip4IcmpAction Ip4IcmpClassify(NET_BUFFER *Packet) {
  // 'q' query, 'e' error, '-' no class, for types 0 to 16.
  static constexpr char kClass[] = "q--eee--q--eeq-qq";
  // 17 classes and the terminating zero; the test against 16 below keeps the index inside them.
  static_assert(sizeof(kClass) == 18);
  UINT8 Bytes[8] = {};
  UINT32 Copied = NetBufCopyOut(Packet, 0, sizeof(Bytes), Bytes);
  ByteReader Reader(Bytes, Copied);
  if (Packet->TotalSize < 4 || !Reader.Contains(0, 4)) {
    return Ip4IcmpAction::Drop;
  }
  UINT8 Type = Reader.Le8(0);
  if (Type > 16 || kClass[Type] == '-') {
    return Ip4IcmpAction::Drop;
  }
  if (Be16At(Reader, 2) != 0 && NetBufSum16(Packet) != 0xFFFF) {
    return Ip4IcmpAction::Drop;
  }
  if (kClass[Type] == 'e') {
    // The 8-byte ICMP header and the quoted 20-byte header.
    if (Packet->TotalSize < 28) {
      return Ip4IcmpAction::Drop;
    }
    return Type == 5 ? Ip4IcmpAction::Redirect : Ip4IcmpAction::DeliverError;
  }
  if (Packet->TotalSize < 8) {
    return Ip4IcmpAction::Drop;
  }
  return Type == 8 ? Ip4IcmpAction::EchoRequest : Ip4IcmpAction::Deliver;
}

// Builds the reply from a clone and returns NULL when the request was not sent to this host alone,
// is too short or cannot be cloned. Identifier, sequence number and data come back as they were
// sent.
NET_BUFFER *Ip4IcmpEchoReply(NET_BUFFER *Request, INTN Cast) {
  if (Cast != IP4_LOCAL_HOST || Request->TotalSize < 8) {
    return NULL;
  }
  NET_BUFFER *Reply = NetBufClone(Request, IP4_MAX_HEADLEN);
  if (Reply == NULL) {
    return NULL;
  }
  UINT8 *Icmp = NetBufByteAt(Reply, 0, NULL);
  ASSERT_TEXT(Icmp != NULL, "Icmp != ((void *) 0)");
  Icmp[0] = 0;
  // The old checksum must be zero while the new one is summed, or it would be counted in.
  Icmp[2] = 0;
  Icmp[3] = 0;
  UINT16 Sum = static_cast<UINT16>(~NetBufSum16(Reply));
  // The sum is of 16-bit words as memory holds them, so it is stored back
  // the same way.
  Icmp[2] = static_cast<UINT8>(Sum);
  Icmp[3] = static_cast<UINT8>(Sum >> 8);
  return Reply;
}

// Reads a redirect's addresses in host order. The quoted IP header begins at byte 8, so its source
// is at 20 and its destination at 24. The outputs are written just when TRUE is returned.
BOOLEAN Ip4IcmpRedirectRead(NET_BUFFER *Packet, IP4_ADDR *Gateway, IP4_ADDR *QuotedDst, IP4_ADDR *QuotedSrc) {
  UINT8 Bytes[28];
  if (NetBufCopyOut(Packet, 0, sizeof(Bytes), Bytes) != sizeof(Bytes)) {
    return FALSE;
  }
  ByteReader Reader(Bytes, sizeof(Bytes));
  if (Reader.Le8(0) != 5 || (Reader.Le8(8) >> 4) != 4 || (Reader.Le8(8) & 0x0F) < 5) {
    return FALSE;
  }
  *Gateway = Be32At(Reader, 4);
  *QuotedSrc = Be32At(Reader, 8 + 12);
  *QuotedDst = Be32At(Reader, 8 + 16);
  return TRUE;
}

BOOLEAN Ip4IcmpRedirectApply(IP4_ROUTE_SET *RouteTable, IP4_ADDR Sender, IP4_ADDR Dst, IP4_ADDR Src,
                             IP4_ADDR Gateway) {
  IP4_ROUTE_HINT *Hint = Ip4RouteCacheFind(RouteTable, Dst, Src);
  if (Hint == NULL) {
    return FALSE;
  }
  // A redirect counts just when it comes from the router the route now uses; one from another
  // sender leaves the next hop alone.
  BOOLEAN Changed = Hint->NextHop == Sender;
  if (Changed) {
    Hint->NextHop = Gateway;
  }
  // The hint from the lookup is given back on both outcomes, after its last use.
  Ip4RouteHintFree(Hint);
  return Changed;
}
