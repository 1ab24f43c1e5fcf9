// LoadpciromImages against the host platform's image services, with a
// security policy that sees every load: which images of a ROM reach
// LoadImage, under which file path, with which bytes (decompressed when the
// ROM holds them compressed), and that an image the policy refuses is
// unloaded again.
#include <Compress.h>
#include <Debug1Internal.h>

#include <Host/Console.h>
#include <Host/Images.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/ShellOutputLib.h>
#include <LibraryTest.h>
#include <Protocol/DevicePath.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ReadFile(const char *Name) {
  std::ifstream In(Name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

void Put16(std::vector<uint8_t> &B, size_t At, uint16_t V) {
  B[At] = uint8_t(V);
  B[At + 1] = uint8_t(V >> 8);
}

// One ROM image: an EFI driver (code type 3) or a legacy image (0).
std::vector<uint8_t> RomImage(const std::vector<uint8_t> &Code, uint8_t CodeType, uint16_t Compression, bool Last) {
  const size_t EfiOffset = 0x40, PcirOffset = 0x1C;
  std::vector<uint8_t> B(EfiOffset);
  B.insert(B.end(), Code.begin(), Code.end());
  B.resize((B.size() + 511) / 512 * 512);
  uint16_t Units = uint16_t(B.size() / 512);
  Put16(B, 0, 0xAA55);
  Put16(B, 2, Units);
  Put16(B, 4, 0x0EF1);
  Put16(B, 8, 0x0B);
  Put16(B, 0x0C, Compression);
  Put16(B, 0x16, EfiOffset);
  Put16(B, 0x18, PcirOffset);
  B[PcirOffset + 0] = 'P';
  B[PcirOffset + 1] = 'C';
  B[PcirOffset + 2] = 'I';
  B[PcirOffset + 3] = 'R';
  Put16(B, PcirOffset + 0x10, Units);
  B[PcirOffset + 0x14] = CodeType;
  B[PcirOffset + 0x15] = Last ? 0x80 : 0;
  return B;
}

std::vector<uint8_t> Compressed(const std::vector<uint8_t> &Source) {
  UINT64 Size = 2 * Source.size() + 4096;
  std::vector<uint8_t> Out(Size);
  EXPECT_EQ(CompressBuffer(Source.data(), Source.size(), Out.data(), &Size), EFI_SUCCESS);
  Out.resize(Size);
  return Out;
}

// The standard output of an older shell, which the output library can be
// bound to without a whole shell: what it is given is kept as text.
std::u16string gOutput;
EFI_STATUS EFIAPI CaptureWrite(EFI_FILE_PROTOCOL *, UINTN *Size, VOID *Buffer) {
  gOutput.append(static_cast<const char16_t *>(Buffer), *Size);
  return EFI_SUCCESS;
}

struct Load {
  std::u16string Name;  // of the one file-path node, "" for any other path
  std::vector<uint8_t> Bytes;
};

class LoadPciRomTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    gImageHandle = Host::Images::FirmwareImageHandle();
    ASSERT_EQ(DevicePathLibConstructor(nullptr, gST), EFI_SUCCESS);
    // The messages' texts, a console for their colours and an output to
    // read them from.
    std::string Problem;
    ASSERT_TRUE(Host::Console::Init(Host::Console::QuietOptions(), Problem)) << Problem;
    StdOut.Write = CaptureWrite;
    SHELL_OUTPUT_BINDING Binding = {};
    Binding.OldStdOut = &StdOut;
    ShellOutputBind(&Binding);
    gOutput.clear();
    const EFI_GUID PackageList = {0x25F200AA, 0xD3CB, 0x470A, {0xBF, 0x51, 0xE7, 0xD1, 0x62, 0xD2, 0x2E, 0x6F}};
    gShellDebug1HiiHandle = HiiPublishPackages(&PackageList, nullptr, Debug1CommandsStrings, (const UINT8 *)nullptr);
    ASSERT_NE(gShellDebug1HiiHandle, nullptr);
    Driver = ReadFile(ROM_PROBE_IMAGE);
    ASSERT_FALSE(Driver.empty());
  }
  void TearDown() override {
    Host::Images::SetSecurityPolicy(nullptr);
    ShellOutputBind(nullptr);
    HiiUnpublishPackages(gShellDebug1HiiHandle);
    gShellDebug1HiiHandle = nullptr;
    LibraryTest::TearDown();
  }

  // Every load is recorded and answered with Answer.
  void Watch(EFI_STATUS Answer) {
    Host::Images::SetSecurityPolicy([this, Answer](const EFI_DEVICE_PATH_PROTOCOL *Path, const void *File, UINTN Size) {
      Load L;
      const uint8_t *Node = reinterpret_cast<const uint8_t *>(Path);
      uint16_t Length = Node == nullptr ? 0 : uint16_t(Node[2] | Node[3] << 8);
      if (Node != nullptr && Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_FILEPATH_DP && Length > 4 &&
          Node[Length] == END_DEVICE_PATH_TYPE) {
        L.Name.assign(reinterpret_cast<const char16_t *>(Node + 4));
      }
      L.Bytes.assign(static_cast<const uint8_t *>(File), static_cast<const uint8_t *>(File) + Size);
      Loads.push_back(L);
      return Answer;
    });
  }

  EFI_FILE_PROTOCOL StdOut = {};
  std::vector<uint8_t> Driver;
  std::vector<Load> Loads;
};

TEST_F(LoadPciRomTest, RefusedImagesAreUnloadedAndNothingCountsAsStarted) {
  Watch(EFI_SECURITY_VIOLATION);
  std::vector<uint8_t> Rom = RomImage({0xCB}, 0, 0, false);
  std::vector<uint8_t> Efi = RomImage(Compressed(Driver), 3, 1, true);
  Rom.insert(Rom.end(), Efi.begin(), Efi.end());
  EXPECT_EQ(LoadpciromImages(Rom.data(), Rom.size(), u"nic.rom"), EFI_NOT_FOUND);
  // Only the EFI image reached LoadImage, named after its place in the ROM,
  // with its bytes decompressed; the refused image did not stay loaded.
  ASSERT_EQ(Loads.size(), 1u);
  EXPECT_EQ(Loads[0].Name, u"nic.rom[1]");
  ASSERT_GE(Loads[0].Bytes.size(), Driver.size());
  EXPECT_TRUE(std::equal(Driver.begin(), Driver.end(), Loads[0].Bytes.begin()));
  EXPECT_EQ(Host::Images::LoadedImageCount(), 0u);
  EXPECT_EQ(gOutput, u"loadpcirom: File 'nic.rom' Image 1 unable to load.\r\n");
}

TEST_F(LoadPciRomTest, UncompressedImagesGoToLoadImageInPlace) {
  Watch(EFI_ACCESS_DENIED);
  std::vector<uint8_t> Rom = RomImage(Driver, 3, 0, false);
  std::vector<uint8_t> Second = RomImage(Driver, 3, 0, true);
  Rom.insert(Rom.end(), Second.begin(), Second.end());
  EXPECT_EQ(LoadpciromImages(Rom.data(), Rom.size(), u"two.rom"), EFI_NOT_FOUND);
  ASSERT_EQ(Loads.size(), 2u);
  EXPECT_EQ(Loads[0].Name, u"two.rom[0]");
  EXPECT_EQ(Loads[1].Name, u"two.rom[1]");
  // The image is the initialization size less the EFI offset: the driver
  // and the padding to the next 512 bytes.
  EXPECT_EQ(Loads[1].Bytes.size(), Second.size() - 0x40);
  EXPECT_EQ(Host::Images::LoadedImageCount(), 0u);
  EXPECT_EQ(gOutput, u"loadpcirom: File 'two.rom' Image 0 unable to load.\r\n"
                     u"loadpcirom: File 'two.rom' Image 1 unable to load.\r\n");
}

}  // namespace
