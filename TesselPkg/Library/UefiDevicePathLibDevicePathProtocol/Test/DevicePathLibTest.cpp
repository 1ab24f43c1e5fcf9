// The device-path library over the host platform's utilities and to-text
// protocols.
#include <Base.h>
#include <Host/DevicePath.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Host/Services.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Uefi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DevicePathLibInternal.h"

namespace {

using namespace Host;
using Bytes = std::vector<UINT8>;

// Exercises the device-path library against simulated host firmware, from single-node helpers up
// to whole paths, file paths and text. Node tests work on raw byte arrays and need no protocol,
// while whole-path tests first call StartLibrary so that the constructor can find the utilities
// protocol. The fixture clears the library's cached protocol pointers around each test and
// compares the number of outstanding pool allocations with Baseline at the end. A test that
// installs or withdraws protocols must therefore retake Baseline before it uses the library.
// Expected paths are spelled out byte by byte, so layout is checked as well as meaning.
Bytes Copy(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size) {
  const UINT8 *P = reinterpret_cast<const UINT8 *>(Path);
  return Bytes(P, P + Size);
}

const EFI_DEVICE_PATH_PROTOCOL *AsPath(const Bytes &B) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(B.data());
}

// Baseline is taken last in SetUp and compared first in TearDown, before anything is reset, so the
// difference is what the test itself left allocated.
class DevicePathLib : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlatform();
    StartPlatform();
    // Assertions are recorded and execution goes on, which lets tests inspect their text and the
    // value returned afterwards.
    Machine::SetAssertPolicy(Machine::AssertPolicy::Return);
    gST = SystemTable();
    gBS = gST->BootServices;
    // The library keeps these pointers in globals, so one left from an earlier test would hide a
    // missing protocol in this one.
    mDevicePathLibDevicePathUtilities = nullptr;
    mDevicePathLibToText = nullptr;
    Baseline = Memory::Outstanding().size();
  }
  void TearDown() override {
    EXPECT_EQ(Memory::Outstanding().size(), Baseline) << "pool leaked";
    mDevicePathLibDevicePathUtilities = nullptr;
    mDevicePathLibToText = nullptr;
    gST = nullptr;
    gBS = nullptr;
    DevicePath::Reset();
    ResetPlatform();
  }
  // StartPlatform installs the stand-in's protocols; some cases need a
  // firmware without them.
  void Withdraw() {
    EFI_GUID Utilities = gEfiDevicePathUtilitiesProtocolGuid;
    EFI_GUID ToText = gEfiDevicePathToTextProtocolGuid;
    EFI_GUID FromText = gEfiDevicePathFromTextProtocolGuid;
    // The handle to uninstall from is the return value of Install. Each GUID is followed by the
    // interface it was installed with, and the null pointer ends the list.
    ASSERT_EQ(Bs::UninstallMultipleProtocolInterfaces(
                  DevicePath::Install(), &Utilities,
                  const_cast<EFI_DEVICE_PATH_UTILITIES_PROTOCOL *>(&DevicePath::kUtilitiesProtocol),
                  &ToText, const_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(&DevicePath::kToTextProtocol),
                  &FromText,
                  const_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *>(&DevicePath::kFromTextProtocol),
                  nullptr),
              EFI_SUCCESS);
    DevicePath::Reset();
    // Uninstalling can change how much pool the platform itself holds, so the count is taken again
    // to keep that out of the leak check.
    Baseline = Memory::Outstanding().size();
  }
  // Install has to come before the constructor, which looks the utilities protocol up once and
  // keeps the pointer.
  void StartLibrary() {
    DevicePath::Install();
    ASSERT_EQ(DevicePathLibConstructor(nullptr, gST), EFI_SUCCESS);
    Baseline = Memory::Outstanding().size();
  }

  size_t Baseline = 0;
};

const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};
// The nodes are 12 and 6 bytes long and the end node is 4, 22 bytes in all. Tests that extend this
// path drop the last 4 bytes and keep the first 18.
const Bytes kPciRootPci = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
                           0x01, 0x01, 0x06, 0x00, 0x00, 0x1F, 0x7F, 0xFF, 0x04, 0x00};

// Type 0x7F alone makes an end-type node. Only sub-type 0xFF ends the whole path; 0x01 ends one
// instance and more may follow.
TEST_F(DevicePathLib, EndNodesAreToldApartByTheirSubType) {
  struct Case {
    Bytes Node;
    bool EndType;
    bool PathEnd;
  } Cases[] = {
      {{0x7F, 0xFF, 0x04, 0x00}, true, true},
      {{0x7F, 0x01, 0x04, 0x00}, true, false},
      {{0x01, 0x01, 0x06, 0x00}, false, false},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(IsEndTypeNode(C.Node.data()) != FALSE, C.EndType);
    EXPECT_EQ(IsDevicePathEnd(C.Node.data()) != FALSE, C.PathEnd);
  }
  UINT8 Made[4] = {};
  MakeDevicePathEndNode(Made);
  EXPECT_EQ(Bytes(Made, Made + 4), kEnd);
}

TEST_F(DevicePathLib, NodeFieldsReadAtAnOddAddress) {
  // The aligned buffer makes Buffer + 1 an odd address. The length bytes 0x34, 0x12 are
  // little-endian and read back as 0x1234.
  alignas(4) UINT8 Buffer[16] = {0, 0x04, 0x04, 0x34, 0x12};
  EXPECT_EQ(DevicePathType(Buffer + 1), 4);
  EXPECT_EQ(DevicePathSubType(Buffer + 1), 4);
  EXPECT_EQ(DevicePathNodeLen(Buffer + 1), 0x1234u);
  EXPECT_EQ(reinterpret_cast<UINT8 *>(StepDevicePathNode(Buffer + 1)), Buffer + 1 + 0x1234);
  EXPECT_EQ(SetDevicePathNodeLen(Buffer + 1, 6), 6);
  EXPECT_EQ(DevicePathNodeLen(Buffer + 1), 6u);
  EXPECT_TRUE(Machine::Assertions().empty());
}

TEST_F(DevicePathLib, NodeLengthOutsideItsRangeIsAnAssertion) {
  // The values lie on both sides of the valid range, 4 to 0xFFFF. Cut to 16 bits, 0x10004 would
  // become a plausible 4, so the check has to see the full value.
  for (UINTN Length : {UINTN(0), UINTN(3), UINTN(0x10000), UINTN(0x10004)}) {
    UINT8 Node[4] = {0x04, 0x04, 0x00, 0x00};
    // Recorded assertions pile up over the loop, so each round looks for exactly one more than
    // before.
    size_t Before = Machine::Assertions().size();
    SetDevicePathNodeLen(Node, Length);
    auto Asserts = Machine::Assertions();
    ASSERT_EQ(Asserts.size(), Before + 1) << Length;
    EXPECT_NE(Asserts.back().find(
                  "(Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x00010000)"),
              std::string::npos)
        << Asserts.back();
  }
}

TEST_F(DevicePathLib, FvFileNameGuidOnlyForFirmwareVolumeFileNodes) {
  // The length 0x14 is 20: a 4-byte header and the 16-byte name, which is why the name is expected
  // at offset 4.
  Bytes FvFile = {0x04, 0x06, 0x14, 0x00};
  for (UINT8 I = 0; I < 16; I++) FvFile.push_back(I);
  EXPECT_EQ(reinterpret_cast<const UINT8 *>(FvFileNodeNameGuid(FvFile.data())), FvFile.data() + 4);
  Bytes FilePath = {0x04, 0x04, 0x06, 0x00, 0x00, 0x00};
  EXPECT_EQ(FvFileNodeNameGuid(FilePath.data()), nullptr);
  // Only the sub-type differs from the accepted node, so length and content cannot be what causes
  // the null.
  Bytes FvVolume = FvFile;
  FvVolume[1] = 0x07;
  EXPECT_EQ(FvFileNodeNameGuid(FvVolume.data()), nullptr);
}

// A node of the right type whose length leaves no room for the name: the
// name's 16 bytes would be read from the end node and past the path.
TEST_F(DevicePathLib, FvFileNameGuidOfANodeTooShortForTheNameIsNull) {
  // A full node needs 4 + 16 = 20 bytes. The cases are a bare header, a partial name and 19, one
  // byte short.
  for (UINT8 Length : {4, 6, 19}) {
    Bytes Path = {0x04, 0x06, Length, 0x00};
    Path.resize(Length, 0xAB);
    Path.insert(Path.end(), kEnd.begin(), kEnd.end());
    // The path is well formed as a whole, so the null below comes from the node's length and not
    // from a broken path.
    ASSERT_TRUE(DevicePathIsValid(Path.data(), Path.size()));
    EXPECT_EQ(FvFileNodeNameGuid(Path.data()), nullptr) << int(Length);
  }
}

// A valid path has nodes of at least 4 bytes that stay within MaxSize, and closes with a complete
// end node of exactly 4 bytes. In "node past the size" the 9-byte node uses up all 9 bytes and
// leaves no room for an end node.
TEST_F(DevicePathLib, ValidityCheckRefusesMalformedPaths) {
  struct Case {
    const char *What;
    Bytes Path;
    size_t MaxSize;
    bool Valid;
  } Cases[] = {
      {"end node only", kEnd, 4, true},
      {"two nodes", kPciRootPci, kPciRootPci.size(), true},
      {"trailing bytes after the end are ignored", kPciRootPci, kPciRootPci.size(), true},
      {"end-of-instance then end", {0x7F, 0x01, 0x04, 0x00, 0x7F, 0xFF, 0x04, 0x00}, 8, true},
      {"empty", {}, 0, false},
      {"header cut short", {0x7F, 0xFF, 0x04}, 3, false},
      {"zero-length node", {0x01, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00}, 8, false},
      {"three-byte node", {0x01, 0x01, 0x03, 0x00, 0x7F, 0xFF, 0x04, 0x00}, 8, false},
      {"node past the size", {0x01, 0x01, 0x09, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04}, 9, false},
      {"no end node", {0x01, 0x01, 0x06, 0x00, 0x00, 0x00}, 6, false},
      {"end node cut by the size", kPciRootPci, kPciRootPci.size() - 1, false},
      {"long end node", {0x7F, 0xFF, 0x05, 0x00, 0x00}, 5, false},
      {"maximal length node", {0x01, 0x01, 0xFF, 0xFF}, 4, false},
  };
  for (Case &C : Cases) {
    if (std::string(C.What).starts_with("trailing")) C.Path.push_back(0xEE);
    EXPECT_EQ(DevicePathIsValid(C.Path.data(), C.MaxSize) != FALSE, C.Valid) << C.What;
  }
  // A null path is refused even when the size claims there is room for an end node.
  EXPECT_FALSE(DevicePathIsValid(nullptr, 4));
}

TEST_F(DevicePathLib, BuildFileDevicePathWithoutDevice) {
  StartLibrary();
  EFI_DEVICE_PATH_PROTOCOL *Path = BuildFileDevicePath(nullptr, u"a.efi");
  ASSERT_NE(Path, nullptr);
  // Five characters and the terminator take 12 bytes; with the 4-byte header the node is 16
  // (0x10), and the end node brings the path to 20.
  Bytes Expected = {0x04, 0x04, 0x10, 0x00, 'a', 0, '.', 0, 'e', 0, 'f', 0, 'i', 0, 0, 0,
                    0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(DevicePathTotalSize(Path), 20u);
  EXPECT_EQ(Copy(Path, 20), Expected);
  CHAR16 *Text = DevicePathAsText(Path, FALSE, TRUE);
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(std::u16string(Text), u"File(a.efi)");
  // The text and the path are separate pool allocations owned by the caller, and the leak check
  // counts both.
  PoolFree(Text);
  PoolFree(Path);
}

TEST_F(DevicePathLib, BuildFileDevicePathFollowsTheDevicePath) {
  StartLibrary();
  // A null handle asks the firmware to create a new one for the interface.
  EFI_HANDLE Device = nullptr;
  EFI_GUID Guid = gEfiDevicePathProtocolGuid;
  ASSERT_EQ(Bs::InstallProtocolInterface(&Device, &Guid, EFI_NATIVE_INTERFACE,
                                         const_cast<UINT8 *>(kPciRootPci.data())),
            EFI_SUCCESS);
  // The new handle outlives the test body, so its bookkeeping belongs in the baseline.
  Baseline = Memory::Outstanding().size();
  // The lookup gives the installed interface itself, not a copy, hence the comparison of
  // addresses.
  EXPECT_EQ(reinterpret_cast<const UINT8 *>(HandleDevicePath(Device)), kPciRootPci.data());

  EFI_DEVICE_PATH_PROTOCOL *Path = BuildFileDevicePath(Device, u"\\x");
  ASSERT_NE(Path, nullptr);
  UINTN Size = DevicePathTotalSize(Path);
  ASSERT_EQ(Size, 18u + 10u + 4u);
  // The device path's own end node must go, or the file node would lie behind the end of the path.
  Bytes Expected(kPciRootPci.begin(), kPciRootPci.end() - 4);
  Expected.insert(Expected.end(), {0x04, 0x04, 0x0A, 0x00, '\\', 0, 'x', 0, 0, 0});
  Expected.insert(Expected.end(), kEnd.begin(), kEnd.end());
  EXPECT_EQ(Copy(Path, Size), Expected);
  CHAR16 *Text = DevicePathAsText(Path, FALSE, TRUE);
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(std::u16string(Text), u"PciRoot(0x0)/Pci(0x1f,0x0)/File(\\x)");
  PoolFree(Text);
  PoolFree(Path);
}

TEST_F(DevicePathLib, BuildFileDevicePathRefusesNamesBeyondA16BitLength) {
  StartLibrary();
  // Node length is 4 + 2 * (characters + 1); 32764 characters give 65534.
  struct Case {
    size_t Characters;
    bool Built;
  } Cases[] = {{32764, true}, {32765, false}, {32766, false}, {40000, false}};
  // One character more gives 4 + 2 * 32766 = 65536, the first length that no longer fits in 16
  // bits. The node length is always even, so 65535 never comes up.
  for (const Case &C : Cases) {
    std::u16string Name(C.Characters, u'n');
    EFI_DEVICE_PATH_PROTOCOL *Path = BuildFileDevicePath(nullptr, Name.c_str());
    EXPECT_EQ(Path != nullptr, C.Built) << C.Characters;
    if (Path != nullptr) {
      EXPECT_EQ(DevicePathNodeLen(Path), 4 + 2 * (C.Characters + 1));
      EXPECT_TRUE(IsDevicePathEnd(StepDevicePathNode(Path)));
      PoolFree(Path);
    }
  }
  // The refusal happens before the length is stored, so the setter's range assertion is not
  // reached.
  EXPECT_TRUE(Machine::Assertions().empty());
}

TEST_F(DevicePathLib, BuildFileDevicePathOutOfMemoryIsNullWithoutLeaks) {
  StartLibrary();
  // The first allocation is the temporary file node, the second the joined path. When the second
  // fails the node must still be freed, which TearDown checks.
  for (UINT64 Nth : {1u, 2u}) {
    Memory::FailAllocation(Nth);
    EXPECT_EQ(BuildFileDevicePath(nullptr, u"a.efi"), nullptr) << Nth;
    Memory::FailAllocation(0);
  }
}

TEST_F(DevicePathLib, WholePathOperationsTreatNullAsEmpty) {
  StartLibrary();
  EXPECT_EQ(DevicePathTotalSize(nullptr), 0u);
  EXPECT_EQ(DevicePathClone(nullptr), nullptr);
  // Joining nothing with nothing still gives a path, a lone end node, that the caller has to free.
  EFI_DEVICE_PATH_PROTOCOL *Empty = DevicePathJoin(nullptr, nullptr);
  ASSERT_NE(Empty, nullptr);
  EXPECT_EQ(Copy(Empty, DevicePathTotalSize(Empty)), kEnd);

  EFI_DEVICE_PATH_PROTOCOL *Clone = DevicePathClone(AsPath(kPciRootPci));
  ASSERT_NE(Clone, nullptr);
  EXPECT_EQ(Copy(Clone, DevicePathTotalSize(Clone)), kPciRootPci);
  EFI_DEVICE_PATH_PROTOCOL *Twice = DevicePathAddInstance(Clone, AsPath(kPciRootPci));
  ASSERT_NE(Twice, nullptr);
  // Each step moves Walk forward, so Twice keeps the address that has to be freed.
  EFI_DEVICE_PATH_PROTOCOL *Walk = Twice;
  UINTN Size = 0;
  for (int I = 0; I < 2; I++) {
    EFI_DEVICE_PATH_PROTOCOL *Instance = DevicePathNextInstance(&Walk, &Size);
    ASSERT_NE(Instance, nullptr);
    // Every instance comes back as a separate copy closed by a full end node, so the first one
    // equals the original although an end-of-instance node followed it in Twice.
    EXPECT_EQ(Copy(Instance, Size), kPciRootPci);
    PoolFree(Instance);
  }
  // A null position marks that the last instance has been taken.
  EXPECT_EQ(Walk, nullptr);
  PoolFree(Twice);
  PoolFree(Clone);
  PoolFree(Empty);
}

TEST_F(DevicePathLib, TextIsNullUntilTheToTextProtocolAppears) {
  Withdraw();
  EFI_HANDLE Handle = nullptr;
  EFI_GUID Utilities = gEfiDevicePathUtilitiesProtocolGuid;
  // Only the utilities protocol returns, enough for the constructor to succeed while the to-text
  // lookup still misses.
  ASSERT_EQ(Bs::InstallProtocolInterface(
                &Handle, &Utilities, EFI_NATIVE_INTERFACE,
                const_cast<EFI_DEVICE_PATH_UTILITIES_PROTOCOL *>(&DevicePath::kUtilitiesProtocol)),
            EFI_SUCCESS);
  ASSERT_EQ(DevicePathLibConstructor(nullptr, gST), EFI_SUCCESS);
  Baseline = Memory::Outstanding().size();
  EXPECT_EQ(DevicePathAsText(AsPath(kEnd), FALSE, FALSE), nullptr);

  EFI_GUID ToText = gEfiDevicePathToTextProtocolGuid;
  ASSERT_EQ(Bs::InstallProtocolInterface(
                &Handle, &ToText, EFI_NATIVE_INTERFACE,
                const_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(&DevicePath::kToTextProtocol)),
            EFI_SUCCESS);
  Baseline = Memory::Outstanding().size();
  // The earlier miss was not cached, so this call looks again and finds the protocol without a
  // second run of the constructor.
  CHAR16 *Text = DevicePathAsText(AsPath(kPciRootPci), TRUE, TRUE);
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(std::u16string(Text), u"PciRoot(0x0)/Pci(0x1f,0x0)");
  PoolFree(Text);
  EXPECT_EQ(DevicePathAsText(nullptr, FALSE, FALSE), nullptr);
}

TEST_F(DevicePathLib, MissingUtilitiesProtocolIsAnAssertion) {
  Withdraw();
  // The recording policy lets the constructor run past its first assertion, so the failed status
  // and the null pointer each leave one, in that order, and the error still reaches the caller.
  EXPECT_TRUE(EFI_ERROR(DevicePathLibConstructor(nullptr, gST)));
  auto Asserts = Machine::Assertions();
  ASSERT_EQ(Asserts.size(), 2u);
  EXPECT_NE(Asserts[0].find("!EFI_ERROR (Status)"), std::string::npos) << Asserts[0];
  EXPECT_NE(Asserts[1].find("mDevicePathLibDevicePathUtilities != ((void *) 0)"),
            std::string::npos)
      << Asserts[1];
}

}  // namespace
