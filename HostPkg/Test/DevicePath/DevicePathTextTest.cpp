// Device path text against an independent formatter: for the node types the
// platform's devices carry, our parseable text with shortcuts must be the
// formatter's byte for byte, and reading the text back must give the bytes.
#include <Host/BlockDevice.h>
#include <Host/DevicePath.h>
#include <Host/Platform.h>
#include <Host/Services.h>
#include <Host/Storage.h>

// The formatter's own header pulls in its path declarations after its types.
extern "C" {
#include <efivar/efivar.h>
}
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Host::DevicePath;
using Bytes = std::vector<UINT8>;

Bytes FromHex(const char *Hex) {
  std::string Digits;
  for (const char *P = Hex; *P != '\0'; P++) {
    if (*P != ' ') Digits.push_back(*P);
  }
  Bytes Out;
  for (size_t I = 0; I + 1 < Digits.size(); I += 2) {
    Out.push_back(static_cast<UINT8>(std::stoi(Digits.substr(I, 2), nullptr, 16)));
  }
  return Out;
}

std::string Narrow(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) Out.push_back(C < 0x80 ? static_cast<char>(C) : '?');
  return Out;
}

std::u16string Widen(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

std::optional<std::string> Oracle(const Bytes &Path) {
  char Buffer[4096];
  ssize_t Length = efidp_format_device_path(Buffer, sizeof(Buffer),
                                            reinterpret_cast<const_efidp>(Path.data()),
                                            static_cast<ssize_t>(Path.size()));
  if (Length < 0) return std::nullopt;
  return std::string(Buffer);
}

std::string Ours(const Bytes &Path, Display Form = Display::Full,
                 Shortcuts Allow = Shortcuts::On) {
  auto Text = PathToText(Path, Form, Allow);
  return Text ? Narrow(*Text) : std::string("<refused>");
}

#define END "7fff0400"
#define GUID_BYTES "112233445566778899aabbccddeeff00"
#define GUID_TEXT "44332211-6655-8877-99aa-bbccddeeff00"

struct Sample {
  const char *What;
  const char *Hex;
  const char *Text;
  bool ReadsBack = true;  // false: the text reads back as the current node layout
};

// Text as both formatters write it.
const Sample kAgreed[] = {
    {"PciRoot", "02010c00d041030a00000000" END, "PciRoot(0x0)"},
    {"PcieRoot", "02010c00d041080a01000000" END, "PcieRoot(0x1)"},
    {"Pci", "010106000 21f" END, "Pci(0x1f,0x2)"},
    {"Sata", "03120a00010002000300" END, "Sata(1,2,3)"},
    {"Sata without multiplier", "03120a000000ffff0000" END, "Sata(0,65535,0)"},
    {"USB", "030506000100" END, "USB(1,0)"},
    {"HD GPT",
     "04012a00" "01000000" "0008000000000000" "0000100000000000" GUID_BYTES "0202" END,
     "HD(1,GPT," GUID_TEXT ",0x800,0x100000)"},
    {"HD MBR",
     "04012a00020000003f000000000000000010000000000000785634120000000000000000000000000101" END,
     "HD(2,MBR,0x12345678,0x3f,0x1000)"},
    {"CD-ROM", "0402180001000000000100000000000000020000000000 00" END, "CDROM(1,0x100,0x200)"},
    {"file path", "040410006100 2e006500660069000000" END, "File(a.efi)"},
    {"two file nodes", "040408005c000000" "04040c00610062006300 0000" END, "File(\\)/File(abc)"},
    {"FV file", "04061400" GUID_BYTES END, "FvFile(" GUID_TEXT ")"},
    {"FV", "04071400" GUID_BYTES END, "FvVol(" GUID_TEXT ")"},
    {"MAC", "030b2500525400123456" "0000000000000000000000000000000000000000000000000000" "01" END,
     "MAC(525400123456,1)"},
    {"iSCSI", "03131800000000000000000000000000010069716e2e7800" END,
     "iSCSI(iqn.x,1,0x0,None,None,CHAP_BI,TCP)"},
    {"iSCSI digests and LUN", "0313180000000210000102030405060701 0069716e2e7800" END,
     "iSCSI(iqn.x,1,0x1020304050607,CRC32,None,CHAP_UNI,TCP)"},
    {"VenHw with data", "01041800" GUID_BYTES "abcdef01" END, "VenHw(" GUID_TEXT ",abcdef01)"},
    {"VenMsg", "030a1400" GUID_BYTES END, "VenMsg(" GUID_TEXT ")"},
    {"VenMedia", "04031400" GUID_BYTES END, "VenMedia(" GUID_TEXT ")"},
    {"unknown type", "8809060001 02" END, "Path(136,9,0102)"},
    {"unknown hardware subtype", "010906000102" END, "HardwarePath(9,0102)"},
    {"unknown messaging subtype", "033906000102" END, "Msg(57,0102)"},
    {"end only", END, ""},
    {"a whole disk path",
     "02010c00d041030a00000000" "010106000 21f" "03120a00000000000000"
     "04012a00" "01000000" "0008000000000000" "0000100000000000" GUID_BYTES "0202"
     "04041a00" "5c00450046004900" "5c0061002e00650066006900" "0000" END,
     "PciRoot(0x0)/Pci(0x1f,0x2)/Sata(0,0,0)/HD(1,GPT," GUID_TEXT ",0x800,0x100000)/File(\\EFI\\a.efi)"},
    {"a USB stick", "02010c00d041030a00000000" "010106000014" "030506000300" END,
     "PciRoot(0x0)/Pci(0x14,0x0)/USB(3,0)"},
};

TEST(DevicePathText, MatchesTheIndependentFormatter) {
  for (const Sample &S : kAgreed) {
    Bytes Path = FromHex(S.Hex);
    EXPECT_EQ(ValidSize(Path), Path.size()) << S.What;
    EXPECT_EQ(Oracle(Path).value_or("<error>"), S.Text) << S.What << " (oracle)";
    EXPECT_EQ(Ours(Path), S.Text) << S.What;
  }
}

// Where the independent formatter is wrong or does not follow the display
// format; each line says what it writes instead.
const Sample kOurs[] = {
    // It writes "IPv4(192.168.1.2192.168.1.1:80,6,0)": local and remote run
    // together. The display format gives remote, protocol, origin, local,
    // gateway and mask.
    {"IPv4", "030c1b00c0a80102c0a801010000000006000 0c0a801feffffff00" END,
     "IPv4(192.168.1.1,TCP,DHCP,192.168.1.2,192.168.1.254,255.255.255.0)"},
    {"IPv4 static, old length", "030c1300c0a80102c0a80101000000001100 01" END,
     "IPv4(192.168.1.1,UDP,Static,192.168.1.2)", false},
    // It writes ",/Pci(0x1,0x0)": the instance separator is followed by '/'.
    {"two instances", "010106000001" "7f010400" "010106000002" END, "Pci(0x1,0x0),Pci(0x2,0x0)"},
    // It drops the last data byte: "AcpiPath(9,01)", "MediaPath(25,ab)".
    {"unknown ACPI subtype", "020906000102" END, "AcpiPath(9,0102)"},
    {"unknown media subtype", "04190600ab02" END, "MediaPath(25,ab02)"},
    // It writes "SCSI(2,1)"; the display format's name is "Scsi".
    {"Scsi", "03020800" "02000100" END, "Scsi(2,1)"},
    // It writes the HID as a number: "Acpi(0x0a0441d0,0x10)".
    {"ACPI without a shortcut", "02010c00d041040a10000000" END, "Acpi(PNP0A04,0x10)"},
    {"ACPI, not an EISA id", "02010c00e041030a10000000" END, "Acpi(0x0a0341e0,0x10)"},
};

TEST(DevicePathText, FormsWhereTheIndependentFormatterStrays) {
  for (const Sample &S : kOurs) {
    Bytes Path = FromHex(S.Hex);
    EXPECT_EQ(ValidSize(Path), Path.size()) << S.What;
    EXPECT_EQ(Ours(Path), S.Text) << S.What;
  }
}

TEST(DevicePathText, DisplayFormAndShortcutsOff) {
  struct Case {
    const char *Hex;
    Display Form;
    Shortcuts Allow;
    const char *Text;
  } Cases[] = {
      {"02010c00d041030a00000000" END, Display::Full, Shortcuts::Off, "Acpi(PNP0A03,0x0)"},
      {"02010c00d041080a00000000" END, Display::Short, Shortcuts::Off, "Acpi(PNP0A08,0x0)"},
      {"04012a00" "01000000" "0008000000000000" "0000100000000000" GUID_BYTES "0202" END, Display::Short,
       Shortcuts::On, "HD(1,GPT," GUID_TEXT ")"},
      {"040218000100000000010000000000000002000000000000" END, Display::Short, Shortcuts::On,
       "CDROM(1)"},
      {"030c1b00c0a80102c0a801010000000006000 0c0a801feffffff00" END, Display::Short,
       Shortcuts::On, "IPv4(192.168.1.1)"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Ours(FromHex(C.Hex), C.Form, C.Allow), C.Text) << C.Text;
  }
}

TEST(DevicePathText, TextReadsBackToTheSameBytes) {
  auto Check = [](const Sample &S) {
    if (!S.ReadsBack) return;
    Bytes Path = FromHex(S.Hex);
    auto Back = PathFromText(Widen(S.Text));
    ASSERT_TRUE(Back.has_value()) << S.What;
    EXPECT_EQ(*Back, Path) << S.What;
  };
  for (const Sample &S : kAgreed) Check(S);
  for (const Sample &S : kOurs) Check(S);
}

TEST(DevicePathText, MalformedBytesAreRefused) {
  const char *Bad[] = {
      "",                                 // nothing
      "7fff04",                           // end node cut short
      "01010000" END,                     // zero-length node, which a walk would loop on
      "01010300" END,                     // a node shorter than its header
      "01010900000000" END,               // a node running past the bytes
      "010106000001",                     // no end node
      "7fff0500 00",                      // an end node with a body
  };
  for (const char *Hex : Bad) {
    Bytes Path = FromHex(Hex);
    EXPECT_EQ(ValidSize(Path), 0u) << Hex;
    EXPECT_FALSE(PathToText(Path, Display::Full, Shortcuts::On).has_value()) << Hex;
  }
}

TEST(DevicePathText, ShortNodesFallBackToTheGenericForm) {
  // A Pci node without its two bytes, and a vendor node without its GUID.
  EXPECT_EQ(Ours(FromHex("01010400" END)), "HardwarePath(1,)");
  EXPECT_EQ(Ours(FromHex("030a0600abcd" END)), "Msg(10,abcd)");
  EXPECT_EQ(Ours(FromHex("04010600abcd" END)), "MediaPath(1,abcd)");
}

TEST(DevicePathText, TextThatIsNotAPathIsRefused) {
  const char16_t *Bad[] = {
      u"Pci(0x1)",           u"Pci(0x100,0x0)",        u"Sata(1,2)",
      u"HD(1,GPT,nonsense,0x1,0x2)", u"PciRoot(0x0",   u"IPv4(1.2.3)",
      u"IPv4(1.2.3.4.5)",    u"MAC(abc,1)",            u"Path(256,1,00)",
      u"VenHw(" u"44332211-6655-8877-99aa-bbccddeeff0)", u"USB(1,99999999999999999999999)",
  };
  for (const char16_t *Text : Bad) {
    EXPECT_FALSE(PathFromText(Text).has_value()) << Narrow(Text);
  }
  // A text that names no node is a file path.
  auto File = PathFromText(u"\\EFI\\a.efi");
  ASSERT_TRUE(File.has_value());
  EXPECT_EQ(Ours(*File), "File(\\EFI\\a.efi)");
}

// The paths the platform's own storage handles carry, as images will print
// them.
TEST(DevicePathText, PlatformDevicesMatchTheIndependentFormatter) {
  Host::ResetPlatform();
  Host::StartPlatform();
  char Template[] = "/tmp/devpath-devices-XXXXXX";
  ASSERT_NE(mkdtemp(Template), nullptr);
  std::filesystem::path Dir(Template);
  std::filesystem::create_directory(Dir / "fs");
  std::ofstream(Dir / "disk.img", std::ios::binary) << std::string(4096, '\0');

  std::string Problem;
  std::vector<EFI_HANDLE> Handles = {
      Host::Storage::AddFolder((Dir / "fs").string(), Problem),
      Host::BlockDevice::AddDisk((Dir / "disk.img").string(), Problem),
      Host::BlockDevice::AddDisk((Dir / "disk.img").string(), Problem, {.Removable = true}),
  };
  const char *Starts[] = {"PciRoot(0x0)/Pci(0x1f,0x2)/Sata(0,65535,0)/HD(1,GPT,",
                          "PciRoot(0x0)/Pci(0x1f,0x2)/Sata(8,65535,0)",
                          "PciRoot(0x0)/Pci(0x1d,0x0)/USB("};
  for (size_t I = 0; I < Handles.size(); I++) {
    ASSERT_NE(Handles[I], nullptr) << Problem;
    EFI_GUID Guid = gEfiDevicePathProtocolGuid;
    VOID *Interface = nullptr;
    ASSERT_EQ(Host::Bs::HandleProtocol(Handles[I], &Guid, &Interface), EFI_SUCCESS);
    size_t Size = MeasureInMemory(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface));
    ASSERT_NE(Size, 0u);
    const UINT8 *P = static_cast<const UINT8 *>(Interface);
    Bytes Path(P, P + Size);
    std::string Text = Ours(Path);
    EXPECT_EQ(Text.rfind(Starts[I], 0), 0u) << Text;
    EXPECT_EQ(Oracle(Path).value_or("<error>"), Text);
  }
  Host::ResetPlatform();
  std::filesystem::remove_all(Dir);
}

}  // namespace
