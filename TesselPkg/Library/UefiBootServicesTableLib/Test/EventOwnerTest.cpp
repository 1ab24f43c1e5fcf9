// The scope owner of an event, over the host platform's events with every
// CloseEvent recorded, so a missed or repeated close shows.
#include <Library/UefiBootServicesTableLib.h>

#include <utility>
#include <vector>

#include "LibraryTest.h"

namespace {

// The status is part of the comparison, so a close that was refused does not match an expected
// Closed record.
struct CloseRecord {
  EFI_EVENT Event;
  EFI_STATUS Status;
  bool operator==(const CloseRecord &) const = default;
};

EFI_BOOT_SERVICES gCounting;
EFI_CLOSE_EVENT gRealClose;
std::vector<CloseRecord> gClosed;

EFI_STATUS EFIAPI CountingClose(EFI_EVENT Event) {
  EFI_STATUS Status = gRealClose(Event);
  gClosed.push_back({Event, Status});
  return Status;
}

class EventOwnerTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // The base SetUp must have run by now, since its table is copied. The real CloseEvent is saved
    // before gBS is switched; read afterwards, it would be CountingClose, which would then call
    // itself without end.
    gCounting = *gBS;
    gRealClose = gBS->CloseEvent;
    gCounting.CloseEvent = CountingClose;
    gBS = &gCounting;
    gClosed.clear();
  }

  EFI_EVENT Make() {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(gBS->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Event), EFI_SUCCESS);
    return Event;
  }
  // A close the firmware accepted: the event was open until then.
  static CloseRecord Closed(EFI_EVENT Event) { return {Event, EFI_SUCCESS}; }
};

TEST_F(EventOwnerTest, ClosesOnceAtScopeEndUnlessReleased) {
  EFI_EVENT Scoped = Make();
  EFI_EVENT Kept = Make();
  {
    // Of the three owners only First still holds an event when the block ends: Second has released
    // its own and Empty never had one. Hence a single record.
    EventOwner First(Scoped);
    EventOwner Second(Kept);
    EventOwner Empty;
    EXPECT_EQ(Second.Release(), Kept);
    EXPECT_EQ(Second.Get(), nullptr);
  }
  EXPECT_EQ(gClosed, std::vector<CloseRecord>{Closed(Scoped)});

  EventOwner Owner(Kept);
  EXPECT_EQ(Owner.Close(), EFI_SUCCESS);
  EXPECT_EQ(Owner.Get(), nullptr);
  EXPECT_EQ(Owner.Close(), EFI_INVALID_PARAMETER) << "an empty owner";
  EXPECT_EQ(gClosed, (std::vector<CloseRecord>{Closed(Scoped), Closed(Kept)}));
}

TEST_F(EventOwnerTest, MovesResetAndOutCloseEachEventOnce) {
  EFI_EVENT A = Make();
  EFI_EVENT B = Make();
  EFI_EVENT C = nullptr;
  EFI_EVENT D = Make();
  {
    EventOwner First(A);
    EventOwner Second(std::move(First));
    EXPECT_EQ(First.Get(), nullptr);
    EventOwner Third(B);
    Third = std::move(Second);
    EXPECT_EQ(gClosed, std::vector<CloseRecord>{Closed(B)}) << "the event moved over is closed";
    EventOwner &Same = Third;
    // Moving an owner onto itself, through a reference, must neither close nor lose A; the checks
    // after Reset cover both.
    Third = std::move(Same);
    Third.Reset(A);
    EXPECT_EQ(Third.Get(), A);
    EXPECT_EQ(gClosed.size(), 1u) << "taking the event it holds closes nothing";

    // Out closes the held A before the new event is stored, which is why A follows B in the
    // records.
    ASSERT_EQ(gBS->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, Third.Out()), EFI_SUCCESS);
    C = Third.Get();
    EXPECT_EQ(gClosed, (std::vector<CloseRecord>{Closed(B), Closed(A)}));
    Third.Reset(D);
  }
  // Reset(D) closed C, and the end of the block closed D. First and Second were moved from, so
  // they add nothing.
  EXPECT_EQ(gClosed, (std::vector<CloseRecord>{Closed(B), Closed(A), Closed(C), Closed(D)}));
}

}  // namespace
