// Pool and pages, with a record of every allocation.
//
// Pool comes straight from the C library's malloc, one block per allocation
// and exactly the size asked for, so the address sanitizer sees an overflow
// of a pool buffer. Pages are real host pages:
//   AllocateAnyPages    aligned_alloc (again visible to the sanitizer)
//   AllocateMaxAddress  aligned_alloc if it lands low enough, else carved
//                       from the conventional range, else a 32-bit mapping
//   AllocateAddress     carved from the conventional range when it lies
//                       there, else a fixed mapping that must not replace
//                       anything already mapped
#include "CoreInternal.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace Host {
namespace Core {
namespace {

enum class Backing : UINT8 { Pool, Heap, Mapped, Carved };

struct AllocationRecord {
  UINTN Bytes;
  UINT32 Type;
  Backing How;
  UINT64 Serial;
};

// More than the host would give a firmware image in one piece.
#if defined(MDE_CPU_X64)
constexpr UINT64 kLargestAllocation = 4ULL << 30;
constexpr UINTN kConventionalBytes = 64u << 20;
#else
constexpr UINT64 kLargestAllocation = 1ULL << 30;
constexpr UINTN kConventionalBytes = 16u << 20;
#endif

// The live allocations by address: an open-addressed table with linear
// probing, since every pool allocation and free of every image goes through
// it (a script line makes dozens) and a node-based map spends more on its
// own nodes than the allocation it records. Iteration order is the table's.
class LiveRecords {
 public:
  using Entry = std::pair<UINTN, AllocationRecord>;

  class iterator {
   public:
    iterator(LiveRecords *Table, size_t Index) : Table(Table), Index(Index) { Skip(); }
    Entry &operator*() const { return Table->Slots[Index]; }
    Entry *operator->() const { return &Table->Slots[Index]; }
    iterator &operator++() {
      Index++;
      Skip();
      return *this;
    }
    bool operator==(const iterator &Other) const { return Index == Other.Index; }
    bool operator!=(const iterator &Other) const { return Index != Other.Index; }

   private:
    friend class LiveRecords;
    void Skip() {
      while (Index < Table->Used.size() && !Table->Used[Index]) {
        Index++;
      }
    }
    LiveRecords *Table;
    size_t Index;
  };

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, Used.size()); }
  size_t size() const { return Count; }

  iterator find(UINTN Key) {
    if (Count == 0) {
      return end();
    }
    for (size_t I = Home(Key);; I = (I + 1) & Mask()) {
      if (!Used[I]) {
        return end();
      }
      if (Slots[I].first == Key) {
        return iterator(this, I);
      }
    }
  }

  AllocationRecord &operator[](UINTN Key) {
    if ((Count + 1) * 2 > Used.size()) {
      Grow();
    }
    size_t I = Home(Key);
    for (; Used[I]; I = (I + 1) & Mask()) {
      if (Slots[I].first == Key) {
        return Slots[I].second;
      }
    }
    Used[I] = 1;
    Slots[I] = {Key, AllocationRecord{}};
    Count++;
    return Slots[I].second;
  }

  // Backward-shift deletion: the entries after the hole that could live in
  // it move up, so a probe never meets a gap it should have passed.
  void erase(iterator It) {
    size_t Hole = It.Index;
    for (size_t Next = (Hole + 1) & Mask(); Used[Next]; Next = (Next + 1) & Mask()) {
      const size_t Want = Home(Slots[Next].first);
      const bool Stays = Hole <= Next ? (Hole < Want && Want <= Next) : (Hole < Want || Want <= Next);
      if (!Stays) {
        Slots[Hole] = Slots[Next];
        Hole = Next;
      }
    }
    Used[Hole] = 0;
    Count--;
  }

 private:
  size_t Mask() const { return Used.size() - 1; }
  size_t Home(UINTN Key) const {
    // Addresses are 16-byte aligned and close together: mix them all in.
    const UINT64 Mixed = (UINT64(Key) >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(Mixed >> (64 - Bits)) & Mask();
  }
  void Grow() {
    std::vector<Entry> OldSlots = std::move(Slots);
    std::vector<UINT8> OldUsed = std::move(Used);
    Bits = OldUsed.empty() ? 10 : Bits + 1;
    Slots.assign(size_t(1) << Bits, Entry{});
    Used.assign(size_t(1) << Bits, 0);
    Count = 0;
    for (size_t I = 0; I < OldUsed.size(); I++) {
      if (OldUsed[I]) {
        (*this)[OldSlots[I].first] = OldSlots[I].second;
      }
    }
  }

  std::vector<Entry> Slots;
  std::vector<UINT8> Used;
  size_t Count = 0;
  unsigned Bits = 0;
};

struct MemoryState {
  LiveRecords Live;  // by address
  UINT64 Count = 0;
  UINT64 BadFrees = 0;
  UINT64 FailCountdown = 0;
  UINTN MapKey = 1;
  UINTN ConventionalBase = 0;
  UINTN ConventionalBytes = 0;
  bool ConventionalTried = false;
};

MemoryState gMemory;

// Types a caller may allocate: the defined ones except free, persistent and
// unaccepted memory, plus the OEM and OS ranges at 0x70000000 and above.
bool MemoryTypeAllocatable(UINT32 Value) {
  if (Value >= EfiMaxMemoryType && Value < 0x70000000u) {
    return false;
  }
  return Value != EfiConventionalMemory && Value != EfiPersistentMemory &&
         Value != EfiUnacceptedMemoryType;
}

// The injected failure counts only requests that passed validation.
bool MemoryInjectedFailure() {
  if (gMemory.FailCountdown == 0) {
    return false;
  }
  return --gMemory.FailCountdown == 0;
}

void MemoryRecord(void *Address, UINTN Bytes, UINT32 Type, Backing How) {
  gMemory.Count++;
  gMemory.Live[reinterpret_cast<UINTN>(Address)] = {Bytes, Type, How, gMemory.Count};
  gMemory.MapKey++;
}

void ConventionalEnsure() {
  if (gMemory.ConventionalTried) {
    return;
  }
  gMemory.ConventionalTried = true;
  int Flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  void *Base = MAP_FAILED;
#if defined(MAP_32BIT) && defined(MDE_CPU_X64)
  // Low memory first, so AllocateMaxAddress below 4 GiB can be served.
  Base = mmap(nullptr, kConventionalBytes, PROT_NONE, Flags | MAP_32BIT, -1, 0);
#endif
  if (Base == MAP_FAILED) {
    Base = mmap(nullptr, kConventionalBytes, PROT_NONE, Flags, -1, 0);
  }
  if (Base != MAP_FAILED) {
    gMemory.ConventionalBase = reinterpret_cast<UINTN>(Base);
    gMemory.ConventionalBytes = kConventionalBytes;
  }
}

bool InConventional(UINT64 Start, UINT64 Bytes) {
  UINT64 Base = gMemory.ConventionalBase;
  return gMemory.ConventionalBytes != 0 && Start >= Base &&
         Start - Base <= gMemory.ConventionalBytes &&
         Bytes <= gMemory.ConventionalBytes - (Start - Base);
}

bool OverlapsConventional(UINT64 Start, UINT64 Bytes) {
  UINT64 Base = gMemory.ConventionalBase;
  UINT64 End = Base + gMemory.ConventionalBytes;
  return gMemory.ConventionalBytes != 0 && Start < End && Start + Bytes > Base;
}

// Carved ranges, sorted by address.
std::vector<std::pair<UINT64, UINT64>> ConventionalCarved() {
  std::vector<std::pair<UINT64, UINT64>> Carved;
  for (const auto &[Address, Record] : gMemory.Live) {
    if (Record.How == Backing::Carved) {
      Carved.emplace_back(Address, Record.Bytes);
    }
  }
  std::sort(Carved.begin(), Carved.end());
  return Carved;
}

bool ConventionalIsFree(UINT64 Start, UINT64 Bytes) {
  for (const auto &[Address, Size] : ConventionalCarved()) {
    if (Start < Address + Size && Address < Start + Bytes) {
      return false;
    }
  }
  return true;
}

void *ConventionalCarve(UINT64 Start, UINT64 Bytes) {
  void *Address = mmap(reinterpret_cast<void *>(static_cast<UINTN>(Start)), Bytes,
                       PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  return Address == MAP_FAILED ? nullptr : Address;
}

// The highest free stretch of the conventional range that ends at or below
// LastByte.
bool ConventionalFindBelow(UINT64 LastByte, UINT64 Bytes, UINT64 &Start) {
  if (gMemory.ConventionalBytes == 0) {
    return false;
  }
  UINT64 Base = gMemory.ConventionalBase;
  UINT64 GapEnd = Base + gMemory.ConventionalBytes;
  auto Carved = ConventionalCarved();
  // Walk the gaps from the top.
  for (size_t I = Carved.size() + 1; I-- > 0;) {
    UINT64 GapStart = I == 0 ? Base : Carved[I - 1].first + Carved[I - 1].second;
    UINT64 Top = GapEnd;
    if (LastByte < MAX_UINT64 && LastByte + 1 < Top) {
      Top = (LastByte + 1) & ~static_cast<UINT64>(EFI_PAGE_MASK);
    }
    if (Top >= GapStart && Top - GapStart >= Bytes) {
      Start = Top - Bytes;
      return true;
    }
    if (I > 0) {
      GapEnd = Carved[I - 1].first;
    }
  }
  return false;
}

void MemoryRelease(UINTN Address, const AllocationRecord &Record) {
  void *Pointer = reinterpret_cast<void *>(Address);
  switch (Record.How) {
    case Backing::Pool:
    case Backing::Heap:
      std::free(Pointer);
      break;
    case Backing::Mapped:
      munmap(Pointer, Record.Bytes);
      break;
    case Backing::Carved:
      // Back to reserved and inaccessible.
      mmap(Pointer, Record.Bytes, PROT_NONE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
      break;
  }
}

EFI_STATUS PagesAllocateAny(UINT64 Bytes, void *&Address, Backing &How) {
  Address = std::aligned_alloc(EFI_PAGE_SIZE, static_cast<size_t>(Bytes));
  How = Backing::Heap;
  return Address == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS PagesAllocateBelow(UINT64 LastByte, UINT64 Bytes, void *&Address, Backing &How) {
  if (LastByte < Bytes - 1) {
    return EFI_NOT_FOUND;
  }
  if (PagesAllocateAny(Bytes, Address, How) == EFI_SUCCESS) {
    if (reinterpret_cast<UINTN>(Address) + (Bytes - 1) <= LastByte) {
      return EFI_SUCCESS;
    }
    std::free(Address);
  }
  ConventionalEnsure();
  UINT64 Start = 0;
  if (ConventionalFindBelow(LastByte, Bytes, Start) &&
      (Address = ConventionalCarve(Start, Bytes))) {
    How = Backing::Carved;
    return EFI_SUCCESS;
  }
#if defined(MAP_32BIT) && defined(MDE_CPU_X64)
  void *Low =
      mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (Low != MAP_FAILED) {
    if (reinterpret_cast<UINTN>(Low) + (Bytes - 1) <= LastByte) {
      Address = Low;
      How = Backing::Mapped;
      return EFI_SUCCESS;
    }
    munmap(Low, Bytes);
  }
#endif
  return EFI_NOT_FOUND;
}

EFI_STATUS PagesAllocateAt(UINT64 Start, UINT64 Bytes, void *&Address, Backing &How) {
  if (Start > MAX_ADDRESS || Bytes - 1 > MAX_ADDRESS - Start) {
    return EFI_NOT_FOUND;
  }
  ConventionalEnsure();
  if (InConventional(Start, Bytes)) {
    if (!ConventionalIsFree(Start, Bytes) || !(Address = ConventionalCarve(Start, Bytes))) {
      return EFI_NOT_FOUND;
    }
    How = Backing::Carved;
    return EFI_SUCCESS;
  }
  if (OverlapsConventional(Start, Bytes)) {
    return EFI_NOT_FOUND;
  }
  void *Wanted = reinterpret_cast<void *>(static_cast<UINTN>(Start));
  void *Got = mmap(Wanted, Bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (Got == MAP_FAILED) {
    return EFI_NOT_FOUND;
  }
  // A kernel that does not know the flag treats the address as a hint.
  if (Got != Wanted) {
    munmap(Got, Bytes);
    return EFI_NOT_FOUND;
  }
  Address = Got;
  How = Backing::Mapped;
  return EFI_SUCCESS;
}

}  // namespace

UINTN MemoryMapKey() { return gMemory.MapKey; }

std::vector<MemoryRange> MemoryLiveRanges() {
  std::vector<MemoryRange> Ranges;
  Ranges.reserve(gMemory.Live.size());
  for (const auto &[Address, Record] : gMemory.Live) {
    Ranges.push_back({Address, Record.Bytes, Record.Type, Record.How != Backing::Pool});
  }
  return Ranges;
}

void MemoryConventionalRange(UINT64 &Start, UINT64 &Bytes) {
  ConventionalEnsure();
  Start = gMemory.ConventionalBase;
  Bytes = gMemory.ConventionalBytes;
}

void MemoryReset() {
  for (const auto &[Address, Record] : gMemory.Live) {
    if (Record.How != Backing::Carved) {
      MemoryRelease(Address, Record);
    }
  }
  // Carved pages go with the whole reservation.
  if (gMemory.ConventionalBytes != 0) {
    munmap(reinterpret_cast<void *>(gMemory.ConventionalBase), gMemory.ConventionalBytes);
  }
  gMemory = MemoryState();
}

}  // namespace Core

namespace Memory {

std::vector<Allocation> Outstanding() {
  std::vector<Allocation> List;
  for (const auto &[Address, Record] : Core::gMemory.Live) {
    Allocation Entry{reinterpret_cast<void *>(Address), Record.Bytes, EfiReservedMemoryType,
                     Record.How != Core::Backing::Pool, Record.Serial};
    std::memcpy(&Entry.Type, &Record.Type, sizeof(Entry.Type));
    List.push_back(Entry);
  }
  std::sort(List.begin(), List.end(),
            [](const Allocation &A, const Allocation &B) { return A.Serial < B.Serial; });
  return List;
}

UINT64 AllocationCount() { return Core::gMemory.Count; }
UINT64 BadFreeCount() { return Core::gMemory.BadFrees; }
void FailAllocation(UINT64 Nth) { Core::gMemory.FailCountdown = Nth; }

}  // namespace Memory

namespace Bs {

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  UINT32 Type = Core::EnumBits(PoolType);
  if (!Core::MemoryTypeAllocatable(Type) || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Size > Core::kLargestAllocation || Core::MemoryInjectedFailure()) {
    return EFI_OUT_OF_RESOURCES;
  }
  void *Block = std::malloc(Size);
  if (Block == nullptr && Size == 0) {
    Block = std::malloc(1);
  }
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Core::MemoryRecord(Block, Size, Type, Core::Backing::Pool);
  *Buffer = Block;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  auto It = Core::gMemory.Live.find(reinterpret_cast<UINTN>(Buffer));
  if (Buffer == nullptr || It == Core::gMemory.Live.end() ||
      It->second.How != Core::Backing::Pool) {
    Core::gMemory.BadFrees++;
    return EFI_INVALID_PARAMETER;
  }
  Core::MemoryRelease(It->first, It->second);
  Core::gMemory.Live.erase(It);
  Core::gMemory.MapKey++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS *Memory) {
  UINT32 How = Core::EnumBits(Type);
  UINT32 Kind = Core::EnumBits(MemoryType);
  if (How >= MaxAllocateType || !Core::MemoryTypeAllocatable(Kind) || Memory == nullptr ||
      Pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (How == AllocateAddress && (*Memory & EFI_PAGE_MASK) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Pages > Core::kLargestAllocation / EFI_PAGE_SIZE || Core::MemoryInjectedFailure()) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT64 Bytes = static_cast<UINT64>(Pages) * EFI_PAGE_SIZE;
  void *Address = nullptr;
  Core::Backing Backing = Core::Backing::Heap;
  EFI_STATUS Status;
  switch (How) {
    case AllocateAnyPages:
      Status = Core::PagesAllocateAny(Bytes, Address, Backing);
      break;
    case AllocateMaxAddress:
      Status = Core::PagesAllocateBelow(*Memory, Bytes, Address, Backing);
      break;
    default:
      Status = Core::PagesAllocateAt(*Memory, Bytes, Address, Backing);
      break;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Core::MemoryRecord(Address, static_cast<UINTN>(Bytes), Kind, Backing);
  *Memory = reinterpret_cast<UINTN>(Address);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  if ((Memory & EFI_PAGE_MASK) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = Memory > MAX_ADDRESS ? Core::gMemory.Live.end()
                                 : Core::gMemory.Live.find(static_cast<UINTN>(Memory));
  if (It == Core::gMemory.Live.end() || It->second.How == Core::Backing::Pool) {
    Core::gMemory.BadFrees++;
    return EFI_NOT_FOUND;
  }
  if (Pages != It->second.Bytes / EFI_PAGE_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  Core::MemoryRelease(It->first, It->second);
  Core::gMemory.Live.erase(It);
  Core::gMemory.MapKey++;
  return EFI_SUCCESS;
}

}  // namespace Bs
}  // namespace Host
