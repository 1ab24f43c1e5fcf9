// Handle numbers and handle lists.
#include "HandleDbFixture.h"

#include <Host/Machine.h>

namespace {

using namespace HandleDbTest;

using HandleNumbers = HandleDbFixture;

TEST_F(HandleNumbers, FirstQueryNumbersEveryHandleInFirmwareOrder) {
  std::vector<EFI_HANDLE> All = HandlesNow();
  ASSERT_GT(All.size(), 5u);
  // Whichever handle is asked for first, all are numbered at once.
  EXPECT_EQ(HandleDbIndexFromHandle(All[3]), 4u);
  // Both directions have to agree for the whole list, which shows that the query for All[3] did
  // not move that handle to the front.
  for (size_t I = 0; I < All.size(); I++) {
    EXPECT_EQ(HandleDbIndexFromHandle(All[I]), I + 1);
    EXPECT_EQ(HandleDbHandleFromIndex(I + 1), All[I]);
  }
}

TEST_F(HandleNumbers, NumbersAreNeverGivenTwice) {
  const UINTN N = HandlesNow().size();
  // Numbers 1 to N are taken before First exists, so First is numbered as a late arrival.
  ASSERT_EQ(HandleDbHandleFromIndex(1), HandlesNow()[0]);

  EFI_HANDLE First = PlainHandle();
  EXPECT_EQ(HandleDbIndexFromHandle(First), N + 1);
  // Uninstalling needs the exact interface pointer, so it is read back first. A handle that loses
  // its last protocol is removed by the firmware.
  int *Instance = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(First, &kMarker, (VOID **)&Instance), EFI_SUCCESS);
  ASSERT_EQ(gBS->UninstallProtocolInterface(First, &kMarker, Instance), EFI_SUCCESS);

  // The gone handle's number stays used, and is not found again either way.
  EXPECT_EQ(HandleDbHandleFromIndex(N + 1), nullptr);
  // Asked before another handle is made, while this value cannot yet stand for a newer handle.
  EXPECT_EQ(HandleDbIndexFromHandle(First), 0u);
  EFI_HANDLE Second = PlainHandle();
  // With N = 10, First had 11 and Second gets 12; number 11 stays empty.
  EXPECT_EQ(HandleDbIndexFromHandle(Second), N + 2);
  EXPECT_EQ(HandleDbHandleFromIndex(N + 2), Second);
  EXPECT_EQ(HandleDbHandleFromIndex(N + 1), nullptr);
}

TEST_F(HandleNumbers, UnknownNumbersAndValuesGiveNothing) {
  const UINTN N = HandlesNow().size();
  int NotAHandle = 0;
  // 0 is the answer for "no number", so it must not lead to a handle either.
  EXPECT_EQ(HandleDbHandleFromIndex(0), nullptr);
  EXPECT_EQ(HandleDbHandleFromIndex(N + 1), nullptr);
  // The largest value would wrap to 0 if the lookup added one to it before comparing.
  EXPECT_EQ(HandleDbHandleFromIndex(MAX_UINTN), nullptr);
  EXPECT_EQ(HandleDbIndexFromHandle(nullptr), 0u);
  // A valid address that is not in the handle database gets no number, and N + 1 stays free for
  // Later below.
  EXPECT_EQ(HandleDbIndexFromHandle(&NotAHandle), 0u);
  // A handle made later has no number until someone asks for it.
  EFI_HANDLE Later = PlainHandle();
  EXPECT_EQ(HandleDbHandleFromIndex(N + 1), nullptr);
  EXPECT_EQ(HandleDbIndexFromHandle(Later), N + 1);
}

TEST_F(HandleNumbers, RebuildKeepsNumbersAndAddsNewHandlesInOrder) {
  std::vector<EFI_HANDLE> Before = HandlesNow();
  // Building first fixes 1 to N for the old handles, so X and Y can only be numbered behind them.
  ASSERT_EQ(HandleDbIndexListBuild(), EFI_SUCCESS);
  EFI_HANDLE X = PlainHandle();
  EFI_HANDLE Y = PlainHandle();
  // Y asked for first takes the next number; the rebuild then adds X.
  EXPECT_EQ(HandleDbIndexFromHandle(Y), Before.size() + 1);
  // With ten old handles, Y already holds 11, so X gets 12 although it was made before Y.
  ASSERT_EQ(HandleDbIndexListBuild(), EFI_SUCCESS);
  EXPECT_EQ(HandleDbIndexFromHandle(X), Before.size() + 2);
  for (size_t I = 0; I < Before.size(); I++) {
    EXPECT_EQ(HandleDbIndexFromHandle(Before[I]), I + 1);
  }
}

TEST_F(HandleNumbers, StableAcrossRelationQueries) {
  std::vector<EFI_HANDLE> All = HandlesNow();
  std::vector<UINTN> First;
  for (EFI_HANDLE H : All) {
    First.push_back(HandleDbIndexFromHandle(H));
  }
  for (int Round = 0; Round < 3; Round++) {
    UINTN Count = 0;
    EFI_HANDLE *Buffer = nullptr;
    ASSERT_EQ(HandleDbRelatedHandles(B.Handle(), nullptr, RelationChildController, &Count, &Buffer), EFI_SUCCESS);
    gBS->FreePool(Buffer);
    // A NULL buffer asks for the count alone, so there is nothing to free here.
    ASSERT_EQ(HandleDbChildControllers(C, &Count, nullptr), EFI_SUCCESS);
    for (size_t I = 0; I < All.size(); I++) {
      EXPECT_EQ(HandleDbIndexFromHandle(All[I]), First[I]);
    }
  }
}

TEST_F(HandleNumbers, ChildrenMadeAgainGetNewNumbers) {
  const UINTN OldChild1 = HandleDbIndexFromHandle(Child1());
  const UINTN OldChild2 = HandleDbIndexFromHandle(Child2());
  // Each number given so far belongs to a living handle, so the handle count is also the highest
  // number in use.
  const UINTN Highest = HandlesNow().size();
  // The old value is saved because Child1() yields the new child once the children are made again.
  EFI_HANDLE Gone1 = Child1();
  // The open held under A is closed first, since an open left in place can keep the child from
  // being removed by the disconnect.
  ASSERT_EQ(gBS->CloseProtocol(Child1(), &kChildIo, A, nullptr), EFI_SUCCESS);
  ASSERT_EQ(gBS->DisconnectController(C, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_TRUE(B.Children.empty());
  EXPECT_EQ(HandleDbHandleFromIndex(OldChild1), nullptr);
  EXPECT_EQ(HandleDbHandleFromIndex(OldChild2), nullptr);
  EXPECT_EQ(HandleDbIndexFromHandle(Gone1), 0u);

  ASSERT_EQ(gBS->ConnectController(C, nullptr, nullptr, TRUE), EFI_SUCCESS);
  ASSERT_EQ(B.Children.size(), 2u);
  // With twelve handles before the disconnect, the new children get 13 and 14; the old numbers are
  // not filled again.
  EXPECT_EQ(HandleDbIndexFromHandle(Child1()), Highest + 1);
  EXPECT_EQ(HandleDbIndexFromHandle(Child2()), Highest + 2);
  EXPECT_EQ(HandleDbHandleFromIndex(OldChild1), nullptr);
}

TEST_F(HandleNumbers, OutOfMemoryNeitherLosesNorSkipsNumbers) {
  EFI_HANDLE Known = HandlesNow()[2];
  ASSERT_EQ(HandleDbIndexFromHandle(Known), 3u);
  // The liveness probe cannot answer: the handle keeps its number.
  Host::Memory::FailAllocation(1);
  EXPECT_EQ(HandleDbIndexFromHandle(Known), 3u);
  EXPECT_EQ(HandleDbHandleFromIndex(3), Known);
  Host::Memory::FailAllocation(0);
  EXPECT_EQ(HandleDbIndexFromHandle(Known), 3u);

  const UINTN N = HandlesNow().size();
  EFI_HANDLE Fresh = PlainHandle();
  Host::Memory::FailAllocation(2);  // the probe passes, the record does not
  EXPECT_EQ(HandleDbIndexFromHandle(Fresh), 0u);
  Host::Memory::FailAllocation(0);
  // The failed attempt used up no number: with N = 10 it returned 0, and this one gives 11, not
  // 12.
  EXPECT_EQ(HandleDbIndexFromHandle(Fresh), N + 1);
}

// ---------------------------------------------------------------------------
// Lists by protocol
// ---------------------------------------------------------------------------
using HandleLists = HandleDbFixture;

TEST_F(HandleLists, ByProtocolEndsWithOneHandleSizedTerminator) {
  EFI_HANDLE *List = HandleDbHandlesByProtocol(&kChildIo);
  ASSERT_NE(List, nullptr);
  // The pool block holds the three handles and exactly one NULL entry, in
  // the 32-bit build as in the 64-bit one.
  EXPECT_EQ(PoolBlockSize(List), 4 * sizeof(EFI_HANDLE));
  EXPECT_EQ(TakeList(List), (std::vector<EFI_HANDLE>{E, Child1(), Child2()}));

  // A NULL protocol selects every handle in the database, in firmware order.
  EXPECT_EQ(TakeList(HandleDbHandlesByProtocol(nullptr)), HandlesNow());
  // No match gives NULL, not a list holding just the terminator.
  EXPECT_EQ(HandleDbHandlesByProtocol(&kMarker), nullptr);
}

TEST_F(HandleLists, ByProtocolsListsEachHandleOnce) {
  // This handle is found through kMarker and through kBusIo, and kBusIo also stands twice in the
  // array below, so duplicates arise in both ways.
  EFI_HANDLE Both = PlainHandle(&kMarker);
  ASSERT_EQ(gBS->InstallProtocolInterface(&Both, &kBusIo, EFI_NATIVE_INTERFACE, &BusIoInstance), EFI_SUCCESS);
  const EFI_GUID *Guids[] = {&kBusIo, &kChildIo, &kMarker, &kBusIo, nullptr};
  EFI_HANDLE *List = HandleDbHandlesByProtocols(Guids);
  ASSERT_NE(List, nullptr);
  // Room for all four lists before duplicates went (2 + 3 + 1 + 2), plus one
  // terminator.
  EXPECT_EQ(PoolBlockSize(List), 9 * sizeof(EFI_HANDLE));
  // Order follows the first find: kBusIo gives C and Both, kChildIo adds three more, and the last
  // two entries add nothing.
  EXPECT_EQ(TakeList(List), (std::vector<EFI_HANDLE>{C, Both, E, Child1(), Child2()}));
  EXPECT_TRUE(Host::Machine::Assertions().empty());
}

TEST_F(HandleLists, ByProtocolsWithNothingFound) {
  EFI_GUID Unknown = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  const EFI_GUID *NoneFound[] = {&Unknown, &kMarker, nullptr};
  // An array holding only its terminator is valid input and simply finds nothing.
  const EFI_GUID *Empty[] = {nullptr};
  EXPECT_EQ(HandleDbHandlesByProtocols(NoneFound), nullptr);
  EXPECT_EQ(HandleDbHandlesByProtocols(Empty), nullptr);
  EXPECT_EQ(HandleDbHandlesByProtocols(nullptr), nullptr);
}

TEST_F(HandleLists, OutOfMemoryGivesNoList) {
  const EFI_GUID *Guids[] = {&kChildIo, nullptr};
  Host::Memory::FailAllocation(1);
  EXPECT_EQ(HandleDbHandlesByProtocol(&kChildIo), nullptr);
  // The failure is armed again so that the second call meets it on its own first allocation.
  Host::Memory::FailAllocation(1);
  EXPECT_EQ(HandleDbHandlesByProtocols(Guids), nullptr);
  Host::Memory::FailAllocation(0);
}

}  // namespace
