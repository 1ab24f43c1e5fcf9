// The sort against a model of its partition scheme (the order of equal
// elements included), and its stack depth on input that degrades a
// last-element pivot.
#include <gtest/gtest.h>

#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Library/SortLib.h>

#include <pthread.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

struct Record {
  UINT32 Key;
  UINT32 Id;  // tells equal keys apart; not compared
};
static_assert(sizeof(Record) == 8);

UINT64 gCompares = 0;

INTN EFIAPI CompareKeys(const VOID *Buffer1, const VOID *Buffer2) {
  gCompares++;
  UINT32 Key1 = static_cast<const Record *>(Buffer1)->Key;
  UINT32 Key2 = static_cast<const Record *>(Buffer2)->Key;
  return Key1 < Key2 ? -1 : (Key1 > Key2 ? 1 : 0);
}

INTN EFIAPI CompareInts(const VOID *Buffer1, const VOID *Buffer2) {
  gCompares++;
  INT32 A = *static_cast<const INT32 *>(Buffer1);
  INT32 B = *static_cast<const INT32 *>(Buffer2);
  return A < B ? -1 : (A > B ? 1 : 0);
}

// The scheme as first described: pivot last, elements at or below it
// swapped to the front in turn, the pivot put after them, the front part
// sorted by recursion and the back part by the loop.
void ModelSort(Record *Items, size_t Count) {
  while (Count >= 2) {
    Record &Pivot = Items[Count - 1];
    size_t Front = 0;
    for (size_t I = 0; I + 1 < Count; I++) {
      if (Items[I].Key <= Pivot.Key) {
        std::swap(Items[I], Items[Front]);
        Front++;
      }
    }
    std::swap(Items[Front], Items[Count - 1]);
    if (Front >= 2) {
      ModelSort(Items, Front);
    }
    Items += Front + 1;
    Count -= Front + 1;
  }
}

class QuickSortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    gCompares = 0;
  }
  void TearDown() override { Host::ResetPlatform(); }
};

TEST_F(QuickSortTest, SmallArrays) {
  Record Scratch;
  Record One = {5, 0};
  QuickSortRange(&One, 0, sizeof(Record), CompareKeys, &Scratch);
  QuickSortRange(&One, 1, sizeof(Record), CompareKeys, &Scratch);
  EXPECT_EQ(gCompares, 0u);
  EXPECT_EQ(One.Key, 5u);

  INT32 Values[] = {3, 1, 2, 1};
  INT32 IntScratch;
  QuickSortRange(Values, 4, sizeof(INT32), CompareInts, &IntScratch);
  EXPECT_EQ(std::vector<INT32>(Values, Values + 4), (std::vector<INT32>{1, 1, 2, 3}));
  EXPECT_TRUE(Host::Machine::Assertions().empty());
}

TEST_F(QuickSortTest, EqualElementsEndWhereThePartitionSchemePutsThem) {
  std::mt19937 Random(20261226);
  enum class Shape { Random, FewKeys, Sorted, Reversed, OrganPipe, AllEqual, SortedThenOne };
  for (Shape S : {Shape::Random, Shape::FewKeys, Shape::Sorted, Shape::Reversed, Shape::OrganPipe,
                  Shape::AllEqual, Shape::SortedThenOne}) {
    for (size_t Count : {2u, 3u, 7u, 64u, 1000u, 3001u}) {
      SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(S) << ", " << Count << " elements");
      std::vector<Record> Items(Count);
      for (size_t I = 0; I < Count; I++) {
        UINT32 Key = 0;
        switch (S) {
          case Shape::Random: Key = Random() % 100000; break;
          case Shape::FewKeys: Key = Random() % 4; break;
          case Shape::Sorted: Key = static_cast<UINT32>(I / 3); break;
          case Shape::Reversed: Key = static_cast<UINT32>((Count - I) / 2); break;
          case Shape::OrganPipe: Key = static_cast<UINT32>(I < Count / 2 ? I : Count - I); break;
          case Shape::AllEqual: Key = 9; break;
          case Shape::SortedThenOne: Key = I + 1 == Count ? 0 : static_cast<UINT32>(I); break;
        }
        Items[I] = {Key, static_cast<UINT32>(I)};
      }
      std::vector<Record> Expected = Items;
      ModelSort(Expected.data(), Expected.size());

      Record Scratch;
      QuickSortRange(Items.data(), Items.size(), sizeof(Record), CompareKeys, &Scratch);
      ASSERT_EQ(std::memcmp(Items.data(), Expected.data(), Count * sizeof(Record)), 0);
    }
  }
}

// Runs Body on a thread with a 128 KiB stack.
template <typename F>
void OnSmallStack(F Body) {
  pthread_attr_t Attributes;
  ASSERT_EQ(pthread_attr_init(&Attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&Attributes, 128 * 1024), 0);
  pthread_t Thread;
  auto Start = [](void *Argument) -> void * {
    (*static_cast<F *>(Argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&Thread, &Attributes, Start, &Body), 0);
  ASSERT_EQ(pthread_join(Thread, nullptr), 0);
  pthread_attr_destroy(&Attributes);
}

TEST_F(QuickSortTest, DegenerateInputSortsOnA128KiBStack) {
  // Sorted and all-equal input: each partition leaves all but the pivot in
  // front, so recursing into the front part would go as deep as the array
  // is long.
  const size_t kLong = 200000;
  std::vector<Record> Sorted(kLong), AllEqual(kLong);
  for (size_t I = 0; I < kLong; I++) {
    Sorted[I] = {static_cast<UINT32>(I / 2), static_cast<UINT32>(I)};
    AllEqual[I] = {7, static_cast<UINT32>(I)};
  }
  const std::vector<Record> SortedBefore = Sorted, AllEqualBefore = AllEqual;

  // Reversed input has no shortcut: every round partitions. The size keeps
  // the quadratic work small while a front-first recursion would still need
  // thousands of frames.
  const size_t kReversed = 10000;
  std::vector<Record> Reversed(kReversed);
  for (size_t I = 0; I < kReversed; I++) {
    Reversed[I] = {static_cast<UINT32>(kReversed - I), static_cast<UINT32>(I)};
  }

  OnSmallStack([&] {
    Record Scratch;
    QuickSortRange(Sorted.data(), Sorted.size(), sizeof(Record), CompareKeys, &Scratch);
    QuickSortRange(AllEqual.data(), AllEqual.size(), sizeof(Record), CompareKeys, &Scratch);
    QuickSortRange(Reversed.data(), Reversed.size(), sizeof(Record), CompareKeys, &Scratch);
  });

  // The scheme moves nothing in ordered input, equal keys included.
  EXPECT_EQ(std::memcmp(Sorted.data(), SortedBefore.data(), kLong * sizeof(Record)), 0);
  EXPECT_EQ(std::memcmp(AllEqual.data(), AllEqualBefore.data(), kLong * sizeof(Record)), 0);
  for (size_t I = 0; I < kReversed; I++) {
    ASSERT_EQ(Reversed[I].Key, I + 1);
  }
}

TEST_F(QuickSortTest, MissingArgumentsAssertAndSortNothing) {
  INT32 Values[] = {2, 1};
  INT32 Scratch;
  QuickSortRange(Values, 2, sizeof(INT32), CompareInts, nullptr);
  QuickSortRange(Values, 2, sizeof(INT32), nullptr, &Scratch);
  QuickSortRange(nullptr, 2, sizeof(INT32), CompareInts, &Scratch);
  QuickSortRange(Values, 2, 0, CompareInts, &Scratch);
  EXPECT_EQ(Values[0], 2);
  EXPECT_EQ(gCompares, 0u);
  std::vector<std::string> Texts;
  for (std::string Line : Host::Machine::Assertions()) {
    Line.erase(Line.find_last_not_of("\r\n") + 1);
    Texts.push_back(Line.substr(Line.find("): ") + 3));
  }
  EXPECT_EQ(Texts, (std::vector<std::string>{"Buffer != ((void *) 0)", "CompareFunction != ((void *) 0)",
                                             "BufferToSort != ((void *) 0)"}));
}

}  // namespace
