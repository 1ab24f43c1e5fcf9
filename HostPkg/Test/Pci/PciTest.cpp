// The dump reader and the root bridge and PCI I/O protocols over it, as an
// image sees them.
#include <Host/Pci.h>
#include <Host/Platform.h>
#include <Host/Services.h>
#include <Protocol/DevicePath.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Host;

EFI_GUID gRootBridgeIo = gEfiPciRootBridgeIoProtocolGuid;
EFI_GUID gPciIo = gEfiPciIoProtocolGuid;
EFI_GUID gDevicePath = gEfiDevicePathProtocolGuid;

// Builds dump rows in which a byte is its offset plus Seed, cut to eight bits, so a test can work
// out any value it reads back. Rows(16, 2, 3) starts with "100: 03 04" and its second row with
// "110: 13".
std::string Rows(unsigned First, unsigned Count, unsigned Seed) {
  std::string Text;
  char Line[80];
  for (unsigned Row = First; Row < First + Count; Row++) {
    std::snprintf(Line, sizeof(Line), "%02x:", Row * 16);
    Text += Line;
    for (unsigned I = 0; I < 16; I++) {
      std::snprintf(Line, sizeof(Line), " %02x", (Row * 16 + I + Seed) & 0xFF);
      Text += Line;
    }
    Text += "\n";
  }
  return Text;
}

class PciTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlatform();
    StartPlatform({});
  }
  void TearDown() override { ResetPlatform(); }

  // Finds a root bridge as an image would, through the handle database. Size goes in as the room
  // for eight handles in bytes. EXPECT is used because ASSERT cannot return from a function that
  // yields a value.
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge(size_t Index = 0) {
    EFI_HANDLE Handles[8];
    UINTN Size = sizeof(Handles);
    EXPECT_EQ(EFI_SUCCESS, Bs::LocateHandle(ByProtocol, &gRootBridgeIo, nullptr, &Size, Handles));
    VOID *Found = nullptr;
    EXPECT_EQ(EFI_SUCCESS, Bs::HandleProtocol(Handles[Index], &gRootBridgeIo, &Found));
    return (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *)Found;
  }
};

TEST_F(PciTest, DumpsThatAreRefused) {
  struct Case {
    const char *Name;
    std::string Text;
    const char *Problem;
  } Cases[] = {
      {"bytes before a function", Rows(0, 1, 0), "line 1: bytes before any function's line"},
      {"a function twice", "00:01.0 a\n" + Rows(0, 1, 0) + "00:01.0 b\n",
       "line 3: the function is given twice"},
      {"odd digits", "00:01.0 a\n00: 86 8\n", "line 2: bytes must be two hexadecimal digits each"},
      {"not hexadecimal", "00:01.0 a\n00: 86 zz\n",
       "line 2: bytes must be two hexadecimal digits each"},
      {"seventeen bytes", "00:01.0 a\n00: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
       "line 2: a row holds 1 to 16 bytes"},
      {"row past 4096 bytes", "00:01.0 a\nff8: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
       "line 2: a row starts at a multiple of 16 inside 4096 bytes"},
      {"unaligned row", "00:01.0 a\n08: 00\n",
       "line 2: a row starts at a multiple of 16 inside 4096 bytes"},
      {"offset of four digits", "00:01.0 a\n1000: 00\n", "line 2: offset too large"},
      {"device 0x20", "00:20.0 a\n", "line 1: devices go to 1f and functions to 7"},
      {"function 8", "00:01.8 a\n", "line 1: devices go to 1f and functions to 7"},
      {"other text", "00:01.0 a\n\tControl: I/O+\n",
       "line 2: neither a function's line ([SSSS:]BB:DD.F) nor a row of bytes (OFF: xx ...)"},
  };
  for (Case &C : Cases) {
    std::vector<Pci::Function> Functions;
    std::string Problem;
    EXPECT_FALSE(Pci::ParseDump(C.Text, Functions, Problem)) << C.Name;
    EXPECT_EQ(C.Problem, Problem) << C.Name;
    // Most of these texts begin with a good function line, so this shows that a failed parse hands
    // back nothing, not even what it had read.
    EXPECT_TRUE(Functions.empty()) << C.Name;
  }
}

TEST_F(PciTest, DumpSizesAndSegments) {
  // The text also carries a blank line, a carriage return and an optional segment, all of which
  // the reader must accept. Four rows give 64 bytes, and sixteen plus two reach 0x120, past the
  // 256-byte size.
  std::string Text =
      "00:1f.2 SATA\n" + Rows(0, 4, 1) + "\n0001:02:03.4 far\r\n" + Rows(0, 16, 2) + Rows(16, 2, 3);
  std::vector<Pci::Function> Functions;
  std::string Problem;
  ASSERT_TRUE(Pci::ParseDump(Text, Functions, Problem)) << Problem;
  ASSERT_EQ(2u, Functions.size());
  EXPECT_EQ(256u, Functions[0].Config.size());  // the rows left out read as zero
  EXPECT_EQ(0x01, Functions[0].Config[0]);
  // Offset 0x40 is the first byte after the four rows given.
  EXPECT_EQ(0x00, Functions[0].Config[0x40]);
  EXPECT_EQ(0x1F, Functions[0].Device);
  EXPECT_EQ(2, Functions[0].FunctionNumber);
  EXPECT_EQ(4096u, Functions[1].Config.size());
  EXPECT_EQ(1, Functions[1].Segment);
  EXPECT_EQ(2, Functions[1].Bus);
  // The second set of rows has seed 3 instead of 2, so 0x03 here proves that the extended rows
  // landed at their own offset.
  EXPECT_EQ((UINT8)(0x100 + 3), Functions[1].Config[0x100]);
  // The parser refuses repeats in a text, so the list is built by hand to reach the check in
  // AddFunctions.
  EXPECT_FALSE(Pci::AddFunctions({Functions[0], Functions[0]}, Problem));
  EXPECT_EQ("PCI function 0000:00:1f.2 is given twice", Problem);
}

TEST_F(PciTest, RootBridgeConfigurationAccess) {
  std::vector<Pci::Function> Functions;
  std::string Problem;
  // The short function has 256 bytes, each equal to its offset. The long one has 4096, shifted by
  // 0x40, so a value tells which function it came from.
  ASSERT_TRUE(
      Pci::ParseDump("00:01.0 short\n" + Rows(0, 16, 0) + "00:02.0 long\n" + Rows(0, 256, 0x40),
                     Functions, Problem));
  ASSERT_TRUE(Pci::AddFunctions(Functions, Problem)) << Problem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Io = Bridge();
  EXPECT_EQ(0u, Io->SegmentNumber);

  UINT16 Word = 0;
  // The address packs the register in bits 0 to 7, the function in 8 to 15, the device in 16 to 23
  // and the bus in 24 to 31. Registers 2 and 3 hold 02 and 03, which read as 0x0302 in
  // little-endian order.
  ASSERT_EQ(EFI_SUCCESS,
            Io->Pci.Read(Io, EfiPciWidthUint16, 0x00010002, 1, &Word));  // device 1, register 2
  EXPECT_EQ(0x0302, Word);
  // A missing device is no error: the read succeeds and gives all ones, which is how software
  // scanning a bus finds empty slots.
  ASSERT_EQ(EFI_SUCCESS, Io->Pci.Read(Io, EfiPciWidthUint16, 0x00030000, 1, &Word));  // no device 3
  EXPECT_EQ(0xFFFF, Word);
  UINT32 Dwords[4] = {};
  ASSERT_EQ(EFI_SUCCESS, Io->Pci.Read(Io, EfiPciWidthUint32, 0x00010000, 4, Dwords));
  EXPECT_EQ(0x0F0E0D0Cu, Dwords[3]);
  // The extended register field reaches past 256 bytes of a 4096-byte
  // function; a 256-byte one has no more, and nothing is read.
  UINT32 Extended = 0;
  // The upper half of the address is the extended register, used in place of the low eight bits
  // when it is not zero. Offset 0x100 plus the seed 0x40 gives the bytes 40 41 42 43.
  ASSERT_EQ(EFI_SUCCESS,
            Io->Pci.Read(Io, EfiPciWidthUint32, (0x100ull << 32) | 0x00020000, 1, &Extended));
  EXPECT_EQ(0x43424140u, Extended);
  Extended = 0x12345678;
  EXPECT_EQ(EFI_UNSUPPORTED,
            Io->Pci.Read(Io, EfiPciWidthUint32, (0x100ull << 32) | 0x00010000, 1, &Extended));
  EXPECT_EQ(0x12345678u, Extended);
  // The first byte, at 0xFF, exists but the second does not, and the access is refused as a whole.
  EXPECT_EQ(EFI_UNSUPPORTED, Io->Pci.Read(Io, EfiPciWidthUint8, 0x000100FF, 2, Dwords));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Io->Pci.Read(Io, EfiPciWidthMaximum, 0x00010000, 1, Dwords));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Io->Pci.Read(Io, EfiPciWidthUint8, 0x00010000, 1, nullptr));

  UINT8 Fill = 0xAB;
  // A fill width writes one source byte to successive registers, here 0x10 to 0x13. Offset 0x14
  // keeps its old value, which shows where the fill stopped.
  ASSERT_EQ(EFI_SUCCESS, Io->Pci.Write(Io, EfiPciWidthFillUint8, 0x00010010, 4, &Fill));
  const std::vector<UINT8> *Bytes = Pci::ConfigOf(0, 0, 1, 0);
  ASSERT_NE(nullptr, Bytes);
  EXPECT_EQ((std::vector<UINT8>{0xAB, 0xAB, 0xAB, 0xAB, 0x14}),
            std::vector<UINT8>(Bytes->begin() + 0x10, Bytes->begin() + 0x15));
  UINT8 Fifo[3] = {};
  // A FIFO width advances the buffer but not the register, so all three reads come from 0x14. Had
  // the register moved on, the last byte would be 0x16.
  ASSERT_EQ(EFI_SUCCESS, Io->Pci.Read(Io, EfiPciWidthFifoUint8, 0x00010014, 3, Fifo));
  EXPECT_EQ(0x14, Fifo[2]);
  ASSERT_EQ(EFI_SUCCESS,
            Io->Pci.Write(Io, EfiPciWidthUint8, 0x00030000, 1, &Fill));  // lost, as on a bus

  VOID *Resources = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Io->Configuration(Io, &Resources));
  const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *Bus =
      (const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *)Resources;
  // The descriptor is packed and the expectation macros bind their arguments by reference, so the
  // fields are copied to aligned locals first.
  UINT8 Tag = Bus->Desc, Type = Bus->ResType;
  UINT64 Last = Bus->AddrRangeMax;
  EXPECT_EQ(ACPI_ADDRESS_SPACE_DESCRIPTOR, Tag);
  EXPECT_EQ(ACPI_ADDRESS_SPACE_TYPE_BUS, Type);
  EXPECT_EQ(0xFFu, Last);
  // Three descriptors precede the end tag, the bus range being the first.
  EXPECT_EQ(ACPI_END_TAG_DESCRIPTOR, ((const UINT8 *)Resources)[3 * sizeof(*Bus)]);
}

TEST_F(PciTest, FunctionsBehindABridge) {
  // A bridge (type 1) at 00:1c.0 leads to bus 2, listed before it.
  std::string Text =
      "02:00.0 behind\n00: f4 1a 41 10\n00:1c.0 bridge\n00: 86 80 40 29\n10: 00 00 00 00 00 00 00 "
      "00 00 02 02\n";
  std::vector<Pci::Function> Functions;
  std::string Problem;
  ASSERT_TRUE(Pci::ParseDump(Text, Functions, Problem)) << Problem;
  // The dump gives only four bytes of row 0, so the header type at 0x0E reads as zero and is set
  // here to mark a bridge. Its bus numbers are in the text: offset 0x19, the secondary bus, holds
  // 2.
  Functions[1].Config[0x0E] = 1;
  ASSERT_TRUE(Pci::AddFunctions(Functions, Problem)) << Problem;
  EFI_HANDLE Handles[4];
  UINTN Size = sizeof(Handles);
  ASSERT_EQ(EFI_SUCCESS, Bs::LocateHandle(ByProtocol, &gPciIo, nullptr, &Size, Handles));
  ASSERT_EQ(2 * sizeof(EFI_HANDLE), Size);
  VOID *Found = nullptr;
  // Handles come back in the order of the dump, so the first is the function on bus 2, although
  // its bridge was listed after it.
  ASSERT_EQ(EFI_SUCCESS, Bs::HandleProtocol(Handles[0], &gPciIo, &Found));
  EFI_PCI_IO_PROTOCOL *PciIo = (EFI_PCI_IO_PROTOCOL *)Found;
  // The nines differ from all the expected values, so a zero in the result must have been written
  // by the call.
  UINTN Segment = 9, Bus = 9, Device = 9, Fn = 9;
  ASSERT_EQ(EFI_SUCCESS, PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Fn));
  EXPECT_EQ((std::vector<UINTN>{0, 2, 0, 0}), (std::vector<UINTN>{Segment, Bus, Device, Fn}));
  UINT16 Vendor = 0;
  ASSERT_EQ(EFI_SUCCESS, PciIo->Pci.Read(PciIo, EfiPciIoWidthUint16, 0, 1, &Vendor));
  EXPECT_EQ(0x1AF4, Vendor);
  // PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)
  ASSERT_EQ(EFI_SUCCESS, Bs::HandleProtocol(Handles[0], &gDevicePath, &Found));
  const UINT8 *Path = (const UINT8 *)Found;
  ASSERT_EQ(ACPI_DEVICE_PATH, Path[0]);
  // The ACPI node takes 12 bytes and the two PCI nodes six each: type, subtype, a two-byte length,
  // function, device. The range from 12 to 25 is both PCI nodes and the first byte of the end
  // node.
  EXPECT_EQ(
      (std::vector<UINT8>{HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 0x00, 0x1C, HARDWARE_DEVICE_PATH,
                          HW_PCI_DP, 6, 0, 0x00, 0x00, END_DEVICE_PATH_TYPE}),
      std::vector<UINT8>(Path + 12, Path + 25));
}

TEST_F(PciTest, BusesNoBridgeLeadsToHaveRootsOfTheirOwn) {
  // Device 0 of buses 1 and 3 of segment 0, and of bus 1 of segment 1:
  // three different paths, though no bridge names the buses.
  std::vector<Pci::Function> Functions;
  std::string Problem;
  ASSERT_TRUE(Pci::ParseDump("01:00.0 a\n00: 01\n03:00.0 b\n00: 02\n0001:01:00.0 c\n00: 03\n",
                             Functions, Problem));
  ASSERT_TRUE(Pci::AddFunctions(Functions, Problem)) << Problem;
  EFI_HANDLE Handles[4];
  UINTN Size = sizeof(Handles);
  ASSERT_EQ(EFI_SUCCESS, Bs::LocateHandle(ByProtocol, &gPciIo, nullptr, &Size, Handles));
  ASSERT_EQ(3 * sizeof(EFI_HANDLE), Size);
  std::vector<UINT32> Uids;
  for (EFI_HANDLE Handle : std::vector<EFI_HANDLE>(Handles, Handles + 3)) {
    VOID *Found = nullptr;
    ASSERT_EQ(EFI_SUCCESS, Bs::HandleProtocol(Handle, &gDevicePath, &Found));
    UINT32 Uid = 0;
    // The UID follows the four-byte node header and the four-byte HID. It is copied out because a
    // device path need not be aligned.
    std::memcpy(&Uid, (const UINT8 *)Found + 8, sizeof(Uid));
    Uids.push_back(Uid);
  }
  // The UIDs fit the segment times 0x100 plus the bus: buses 1 and 3 of segment 0 give 1 and 3,
  // and bus 1 of segment 1 gives 0x101. Without the segment, the first and last paths would be the
  // same.
  EXPECT_EQ((std::vector<UINT32>{1, 3, 0x101}), Uids);
}

}  // namespace
