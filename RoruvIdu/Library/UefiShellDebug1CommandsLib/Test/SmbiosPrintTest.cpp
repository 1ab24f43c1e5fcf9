// The structure printer on structures built here: the event log read from
// memory the platform holds, the decoders' look-ups, and the structures
// whose counts, lengths and shifts would lead a careless printer astray.
#include <Smbios/Smbios.h>

#include <Host/Console.h>
#include <Host/Machine.h>
#include <Library/ShellOutputLib.h>
#include <LibraryTest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::u16string gOutput;
EFI_STATUS EFIAPI CaptureWrite(EFI_FILE_PROTOCOL *, UINTN *Size, VOID *Buffer) {
  // Size is taken as a count of 16-bit characters, not of bytes: two for "OK".
  gOutput.append(static_cast<const char16_t *>(Buffer), *Size);
  return EFI_SUCCESS;
}

// Carriage returns are dropped so that expected texts can end their lines with a bare \n, and a
// character outside ASCII becomes one '?'.
std::string Narrow(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) {
    if (C != u'\r') {
      Out.push_back(C < 0x80 ? char(C) : '?');
    }
  }
  return Out;
}

// Writes the low byte first, as SMBIOS fields are stored. B must already reach At + 1, since
// nothing here grows it.
void Put16(std::vector<uint8_t> &B, size_t At, uint16_t V) {
  B[At] = uint8_t(V);
  B[At + 1] = uint8_t(V >> 8);
}

void Put32(std::vector<uint8_t> &B, size_t At, uint32_t V) {
  for (int I = 0; I < 4; I++) B[At + I] = uint8_t(V >> (8 * I));
}

// A structure of formatted length Length (bytes after the header given),
// then its strings.
std::vector<uint8_t> Structure(uint8_t Type, uint8_t Length, std::vector<uint8_t> Body,
                               std::vector<std::string> Strings = {}) {
  // Each structure carries the handle 0x1234, stored low byte first.
  std::vector<uint8_t> B = {Type, Length, 0x34, 0x12};
  B.insert(B.end(), Body.begin(), Body.end());
  // Fits the body to Length: a short one is padded with zeros and a long one is cut. With a Length
  // below 4 the four header bytes stay, while the length byte keeps the small value.
  B.resize(Length < 4 ? 4 : Length, 0);
  for (const std::string &S : Strings) {
    B.insert(B.end(), S.begin(), S.end());
    B.push_back(0);
  }
  // One more zero after the last string's own ends the set, as in "Maker" 0 "SN" 0 0. A structure
  // without strings still needs two zeros, hence the second one below.
  B.push_back(0);
  if (Strings.empty()) B.push_back(0);
  return B;
}

class SmbiosPrintTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    std::string Problem;
    ASSERT_TRUE(Host::Console::Init(Host::Console::QuietOptions(), Problem)) << Problem;
    StdOut.Write = CaptureWrite;
    SHELL_OUTPUT_BINDING Binding = {};
    Binding.OldStdOut = &StdOut;
    ShellOutputBind(&Binding);
    gOutput.clear();
    // Set anew for each test, because the version gates leave another value behind.
    gSmbiosVersion = {3, 2};
  }
  void TearDown() override {
    // The binding points at StdOut, a member of this fixture, so it has to go before the fixture
    // does.
    ShellOutputBind(nullptr);
    // Low is null when a test mapped nothing or has already unmapped its own log.
    if (Low != nullptr) {
      munmap(Low, kLowBytes);
    }
    LibraryTest::TearDown();
  }

  // Prints the structure in Bytes (the whole of it) and returns the text
  // after the three header lines.
  std::string Show(const std::vector<uint8_t> &Bytes, EFI_STATUS Expected = EFI_SUCCESS) {
    gOutput.clear();
    // The bytes stand for a whole table that holds a single structure, with 0x1000 as its nominal
    // address.
    SMBIOS_TABLE Table = {ByteReader(Bytes.data(), Bytes.size()), Bytes.size(), 0x1000};
    SMBIOS_STRUCT Struct = {};
    UINTN Size = 0;
    EXPECT_TRUE(SmbiosStructAt(Table, 0, Struct, &Size));
    // The size found has to cover the string set and its terminator too, so this also checks that
    // the bytes were built properly.
    EXPECT_EQ(Size, Bytes.size());
    EXPECT_EQ(SmbiosShowStructure(Struct, SHOW_DETAIL), Expected);
    std::string Text = Narrow(gOutput);
    for (int Line = 0; Line < 3; Line++) {
      // If a line is missing, find returns npos, npos + 1 wraps to 0, and nothing is erased.
      Text.erase(0, Text.find('\n') + 1);
    }
    return Text;
  }

  // Memory below 4 GiB the platform holds, for an event log a 32-bit
  // address can name.
  uint8_t *LowMemory() {
    // MAP_32BIT keeps the mapping in the low 2 GiB, so the address survives the cut to the 32-bit
    // field of the structure.
    Low = static_cast<uint8_t *>(mmap(nullptr, kLowBytes, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    EXPECT_NE(Low, MAP_FAILED);
    // A type byte of 0xFF marks the end of a log, so whatever a test leaves unwritten reads as the
    // end and not as records of type 0.
    std::memset(Low, 0xFF, kLowBytes);
    // The platform has to know the range before the printer can read it; an address it does not
    // hold is reported as unreadable.
    Host::Machine::HoldMemory(Low, kLowBytes, false);
    return Low;
  }

  // A type 15 structure of a memory-mapped log at Address with a type 1
  // header at 0 and records from DataStart.
  static std::vector<uint8_t> EventLog(uint64_t Address, uint16_t AreaLength, uint16_t DataStart,
                                       uint8_t HeaderFormat = 1) {
    std::vector<uint8_t> Body(0x17 + 2 - 4, 0);
    auto B = Structure(15, 0x19, {});
    // Cuts off the two zeros that Structure added, leaving the formatted area of 0x19 bytes; they
    // are put back at the end.
    B.resize(0x19);
    Put16(B, 0x04, AreaLength);
    Put16(B, 0x06, 0);
    Put16(B, 0x08, DataStart);
    B[0x0A] = 3;
    B[0x0B] = 1;
    Put32(B, 0x10, uint32_t(Address));
    B[0x14] = HeaderFormat;
    // One descriptor of two bytes follows at 0x17, which gives the formatted length: 0x17 + 1 * 2
    // = 0x19.
    B[0x15] = 1;
    B[0x16] = 2;
    B[0x17] = 0x17;
    B[0x18] = 0x00;
    B.push_back(0);
    B.push_back(0);
    return B;
  }

  static constexpr size_t kLowBytes = 4096;
  EFI_FILE_PROTOCOL StdOut = {};
  uint8_t *Low = nullptr;
};

// A missing mark gives a text that names it, so a failure shows what was absent, and a row that
// expects nothing after the mark cannot pass because the mark itself is gone.
std::string After(const std::string &Text, const std::string &Mark) {
  size_t At = Text.find(Mark);
  return At == std::string::npos ? std::string("<no ") + Mark + ">" : Text.substr(At + Mark.size());
}

TEST_F(SmbiosPrintTest, EventLogRecordsAreReadFromMemoryAndDecoded) {
  uint8_t *Log = LowMemory();
  // The first five bytes come out as the OEM bytes, 0xA to 0xC as the reserved ones and the last
  // as the header revision.
  const uint8_t Header[16] = {1, 2, 3, 4, 5, 6, 7, 0x70, 3, 0x40, 0x10, 0x50, 0xA, 0xB, 0xC, 1};
  std::memcpy(Log, Header, 16);
  std::vector<uint8_t> Records = {
      // Read, 16 bytes long, in the 2000s, with a handle.
      0x01, 0x90, 0x21, 0x12, 0x27, 0x09, 0x30, 0x05, 0x01, 0x34, 0x12, 0, 0, 0, 0, 0,
      // In the 1900s, 8 bytes: no variable data.
      0x02, 0x08, 0x85, 0x01, 0x02, 0x03, 0x04, 0x05,
      // A year that is no BCD year.
      0x03, 0x08, 0xA0, 0x01, 0x02, 0x03, 0x04, 0x05,
      // 9 bytes: only the format line of "no data".
      0x17, 0x09, 0x26, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
      // A system management type, 13 bytes.
      0x10, 0x0D, 0x26, 0x01, 0x01, 0x00, 0x00, 0x00, 0x05, 0x21, 0x00, 0x00, 0x00,
      0xFF};
  // The records lie end to end at offsets 0, 16, 24, 32 and 41, and the 0xFF at 54 ends them. The
  // second byte of each holds the length in its low seven bits and the read mark in bit 7: 0x90 is
  // 16 bytes and read, 0x08 is 8 bytes and not read. The date bytes are BCD, so 0x21 is 2021 and
  // 0x85 is 1985, while 0xA0 is no number.
  std::memcpy(Log + 16, Records.data(), Records.size());
  std::string Text = Show(EventLog(uint64_t(uintptr_t(Log)), 0x100, 16));
  // Everything after the heading is compared, so a record too many or a line printed past the end
  // fails as well.
  EXPECT_EQ(After(Text, "\nSystem Event Log records:\n"),
            "System Event Log Type:  Single-bit ECC memory error\n"
            "Log Header Len:  16\n"
            "This record has been read\n"
            "Date/Time: 2021/12/27, 9:30:5\n"
            "Event Log Variable Data Format Types:  Handle \n"
            "SMBIOS structure associated with the hardware element that failed\n"
            "Structure handle = 0x1234\n"
            "System Event Log Type:  Multi-bit ECC memory error\n"
            "Log Header Len:  8\n"
            "This record has not been read\n"
            "Date/Time: 1985/01/02, 3:4:5\n"
            "System Event Log Type:  Parity memory error\n"
            "Log Header Len:  8\n"
            "This record has not been read\n"
            "Date/Time: error"
            "System Event Log Type:  System boot\n"
            "Log Header Len:  9\n"
            "This record has not been read\n"
            "Date/Time: 2026/01/01, 0:0:0\n"
            "Event Log Variable Data Format Types:  None \n"
            "No standard format data is available\n"
            "System Event Log Type:  System Limit Exceeded\n"
            "Log Header Len:  13\n"
            "This record has not been read\n"
            "Date/Time: 2026/01/01, 0:0:0\n"
            "Event Log Variable Data Format Types:  System Management Type\n"
            "System Management Types:  Fan n (n = 0 to 7) Out of range\n");
  EXPECT_NE(Text.find("System Event Log Header Type1 Format:\nOEM Reserved:\n0x1 0x2 0x3 0x4 0x5\n"), std::string::npos);
  EXPECT_NE(Text.find("Reserved: 0xA 0xB 0xC\nHeaderRevision: 0x1\n"), std::string::npos);
}

TEST_F(SmbiosPrintTest, EventLogWalksStopAtRecordsThatCannotBeWalked) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Records;
    uint16_t AreaLength;
    uint16_t DataStart;
    const char *Tail;
  } Cases[] = {
      {"a length of 0 would never move on", {0x01, 0x00, 0x21, 1, 1, 1, 1, 1}, 0x100, 16,
       "Log record at offset 0x0 has length 0; the log ends here\n"},
      {"a read length of 0 likewise", {0x01, 0x80, 0x21, 1, 1, 1, 1, 1}, 0x100, 16,
       "Log record at offset 0x0 has length 0; the log ends here\n"},
      {"a record past the area's end", {0x01, 0x08, 0x21, 1, 1, 1, 1, 1, 0x02, 0x20, 0x21}, 16 + 12, 16,
       "Date/Time: 2021/01/01, 1:1:1\n"
       "Log record at offset 0x8 does not fit in the log area; the log ends here\n"},
      // The area ends before its data starts: the limit would wrap to
      // nearly 64 KiB of memory that is not the log's.
      {"an area ending before its data", {0x01, 0x08, 0x21, 1, 1, 1, 1, 1}, 8, 16, ""},
  };
  // In the third row the area leaves 28 - 16 = 12 bytes for records. The first takes 8, and the
  // second claims 0x20 where 4 remain.
  for (const Case &C : Cases) {
    uint8_t *Log = LowMemory();
    std::memcpy(Log + 16, C.Records.data(), C.Records.size());
    // Header format 0 is passed because these rows write no log header; its 16 bytes are still the
    // 0xFF fill.
    std::string Text = Show(EventLog(uint64_t(uintptr_t(Log)), C.AreaLength, C.DataStart, 0));
    std::string Tail = After(Text, "\nSystem Event Log records:\n");
    // An empty tail matches the end of any text, so the row that expects no output at all needs
    // this exact comparison.
    if (*C.Tail == 0) {
      EXPECT_EQ(Tail, "") << C.Name;
    }
    // The size is tested first because the subtraction is unsigned: with a text shorter than the
    // tail it would wrap, and compare would throw.
    EXPECT_TRUE(Tail.size() >= std::strlen(C.Tail) && Tail.compare(Tail.size() - std::strlen(C.Tail), std::string::npos, C.Tail) == 0)
        << C.Name << ":\n" << Tail;
    munmap(Log, kLowBytes);
    Host::Machine::ReleaseMemory(Log);
    // Each row maps its own page, and clearing Low keeps TearDown from unmapping the last one a
    // second time.
    Low = nullptr;
  }
}

TEST_F(SmbiosPrintTest, EventLogsThatCannotBeReadAreSaidSo) {
  // Memory nobody holds, and an access method that is not memory-mapped.
  std::string Text = Show(EventLog(0x1000, 0x100, 16));
  EXPECT_NE(Text.find("The log header at 0x1000 cannot be read\n"), std::string::npos) << Text;
  // The records start 16 bytes into the area, at 0x1000 + 16 = 0x1010, and 0x100 - 16 = 240 bytes
  // remain. Both messages come from one print, so an unreadable header does not stop the attempt
  // on the records.
  EXPECT_NE(Text.find("The log records at 0x1010 (240 bytes) cannot be read\n"), std::string::npos) << Text;
  auto Indexed = EventLog(0x1000, 0x100, 16);
  // The byte at 0x0A is the access method, which EventLog sets to 3 for memory-mapped.
  Indexed[0x0A] = 1;
  Text = Show(Indexed, EFI_UNSUPPORTED);
  EXPECT_EQ(After(Text, "Event Log Variable Data Format Types:  None \n"), "Access Method 1 has not supported\n");
}

TEST_F(SmbiosPrintTest, LookUpsCoverRangesAndEndEveryLine) {
  CHAR16 Buffer[kSmbiosTextChars] = {};
  // A value inside a range row returns itself along with the text of the range, while 0x2F lies in
  // no row and returns 0xFF.
  EXPECT_EQ(SmbiosLookupValueText(kSmbiosBmcInterfaceTypes, kSmbiosBmcInterfaceTypesRows, 0x09, Buffer), 0x09);
  EXPECT_EQ(std::u16string(Buffer), u"  Reserved for future assignment by this specification\n");
  EXPECT_EQ(SmbiosLookupValueText(kSmbiosSlotTypes, kSmbiosSlotTypesRows, 0x2F, Buffer), 0xFF);
  EXPECT_EQ(std::u16string(Buffer), u"Undefined Value\n");
  // The longest texts are kept whole and still end their line.
  for (uint8_t Long : {0x21, 0x22, 0x23}) {
    SmbiosLookupValueText(kSmbiosSlotTypes, kSmbiosSlotTypesRows, Long, Buffer);
    std::u16string Text(Buffer);
    EXPECT_GT(Text.size(), 66u);
    EXPECT_EQ(Text.back(), u'\n');
    // The first line break has to be the last character, so a text cut short or broken in two
    // fails here.
    EXPECT_EQ(Text.find(u'\n'), Text.size() - 1);
  }
  struct Flags {
    uint32_t Value;
    const char *Text;
  } FlagCases[] = {
      {0, "No Info\n"},
      {0x09, " Hosting board |  Replaceable\n"},
      {0xE0, "No Info\nIt also has reserved bits set 1 --- reserved bits: 0xE0\n"},
  };
  // 0x09 has bits 0 and 3 set and names two features. 0xE0 has just bits without a name, so "No
  // Info" comes first and the reserved bits are reported after it.
  for (const Flags &C : FlagCases) {
    gOutput.clear();
    SmbiosShowFlags(kSmbiosBaseboardFeatures, kSmbiosBaseboardFeaturesRows, C.Value);
    EXPECT_EQ(Narrow(gOutput), C.Text) << C.Value;
  }
  struct Mgmt {
    uint32_t Value;
    const char *Text;
  } MgmtCases[] = {
      {0x80000005u, "OEM assigned\n"},
      {0x00012345u, "A system-management probe or cooling device is out-of-range\n"},
      {0x00020000u, "Reserved for future assignment via this specification\n"},
      {0x31, "Reserved for future assignment via this specification\n"},
      {0x21, " Fan n (n = 0 to 7) Out of range\n"},
      {0x0A, " Reserved for future out-of-range voltage levels\n"},
  };
  // The upper bits decide before the low ones: bit 31 means OEM, and an upper half of 1 gives the
  // general text whatever 0x2345 says below it. With an upper half of 0 the low value picks the
  // entry, such as 0x21 for a fan.
  for (const Mgmt &C : MgmtCases) {
    gOutput.clear();
    SmbiosShowSystemMgmtType(C.Value);
    EXPECT_EQ(After(Narrow(gOutput), "System Management Types: "), C.Text) << C.Value;
  }
}

TEST_F(SmbiosPrintTest, FieldsComeFromTheirStructureOnly) {
  // String numbers 0 and past the last string show nothing, and the fields
  // after them still come from this structure.
  auto System = Structure(1, 0x1B, {1, 0, 9, 2}, {"Maker", "SN"});
  // The four string numbers are 1, 0, 9 and 2, with two strings present. The second and third
  // therefore print empty, and the fourth still finds "SN".
  std::string Text = Show(System);
  EXPECT_EQ(Text.substr(0, Text.find("Dump Uuid")), "Manufacturer: Maker\nProductName: \nVersion: \nSerialNumber: SN\n");
  // No devices in a type 10 of formatted length 4, and none below the
  // header however the length is read.
  EXPECT_EQ(Show(Structure(10, 4, {})), "");
  // A short type 1 shows the fields it holds and no more.
  EXPECT_EQ(Show(Structure(1, 6, {1, 0}, {"Maker"})), "Manufacturer: Maker\nProductName: \n");
}

TEST_F(SmbiosPrintTest, CountsStayInsideTheFormattedArea) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Bytes;
    const char *Tail;
  } Cases[] = {
      {"type 5 with 255 handles and a shift of 255",
       Structure(5, 0x12, {3, 0x08, 3, 3, 0xFF, 0x07, 0, 0x00, 0x05, 0x01, 0xFF, 0x00, 0x06}),
       "The size of the largest memory module supported (per slot): 2 to the power 255 MB (too large to show)\n"},
      {"type 37 with 255 devices", Structure(37, 10, {3, 5, 0xFF, 1, 0x00, 0x11}),
       "Memory Device 1:\nDevice Load: 0x01,Device Handle: 0x1100\n"},
      {"type 40 with an entry of length 0", Structure(40, 10, {2, 0, 0, 0, 0, 0}),
       "Entry 1 is damaged (length 0x0); the list ends here\n"},
      {"type 40 with an entry shorter than its head", Structure(40, 10, {1, 3, 0, 0, 0, 0}),
       "Entry 1 is damaged (length 0x3); the list ends here\n"},
      {"type 40 with an entry past the structure", Structure(40, 10, {1, 9, 0, 0, 0, 0}),
       "Entry 1 is damaged (length 0x9); the list ends here\n"},
      {"type 9 with 255 peer groups", Structure(9, 0x18, {1, 0xB6, 0x0D, 3, 4, 1, 0, 4, 1, 0, 0, 3, 0x10, 16, 0xFF, 0, 0, 4, 8, 8}),
       "Peer Groups 1:\n  SegmentGroup Num: 0x0000\n  Bus Num:          0x04\n  DevFunc Num:      0x08\n  DataBus Width:    8\n"},
  };
  // The counts of 255 claim far more than the structures hold. Type 37 has 10 bytes and its
  // devices start at 7, so one group of three fits; type 9 has 0x18 bytes and its groups start at
  // 0x13, so one group of five fits.
  for (const Case &C : Cases) {
    std::string Text = Show(C.Bytes);
    const std::string Tail = C.Tail;
    EXPECT_NE(Text.find(Tail), std::string::npos) << C.Name << ":\n" << Text;
  }
  // Type 5: the handle list ends with the formatted area, and the byte
  // after the claimed list is not read from past it.
  std::string Text = Show(Cases[0].Bytes);
  // The handles start at 0x0F and the area ends at 0x12, so one two-byte handle fits and the odd
  // byte left over is no second one. The exact comparison rules out a Handle2 line.
  EXPECT_EQ(After(Text, "Handles' List controlled by this controller:\n"), "Handle1: 0x0600\n");
}

TEST_F(SmbiosPrintTest, VersionAndLengthGatesAndSpecialValues) {
  struct Case {
    const char *Name;
    SMBIOS_VERSION Version;
    std::vector<uint8_t> Bytes;
    const char *Shown;
    const char *NotShown;
  } Cases[] = {
      {"extended BIOS size in GB", {3, 1}, Structure(0, 0x1A, {0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x40}),
       "ExtendedBiosSize:  16 GB\n", nullptr},
      {"extended BIOS size in MB", {3, 1}, Structure(0, 0x1A, {0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00}),
       "ExtendedBiosSize:  16 MB\n", nullptr},
      {"type 0 of length 12h", {3, 2}, Structure(0, 0x12, {}), " Bits 48:64 are reserved for System Vendor\n", "Extension"},
      {"type 0 of length 14h", {3, 2}, Structure(0, 0x14, {}), " Bits 5:7 are reserved for future assignment\n", "SystemBiosMajorRelease"},
      {"extension byte 2 before 2.4", {2, 3}, Structure(0, 0x14, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1F}),
       "Function key-initiated Network Service boot supported\n Bits 2:7 are reserved", "UEFI"},
      {"enclosure 83h", {2, 7}, Structure(3, 9, {0, 0x83}), "Chassis Types:Desktop\nChassis Lock present\n", nullptr},
      {"family FEh in 2.5", {2, 5}, Structure(4, 0x2A, {0, 3, 0xFE}), "Processor Family: Undefined processor family and type\n", nullptr},
      {"family 2 from 2.6", {2, 6}, [] { auto B = Structure(4, 0x2A, {0, 3, 0xFE}); B[0x28] = 0x01; B[0x29] = 0x01; return B; }(),
       "Processor Family: ARMv8\n", nullptr},
      {"C3h named as C1h", {2, 6}, Structure(4, 0x1A, {0, 3, 0xC3}), "Processor Family: Intel(R) Core(TM) 2 Extreme processor\n", nullptr},
      {"bank 01h", {2, 7}, Structure(6, 0x0C, {0, 0x01}), "Bank Connections:Banks 0 & 1(RAS# 0 & 1)\n", nullptr},
      {"bank 2Fh", {2, 7}, Structure(6, 0x0C, {0, 0x2F}), "Bank Connections:Bank 2(RAS# 2)\n", nullptr},
      {"module size 7Ch", {2, 7}, Structure(6, 0x0C, {0, 0x2F, 0, 0, 0, 0x7C}), "Installed Memory Size: Memory Size: 2 to the power 124 MB\n", nullptr},
      {"voltage probe 67h", {2, 7}, Structure(26, 0x16, {0, 0x67}), "Location:  Motherboard\nVoltage Probe - Status:  OK\n", nullptr},
      {"boot status 80h", {2, 7}, Structure(32, 0x0B, {0, 0, 0, 0, 0, 0, 0x80}), "System Boot Status:  Vendor/OEM-specific implementations.", nullptr},
      {"boot status 0Ah", {2, 7}, Structure(32, 0x0B, {0, 0, 0, 0, 0, 0, 0x0A}), "System Boot Status:  Reserved for future assignment via this specification. ", nullptr},
      {"power supply type 9", {2, 7}, [] { auto B = Structure(39, 0x16, {}); B[0x0F] = 9 << 2; return B; }(), "Type -  Reserved \n", nullptr},
      {"memory device sizes in full", {3, 2}, [] { auto B = Structure(17, 0x54, {}); B[0x4C + 4] = 1; return B; }(),
       "LogicalSize: 0x100000000\n", nullptr},
      {"device mapped address in 2.7", {2, 7}, [] { auto B = Structure(20, 0x23, {}); B[0x13 + 4] = 2; return B; }(),
       "ExtendedStartingAddress: 0x200000000\n", nullptr},
      {"type 31", {2, 7}, Structure(31, 0x1C, {}), "This structure is Type31, reserved by BIS (Boot Integrity Services)\n", nullptr},
      {"type 126", {2, 7}, Structure(126, 4, {}), "Inactive structure --- Needn't interpret it.\n", nullptr},
      {"type 200", {2, 7}, Structure(200, 4, {}), "Structure Type undefined!\n", nullptr},
  };
  // Many rows pack two values into one field. The BIOS size word 0x4010 has 1 in its top two bits
  // for GB and 16 below, enclosure 0x83 is a lock bit over type 3, and probe 0x67 is status 3 over
  // location 7. The rows that set a byte at + 4 put a bit above the low 32, so a 64-bit value cut
  // to 32 bits would show.
  for (const Case &C : Cases) {
    // The printer reads this global while it works, so it must be set before Show. The same
    // extension byte 0x1F shows no UEFI line under 2.3 even though its bit is set.
    gSmbiosVersion = C.Version;
    std::string Text = Show(C.Bytes);
    EXPECT_NE(Text.find(C.Shown), std::string::npos) << C.Name << ":\n" << Text;
    // A null NotShown means that the row has no text to rule out.
    if (C.NotShown != nullptr) {
      EXPECT_EQ(Text.find(C.NotShown), std::string::npos) << C.Name << ":\n" << Text;
    }
  }
}

}  // namespace
