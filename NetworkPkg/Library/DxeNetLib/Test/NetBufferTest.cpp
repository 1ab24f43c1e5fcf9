// Packet buffers under the sanitizers: layouts built over caller fragments,
// editing at both ends, copies and checksums across views, shared vectors
// outliving their first buffer, and lengths from outside that must not wrap.
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Library/NetLib.h>

#include <gtest/gtest.h>

#include <LibraryTest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Every test in this fixture ends by checking that no bad free was counted and, unless it
// announced them, that no assertion was recorded. Both checks run before the base class tears
// down.
class NetBuffer : public LibraryTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(Host::Memory::BadFreeCount(), 0u);
    if (!ExpectAssertions) EXPECT_TRUE(Host::Machine::Assertions().empty());
    LibraryTest::TearDown();
  }
  // Set by a test that breaks a precondition on purpose, before it makes the offending call.
  bool ExpectAssertions = false;
};

int gFreed = 0;
// With a null Arg the call shows in gFreed alone. Otherwise Arg must point to an int that outlives
// the buffer, which lets a test count one buffer's release separately.
VOID EFIAPI CountFree(VOID *Arg) {
  gFreed++;
  if (Arg != nullptr) {
    *static_cast<int *>(Arg) += 1;
  }
}

std::string Bytes(NET_BUFFER *Buf) {
  std::string Out(Buf->TotalSize, '\0');
  EXPECT_EQ(NetBufCopyOut(Buf, 0, Buf->TotalSize, reinterpret_cast<UINT8 *>(Out.data())), Buf->TotalSize);
  return Out;
}

// A buffer of three views "abc" | "" | "defgh" over external blocks.
struct ThreeViews {
  UINT8 A[3] = {'a', 'b', 'c'};
  UINT8 Empty[1] = {0};
  UINT8 B[5] = {'d', 'e', 'f', 'g', 'h'};
  NET_FRAGMENT Frags[3] = {{3, A}, {0, Empty}, {5, B}};
  NET_BUFFER *Buf = nullptr;
  // The views point straight at A, Empty and B, so the struct has to outlive Buf. There is no
  // destructor: the test, or a queue that took the buffer over, releases it.
  ThreeViews() { Buf = NetBufFromFragments(Frags, 3, 0, 0, CountFree, nullptr); }
};

TEST_F(NetBuffer, NewReserveClaimAndRoom) {
  NET_BUFFER *Buf = NetBufNew(100);
  ASSERT_NE(Buf, nullptr);
  EXPECT_EQ(Buf->TotalSize, 0u);
  EXPECT_EQ(Buf->BlockOp[0].Size, 0u);
  // All 100 bytes start out as tail room. Header room exists only after NetBufReserveHead has
  // moved Head and Tail forward together, which is done while the buffer is still empty.
  EXPECT_EQ(Buf->BlockOp[0].BlockTail - Buf->BlockOp[0].Tail, 100);
  NetBufReserveHead(Buf, 20);
  EXPECT_EQ(Buf->BlockOp[0].Head - Buf->BlockOp[0].BlockHead, 20);
  EXPECT_EQ(Buf->BlockOp[0].Tail, Buf->BlockOp[0].Head);

  UINT8 *Payload = NetBufClaimSpace(Buf, 80, NET_BUF_TAIL);
  ASSERT_NE(Payload, nullptr);
  std::memset(Payload, 'p', 80);
  EXPECT_EQ(NetBufClaimSpace(Buf, 1, NET_BUF_TAIL), nullptr);  // no tail room left
  // One byte more than the 20 reserved. The refusal must leave the head room whole, since the next
  // head claim takes exactly 20 and ends at BlockHead.
  EXPECT_EQ(NetBufClaimSpace(Buf, 21, NET_BUF_HEAD), nullptr);
  EXPECT_EQ(Buf->TotalSize, 80u);
  UINT8 *Header = NetBufClaimSpace(Buf, 20, NET_BUF_HEAD);
  ASSERT_NE(Header, nullptr);
  EXPECT_EQ(Header, Buf->BlockOp[0].BlockHead);
  std::memset(Header, 'h', 20);
  EXPECT_EQ(Bytes(Buf), std::string(20, 'h') + std::string(80, 'p'));
  NetBufRelease(Buf);
}

TEST_F(NetBuffer, ClaimSpaceFallsBackToTheNeighbouringView) {
  // View 0 is a head block with room; data starts in view 1, which has none.
  UINT8 Data[4] = {1, 2, 3, 4};
  NET_FRAGMENT Frag = {4, Data};
  NET_BUFFER *Whole = NetBufFromFragments(&Frag, 1, 0, 0, CountFree, nullptr);
  // The piece covers bytes 2 and 3 of Data. Its view 0 is a 16-byte block of its own with Size 0,
  // and view 1 points into Whole.
  NET_BUFFER *Piece = NetBufGetFragment(Whole, 1, 2, 16);
  ASSERT_NE(Piece, nullptr);
  EXPECT_EQ(Piece->BlockOpNum, 2u);
  UINT8 *Head = NetBufClaimSpace(Piece, 16, NET_BUF_HEAD);
  ASSERT_NE(Head, nullptr);
  EXPECT_EQ(Head, Piece->BlockOp[0].BlockHead);  // the head block took it
  EXPECT_EQ(Piece->TotalSize, 18u);
  // The 16 bytes are used up. Moving view 1's Head back instead would hand out Data[0], which
  // belongs to Whole.
  EXPECT_EQ(NetBufClaimSpace(Piece, 1, NET_BUF_HEAD), nullptr);
  NetBufRelease(Piece);
  NetBufRelease(Whole);
}

// A piece from the middle of a block: the bytes around it belong to the
// parent, so a header or trailer claimed on the piece must not land there.
TEST_F(NetBuffer, ClaimOnAPieceNeverWritesIntoItsParent) {
  NET_BUFFER *Whole = NetBufNew(64);
  UINT8 *Data = NetBufClaimSpace(Whole, 64, NET_BUF_TAIL);
  for (int I = 0; I < 64; I++) Data[I] = static_cast<UINT8>(I);
  std::string Before = Bytes(Whole);
  // The piece views bytes 24 to 39 of Whole, with live parent data on both sides, so a stray write
  // either way would change Before.
  NET_BUFFER *Piece = NetBufGetFragment(Whole, 24, 16, 20);
  ASSERT_NE(Piece, nullptr);
  UINT8 *Head = NetBufClaimSpace(Piece, 20, NET_BUF_HEAD);
  ASSERT_NE(Head, nullptr);
  std::memset(Head, 0xEE, 20);
  // View 1 ends at byte 39 and the parent's block runs on to byte 63. Those 24 bytes must not
  // count as tail room.
  EXPECT_EQ(NetBufClaimSpace(Piece, 4, NET_BUF_TAIL), nullptr) << "no tail room of its own";
  EXPECT_EQ(Bytes(Whole), Before);
  // The first 20 bytes are the header just claimed; the viewed range follows it unchanged.
  EXPECT_EQ(Bytes(Piece).substr(20), Before.substr(24, 16));
  NetBufRelease(Piece);
  NetBufRelease(Whole);
}

TEST_F(NetBuffer, CutTable) {
  // The lengths fall inside, on and across view edges. Cutting 4 from the head uses up "abc",
  // passes the empty view and takes "d"; cutting 6 from the tail uses up "defgh" and takes "c". 99
  // is cut down to the 8 bytes present.
  struct Case {
    UINT32 Len;
    BOOLEAN FromHead;
    UINT32 Removed;
    const char *Left;
  } Cases[] = {
      {0, TRUE, 0, "abcdefgh"},  {2, TRUE, 2, "cdefgh"},  {3, TRUE, 3, "defgh"},
      {4, TRUE, 4, "efgh"},      {6, FALSE, 6, "ab"},    {5, FALSE, 5, "abc"},
      {8, TRUE, 8, ""},          {99, FALSE, 8, ""},     {1, FALSE, 1, "abcdefg"},
  };
  for (const Case &C : Cases) {
    gFreed = 0;
    ThreeViews V;
    ASSERT_NE(V.Buf, nullptr);
    EXPECT_EQ(NetBufCut(V.Buf, C.Len, C.FromHead), C.Removed) << C.Len;
    EXPECT_EQ(Bytes(V.Buf), C.Left) << C.Len << " " << int(C.FromHead);
    NetBufRelease(V.Buf);
    // The callback belongs to the whole set of fragments, so it runs once even when the cut has
    // emptied some or all of the views.
    EXPECT_EQ(gFreed, 1);
  }
  ThreeViews Emptied;
  NetBufCut(Emptied.Buf, 8, TRUE);
  // A cut on a buffer that holds no data removes nothing and reports 0.
  EXPECT_EQ(NetBufCut(Emptied.Buf, 1, TRUE), 0u);
  NetBufRelease(Emptied.Buf);
}

TEST_F(NetBuffer, CopyOutAndByteAtTable) {
  ThreeViews V;
  // Offset 2 with length 3 takes "c" from the first view and "de" from the third. The huge lengths
  // still fit the 16-byte Out because the copy stops at the end of the 8 data bytes.
  struct Case {
    UINT32 Offset, Len;
    const char *Out;
  } Cases[] = {
      {0, 8, "abcdefgh"}, {2, 3, "cde"}, {3, 100, "defgh"}, {7, 1, "h"},
      {8, 1, ""},         {0, 0, ""},    {0xFFFFFFFF, 0xFFFFFFFF, ""}, {1, 0xFFFFFFFF, "bcdefgh"},
  };
  for (const Case &C : Cases) {
    char Out[16] = {};
    UINT32 N = NetBufCopyOut(V.Buf, C.Offset, C.Len, reinterpret_cast<UINT8 *>(Out));
    EXPECT_EQ(std::string(Out, N), C.Out) << C.Offset << "+" << C.Len;
  }
  // Preset to a value no view can have, so the check below proves that Index was written.
  UINT32 Index = 99;
  EXPECT_EQ(*NetBufByteAt(V.Buf, 3, &Index), 'd');
  EXPECT_EQ(Index, 2u);  // the empty view is passed over
  EXPECT_EQ(NetBufByteAt(V.Buf, 8, nullptr), nullptr);
  NetBufRelease(V.Buf);
}

TEST_F(NetBuffer, FromFragmentsGathersASplitHeaderAndRestoresTheCallersArray) {
  std::vector<UINT8> First(2), Second(30);
  std::iota(First.begin(), First.end(), 0);
  std::iota(Second.begin(), Second.end(), 2);
  NET_FRAGMENT Frags[2] = {{2, First.data()}, {30, Second.data()}};
  int Freed = 0;
  // The 20-byte header spans all 2 bytes of First and 18 of Second, so it is gathered into a new
  // block behind 8 bytes of head space. The second view then covers the remaining 30 - 18 = 12
  // bytes in place.
  NET_BUFFER *Buf = NetBufFromFragments(Frags, 2, 8, 20, CountFree, &Freed);
  ASSERT_NE(Buf, nullptr);
  EXPECT_EQ(Buf->BlockOpNum, 2u);
  EXPECT_EQ(Buf->BlockOp[0].Size, 20u);
  EXPECT_EQ(Buf->BlockOp[0].Head - Buf->BlockOp[0].BlockHead, 8);
  EXPECT_EQ(Buf->BlockOp[1].Size, 12u);
  EXPECT_EQ(Buf->BlockOp[1].Head, Second.data() + 18);  // not copied
  EXPECT_EQ(Buf->TotalSize, 32u);
  // Vector->Len counts the head space too: 8 + 20 + 12 = 40, against 32 bytes of data in
  // TotalSize.
  EXPECT_EQ(Buf->Vector->Len, 40u);
  // The flag marks the first block as the buffer's own, to be freed with it; the other block goes
  // back to the caller through CountFree.
  EXPECT_EQ(Buf->Vector->Flag, (UINT32)NET_VECTOR_OWN_FIRST);
  // Gathering needs a shortened second fragment, yet the caller must find the lengths and pointers
  // it passed in.
  EXPECT_EQ(Frags[0].Len, 2u);
  EXPECT_EQ(Frags[1].Len, 30u);
  EXPECT_EQ(Frags[1].Bulk, Second.data());
  std::string Expected(32, 0);
  std::iota(Expected.begin(), Expected.end(), 0);
  EXPECT_EQ(Bytes(Buf), Expected);
  NetBufRelease(Buf);
  EXPECT_EQ(Freed, 1);

  // One fragment is never copied, whatever the header length.
  NET_BUFFER *One = NetBufFromFragments(Frags + 1, 1, 0, 20, CountFree, &Freed);
  ASSERT_NE(One, nullptr);
  EXPECT_EQ(One->BlockOpNum, 1u);
  EXPECT_EQ(One->BlockOp[0].Head, Second.data());
  NetBufRelease(One);
  EXPECT_EQ(Freed, 2);
}

TEST_F(NetBuffer, FromFragmentsRefusesLengthsThatWrap) {
  UINT8 Byte = 0;
  // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits. Only one byte stands behind these lengths, so the
  // refusal has to come before any data is read.
  NET_FRAGMENT Frags[2] = {{0xFFFFFFF0u, &Byte}, {0x20, &Byte}};
  EXPECT_EQ(NetBufFromFragments(Frags, 2, 0, 0, CountFree, nullptr), nullptr);
  // Here a single fragment fits, and adding the 0x20 bytes of head space makes the total wrap.
  NET_FRAGMENT Big = {0xFFFFFFF0u, &Byte};
  EXPECT_EQ(NetBufFromFragments(&Big, 1, 0x20, 0, CountFree, nullptr), nullptr);
  EXPECT_EQ(Frags[0].Len, 0xFFFFFFF0u);
}

TEST_F(NetBuffer, FromFragmentsFailedAllocationLeavesNothingAndRestoresTheArray) {
  UINT8 A[2] = {1, 2}, B[30] = {};
  // Fails the first, second and third allocation in turn. A build that needs fewer than Nth
  // allocations succeeds, and its buffer is just released.
  for (UINT64 Nth = 1; Nth <= 3; Nth++) {
    NET_FRAGMENT Frags[2] = {{2, A}, {30, B}};
    Host::Memory::FailAllocation(Nth);
    NET_BUFFER *Buf = NetBufFromFragments(Frags, 2, 0, 20, CountFree, nullptr);
    // Injection is switched off at once, so that the release and the checks run with normal
    // allocation.
    Host::Memory::FailAllocation(0);
    if (Buf != nullptr) {
      NetBufRelease(Buf);
      continue;
    }
    EXPECT_EQ(Frags[1].Bulk, B) << Nth;
    EXPECT_EQ(Frags[1].Len, 30u) << Nth;
  }
}

TEST_F(NetBuffer, GetFragmentViewsTheParentsBlocksAndKeepsThemAlive) {
  ThreeViews V;
  int Freed = 0;
  // Set on the vector after the build, so the final release reports to this test's own counter
  // rather than to gFreed alone.
  V.Buf->Vector->Arg = &Freed;
  struct Case {
    UINT32 Offset, Len;
    const char *Out;
  } Cases[] = {{0, 8, "abcdefgh"}, {2, 2, "cd"}, {4, 3, "efg"}, {7, 1, "h"}, {1, 1, "b"}};
  for (const Case &C : Cases) {
    NET_BUFFER *Piece = NetBufGetFragment(V.Buf, C.Offset, C.Len, 60);
    ASSERT_NE(Piece, nullptr) << C.Offset;
    EXPECT_EQ(Bytes(Piece), C.Out);
    // The requested head space comes as an empty view in front of the data, even when the piece
    // starts inside the first block.
    EXPECT_EQ(Piece->BlockOp[0].Size, 0u);
    EXPECT_EQ(Piece->BlockOp[0].Head - Piece->BlockOp[0].BlockHead, 60);
    NetBufRelease(Piece);
  }
  // Ranges outside the data, including one whose end wraps past 4 GiB.
  EXPECT_EQ(NetBufGetFragment(V.Buf, 0, 0, 0), nullptr);
  // Offset 8 is one past the last byte, and the next call starts inside but ends at 9.
  EXPECT_EQ(NetBufGetFragment(V.Buf, 8, 1, 0), nullptr);
  EXPECT_EQ(NetBufGetFragment(V.Buf, 4, 5, 0), nullptr);
  EXPECT_EQ(NetBufGetFragment(V.Buf, 0xFFFFFFF8u, 0x10, 0), nullptr);

  NET_BUFFER *Piece = NetBufGetFragment(V.Buf, 1, 6, 0);
  // Three holders now keep the vector: V.Buf, Piece and Shared. They are released parent first,
  // and Freed may change only with the last one.
  NET_BUFFER *Shared = NetBufShare(V.Buf);
  ASSERT_NE(Piece, nullptr);
  ASSERT_NE(Shared, nullptr);
  NetBufRelease(V.Buf);
  EXPECT_EQ(Freed, 0);
  EXPECT_EQ(Bytes(Piece), "bcdefg");
  NetBufRelease(Shared);
  EXPECT_EQ(Freed, 0);
  NetBufRelease(Piece);
  EXPECT_EQ(Freed, 1);
}

TEST_F(NetBuffer, ToFragmentsSkipsEmptyViewsAndReportsAShortArray) {
  ThreeViews V;
  NET_FRAGMENT Out[3] = {};
  // Count is the array's capacity on entry and the number of fragments written on success. Two
  // views hold data, so 1 is too small and 2 is enough.
  UINT32 Count = 1;
  EXPECT_EQ(NetBufToFragments(V.Buf, Out, &Count), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Count, 1u);
  Count = 2;
  EXPECT_EQ(NetBufToFragments(V.Buf, Out, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
  EXPECT_EQ(Out[0].Len, 3u);
  EXPECT_EQ(Out[1].Bulk, V.B);
  NetBufRelease(V.Buf);
}

TEST_F(NetBuffer, ChecksumsAcrossOddViewsEqualTheFlatSum) {
  // The classic example of the checksum's definition, as little-endian loads.
  const UINT8 Flat[8] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
  // The loads are 0x0100, 0x03F2, 0xF5F4 and 0xF7F6, which add up to 0x1F2DC. Folding the carry
  // back in gives 0xF2DC + 1 = 0xF2DD.
  EXPECT_EQ(NetBlockSum16(Flat, 8), 0xF2DD);
  // A trailing odd byte is the low half of its word: 0x00 adds 0 and 0x01 adds 1.
  EXPECT_EQ(NetBlockSum16(Flat, 1), 0x0000);
  EXPECT_EQ(NetBlockSum16(Flat + 1, 1), 0x0001);
  EXPECT_EQ(NetBlockSum16(nullptr, 0), 0);
  UINT8 A[3], B[5];
  std::memcpy(A, Flat, 3);
  std::memcpy(B, Flat + 3, 5);
  for (int Split = 0; Split < 3; Split++) {
    // B starts at odd offset 3, so its bytes sit in the opposite halves of their words. Alone, A
    // sums to 0x01F2 and B to 0xEBF0; with B's sum byte-swapped to 0xF0EB the total is 0xF2DD, as
    // for the flat block.
    NET_FRAGMENT Frags[3] = {{3, A}, {0, A}, {5, B}};
    NET_BUFFER *Buf = NetBufFromFragments(Frags, 3, 0, 0, CountFree, nullptr);
    EXPECT_EQ(NetBufSum16(Buf), NetBlockSum16(Flat, 8));
    NetBufRelease(Buf);
  }
  // 35000 words of 0xFFFF add up to far more than 16 bits. The high half is 34999 and the low half
  // 30536, which fold to 65535.
  std::vector<UINT8> Ones(70000, 0xFF);
  EXPECT_EQ(NetBlockSum16(Ones.data(), (UINT32)Ones.size()), 0xFFFF);
}

TEST_F(NetBuffer, CloneIsOneIndependentBlock) {
  ThreeViews V;
  V.Buf->ProtoData[5] = 0x5A;
  NET_BUFFER *Clone = NetBufClone(V.Buf, 14);
  ASSERT_NE(Clone, nullptr);
  EXPECT_EQ(Clone->BlockOpNum, 1u);
  EXPECT_EQ(Clone->ProtoData[5], 0x5A);
  EXPECT_EQ(Clone->BlockOp[0].Head - Clone->BlockOp[0].BlockHead, 14);
  // The source goes first, so the clone has to hold its own copy of the bytes.
  NetBufRelease(V.Buf);
  EXPECT_EQ(Bytes(Clone), "abcdefgh");
  NetBufRelease(Clone);
}

TEST_F(NetBuffer, QueueCopiesFromTheFrontAndFlushes) {
  NET_BUFFER_QUEUE Queue;
  NetBufQueueInit(&Queue);
  NET_BUFFER *Empty = NetBufNew(4);
  ThreeViews V;
  NET_BUFFER *Second = NetBufNew(8);
  std::memcpy(NetBufClaimSpace(Second, 3, NET_BUF_TAIL), "XYZ", 3);
  // This buffer has 4 bytes of room but no data, so it adds one to BufNum and nothing to BufSize:
  // 0 + 8 + 3 = 11.
  NetBufQueueAppend(&Queue, Empty);
  NetBufQueueAppend(&Queue, V.Buf);
  NetBufQueueAppend(&Queue, Second);
  EXPECT_EQ(Queue.BufNum, 3u);
  EXPECT_EQ(Queue.BufSize, 11u);
  char Out[16] = {};
  // Ten bytes are the 8 of V.Buf and the first 2 of Second; asking for 100 stops at 11.
  EXPECT_EQ(NetBufQueueCopyOut(&Queue, 10, reinterpret_cast<UINT8 *>(Out)), 10u);
  EXPECT_EQ(std::string(Out, 10), "abcdefghXY");
  EXPECT_EQ(NetBufQueueCopyOut(&Queue, 100, reinterpret_cast<UINT8 *>(Out)), 11u);
  EXPECT_EQ(NetBufQueueCopyOut(&Queue, 0, reinterpret_cast<UINT8 *>(Out)), 0u);

  // One buffer over every queued buffer's data, without copying.
  int Freed = 0;
  NET_BUFFER *Joined = NetBufFromList(&Queue.BufList, CountFree, &Freed);
  ASSERT_NE(Joined, nullptr);
  // The views are "abc", "defgh" and "XYZ". Neither the empty buffer nor the empty view inside
  // V.Buf gets one.
  EXPECT_EQ(Joined->BlockOpNum, 3u);
  EXPECT_EQ(Bytes(Joined), "abcdefghXYZ");
  // Joined points into the queued buffers' data, so it is released before the flush.
  NetBufRelease(Joined);
  EXPECT_EQ(Freed, 1);

  // The queue owns the appended buffers and the flush releases them, so V.Buf and Second get no
  // release of their own.
  NetBufQueueFlush(&Queue);
  EXPECT_TRUE(IsListEmpty(&Queue.BufList));
  // A list whose buffers hold no data gives no buffer (there is nothing to
  // build one over), rather than a call with no fragments.
  NetBufQueueAppend(&Queue, NetBufNew(4));
  EXPECT_EQ(NetBufFromList(&Queue.BufList, CountFree, &Freed), nullptr);
  NetBufQueueFlush(&Queue);
  EXPECT_EQ(Queue.BufSize, 0u);
  EXPECT_EQ(NetBufQueueCopyOut(&Queue, 4, reinterpret_cast<UINT8 *>(Out)), 0u);
}

TEST_F(NetBuffer, NewFailsCleanlyWhenEitherAllocationFails) {
  // A failure at any of the first three allocations must give null, so the test counts on
  // NetBufNew making at least three.
  for (UINT64 Nth = 1; Nth <= 3; Nth++) {
    Host::Memory::FailAllocation(Nth);
    EXPECT_EQ(NetBufNew(64), nullptr) << Nth;
    Host::Memory::FailAllocation(0);
  }
}

// A broken promise of the caller is an assertion; resumed past, the routine
// changes nothing rather than moving a view outside its block.
TEST_F(NetBuffer, ReserveHeadBeyondTheRoomAssertsAndChangesNothing) {
  NET_BUFFER *Buf = NetBufNew(16);
  ExpectAssertions = true;
  // One byte more than the block holds. Head must stay at BlockHead rather than pass BlockTail.
  NetBufReserveHead(Buf, 17);
  EXPECT_FALSE(Host::Machine::Assertions().empty());
  EXPECT_EQ(Buf->BlockOp[0].Head, Buf->BlockOp[0].BlockHead);
  NetBufRelease(Buf);

  // A view built by hand reaches the inner cut directly, without a buffer whose callers would
  // limit the length first.
  NET_BLOCK_VIEW View = {};
  UINT8 Block[4];
  View.BlockHead = View.Head = Block;
  View.BlockTail = View.Tail = Block + 4;
  View.Size = 4;
  // Cutting 5 from a Size of 4 would wrap the unsigned size to 0xFFFFFFFF and put Head one past
  // the block's end.
  InternalNetBufCutBlock(&View, 5, TRUE);
  EXPECT_EQ(View.Size, 4u);
  EXPECT_EQ(View.Head, Block);
}

}  // namespace
