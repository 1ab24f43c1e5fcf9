// The choice of the wake-up buffer below 1 MB by resources and allocations.
#include <Base.h>
#include <Library/MpInitLib.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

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
    EXPECT_EQ(WakeupBufferChoose(C.Resources.data(), C.Resources.size(), C.Allocations.data(),
                                 C.Allocations.size(), C.Size),
              C.Expected)
        << C.Name;
  }
}

}  // namespace
