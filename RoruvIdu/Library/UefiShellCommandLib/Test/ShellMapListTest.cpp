// The map list and the consistent names over a fresh host platform: the
// encodings, the hardware part of a path, names of hand-made paths, and a
// whole machine of host devices (folders, a partitioned disk image, a
// CD-ROM image, a USB stick) named, checked against golden names, and
// named again the same after the platform is built up a second time.
// "path" and "cwd" live in a small stand-in shell protocol.
#include <LibraryTest.h>

#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>

#include <Host/BlockDevice.h>
#include <Host/DevicePath.h>
#include <Host/Storage.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/Shell.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>

#include "../ConsistMapInternal.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

VOID SortLibForgetProtocols(VOID);

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<UINT8>;

// ---------------------------------------------------------------------------
// A shell protocol with variables only
// ---------------------------------------------------------------------------
std::map<std::u16string, std::u16string> gVariables;
std::vector<std::u16string> gSetLog;  // "name=value" of every SetEnv

const CHAR16 *EFIAPI FakeGetEnv(const CHAR16 *Name) {
  auto Found = gVariables.find(Name);
  return Found != gVariables.end() ? Found->second.c_str() : nullptr;
}

EFI_STATUS EFIAPI FakeSetEnv(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile) {
  if (!Volatile) {
    return EFI_INVALID_PARAMETER;  // the map list keeps "path" volatile
  }
  gSetLog.push_back(std::u16string(Name) + u"=" + Value);
  if (Value[0] == u'\0') {
    gVariables.erase(Name);
  } else {
    gVariables[Name] = Value;
  }
  return EFI_SUCCESS;
}

EFI_SHELL_PROTOCOL gFakeShell = {};

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------
Bytes PathOf(const std::u16string &Text) {
  auto Made = Host::DevicePath::PathFromText(Text);
  EXPECT_TRUE(Made.has_value()) << std::string(Text.begin(), Text.end());
  return Made.value_or(Bytes{0x7F, 0xFF, 4, 0});
}

const EFI_DEVICE_PATH_PROTOCOL *AsPath(const Bytes &B) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(B.data());
}

std::u16string TextOf(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  size_t Size = Host::DevicePath::MeasureInMemory(Path);
  auto Text = Host::DevicePath::PathToText({reinterpret_cast<const UINT8 *>(Path), Size},
                                           Host::DevicePath::Display::Short, Host::DevicePath::Shortcuts::On);
  return Text.value_or(u"(bad path)");
}

std::u16string Take(CHAR16 *Text) {
  std::u16string Result = Text != nullptr ? std::u16string(Text) : u"(null)";
  if (Text != nullptr) {
    PoolFree(Text);
  }
  return Result;
}

// Parent's path (end node dropped) followed by Node and an end node.
Bytes ChildPath(EFI_HANDLE Parent, const std::u16string &NodeText) {
  const EFI_DEVICE_PATH_PROTOCOL *Path = HandleDevicePath(Parent);
  size_t Size = Host::DevicePath::MeasureInMemory(Path);
  Bytes Result(reinterpret_cast<const UINT8 *>(Path), reinterpret_cast<const UINT8 *>(Path) + Size - 4);
  auto Node = Host::DevicePath::NodeFromText(NodeText);
  EXPECT_TRUE(Node.has_value());
  Result.insert(Result.end(), Node->begin(), Node->end());
  Result.insert(Result.end(), {0x7F, 0xFF, 4, 0});
  return Result;
}

std::vector<std::u16string> MapNames() {
  std::vector<std::u16string> Names;
  for (LIST_LINK *Link = ShellMapList.ForwardLink; Link != &ShellMapList; Link = Link->ForwardLink) {
    Names.push_back(BASE_CR(Link, SHELL_MAP_NODE, Link)->MapName);
  }
  return Names;
}

// ---------------------------------------------------------------------------
// The devices that the host platform does not model: a partition driver's
// children and a USB stick's I/O interface
// ---------------------------------------------------------------------------
UINT8 gUsbSubClass = 6;  // SCSI transparent: a hard disk

EFI_STATUS EFIAPI FakeUsbInterface(EFI_USB_IO_PROTOCOL *, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor) {
  *Descriptor = {};
  Descriptor->Length = sizeof(*Descriptor);
  Descriptor->DescriptorType = 4;
  Descriptor->InterfaceClass = 8;
  Descriptor->InterfaceSubClass = gUsbSubClass;
  Descriptor->InterfaceProtocol = 0x50;
  return EFI_SUCCESS;
}

EFI_USB_IO_PROTOCOL gFakeUsbIo = [] {
  EFI_USB_IO_PROTOCOL UsbIo = {};
  UsbIo.UsbGetInterfaceDescriptor = FakeUsbInterface;
  return UsbIo;
}();

// A file system nobody opens: the names only look at the device path.
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL gUnopenedVolume = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, nullptr};

EFI_GUID gDevicePathGuid = gEfiDevicePathProtocolGuid;
EFI_GUID gBlockIoGuid = gEfiBlockIoProtocolGuid;
EFI_GUID gFileSystemGuid = gEfiSimpleFileSystemProtocolGuid;
EFI_GUID gUsbIoGuid = gEfiUsbIoProtocolGuid;

class MapListTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    StartShellLibraries();
    Dir = fs::temp_directory_path() / ("maplist-" + std::to_string(::getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override {
    StopShellLibraries();
    fs::remove_all(Dir);
    LibraryTest::TearDown();
  }

  // What the image entry does before the map list is used, against the
  // platform that runs now.
  void StartShellLibraries() {
    SortLibForgetProtocols();
    ASSERT_EQ(DevicePathLibConstructor(nullptr, gST), EFI_SUCCESS);
    ShellCollation = nullptr;
    ASSERT_EQ(ShellCommandLibSetUp(), EFI_SUCCESS);
    gVariables.clear();
    gSetLog.clear();
    gFakeShell = {};
    gFakeShell.GetEnv = FakeGetEnv;
    gFakeShell.SetEnv = FakeSetEnv;
    gEfiShellProtocol = &gFakeShell;
    gUsbSubClass = 6;
    Children.clear();
  }
  void StopShellLibraries() {
    ShellCommandLibTearDown();
    EXPECT_TRUE(IsListEmpty(&ShellMapList));
    EXPECT_EQ(ShellCurrentMap, nullptr);
    gEfiShellProtocol = nullptr;
    SortLibForgetProtocols();
  }

  EFI_HANDLE Folder(const std::string &Name) {
    fs::create_directories(Dir / Name);
    std::string Problem;
    EFI_HANDLE Handle = Host::Storage::AddFolder((Dir / Name).string(), Problem);
    EXPECT_NE(Handle, nullptr) << Problem;
    return Handle;
  }
  EFI_HANDLE Disk(const std::string &Name, UINTN Blocks, bool Usb = false) {
    { std::ofstream(Dir / Name, std::ios::binary) << std::string(Blocks * 512, '\0'); }
    std::string Problem;
    Host::BlockDevice::DiskOptions Options;
    Options.Removable = Usb;
    EFI_HANDLE Handle = Host::BlockDevice::AddDisk((Dir / Name).string(), Problem, Options);
    EXPECT_NE(Handle, nullptr) << Problem;
    return Handle;
  }
  // A child as a partition driver makes it: the parent's path and one more
  // node, the parent's block I/O, and a file system when it holds one.
  EFI_HANDLE Child(EFI_HANDLE Parent, const std::u16string &Node, bool FileSystem) {
    Children.push_back(std::make_unique<Bytes>(ChildPath(Parent, Node)));
    VOID *BlockIo = nullptr;
    EXPECT_EQ(gBS->HandleProtocol(Parent, &gBlockIoGuid, &BlockIo), EFI_SUCCESS);
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Handle, &gDevicePathGuid, Children.back()->data(), &gBlockIoGuid,
                                                     BlockIo, FileSystem ? &gFileSystemGuid : nullptr,
                                                     FileSystem ? &gUnopenedVolume : nullptr, nullptr),
              EFI_SUCCESS);
    return Handle;
  }

  // The machine of the golden names. The children are connected in the
  // order given, as drivers may connect in any order from boot to boot.
  void BuildMachine(bool ChildrenReversed) {
    Folder("first");
    Folder("second");
    EFI_HANDLE Partitioned = Disk("disk.img", 4096);
    EFI_HANDLE Optical = Disk("cd.iso", 1024);
    EFI_HANDLE Stick = Disk("stick.img", 2048, /* Usb */ true);
    ASSERT_EQ(gBS->InstallProtocolInterface(&Stick, &gUsbIoGuid, EFI_NATIVE_INTERFACE, &gFakeUsbIo), EFI_SUCCESS);
    struct Made {
      EFI_HANDLE Parent;
      std::u16string Node;
    };
    std::vector<Made> Order = {
        {Partitioned, u"HD(1,MBR,0x12345678,0x800,0x400)"},
        {Partitioned, u"HD(2,MBR,0x12345678,0xC00,0x400)"},
        {Optical, u"CDROM(0x0,0x20,0x3E0)"},
        {Stick, u"HD(1,MBR,0xCAFE0001,0x800,0x800)"},
    };
    if (ChildrenReversed) {
      std::reverse(Order.begin(), Order.end());
    }
    for (const Made &Each : Order) {
      Child(Each.Parent, Each.Node, /* FileSystem */ true);
    }
  }

  fs::path Dir;
  std::vector<std::unique_ptr<Bytes>> Children;
};

// ---------------------------------------------------------------------------
// Encodings
// ---------------------------------------------------------------------------
TEST_F(MapListTest, NumbersAndHexTextsAlternateDigitsAndLetters) {
  struct Append {
    bool Number;
    UINT64 Value;
    const char16_t *Hex;
  };
  struct {
    const char *Why;
    std::vector<Append> Appends;
    const char16_t *Text;
  } Cases[] = {
      {"0 in letters is a, the next number is decimal", {{true, 0, nullptr}, {true, 0, nullptr}}, u"a0"},
      {"letters have no leading a", {{true, 24, nullptr}, {true, 7, nullptr}, {true, 25, nullptr}}, u"y7ba"},
      {"base 25 carries", {{true, 625, nullptr}, {true, 65535, nullptr}, {true, 624, nullptr}}, u"baa65535yy"},
      {"hex in letters", {{false, 0, u"1f"}}, u"bp"},
      {"hex in digits: 1 is 16, a to f are 10 to 15", {{true, 3, nullptr}, {false, 0, u"1f"}}, u"d1615"},
      {"one flip per text, either case, others skipped",
       {{false, 0, u"09aF-:x"}, {false, 0, u"0219aB"}, {true, 1, nullptr}},
       u"ajkp021691011b"},
  };
  for (const auto &Case : Cases) {
    CONSIST_MAP_NAME Name = {};
    for (const Append &Each : Case.Appends) {
      ASSERT_EQ(Each.Number ? ConsistMapAppendNumber(&Name, Each.Value)
                            : ConsistMapAppendString(&Name, (const CHAR16 *)Each.Hex),
                EFI_SUCCESS);
    }
    EXPECT_EQ(Take(Name.Text), Case.Text) << Case.Why;
  }
}

TEST_F(MapListTest, HardwarePathKeepsHardwareNodesAfterOneSeparatorPerNodePassed) {
  struct {
    const char16_t *Path, *Hardware;
  } Cases[] = {
      {u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x1,0x800,0x400)", u"PciRoot(0x0)/Pci(0x1f,0x2)"},
      // The count of passed nodes is never reset: two before the second PCI
      // node, three before the third.
      {u"PciRoot(0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x1,0x800,0x400)/Pci(0x1,0x0)/USB(0x1,0x0)/Pci(0x2,0x0)",
       u"PciRoot(0x0),,Pci(0x1,0x0),,,Pci(0x2,0x0)"},
      // Keyboard, parallel, serial and floppy controllers are not hardware
      // here; other ACPI nodes are.
      {u"PciRoot(0x0)/Pci(0x1F,0x0)/Keyboard(0x0)/ParallelPort(0x0)/Serial(0x1)/Floppy(0x0)/Acpi(PNP0C09,0x0)",
       u"PciRoot(0x0)/Pci(0x1f,0x0),,,,Acpi(PNP0C09,0x0)"},
      {u"Sata(0x0,0xFFFF,0x0)", u""},
  };
  for (const auto &Case : Cases) {
    Bytes Path = PathOf(Case.Path);
    EFI_DEVICE_PATH_PROTOCOL *Hardware = ConsistMapHardwarePath(Path.data(), Path.size());
    ASSERT_NE(Hardware, nullptr);
    EXPECT_EQ(TextOf(Hardware), Case.Hardware) << std::string(Case.Path, Case.Path + 20);
    PoolFree(Hardware);
  }
  // A node shorter than its header cannot be walked.
  const Bytes Broken = {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(ConsistMapHardwarePath(Broken.data(), Broken.size()), nullptr);
}

// Names of hand-made paths against a hand-made table, as the map command
// would see them on machines the host cannot model.
TEST_F(MapListTest, NamesOfPathsFollowTheirNodes) {
  const std::u16string Sata = u"PciRoot(0x0)/Pci(0x1F,0x2)";
  const std::u16string Nic = u"PciRoot(0x0)/Pci(0x2,0x0)";
  const std::u16string Legacy = u"PciRoot(0x0)/Pci(0x1F,0x0)";
  std::vector<Bytes> TablePaths = {PathOf(Sata), PathOf(Nic), PathOf(Legacy)};
  EFI_DEVICE_PATH_PROTOCOL *Table[4] = {};
  for (size_t Index = 0; Index < TablePaths.size(); Index++) {
    Table[Index] = ConsistMapHardwarePath(TablePaths[Index].data(), TablePaths[Index].size());
  }
  const std::u16string Zeros(30, u'a');  // 30 hexadecimal zeros in letters
  struct {
    std::u16string Path;
    std::u16string Name;
  } Cases[] = {
      {Sata + u"/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,00000000-0000-0000-0000-000000000001,0x800,0x400)", u"HD0a65535a1:"},
      {Sata + u"/Sata(0x3,0x0,0x1)/HD(2,MBR,0x1,0x800,0x400)", u"HD0d0b2:"},
      // ATAPI secondary master: 1 * 2 + 0; the CD-ROM node sets the kind.
      {Sata + u"/Msg(1,01000000)/CDROM(0x1,0x0,0x400)", u"CD0c1:"},
      // SCSI target 2, LUN 0, then a partition in letters.
      {Sata + u"/Msg(2,02000000)/HD(3,MBR,0x1,0x800,0x400)", u"HD0c0d:"},
      // An iSCSI node contributes nothing, nor does a PCI node.
      {Nic + u"/iSCSI(iqn.2026-01.example:disk,0x1,0x0,None,None,None,TCP)", u"F1:"},
      // A MAC of type 1 gives its first six bytes as one text.
      {Nic + u"/MAC(001122334455,0x1)", u"F1aabbccddeeff:"},
      {Nic + u"/VenMsg(00000000-0000-0000-0000-00000000001F)", u"F1" + Zeros + u"bp:"},
      // Every other kind, its fields at the places the standard gives them
      // (little-endian), each a value the fields around it cannot be taken
      // for.
      // Other interface types give all 32 bytes.
      {Nic + u"/Msg(11,00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF06)",
       u"F1aabbccddeeffgghhiijjkkllmmnnooppaabbccddeeffgghhiijjkkllmmnnoopp:"},
      // UART 115200 baud, 8 data bits, no parity (1), 1 stop bit.
      {Nic + u"/Msg(14,0000000000C2010000000000080101)", u"F1hjia8b1:"},
      // IPv4 192.0.2.1:80 to 198.51.100.2:443.
      {Nic + u"/Msg(12,C0000201C63364025000BB010600000000000000000000)", u"F1maaaacab80mgddgeac443:"},
      // IPv6 [2001:db8::1]:8080 to [2001:db8::2]:22.
      {Nic + u"/Msg(13,20010DB800000000000000000000000120010DB8000000000000000000000002901F16000600"
             u"0040" u"00000000000000000000000000000000)",
       u"F1caabanliaaaaaaaaaaaaaaaaaaaaaaab8080caabanliaaaaaaaaaaaaaaaaaaaaaaac22:"},
      // InfiniBand: port GID, service 0x1122, target port 7, device 3.
      {Nic + u"/Msg(9,00000000FE800000000000000002C90300001234221100000000000007000000000000000300000000000000)",
       u"F1poiaaaaaaaaaaaaaaaacmjadaaaabcde4386h3:"},
      // Fibre Channel WWN 0x500A098012345678, LUN 2.
      {Nic + u"/Msg(3,000000007856341280090A500200000000000000)", u"F1dvtawwbovbckii2:"},
      // 1394 GUID 0x0800460102030405 as "%lx".
      {Nic + u"/Msg(4,000000000504030201460008)", u"F1iaaegabacadaeaf:"},
      {Nic + u"/Msg(6,09000000)", u"F1j:"},
      {Nic + u"/Msg(17,05)", u"F1f:"},
      // SAS: address 0x5000C50012345678, LUN 1, topology 0, relative port 2.
      {Nic + u"/Msg(10,B4DD87D48B00D911AFDC001083FFCA4D000000007856341200C5005001000000000000000000" u"0200)",
       u"F1neihnnleaailbbnjkpnmaabaidppmken5764824127130326648b0c:"},
      // The floppy controller is left out of the hardware part, but its
      // node gives the kind and its unit number.
      {Legacy + u"/Floppy(0x1)", u"FP2b:"},
  };
  for (const auto &Case : Cases) {
    Bytes Path = PathOf(Case.Path);
    EXPECT_EQ(Take(ConsistMapMakeName(AsPath(Path), Table)), Case.Name) << std::string(Case.Path.begin(), Case.Path.end());
  }

  struct {
    const char *Why;
    std::u16string Path;
  } Nameless[] = {
      {"hardware not in the table", u"PciRoot(0x0)/Pci(0x3,0x0)/Sata(0x0,0xFFFF,0x0)"},
      {"a USB device without USB I/O cannot be asked its kind", Sata + u"/USB(0x1,0x0)/HD(1,MBR,0x1,0x800,0x400)"},
      {"a SATA node too short for its numbers", Sata + u"/Msg(18,0000)"},
      {"a SAS vendor node too short for its numbers", Nic + u"/VenMsg(D487DDB4-008B-11D9-AFDC-001083FFCA4D)"},
  };
  for (const auto &Case : Nameless) {
    Bytes Path = PathOf(Case.Path);
    EXPECT_EQ(ConsistMapMakeName(AsPath(Path), Table), nullptr) << Case.Why;
  }
  for (EFI_DEVICE_PATH_PROTOCOL *Entry : Table) {
    if (Entry != nullptr) {
      PoolFree(Entry);
    }
  }
}

// Each path lies in a heap block of exactly its bytes, so a read past them
// is a sanitizer report; whole paths are named as before, broken ones get no
// name and no hardware part.
TEST_F(MapListTest, PathsAreReadOnlyWithinTheirBytes) {
  const std::u16string Sata = u"PciRoot(0x0)/Pci(0x1F,0x2)";
  const Bytes TablePath = PathOf(Sata);
  EFI_DEVICE_PATH_PROTOCOL *Table[2] = {ConsistMapHardwarePath(TablePath.data(), TablePath.size()), nullptr};
  ASSERT_NE(Table[0], nullptr);
  auto Exact = [](const Bytes &Path) {
    auto Block = std::make_unique<UINT8[]>(Path.size());
    std::copy(Path.begin(), Path.end(), Block.get());
    return Block;
  };

  // PciRoot 12 bytes, Pci 6, Sata 10 (at 18), then the end node (at 28).
  const Bytes Whole = PathOf(Sata + u"/Sata(0x3,0x0,0x1)");
  ASSERT_EQ(Whole.size(), 32u);
  auto WholeBlock = Exact(Whole);
  const auto *WholePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(WholeBlock.get());
  EXPECT_EQ(Take(ConsistMapNameWithin(WholeBlock.get(), Whole.size(), Table)), u"F0d0b:");
  EXPECT_EQ(Take(ConsistMapMakeName(WholePath, Table)), u"F0d0b:");

  auto With = [&](size_t At, std::initializer_list<UINT8> Values) {
    Bytes Changed = Whole;
    std::copy(Values.begin(), Values.end(), Changed.begin() + At);
    return Changed;
  };
  Bytes Longer = With(30, {8, 0});
  Longer.insert(Longer.end(), {0, 0, 0, 0});
  struct {
    const char *Why;
    Bytes Path;
    size_t MaxSize;  // 0: the path's bytes
  } Broken[] = {
      {"no end node", Bytes(Whole.begin(), Whole.end() - 4), 0},
      {"the bytes end inside a node header", Bytes(Whole.begin(), Whole.end() - 2), 0},
      {"the bytes end inside the SATA node's fields", Bytes(Whole.begin(), Whole.begin() + 24), 0},
      {"the SATA node runs past the end node", With(20, {16, 0}), 0},
      {"the end node claims more than is there", With(30, {8, 0}), 0},
      {"the end node is longer than an end node", Longer, 0},
      {"a node shorter than its header", With(20, {3, 0}), 0},
      {"a node of no length", With(20, {0, 0}), 0},
      {"the bound ends before the end node", Whole, Whole.size() - 1},
  };
  for (const auto &Case : Broken) {
    auto Block = Exact(Case.Path);
    const size_t MaxSize = Case.MaxSize != 0 ? Case.MaxSize : Case.Path.size();
    EXPECT_EQ(ConsistMapHardwarePath(Block.get(), MaxSize), nullptr) << Case.Why;
    EXPECT_EQ(ConsistMapNameWithin(Block.get(), MaxSize, Table), nullptr) << Case.Why;
  }
  PoolFree(Table[0]);
}

// ---------------------------------------------------------------------------
// The map list
// ---------------------------------------------------------------------------
TEST_F(MapListTest, FileSystemsThenBlockDevicesAndThePathOfTheFileSystems) {
  Folder("a");
  Folder("b");
  Disk("plain.img", 64);
  gVariables[u"path"] = u".";  // a rebuild starts "path" afresh
  ASSERT_EQ(ShellMapRebuildAll(), EFI_SUCCESS);
  EXPECT_EQ(MapNames(), (std::vector<std::u16string>{u"FS0:", u"HD0a65535a1:", u"FS1:", u"HD0b65535a1:", u"BLK0:"}));
  EXPECT_EQ(gVariables[u"path"],
            u"FS0:\\efi\\tools\\;FS0:\\efi\\boot\\;FS0:\\;FS1:\\efi\\tools\\;FS1:\\efi\\boot\\;FS1:\\");
  EXPECT_EQ(gSetLog.front(), u"path=");
  // A default name and the consistent name after it share one device.
  EXPECT_EQ(TextOf(ShellMapListFind(u"fs1:")->DevicePath), TextOf(ShellMapListFind(u"HD0B65535A1:")->DevicePath));
  EXPECT_EQ(ShellMapListFind(u"FS2:"), nullptr);
  EXPECT_EQ(NextFsNumber, 2u);
  EXPECT_EQ(NextBlkNumber, 1u);
  for (LIST_LINK *Link = ShellMapList.ForwardLink; Link != &ShellMapList; Link = Link->ForwardLink) {
    EXPECT_EQ(BASE_CR(Link, SHELL_MAP_NODE, Link)->Flags, 0u);
  }
}

TEST_F(MapListTest, CurrentMappingIsFoundAgainFromCwd) {
  Folder("a");
  Folder("b");
  Disk("plain.img", 64);
  ASSERT_EQ(ShellMapRebuildAll(), EFI_SUCCESS);
  struct {
    const char16_t *Cwd;
    EFI_STATUS Status;
    const char16_t *Current;  // nullptr: none
  } Cases[] = {
      {u"fs1:\\efi\\boot", EFI_SUCCESS, u"FS1:"},
      {u"hd0a65535a1:", EFI_SUCCESS, u"HD0a65535a1:"},
      {u"FS7:\\gone", EFI_SUCCESS, nullptr},
      {u"no colon here", EFI_UNSUPPORTED, nullptr},
  };
  for (const auto &Case : Cases) {
    ShellCurrentMap = BASE_CR(ShellMapList.ForwardLink, SHELL_MAP_NODE, Link);
    gVariables[u"cwd"] = Case.Cwd;
    EXPECT_EQ(ShellMapRebuildAll(), Case.Status) << std::string(Case.Cwd, Case.Cwd + 4);
    if (Case.Current == nullptr) {
      EXPECT_EQ(ShellCurrentMap, nullptr);
    } else {
      ASSERT_NE(ShellCurrentMap, nullptr);
      EXPECT_EQ(std::u16string(ShellCurrentMap->MapName), Case.Current);
    }
    // The block devices are named even when "cwd" is refused.
    EXPECT_EQ(MapNames().back(), u"BLK0:");
  }
  // Without a current mapping "cwd" is not consulted.
  ShellCurrentMap = nullptr;
  gVariables[u"cwd"] = u"FS0:";
  ASSERT_EQ(ShellMapRebuildAll(), EFI_SUCCESS);
  EXPECT_EQ(ShellCurrentMap, nullptr);
}

TEST_F(MapListTest, NoDeviceIsNotFoundAndLeavesNothing) {
  gVariables[u"path"] = u"FS9:\\";
  EXPECT_EQ(ShellMapRebuildAll(), EFI_NOT_FOUND);
  EXPECT_TRUE(IsListEmpty(&ShellMapList));
  EXPECT_EQ(gVariables.count(u"path"), 0u);
}

TEST_F(MapListTest, AddKeepsACopyAndExtendsPathOnlyWhenAsked) {
  Bytes Path = PathOf(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
  ASSERT_EQ(ShellMapListAdd(u"usr:", AsPath(Path), 0x55, /* ExtendPath */ FALSE), EFI_SUCCESS);
  EXPECT_EQ(gVariables.count(u"path"), 0u);
  gVariables[u"path"] = u"a:\\";
  ASSERT_EQ(ShellMapListAdd(u"x:", AsPath(Path), 0, /* ExtendPath */ TRUE), EFI_SUCCESS);
  EXPECT_EQ(gVariables[u"path"], u"a:\\;x:\\efi\\tools\\;x:\\efi\\boot\\;x:\\");
  Path[4] ^= 1;  // the list holds its own copy
  SHELL_MAP_NODE *Node = ShellMapListFind(u"USR:");
  ASSERT_NE(Node, nullptr);
  EXPECT_EQ(TextOf(Node->DevicePath), u"PciRoot(0x0)/Pci(0x1f,0x2)/Sata(0,65535,0)");
  EXPECT_EQ(Node->Flags, 0u);
  EXPECT_EQ(Node->CurrentDirectoryPath, nullptr);
  EXPECT_EQ(ShellMapListAdd(nullptr, AsPath(Path), 0, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellMapListAdd(u"y:", nullptr, 0, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(MapNames(), (std::vector<std::u16string>{u"usr:", u"x:"}));
  // Tear-down frees the current directory too.
  Node->CurrentDirectoryPath = (CHAR16 *)PoolAllocCopy(sizeof(u"\\efi"), u"\\efi");
  ShellCurrentMap = Node;
}

TEST_F(MapListTest, DefaultNamesCountOnPerKind) {
  EXPECT_EQ(Take(ShellMapNextDefaultName(FALSE)), u"FS0:");
  EXPECT_EQ(Take(ShellMapNextDefaultName(TRUE)), u"BLK0:");
  EXPECT_EQ(Take(ShellMapNextDefaultName(FALSE)), u"FS1:");
  EXPECT_EQ(Take(ShellMapNextDefaultName(TRUE)), u"BLK1:");
}

// Memory that runs out at any allocation leaves no pool behind and no half
// mapping: an add links nothing and keeps "path"; a rebuild still ends with
// a list it can free; a name is whole or absent.
TEST_F(MapListTest, OutOfMemoryAnywhereLeavesNothingHalfMade) {
  Folder("a");
  Disk("plain.img", 64);
  Bytes Path = PathOf(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x1,0x800,0x400)");
  bool Added = false;
  for (UINT64 Nth = 1; !Added && Nth < 100; Nth++) {
    gVariables[u"path"] = u"a:\\";
    Host::Memory::FailAllocation(Nth);
    EFI_STATUS Status = ShellMapListAdd(u"x:", AsPath(Path), 0, /* ExtendPath */ TRUE);
    Host::Memory::FailAllocation(0);
    Added = Status == EFI_SUCCESS;
    if (!Added) {
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES) << Nth;
      EXPECT_TRUE(IsListEmpty(&ShellMapList)) << Nth;
      EXPECT_EQ(gVariables[u"path"], u"a:\\") << Nth;
    }
  }
  EXPECT_TRUE(Added);
  ShellMapListFreeAll();

  EFI_DEVICE_PATH_PROTOCOL **Table = nullptr;
  ASSERT_EQ(ConsistMapTableBuild(&Table), EFI_SUCCESS);
  bool Named = false;
  for (UINT64 Nth = 1; !Named && Nth < 100; Nth++) {
    Host::Memory::FailAllocation(Nth);
    CHAR16 *Name = ConsistMapMakeName(AsPath(Path), Table);
    Host::Memory::FailAllocation(0);
    Named = Name != nullptr;
    if (Named) {
      EXPECT_EQ(Take(Name), u"HD0a65535a1:");
    }
  }
  EXPECT_TRUE(Named);
  ConsistMapTableFree(Table);

  const UINT64 Before = Host::Memory::AllocationCount();
  ASSERT_EQ(ShellMapRebuildAll(), EFI_SUCCESS);
  const UINT64 Allocations = Host::Memory::AllocationCount() - Before;
  for (UINT64 Nth = 1; Nth <= Allocations; Nth++) {
    Host::Memory::FailAllocation(Nth);
    EFI_STATUS Status = ShellMapRebuildAll();
    Host::Memory::FailAllocation(0);
    // A name that could not be made is only missing; anything else fails.
    EXPECT_TRUE(Status == EFI_SUCCESS || Status == EFI_OUT_OF_RESOURCES) << Nth;
  }
  ASSERT_EQ(ShellMapRebuildAll(), EFI_SUCCESS);
  EXPECT_EQ(MapNames(), (std::vector<std::u16string>{u"FS0:", u"HD0a65535a1:", u"BLK0:"}));
}

// ---------------------------------------------------------------------------
// A whole machine, twice
// ---------------------------------------------------------------------------
TEST_F(MapListTest, MachineGetsGoldenNamesAndTheSameOnASecondBuildUp) {
  const std::vector<std::u16string> Golden = {
      // The USB stick's hardware orders first (Pci(0x1D,..) before
      // Pci(0x1F,..)); its interface says hard disk.
      u"FS0:", u"HD0b0b:",
      // Folders on SATA ports 0 and 1, the disk image's partitions on port
      // 8, the CD-ROM image on port 9.
      u"FS1:", u"HD1a65535a1:", u"FS2:", u"HD1b65535a1:", u"FS3:", u"HD1i65535a1:", u"FS4:", u"HD1i65535a2:",
      u"FS5:", u"CD1j65535a0:",
      // Stick, its partition, disk, two partitions, CD-ROM image and its
      // session.
      u"BLK0:", u"BLK1:", u"BLK2:", u"BLK3:", u"BLK4:", u"BLK5:", u"BLK6:"};

  BuildMachine(/* ChildrenReversed */ false);
  // Two hardware paths for nine storage handles.
  EFI_DEVICE_PATH_PROTOCOL **Table = nullptr;
  ASSERT_EQ(ConsistMapTableBuild(&Table), EFI_SUCCESS);
  ASSERT_NE(Table[0], nullptr);
  ASSERT_NE(Table[1], nullptr);
  EXPECT_EQ(Table[2], nullptr);
  EXPECT_EQ(TextOf(Table[0]), u"PciRoot(0x0)/Pci(0x1d,0x0)");
  EXPECT_EQ(TextOf(Table[1]), u"PciRoot(0x0)/Pci(0x1f,0x2)");
  ConsistMapTableFree(Table);

  ASSERT_EQ(ShellMapRebuildAll(), EFI_SUCCESS);
  EXPECT_EQ(MapNames(), Golden);
  std::map<std::u16string, std::u16string> FirstRun;
  for (LIST_LINK *Link = ShellMapList.ForwardLink; Link != &ShellMapList; Link = Link->ForwardLink) {
    SHELL_MAP_NODE *Node = BASE_CR(Link, SHELL_MAP_NODE, Link);
    FirstRun[Node->MapName] = TextOf(Node->DevicePath);
  }
  EXPECT_EQ(FirstRun[u"CD1j65535a0:"].find(u"/Sata(9,65535,0)/CDROM("), 26u);

  // The next boot: a new platform, the same devices, drivers connecting
  // the children in another order.
  StopShellLibraries();
  Host::ResetPlatform();
  Host::StartPlatform();
  Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
  gST = Host::SystemTable();
  gBS = gST->BootServices;
  gRT = gST->RuntimeServices;
  StartShellLibraries();
  Baseline = Host::Memory::Outstanding().size();
  BuildMachine(/* ChildrenReversed */ true);
  ASSERT_EQ(ShellMapRebuildAll(), EFI_SUCCESS);
  EXPECT_EQ(MapNames(), Golden);
  for (LIST_LINK *Link = ShellMapList.ForwardLink; Link != &ShellMapList; Link = Link->ForwardLink) {
    SHELL_MAP_NODE *Node = BASE_CR(Link, SHELL_MAP_NODE, Link);
    EXPECT_EQ(TextOf(Node->DevicePath), FirstRun[Node->MapName]) << std::string(Node->MapName, Node->MapName + 3);
  }
}

TEST_F(MapListTest, UsbInterfaceChoosesTheKindOfMedium) {
  EFI_HANDLE Stick = Disk("stick.img", 64, /* Usb */ true);
  ASSERT_EQ(gBS->InstallProtocolInterface(&Stick, &gUsbIoGuid, EFI_NATIVE_INTERFACE, &gFakeUsbIo), EFI_SUCCESS);
  Child(Stick, u"VenMedia(00000000-0000-0000-0000-000000000000)", /* FileSystem */ true);
  // USB port 1 and interface 0, then the vendor GUID's 32 zeros in letters.
  const std::u16string Rest = u"0b0" + std::u16string(32, u'a') + u":";
  struct {
    UINT8 SubClass;
    std::u16string Name;
  } Cases[] = {{4, u"FP" + Rest}, {5, u"FP" + Rest}, {2, u"CD" + Rest}, {6, u"HD" + Rest}, {1, u"F" + Rest}};
  for (const auto &Case : Cases) {
    gUsbSubClass = Case.SubClass;
    ASSERT_EQ(ShellMapRebuildAll(), EFI_SUCCESS);
    EXPECT_EQ(MapNames(), (std::vector<std::u16string>{u"FS0:", Case.Name, u"BLK0:", u"BLK1:"}))
        << int(Case.SubClass);
  }
}

}  // namespace
