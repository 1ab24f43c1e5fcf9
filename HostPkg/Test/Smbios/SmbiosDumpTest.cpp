// SMBIOS dumps published as configuration tables: where the tables land,
// what the entry point then says, what the memory-access layer lets be
// read, and the dumps that are refused.
#include <Guid/SmbiosTable.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Host/Services.h>
#include <Host/Smbios.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Adds the bytes modulo 256. A region whose checksum byte is right totals 0, which is why the
// builders below store a negated sum and the tests look for 0.
uint8_t Sum(const uint8_t *Bytes, size_t Length) {
  uint8_t Total = 0;
  for (size_t I = 0; I < Length; I++) Total = uint8_t(Total + Bytes[I]);
  return Total;
}

// One type 1 structure with a string, and the end structure.
const std::vector<uint8_t> kTable = {1, 8, 1, 0, 1, 0, 0, 0, 'S', 'N', 0, 0, 127, 4, 0xFF, 0xFE, 0, 0};

// Builds a 0x20-byte header followed by the 18 bytes of kTable, 50 in all. The address field at
// 0x18 holds 0x20, the table's offset within the dump. ChecksumError is what the entry point's
// bytes will total instead of 0.
std::vector<uint8_t> Dump2(uint8_t ChecksumError) {
  std::vector<uint8_t> D(0x20, 0);
  std::memcpy(D.data(), "_SM_", 4);
  D[5] = 0x1F;
  D[6] = 2;
  D[7] = 8;
  std::memcpy(D.data() + 0x10, "_DMI_", 5);
  D[0x16] = uint8_t(kTable.size());
  D[0x18] = 0x20;
  D[0x1C] = 2;
  // This checksum comes first because its byte lies inside the 0x1F bytes summed for D[4]; stored
  // later, it would spoil that sum. Both checksum bytes are still zero when their own range is
  // added up.
  D[0x15] = uint8_t(-Sum(D.data() + 0x10, 15));
  D[4] = uint8_t(-Sum(D.data(), 0x1F) + ChecksumError);
  D.insert(D.end(), kTable.begin(), kTable.end());
  return D;
}

// The entry point fills 0x18 bytes and zeroes pad it to 0x20, where the table starts. The checksum
// in D[5] is stored last, once the other bytes it covers are final.
std::vector<uint8_t> Dump3() {
  std::vector<uint8_t> D(0x20, 0);
  std::memcpy(D.data(), "_SM3_", 5);
  D[6] = 0x18;
  D[7] = 3;
  D[8] = 2;
  D[0x0C] = uint8_t(kTable.size());
  D[0x10] = 0x20;
  D[5] = uint8_t(-Sum(D.data(), 0x18));
  D.insert(D.end(), kTable.begin(), kTable.end());
  return D;
}

class SmbiosDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    Host::StartPlatform();
    char Name[] = "/tmp/smbios-dump-XXXXXX";
    // mkstemp fills in the X's in place, so Name must be a writable array. Only the name is kept;
    // Write reopens the file by path.
    int Fd = mkstemp(Name);
    ASSERT_GE(Fd, 0);
    close(Fd);
    Path = Name;
  }
  void TearDown() override {
    std::remove(Path.c_str());
    Host::ResetPlatform();
  }
  // Replaces whatever the file held. The stream closes on return, so the bytes are in the file
  // before PublishDump reads it.
  void Write(const std::vector<uint8_t> &Bytes) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char *>(Bytes.data()), std::streamsize(Bytes.size()));
  }
  // Finds the first table with this GUID by comparing its bytes, or returns nullptr when none is
  // published.
  const uint8_t *Published(const EFI_GUID &Guid) {
    EFI_SYSTEM_TABLE *System = Host::SystemTable();
    for (UINTN I = 0; I < System->NumberOfTableEntries; I++) {
      if (std::memcmp(&System->ConfigurationTable[I].VendorGuid, &Guid, sizeof(Guid)) == 0) {
        return static_cast<const uint8_t *>(System->ConfigurationTable[I].VendorTable);
      }
    }
    return nullptr;
  }
  std::string Path;
};

TEST_F(SmbiosDumpTest, A2xEntryPointNamesItsTableBelow4GiBWithItsChecksumsKept) {
  Write(Dump2(0));
  std::string Problem;
  ASSERT_TRUE(Host::Smbios::PublishDump(Path, Problem)) << Problem;
  const uint8_t *Entry = Published(gEfiSmbiosTableGuid);
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Published(gEfiSmbios3TableGuid), nullptr);
  uint32_t Address = 0;
  std::memcpy(&Address, Entry + kSmbios2TableAddress, 4);
  // The dump held the offset 0x20 here, and the published copy holds a real address. A table above
  // 4 GiB would not fit in the 32-bit field, so this comparison would fail.
  EXPECT_EQ(uint64_t(Address), uint64_t(uintptr_t(Entry)) + 0x20);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void *>(uintptr_t(Address)), kTable.data(), kTable.size()), 0);
  // The address lies in both summed ranges, so both checksum bytes had to follow its change.
  EXPECT_EQ(Sum(Entry, 0x1F), 0);
  EXPECT_EQ(Sum(Entry + 0x10, 15), 0);
  // The file's bytes are readable through the memory-access layer, and not
  // one byte past them.
  EXPECT_TRUE(Host::Machine::MemoryHeld(uintptr_t(Entry), 0x20 + kTable.size(), false));
  EXPECT_FALSE(Host::Machine::MemoryHeld(uintptr_t(Entry) + 0x20 + kTable.size(), 1, false));
  EXPECT_FALSE(Host::Machine::MemoryHeld(uintptr_t(Entry), 1, true));
}

TEST_F(SmbiosDumpTest, AWrongChecksumStaysWrongBySameAmount) {
  Write(Dump2(5));
  std::string Problem;
  ASSERT_TRUE(Host::Smbios::PublishDump(Path, Problem)) << Problem;
  const uint8_t *Entry = Published(gEfiSmbiosTableGuid);
  ASSERT_NE(Entry, nullptr);
  // A freshly computed checksum would give 0 here. The remaining 5 shows that only the address
  // change was made up for.
  EXPECT_EQ(Sum(Entry, 0x1F), 5);
}

TEST_F(SmbiosDumpTest, A30EntryPointNamesItsTableIn64Bits) {
  Write(Dump3());
  std::string Problem;
  ASSERT_TRUE(Host::Smbios::PublishDump(Path, Problem)) << Problem;
  const uint8_t *Entry = Published(gEfiSmbios3TableGuid);
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Published(gEfiSmbiosTableGuid), nullptr);
  uint64_t Address = 0;
  std::memcpy(&Address, Entry + kSmbios3TableAddress, 8);
  EXPECT_EQ(Address, uint64_t(uintptr_t(Entry)) + 0x20);
  EXPECT_EQ(Sum(Entry, 0x18), 0);
}

TEST_F(SmbiosDumpTest, DumpsWithoutAnEntryPointAreRefused) {
  std::string Problem;
  // SetUp has already created Path as an empty file, so an unreadable dump needs another name.
  EXPECT_FALSE(Host::Smbios::PublishDump(Path + ".missing", Problem));
  EXPECT_NE(Problem.find("cannot read the SMBIOS dump"), std::string::npos) << Problem;
  const std::vector<std::vector<uint8_t>> Refused = {
      {}, {'_', 'S', 'M', '_', 0, 0x1F}, std::vector<uint8_t>(64, 0), {'_', 'S', 'M', '3', '_', 0, 0x18, 3, 0}};
  for (const auto &Bytes : Refused) {
    Write(Bytes);
    // Cleared so that the message from the previous dump cannot satisfy the search below.
    Problem.clear();
    EXPECT_FALSE(Host::Smbios::PublishDump(Path, Problem)) << Bytes.size();
    EXPECT_NE(Problem.find("no SMBIOS entry point"), std::string::npos) << Problem;
  }
  EXPECT_EQ(Published(gEfiSmbiosTableGuid), nullptr);
  EXPECT_EQ(Published(gEfiSmbios3TableGuid), nullptr);
}

}  // namespace
