// Route sets: longest prefix across a chain of sets, newest route first,
// the cache's keep-what-was-decided rule, deletion purging only its own
// entries, bucket trimming, and masks that cannot index the lists.
#include <Host/Machine.h>
#include <Host/Platform.h>

#include <gtest/gtest.h>

#include <LibraryTest.h>

#include "Ip4Route.h"
#include "Ip4TestAddress.h"

namespace {

constexpr IP4_ADDR kGwA = Ip(192, 0, 2, 1);
constexpr IP4_ADDR kGwB = Ip(192, 0, 2, 2);
constexpr IP4_ADDR kSrc = Ip(192, 0, 2, 100);
constexpr IP4_ADDR kMask24 = Ip(255, 255, 255, 0);

class Ip4Route : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    Set = Ip4RouteSetCreate();
    ASSERT_NE(Set, nullptr);
  }
  void TearDown() override {
    Ip4RouteSetFree(Set);
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    LibraryTest::TearDown();
  }
  // The next hop of a lookup, or 0 when there is none; the caller's
  // reference is dropped again.
  IP4_ADDR Hop(IP4_ROUTE_SET *In, IP4_ADDR Dest, IP4_ADDR Mask = kMask24, BOOLEAN AlwaysTry = FALSE) {
    IP4_ROUTE_HINT *Hint = Ip4RouteLookup(In, Dest, kSrc, Mask, AlwaysTry);
    if (Hint == nullptr) return 0;
    IP4_ADDR NextHop = Hint->NextHop;
    Ip4RouteHintFree(Hint);
    return NextHop;
  }
  UINTN BucketLength(IP4_ROUTE_SET *In, UINT32 Bucket) {
    UINTN N = 0;
    for (LIST_LINK *E = In->Cache[Bucket].ForwardLink; E != &In->Cache[Bucket]; E = E->ForwardLink) N++;
    return N;
  }

  IP4_ROUTE_SET *Set = nullptr;
};

TEST_F(Ip4Route, LongestPrefixWinsAndTheNewestAtEqualLength) {
  ASSERT_EQ(Ip4RouteAdd(Set, Ip(10, 0, 0, 0), Ip(255, 0, 0, 0), kGwA), EFI_SUCCESS);
  ASSERT_EQ(Ip4RouteAdd(Set, Ip(10, 1, 0, 0), Ip(255, 255, 0, 0), kGwB), EFI_SUCCESS);
  EXPECT_EQ(Hop(Set, Ip(10, 1, 2, 3)), kGwB);
  EXPECT_EQ(Hop(Set, Ip(10, 2, 0, 1)), kGwA);
  EXPECT_EQ(Hop(Set, Ip(198, 51, 100, 1)), 0u);  // no route, no always-try

  EXPECT_EQ(Ip4RouteAdd(Set, Ip(10, 0, 0, 0), Ip(255, 0, 0, 0), kGwA), EFI_ACCESS_DENIED);
  EXPECT_EQ(Ip4RouteAdd(Set, Ip(10, 9, 9, 9), Ip(255, 0, 0, 0), kGwA), EFI_ACCESS_DENIED);  // same subnet
  ASSERT_EQ(Ip4RouteAdd(Set, Ip(10, 0, 0, 0), Ip(255, 0, 0, 0), Ip(192, 0, 2, 3)), EFI_SUCCESS);
  EXPECT_EQ(Set->RouteCount, 3u);
  EXPECT_EQ(Hop(Set, Ip(10, 3, 0, 1)), Ip(192, 0, 2, 3));

  // A direct route gives the destination itself.
  ASSERT_EQ(Ip4RouteAdd(Set, Ip(192, 0, 2, 0), kMask24, 0), EFI_SUCCESS);
  EXPECT_EQ(Hop(Set, Ip(192, 0, 2, 77)), Ip(192, 0, 2, 77));
}

TEST_F(Ip4Route, TheCacheKeepsItsDecisionUntilItsRouteIsDeleted) {
  ASSERT_EQ(Ip4RouteAdd(Set, 0, 0, kGwA), EFI_SUCCESS);
  EXPECT_EQ(Hop(Set, Ip(198, 51, 100, 9)), kGwA);
  ASSERT_EQ(Ip4RouteAdd(Set, Ip(198, 51, 100, 0), kMask24, kGwB), EFI_SUCCESS);
  EXPECT_EQ(Hop(Set, Ip(198, 51, 100, 9)), kGwA);  // served from the cache
  EXPECT_EQ(Hop(Set, Ip(198, 51, 100, 10)), kGwB);  // a new pair decides afresh
  EXPECT_EQ(Ip4RouteDelete(Set, 0, 0, kGwA), EFI_SUCCESS);
  EXPECT_EQ(Hop(Set, Ip(198, 51, 100, 9)), kGwB);
  EXPECT_EQ(Ip4RouteDelete(Set, 0, 0, kGwA), EFI_NOT_FOUND);
  EXPECT_EQ(Set->RouteCount, 1u);
}

TEST_F(Ip4Route, ABucketKeepsAtMost63Entries) {
  ASSERT_EQ(Ip4RouteAdd(Set, 0, 0, kGwA), EFI_SUCCESS);
  // Destinations whose XOR with the source is 31 apart share a bucket.
  auto Dest = [](UINT32 I) { return (Ip(198, 51, 0, 0) + I * IP4_ROUTE_CACHE_HASH_VALUE) ^ kSrc; };
  UINT32 Bucket = IP4_ROUTE_CACHE_HASH(Dest(0), kSrc);
  for (UINT32 I = 0; I < 64; I++) {
    ASSERT_EQ(IP4_ROUTE_CACHE_HASH(Dest(I), kSrc), Bucket);
    EXPECT_EQ(Hop(Set, Dest(I)), kGwA);
  }
  EXPECT_EQ(BucketLength(Set, Bucket), 63u);
  // The oldest went; the newest is at the front.
  EXPECT_EQ(Ip4RouteCacheFind(Set, Dest(0), kSrc), nullptr);
  IP4_ROUTE_HINT *Newest = Ip4RouteCacheFind(Set, Dest(63), kSrc);
  ASSERT_NE(Newest, nullptr);
  EXPECT_EQ(&Newest->Link, Set->Cache[Bucket].ForwardLink);
  Ip4RouteHintFree(Newest);
}

TEST_F(Ip4Route, AHostMaskMakesEveryDestinationItsOwnNextHop) {
  ASSERT_EQ(Ip4RouteAdd(Set, 0, 0, kGwA), EFI_SUCCESS);
  EXPECT_EQ(Hop(Set, Ip(198, 51, 100, 1), IP4_ALLONE_ADDRESS), Ip(198, 51, 100, 1));
  IP4_ROUTE_SET *Empty = Ip4RouteSetCreate();
  EXPECT_EQ(Hop(Empty, Ip(198, 51, 100, 2), IP4_ALLONE_ADDRESS, FALSE), 0u);
  IP4_ROUTE_HINT *Hint = Ip4RouteLookup(Empty, Ip(198, 51, 100, 2), kSrc, IP4_ALLONE_ADDRESS, TRUE);
  ASSERT_NE(Hint, nullptr);
  EXPECT_EQ(Hint->NextHop, Ip(198, 51, 100, 2));
  EXPECT_EQ(Hint->Route, nullptr);
  EXPECT_EQ(Hint->RefCnt, 2);
  Ip4RouteHintFree(Hint);
  Ip4RouteSetFree(Empty);
}

TEST_F(Ip4Route, AChildSetWinsAtEqualLengthAndFallsBackToItsChain) {
  IP4_ROUTE_SET *Child = Ip4RouteSetCreate();
  Child->Next = Set;
  Set->RefCnt++;
  ASSERT_EQ(Ip4RouteAdd(Set, Ip(198, 51, 100, 0), kMask24, kGwA), EFI_SUCCESS);
  ASSERT_EQ(Ip4RouteAdd(Child, Ip(198, 51, 0, 0), Ip(255, 255, 0, 0), kGwB), EFI_SUCCESS);
  EXPECT_EQ(Hop(Child, Ip(198, 51, 100, 5)), kGwA);  // the longer prefix, in the chained set
  EXPECT_EQ(Hop(Child, Ip(198, 51, 7, 5)), kGwB);
  ASSERT_EQ(Ip4RouteAdd(Child, Ip(198, 51, 100, 0), kMask24, kGwB), EFI_SUCCESS);
  EXPECT_EQ(Hop(Child, Ip(198, 51, 100, 6)), kGwB);  // equal length: the child's own
  Ip4RouteSetFree(Child);
  Ip4RouteSetFree(Set);  // the child's reference
}

// A child's cache entry may come from a route of the chained set. Deleting
// that route there purges only that set's entries; the child's entry still
// holds its route, which must stay readable.
TEST_F(Ip4Route, DeletingAChainedRouteLeavesNoDanglingCacheEntry) {
  IP4_ROUTE_SET *Child = Ip4RouteSetCreate();
  Child->Next = Set;
  Set->RefCnt++;
  ASSERT_EQ(Ip4RouteAdd(Set, 0, 0, kGwA), EFI_SUCCESS);
  EXPECT_EQ(Hop(Child, Ip(198, 51, 100, 5)), kGwA);
  ASSERT_EQ(Ip4RouteDelete(Set, 0, 0, kGwA), EFI_SUCCESS);
  IP4_ROUTE_HINT *Hint = Ip4RouteCacheFind(Child, Ip(198, 51, 100, 5), kSrc);
  ASSERT_NE(Hint, nullptr);
  ASSERT_NE(Hint->Route, nullptr);
  EXPECT_EQ(Hint->Route->Gateway, kGwA);  // a use after free under the sanitizer otherwise
  Ip4RouteHintFree(Hint);
  Ip4RouteSetFree(Child);
  Ip4RouteSetFree(Set);
}

TEST_F(Ip4Route, AMaskThatIsNotContiguousIsRefused) {
  EXPECT_EQ(Ip4RouteAdd(Set, Ip(198, 51, 0, 100), Ip(255, 255, 0, 255), kGwA), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ip4RouteDelete(Set, Ip(198, 51, 0, 100), Ip(255, 255, 0, 255), kGwA), EFI_NOT_FOUND);
  EXPECT_EQ(Set->RouteCount, 0u);
}

TEST_F(Ip4Route, FailedAllocationsLeaveTheSetAsItWas) {
  Host::Memory::FailAllocation(1);
  EXPECT_EQ(Ip4RouteAdd(Set, 0, 0, kGwA), EFI_OUT_OF_RESOURCES);
  Host::Memory::FailAllocation(0);
  EXPECT_EQ(Set->RouteCount, 0u);
  ASSERT_EQ(Ip4RouteAdd(Set, 0, 0, kGwA), EFI_SUCCESS);
  Host::Memory::FailAllocation(1);
  EXPECT_EQ(Ip4RouteLookup(Set, Ip(198, 51, 100, 1), kSrc, kMask24, FALSE), nullptr);
  Host::Memory::FailAllocation(0);
  EXPECT_EQ(Hop(Set, Ip(198, 51, 100, 1)), kGwA);
}

}  // namespace
