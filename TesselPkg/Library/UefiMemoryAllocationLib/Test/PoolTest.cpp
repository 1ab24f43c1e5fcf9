// Pool wrappers over the host platform's boot services: contents, the
// failure paths, and that nothing leaks; the scope owner of a pool buffer.
#include <Base.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <gtest/gtest.h>

#include <LibraryTest.h>

#include <cstring>
#include <string>
#include <utility>

#include "DebugLibInternal.h"

namespace {

using namespace Host;

// Runs the pool wrappers against a simulated platform, where Memory lists outstanding allocations,
// counts bad frees and fails allocations on request, and Machine records assertions and debug
// text. The first tests call the wrappers directly; those on PoolOwner check which PoolPtr holds a
// buffer by saving its raw address and looking it up among the outstanding allocations later.
class Pool : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    DebugPortForgetProbe();
  }
};

TEST_F(Pool, AllocationsAreBootServicesData) {
  UINT8 *Buffer = (UINT8 *)PoolAlloc(24);
  ASSERT_NE(Buffer, nullptr);
  bool Found = false;
  // The record is found by address; without Found, a missing record would skip the checks inside
  // the loop and the test would still pass.
  for (const Memory::Allocation &Allocation : Memory::Outstanding()) {
    if (Allocation.Address == Buffer) {
      Found = true;
      EXPECT_EQ(Allocation.Size, 24u);
      EXPECT_EQ(Allocation.Type, EfiBootServicesData);
      EXPECT_FALSE(Allocation.Pages);
    }
  }
  EXPECT_TRUE(Found);
  PoolFree(Buffer);
  EXPECT_TRUE(Machine::Assertions().empty());
}

TEST_F(Pool, ZeroAndCopyHoldWhatTheySay) {
  UINT8 *Zeroed = (UINT8 *)PoolAllocZero(13);
  ASSERT_NE(Zeroed, nullptr);
  for (UINTN I = 0; I < 13; I++) {
    EXPECT_EQ(Zeroed[I], 0);
  }
  const char Text[] = "copied bytes";
  // sizeof(Text) is 13, twelve characters and the terminator, so the copy can be compared as a
  // string.
  char *Copy = (char *)PoolAllocCopy(sizeof(Text), Text);
  ASSERT_NE(Copy, nullptr);
  EXPECT_STREQ(Copy, Text);
  PoolFree(Zeroed);
  PoolFree(Copy);
}

TEST_F(Pool, ReallocKeepsThePrefixAndZeroFillsTheRest) {
  UINT8 *Eight = (UINT8 *)PoolAllocCopy(8, "ABCDEFGH");
  ASSERT_NE(Eight, nullptr);
  // A successful reallocation frees its input, so Eight and then Four are gone and only Grown and
  // Fresh are freed at the end.
  UINT8 *Four = (UINT8 *)PoolRealloc(8, 4, Eight);
  ASSERT_NE(Four, nullptr);
  EXPECT_EQ(memcmp(Four, "ABCD", 4), 0);
  UINT8 *Grown = (UINT8 *)PoolRealloc(4, 8, Four);
  ASSERT_NE(Grown, nullptr);
  EXPECT_EQ(memcmp(Grown, "ABCD\0\0\0\0", 8), 0);
  // With no old buffer there is nothing to copy or free, which leaves a plain zeroed allocation.
  UINT8 *Fresh = (UINT8 *)PoolRealloc(0, 6, nullptr);
  ASSERT_NE(Fresh, nullptr);
  EXPECT_EQ(memcmp(Fresh, "\0\0\0\0\0\0", 6), 0);
  PoolFree(Grown);
  PoolFree(Fresh);
  EXPECT_TRUE(Machine::Assertions().empty());
}

TEST_F(Pool, FailedAllocationsGiveNullAndNoAssertion) {
  // One request fails one allocation, so it is repeated before each call that should fail.
  Memory::FailAllocation(1);
  EXPECT_EQ(PoolAlloc(8), nullptr);
  Memory::FailAllocation(1);
  EXPECT_EQ(PoolAllocZero(8), nullptr);
  Memory::FailAllocation(1);
  EXPECT_EQ(PoolAllocCopy(4, "abc"), nullptr);

  // A failed reallocation keeps the old buffer as it was.
  UINT8 *Old = (UINT8 *)PoolAllocCopy(4, "keep");
  ASSERT_NE(Old, nullptr);
  Memory::FailAllocation(1);
  EXPECT_EQ(PoolRealloc(4, 16, Old), nullptr);
  // Four bytes of "keep" leave out the terminator, hence memcmp and not a string comparison.
  EXPECT_EQ(memcmp(Old, "keep", 4), 0);
  PoolFree(Old);
  EXPECT_TRUE(Machine::Assertions().empty());
}

TEST_F(Pool, BadFreesAndCopiesAssert) {
  UINT64 Unknown = 0;
  // The address of a local never came from the pool, so FreePool returns an error and PoolFree
  // asserts.
  PoolFree(&Unknown);
  EXPECT_EQ(Memory::BadFreeCount(), 1u);
  EXPECT_EQ(PoolAllocCopy(4, nullptr), nullptr);
  // A count of zero asserts and returns before FreePages is reached; the next call does reach it
  // and asserts on the returned status.
  PagesFree(&Unknown, 0);
  PagesFree((VOID *)(UINTN)0x1000, 1);
  std::string Text = Machine::DebugText();
  EXPECT_NE(Text.find("\r\nASSERT_EFI_ERROR (Status = Invalid Parameter)\r\n"), std::string::npos)
      << Text;
  // Stops the test on a wrong count, since the lines below index entries 0 to 3, in the order of
  // the four bad calls.
  ASSERT_EQ(Machine::Assertions().size(), 4u);
  EXPECT_NE(Machine::Assertions()[0].find("): !EFI_ERROR (Status)"), std::string::npos);
  EXPECT_NE(Machine::Assertions()[1].find("): Buffer != ((void *) 0)"), std::string::npos);
  EXPECT_NE(Machine::Assertions()[2].find("): Pages != 0"), std::string::npos);
  EXPECT_NE(Machine::Assertions()[3].find("): !EFI_ERROR (Status)"), std::string::npos);
}

// Compares addresses without reading through Buffer, so it can be asked about a buffer that is
// already freed.
bool IsOutstanding(const VOID *Buffer) {
  for (const Memory::Allocation &Allocation : Memory::Outstanding()) {
    if (Allocation.Address == Buffer) {
      return true;
    }
  }
  return false;
}

// The fixture's tear-down finds any buffer an owner failed to free; these
// find the ones it freed too early or twice.
class PoolOwner : public Pool {
 protected:
  // Since any recorded assertion fails the test here, tests that provoke one on purpose belong on
  // Pool instead.
  void TearDown() override {
    EXPECT_EQ(Memory::BadFreeCount(), 0u) << "a buffer was freed twice";
    EXPECT_TRUE(Machine::Assertions().empty());
    Pool::TearDown();
  }
};

TEST_F(PoolOwner, FreesAtScopeEndUnlessReleased) {
  CHAR16 *Kept = nullptr;
  VOID *Scoped = nullptr;
  {
    PoolPtr<CHAR16> Text((CHAR16 *)PoolAllocCopy(sizeof(u"kept"), u"kept"));
    PoolPtr<VOID> Raw(PoolAlloc(4));
    // Only the address is kept; Raw still owns the buffer and must free it when the block ends.
    Scoped = Raw.Get();
    ASSERT_NE(Text.Get(), nullptr);
    EXPECT_EQ(Text[1], u'e');
    Kept = Text.Release();
    EXPECT_EQ(Text.Get(), nullptr);
    // Destroying an owner that never held a buffer must leave no bad free or assertion for the
    // tear-down to find.
    PoolPtr<CHAR16> Empty;
  }
  EXPECT_FALSE(IsOutstanding(Scoped));
  // Release passed ownership to Kept, so the buffer outlives the block and has to be freed by hand
  // below.
  ASSERT_TRUE(IsOutstanding(Kept));
  EXPECT_EQ(Kept[0], u'k');
  PoolFree(Kept);
}

TEST_F(PoolOwner, MovesLeaveOneOwner) {
  struct Record {
    UINT32 Value;
  };
  PoolPtr<Record> First((Record *)PoolAllocZero(sizeof(Record)));
  Record *Buffer = First.Get();
  First->Value = 7;
  PoolPtr<Record> Second(std::move(First));
  EXPECT_EQ(First.Get(), nullptr);
  EXPECT_EQ(Second.Get(), Buffer);
  EXPECT_EQ(Second->Value, 7u);

  // Moving onto a full owner frees what it held; moving onto itself keeps it.
  PoolPtr<Record> Third((Record *)PoolAllocZero(sizeof(Record)));
  // Saved before the move, because Third no longer knows this address afterwards.
  Record *Replaced = Third.Get();
  Third = std::move(Second);
  EXPECT_FALSE(IsOutstanding(Replaced));
  EXPECT_EQ(Second.Get(), nullptr);
  EXPECT_EQ(Third.Get(), Buffer);
  PoolPtr<Record> &Same = Third;
  // A move that freed the target's buffer before looking at the source would lose the Record here.
  Third = std::move(Same);
  EXPECT_EQ(Third.Get(), Buffer);
  EXPECT_TRUE(IsOutstanding(Buffer));
}

TEST_F(PoolOwner, ResetAndOutFreeWhatWasHeld) {
  PoolPtr<UINT8> Owner((UINT8 *)PoolAlloc(8));
  UINT8 *Old = Owner.Get();
  UINT8 *New = (UINT8 *)PoolAlloc(8);
  Owner.Reset(New);
  EXPECT_FALSE(IsOutstanding(Old));
  // Taking the buffer it already holds is no reason to free it.
  Owner.Reset(New);
  EXPECT_TRUE(IsOutstanding(New));

  // A service that allocates stores its buffer straight into the owner.
  ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 16, (VOID **)Owner.Out()), EFI_SUCCESS);
  EXPECT_FALSE(IsOutstanding(New));
  EXPECT_TRUE(IsOutstanding(Owner.Get()));
  Owner.Reset();
  EXPECT_EQ(Owner.Get(), nullptr);
  // Resetting an owner that is already empty must not free anything a second time.
  Owner.Reset();
}

}  // namespace
