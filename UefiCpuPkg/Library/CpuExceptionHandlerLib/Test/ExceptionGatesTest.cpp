// The vector hand-off attributes and the gates they lead to, on an IDT in
// test memory.
#include <Base.h>
#include <Library/CpuExceptionHandlerLib.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks two steps that meet in an array of one attribute per exception vector:
// ExceptionHandoffAttributes fills it from a hand-off table, and ExceptionInstallGates reads it to
// choose which gates go to the stubs. The gate tests fill the array by hand, so they do not depend
// on table parsing. Their IDT is an ordinary vector whose gates start at a known old handler and
// selector, which tells kept, replaced and untouched slots apart.
constexpr UINTN kStubs = 0x10000;
constexpr UINTN kStubSize = 15;
constexpr UINTN kOldHandler = 0xABCD1234;

// kOldHandler fits in 32 bits, so the halves 0x1234 and 0xABCD hold it whole and the rest of the
// target stays zero. Selector 0x99 differs from those the tests install, so a rewritten gate
// shows.
std::vector<EXCEPTION_GATE> OldIdt(UINTN Count) {
  std::vector<EXCEPTION_GATE> Idt(Count);
  for (EXCEPTION_GATE &G : Idt) {
    G = {};
    G.OffsetLow = (UINT16)kOldHandler;
    G.OffsetHigh = (UINT16)(kOldHandler >> 16);
    G.Selector = 0x99;
    G.GateType = 0x8E;
  }
  return Idt;
}

TEST(ExceptionGates, AttributesFromTheHandoffTable) {
  EXCEPTION_VECTOR_HANDOFF Table[] = {
      {2, EXCEPTION_HANDOFF_HOOK, {}},
      {3, EXCEPTION_HANDOFF_HOOK_BEFORE, {}},
      {14, EXCEPTION_HANDOFF_HOOK_AFTER, {}},
      {40, EXCEPTION_HANDOFF_HOOK, {}},  // above 31: ignored
      {0, EXCEPTION_HANDOFF_END, {}},
      {5, EXCEPTION_HANDOFF_HOOK, {}},   // past the end marker
  };
  // The array starts uninitialised, so the NONE expected at 0 and 5 has to be written by the call
  // itself.
  UINT32 A[EXCEPTION_VECTOR_COUNT];
  ASSERT_EQ(ExceptionHandoffAttributes(Table, 6, A), EFI_SUCCESS);
  EXPECT_EQ(A[2], (UINT32)EXCEPTION_HANDOFF_HOOK);
  EXPECT_EQ(A[3], (UINT32)EXCEPTION_HANDOFF_HOOK_BEFORE);
  EXPECT_EQ(A[14], (UINT32)EXCEPTION_HANDOFF_HOOK_AFTER);
  EXPECT_EQ(A[5], EXCEPTION_HANDOFF_NONE);
  EXPECT_EQ(A[0], EXCEPTION_HANDOFF_NONE);

  ASSERT_EQ(ExceptionHandoffAttributes(nullptr, 0, A), EFI_SUCCESS);
  for (UINT32 V : A) {
    EXPECT_EQ(V, EXCEPTION_HANDOFF_NONE);
  }
}

TEST(ExceptionGates, BadAttributeChangesNothing) {
  EXCEPTION_VECTOR_HANDOFF Table[] = {
      {1, EXCEPTION_HANDOFF_HOOK, {}},
      {4, 3, {}},
      {0, EXCEPTION_HANDOFF_END, {}},
  };
  UINT32 A[EXCEPTION_VECTOR_COUNT];
  // The valid entry for vector 1 comes first, so this pattern survives only if the table is
  // checked before the array is written.
  for (UINT32 &V : A) {
    V = 0x5A5A5A5A;
  }
  EXPECT_EQ(ExceptionHandoffAttributes(Table, 3, A), EFI_INVALID_PARAMETER);
  for (UINT32 V : A) {
    EXPECT_EQ(V, 0x5A5A5A5Au) << "even the entry before the bad one is not applied";
  }
}

TEST(ExceptionGates, TableWithoutEndIsReadOnlyToItsSize) {
  EXCEPTION_VECTOR_HANDOFF Table[] = {{7, EXCEPTION_HANDOFF_HOOK, {}}};
  UINT32 A[EXCEPTION_VECTOR_COUNT];
  EXPECT_EQ(ExceptionHandoffAttributes(Table, 1, A), EFI_SUCCESS);  // ASan: nothing read past it
  EXPECT_EQ(A[7], (UINT32)EXCEPTION_HANDOFF_HOOK);
}

TEST(ExceptionGates, GatesPointAtTheStubs) {
  std::vector<EXCEPTION_GATE> Idt = OldIdt(40);
  UINT32 A[EXCEPTION_VECTOR_COUNT];
  for (UINT32 &V : A) {
    V = EXCEPTION_HANDOFF_NONE;
  }
  A[2] = EXCEPTION_HANDOFF_HOOK;
  A[3] = EXCEPTION_HANDOFF_HOOK_BEFORE;
  A[14] = EXCEPTION_HANDOFF_HOOK_AFTER;
  UINTN Previous[EXCEPTION_VECTOR_COUNT] = {};
  // The size is passed as an IDT limit, the offset of the last valid byte, hence the -1.
  UINTN Slots = ExceptionInstallGates(Idt.data(), (UINT16)(40 * sizeof(EXCEPTION_GATE) - 1), 0x38, kStubs, kStubSize,
                                      A, Previous);
  EXPECT_EQ(Slots, 32u) << "never more than the 32 exception vectors";
  for (UINTN V = 0; V < 40; V++) {
    if (V >= 32) {
      EXPECT_EQ(ExceptionGateTarget(&Idt[V]), kOldHandler) << V;
      EXPECT_EQ(Idt[V].Selector, 0x99) << V;
      continue;
    }
    EXPECT_EQ(Idt[V].Selector, 0x38) << V << ": kept or not, the slot runs with this code segment";
    if (V == 2) {
      EXPECT_EQ(ExceptionGateTarget(&Idt[V]), kOldHandler);
      continue;
    }
    // For example, vector 3 must lead to 0x10000 + 3 * 15 = 0x1002D.
    EXPECT_EQ(ExceptionGateTarget(&Idt[V]), kStubs + V * kStubSize) << V;
    EXPECT_EQ(Idt[V].GateType, EXCEPTION_GATE_INTERRUPT);
  }
  // The two chained vectors hand back their old handler; vector 0 has no attribute, so its entry
  // keeps the initial 0.
  EXPECT_EQ(Previous[3], kOldHandler);
  EXPECT_EQ(Previous[14], kOldHandler);
  EXPECT_EQ(Previous[0], 0u);
}

TEST(ExceptionGates, SmallIdtGetsOnlyItsSlots) {
  // An IDT of 16 gates of this build's size: vectors 0-15 only, nothing
  // written past it.
  std::vector<EXCEPTION_GATE> Idt = OldIdt(16);
  UINT32 A[EXCEPTION_VECTOR_COUNT];
  for (UINT32 &V : A) {
    V = EXCEPTION_HANDOFF_NONE;
  }
  UINTN Previous[EXCEPTION_VECTOR_COUNT] = {};
  UINTN Slots = ExceptionInstallGates(Idt.data(), (UINT16)(16 * sizeof(EXCEPTION_GATE) - 1), 0x10, kStubs, kStubSize,
                                      A, Previous);
  EXPECT_EQ(Slots, 16u);
  EXPECT_EQ(ExceptionGateTarget(&Idt[15]), kStubs + 15 * kStubSize);
}

}  // namespace
