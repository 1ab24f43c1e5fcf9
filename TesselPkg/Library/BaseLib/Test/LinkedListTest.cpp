// Lists: the validity limit, the empty-list loop, insertion order, unlinking
// and every kind of exchange.
#include <gtest/gtest.h>

#include <Library/BaseLib.h>

#include <memory>
#include <vector>

#include "AssertRecorder.h"

namespace {

using Texts = std::vector<std::string>;

class LinkedListTest : public ::testing::Test {
 protected:
  void SetUp() override { AssertRecorder::Clear(); }
};

// Chains Count links behind Head directly, without the library's per-call
// walk, so lists near the limit are cheap to build.
void ChainDirectly(LIST_LINK &Head, std::vector<LIST_LINK> &Links) {
  LIST_LINK *Previous = &Head;
  for (auto &Link : Links) {
    Previous->ForwardLink = &Link;
    Link.BackLink = Previous;
    Previous = &Link;
  }
  Previous->ForwardLink = &Head;
  Head.BackLink = Previous;
}

// The member indexes in forward order, after checking that every back link
// mirrors a forward link.
std::vector<int> Order(const LIST_LINK &Head, const std::vector<LIST_LINK> &Links) {
  std::vector<int> Result;
  const LIST_LINK *Previous = &Head;
  for (const LIST_LINK *Link = Head.ForwardLink; Link != &Head; Link = Link->ForwardLink) {
    EXPECT_EQ(Link->BackLink, Previous);
    Result.push_back(static_cast<int>(Link - Links.data()));
    Previous = Link;
    if (Result.size() > Links.size()) {
      ADD_FAILURE() << "list does not return to its head";
      break;
    }
  }
  EXPECT_EQ(Head.BackLink, Previous);
  return Result;
}

TEST_F(LinkedListTest, ValidUpTo999998Members) {
  LIST_LINK Head;
  std::vector<LIST_LINK> Links(999998);
  ChainDirectly(Head, Links);
  EXPECT_TRUE(InternalBaseLibIsListValid(&Head));
  EXPECT_FALSE(IsListEmpty(&Head));
  EXPECT_TRUE(AssertRecorder::All().empty());

  Links.emplace_back();
  ChainDirectly(Head, Links);
  EXPECT_FALSE(InternalBaseLibIsListValid(&Head));
  EXPECT_FALSE(IsListEmpty(&Head));
  EXPECT_EQ(AssertRecorder::Texts(), Texts{"InternalBaseLibIsListValid (ListHead)"});
}

TEST_F(LinkedListTest, BrokenListsAreInvalidAndTheWalkEnds) {
  LIST_LINK Head{nullptr, &Head};
  EXPECT_FALSE(InternalBaseLibIsListValid(&Head));
  EXPECT_EQ(AssertRecorder::Texts(), Texts{"List->ForwardLink != ((void *) 0)"});

  AssertRecorder::Clear();
  EXPECT_FALSE(InternalBaseLibIsListValid(nullptr));
  EXPECT_EQ(AssertRecorder::Texts(), Texts{"List != ((void *) 0)"});

  // A cycle that leaves the head out, and a NULL link in the middle.
  AssertRecorder::Clear();
  LIST_LINK A, B;
  Head = {&A, &B};
  A = {&B, &Head};
  B = {&A, &A};
  EXPECT_FALSE(InternalBaseLibIsListValid(&Head));
  A.ForwardLink = nullptr;
  EXPECT_FALSE(InternalBaseLibIsListValid(&Head));
  EXPECT_TRUE(AssertRecorder::All().empty());
}

TEST_F(LinkedListTest, EmptyListLoopRunsZeroTimes) {
  LIST_LINK Head;
  EXPECT_EQ(InitEmptyList(&Head), &Head);
  EXPECT_TRUE(IsListEmpty(&Head));
  LIST_LINK *First = GetFirstNode(&Head);
  EXPECT_EQ(First, &Head);
  EXPECT_TRUE(NodeIsListHead(&Head, First));

  static LIST_LINK Static = INITIALIZE_LIST_HEAD_VARIABLE(Static);
  EXPECT_TRUE(IsListEmpty(&Static));
  EXPECT_TRUE(AssertRecorder::All().empty());
}

TEST_F(LinkedListTest, InsertWalkAndUnlink) {
  LIST_LINK Head;
  std::vector<LIST_LINK> Links(4);
  InitEmptyList(&Head);
  EXPECT_EQ(LinkAtListBack(&Head, &Links[1]), &Head);
  EXPECT_EQ(LinkAtListFront(&Head, &Links[0]), &Head);
  LinkAtListBack(&Head, &Links[2]);
  LinkAtListBack(&Head, &Links[3]);
  EXPECT_EQ(Order(Head, Links), (std::vector<int>{0, 1, 2, 3}));

  std::vector<int> Walked;
  for (LIST_LINK *Link = GetFirstNode(&Head); !NodeIsListHead(&Head, Link); Link = GetNodeAfter(&Head, Link)) {
    Walked.push_back(static_cast<int>(Link - Links.data()));
  }
  EXPECT_EQ(Walked, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(GetNodeBefore(&Head, &Links[0]), &Head);
  EXPECT_EQ(GetNodeBefore(&Head, &Head), &Links[3]);

  EXPECT_EQ(UnlinkListEntry(&Links[1]), &Links[2]);
  EXPECT_EQ(UnlinkListEntry(&Links[3]), &Head);
  EXPECT_EQ(Order(Head, Links), (std::vector<int>{0, 2}));
  EXPECT_TRUE(AssertRecorder::All().empty());

  // An entry that is in no list (its links point to itself).
  LIST_LINK Alone;
  InitEmptyList(&Alone);
  EXPECT_EQ(UnlinkListEntry(&Alone), &Alone);
  EXPECT_EQ(AssertRecorder::Texts(), Texts{"!IsListEmpty (Entry)"});
  EXPECT_EQ(Order(Head, Links), (std::vector<int>{0, 2}));
}

TEST_F(LinkedListTest, ExchangeEveryArrangement) {
  struct Case {
    int First;
    int Second;
    std::vector<int> Result;
  };
  const Case Cases[] = {
      {1, 2, {0, 2, 1, 3, 4}},  // neighbours, first before second
      {2, 1, {0, 2, 1, 3, 4}},  // neighbours, second before first
      {0, 4, {4, 1, 2, 3, 0}},  // the ends
      {4, 0, {4, 1, 2, 3, 0}},
      {1, 3, {0, 3, 2, 1, 4}},  // apart
      {3, 1, {0, 3, 2, 1, 4}},
      {2, 2, {0, 1, 2, 3, 4}},  // one entry
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.First << " <-> " << C.Second);
    AssertRecorder::Clear();
    LIST_LINK Head;
    std::vector<LIST_LINK> Links(5);
    InitEmptyList(&Head);
    for (auto &Link : Links) {
      LinkAtListBack(&Head, &Link);
    }
    EXPECT_EQ(ExchangeListNodes(&Links[C.First], &Links[C.Second]), &Links[C.Second]);
    EXPECT_EQ(Order(Head, Links), C.Result);
    EXPECT_TRUE(InternalBaseLibIsListValid(&Head));
    EXPECT_TRUE(AssertRecorder::All().empty());
  }

  // Two members: each is the neighbour of the other on both sides.
  LIST_LINK Head;
  std::vector<LIST_LINK> Pair(2);
  InitEmptyList(&Head);
  LinkAtListBack(&Head, &Pair[0]);
  LinkAtListBack(&Head, &Pair[1]);
  ExchangeListNodes(&Pair[1], &Pair[0]);
  EXPECT_EQ(Order(Head, Pair), (std::vector<int>{1, 0}));
}

}  // namespace
