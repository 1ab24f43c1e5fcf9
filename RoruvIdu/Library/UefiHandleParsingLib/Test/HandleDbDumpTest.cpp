// The protocol dumps over instances with known contents, installed on
// handles of their own through the boot services.
#include "HandleDbNamesFixture.h"

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DebugSupport.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverSupportedEfiVersion.h>
#include <Protocol/Edid.h>
#include <Protocol/FirmwareManagement.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PartitionInfo.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/SimpleTextOut.h>
#include <Protocol/UsbIo.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace HandleDbNamesTest;

// A device path of one file-path node naming Name.
std::vector<UINT8> FilePath(const std::u16string &Name) {
  // The length covers the 4-byte node header, two bytes per character and the two-byte terminator.
  // For "A.efi" that is 4 + (5 + 1) * 2 = 16.
  const UINTN NodeLength = 4 + (Name.size() + 1) * 2;
  // Type 4, subtype 4 is a media file-path node. Its length field is little-endian and may sit at
  // an odd address, so it is written byte by byte.
  std::vector<UINT8> Path = {4, 4, (UINT8)NodeLength, (UINT8)(NodeLength >> 8)};
  for (char16_t C : Name) {
    // UEFI strings are UTF-16 with the low byte first, so each character is split in that order.
    Path.push_back((UINT8)C);
    Path.push_back((UINT8)(C >> 8));
  }
  // Two zero bytes end the name, and the four after them are the end-of-path node that stops a
  // device path walk. The returned vector owns the bytes, so a caller that installs data() as an
  // interface must keep the vector alive as long as the protocol is in use.
  Path.insert(Path.end(), {0, 0, 0x7F, 0xFF, 4, 0});
  return Path;
}

// Adds one shorthand to the shared fixture, so that each test reads as handle, protocol and
// verbosity against the expected text.
class Dumps : public NamesTest {
 protected:
  // Verbose picks between the long text and the short one. Where a dump gives no text at all, the
  // tests compare against "<null>", which differs from an empty string.
  std::u16string Dump(EFI_HANDLE Handle, const EFI_GUID &Guid, BOOLEAN Verbose) {
    return Take(HandleDbProtocolDump(Handle, &Guid, Verbose));
  }
};

// ---------------------------------------------------------------------------
// Block I/O
// ---------------------------------------------------------------------------
EFI_BLOCK_IO_MEDIA gMedia;
// Counts the reads of zero bytes at block 0 with a real buffer. ReadBlocks only ever adds to it,
// so a test has to reset it first.
UINTN gZeroReads;
EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *, UINT32, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  // Other reads succeed as well but are not counted, so a dump that read real data would show up
  // as a missing count in the test.
  if (Lba == 0 && Size == 0 && Buffer != nullptr) {
    gZeroReads++;
  }
  return EFI_SUCCESS;
}

TEST_F(Dumps, BlockIoShowsTheSizeWithSeparators) {
  // The media record is a global that keeps its values between uses, so it is cleared before the
  // fields under test are set.
  gMedia = {};
  gMedia.MediaId = 0x1A;
  gMedia.MediaPresent = TRUE;
  gMedia.BlockSize = 512;
  // The last block is an index, so there are 1000 blocks: 1000 * 512 gives the 512,000 in the
  // text, while 999 itself is printed in hex as 3E7.
  gMedia.LastBlock = 999;
  gZeroReads = 0;
  EFI_BLOCK_IO_PROTOCOL BlockIo = {EFI_BLOCK_IO_PROTOCOL_REVISION, &gMedia, nullptr, ReadBlocks, nullptr, nullptr};
  EFI_HANDLE Handle = Install(gEfiBlockIoProtocolGuid, &BlockIo);
  EXPECT_EQ(Dump(Handle, gEfiBlockIoProtocolGuid, TRUE),
            u"  Fixed MId:%H1A%N bsize %H200%N, lblock 3E7 (512,000), raw rw !cached");
  // The verbose dump must issue exactly one zero-length read. This is checked before the next dump
  // so that only the first one is counted.
  EXPECT_EQ(gZeroReads, 1u);
  EXPECT_EQ(Dump(Handle, gEfiBlockIoProtocolGuid, FALSE), u"<null>");

  // Every flag is now the opposite of the first half, so each word in the text is seen in both
  // forms. The interface points at gMedia, so the changes take effect without a new install.
  gMedia.RemovableMedia = TRUE;
  gMedia.MediaPresent = FALSE;
  gMedia.LogicalPartition = TRUE;
  gMedia.ReadOnly = TRUE;
  gMedia.WriteCaching = TRUE;
  // A last block of 0 still means one block, hence a size of 1 * 2048 = 2,048 and not zero.
  gMedia.LastBlock = 0;
  gMedia.BlockSize = 2048;
  EXPECT_EQ(Dump(Handle, gEfiBlockIoProtocolGuid, TRUE),
            u"  Removable not-present MId:%H1A%N bsize %H800%N, lblock 0 (2,048), partition ro cached");
  // Figures that do not multiply in 64 bits show the largest count.
  gMedia.LastBlock = MAX_UINT64;
  // LastBlock + 1 would be 2^64, one more than a UINT64 holds. The expected count is all ones,
  // which reads as -1 when printed as a signed number.
  EXPECT_EQ(Dump(Handle, gEfiBlockIoProtocolGuid, TRUE),
            u"  Removable not-present MId:%H1A%N bsize %H800%N, lblock FFFFFFFFFFFFFFFF (-1), partition ro cached");
}

// ---------------------------------------------------------------------------
// Device paths
// ---------------------------------------------------------------------------
TEST_F(Dumps, DevicePathShowsItsTail) {
  // "File(" + 34 characters + ")" is a text of 40.
  std::vector<UINT8> Long = FilePath(u"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234567");
  // The protocol interface is the path's bytes themselves, so Long must stay alive and unchanged
  // while the dumps below run.
  EFI_HANDLE Handle = Install(gEfiDevicePathProtocolGuid, Long.data());
  // The short form is held to 30 characters: two dots and the last 28 of the 40, which starts the
  // tail at H.
  EXPECT_EQ(Dump(Handle, gEfiDevicePathProtocolGuid, FALSE), u"..HIJKLMNOPQRSTUVWXYZ01234567)");
  // The verbose form is not cut, and gains an indent of two spaces.
  EXPECT_EQ(Dump(Handle, gEfiDevicePathProtocolGuid, TRUE), u"  File(ABCDEFGHIJKLMNOPQRSTUVWXYZ01234567)");

  // Thirty characters are short enough to show whole.
  std::vector<UINT8> Short = FilePath(u"ABCDEFGHIJKLMNOPQRSTUVWX");
  // "File(" + 24 characters + ")" is exactly 30, the longest text that is not shortened. One more
  // character would bring in the dots.
  EFI_HANDLE Other = Install(gEfiLoadedImageDevicePathProtocolGuid, Short.data());
  EXPECT_EQ(Dump(Other, gEfiLoadedImageDevicePathProtocolGuid, FALSE), u"File(ABCDEFGHIJKLMNOPQRSTUVWX)");
  // The image device path dump reads its own protocol, not the device path.
  EXPECT_EQ(Dump(Other, gEfiDevicePathProtocolGuid, FALSE), u"<null>");
}

// ---------------------------------------------------------------------------
// Debug support, partition information, EFI version, USB I/O
// ---------------------------------------------------------------------------
TEST_F(Dumps, DebugSupportNamesKnownSetsAndNumbersOthers) {
  // The number is kept as a plain UINT32 because some rows hold values that are not among the
  // names the dump knows.
  struct Case {
    UINT32 Isa;
    const char16_t *Text;
  } Cases[] = {
      {0x014C, u"  Isa = IA-32"},
      {0x0200, u"  Isa = IPF"},
      {0x0EBC, u"  Isa = EBC"},
      // Any other set is a number and is printed as one.
      {0x8664, u"  Unknown (%H0x8664%N)"},
      {0xAA64, u"  Unknown (%H0xAA64%N)"},
      {0xDEADBEEF, u"  Unknown (%H0xDEADBEEF%N)"},
  };
  for (const Case &One : Cases) {
    EFI_DEBUG_SUPPORT_PROTOCOL Debug = {};
    // The cast carries the raw number into the enumeration field, also for values such as
    // 0xDEADBEEF that only the fallback text can show.
    Debug.Isa = (EFI_INSTRUCTION_SET_ARCHITECTURE)One.Isa;
    EFI_HANDLE Handle = Install(gEfiDebugSupportProtocolGuid, &Debug);
    EXPECT_EQ(Dump(Handle, gEfiDebugSupportProtocolGuid, TRUE), One.Text);
    EXPECT_EQ(Dump(Handle, gEfiDebugSupportProtocolGuid, FALSE), u"<null>");
    // Debug lives for one pass of the loop, so its interface is removed before it goes out of
    // scope; otherwise the handle database would keep a dangling pointer. The cast is there
    // because the boot service takes a non-const GUID pointer.
    gBS->UninstallProtocolInterface(Handle, const_cast<EFI_GUID *>(&gEfiDebugSupportProtocolGuid), &Debug);
  }
}

// The first three rows cover the types that have a name, with both answers for the system
// partition flag. Type 3 is one past GPT and must give no text at all, even though its flag is
// set.
TEST_F(Dumps, PartitionInfo) {
  struct Case {
    UINT32 Type;
    UINT8 System;
    const char16_t *Text;
  } Cases[] = {
      {PARTITION_TYPE_OTHER, 0, u"  Partition Type       : Other\r\n  EFI System Partition : No"},
      {PARTITION_TYPE_MBR, 0, u"  Partition Type       : MBR\r\n  EFI System Partition : No"},
      {PARTITION_TYPE_GPT, 1, u"  Partition Type       : GPT\r\n  EFI System Partition : Yes"},
      {3, 1, u"<null>"},
  };
  for (const Case &One : Cases) {
    EFI_PARTITION_INFO_PROTOCOL Info = {};
    Info.Revision = EFI_PARTITION_INFO_PROTOCOL_REVISION;
    Info.Type = One.Type;
    Info.System = One.System;
    EFI_HANDLE Handle = Install(gEfiPartitionInfoProtocolGuid, &Info);
    // The type is added to the failure message, since all rows share this one line.
    EXPECT_EQ(Dump(Handle, gEfiPartitionInfoProtocolGuid, TRUE), One.Text) << One.Type;
    // As in the debug support test, the interface is a local of the loop body and must be
    // uninstalled before the pass ends.
    gBS->UninstallProtocolInterface(Handle, const_cast<EFI_GUID *>(&gEfiPartitionInfoProtocolGuid), &Info);
  }
}

// Gives each field a different value, so that a dump which mixed up two of them would not match.
// The fields not set here stay zero.
EFI_STATUS EFIAPI InterfaceDescriptor(EFI_USB_IO_PROTOCOL *, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor) {
  *Descriptor = {};
  Descriptor->InterfaceNumber = 1;
  Descriptor->InterfaceClass = 8;
  Descriptor->InterfaceSubClass = 6;
  Descriptor->InterfaceProtocol = 0x50;
  return EFI_SUCCESS;
}

TEST_F(Dumps, VersionAndUsbInterface) {
  // The first field is the structure's own length and the second is the version number that the
  // dump prints as eight hex digits.
  EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL Version = {sizeof(Version), 0x00020046};
  EFI_HANDLE Driver = Install(gEfiDriverSupportedEfiVersionProtocolGuid, &Version);
  EXPECT_EQ(Dump(Driver, gEfiDriverSupportedEfiVersionProtocolGuid, FALSE), u"0x00020046");
  // This dump ignores the verbosity: both calls give the same text, without the indent that other
  // verbose dumps have.
  EXPECT_EQ(Dump(Driver, gEfiDriverSupportedEfiVersionProtocolGuid, TRUE), u"0x00020046");

  EFI_USB_IO_PROTOCOL UsbIo = {};
  UsbIo.UsbGetInterfaceDescriptor = InterfaceDescriptor;
  EFI_HANDLE Usb = Install(gEfiUsbIoProtocolGuid, &UsbIo);
  // Each byte is printed as two hex digits, so 8 becomes 08 and 0x50 becomes 50.
  EXPECT_EQ(Dump(Usb, gEfiUsbIoProtocolGuid, TRUE),
            u"  Interface: %H01%N\r\n  Class: %H08%N\r\n  Subclass: %H06%N\r\n  Protocol: %H50%N");
  EXPECT_EQ(Dump(Usb, gEfiUsbIoProtocolGuid, FALSE), u"<null>");
}

// ---------------------------------------------------------------------------
// Consoles and displays
// ---------------------------------------------------------------------------
EFI_STATUS EFIAPI QueryTextMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode, UINTN *Columns, UINTN *Rows) {
  // Mode 1 fails and leaves Columns and Rows untouched. The expected "Col -1 Row -1" therefore has
  // to come from values the dump supplies itself, not from this function.
  if (Mode == 1) {
    return EFI_UNSUPPORTED;
  }
  *Columns = Mode == 0 ? 80 : 100;
  *Rows = Mode == 0 ? 25 : 31;
  return EFI_SUCCESS;
}

TEST_F(Dumps, SimpleTextOutListsModes) {
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode = {};
  // MaxMode is a count, so modes 0 to 2 are listed, including mode 1 whose query fails. A failure
  // in the middle must not end the list.
  Mode.MaxMode = 3;
  // The current mode is the one marked with a star. It is the last one here, which also shows that
  // the list goes on after the failed mode.
  Mode.Mode = 2;
  Mode.Attribute = 0x1F;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out = {};
  Out.QueryMode = QueryTextMode;
  Out.Mode = &Mode;
  EFI_HANDLE Handle = Install(gEfiSimpleTextOutProtocolGuid, &Out);
  std::u16string Expected = u"  Address: %H";
  // Room for the 16 hex digits of a 64-bit address and the terminator.
  char Hex[24];
  // The text contains the address of the interface, which is only known at run time, so this part
  // of the expectation is built here in upper-case hex without a prefix.
  std::snprintf(Hex, sizeof(Hex), "%llX", (unsigned long long)(UINTN)&Out);
  // The digits are plain ASCII, so widening each char gives the same character in UTF-16.
  for (const char *C = Hex; *C != '\0'; C++) {
    Expected.push_back((char16_t)*C);
  }
  Expected += u"%N Attrib 1F\r\n     mode 0: Col 80 Row 25\r\n     mode 1: Col -1 Row -1\r\n  *  mode 2: Col 100 Row 31";
  EXPECT_EQ(Dump(Handle, gEfiSimpleTextOutProtocolGuid, TRUE), Expected);
  EXPECT_EQ(Dump(Handle, gEfiSimpleTextOutProtocolGuid, FALSE), u"<null>");
}

// Backs both the mode query and the current mode's Info pointer. The test fills it before any dump
// runs.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION gGopModes[2];
// Info is returned as a pool copy and not as a pointer into gGopModes, because the caller of a
// graphics mode query frees the buffer it gets.
EFI_STATUS EFIAPI QueryGopMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32 Mode, UINTN *Size,
                               EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  // Only two modes exist here while the test claims three, so the query for mode 2 fails and its
  // line reads "unavailable".
  if (Mode >= 2) {
    return EFI_INVALID_PARAMETER;
  }
  *Info = (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *)PoolAllocCopy(sizeof(gGopModes[Mode]), &gGopModes[Mode]);
  *Size = sizeof(gGopModes[Mode]);
  return EFI_SUCCESS;
}

TEST_F(Dumps, GraphicsOutputShowsMasksOnlyForBitMaskFormats) {
  gGopModes[0] = {0, 800, 600, PixelBitMask, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 800};
  // The masks 1 to 4 have no meaning for a fixed pixel format. They are set non-zero so that a
  // dump which printed them anyway would be noticed.
  gGopModes[1] = {0, 1024, 768, PixelBlueGreenRedReserved8BitPerColor, {1, 2, 3, 4}, 1024};
  // MaxMode is 3, one more than QueryGopMode serves. The frame buffer size is 800 * 600 * 4 =
  // 1,920,000, which is 0x1D4C00, and the mode information is nine 32-bit values, 36 bytes or
  // 0x24.
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode = {3, 0, &gGopModes[0], sizeof(gGopModes[0]), 0x80000000, 0x1D4C00};
  EFI_GRAPHICS_OUTPUT_PROTOCOL Gop = {QueryGopMode, nullptr, nullptr, &Mode};
  EFI_HANDLE Handle = Install(gEfiGraphicsOutputProtocolGuid, &Gop);
  EXPECT_EQ(Dump(Handle, gEfiGraphicsOutputProtocolGuid, FALSE), u"GraphicsOutput");
  const std::u16string Masked = Dump(Handle, gEfiGraphicsOutputProtocolGuid, TRUE);
  EXPECT_EQ(Masked,
            u"  Max Mode.............: %H3%N\r\n"
            u"  Current Mode.........: %H0%N\r\n"
            u"  Frame Buffer Base....: %H0x0000000080000000%N\r\n"
            u"  Frame Buffer Size....: %H0x1D4C00%N\r\n"
            u"  Mode Info Size.......: %H0x24%N\r\n"
            u"  Version..............: %H0x00000000%N\r\n"
            u"  Horizontal Resolution: %H800%N\r\n"
            u"  Vertical Resolution..: %H600%N\r\n"
            u"  Pixel Format.........: %HPixelBitMask%N\r\n"
            u"  Pixels Per Scan Line.: %H800%N\r\n"
            u"  Red Mask.............: %H0x00FF0000%N\r\n"
            u"  Green Mask...........: %H0x0000FF00%N\r\n"
            u"  Blue Mask............: %H0x000000FF%N\r\n"
            u"  Supported Resolution List\r\n"
            u"    Mode %H0%N: %H800%N x %H600%N\r\n"
            u"    Mode %H1%N: %H1024%N x %H768%N\r\n"
            u"    Mode %H2%N: %Hunavailable%N\r\n");
  // Only the Info pointer moves to the second record; the mode number stays 0. This is enough
  // because the dump takes the pixel format from Info.
  Mode.Info = &gGopModes[1];
  const std::u16string Plain = Dump(Handle, gEfiGraphicsOutputProtocolGuid, TRUE);
  EXPECT_NE(Plain.find(u"%HPixelBlueGreenRedReserved8BitPerColor%N"), std::u16string::npos);
  // The record holds a red mask of 1, yet zero is expected: masks are shown as stored only for
  // PixelBitMask.
  EXPECT_NE(Plain.find(u"Red Mask.............: %H0x00000000%N"), std::u16string::npos);
}

TEST_F(Dumps, EdidSizeAndBytes) {
  // Twenty bytes make one full row of 16 and a short row of 4, so the padding before the text
  // column is tested too.
  UINT8 Bytes[20];
  for (UINT8 Index = 0; Index < sizeof(Bytes); Index++) {
    // The bytes run from 0x41 to 0x54, the letters A to T, so the hex and text columns can be
    // checked against each other.
    Bytes[Index] = (UINT8)(0x41 + Index);
  }
  EFI_EDID_DISCOVERED_PROTOCOL Discovered = {sizeof(Bytes), Bytes};
  // Size zero with a null pointer: the dump has to stop after the size and not touch the data.
  EFI_EDID_ACTIVE_PROTOCOL Active = {0, nullptr};
  EFI_HANDLE Handle = Install(gEfiEdidDiscoveredProtocolGuid, &Discovered);
  // Handle is already set, so this adds the second protocol to the same handle. Each dump must
  // then pick the interface of the GUID it is asked for.
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&gEfiEdidActiveProtocolGuid),
                                          EFI_NATIVE_INTERFACE, &Active),
            EFI_SUCCESS);
  EXPECT_EQ(Dump(Handle, gEfiEdidDiscoveredProtocolGuid, FALSE), u"EDIDDiscovered");
  EXPECT_EQ(Dump(Handle, gEfiEdidActiveProtocolGuid, FALSE), u"EDIDActive");
  EXPECT_EQ(Dump(Handle, gEfiEdidDiscoveredProtocolGuid, TRUE),
            u"  EDID Discovered Size : %H0x00000014%N\r\n"
            u"  EDID Discovered Data :\r\n"
            u"    00000000: 41 42 43 44 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50  *ABCDEFGHIJKLMNOP*\r\n"
            u"    00000010: 51 52 53 54                                      *QRST*\r\n");
  // With no bytes there is no data heading either, only the size line.
  EXPECT_EQ(Dump(Handle, gEfiEdidActiveProtocolGuid, TRUE), u"  EDID Active Size : %H0x00000000%N\r\n");
}

// ---------------------------------------------------------------------------
// PCI
// ---------------------------------------------------------------------------
std::vector<UINT8> gResources;
// Hands out a pointer straight into gResources. The vector keeps ownership, and any later insert
// or clear may make the pointer invalid, so the list must be complete before a dump starts.
EFI_STATUS EFIAPI BridgeConfiguration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, VOID **Resources) {
  *Resources = gResources.data();
  return EFI_SUCCESS;
}
// The two masks differ, so a dump that swapped Supports and Attributes would not match.
EFI_STATUS EFIAPI BridgeAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, UINT64 *Supports, UINT64 *Attributes) {
  *Supports = 0x1F;
  *Attributes = 0x3;
  return EFI_SUCCESS;
}

// Appends one address-space descriptor to gResources. The default length 0x2B is 43, the bytes
// after the 3-byte header of a 46-byte descriptor. Another Len changes only what the descriptor
// claims; the bytes appended stay the same.
void AddDescriptor(UINT8 Type, UINT8 Flags, UINT64 Min, UINT64 Max, UINT64 Granularity, UINT16 Len = 0x2B) {
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Descriptor = {};
  Descriptor.Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR;
  Descriptor.Len = Len;
  Descriptor.ResType = Type;
  Descriptor.SpecificFlag = Flags;
  Descriptor.AddrSpaceGranularity = Granularity;
  Descriptor.AddrRangeMin = Min;
  Descriptor.AddrRangeMax = Max;
  const UINT8 *Bytes = (const UINT8 *)&Descriptor;
  gResources.insert(gResources.end(), Bytes, Bytes + sizeof(Descriptor));
}

TEST_F(Dumps, PciRootBridgeWalksItsDescriptorsToTheEndTag) {
  // The list is a global, so descriptors left from an earlier use are dropped first.
  gResources.clear();
  AddDescriptor(ACPI_ADDRESS_SPACE_TYPE_BUS, 0, 0, 0xFF, 0);
  // The granularity 32 is printed in hex, hence the 20 in the last column.
  AddDescriptor(ACPI_ADDRESS_SPACE_TYPE_MEM, 6, 0x80000000, 0xFEBFFFFF, 32);
  AddDescriptor(ACPI_ADDRESS_SPACE_TYPE_IO, 0, 0x1000, 0xFFFF, 0);
  // The end tag is two bytes, the tag and a checksum of zero. It is what stops the walk, as
  // Configuration returns no length.
  gResources.insert(gResources.end(), {ACPI_END_TAG_DESCRIPTOR, 0});
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Bridge = {};
  // An arbitrary number in place of a handle; the expected text shows just its value.
  Bridge.ParentHandle = (EFI_HANDLE)(UINTN)0x1234;
  Bridge.GetAttributes = BridgeAttributes;
  Bridge.Configuration = BridgeConfiguration;
  Bridge.SegmentNumber = 1;
  EFI_HANDLE Handle = Install(gEfiPciRootBridgeIoProtocolGuid, &Bridge);
  EXPECT_EQ(Dump(Handle, gEfiPciRootBridgeIoProtocolGuid, FALSE), u"PciRootBridgeIo");
  EXPECT_EQ(Dump(Handle, gEfiPciRootBridgeIoProtocolGuid, TRUE),
            u"  ParentHandle..: %H1234%N\r\n"
            u"  Segment #.....: %H01%N\r\n"
            u"  Attributes....: %H0000000000000003%N\r\n"
            u"  Supports......: %H000000000000001F%N\r\n"
            u"  Type  Flag  Base              Limit             Gran\r\n"
            u"  BUS   %H00    0000000000000000  00000000000000FF  00%N\r\n"
            u"  MEM   %H06    0000000080000000  00000000FEBFFFFF  20%N\r\n"
            u"  IO    %H00    0000000000001000  000000000000FFFF  00%N\r\n");
  // A descriptor whose length is not an address-space one ends the walk
  // there: what follows is not read as one.
  gResources.clear();
  AddDescriptor(ACPI_ADDRESS_SPACE_TYPE_BUS, 0, 0, 0xFF, 0);
  // This descriptor claims 0x1000 bytes although only 46 are stored. Stepping over it by that
  // length would land far outside the vector.
  AddDescriptor(ACPI_ADDRESS_SPACE_TYPE_MEM, 0, 0, 0, 0, 0x1000);
  gResources.push_back(ACPI_END_TAG_DESCRIPTOR);
  const std::u16string Cut = Dump(Handle, gEfiPciRootBridgeIoProtocolGuid, TRUE);
  // The row before the bad descriptor is still printed, so the walk stops without discarding what
  // it already has.
  EXPECT_NE(Cut.find(u"BUS"), std::u16string::npos);
  EXPECT_EQ(Cut.find(u"MEM"), std::u16string::npos);
}

// A standard PCI configuration header is 64 bytes, which the dump shows as four rows of 16.
UINT8 gConfig[64];
// Bus, device and function all differ, and device 0x1F shows that the numbers are printed in hex.
EFI_STATUS EFIAPI PciLocation(EFI_PCI_IO_PROTOCOL *, UINTN *Segment, UINTN *Bus, UINTN *Device, UINTN *Function) {
  *Segment = 0;
  *Bus = 2;
  *Device = 0x1F;
  *Function = 3;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                          VOID *Buffer) {
  // Accepts byte-wide reads inside the 64 bytes only. With this width Count is a number of bytes,
  // so it can be compared with the array size and used for the copy as it stands.
  if (Width != EfiPciIoWidthUint8 || Offset + Count > sizeof(gConfig)) {
    return EFI_UNSUPPORTED;
  }
  std::memcpy(Buffer, gConfig + Offset, Count);
  return EFI_SUCCESS;
}

TEST_F(Dumps, PciIoShowsLocationIdentityAndConfigurationBytes) {
  for (UINTN Index = 0; Index < sizeof(gConfig); Index++) {
    // Each byte holds its own offset, so the text shows where it was read from: the class code 09
    // 0A 0B comes from offsets 9 to 11.
    gConfig[Index] = (UINT8)Index;
  }
  // The identity fields are little-endian: 86 80 reads as vendor 8086 and 18 29 as device 2918.
  // The raw header rows still show the bytes in stored order.
  gConfig[0] = 0x86;
  gConfig[1] = 0x80;
  gConfig[2] = 0x18;
  gConfig[3] = 0x29;
  EFI_PCI_IO_PROTOCOL Pci = {};
  Pci.GetLocation = PciLocation;
  Pci.Pci.Read = PciRead;
  Pci.RomSize = 0x10000;
  // Not the address of any data in the test. The expected text contains the number alone and
  // nothing read through it.
  Pci.RomImage = (VOID *)(UINTN)0xC0000;
  EFI_HANDLE Handle = Install(gEfiPciIoProtocolGuid, &Pci);
  EXPECT_EQ(Dump(Handle, gEfiPciIoProtocolGuid, TRUE),
            u"  Segment #.....: 00\r\n"
            u"  Bus #.........: 02\r\n"
            u"  Device #......: 1F\r\n"
            u"  Function #....: 03\r\n"
            u"  ROM Size......: 10000\r\n"
            u"  ROM Location..: C0000\r\n"
            u"  Vendor ID.....: 8086\r\n"
            u"  Device ID.....: 2918\r\n"
            u"  Class Code....: 09 0A 0B\r\n"
            u"  Configuration Header :"
            u"\r\n       868018290405060708090A0B0C0D0E0F"
            u"\r\n       101112131415161718191A1B1C1D1E1F"
            u"\r\n       202122232425262728292A2B2C2D2E2F"
            u"\r\n       303132333435363738393A3B3C3D3E3F");
  EXPECT_EQ(Dump(Handle, gEfiPciIoProtocolGuid, FALSE), u"<null>");
}

// ---------------------------------------------------------------------------
// Bus-specific driver override
// ---------------------------------------------------------------------------
std::vector<EFI_HANDLE> gOverrideDrivers;
// Works as an iterator whose position is the handle passed in: null asks for the first driver, a
// known handle for the one after it. With {A, B} the calls give A, then B, then EFI_NOT_FOUND. The
// handles must be distinct, since a repeated one would send the search back to its first place and
// the walk would not end.
EFI_STATUS EFIAPI OverrideGetDriver(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *, EFI_HANDLE *Driver) {
  if (*Driver == nullptr) {
    if (gOverrideDrivers.empty()) {
      return EFI_NOT_FOUND;
    }
    *Driver = gOverrideDrivers[0];
    return EFI_SUCCESS;
  }
  // Index + 1 is compared, and not size() - 1, so an empty list cannot wrap around. The last
  // driver is left out because nothing follows it, so it ends in EFI_NOT_FOUND like an unknown
  // handle.
  for (size_t Index = 0; Index + 1 < gOverrideDrivers.size(); Index++) {
    if (gOverrideDrivers[Index] == *Driver) {
      *Driver = gOverrideDrivers[Index + 1];
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

TEST_F(Dumps, BusSpecificDriverOverrideNamesEachDriverImage) {
  std::vector<UINT8> PathA = FilePath(u"A.efi");
  std::vector<UINT8> PathB = FilePath(u"B.efi");
  EFI_LOADED_IMAGE_PROTOCOL ImageA = {}, ImageB = {};
  // The name shown for a driver comes from the file path in its loaded image protocol, so the path
  // vectors have to outlive the dumps.
  ImageA.FilePath = (EFI_DEVICE_PATH_PROTOCOL *)PathA.data();
  ImageB.FilePath = (EFI_DEVICE_PATH_PROTOCOL *)PathB.data();
  EFI_HANDLE DriverA = Install(gEfiLoadedImageProtocolGuid, &ImageA);
  EFI_HANDLE DriverB = Install(gEfiLoadedImageProtocolGuid, &ImageB);
  gOverrideDrivers = {DriverA, DriverB};
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL Override = {OverrideGetDriver};
  EFI_HANDLE Controller = Install(gEfiBusSpecificDriverOverrideProtocolGuid, &Override);
  char Expected[128];
  // The handle numbers depend on what else is in the database, so they are looked up and formatted
  // at run time. Each %% leaves a single %, giving the %H and %N marks of the dump.
  std::snprintf(Expected, sizeof(Expected), "     Drv[%02X] File:%%HFile(A.efi)%%N\r\n     Drv[%02X] File:%%HFile(B.efi)%%N",
                (unsigned)HandleDbIndexFromHandle(DriverA), (unsigned)HandleDbIndexFromHandle(DriverB));
  EXPECT_EQ(Narrow(Dump(Controller, gEfiBusSpecificDriverOverrideProtocolGuid, TRUE)), Expected);
  EXPECT_EQ(Dump(Controller, gEfiBusSpecificDriverOverrideProtocolGuid, FALSE), u"<null>");
  // With no drivers the first call already returns EFI_NOT_FOUND, and the verbose dump then gives
  // nothing. Clearing also keeps handles of this test out of later ones.
  gOverrideDrivers.clear();
  EXPECT_EQ(Dump(Controller, gEfiBusSpecificDriverOverrideProtocolGuid, TRUE), u"<null>");
}

// ---------------------------------------------------------------------------
// Firmware management
// ---------------------------------------------------------------------------
struct FmpFake {
  // This is the interface that gets installed; the other fields are what FmpGetImageInfo answers
  // with.
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL Protocol;
  std::vector<UINT8> Info;  // what the driver returns
  UINTN ClaimedSize;        // what it says the info needs
  UINT32 Version;
  // Count and Stride are kept apart from the size of Info so that a test can make them contradict
  // the buffer.
  UINT8 Count;
  UINTN Stride;
};
// The callback finds its answers here and not through its protocol argument. SetUp points it at
// the current test's Fake.
FmpFake *gFmp;

// Follows the usual two-call pattern: a buffer that is too small gets the needed size and
// EFI_BUFFER_TOO_SMALL, and a second call with enough room gets the data.
EFI_STATUS EFIAPI FmpGetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *, UINTN *Size, EFI_FIRMWARE_IMAGE_DESCRIPTOR *Info,
                                  UINT32 *Version, UINT8 *Count, UINTN *Stride, UINT32 *PackageVersion,
                                  CHAR16 **PackageName) {
  if (*Size < gFmp->ClaimedSize) {
    *Size = gFmp->ClaimedSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Copies no more than either side holds, so neither a short Info nor a small buffer is overrun
  // even if ClaimedSize disagrees with Info.
  std::memcpy(Info, gFmp->Info.data(), std::min(gFmp->Info.size(), (size_t)*Size));
  *Size = gFmp->ClaimedSize;
  *Version = gFmp->Version;
  *Count = gFmp->Count;
  *Stride = gFmp->Stride;
  *PackageVersion = 7;
  *PackageName = (CHAR16 *)PoolAllocCopy(sizeof(u"Pkg"), u"Pkg");
  // The package name went out as a pool copy of 8 bytes, three characters and the terminator,
  // because the caller of GetImageInfo frees it.
  return EFI_SUCCESS;
}

// Builds a descriptor with every field of version 3 filled. The three arguments are what the tests
// vary; older versions are made later by cutting the record short.
EFI_FIRMWARE_IMAGE_DESCRIPTOR Descriptor(UINT8 Index, UINT64 ImageId, UINT64 Attributes) {
  EFI_FIRMWARE_IMAGE_DESCRIPTOR Image = {};
  Image.ImageIndex = Index;
  Image.ImageTypeId = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};
  Image.ImageId = ImageId;
  // The names are string literals, so the pointers stay valid in every byte copy of the
  // descriptor. The cast only drops const to fit the field type.
  Image.ImageIdName = (CHAR16 *)u"Main";
  Image.Version = 0x10;
  Image.VersionName = (CHAR16 *)u"1.0";
  Image.Size = 0x1000;
  Image.AttributesSupported = 0x1F;
  Image.AttributesSetting = Attributes;
  Image.Compatibilities = 0;
  Image.LowestSupportedImageVersion = 1;
  Image.LastAttemptVersion = 0x10;
  Image.LastAttemptStatus = 0;
  Image.HardwareInstance = 0;
  return Image;
}

// Installs a single firmware management protocol whose answers each test lays out with Set before
// it dumps.
class FirmwareDumps : public Dumps {
 protected:
  void SetUp() override {
    Dumps::SetUp();
    // Only GetImageInfo is provided; the other entries are null, so a dump must not call them.
    Fake.Protocol = {FmpGetImageInfo, nullptr, nullptr, nullptr, nullptr, nullptr};
    gFmp = &Fake;
    Handle = Install(gEfiFirmwareManagementProtocolGuid, &Fake.Protocol);
  }
  // Lays the images out Stride bytes apart and makes size, count and stride agree with that
  // layout. A test that wants a contradiction changes the fields of Fake afterwards, since each
  // call here sets them again.
  void Set(std::vector<EFI_FIRMWARE_IMAGE_DESCRIPTOR> Images, UINT32 Version, UINTN Stride) {
    Fake.Info.assign(Images.size() * Stride, 0);
    for (size_t Index = 0; Index < Images.size(); Index++) {
      // A stride smaller than the structure cuts off the later fields, which is how an older
      // descriptor version is made. A larger one leaves zero bytes between the records.
      std::memcpy(Fake.Info.data() + Index * Stride, &Images[Index], std::min<size_t>(Stride, sizeof(Images[Index])));
    }
    Fake.ClaimedSize = Fake.Info.size();
    Fake.Version = Version;
    Fake.Count = (UINT8)Images.size();
    Fake.Stride = Stride;
  }
  // A member and not a local, because the installed interface and gFmp both point into it for the
  // length of the test.
  FmpFake Fake{};
  EFI_HANDLE Handle = nullptr;
};

TEST_F(FirmwareDumps, DescriptorsAndSharedImageIds) {
  // Both images share the id 0xAB, which must bring up the line about ids that are not unique.
  // Their attributes differ: none in the first, two in the second.
  Set({Descriptor(1, 0xAB, 0), Descriptor(2, 0xAB, IMAGE_ATTRIBUTE_IMAGE_UPDATABLE | IMAGE_ATTRIBUTE_IN_USE)}, 3,
      sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR));
  EXPECT_EQ(Dump(Handle, gEfiFirmwareManagementProtocolGuid, FALSE), u"FirmwareManagement");
  const std::string Text = Narrow(Dump(Handle, gEfiFirmwareManagementProtocolGuid, TRUE));
  EXPECT_NE(Text.find("  DescriptorCount.......: %H2%N\r\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("  PackageVersionName....: %HPkg%N\r\n"), std::string::npos);
  // The number in brackets counts from 0 while ImageIndex holds the driver's own value, so entry 1
  // shows index 2.
  EXPECT_NE(Text.find("  ImageDescriptor[%H1%N]:\r\n    ImageIndex..........: %H2%N\r\n"), std::string::npos);
  EXPECT_NE(Text.find("    ImageTypeId.........: %H11111111-2222-3333-0404-050505050505%N\r\n"),
            std::string::npos);
  EXPECT_NE(Text.find("    AttributesSetting...: %HNone%N\r\n"), std::string::npos);
  EXPECT_NE(Text.find("    AttributesSetting...: %H( IMAGE_ATTRIBUTE_IMAGE_UPDATABLE IMAGE_ATTRIBUTE_IN_USE )%N\r\n"),
            std::string::npos);
  EXPECT_NE(Text.find("    HardwareInstance....: %H0x0000000000000000%N\r\n"), std::string::npos);
  EXPECT_NE(Text.find("  The ImageId value for each Firmware Image is not unique.\r\n"), std::string::npos);
}

TEST_F(FirmwareDumps, DescriptorVersionsShowTheirOwnFields) {
  // The stride ends right where LowestSupportedImageVersion would start, so a version 1 record
  // stops after Compatibilities. Reading any later field would go past the one-record buffer.
  Set({Descriptor(1, 1, 0)}, 1, OFFSET_OF(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LowestSupportedImageVersion));
  std::string Text = Narrow(Dump(Handle, gEfiFirmwareManagementProtocolGuid, TRUE));
  EXPECT_NE(Text.find("Compatibilities"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("LowestSupportedImageVersion"), std::string::npos);
  EXPECT_EQ(Text.find("not unique"), std::string::npos);

  // Version 2 adds LowestSupportedImageVersion and ends before the last-attempt fields, so
  // HardwareInstance must not appear.
  Set({Descriptor(1, 1, 0)}, 2, OFFSET_OF(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LastAttemptVersion));
  Text = Narrow(Dump(Handle, gEfiFirmwareManagementProtocolGuid, TRUE));
  EXPECT_NE(Text.find("LowestSupportedImageVersion"), std::string::npos);
  EXPECT_EQ(Text.find("HardwareInstance"), std::string::npos);

  // A larger stride than the structure is followed, not assumed away.
  Set({Descriptor(1, 1, 0), Descriptor(2, 2, 0)}, 4, sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) + 13);
  Text = Narrow(Dump(Handle, gEfiFirmwareManagementProtocolGuid, TRUE));
  // Index 2 is found only if the walk steps by the reported stride. The extra 13 bytes also put
  // the second record at an odd distance from the first, so its fields are not aligned.
  EXPECT_NE(Text.find("ImageIndex..........: %H2%N"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("not unique"), std::string::npos);
}

// Sizes and counts come from the driver: descriptors that would lie outside
// the returned buffer, or are smaller than their version, are never read
// (the sanitizer would see it) and are reported instead.
TEST_F(FirmwareDumps, DescriptorsOutsideTheBufferAreNotRead) {
  const UINTN Full = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  struct Case {
    const char *What;
    UINT8 Count;
    UINTN Stride;
    UINT32 Version;
  } Cases[] = {
      {"count beyond the buffer", 9, Full, 3},
      {"stride below the version's fields", 2, 8, 3},
      {"stride zero", 2, 0, 1},
      {"version zero", 1, Full, 0},
  };
  for (const Case &One : Cases) {
    SCOPED_TRACE(One.What);
    // Starts from a consistent pair of descriptors and then overrides what the driver says. The
    // buffer stays at 2 * Full bytes, so a count of 9 asks for 9 * Full, and a stride of 8 cannot
    // hold the fields of version 3.
    Set({Descriptor(1, 1, 0), Descriptor(2, 2, 0)}, One.Version, Full);
    Fake.Count = One.Count;
    Fake.Stride = One.Stride;
    const std::string Text = Narrow(Dump(Handle, gEfiFirmwareManagementProtocolGuid, TRUE));
    EXPECT_NE(Text.find("The image descriptors do not fit"), std::string::npos) << Text;
    // The whole list is refused: not even the first descriptor is shown, though its bytes lie
    // inside the buffer.
    EXPECT_EQ(Text.find("ImageDescriptor["), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// Adapter information
// ---------------------------------------------------------------------------
const EFI_GUID kVendorType = {0x77777777, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
// The test gives this type a name, while kVendorType stays unnamed. The two differ only in the
// last digit of the first field.
const EFI_GUID kRegisteredType = {0x77777778, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
// The size reported for the media state block. The block itself is allocated in full whatever this
// says, so a test can claim a short one.
UINTN gMediaBlockSize;

// The order fixes the numbers Guid[1] to Guid[5] in the text. The list is a pool copy, as the
// caller frees it.
EFI_STATUS EFIAPI SupportedTypes(EFI_ADAPTER_INFORMATION_PROTOCOL *, EFI_GUID **Types, UINTN *Count) {
  const EFI_GUID List[] = {gEfiAdapterInfoMediaStateGuid, gEfiAdapterInfoSanMacAddressGuid, kVendorType,
                           kRegisteredType, gEfiAdapterInfoUndiIpv6SupportGuid};
  *Types = (EFI_GUID *)PoolAllocCopy(sizeof(List), List);
  *Count = sizeof(List) / sizeof(List[0]);
  return EFI_SUCCESS;
}
// Answers three of the five listed types and fails for the rest with EFI_DEVICE_ERROR. Each block
// is a pool allocation that passes to the caller.
EFI_STATUS EFIAPI GetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL *, EFI_GUID *Type, VOID **Block, UINTN *Size) {
  if (CompareGuid(Type, &gEfiAdapterInfoMediaStateGuid)) {
    EFI_ADAPTER_INFO_MEDIA_STATE State = {EFI_NO_MEDIA};
    *Block = PoolAllocCopy(sizeof(State), &State);
    *Size = gMediaBlockSize;
    return EFI_SUCCESS;
  }
  if (CompareGuid(Type, &gEfiAdapterInfoSanMacAddressGuid)) {
    EFI_ADAPTER_INFO_SAN_MAC_ADDRESS Mac = {};
    // Six bytes are set and the rest of the address field stays zero. The expected text has just
    // these six.
    const UINT8 Bytes[] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    std::memcpy(Mac.SanMacAddress.Addr, Bytes, sizeof(Bytes));
    *Block = PoolAllocCopy(sizeof(Mac), &Mac);
    *Size = sizeof(Mac);
    return EFI_SUCCESS;
  }
  // Succeeds with four zero bytes, so the message for this type comes from its contents being
  // unknown to the dump, not from a failed read.
  if (CompareGuid(Type, &kRegisteredType)) {
    *Block = PoolAllocZero(4);
    *Size = 4;
    return EFI_SUCCESS;
  }
  return EFI_DEVICE_ERROR;
}

TEST_F(Dumps, AdapterInfoNamesAndReadsEachType) {
  // The name has to be registered before the dump looks it up, or the fourth entry would read like
  // the unnamed third one.
  ASSERT_EQ(ShellProtoRegisterGuidName(&kRegisteredType, u"VendorThing"), EFI_SUCCESS);
  EFI_ADAPTER_INFORMATION_PROTOCOL Adapter = {GetInformation, nullptr, SupportedTypes};
  EFI_HANDLE Handle = Install(gEfiAdapterInformationProtocolGuid, &Adapter);
  EXPECT_EQ(Dump(Handle, gEfiAdapterInformationProtocolGuid, FALSE), u"AdapterInfo");
  gMediaBlockSize = sizeof(EFI_ADAPTER_INFO_MEDIA_STATE);
  char Expected[2048];
  // The third type has no name and gets no line after its GUID, whereas the fifth has a name and
  // shows the read error. The status is cut to its low 32 bits: on a 64-bit build the error bit is
  // lost and EFI_NO_MEDIA prints as 0x0000000C.
  std::snprintf(Expected, sizeof(Expected),
                "  Supported Information Types: \r\n"
                "    Guid[%%H1%%N] : D7C74207-A831-4A26-B1F5-D193065CE8B6 - %%BgEfiAdapterInfoMediaStateGuid%%N\r\n"
                "    MediaState: %%H0x%08X - No Media%%N\r\n"
                "    Guid[%%H2%%N] : 114DA5EF-2CF1-4E12-9BBB-C470B55205D9 - %%BgEfiAdapterInfoSanMacAddressGuid%%N\r\n"
                "      SanMacAddress: %%H52-54-00-12-34-56%%N\r\n"
                "    Guid[%%H3%%N] : 77777777-0001-0002-0304-05060708090A - %%BUnknownInfoType%%N\r\n"
                "    Guid[%%H4%%N] : 77777778-0001-0002-0304-05060708090A - %%BVendorThing%%N\r\n"
                "    The 'InformationType' - %%H77777778-0001-0002-0304-05060708090A%%N can't be recongnized\r\n"
                "    Guid[%%H5%%N] : 4BD56BE3-4975-4D8A-A0AD-C491204B5D4D - %%BgEfiAdapterInfoUndiIpv6SupportGuid%%N\r\n"
                "      Unable to get information - %%HDevice Error%%N\r\n",
                (unsigned)(UINT32)EFI_NO_MEDIA);
  std::string Text = Narrow(Dump(Handle, gEfiAdapterInformationProtocolGuid, TRUE));
  EXPECT_EQ(Text, Expected);
  // A block shorter than its type's record is reported, not read.
  gMediaBlockSize = 2;
  Text = Narrow(Dump(Handle, gEfiAdapterInformationProtocolGuid, TRUE));
  EXPECT_NE(Text.find("The information block is too short - %H0x2%N bytes"), std::string::npos) << Text;
  // The size has to be checked before the record is used, so no media state line may appear beside
  // the message.
  EXPECT_EQ(Text.find("MediaState:"), std::string::npos);
}

TEST_F(Dumps, NoRowOrNoDumpGivesNothing) {
  // Every field is null, including Media, which the last check depends on.
  EFI_BLOCK_IO_PROTOCOL BlockIo = {};
  EFI_HANDLE Handle = Install(gEfiBlockIoProtocolGuid, &BlockIo);
  // Shell has a row but no dump; an unknown GUID has no row; a handle
  // without the protocol gives nothing either.
  const EFI_GUID Unknown = {0x12345678, 0, 0, {0}};
  EXPECT_EQ(Dump(Handle, Unknown, TRUE), u"<null>");
  EXPECT_EQ(Dump(Handle, gEfiLoadedImageProtocolGuid, TRUE), u"<null>");
  // PCI I/O does have a verbose dump, so the missing text here comes from the handle not carrying
  // that protocol.
  EXPECT_EQ(Dump(Handle, gEfiPciIoProtocolGuid, TRUE), u"<null>");
  // Media missing: nothing rather than a fault.
  EXPECT_EQ(Dump(Handle, gEfiBlockIoProtocolGuid, TRUE), u"<null>");
}

}  // namespace
