// The receive path's checks: each header field refused on its own, options
// as received, fragments in any order with duplicates and overlaps, the
// reassembly time-out and caps, and the ICMP classes and echo answer.
#include <Host/Machine.h>
#include <Host/Platform.h>

#include <gtest/gtest.h>

#include <LibraryTest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Ip4Input.h"

namespace {

// Stands in for the address classification: it ignores both addresses and returns the INTN that
// Context points to, so a test picks the cast class directly.
INTN FixedCast(VOID *Context, IP4_ADDR, IP4_ADDR) { return *static_cast<const INTN *>(Context); }
[[maybe_unused]] INTN kLocal = IP4_LOCAL_HOST;

using Bytes = std::vector<UINT8>;

constexpr IP4_ADDR kSrc = 0xC0000201;  // 192.0.2.1
constexpr IP4_ADDR kDst = 0xC000020A;  // 192.0.2.10

// The value depends on the offset in the whole datagram, so a byte put back in the wrong place
// shows up. Offset 0 gives 3, 1 gives 10, and 37 gives 262, cut to 6. The pattern repeats after
// 256 bytes.
UINT8 PayloadByte(size_t Offset) { return static_cast<UINT8>(Offset * 7 + 3); }

void PutBe16(Bytes &B, size_t At, UINT16 V) {
  B[At] = static_cast<UINT8>(V >> 8);
  B[At + 1] = static_cast<UINT8>(V);
}
void PutBe32(Bytes &B, size_t At, UINT32 V) {
  PutBe16(B, At, static_cast<UINT16>(V >> 16));
  PutBe16(B, At + 2, static_cast<UINT16>(V));
}

// Describes one frame; the defaults give a whole, unfragmented datagram with 16 bytes of payload.
// Tests change single fields and call Build.
struct Datagram {
  UINT16 Id = 0x1234;
  UINT16 Start = 0;  // bytes, a multiple of 8
  UINT16 Length = 16;
  BOOLEAN More = FALSE;
  BOOLEAN DontFragment = FALSE;
  UINT8 Protocol = 253;
  // The size must be a multiple of 4, as the header length is stored in four-byte words, and at
  // most 40 to fit its four bits.
  Bytes Options;
  BOOLEAN Checksum = TRUE;

  Bytes Build() const {
    size_t HeadLen = 20 + Options.size();
    Bytes B(HeadLen + Length);
    // Version 4 sits in the high half and the header length in words in the low half: 20 bytes
    // give 0x45, and 28 bytes with eight of options give 0x47.
    B[0] = static_cast<UINT8>(0x40 | (HeadLen / 4));
    PutBe16(B, 2, static_cast<UINT16>(B.size()));
    PutBe16(B, 4, Id);
    // The offset is stored in units of 8 bytes, so Start 16 becomes 2. The largest usable Start,
    // 65528, becomes 8191 and just fills the 13 bits below the flags.
    PutBe16(B, 6, static_cast<UINT16>((Start / 8) | (More ? IP4_HEAD_MF_MASK : 0) | (DontFragment ? IP4_HEAD_DF_MASK : 0)));
    B[8] = 64;
    B[9] = Protocol;
    PutBe32(B, 12, kSrc);
    PutBe32(B, 16, kDst);
    if (!Options.empty()) std::memcpy(B.data() + 20, Options.data(), Options.size());
    // Counting from Start makes overlapping pieces carry the same bytes where they overlap, so a
    // reassembled payload can be compared with Expected whichever copy was kept.
    for (size_t I = 0; I < Length; I++) B[HeadLen + I] = PayloadByte(Start + I);
    if (Checksum) {
      // Comes after the options and all other header fields are written, with bytes 10 and 11
      // still zero. Only the header is summed, not the payload.
      UINT16 Sum = static_cast<UINT16>(~NetBlockSum16(B.data(), static_cast<UINT32>(HeadLen)));
      B[10] = static_cast<UINT8>(Sum);
      B[11] = static_cast<UINT8>(Sum >> 8);
    }
    return B;
  }
};

// Copies the bytes into a new buffer, which the caller must release or hand on.
NET_BUFFER *BufferOf(const Bytes &B) {
  NET_BUFFER *Packet = NetBufNew(static_cast<UINT32>(B.size()));
  UINT8 *At = NetBufClaimSpace(Packet, static_cast<UINT32>(B.size()), NET_BUF_TAIL);
  std::memcpy(At, B.data(), B.size());
  return Packet;
}

// Copies through NetBufCopyOut because a reassembled packet need not lie in one block. The packet
// stays with the caller.
Bytes Flat(NET_BUFFER *Packet) {
  Bytes Out(Packet->TotalSize);
  NetBufCopyOut(Packet, 0, Packet->TotalSize, Out.data());
  return Out;
}

Bytes Expected(size_t Length) {
  Bytes Out(Length);
  for (size_t I = 0; I < Length; I++) Out[I] = PayloadByte(I);
  return Out;
}

class Ip4Input : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    Ip4AssemblyTableInit(&Table);
  }
  void TearDown() override {
    Ip4AssemblyTableClean(&Table);
    // Checked after the clean-up, so tests may end with fragments still held; both counts must
    // still return to zero.
    EXPECT_EQ(Table.Records, 0u);
    EXPECT_EQ(Table.Fragments, 0u);
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    LibraryTest::TearDown();
  }
  // Offers one frame; the whole datagram's payload when it came out, an
  // empty vector when it was held or dropped.
  EFI_STATUS Offer(const Bytes &Frame, Bytes *Out = nullptr, INTN Cast = IP4_LOCAL_HOST) {
    NET_BUFFER *Packet = BufferOf(Frame);
    // The packet goes in by address because the check may keep it or put another in its place.
    // Afterwards a pointer that is not null belongs to this helper, and both branches release it.
    EFI_STATUS Status = Ip4PacketCheck(&Table, &Packet, 0, FixedCast, &Cast);
    if (Status == EFI_SUCCESS) {
      EXPECT_NE(Packet, nullptr);
      // Written only on success, and it holds the payload alone: the header and options have been
      // taken off by then.
      if (Out != nullptr) *Out = Flat(Packet);
      // kSrc is a plain number in host order, so the header fields must have been converted from
      // network order by this point.
      EXPECT_EQ(Packet->Ip.Ip4->Src, kSrc);
      EXPECT_EQ(IP4_GET_CLIP_INFO(Packet)->Length, static_cast<INTN>(Packet->TotalSize));
      NetBufRelease(Packet);
    } else if (Packet != nullptr) {
      NetBufRelease(Packet);
    }
    // A fragment that is held and a frame that is refused both give EFI_INVALID_PARAMETER, so
    // tests tell them apart by the counts in Table.
    return Status;
  }
  // Pieces with the same Id belong to one datagram, so a test passes another Id only when it wants
  // a separate record.
  Bytes Piece(UINT16 Start, UINT16 Length, BOOLEAN More, UINT16 Id = 0x1234) {
    Datagram D;
    D.Id = Id;
    D.Start = Start;
    D.Length = Length;
    D.More = More;
    return D.Build();
  }

  IP4_ASSEMBLE_TABLE Table;
};

TEST_F(Ip4Input, EveryHeaderFieldIsCheckedBeforeUse) {
  struct Case {
    const char *Name;
    void (*Mutate)(Bytes &);
    EFI_STATUS Status;
  };
  // Every case starts from the same valid frame of 36 bytes. A first byte of 0x44 claims a 16-byte
  // header and 0x4F one of 60, longer than the frame. Total length 19 is below the header, and 37
  // is one past the frame. In the case with a zero checksum, byte 8 is altered too, to show that
  // the header is not summed.
  const Case Cases[] = {
      {"intact", [](Bytes &) {}, EFI_SUCCESS},
      {"zero checksum field is not checked", [](Bytes &B) { B[10] = B[11] = 0; B[8] = 1; }, EFI_SUCCESS},
      {"link padding is cut", [](Bytes &B) { B.resize(B.size() + 10, 0xEE); }, EFI_SUCCESS},
      {"version 6", [](Bytes &B) { B[0] = 0x65; }, EFI_INVALID_PARAMETER},
      {"header length below 20", [](Bytes &B) { B[0] = 0x44; }, EFI_INVALID_PARAMETER},
      {"header length past the frame", [](Bytes &B) { B[0] = 0x4F; }, EFI_INVALID_PARAMETER},
      {"total length below the header", [](Bytes &B) { PutBe16(B, 2, 19); }, EFI_INVALID_PARAMETER},
      {"total length past the frame", [](Bytes &B) { PutBe16(B, 2, static_cast<UINT16>(B.size() + 1)); },
       EFI_INVALID_PARAMETER},
      {"checksum", [](Bytes &B) { B[8] ^= 1; }, EFI_INVALID_PARAMETER},
      {"short frame", [](Bytes &B) { B.resize(19); }, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    Datagram D;
    D.Checksum = TRUE;
    Bytes B = D.Build();
    C.Mutate(B);
    Bytes Out;
    EXPECT_EQ(Offer(B, &Out), C.Status) << C.Name;
    // The padded frame has 46 bytes, yet the payload must still be exactly 16.
    if (C.Status == EFI_SUCCESS) EXPECT_EQ(Out, Expected(16)) << C.Name;
  }
  Datagram D;
  // The frame itself is intact, so only the cast class can be the reason for refusal.
  EXPECT_EQ(Offer(D.Build(), nullptr, IP4_NOT_FOR_US), EFI_INVALID_PARAMETER) << "not for us";
}

TEST_F(Ip4Input, OptionsAsReceived) {
  struct Case {
    const char *Name;
    Bytes Options;
    BOOLEAN Incoming;
    BOOLEAN Valid;
  };
  // The third byte is a pointer that counts from 1, so 4 is the first address slot. With length 7
  // there is one slot: pointer 8 means it is used up, and 12 lies too far out. A received source
  // route must be used up, while one to be sent may still point at 4. In the last case the 0x44
  // after the end option is not looked at.
  const Case Cases[] = {
      {"record route, room left", {7, 7, 4, 0, 0, 0, 0, 0}, TRUE, TRUE},
      {"record route, full", {7, 7, 8, 0, 0, 0, 0, 0}, TRUE, TRUE},
      {"record route, pointer past the end", {7, 7, 12, 0, 0, 0, 0, 0}, TRUE, FALSE},
      {"record route, pointer not a multiple of 4", {7, 7, 5, 0, 0, 0, 0, 0}, TRUE, FALSE},
      {"record route, length not 3 mod 4", {7, 6, 4, 0, 0, 0, 0, 0}, TRUE, FALSE},
      {"loose source route received done", {0x83, 7, 8, 1, 2, 3, 4, 0}, TRUE, TRUE},
      {"loose source route received midway", {0x83, 7, 4, 1, 2, 3, 4, 0}, TRUE, FALSE},
      {"loose source route to send", {0x83, 7, 4, 1, 2, 3, 4, 0}, FALSE, TRUE},
      {"length past the options", {0x44, 12, 0, 0}, TRUE, FALSE},
      {"length below 2", {0x44, 1, 0, 0}, TRUE, FALSE},
      {"type without a length byte", {1, 1, 1, 0x44}, TRUE, FALSE},
      {"no-operations then end", {1, 1, 0, 0x44}, TRUE, TRUE},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Ip4OptionsValid(C.Options.data(), static_cast<UINT32>(C.Options.size()), C.Incoming), C.Valid)
        << C.Name;
  }
  // The same check through a whole frame: the bad pointer stops the datagram, and the good option
  // is accepted and does not appear in the payload.
  Datagram D;
  D.Options = {7, 7, 12, 0, 0, 0, 0, 0};
  EXPECT_EQ(Offer(D.Build()), EFI_INVALID_PARAMETER);
  D.Options = {7, 7, 4, 0, 0, 0, 0, 0};
  Bytes Out;
  EXPECT_EQ(Offer(D.Build(), &Out), EFI_SUCCESS);
  EXPECT_EQ(Out, Expected(16));
}

TEST_F(Ip4Input, FragmentsInAnyOrderWithDuplicatesAndOverlaps) {
  struct Case {
    const char *Name;
    std::vector<std::pair<UINT16, UINT16>> Pieces;  // start, length; the one ending at 48 is the last
  };
  // Each list covers bytes 0 to 47. In the trimmed case [16,32) meets the held [0,24) and only
  // [24,32) is new. In the covering case [0,32) replaces both [8,16) and [16,24).
  const Case Cases[] = {
      {"in order", {{0, 16}, {16, 16}, {32, 16}}},
      {"reversed", {{32, 16}, {16, 16}, {0, 16}}},
      {"duplicate inside a held one", {{0, 24}, {8, 8}, {24, 24}}},
      {"overlapping the previous end is trimmed", {{0, 24}, {16, 16}, {32, 16}}},
      {"covering held ones removes them", {{8, 8}, {16, 8}, {0, 32}, {32, 16}}},
      {"overlapping the next start trims it", {{16, 32}, {0, 24}}},
      // Trimmed against [0,16), the new piece starts where [16,40) starts and
      // adds nothing; its bytes must not count as held.
      {"trimmed to a held start is dropped", {{0, 16}, {16, 24}, {8, 16}, {40, 8}}},
  };
  for (const Case &C : Cases) {
    Bytes Out;
    // A value other than success, replaced by each offer. Only the status of the final piece is
    // judged, since that is the one that must complete the datagram.
    EFI_STATUS Last = EFI_NOT_READY;
    for (auto [Start, Length] : C.Pieces) {
      // The piece that ends at 48 has no more-fragments flag, even when it arrives first, as in
      // the reversed case.
      Last = Offer(Piece(Start, Length, Start + Length != 48), &Out);
    }
    EXPECT_EQ(Last, EFI_SUCCESS) << C.Name;
    EXPECT_EQ(Out, Expected(48)) << C.Name;
    // Completion must remove the record, because the next case uses the same Id and would
    // otherwise mix with it.
    EXPECT_EQ(Table.Records, 0u) << C.Name;
  }
}

TEST_F(Ip4Input, BadFragmentsAreDropped) {
  Datagram D;
  D.Start = 8;
  D.DontFragment = TRUE;
  EXPECT_EQ(Offer(D.Build()), EFI_INVALID_PARAMETER) << "don't-fragment with an offset";
  D = Datagram();
  D.More = TRUE;
  // With more to follow, 12 bytes would leave the next piece at an offset that cannot be written
  // in units of 8.
  D.Length = 12;
  EXPECT_EQ(Offer(D.Build()), EFI_INVALID_PARAMETER) << "length not a multiple of 8";
  D = Datagram();
  // 65528 + 16 is 65544, beyond what the 16-bit total length of a datagram can express.
  D.Start = 65528;
  D.Length = 16;
  EXPECT_EQ(Offer(D.Build()), EFI_INVALID_PARAMETER) << "end past 65535";
  // None of the three refused frames may have opened a record.
  EXPECT_EQ(Table.Records, 0u);

  // A second last piece that ends elsewhere makes the datagram inconsistent.
  EXPECT_EQ(Offer(Piece(0, 16, TRUE)), EFI_INVALID_PARAMETER);
  // This last piece sets the end at 40. The next one claims 48, and the whole record is dropped
  // with everything it held.
  EXPECT_EQ(Offer(Piece(32, 8, FALSE)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Offer(Piece(16, 32, FALSE)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Table.Records, 0u);
}

TEST_F(Ip4Input, HeldFragmentsExpireAfterTwoMinutes) {
  EXPECT_EQ(Offer(Piece(0, 16, TRUE)), EFI_INVALID_PARAMETER);
  // Starting at 1 gives one tick fewer than the lifetime, so the record must still be there and
  // the single tick below must remove it.
  for (int Second = 1; Second < IP4_FRAGMENT_LIFE; Second++) Ip4AssemblyTableTick(&Table);
  EXPECT_EQ(Table.Records, 1u);
  Ip4AssemblyTableTick(&Table);
  EXPECT_EQ(Table.Records, 0u);
  EXPECT_EQ(Table.Fragments, 0u);
  Bytes Out;
  // Together with [0,16) this piece would complete 48 bytes; here it only opens a new record,
  // which TearDown clears.
  EXPECT_EQ(Offer(Piece(16, 32, FALSE)), EFI_INVALID_PARAMETER) << "the first piece went with its record";
}

TEST_F(Ip4Input, ReassemblyIsCapped) {
  // More datagrams than the cap: the oldest make way and the newest complete.
  for (UINT16 Id = 0; Id < IP4_ASSEMBLE_MAX_RECORDS + 4; Id++) {
    // Each Id opens its own record, and the tick after it gives every record a different age, so
    // which one is oldest is never a tie.
    EXPECT_EQ(Offer(Piece(0, 16, TRUE, Id)), EFI_INVALID_PARAMETER);
    Ip4AssemblyTableTick(&Table);
  }
  EXPECT_EQ(Table.Records, static_cast<UINT32>(IP4_ASSEMBLE_MAX_RECORDS));
  EXPECT_EQ(Offer(Piece(16, 32, FALSE, 0)), EFI_INVALID_PARAMETER) << "the oldest was evicted";
  Bytes Out;
  // The last Id of the loop. Its first piece is still held, so this one completes it.
  EXPECT_EQ(Offer(Piece(16, 32, FALSE, IP4_ASSEMBLE_MAX_RECORDS + 3), &Out), EFI_SUCCESS);
  EXPECT_EQ(Out, Expected(48));
  // Empties the table so that the fragment count below starts from zero; the table is used again
  // without another init.
  Ip4AssemblyTableClean(&Table);

  // One datagram alone cannot hold more fragments than the cap.
  for (UINT32 Index = 0; Index < IP4_ASSEMBLE_MAX_FRAGMENTS + 8; Index++) {
    // Pieces of 8 bytes placed 16 apart leave a gap after each one, so none overlap, none are
    // merged away and the datagram cannot complete. Every accepted piece adds one to the count
    // until the cap is reached.
    Offer(Piece(static_cast<UINT16>(Index * 16), 8, TRUE));
  }
  EXPECT_EQ(Table.Fragments, static_cast<UINT32>(IP4_ASSEMBLE_MAX_FRAGMENTS));
}

// Builds a message of any length, even one too short for its own checksum; the length tests keep
// the writes inside the vector. With Checksum FALSE the field stays zero.
Bytes Icmp(UINT8 Type, size_t Length, BOOLEAN Checksum = TRUE) {
  Bytes B(Length);
  for (size_t I = 0; I < Length; I++) B[I] = PayloadByte(I);
  if (Length > 0) B[0] = Type;
  if (Length > 1) B[1] = 0;
  if (Length >= 4) {
    B[2] = B[3] = 0;
    if (Checksum) {
      UINT16 Sum = static_cast<UINT16>(~NetBlockSum16(B.data(), static_cast<UINT32>(Length)));
      B[2] = static_cast<UINT8>(Sum);
      B[3] = static_cast<UINT8>(Sum >> 8);
    }
  }
  return B;
}

TEST_F(Ip4Input, IcmpClasses) {
  struct Case {
    UINT8 Type;
    size_t Length;
    Ip4IcmpAction Action;
  };
  // The lengths sit on the limits: an error message needs 28 bytes, 8 of its own and 20 for the
  // quoted IPv4 header, so 27 is dropped. An echo request needs 8, so 7 is dropped.
  const Case Cases[] = {
      {8, 64, Ip4IcmpAction::EchoRequest}, {0, 8, Ip4IcmpAction::Deliver},
      {13, 20, Ip4IcmpAction::Deliver},    {3, 28, Ip4IcmpAction::DeliverError},
      {3, 27, Ip4IcmpAction::Drop},        {5, 28, Ip4IcmpAction::Redirect},
      {8, 7, Ip4IcmpAction::Drop},         {14, 20, Ip4IcmpAction::Drop},
      {17, 20, Ip4IcmpAction::Drop},       {1, 20, Ip4IcmpAction::Drop},
      {8, 3, Ip4IcmpAction::Drop},
  };
  for (const Case &C : Cases) {
    NET_BUFFER *Packet = BufferOf(Icmp(C.Type, C.Length));
    EXPECT_EQ(Ip4IcmpClassify(Packet), C.Action) << int(C.Type) << " " << C.Length;
    NetBufRelease(Packet);
  }
  Bytes Bad = Icmp(8, 64);
  // Changed after the checksum was computed, in a message that would otherwise be an echo request.
  Bad[10] ^= 1;
  NET_BUFFER *Packet = BufferOf(Bad);
  EXPECT_EQ(Ip4IcmpClassify(Packet), Ip4IcmpAction::Drop) << "checksum";
  NetBufRelease(Packet);
}

TEST_F(Ip4Input, EchoIsAnsweredOnlyWhenSentToUs) {
  // A request with a zero checksum field is answered too, and the reply must carry a valid
  // checksum in both cases.
  for (BOOLEAN Checksum : {TRUE, FALSE}) {
    Bytes Request = Icmp(8, 64, Checksum);
    NET_BUFFER *Packet = BufferOf(Request);
    EXPECT_EQ(Ip4IcmpClassify(Packet), Ip4IcmpAction::EchoRequest);
    NET_BUFFER *Reply = Ip4IcmpEchoReply(Packet, IP4_LOCAL_HOST);
    ASSERT_NE(Reply, nullptr);
    Bytes Out = Flat(Reply);
    EXPECT_EQ(Out[0], 0);
    EXPECT_EQ(NetBlockSum16(Out.data(), static_cast<UINT32>(Out.size())), 0xFFFF);
    // Everything from byte 4 on, identifier and sequence number included, must come back unchanged
    // so that the sender can match the reply.
    EXPECT_TRUE(std::equal(Out.begin() + 4, Out.end(), Request.begin() + 4));
    NetBufRelease(Reply);
    // The same request is offered for each class, so building or refusing a reply must leave it
    // usable.
    for (INTN Cast : {IP4_MULTICAST, IP4_LOCAL_BROADCAST, IP4_SUBNET_BROADCAST, IP4_NET_BROADCAST, IP4_PROMISCUOUS}) {
      EXPECT_EQ(Ip4IcmpEchoReply(Packet, Cast), nullptr) << Cast;
    }
    NetBufRelease(Packet);
  }
}

}  // namespace

namespace {

TEST_F(Ip4Input, RedirectMovesOnlyTheSendersDecision) {
  // A redirect from 192.0.2.1 for 198.51.100.7 (sent by 192.0.2.10): use
  // 192.0.2.2.
  Bytes Message = Icmp(5, 28, FALSE);
  // Written after Icmp has returned, which is why the message is built without a checksum. The
  // quoted header starts at byte 8, so its source is at 20 and its destination at 24, ending at
  // 28.
  Message[1] = 1;
  PutBe32(Message, 4, 0xC0000202);
  Message[8] = 0x45;
  PutBe32(Message, 8 + 12, kDst);
  PutBe32(Message, 8 + 16, 0xC6336407);
  NET_BUFFER *Packet = BufferOf(Message);
  IP4_ADDR Gateway = 0, QuotedDst = 0, QuotedSrc = 0;
  ASSERT_TRUE(Ip4IcmpRedirectRead(Packet, &Gateway, &QuotedDst, &QuotedSrc));
  EXPECT_EQ(Gateway, 0xC0000202u);
  EXPECT_EQ(QuotedDst, 0xC6336407u);
  EXPECT_EQ(QuotedSrc, kDst);
  NetBufRelease(Packet);
  Message[8] = 0x65;
  Packet = BufferOf(Message);
  EXPECT_FALSE(Ip4IcmpRedirectRead(Packet, &Gateway, &QuotedDst, &QuotedSrc)) << "quoted header not IPv4";
  NetBufRelease(Packet);

  IP4_ROUTE_SET *Set = Ip4RouteSetCreate();
  ASSERT_EQ(Ip4RouteAdd(Set, 0, 0, kSrc), EFI_SUCCESS);
  // This lookup puts the decision in the cache, which the redirect needs in order to have
  // something to change. Freeing the hint gives up only the caller's hold; the entry stays in the
  // set.
  IP4_ROUTE_HINT *Hint = Ip4RouteLookup(Set, 0xC6336407, kDst, 0xFFFFFF00, FALSE);
  ASSERT_NE(Hint, nullptr);
  Ip4RouteHintFree(Hint);
  EXPECT_FALSE(Ip4IcmpRedirectApply(Set, 0xC0000203, 0xC6336407, kDst, 0xC0000202)) << "not the sender's";
  EXPECT_TRUE(Ip4IcmpRedirectApply(Set, kSrc, 0xC6336407, kDst, 0xC0000202));
  // Looked up afresh to see that later packets take the new gateway.
  Hint = Ip4RouteLookup(Set, 0xC6336407, kDst, 0xFFFFFF00, FALSE);
  ASSERT_NE(Hint, nullptr);
  EXPECT_EQ(Hint->NextHop, 0xC0000202u);
  Ip4RouteHintFree(Hint);
  EXPECT_FALSE(Ip4IcmpRedirectApply(Set, kSrc, 0xC6336408, kDst, 0xC0000202)) << "nothing cached";
  Ip4RouteSetFree(Set);
}

}  // namespace
