// Pages from the top of the gap, freed blocks and their reuse, the window
// between InstallPeiMemory and the move, and InstallPeiMemory itself.
#include "MemoryFixture.h"

using namespace MemoryTestSupport;

namespace {

// Drives the page services against the gap between EfiFreeMemoryBottom and EfiFreeMemoryTop.
// Allocations come off the top of the gap and HOBs take up its bottom, so a test can use either to
// set the free size it needs.
class PagesTest : public MemoryTest {
 protected:
  // A failed request is recorded but does not end the test.
  EFI_PHYSICAL_ADDRESS Allocate(UINTN Pages, EFI_MEMORY_TYPE Type = EfiBootServicesData) {
    EFI_PHYSICAL_ADDRESS Memory = 0;
    EXPECT_EQ(PeiAllocatePages(Services(), Type, Pages, &Memory), EFI_SUCCESS);
    return Memory;
  }
  // Leaves less than Pages pages in the gap (but room for a few HOBs).
  void ShrinkGapBelow(UINTN Pages) {
    // For 3 pages this keeps 12288 - 2048 = 10240 bytes: two whole pages plus 2048 bytes for HOBs.
    UINT64 Keep = Pages * EFI_PAGE_SIZE - EFI_PAGE_SIZE / 2;
    ASSERT_GT(Gap(), Keep);
    VOID *Hob = nullptr;
    // HOB lengths are multiples of 8, so the filler is rounded down and leaves up to 7 bytes more
    // than Keep. The length has only 16 bits: a difference of 64 KiB or more would be cut off and
    // leave the gap too large.
    ASSERT_EQ(PeiCreateHob(Services(), EFI_HOB_TYPE_GUID_EXTENSION, (UINT16)((Gap() - Keep) & ~7ull), &Hob),
              EFI_SUCCESS);
  }
  UINT32 TypeAt(EFI_PHYSICAL_ADDRESS Base) {
    EFI_HOB_MEMORY_ALLOCATION *Hob = AllocationAt(Base);
    // Zero could not mean "no HOB", because it is the value of EfiReservedMemoryType.
    return Hob == nullptr ? 0xFFFFFFFF : Hob->AllocDescriptor.MemoryType;
  }
};

TEST_F(PagesTest, OnlyAllocatableTypesAreServed) {
  StartCore();
  // EfiConventionalMemory must be refused because it marks freed blocks in the HOB list; a live
  // allocation of that type would look free.
  const UINT32 Refused[] = {EfiConventionalMemory, EfiUnusableMemory, EfiMemoryMappedIO, EfiPersistentMemory,
                            0x80000000};
  for (UINT32 Type : Refused) {
    EFI_PHYSICAL_ADDRESS Memory = 0;
    EXPECT_EQ(PeiAllocatePages(Services(), (EFI_MEMORY_TYPE)Type, 1, &Memory), EFI_INVALID_PARAMETER) << Type;
  }
  const UINT32 Served[] = {EfiReservedMemoryType, EfiRuntimeServicesData, EfiACPIReclaimMemory, EfiACPIMemoryNVS};
  for (UINT32 Type : Served) {
    // Read again on each pass, since each allocation lowers the top by a page.
    EFI_PHYSICAL_ADDRESS Top = Phit()->EfiFreeMemoryTop;
    EXPECT_EQ(Allocate(1, (EFI_MEMORY_TYPE)Type), Top - EFI_PAGE_SIZE);
    EXPECT_EQ(TypeAt(Top - EFI_PAGE_SIZE), Type);
    EXPECT_EQ(AllocationAt(Top - EFI_PAGE_SIZE)->AllocDescriptor.MemoryLength, EFI_PAGE_SIZE);
  }
}

TEST_F(PagesTest, TheTopIsPaddedToAPageBoundary) {
  StartCore();
  const EFI_PHYSICAL_ADDRESS Top = Phit()->EfiFreeMemoryTop;
  // The top now lies 16 bytes below a page boundary. Rounding down gives Top - 4096, and the page
  // below that starts at Top - 8192.
  Phit()->EfiFreeMemoryTop -= 0x10;
  EXPECT_EQ(Allocate(1), Top - 2 * EFI_PAGE_SIZE);

  // A gap smaller than its padding.
  Phit()->EfiFreeMemoryTop = Phit()->EfiFreeMemoryBottom + 8;
  EFI_PHYSICAL_ADDRESS Memory = 0;
  // With 8 bytes between bottom and top, the boundary below the top lies under the bottom. An
  // unsigned size taken from there would wrap to a huge value.
  EXPECT_EQ(PeiAllocatePages(Services(), EfiBootServicesData, 1, &Memory), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Printed("AllocatePages failed: Out of space after padding.\n"));
}

TEST_F(PagesTest, FreedPagesGoBackToTheGapFromTheTop) {
  struct Case {
    const char *What;
    bool LowerFirst;
  } Cases[] = {{"reverse order", true}, {"allocation order", false}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    StartCore();
    const EFI_PHYSICAL_ADDRESS Top = Phit()->EfiFreeMemoryTop;
    EFI_PHYSICAL_ADDRESS Upper = Allocate(1);
    EFI_PHYSICAL_ADDRESS Lower = Allocate(1);
    ASSERT_EQ(Lower, Upper - EFI_PAGE_SIZE);
    EXPECT_EQ(PeiFreePages(Services(), C.LowerFirst ? Lower : Upper, 1), EFI_SUCCESS);
    if (C.LowerFirst) {
      EXPECT_EQ(Phit()->EfiFreeMemoryTop, Upper);
    } else {
      // Not at the free top: it waits as a freed block.
      EXPECT_EQ(Phit()->EfiFreeMemoryTop, Lower);
      EXPECT_EQ(TypeAt(Upper), (UINT32)EfiConventionalMemory);
    }
    // In allocation order, freeing Lower lifts the top only to Upper; the block waiting there must
    // then be absorbed too, or the top would stop one page short.
    EXPECT_EQ(PeiFreePages(Services(), C.LowerFirst ? Upper : Lower, 1), EFI_SUCCESS);
    EXPECT_EQ(Phit()->EfiFreeMemoryTop, Top);
    // A leftover HOB would describe pages that are part of the gap again.
    EXPECT_TRUE(AllocationHobs().empty());
  }
}

TEST_F(PagesTest, AFreedBlockIsReusedAtItsTopAndSplit) {
  StartCore();
  EFI_PHYSICAL_ADDRESS Block = Allocate(4);
  // This page lies below Block and keeps it away from the free top, so freeing Block leaves a
  // freed block instead of raising the top.
  Allocate(1);
  ASSERT_EQ(PeiFreePages(Services(), Block, 4), EFI_SUCCESS);
  // Without this the gap could serve the three pages and the freed block would stay untouched.
  ShrinkGapBelow(3);
  EFI_PHYSICAL_ADDRESS Memory = 0;
  ASSERT_EQ(PeiAllocatePages(Services(), EfiLoaderData, 3, &Memory), EFI_SUCCESS);
  // Three of four pages are taken from the upper end, so the allocation starts one page above
  // Block and the lowest page stays free under its own HOB.
  EXPECT_EQ(Memory, Block + EFI_PAGE_SIZE);
  EXPECT_EQ(TypeAt(Memory), (UINT32)EfiLoaderData);
  EXPECT_EQ(AllocationAt(Memory)->AllocDescriptor.MemoryLength, 3u * EFI_PAGE_SIZE);
  EXPECT_EQ(TypeAt(Block), (UINT32)EfiConventionalMemory);
  EXPECT_EQ(AllocationAt(Block)->AllocDescriptor.MemoryLength, EFI_PAGE_SIZE);
}

TEST_F(PagesTest, TouchingFreedBlocksMergeForARequestNeitherHolds) {
  StartCore();
  EFI_PHYSICAL_ADDRESS Upper = Allocate(2);
  EFI_PHYSICAL_ADDRESS Lower = Allocate(2);
  // Keeps both blocks off the free top once they are freed.
  Allocate(1);
  ASSERT_EQ(PeiFreePages(Services(), Upper, 2), EFI_SUCCESS);
  ASSERT_EQ(PeiFreePages(Services(), Lower, 2), EFI_SUCCESS);
  // Neither the gap nor a single two-page block can now hold four pages; only the joined range
  // starting at Lower can.
  ShrinkGapBelow(4);
  EFI_PHYSICAL_ADDRESS Memory = 0;
  ASSERT_EQ(PeiAllocatePages(Services(), EfiBootServicesCode, 4, &Memory), EFI_SUCCESS);
  EXPECT_EQ(Memory, Lower);
  EXPECT_EQ(AllocationAt(Lower)->AllocDescriptor.MemoryLength, 4u * EFI_PAGE_SIZE);
  // The request uses up the joined range exactly, so no freed remainder and no stale HOB of either
  // half may be left.
  for (EFI_HOB_MEMORY_ALLOCATION *Hob : AllocationHobs()) {
    EXPECT_NE(Hob->AllocDescriptor.MemoryType, EfiConventionalMemory);
  }
}

// Pages that no HOB describes would be lost to the next phase, so an
// allocation whose HOB cannot be created is undone.
TEST_F(PagesTest, AnAllocationNoHobCanDescribeIsUndone) {
  StartCore();
  // Two pages, so that a one-page request would have to split the block and need a second HOB.
  EFI_PHYSICAL_ADDRESS Block = Allocate(2);
  Allocate(1);
  ASSERT_EQ(PeiFreePages(Services(), Block, 2), EFI_SUCCESS);
  const size_t Hobs = AllocationHobs().size();

  // One page and 40 bytes: the page fits, its 48-byte HOB does not.
  VOID *Hob = nullptr;
  ASSERT_EQ(PeiCreateHob(Services(), EFI_HOB_TYPE_GUID_EXTENSION, (UINT16)(Gap() - EFI_PAGE_SIZE - 40), &Hob),
            EFI_SUCCESS);
  const EFI_PHYSICAL_ADDRESS Top = Phit()->EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS Memory = 0;
  // The gap is 4136 bytes; taking a page leaves 40. The request fails although a freed block
  // exists, and the top must return to its old place.
  EXPECT_EQ(PeiAllocatePages(Services(), EfiBootServicesData, 1, &Memory), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Phit()->EfiFreeMemoryTop, Top);

  // With less than a page left, one page of the freed block would need a
  // HOB for the rest of the block.
  ASSERT_EQ(PeiCreateHob(Services(), EFI_HOB_TYPE_GUID_EXTENSION, EFI_PAGE_SIZE, &Hob), EFI_SUCCESS);
  // The filler took 4096 of the 4136 bytes. A split needs 48, so the freed block must keep its
  // type and full length.
  ASSERT_EQ(Gap(), 40u);
  EXPECT_EQ(PeiAllocatePages(Services(), EfiBootServicesData, 1, &Memory), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(AllocationHobs().size(), Hobs);
  EXPECT_EQ(TypeAt(Block), (UINT32)EfiConventionalMemory);
  EXPECT_EQ(AllocationAt(Block)->AllocDescriptor.MemoryLength, 2u * EFI_PAGE_SIZE);
}

TEST_F(PagesTest, ARequestNothingHoldsNamesItselfAndTheGap) {
  StartCore();
  // Rounded down, as part of a page cannot be handed out.
  const UINT64 Pages = Gap() >> EFI_PAGE_SHIFT;
  EFI_PHYSICAL_ADDRESS Memory = 0;
  EXPECT_EQ(PeiAllocatePages(Services(), EfiBootServicesData, 100, &Memory), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Printed("AllocatePages failed: No 0x64 Pages is available.\n"));
  char Expected[96];
  std::snprintf(Expected, sizeof(Expected), "There is only left 0x%llX pages memory resource to be allocated.\n",
                (unsigned long long)Pages);
  EXPECT_TRUE(Printed(Expected)) << PortText();
  // A count whose size does not fit 64 bits is refused the same way.
  EXPECT_EQ(PeiAllocatePages(Services(), EfiBootServicesData, MAX_UINTN, &Memory), EFI_OUT_OF_RESOURCES);
}

TEST_F(PagesTest, FreePagesRefusesRangesItDidNotHandOut) {
  StartCore();
  EFI_PHYSICAL_ADDRESS Kept = Allocate(1);
  EFI_PHYSICAL_ADDRESS Freed = Allocate(1);
  // Keeps Freed as a block with its own HOB, so "already freed" must be refused by the HOB's type
  // and not for lack of a HOB.
  Allocate(1);
  ASSERT_EQ(PeiFreePages(Services(), Freed, 1), EFI_SUCCESS);
  // The wrapping case is aligned, but its end, 0x2000 bytes on, comes out as 0x1000, below its
  // start.
  struct Case {
    const char *What;
    EFI_PHYSICAL_ADDRESS Memory;
    UINTN Pages;
    EFI_STATUS Expected;
  } Cases[] = {
      {"no pages", Kept, 0, EFI_INVALID_PARAMETER},
      {"unaligned", Kept + 8, 1, EFI_INVALID_PARAMETER},
      {"wraps", 0xFFFFFFFFFFFFF000ull, 2, EFI_INVALID_PARAMETER},
      {"never allocated", Kept + 16 * EFI_PAGE_SIZE, 1, EFI_NOT_FOUND},
      {"already freed", Freed, 1, EFI_NOT_FOUND},
      {"runs past its block", Kept, 2, EFI_NOT_FOUND},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(PeiFreePages(Services(), C.Memory, C.Pages), C.Expected) << C.What;
  }
  EXPECT_EQ(TypeAt(Kept), (UINT32)EfiBootServicesData);
}

TEST_F(PagesTest, PagesInTheWindowComeFromPermanentMemory) {
  StartCore();
  const EFI_PHYSICAL_ADDRESS TemporaryTop = Phit()->EfiFreeMemoryTop;
  InstallMemory(0x100000);
  const EFI_PHYSICAL_ADDRESS Top = Address(Permanent) + 0x100000;
  EFI_PHYSICAL_ADDRESS Memory = Allocate(2);
  EXPECT_EQ(Memory, Top - 2 * EFI_PAGE_SIZE);
  EXPECT_EQ(State.FreePhysicalMemoryTop, Memory);
  // The PHIT still describes temporary RAM, so its top must not move, although the new
  // allocation's HOB is found through the same list.
  EXPECT_EQ(Phit()->EfiFreeMemoryTop, TemporaryTop);
  EXPECT_EQ(TypeAt(Memory), (UINT32)EfiBootServicesData);
  // The range ends at the permanent top, so freeing it must raise FreePhysicalMemoryTop and not
  // the PHIT's top.
  ASSERT_EQ(PeiFreePages(Services(), Memory, 2), EFI_SUCCESS);
  EXPECT_EQ(State.FreePhysicalMemoryTop, Top);
}

TEST_F(PagesTest, InstallPeiMemoryRecordsOnceAndRefusesAfterTheMove) {
  StartCore();
  EXPECT_EQ(PeiInstallPeiMemory(Services(), 0x1000000, 0x800000), EFI_SUCCESS);
  EXPECT_TRUE(Printed("PeiInstallPeiMemory MemoryBegin 0x1000000, MemoryLength 0x800000\n"));
  // Before the move a second call replaces the range.
  EXPECT_EQ(PeiInstallPeiMemory(Services(), 0x2000000, 0x400000), EFI_SUCCESS);
  EXPECT_EQ(State.PhysicalMemoryBegin, 0x2000000u);
  // The top is begin plus length: 0x2000000 + 0x400000.
  EXPECT_EQ(State.FreePhysicalMemoryTop, 0x2400000u);
  EXPECT_TRUE(State.MemoryInstallPending);

  EXPECT_EQ(PeiInstallPeiMemory(Services(), 0x3000000, 0), EFI_INVALID_PARAMETER);
  // Starts 0x1000 bytes before the end of the address range and runs 0x1000 beyond it.
  EXPECT_EQ(PeiInstallPeiMemory(Services(), MAX_ADDRESS - 0xFFF, 0x2000), EFI_INVALID_PARAMETER);
  // A refused call leaves the earlier range in place.
  EXPECT_EQ(State.PhysicalMemoryBegin, 0x2000000u);

  // Set by hand to stand for a finished move, without switching stacks.
  State.PeiMemoryInstalled = TRUE;
  EXPECT_EQ(PeiInstallPeiMemory(Services(), 0x3000000, 0x100000), EFI_ALREADY_STARTED);
  EXPECT_TRUE(Printed("ERROR: PeiInstallPeiMemory is called more than once!\n"));
  EXPECT_TRUE(AssertionTaken("FALSE"));
  EXPECT_EQ(State.PhysicalMemoryBegin, 0x2000000u);
  EXPECT_EQ(State.PhysicalMemorySize, 0x400000u);
}

} // namespace
