// Pool, pages and the memory map, with the bookkeeping tests rely on to show
// leaks and bad frees.
#include <Host/Core.h>
#include <Host/Platform.h>
#include <Host/Services.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Host;

// The reset before each test starts the records afresh, which the exact serials and counts below
// depend on. Several tests leave allocations outstanding and rely on the reset in TearDown.
class CoreMemory : public ::testing::Test {
 protected:
  void SetUp() override { Core::Reset(); }
  void TearDown() override { Core::Reset(); }

  // Reads the map in two calls: the first, with no buffer, fails but reports the size needed, and
  // the second fills the buffer. The key handed out belongs to the second call. The result is
  // indexed as an array, so the reported descriptor size must equal sizeof(EFI_MEMORY_DESCRIPTOR).
  static std::vector<EFI_MEMORY_DESCRIPTOR> Map(UINTN *Key = nullptr) {
    UINTN Size = 0;
    UINTN MapKey = 0;
    UINTN DescriptorSize = 0;
    UINT32 Version = 0;
    EXPECT_EQ(Bs::GetMemoryMap(&Size, nullptr, &MapKey, &DescriptorSize, &Version),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
    EXPECT_EQ(Size % DescriptorSize, 0u);
    // Four spare entries leave room in case the map has grown since its size was asked for. Size
    // comes back as the bytes really used, and the resize below cuts the unused entries off.
    std::vector<EFI_MEMORY_DESCRIPTOR> Descriptors(Size / DescriptorSize + 4);
    Size = Descriptors.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
    EXPECT_EQ(Bs::GetMemoryMap(&Size, Descriptors.data(), &MapKey, &DescriptorSize, &Version),
              EFI_SUCCESS);
    EXPECT_EQ(Version, static_cast<UINT32>(EFI_MEMORY_DESCRIPTOR_VERSION));
    Descriptors.resize(Size / DescriptorSize);
    if (Key != nullptr) {
      *Key = MapKey;
    }
    return Descriptors;
  }

  // Returns a pointer into the given vector, so the vector must outlive it and must not be resized
  // meanwhile. Null means that no descriptor covers the address.
  static const EFI_MEMORY_DESCRIPTOR *Covering(const std::vector<EFI_MEMORY_DESCRIPTOR> &Map,
                                               UINT64 Address) {
    for (const auto &D : Map) {
      // Subtracting after the first test avoids adding start and length, which could wrap at the
      // top of the address space. With a start of 0x1000 and two pages, 0x2FFF has offset 0x1FFF
      // and is inside, while 0x3000 has offset 0x2000 and is not.
      if (Address >= D.PhysicalStart &&
          Address - D.PhysicalStart < D.NumberOfPages * EFI_PAGE_SIZE) {
        return &D;
      }
    }
    return nullptr;
  }
};

TEST_F(CoreMemory, PoolAllocationsAreRecordedUntilFreed) {
  VOID *A = nullptr;
  VOID *B = nullptr;
  ASSERT_EQ(Bs::AllocatePool(EfiBootServicesData, 24, &A), EFI_SUCCESS);
  // A size of zero is a real allocation here: it gets an address of its own, a record and a
  // serial, and has to be freed.
  ASSERT_EQ(Bs::AllocatePool(EfiRuntimeServicesData, 0, &B), EFI_SUCCESS);
  EXPECT_NE(A, B);

  auto Live = Memory::Outstanding();
  ASSERT_EQ(Live.size(), 2u);
  EXPECT_EQ(Live[0].Address, A);
  EXPECT_EQ(Live[0].Size, 24u);
  EXPECT_EQ(Live[0].Type, EfiBootServicesData);
  EXPECT_FALSE(Live[0].Pages);
  EXPECT_EQ(Live[0].Serial, 1u);
  EXPECT_EQ(Live[1].Serial, 2u);

  EXPECT_EQ(Bs::FreePool(A), EFI_SUCCESS);
  EXPECT_EQ(Bs::FreePool(B), EFI_SUCCESS);
  EXPECT_TRUE(Memory::Outstanding().empty());
  // The count is of allocations made, so freeing does not lower it.
  EXPECT_EQ(Memory::AllocationCount(), 2u);
  EXPECT_EQ(Memory::BadFreeCount(), 0u);
}

TEST_F(CoreMemory, PoolIsEightByteAligned) {
  std::vector<VOID *> Blocks;
  // Mostly odd sizes, so that blocks packed end to end would lose their alignment. All of them
  // stay allocated until the end, so one aligned block cannot be reused for every size.
  for (UINTN Size : {1u, 3u, 7u, 9u, 15u, 33u, 100u, 4097u}) {
    VOID *Block = nullptr;
    ASSERT_EQ(Bs::AllocatePool(EfiLoaderData, Size, &Block), EFI_SUCCESS);
    EXPECT_EQ(reinterpret_cast<UINTN>(Block) % 8, 0u) << Size;
    Blocks.push_back(Block);
  }
  for (VOID *Block : Blocks) {
    Bs::FreePool(Block);
  }
}

TEST_F(CoreMemory, MemoryTypesOutsideTheAllocatableRangesAreRefused) {
  struct Case {
    UINT32 Type;
    EFI_STATUS Pool;
  };
  // The rows sit on the edges of the permitted ranges: the ordinary types pass, conventional
  // memory and the types from EfiPersistentMemory up to 0x6FFFFFFF that are tried here fail, and
  // everything tried from 0x70000000 passes.
  const Case Cases[] = {
      {EfiReservedMemoryType, EFI_SUCCESS},
      {EfiLoaderData, EFI_SUCCESS},
      {EfiACPIMemoryNVS, EFI_SUCCESS},
      {EfiConventionalMemory, EFI_INVALID_PARAMETER},
      {EfiPersistentMemory, EFI_INVALID_PARAMETER},
      {EfiUnacceptedMemoryType, EFI_INVALID_PARAMETER},
      {EfiMaxMemoryType, EFI_INVALID_PARAMETER},
      {0x6FFFFFFF, EFI_INVALID_PARAMETER},
      {0x70000000, EFI_SUCCESS},
      {0x80000000, EFI_SUCCESS},
      {0xFFFFFFFF, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    VOID *Block = nullptr;
    EXPECT_EQ(Bs::AllocatePool(static_cast<EFI_MEMORY_TYPE>(C.Type), 16, &Block), C.Pool)
        << std::hex << C.Type;
    EFI_PHYSICAL_ADDRESS Pages = 0;
    // Pages follow the same rule as pool, so the Pool column serves as the expected status for
    // both.
    EXPECT_EQ(Bs::AllocatePages(AllocateAnyPages, static_cast<EFI_MEMORY_TYPE>(C.Type), 1, &Pages),
              C.Pool)
        << std::hex << C.Type;
    if (C.Pool == EFI_SUCCESS) {
      EXPECT_EQ(Bs::FreePool(Block), EFI_SUCCESS);
      EXPECT_EQ(Bs::FreePages(Pages, 1), EFI_SUCCESS);
    }
  }
  EXPECT_EQ(Bs::AllocatePool(EfiBootServicesData, 16, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Memory::Outstanding().empty());
}

TEST_F(CoreMemory, BadFreesAreRefusedAndCounted) {
  VOID *Block = nullptr;
  ASSERT_EQ(Bs::AllocatePool(EfiBootServicesData, 8, &Block), EFI_SUCCESS);
  ASSERT_EQ(Bs::FreePool(Block), EFI_SUCCESS);
  int OnStack = 0;
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(Bs::AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Pages), EFI_SUCCESS);

  EXPECT_EQ(Bs::FreePool(Block), EFI_INVALID_PARAMETER);  // twice
  EXPECT_EQ(Bs::FreePool(&OnStack), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs::FreePool(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs::FreePool(reinterpret_cast<VOID *>(static_cast<UINTN>(Pages))),
            EFI_INVALID_PARAMETER);  // pages are not pool
  // Each of the four refusals above counted, the null pointer included.
  EXPECT_EQ(Memory::BadFreeCount(), 4u);

  // A page-aligned address inside no allocation is reported as not found, whereas a misaligned
  // address or a wrong page count is an invalid parameter.
  EXPECT_EQ(Bs::FreePages(Pages + EFI_PAGE_SIZE, 1), EFI_NOT_FOUND);
  EXPECT_EQ(Memory::BadFreeCount(), 5u);
  EXPECT_EQ(Bs::FreePages(Pages + 8, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs::FreePages(Pages, 2), EFI_INVALID_PARAMETER);
  // The refused attempts left the allocation whole, so the correct call still frees it.
  EXPECT_EQ(Bs::FreePages(Pages, 1), EFI_SUCCESS);
  EXPECT_EQ(Bs::FreePages(Pages, 1), EFI_NOT_FOUND);
  // Three calls were refused since the count stood at 5, yet it rose by one only, so not every
  // refused FreePages is counted.
  EXPECT_EQ(Memory::BadFreeCount(), 6u);
}

TEST_F(CoreMemory, TheNthAllocationFailsAndOnlyThatOne) {
  // Pool and pages share one countdown: the pool block is the first allocation, the page the
  // second, and the pool request after them is the third and fails.
  Memory::FailAllocation(3);
  VOID *Block = nullptr;
  EFI_PHYSICAL_ADDRESS Pages = 0;
  // Refused requests are not allocations and do not move the count.
  EXPECT_EQ(Bs::AllocatePool(EfiMaxMemoryType, 8, &Block), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Bs::AllocatePool(EfiBootServicesData, 8, &Block), EFI_SUCCESS);
  ASSERT_EQ(Bs::AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Pages), EFI_SUCCESS);
  VOID *Failed = nullptr;
  EXPECT_EQ(Bs::AllocatePool(EfiBootServicesData, 8, &Failed), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Failed, nullptr);
  VOID *After = nullptr;
  EXPECT_EQ(Bs::AllocatePool(EfiBootServicesData, 8, &After), EFI_SUCCESS);
  // Two allocations before the failure and one after it make three; the failed one is not
  // included.
  EXPECT_EQ(Memory::AllocationCount(), 3u);

  // The number counts from this call and not from the reset, so 1 hits the very next allocation
  // although three have already succeeded.
  Memory::FailAllocation(1);
  EXPECT_EQ(Bs::AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Pages),
            EFI_OUT_OF_RESOURCES);
  Memory::FailAllocation(2);
  Memory::FailAllocation(0);  // cancelled
  VOID *More[2] = {};
  EXPECT_EQ(Bs::AllocatePool(EfiBootServicesData, 8, &More[0]), EFI_SUCCESS);
  EXPECT_EQ(Bs::AllocatePool(EfiBootServicesData, 8, &More[1]), EFI_SUCCESS);
  // One page allocation and four pool blocks: Block, After and the two in More. The failed
  // requests left no record, and a cancelled countdown let both of the last ones through.
  EXPECT_EQ(Memory::Outstanding().size(), 5u);
}

TEST_F(CoreMemory, ImpossibleSizesFailWithoutCrashing) {
  VOID *Block = nullptr;
  // Adding any header or rounding to the largest UINTN would wrap to a small number, so the size
  // has to be refused before such arithmetic can yield a tiny block.
  EXPECT_EQ(Bs::AllocatePool(EfiBootServicesData, MAX_UINTN, &Block), EFI_OUT_OF_RESOURCES);
  EFI_PHYSICAL_ADDRESS Pages = 0;
  EXPECT_EQ(Bs::AllocatePages(AllocateAnyPages, EfiBootServicesData, MAX_UINTN, &Pages),
            EFI_OUT_OF_RESOURCES);
  // Zero pages are refused, unlike a pool request of zero bytes, which succeeds.
  EXPECT_EQ(Bs::AllocatePages(AllocateAnyPages, EfiBootServicesData, 0, &Pages),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs::AllocatePages(MaxAllocateType, EfiBootServicesData, 1, &Pages),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs::AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Memory::Outstanding().empty());
}

TEST_F(CoreMemory, AnyPagesArePageAlignedWritableHostMemory) {
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(Bs::AllocatePages(AllocateAnyPages, EfiLoaderCode, 3, &Pages), EFI_SUCCESS);
  EXPECT_EQ(Pages & EFI_PAGE_MASK, 0u);
  auto *Bytes = reinterpret_cast<UINT8 *>(static_cast<UINTN>(Pages));
  // Writing the first and the last byte, at offsets 0 and 12287, shows that the returned address
  // is usable directly as a host pointer over all three pages.
  Bytes[0] = 1;
  Bytes[3 * EFI_PAGE_SIZE - 1] = 2;
  auto Live = Memory::Outstanding();
  ASSERT_EQ(Live.size(), 1u);
  EXPECT_TRUE(Live[0].Pages);
  EXPECT_EQ(Live[0].Size, 3u * EFI_PAGE_SIZE);
  EXPECT_EQ(Bs::FreePages(Pages, 3), EFI_SUCCESS);
}

TEST_F(CoreMemory, AllocateAddressTakesFreeMemoryFromTheMap) {
  // The way loaders do it: find conventional memory in the map, claim it.
  const EFI_MEMORY_DESCRIPTOR *Free = nullptr;
  // Free will point into this vector, so it is kept in a variable of its own and not replaced by
  // the later maps.
  auto Before = Map();
  for (const auto &D : Before) {
    // Four pages let the claim sit in the middle: one page stays free below it, two are taken, and
    // at least one remains above.
    if (D.Type == EfiConventionalMemory && D.NumberOfPages >= 4) {
      Free = &D;
      break;
    }
  }
  ASSERT_NE(Free, nullptr);
  EFI_PHYSICAL_ADDRESS Wanted = Free->PhysicalStart + EFI_PAGE_SIZE;
  EFI_PHYSICAL_ADDRESS Address = Wanted;
  ASSERT_EQ(Bs::AllocatePages(AllocateAddress, EfiLoaderData, 2, &Address), EFI_SUCCESS);
  EXPECT_EQ(Address, Wanted);
  reinterpret_cast<UINT8 *>(static_cast<UINTN>(Address))[2 * EFI_PAGE_SIZE - 1] = 0xAA;

  // The second page of the claimed range: it is no start of an allocation, but it is taken all the
  // same and must be refused.
  EFI_PHYSICAL_ADDRESS Again = Wanted + EFI_PAGE_SIZE;
  EXPECT_EQ(Bs::AllocatePages(AllocateAddress, EfiLoaderData, 1, &Again), EFI_NOT_FOUND);

  auto During = Map();
  const EFI_MEMORY_DESCRIPTOR *Claimed = Covering(During, Wanted);
  ASSERT_NE(Claimed, nullptr);
  EXPECT_EQ(Claimed->Type, static_cast<UINT32>(EfiLoaderData));
  // The claim has a descriptor of exactly its own extent, so the free range has been split and the
  // page below is still conventional.
  EXPECT_EQ(Claimed->PhysicalStart, Wanted);
  EXPECT_EQ(Claimed->NumberOfPages, 2u);
  const EFI_MEMORY_DESCRIPTOR *Below = Covering(During, Wanted - 1);
  ASSERT_NE(Below, nullptr);
  EXPECT_EQ(Below->Type, static_cast<UINT32>(EfiConventionalMemory));

  ASSERT_EQ(Bs::FreePages(Address, 2), EFI_SUCCESS);
  auto After = Map();
  ASSERT_NE(Covering(After, Wanted), nullptr);
  EXPECT_EQ(Covering(After, Wanted)->Type, static_cast<UINT32>(EfiConventionalMemory));
  // Free again, it can be claimed again.
  Address = Wanted;
  EXPECT_EQ(Bs::AllocatePages(AllocateAddress, EfiLoaderData, 2, &Address), EFI_SUCCESS);
}

TEST_F(CoreMemory, AllocateAddressRefusesMemoryTheHostAlreadyUses) {
  VOID *Block = nullptr;
  ASSERT_EQ(Bs::AllocatePool(EfiBootServicesData, 64, &Block), EFI_SUCCESS);
  // Rounds the pool address down to the start of its page, since AllocateAddress wants an aligned
  // address. A block at 0x12345678 would give 0x12345000.
  EFI_PHYSICAL_ADDRESS InUse = reinterpret_cast<UINTN>(Block) & ~static_cast<UINTN>(EFI_PAGE_MASK);
  EXPECT_EQ(Bs::AllocatePages(AllocateAddress, EfiLoaderData, 1, &InUse), EFI_NOT_FOUND);
  // 0x100010 lies 16 bytes past a page boundary, and this is reported as an invalid parameter and
  // not as memory in use.
  EFI_PHYSICAL_ADDRESS Unaligned = 0x100010;
  EXPECT_EQ(Bs::AllocatePages(AllocateAddress, EfiLoaderData, 1, &Unaligned),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Memory::Outstanding().size(), 1u);
}

TEST_F(CoreMemory, AllocateMaxAddressStaysBelowTheLimit) {
  // Address goes in as the highest address allowed and comes back as the start of the allocation,
  // so it must be set again before each request.
  EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFF;
  ASSERT_EQ(Bs::AllocatePages(AllocateMaxAddress, EfiBootServicesData, 4, &Address), EFI_SUCCESS);
  // The limit applies to the last byte of the four pages, hence the 4 * EFI_PAGE_SIZE - 1, and not
  // just to their start.
  EXPECT_LE(Address + 4 * EFI_PAGE_SIZE - 1, 0xFFFFFFFFu);
  EXPECT_EQ(Address & EFI_PAGE_MASK, 0u);
  EXPECT_EQ(Bs::FreePages(Address, 4), EFI_SUCCESS);

  // The limit is 8191, so at most two pages could fit below it and a request for four cannot be
  // met.
  EFI_PHYSICAL_ADDRESS TooLow = 2 * EFI_PAGE_SIZE - 1;
  EXPECT_EQ(Bs::AllocatePages(AllocateMaxAddress, EfiBootServicesData, 4, &TooLow), EFI_NOT_FOUND);
}

TEST_F(CoreMemory, MemoryMapDescribesAllocationsInOrderWithoutOverlap) {
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(Bs::AllocatePages(AllocateAnyPages, EfiRuntimeServicesCode, 2, &Pages), EFI_SUCCESS);
  std::vector<VOID *> Blocks(20);
  for (size_t I = 0; I < Blocks.size(); I++) {
    // Blocks of 40 bytes are far smaller than a page, so blocks of both types may share one. A
    // descriptor gives a whole page a single type, which is why the check below accepts either
    // type for any block.
    ASSERT_EQ(Bs::AllocatePool(I % 2 ? EfiBootServicesData : EfiLoaderData, 40, &Blocks[I]),
              EFI_SUCCESS);
  }
  auto Descriptors = Map();
  for (size_t I = 1; I < Descriptors.size(); I++) {
    // Gaps between descriptors are allowed; only overlap or a wrong order fails.
    EXPECT_GE(Descriptors[I].PhysicalStart,
              Descriptors[I - 1].PhysicalStart + Descriptors[I - 1].NumberOfPages * EFI_PAGE_SIZE);
  }
  const EFI_MEMORY_DESCRIPTOR *Runtime = Covering(Descriptors, Pages);
  ASSERT_NE(Runtime, nullptr);
  EXPECT_EQ(Runtime->Type, static_cast<UINT32>(EfiRuntimeServicesCode));
  EXPECT_NE(Runtime->Attribute & EFI_MEMORY_RUNTIME, 0u);
  for (VOID *Block : Blocks) {
    const EFI_MEMORY_DESCRIPTOR *Pool = Covering(Descriptors, reinterpret_cast<UINTN>(Block));
    ASSERT_NE(Pool, nullptr);
    EXPECT_TRUE(Pool->Type == EfiLoaderData || Pool->Type == EfiBootServicesData);
  }
  UINT64 FreePages = 0;
  for (const auto &D : Descriptors) {
    if (D.Type == EfiConventionalMemory) {
      FreePages += D.NumberOfPages;
    }
  }
  EXPECT_GT(FreePages, 0u);
}

TEST_F(CoreMemory, MapKeyChangesWithEveryAllocationChange) {
  UINTN First = 0;
  UINTN Second = 0;
  Map(&First);
  Map(&Second);
  // Reading the map must not change the key, or a caller could never hold a current one.
  EXPECT_EQ(First, Second);
  VOID *Block = nullptr;
  ASSERT_EQ(Bs::AllocatePool(EfiBootServicesData, 8, &Block), EFI_SUCCESS);
  EXPECT_EQ(Core::MemoryMapKey(), First + 1);
  Bs::FreePool(Block);
  // The test asks only that freeing moves the key away from its value before the free, not which
  // value it takes.
  EXPECT_NE(Core::MemoryMapKey(), First + 1);
  UINTN Third = 0;
  Map(&Third);
  EXPECT_EQ(Third, Core::MemoryMapKey());
}

TEST_F(CoreMemory, GetMemoryMapChecksItsArguments) {
  UINTN Size = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  EXPECT_EQ(Bs::GetMemoryMap(nullptr, nullptr, &Key, &DescriptorSize, &Version),
            EFI_INVALID_PARAMETER);
  ASSERT_EQ(Bs::GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_GT(Size, 0u);
  // The size is now ample, so the refusal that follows is for the missing buffer and not for a
  // small one.
  Size += 10 * sizeof(EFI_MEMORY_DESCRIPTOR);
  EXPECT_EQ(Bs::GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version),
            EFI_INVALID_PARAMETER);
  std::vector<EFI_MEMORY_DESCRIPTOR> Buffer(Size / sizeof(EFI_MEMORY_DESCRIPTOR));
  // One byte too few for a single descriptor, and not a multiple of the descriptor size either.
  // The remainder of 0 checked below therefore shows that the needed size was written back.
  UINTN Small = sizeof(EFI_MEMORY_DESCRIPTOR) - 1;
  EXPECT_EQ(Bs::GetMemoryMap(&Small, Buffer.data(), &Key, &DescriptorSize, &Version),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Small % sizeof(EFI_MEMORY_DESCRIPTOR), 0u);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
TEST_F(CoreMemory, OverflowOfAPoolBufferIsCaughtBySanitizer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Index 13 is the first byte past a 13-byte block but still inside its 8-byte rounding, so it is
  // caught only if the sanitizer knows the exact size asked for. The volatile access keeps the
  // compiler from dropping the store.
  EXPECT_DEATH(
      {
        VOID *Block = nullptr;
        Bs::AllocatePool(EfiBootServicesData, 13, &Block);
        static_cast<volatile UINT8 *>(Block)[13] = 0;
      },
      "heap-buffer-overflow");
}
#endif
#endif

}  // namespace

namespace {

// A fixed map from a file: reported with its own stride and version in
// place of the live allocations, until the core is reset.
TEST(CoreFixedMemoryMap, ReportsTheFileWithItsStride) {
  // This test has no fixture, so it resets the core itself, here and again at the end; otherwise
  // the fixed map would stay in force for later tests.
  Host::Core::Reset();
  const std::string Path = ::testing::TempDir() + "fixed-map.txt";
  {
    std::FILE *File = std::fopen(Path.c_str(), "w");
    ASSERT_NE(File, nullptr);
    // Two settings and two descriptors, with numbers in decimal or hexadecimal. The second line
    // gives type 0x80000001, start 0x100000 and 4 pages, which are checked after the read.
    std::fputs("# a comment\nstride 48\nversion 2\n7 0x1000 0x9F 0xF\n0x80000001 0x100000 4 0\n", File);
    std::fclose(File);
  }
  std::string Problem;
  ASSERT_TRUE(Host::Core::LoadFixedMemoryMap(Path, Problem)) << Problem;
  UINTN Size = 0;
  UINTN Key = 0;
  UINTN Stride = 0;
  UINT32 Version = 0;
  ASSERT_EQ(Host::Bs::GetMemoryMap(&Size, nullptr, &Key, &Stride, &Version), EFI_BUFFER_TOO_SMALL);
  // Two descriptors at a stride of 48 bytes.
  EXPECT_EQ(Size, 96u);
  EXPECT_EQ(Stride, 48u);
  EXPECT_EQ(Version, 2u);
  // Filled with 0xEE so that a zero in the gap has to have been written by GetMemoryMap.
  std::vector<UINT8> Bytes(Size, 0xEE);
  ASSERT_EQ(Host::Bs::GetMemoryMap(&Size, (EFI_MEMORY_DESCRIPTOR *)Bytes.data(), &Key, &Stride, &Version),
            EFI_SUCCESS);
  EFI_MEMORY_DESCRIPTOR Second;
  // The second descriptor starts at the stride, byte 48, and not at sizeof(EFI_MEMORY_DESCRIPTOR),
  // so ordinary array indexing would read the wrong bytes.
  std::memcpy(&Second, Bytes.data() + 48, sizeof(Second));
  EXPECT_EQ(Second.Type, 0x80000001u);
  EXPECT_EQ(Second.PhysicalStart, 0x100000u);
  EXPECT_EQ(Second.NumberOfPages, 4u);
  EXPECT_EQ(Bytes[47], 0);  // the gap after a descriptor is zeros

  // Lines that are not a map change nothing.
  for (const char *Bad : {"7 0x1000 0x9F\n", "stride 8\n", "7 -1 1 0\n", "type 0 1 0\n", "0x100000000 0 1 0\n"}) {
    std::FILE *File = std::fopen(Path.c_str(), "w");
    // In turn: a descriptor with a field missing, a stride too small for a descriptor, a negative
    // start, a type that is not a number, and a type that does not fit in 32 bits.
    std::fputs(Bad, File);
    std::fclose(File);
    EXPECT_FALSE(Host::Core::LoadFixedMemoryMap(Path, Problem)) << Bad;
  }
  Size = 0;
  EXPECT_EQ(Host::Bs::GetMemoryMap(&Size, nullptr, &Key, &Stride, &Version), EFI_BUFFER_TOO_SMALL);
  // Still the 96 bytes of the first file, so a failed load keeps the map already in place.
  EXPECT_EQ(Size, 96u);
  Host::Core::Reset();
  Size = 0;
  // The status is not checked because only the stride matters here: back at the size of a real
  // descriptor, it shows that the live map is reported again.
  Host::Bs::GetMemoryMap(&Size, nullptr, &Key, &Stride, &Version);
  EXPECT_EQ(Stride, sizeof(EFI_MEMORY_DESCRIPTOR));
  std::remove(Path.c_str());
}

}  // namespace
