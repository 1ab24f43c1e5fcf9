// Pool wrappers over the host platform's boot services: contents, the
// failure paths, and that nothing leaks.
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

#include "DebugLibInternal.h"

namespace {

using namespace Host;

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
  char *Copy = (char *)PoolAllocCopy(sizeof(Text), Text);
  ASSERT_NE(Copy, nullptr);
  EXPECT_STREQ(Copy, Text);
  PoolFree(Zeroed);
  PoolFree(Copy);
}

TEST_F(Pool, ReallocKeepsThePrefixAndZeroFillsTheRest) {
  UINT8 *Eight = (UINT8 *)PoolAllocCopy(8, "ABCDEFGH");
  ASSERT_NE(Eight, nullptr);
  UINT8 *Four = (UINT8 *)PoolRealloc(8, 4, Eight);
  ASSERT_NE(Four, nullptr);
  EXPECT_EQ(memcmp(Four, "ABCD", 4), 0);
  UINT8 *Grown = (UINT8 *)PoolRealloc(4, 8, Four);
  ASSERT_NE(Grown, nullptr);
  EXPECT_EQ(memcmp(Grown, "ABCD\0\0\0\0", 8), 0);
  UINT8 *Fresh = (UINT8 *)PoolRealloc(0, 6, nullptr);
  ASSERT_NE(Fresh, nullptr);
  EXPECT_EQ(memcmp(Fresh, "\0\0\0\0\0\0", 6), 0);
  PoolFree(Grown);
  PoolFree(Fresh);
  EXPECT_TRUE(Machine::Assertions().empty());
}

TEST_F(Pool, FailedAllocationsGiveNullAndNoAssertion) {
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
  EXPECT_EQ(memcmp(Old, "keep", 4), 0);
  PoolFree(Old);
  EXPECT_TRUE(Machine::Assertions().empty());
}

TEST_F(Pool, BadFreesAndCopiesAssert) {
  UINT64 Unknown = 0;
  PoolFree(&Unknown);
  EXPECT_EQ(Memory::BadFreeCount(), 1u);
  EXPECT_EQ(PoolAllocCopy(4, nullptr), nullptr);
  PagesFree(&Unknown, 0);
  PagesFree((VOID *)(UINTN)0x1000, 1);
  std::string Text = Machine::DebugText();
  EXPECT_NE(Text.find("\r\nASSERT_EFI_ERROR (Status = Invalid Parameter)\r\n"), std::string::npos)
      << Text;
  ASSERT_EQ(Machine::Assertions().size(), 4u);
  EXPECT_NE(Machine::Assertions()[0].find("): !EFI_ERROR (Status)"), std::string::npos);
  EXPECT_NE(Machine::Assertions()[1].find("): Buffer != ((void *) 0)"), std::string::npos);
  EXPECT_NE(Machine::Assertions()[2].find("): Pages != 0"), std::string::npos);
  EXPECT_NE(Machine::Assertions()[3].find("): !EFI_ERROR (Status)"), std::string::npos);
}

}  // namespace
