// The choice of the wake-up buffer below 1 MB by resources and allocations,
// and its contents saved and put back around a start.
#include <Base.h>
#include <Library/MpInitLib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <vector>

namespace {

// One table row for WakeupBufferChoose. The spans are base and length pairs, so {0x1000, 0x9EC00}
// ends at 0x9FC00; Expected is the chosen start address, or WAKEUP_BUFFER_NONE when no resource
// can hold Size bytes.
struct BufferCase {
  const char *Name;
  std::vector<MEMORY_SPAN> Resources;
  std::vector<MEMORY_SPAN> Allocations;
  UINT64 Size;
  UINT64 Expected;
};

TEST(WakeupBufferTest, ChoosesTheHighestFreeAlignedStartBelowOneMegabyte) {
  const BufferCase Cases[] = {
      {"top of conventional memory", {{0, 0xA0000}}, {}, 0x1000, 0x9F000},
      {"capped at 1 MB", {{0, 0x200000}}, {}, 0x1000, 0xFF000},
      {"unaligned end rounds down", {{0x1000, 0x9EC00}}, {}, 0x1000, 0x9E000},
      {"two pages", {{0, 0xA0000}}, {}, 0x2000, 0x9E000},
      {"an allocation lowers the end", {{0, 0xA0000}}, {{0x9F800, 0x100}}, 0x1000, 0x9E000},
      {"repeated lowering", {{0, 0xA0000}}, {{0x9F000, 0x1000}, {0x9E000, 0x1000}}, 0x1000, 0x9D000},
      {"a candidate below the start ends the resource", {{0x9E800, 0x1400}}, {}, 0x1000, WAKEUP_BUFFER_NONE},
      {"a covered resource gives way to the next", {{0x90000, 0x10000}, {0x10000, 0x10000}}, {{0x80000, 0x20000}},
       0x1000, 0x1F000},
      {"the first fitting resource in list order wins", {{0x10000, 0x10000}, {0x90000, 0x10000}}, {}, 0x1000,
       0x1F000},
      {"resources at 1 MB and above are ignored", {{0x100000, 0x100000}}, {}, 0x1000, WAKEUP_BUFFER_NONE},
      {"too large", {{0, 0x1000}}, {}, 0x2000, WAKEUP_BUFFER_NONE},
      {"none at all", {}, {}, 0x1000, WAKEUP_BUFFER_NONE},
  };
  for (const BufferCase &C : Cases) {
    // The result is page-aligned and clear of each allocation. For "an allocation lowers the end",
    // the first candidate 0x9F000 overlaps the span at 0x9F800, so the end drops to 0x9F800; less
    // 0x1000 that is 0x9E800, which rounds down to 0x9E000.
    EXPECT_EQ(WakeupBufferChoose(C.Resources.data(), C.Resources.size(), C.Allocations.data(),
                                 C.Allocations.size(), C.Size),
              C.Expected)
        << C.Name;
  }
}

// The backup area the module reserves holds the start code and its record,
// the bytes a start writes over; everything else on the page is left alone.
TEST(WakeupBufferTest, PrepareAndRestorePutBackWhatTheStartWroteOver) {
  constexpr UINT64 kLow = 0x97000;
  // MAP_FIXED_NOREPLACE makes mmap fail if the address is already taken, rather than silently
  // replace another mapping.
  void *Page = mmap((void *)(UINTN)kLow, 0x1000, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_NE(Page, MAP_FAILED);
  UINT8 Before[0x1000];
  for (UINTN I = 0; I < sizeof(Before); I++) {
    // The factor 7 is odd, so 256 neighbouring bytes all differ, and bytes put back a few places
    // off would show up.
    Before[I] = (UINT8)(I * 7 + 0x5A);
  }
  std::memcpy(Page, Before, sizeof(Before));

  auto Data = std::make_unique<MP_INIT_DATA>();
  std::vector<CPU_INFO_IN_HOB> Info(4);
  ApCodeMapGet(&Data->CodeMap);
  // Exactly the code plus the record, which follows the code directly on the page; saving more
  // than that would overrun this vector.
  std::vector<UINT8> Backup(Data->CodeMap.CodeSize + sizeof(AP_EXCHANGE_INFO));
  Data->StartCodeBase = kLow;
  Data->SavedLowMemory = (UINT64)(UINTN)Backup.data();
  Data->CpuInfoInHob = Info.data();
  Data->MaxCpus = 4;
  Data->InitFlag = ApInitConfig;
  ASSERT_TRUE(WakeupBufferPrepare(Data.get()));
  EXPECT_EQ(std::memcmp(Page, (const VOID *)Data->CodeMap.CodeAddress, Data->CodeMap.CodeSize), 0);
  EXPECT_EQ((UINTN)Data->ExchangeRecord, (UINTN)(kLow + Data->CodeMap.CodeSize));
  EXPECT_EQ(Data->ExchangeRecord->ProcessorLimit, 4u);
  WakeupBufferRestore(Data.get());
  // Compares the whole page, so it also catches a stray write behind the record, which the backup
  // does not cover.
  EXPECT_EQ(std::memcmp(Page, Before, sizeof(Before)), 0);
  munmap(Page, 0x1000);
}

}  // namespace
