// The PHIT, CreateHob, pool and the HOBs handed over by the phase before.
#include "MemoryFixture.h"

using namespace MemoryTestSupport;

namespace {

TEST_F(MemoryTest, PhitDescribesTheTemporaryHeap) {
  StartCore();
  const UINTN Base = Address(Sec.PeiTemporaryRamBase);
  EFI_HOB_HANDOFF_INFO_TABLE *Hob = Phit();
  // The PHIT is the first thing in the heap, so the list's address equals the heap's base.
  ASSERT_EQ(Address(Hob), Base);
  EXPECT_EQ(Hob->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(Hob->Header.HobLength, 56);
  EXPECT_EQ(Hob->Version, 9u);
  EXPECT_EQ(Hob->BootMode, 0u);
  EXPECT_EQ(Hob->EfiMemoryTop, Base + Sec.PeiTemporaryRamSize);
  EXPECT_EQ(Hob->EfiFreeMemoryTop, Base + Sec.PeiTemporaryRamSize);
  EXPECT_EQ(Hob->EfiMemoryBottom, Base);
  EXPECT_EQ(Hob->EfiEndOfHobList, Base + 56);
  // The 56-byte PHIT is followed by the 8-byte end HOB, so free memory starts at 64, while
  // EfiEndOfHobList names the end HOB itself.
  EXPECT_EQ(Hob->EfiFreeMemoryBottom, Base + 64);
  auto *End = At<EFI_HOB_GENERIC_HEADER>(Base + 56);
  EXPECT_EQ(End->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(End->HobLength, 8);
}

TEST_F(MemoryTest, CreateHobRoundsLengthsAndRefusesWhatCannotFit) {
  StartCore();
  const UINT64 End = Phit()->EfiEndOfHobList;
  VOID *Hob = nullptr;
  ASSERT_EQ(PeiCreateHob(Services(), EFI_HOB_TYPE_GUID_EXTENSION, 1, &Hob), EFI_SUCCESS);
  // The new HOB takes the place of the old end HOB, and a fresh end HOB is written behind it.
  // Length 1 is rounded up to 8, so the end moves by 8 and free memory starts at End + 16.
  EXPECT_EQ(Address(Hob), End);
  EXPECT_EQ(static_cast<EFI_HOB_GENERIC_HEADER *>(Hob)->HobLength, 8);
  EXPECT_EQ(Phit()->EfiEndOfHobList, End + 8);
  EXPECT_EQ(Phit()->EfiFreeMemoryBottom, End + 16);
  EXPECT_EQ(At<EFI_HOB_GENERIC_HEADER>(End + 8)->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);

  // 0xFFF9 rounds up to 0x10000, which the 16-bit HobLength cannot hold. The list must stay as it
  // was.
  EXPECT_EQ(PeiCreateHob(Services(), EFI_HOB_TYPE_GUID_EXTENSION, 0xFFF9, &Hob), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Phit()->EfiEndOfHobList, End + 8);
}

// The length that must fit is the rounded one. On a heap whose top is not a
// multiple of 8 the free gap is not a whole number of HOB units, so a length
// that fits unrounded may still pass the top once rounded.
TEST_F(MemoryTest, CreateHobRefusesARoundedLengthPastTheTop) {
  struct Case {
    const char *What;
    MemoryTestSupport::TemporaryLayout Layout;
    // The plain heap leaves a gap of 0xC000 - 0x40 = 0xBFC0, a multiple of 8; the one 4 bytes
    // shorter leaves 0xBFBC, remainder 4.
    UINT64 GapModulo8;
    std::vector<INT64> Refused; // lengths relative to the gap
    // The longest length that still fits, relative to the gap. In the second case 0xBFBC - 4 =
    // 0xBFB8 is already a multiple of 8, while 0xBFBC - 3 = 0xBFB9 rounds to 0xBFC0 and passes the
    // top.
    INT64 Fits;
  } Cases[] = {
      {"top aligned", MemoryTestSupport::kPlain, 0, {1}, 0},
      {"top 4 bytes past a multiple of 8", {0, 0x4000, 0, 0xC000 - 4, 4, true}, 4, {0, -3}, -4},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    StartCore(C.Layout);
    const UINT64 Gap = this->Gap();
    ASSERT_EQ(Gap % 8, C.GapModulo8);
    // Keeps gap + 1 within 16 bits even after rounding, so the cast below loses nothing and the
    // refusal is for lack of room, not for an invalid length.
    ASSERT_LT(Gap, 0xFFF8u);
    const UINT64 End = Phit()->EfiEndOfHobList;
    VOID *Hob = nullptr;
    for (INT64 Delta : C.Refused) {
      const UINT64 Length = Gap + Delta;
      // Cleared for each length, so the message found below belongs to this request.
      Host::Machine::ClearDebugText();
      EXPECT_EQ(PeiCreateHob(Services(), EFI_HOB_TYPE_GUID_EXTENSION, (UINT16)Length, &Hob), EFI_OUT_OF_RESOURCES)
          << Length;
      EXPECT_EQ(Phit()->EfiEndOfHobList, End);
      char Expected[160];
      // The message names the rounded length, not the one asked for.
      std::snprintf(Expected, sizeof(Expected),
                    "PeiCreateHob fail: Length - 0x%08X\n  FreeMemoryTop    - 0x%08X\n  FreeMemoryBottom - 0x%08X\n",
                    (unsigned)((Length + 7) & ~7ull), (unsigned)Phit()->EfiFreeMemoryTop,
                    (unsigned)Phit()->EfiFreeMemoryBottom);
      EXPECT_TRUE(Printed(Expected)) << PortText();
    }
    const UINT64 Length = Gap + C.Fits;
    ASSERT_EQ(PeiCreateHob(Services(), EFI_HOB_TYPE_GUID_EXTENSION, (UINT16)Length, &Hob), EFI_SUCCESS);
    EXPECT_EQ(static_cast<EFI_HOB_GENERIC_HEADER *>(Hob)->HobLength, Length);
    // The end HOB only moves, so the gap shrinks by exactly the new HOB: to 0 in the first case
    // and to 4 in the second.
    EXPECT_EQ(this->Gap(), Gap - Length);
    EXPECT_LE(Phit()->EfiFreeMemoryBottom, Phit()->EfiFreeMemoryTop);
  }
}

TEST_F(MemoryTest, PoolIsAPoolHobUpTo0xFFF0Bytes) {
  StartCore();
  VOID *Buffer = nullptr;
  // With its 8-byte header this request would be 0xFFF9 long, the length PeiCreateHob calls an
  // invalid parameter; pool reports it as out of resources.
  EXPECT_EQ(PeiAllocatePool(Services(), 0xFFF1, &Buffer), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(PeiAllocatePool(Services(), 10, &Buffer), EFI_SUCCESS);
  // The buffer starts right behind the HOB's header. 10 bytes plus 8 of header are 18, rounded up
  // to 24.
  auto *Header = static_cast<EFI_HOB_GENERIC_HEADER *>(Buffer) - 1;
  EXPECT_EQ(Header->HobType, EFI_HOB_TYPE_MEMORY_POOL);
  EXPECT_EQ(Header->HobLength, 24);
}

// A list of the phase before: a GUID HOB of 24 bytes, then its end.
struct SecList {
  EFI_HOB_GUID_TYPE Guid;
  EFI_HOB_GENERIC_HEADER End;
};

TEST_F(MemoryTest, SecHobsAreAppendedBehindTheCoresOwn) {
  StartCore();
  SecList List = {{{EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE), 0}, {0x12345678, 1, 2, {3}}},
                  {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0}};
  const UINT64 End = Phit()->EfiEndOfHobList;
  ASSERT_EQ(PeiInstallSecHobData(&State, &List.Guid.Header), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(At(End), &List.Guid, sizeof(List.Guid)), 0);
  // The appended HOB overwrites the core's end HOB and one end HOB closes the joined list, so the
  // end moves by 24 and free memory starts 8 behind it.
  EXPECT_EQ(Phit()->EfiEndOfHobList, End + 24);
  EXPECT_EQ(Phit()->EfiFreeMemoryBottom, End + 32);
  EXPECT_EQ(At<EFI_HOB_GENERIC_HEADER>(End + 24)->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
}

TEST_F(MemoryTest, SecHobsThatAreNotAListAreRefused) {
  StartCore();
  const UINT64 End = Phit()->EfiEndOfHobList;

  // A second PHIT inside the list is refused. This local hides the fixture's Phit(), hence the
  // this-> in the last check.
  SecList Phit = {{{EFI_HOB_TYPE_HANDOFF, 24, 0}, {}}, {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0}};
  EXPECT_EQ(PeiInstallSecHobData(&State, &Phit.Guid.Header), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(AssertionTaken("HobStart.Header->HobType != 0x0001"));

  // A zero length would never reach the end HOB.
  SecList Endless = {{{EFI_HOB_TYPE_GUID_EXTENSION, 0, 0}, {}}, {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0}};
  EXPECT_EQ(PeiInstallSecHobData(&State, &Endless.Guid.Header), EFI_INVALID_PARAMETER);

  // More HOBs than the gap holds: the walk stops at the gap, not at the end.
  std::vector<EFI_HOB_GUID_TYPE> Many(this->Gap() / sizeof(EFI_HOB_GUID_TYPE) + 2);
  for (EFI_HOB_GUID_TYPE &Hob : Many) {
    Hob = {{EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE), 0}, {}};
  }
  // With the plain layout's gap of 49088 bytes the vector has 2047 entries: 2046 HOBs of 24 bytes,
  // 49104 in all and 16 more than fit, then the end.
  Many.back().Header = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
  EXPECT_EQ(PeiInstallSecHobData(&State, &Many.front().Header), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Printed("PeiInstallSecHobData fail: SecHobListLength - 0x"));
  EXPECT_TRUE(Printed("  FreeMemoryTop    - 0x"));
  EXPECT_TRUE(AssertionTaken("!EFI_ERROR (Status)"));

  // None of the three refusals may have moved the end of the core's list.
  EXPECT_EQ(this->Phit()->EfiEndOfHobList, End);
}

} // namespace
