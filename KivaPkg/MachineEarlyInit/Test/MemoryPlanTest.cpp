// The arithmetic of the memory map: aperture text, address width, page-table
// budget, the i440FX hole and permanent memory.
#include <Base.h>

#include <gtest/gtest.h>

#include <string>

#include "../Platform.h"

namespace {

TEST(MachinePlan, PciMmio64MbText) {
  const struct {
    std::string Text;
    bool Ok;
    UINT64 Mb;
  } Cases[] = {
      {"0", true, 0},           {"  0032", true, 32}, {"\t 7x", true, 7},  {"", true, 0},
      {"abc", true, 0},         {"268435455", true, 268435455},
      // 2^28 MB is the whole 48-bit space, and 2^44 MB would wrap the
      // shift by 20: refused, where a plain parse would take a wrapped size.
      {"268435456", false, 0},  {"9999999", true, 9999999},
  };
  for (const auto &C : Cases) {
    UINT64 Mb = 12345;
    EXPECT_EQ(MachineParsePciMmio64Mb(C.Text.data(), C.Text.size(), &Mb) != 0, C.Ok) << C.Text;
    if (C.Ok) EXPECT_EQ(Mb, C.Mb) << C.Text;
  }
}

TEST(MachinePlan, AddressWidth) {
  EXPECT_EQ(MachineAddressWidth(0x800000000ULL), 36);
  EXPECT_EQ(MachineAddressWidth(0x800000001ULL), 36);
  EXPECT_EQ(MachineAddressWidth(0x1000000001ULL), 37);
  EXPECT_EQ(MachineAddressWidth(1ULL << 40), 40);
  EXPECT_EQ(MachineAddressWidth(0x100000000ULL), 36);
}

TEST(MachinePlan, Aperture) {
  UINT64 Base, Size;
  // 32 MB is rounded up to 1 GB, after 6 GB of RAM.
  ASSERT_TRUE(MachinePci64Aperture(0x180000000ULL, 32ULL << 20, &Base, &Size));
  EXPECT_EQ(Size, 0x40000000ULL);
  EXPECT_EQ(Base, 0x180000000ULL);
  // The default 32 GB: based on a 32 GB boundary.
  ASSERT_TRUE(MachinePci64Aperture(0x140000000ULL, 32ULL << 30, &Base, &Size));
  EXPECT_EQ(Base, 32ULL << 30);
  EXPECT_EQ(Size, 32ULL << 30);
  // Past the 48-bit space: refused, not a width above 48.
  EXPECT_FALSE(MachinePci64Aperture(0x140000000ULL, 1ULL << 47, &Base, &Size) &&
               Base + Size > (1ULL << 48));
  EXPECT_FALSE(MachinePci64Aperture(0x140000000ULL, (1ULL << 48), &Base, &Size));
}

TEST(MachinePlan, PageTableBudget) {
  EXPECT_EQ(MachinePeiMemoryCap(36) >> 10, 65800u);
  EXPECT_EQ(MachinePeiMemoryCap(48) >> 10, 1116164u);
}

TEST(MachinePlan, Uc32BaseAndPermanentMemory) {
  EXPECT_EQ(MachineUc32Base(0x80000000), 0x80000000u);
  EXPECT_EQ(MachineUc32Base(0xC0000000), 0xC0000000u);
  EXPECT_EQ(MachineUc32Base(0xBFF00000), 0xC0000000u);
  EXPECT_EQ(MachineUc32Base(0xC0100000), 0xE0000000u);
  EXPECT_EQ(MachineUc32Base(0x4000000), 0x80000000u);
  UINT64 Base, Length;
  ASSERT_TRUE(MachinePermanentMemory(0x4000000, 0x4040000, &Base, &Length));
  EXPECT_EQ(Base, 0x1400000u);
  EXPECT_EQ(Length, 0x2C00000u);
  ASSERT_TRUE(MachinePermanentMemory(0x80000000, 0x4040000, &Base, &Length));
  EXPECT_EQ(Base + Length, 0x80000000u);
  EXPECT_EQ(Length, 0x4040000u);
  EXPECT_FALSE(MachinePermanentMemory(0x1400000, 0x4040000, &Base, &Length));
}

}  // namespace
