// Memory by physical address in the host build: what the platform holds is
// read and written, everything else fails without a fault, and ranges that
// wrap or pass the build's reach are refused before any memory is touched.
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Host/Services.h>
#include <Library/PhysicalMemoryLib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace Host;

EFI_PHYSICAL_ADDRESS Phys(const void *Pointer) { return (EFI_PHYSICAL_ADDRESS)(UINTN)Pointer; }

class PhysicalMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlatform();
    StartPlatform();
  }
  void TearDown() override { ResetPlatform(); }
};

TEST_F(PhysicalMemoryTest, ReadsThePlatformTablesButCannotWriteThem) {
  EFI_SYSTEM_TABLE *System = SystemTable();
  EFI_SYSTEM_TABLE Copy{};
  ASSERT_EQ(PhysicalMemoryRead(Phys(System), &Copy, sizeof(Copy)), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&Copy, System, sizeof(Copy)), 0);
  EFI_TABLE_HEADER Header{};
  EXPECT_EQ(PhysicalMemoryRead(Phys(System->BootServices), &Header, sizeof(Header)), EFI_SUCCESS);
  EXPECT_EQ(Header.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(PhysicalMemoryRead(Phys(System->RuntimeServices), &Header, sizeof(Header)), EFI_SUCCESS);
  EXPECT_EQ(Header.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  // The platform's tables are read, never written through this layer.
  UINT8 Byte = 0;
  EXPECT_EQ(PhysicalMemoryWrite(Phys(System), &Byte, 1), EFI_ACCESS_DENIED);
  EXPECT_EQ(std::memcmp(&Copy, System, sizeof(Copy)), 0);
}

TEST_F(PhysicalMemoryTest, AllocationsAreReadAndWrittenWithinTheirBytes) {
  VOID *Pool = nullptr;
  ASSERT_EQ(Bs::AllocatePool(EfiBootServicesData, 24, &Pool), EFI_SUCCESS);
  std::memset(Pool, 0x5A, 24);
  const UINT8 Pattern[4] = {1, 2, 3, 4};
  EXPECT_EQ(PhysicalMemoryWrite(Phys(Pool) + 20, Pattern, 4), EFI_SUCCESS);
  UINT8 Back[24] = {};
  EXPECT_EQ(PhysicalMemoryRead(Phys(Pool), Back, 24), EFI_SUCCESS);
  EXPECT_EQ(Back[19], 0x5A);
  EXPECT_EQ(std::memcmp(Back + 20, Pattern, 4), 0);
  // Straddling the end, in either direction, touches nothing.
  std::memset(Back, 0xEE, sizeof(Back));
  EXPECT_EQ(PhysicalMemoryRead(Phys(Pool) + 21, Back, 4), EFI_ACCESS_DENIED);
  EXPECT_EQ(Back[0], 0xEE);
  EXPECT_EQ(PhysicalMemoryWrite(Phys(Pool) + 21, Pattern, 4), EFI_ACCESS_DENIED);
  EXPECT_EQ(((UINT8 *)Pool)[21], 2);

  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(Bs::AllocatePages(AllocateAnyPages, EfiLoaderData, 2, &Pages), EFI_SUCCESS);
  std::vector<UINT8> Whole(2 * EFI_PAGE_SIZE, 0);
  EXPECT_EQ(PhysicalMemoryRead(Pages, Whole.data(), Whole.size()), EFI_SUCCESS);
  // A freed block is gone from the model at once.
  ASSERT_EQ(Bs::FreePool(Pool), EFI_SUCCESS);
  EXPECT_EQ(PhysicalMemoryRead(Phys(Pool), Back, 1), EFI_ACCESS_DENIED);
  ASSERT_EQ(Bs::FreePages(Pages, 2), EFI_SUCCESS);
  EXPECT_EQ(PhysicalMemoryRead(Pages, Whole.data(), 1), EFI_ACCESS_DENIED);
}

TEST_F(PhysicalMemoryTest, AddressesNobodyHoldsFailCleanly) {
  UINT8 Buffer[16] = {};
  int OnTheStack = 0;
  const EFI_PHYSICAL_ADDRESS Cases[] = {0, 0x1000, 0xFFFFF000, Phys(&OnTheStack), Phys(Buffer)};
  for (EFI_PHYSICAL_ADDRESS Address : Cases) {
    EXPECT_EQ(PhysicalMemoryRead(Address, Buffer, 1), EFI_ACCESS_DENIED) << std::hex << Address;
    EXPECT_EQ(PhysicalMemoryWrite(Address, Buffer, 1), EFI_ACCESS_DENIED) << std::hex << Address;
  }
  EXPECT_EQ(PhysicalMemoryRead(MAX_UINT64 - 3, Buffer, 8), EFI_UNSUPPORTED);
  EXPECT_EQ(PhysicalMemoryRead(0, nullptr, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PhysicalMemoryRead(0x1234, nullptr, 0), EFI_SUCCESS);
#if defined(MDE_CPU_IA32)
  // A 32-bit build cannot point above 4 GiB, so it must not cut the address.
  EXPECT_EQ(PhysicalMemoryRead(0x100000000ULL + Phys(SystemTable()), Buffer, 4), EFI_UNSUPPORTED);
#endif
}

TEST_F(PhysicalMemoryTest, HeldRegionsFollowTheirWritableFlag) {
  UINT8 Table[64];
  for (UINTN I = 0; I < sizeof(Table); I++) {
    Table[I] = (UINT8)I;
  }
  UINT8 Spare[32] = {};
  Machine::HoldMemory(Table, 32, false);
  Machine::HoldMemory(Table + 32, 32, true);
  // One read may run across adjacent regions.
  UINT8 Back[64] = {};
  ASSERT_EQ(PhysicalMemoryRead(Phys(Table), Back, 64), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Back, Table, 64), 0);
  EXPECT_EQ(PhysicalMemoryWrite(Phys(Table) + 30, Spare, 4), EFI_ACCESS_DENIED);
  EXPECT_EQ(PhysicalMemoryWrite(Phys(Table) + 32, Spare, 4), EFI_SUCCESS);
  EXPECT_EQ(Table[32], 0);
  Machine::ReleaseMemory(Table);
  EXPECT_EQ(PhysicalMemoryRead(Phys(Table), Back, 1), EFI_ACCESS_DENIED);
  Machine::Reset();
  EXPECT_EQ(PhysicalMemoryRead(Phys(Table) + 32, Back, 1), EFI_ACCESS_DENIED);
}

}  // namespace
