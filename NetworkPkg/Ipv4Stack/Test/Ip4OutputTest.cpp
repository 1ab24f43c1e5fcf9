// The send path's header and fragmentation, checked against the receive
// path: every piece must pass the input checks, and the pieces reassemble
// into the datagram that was sent.
#include <Host/Machine.h>
#include <Host/Platform.h>

#include <gtest/gtest.h>

#include <LibraryTest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Ip4Output.h"

namespace {

// Sends datagrams through Ip4Fragment into a callback that records each accepted piece, then
// checks the recorded headers and feeds the pieces back through Ip4PacketCheck to rebuild the
// payload. The callback finds the running fixture through the file-level gSent, so SetUp has to
// point it at the fixture's vector before a send. Payload and Expected fill bytes by one formula,
// which lets the result be compared without a copy of what was sent. Option copying and the error
// returns are tested directly.
INTN FixedCast(VOID *Context, IP4_ADDR, IP4_ADDR) { return *static_cast<const INTN *>(Context); }
[[maybe_unused]] INTN kLocal = IP4_LOCAL_HOST;

using Bytes = std::vector<UINT8>;

struct Wire {
  Bytes Frame;
  // Decides ownership: TRUE marks the packet handed to Ip4Fragment, which the test releases
  // itself.
  BOOLEAN IsCallersPacket;
};
std::vector<Wire> *gSent = nullptr;
// Counts the pieces to accept before one is refused; -1 starts below zero, so no piece is refused.
int gFailAt = -1;

EFI_STATUS Capture(NET_BUFFER *Piece, BOOLEAN IsCallersPacket, VOID *) {
  // The test comes before the decrement: starting at 1, the first call passes and the second sees
  // 0 and fails. Returning here skips the release, so a refused piece stays with the sender.
  if (gFailAt-- == 0) return EFI_DEVICE_ERROR;
  Bytes Frame(Piece->TotalSize);
  NetBufCopyOut(Piece, 0, Piece->TotalSize, Frame.data());
  gSent->push_back({Frame, IsCallersPacket});
  if (!IsCallersPacket) NetBufRelease(Piece);
  return EFI_SUCCESS;
}

UINT16 Be16(const Bytes &B, size_t At) { return static_cast<UINT16>(B[At] << 8 | B[At + 1]); }

class Ip4Output : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    gSent = &Sent;
    gFailAt = -1;
    Ip4AssemblyTableInit(&Table);
  }
  void TearDown() override {
    Ip4AssemblyTableClean(&Table);
    gSent = nullptr;
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    LibraryTest::TearDown();
  }
  NET_BUFFER *Payload(UINT32 Length) {
    NET_BUFFER *Packet = NetBufNew(Length + IP4_MAX_HEADLEN);
    NetBufReserveHead(Packet, IP4_MAX_HEADLEN);
    UINT8 *At = NetBufClaimSpace(Packet, Length, NET_BUF_TAIL);
    // The pattern repeats after 256 bytes, so swapped pieces show: offset 0 holds 1, while offset
    // 1480 holds 19241 modulo 256, which is 41.
    for (UINT32 I = 0; I < Length; I++) At[I] = static_cast<UINT8>(I * 13 + 1);
    return Packet;
  }
  IP4_HEAD Head() {
    IP4_HEAD H = {};
    H.Ttl = 64;
    H.Protocol = 253;
    H.Id = 0x4242;
    H.Src = 0xC000020A;
    H.Dst = 0xC0000201;
    return H;
  }
  // Offers every piece sent to the receive path; the reassembled payload.
  Bytes Reassemble() {
    Bytes Out;
    for (const Wire &W : Sent) {
      NET_BUFFER *Packet = NetBufNew(static_cast<UINT32>(W.Frame.size()));
      std::memcpy(NetBufClaimSpace(Packet, static_cast<UINT32>(W.Frame.size()), NET_BUF_TAIL), W.Frame.data(),
                  W.Frame.size());
      // Each success replaces Out, so the last accepted packet decides the result.
      if (Ip4PacketCheck(&Table, &Packet, 0, FixedCast, &kLocal) == EFI_SUCCESS) {
        Out.resize(Packet->TotalSize);
        NetBufCopyOut(Packet, 0, Packet->TotalSize, Out.data());
      }
      // The check receives the pointer's address and may leave it null, so release depends on what
      // is still in hand.
      if (Packet != nullptr) NetBufRelease(Packet);
    }
    return Out;
  }
  Bytes Expected(UINT32 Length) {
    Bytes Out(Length);
    for (UINT32 I = 0; I < Length; I++) Out[I] = static_cast<UINT8>(I * 13 + 1);
    return Out;
  }

  std::vector<Wire> Sent;
  IP4_ASSEMBLE_TABLE Table;
};

TEST_F(Ip4Output, LargeDatagramGoesOutLastPieceFirst) {
  struct Case {
    const char *Name;
    Bytes Options;
    UINT32 Length;
    std::vector<std::pair<UINT16, UINT16>> Pieces;  // payload bytes, fragment field, in sending order
  };
  // Offsets count units of 8 bytes and 0x2000 means more fragments follow. 4000 splits into 1480 +
  // 1480 + 1040, at offsets 0, 185 and 370. Four option bytes leave 1476, rounded down to 1472, so
  // the tail grows to 1056 at offset 368.
  const Case Cases[] = {
      {"no options", {}, 4000, {{1040, 370}, {1480, 0x2000 | 185}, {1480, 0x2000}}},
      // Record route has no copied flag: only the first piece carries it.
      {"four bytes of options", {7, 3, 4, 0}, 4000, {{1056, 368}, {1472, 0x2000 | 184}, {1472, 0x2000}}},
      {"exactly fits", {}, 1480, {{1480, 0}}},
      {"fits with options", {7, 3, 4, 0}, 1476, {{1476, 0}}},
  };
  for (const Case &C : Cases) {
    Sent.clear();
    NET_BUFFER *Packet = Payload(C.Length);
    IP4_HEAD H = Head();
    ASSERT_EQ(Ip4Fragment(Packet, &H, C.Options.data(), static_cast<UINT32>(C.Options.size()), 1480, Capture, nullptr),
              EFI_SUCCESS)
        << C.Name;
    ASSERT_EQ(Sent.size(), C.Pieces.size()) << C.Name;
    for (size_t I = 0; I < Sent.size(); I++) {
      const Bytes &F = Sent[I].Frame;
      // The low four bits count 4-byte words: 0x45 gives 20 bytes, 0x46 gives 24.
      size_t HeadLen = (F[0] & 0x0F) * 4u;
      EXPECT_EQ(F[0] >> 4, 4);
      // Summing a header together with its own checksum gives all ones when the checksum is right.
      EXPECT_EQ(NetBlockSum16(F.data(), static_cast<UINT32>(HeadLen)), 0xFFFF) << C.Name << " piece " << I;
      EXPECT_EQ(Be16(F, 2), F.size());
      EXPECT_EQ(F.size() - HeadLen, C.Pieces[I].first) << C.Name << " piece " << I;
      EXPECT_EQ(Be16(F, 6), C.Pieces[I].second) << C.Name << " piece " << I;
      EXPECT_EQ(HeadLen, (Be16(F, 6) & IP4_HEAD_OFFSET_MASK) == 0 ? 20 + C.Options.size() : 20u);
      EXPECT_LE(F.size(), 1500u);
    }
    // The caller's packet holds the front of the payload and goes out last.
    EXPECT_TRUE(Sent.back().IsCallersPacket);
    Bytes Got = Reassemble(), Want = Expected(C.Length);
    // Sizes must agree first, because mismatch reads Want for the full length of Got.
    ASSERT_EQ(Got.size(), Want.size()) << C.Name;
    size_t Diff = std::mismatch(Got.begin(), Got.end(), Want.begin()).first - Got.begin();
    EXPECT_EQ(Diff, Got.size()) << C.Name << ": reassembled data differs";
    NetBufRelease(Packet);
  }
}

TEST_F(Ip4Output, OptionsCopiedIntoLaterPieces) {
  // Loose source route (copied), then record route (not copied).
  const UINT8 Options[] = {0x83, 7, 4, 192, 0, 2, 1, 7, 3, 4};
  UINT8 Buf[40];
  UINT32 Len = 0;
  // A null buffer asks for the size: the 7-byte source route is padded to 8.
  EXPECT_EQ(Ip4OptionsCopy(Options, sizeof(Options), FALSE, nullptr, &Len), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Len, 8u);
  // Len still holds 8 from the size query and now serves as the buffer's capacity.
  EXPECT_EQ(Ip4OptionsCopy(Options, sizeof(Options), FALSE, Buf, &Len), EFI_SUCCESS);
  EXPECT_EQ(Bytes(Buf, Buf + Len), (Bytes{0x83, 7, 4, 192, 0, 2, 1, 0}));
  Len = sizeof(Buf);
  EXPECT_EQ(Ip4OptionsCopy(Options, sizeof(Options), TRUE, Buf, &Len), EFI_SUCCESS);
  // For the first piece both options stay: 7 + 3 = 10 bytes, padded to 12.
  EXPECT_EQ(Bytes(Buf, Buf + Len), (Bytes{0x83, 7, 4, 192, 0, 2, 1, 7, 3, 4, 0, 0}));
  // The option claims 9 bytes where 4 exist.
  const UINT8 Bad[] = {0x44, 9, 0, 0};
  Len = sizeof(Buf);
  EXPECT_EQ(Ip4OptionsCopy(Bad, sizeof(Bad), TRUE, Buf, &Len), EFI_INVALID_PARAMETER);
  const UINT8 Nothing[] = {7, 3, 4, 0};
  Len = sizeof(Buf);
  EXPECT_EQ(Ip4OptionsCopy(Nothing, sizeof(Nothing), FALSE, Buf, &Len), EFI_SUCCESS);
  EXPECT_EQ(Len, 0u);
}

TEST_F(Ip4Output, FailuresAreReturned) {
  NET_BUFFER *Packet = Payload(4000);
  IP4_HEAD H = Head();
  gFailAt = 1;
  EXPECT_EQ(Ip4Fragment(Packet, &H, nullptr, 0, 1480, Capture, nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(Sent.size(), 1u) << "the last piece went; the second failed and was released";
  // The header is passed by address, so the next call starts from a fresh one.
  H = Head();
  EXPECT_EQ(Ip4Fragment(Packet, &H, nullptr, 0, 7, Capture, nullptr), EFI_BAD_BUFFER_SIZE) << "no room for 8 bytes";
  NetBufRelease(Packet);

  // No head room for the header.
  Packet = NetBufNew(16);
  // Claiming all 16 bytes from the front leaves nothing before the data.
  NetBufClaimSpace(Packet, 16, NET_BUF_TAIL);
  H = Head();
  EXPECT_EQ(Ip4HeadPrepend(Packet, &H, nullptr, 0), EFI_BAD_BUFFER_SIZE);
  NetBufRelease(Packet);
}

}  // namespace
