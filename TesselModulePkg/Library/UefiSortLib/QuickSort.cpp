// In-place quick sort over fixed-size elements.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/SortLib.h>

namespace {

VOID *ElementAt(VOID *Buffer, UINTN Index, UINTN ElementSize) {
  return (UINT8 *)Buffer + Index * ElementSize;
}

void Exchange(VOID *First, VOID *Second, UINTN ElementSize, VOID *Scratch) {
  MemCopy(Scratch, First, ElementSize);
  MemCopy(First, Second, ElementSize);
  MemCopy(Second, Scratch, ElementSize);
}

// Whether the elements already stand in order. Partitioning such a range
// around its last element (its maximum) moves nothing, at every level, so
// the answer for it is known without the quadratic work that sorted input
// costs a last-element pivot.
bool InOrder(VOID *Buffer, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction) {
  for (UINTN Index = 1; Index < Count; Index++) {
    if (CompareFunction(ElementAt(Buffer, Index - 1, ElementSize), ElementAt(Buffer, Index, ElementSize)) > 0) {
      return false;
    }
  }
  return true;
}

// Places the last element (the pivot) where it belongs, with every element
// that compares at or below it in front, and returns its index.
UINTN Partition(VOID *Buffer, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction, VOID *Scratch) {
  VOID *Pivot = ElementAt(Buffer, Count - 1, ElementSize);
  UINTN Front = 0;
  for (UINTN Index = 0; Index < Count - 1; Index++) {
    VOID *Element = ElementAt(Buffer, Index, ElementSize);
    if (CompareFunction(Element, Pivot) <= 0) {
      if (Index != Front) {
        Exchange(ElementAt(Buffer, Front, ElementSize), Element, ElementSize, Scratch);
      }
      Front++;
    }
  }
  if (Front != Count - 1) {
    Exchange(ElementAt(Buffer, Front, ElementSize), Pivot, ElementSize, Scratch);
  }
  return Front;
}

void SortRange(VOID *Buffer, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction, VOID *Scratch) {
  // The two parts of a partition are sorted independently of each other, so
  // taking the smaller one by recursion and the larger by the loop gives the
  // same result as any other order, with at most log2(Count) frames.
  while (Count >= 2) {
    if (InOrder(Buffer, Count, ElementSize, CompareFunction)) {
      return;
    }
    UINTN PivotIndex = Partition(Buffer, Count, ElementSize, CompareFunction, Scratch);
    UINTN FrontCount = PivotIndex;
    UINTN BackCount = Count - PivotIndex - 1;
    VOID *Back = ElementAt(Buffer, PivotIndex + 1, ElementSize);
    if (FrontCount <= BackCount) {
      SortRange(Buffer, FrontCount, ElementSize, CompareFunction, Scratch);
      Buffer = Back;
      Count = BackCount;
    } else {
      SortRange(Back, BackCount, ElementSize, CompareFunction, Scratch);
      Count = FrontCount;
    }
  }
}

}  // namespace

VOID QuickSortRange(VOID *BufferToSort, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction,
                    VOID *Buffer) {
  ASSERT(BufferToSort != ((void *) 0));
  ASSERT(CompareFunction != ((void *) 0));
  ASSERT(Buffer != ((void *) 0));
  if (BufferToSort == NULL || CompareFunction == NULL || Buffer == NULL || ElementSize == 0) {
    return;
  }
  SortRange(BufferToSort, Count, ElementSize, CompareFunction, Buffer);
}
