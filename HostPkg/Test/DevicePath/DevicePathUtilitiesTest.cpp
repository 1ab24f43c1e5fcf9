// The device-path protocols as images see them: through the tables that
// Install puts in the protocol database, with results in tracked pool.
#include <Host/DevicePath.h>
#include <Host/Platform.h>
#include <Host/Services.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Host;
using Bytes = std::vector<UINT8>;

// Each node starts with a type byte, a subtype byte and a 16-bit length, low byte first, that
// counts these four bytes too. An end node is therefore the header alone, with length 4.
const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};
// The two body bytes are function, then device, while the text gives the device first: 00 01
// prints as Pci(0x1,0x0).
const Bytes kPci1 = {0x01, 0x01, 0x06, 0x00, 0x00, 0x01};
const Bytes kPci2 = {0x01, 0x01, 0x06, 0x00, 0x00, 0x02};
// Subtype 01 ends one instance and lets another follow; FF in kEnd ends the whole path.
const Bytes kEndInstance = {0x7F, 0x01, 0x04, 0x00};

Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

// The result points into the vector's own bytes, so the vector must outlive it and must not grow
// meanwhile.
const EFI_DEVICE_PATH_PROTOCOL *AsPath(const Bytes &B) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(B.data());
}

class DevicePathProtocols : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlatform();
    StartPlatform();
    Handle = DevicePath::Install();
    ASSERT_NE(Handle, nullptr);
    EFI_GUID Guid = gEfiDevicePathUtilitiesProtocolGuid;
    ASSERT_EQ(Bs::LocateProtocol(&Guid, nullptr, reinterpret_cast<VOID **>(&Utilities)),
              EFI_SUCCESS);
    Guid = gEfiDevicePathToTextProtocolGuid;
    ASSERT_EQ(Bs::LocateProtocol(&Guid, nullptr, reinterpret_cast<VOID **>(&ToText)), EFI_SUCCESS);
    Guid = gEfiDevicePathFromTextProtocolGuid;
    ASSERT_EQ(Bs::LocateProtocol(&Guid, nullptr, reinterpret_cast<VOID **>(&FromText)),
              EFI_SUCCESS);
    // Counted last, so that blocks still held from starting and installing do not look like leaks
    // of the test.
    Baseline = Memory::Outstanding().size();
  }
  void TearDown() override {
    // Compared before the resets, while the state the baseline was counted in still stands. Every
    // test is thereby a leak test: a result it neither takes nor frees fails here.
    EXPECT_EQ(Memory::Outstanding().size(), Baseline) << "pool leaked";
    DevicePath::Reset();
    ResetPlatform();
  }

  // Takes a pool result: its bytes (by the checked measure), then frees it.
  Bytes Take(EFI_DEVICE_PATH_PROTOCOL *Path) {
    // No expected path is empty, since even the shortest has an end node, so an unexpected null
    // fails the caller's comparison instead of crashing.
    if (Path == nullptr) return {};
    size_t Size = DevicePath::MeasureInMemory(Path);
    const UINT8 *P = reinterpret_cast<const UINT8 *>(Path);
    // The bytes must be copied before the pool block is freed. The measure runs to the end node,
    // so a lone node must not be passed here.
    Bytes Out(P, P + Size);
    EXPECT_EQ(Bs::FreePool(Path), EFI_SUCCESS);
    return Out;
  }
  std::u16string TakeText(CHAR16 *Text) {
    if (Text == nullptr) return u"<null>";
    std::u16string Out(Text);
    EXPECT_EQ(Bs::FreePool(Text), EFI_SUCCESS);
    return Out;
  }

  EFI_HANDLE Handle = nullptr;
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL *Utilities = nullptr;
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *FromText = nullptr;
  size_t Baseline = 0;
};

TEST_F(DevicePathProtocols, InstallIsOncePerRun) {
  // SetUp made the first call, so this is the second, and it must give the same handle.
  EXPECT_EQ(DevicePath::Install(), Handle);
  EXPECT_EQ(Utilities, &DevicePath::kUtilitiesProtocol);
}

TEST_F(DevicePathProtocols, SizeAndDuplicateRefuseMalformedPaths) {
  Bytes Good = Cat({kPci1, kEnd});
  EXPECT_EQ(Utilities->GetDevicePathSize(nullptr), 0u);
  // Six bytes of Pci node and four of end node.
  EXPECT_EQ(Utilities->GetDevicePathSize(AsPath(Good)), 10u);
  EXPECT_EQ(Take(Utilities->DuplicateDevicePath(AsPath(Good))), Good);
  EXPECT_EQ(Utilities->DuplicateDevicePath(nullptr), nullptr);

  // A zero-length node would hold a naive walk in place forever.
  Bytes Stuck = Cat({{0x01, 0x01, 0x00, 0x00}, kEnd});
  // Length 2 does move a walk forward, but to the middle of the node's own header.
  Bytes Short = Cat({{0x01, 0x01, 0x02, 0x00}, kEnd});
  for (const Bytes *Bad : {&Stuck, &Short}) {
    EXPECT_EQ(Utilities->GetDevicePathSize(AsPath(*Bad)), 0u);
    EXPECT_EQ(Utilities->DuplicateDevicePath(AsPath(*Bad)), nullptr);
    EXPECT_EQ(Utilities->AppendDevicePath(AsPath(*Bad), AsPath(kEnd)), nullptr);
    EXPECT_EQ(ToText->ConvertDevicePathToText(AsPath(*Bad), FALSE, FALSE), nullptr);
  }
}

TEST_F(DevicePathProtocols, AppendTreatsNullAsEmpty) {
  Bytes One = Cat({kPci1, kEnd});
  Bytes Two = Cat({kPci2, kEnd});
  // Two nulls still give a valid path, the end node alone, and not null.
  EXPECT_EQ(Take(Utilities->AppendDevicePath(nullptr, nullptr)), kEnd);
  EXPECT_EQ(Take(Utilities->AppendDevicePath(AsPath(One), nullptr)), One);
  EXPECT_EQ(Take(Utilities->AppendDevicePath(nullptr, AsPath(Two))), Two);
  EXPECT_EQ(Take(Utilities->AppendDevicePath(AsPath(One), AsPath(Two))), Cat({kPci1, kPci2, kEnd}));

  // The node is passed without an end node, so its extent comes from its own length field; the
  // result gets the end node.
  EXPECT_EQ(Take(Utilities->AppendDeviceNode(AsPath(One), AsPath(kPci2))),
            Cat({kPci1, kPci2, kEnd}));
  EXPECT_EQ(Take(Utilities->AppendDeviceNode(nullptr, AsPath(kPci2))), Two);
  EXPECT_EQ(Take(Utilities->AppendDeviceNode(AsPath(One), nullptr)), One);
  Bytes TinyNode = {0x01, 0x01, 0x02, 0x00};
  EXPECT_EQ(Utilities->AppendDeviceNode(AsPath(One), AsPath(TinyNode)), nullptr);
}

TEST_F(DevicePathProtocols, InstancesAreAddedAndWalked) {
  Bytes One = Cat({kPci1, kEnd});
  Bytes Two = Cat({kPci2, kEnd});
  // Unlike in AppendDevicePath, null is refused here and not read as an empty path.
  EXPECT_EQ(Utilities->AppendDevicePathInstance(AsPath(One), nullptr), nullptr);
  Bytes Both = Take(Utilities->AppendDevicePathInstance(AsPath(One), AsPath(Two)));
  EXPECT_EQ(Both, Cat({kPci1, kEndInstance, kPci2, kEnd}));
  EXPECT_TRUE(Utilities->IsDevicePathMultiInstance(AsPath(Both)));
  EXPECT_FALSE(Utilities->IsDevicePathMultiInstance(AsPath(One)));
  EXPECT_EQ(TakeText(ToText->ConvertDevicePathToText(AsPath(Both), FALSE, TRUE)),
            u"Pci(0x1,0x0),Pci(0x2,0x0)");

  // Walk is a cursor into Both that each call moves on. It is not a pool block, so only the
  // returned instances are freed.
  EFI_DEVICE_PATH_PROTOCOL *Walk =
      reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Both.data()));
  UINTN Size = 0;
  // The instance comes back as a copy closed by a full end node in place of the separator, which
  // is why it equals One and Size is 10.
  EXPECT_EQ(Take(Utilities->GetNextDevicePathInstance(&Walk, &Size)), One);
  EXPECT_EQ(Size, One.size());
  // The cursor stands past the first node and the separator, 6 + 4 = 10 bytes in.
  EXPECT_EQ(reinterpret_cast<UINT8 *>(Walk), Both.data() + kPci1.size() + kEndInstance.size());
  EXPECT_EQ(Take(Utilities->GetNextDevicePathInstance(&Walk, &Size)), Two);
  EXPECT_EQ(Walk, nullptr);
  // A null cursor marks the end of the walk; calling again gives null and a zero size.
  EXPECT_EQ(Utilities->GetNextDevicePathInstance(&Walk, &Size), nullptr);
  EXPECT_EQ(Size, 0u);
}

TEST_F(DevicePathProtocols, CreateNodeNeedsRoomForItsHeader) {
  // A header takes four bytes, so 3 is the largest length that must be refused.
  EXPECT_EQ(Utilities->CreateDeviceNode(1, 1, 3), nullptr);
  EFI_DEVICE_PATH_PROTOCOL *Node = Utilities->CreateDeviceNode(1, 1, 6);
  ASSERT_NE(Node, nullptr);
  const UINT8 *P = reinterpret_cast<const UINT8 *>(Node);
  // The body is expected zeroed. The node has no end node after it, so its six bytes are read
  // directly and not through Take.
  EXPECT_EQ(Bytes(P, P + 6), (Bytes{0x01, 0x01, 0x06, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Bs::FreePool(Node), EFI_SUCCESS);
}

TEST_F(DevicePathProtocols, OutOfMemoryGivesNull) {
  Bytes One = Cat({kPci1, kEnd});
  // Armed anew before each call, so no case depends on what the one before left of the setting.
  // The count in TearDown also shows whether a failed call kept a block.
  Memory::FailAllocation(1);
  EXPECT_EQ(Utilities->DuplicateDevicePath(AsPath(One)), nullptr);
  Memory::FailAllocation(1);
  EXPECT_EQ(Utilities->AppendDevicePath(AsPath(One), AsPath(One)), nullptr);
  Memory::FailAllocation(1);
  EXPECT_EQ(ToText->ConvertDevicePathToText(AsPath(One), FALSE, FALSE), nullptr);
  Memory::FailAllocation(1);
  EXPECT_EQ(FromText->ConvertTextToDevicePath(u"Pci(0x0,0x1)"), nullptr);
  Memory::FailAllocation(0);
}

TEST_F(DevicePathProtocols, TextBothWays) {
  Bytes Path = Take(FromText->ConvertTextToDevicePath(u"PciRoot(0x0)/Pci(0x1f,0x2)/Sata(1,0,0)"));
  // The nodes take 12 + 6 + 10 + 4 = 32 bytes. Numbers are stored low byte first: D0 41 03 0A is
  // 0x0A0341D0, the EISA form of PNP0A03.
  Bytes Expected = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
                    0x01, 0x01, 0x06, 0x00, 0x02, 0x1F, 0x03, 0x12, 0x0A, 0x00, 0x01, 0x00,
                    0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(Path, Expected);
  EXPECT_EQ(TakeText(ToText->ConvertDevicePathToText(AsPath(Path), FALSE, TRUE)),
            u"PciRoot(0x0)/Pci(0x1f,0x2)/Sata(1,0,0)");
  // With shortcuts off only the root's name changes; the Pci and Sata nodes read the same either
  // way.
  EXPECT_EQ(TakeText(ToText->ConvertDevicePathToText(AsPath(Path), FALSE, FALSE)),
            u"Acpi(PNP0A03,0x0)/Pci(0x1f,0x2)/Sata(1,0,0)");

  EFI_DEVICE_PATH_PROTOCOL *Node = FromText->ConvertTextToDeviceNode(u"USB(3,0)");
  ASSERT_NE(Node, nullptr);
  const UINT8 *P = reinterpret_cast<const UINT8 *>(Node);
  EXPECT_EQ(Bytes(P, P + 6), (Bytes{0x03, 0x05, 0x06, 0x00, 0x03, 0x00}));
  EXPECT_EQ(TakeText(ToText->ConvertDeviceNodeToText(Node, FALSE, FALSE)), u"USB(3,0)");
  EXPECT_EQ(Bs::FreePool(Node), EFI_SUCCESS);

  // Converted alone, an instance end gives the comma that separates instances in the text of a
  // whole path.
  EXPECT_EQ(TakeText(ToText->ConvertDeviceNodeToText(AsPath(kEndInstance), FALSE, FALSE)), u",");
  EXPECT_EQ(FromText->ConvertTextToDevicePath(u"Pci(0x1"), nullptr);
  EXPECT_EQ(FromText->ConvertTextToDeviceNode(nullptr), nullptr);
  EXPECT_EQ(ToText->ConvertDevicePathToText(nullptr, FALSE, FALSE), nullptr);
}

}  // namespace
