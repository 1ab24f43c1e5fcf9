// Block devices over image files, through the protocol tables an image
// sees, checked against the bytes of the file on the host.
#include <Host/BlockDevice.h>
#include <Host/Platform.h>
#include <Host/Services.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DevicePath.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace Host;

EFI_GUID gBlockIo = gEfiBlockIoProtocolGuid;
EFI_GUID gDevicePath = gEfiDevicePathProtocolGuid;

// Each byte is its index times 7 plus Seed, cut to eight bits: seed 3 starts 3, 10, 17. As 7 is
// odd, the values repeat only after 256 bytes. Seeds 3 and 99 differ at every index.
std::vector<UINT8> Pattern(size_t Size, UINT8 Seed) {
  std::vector<UINT8> Bytes(Size);
  for (size_t Index = 0; Index < Size; Index++) {
    Bytes[Index] = (UINT8)(Index * 7 + Seed);
  }
  return Bytes;
}

// Gives each test a freshly started platform and a temporary folder of its own, so that ports,
// handles and image files do not carry over from one test to the next.
class BlockDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlatform();
    StartPlatform();
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char Template[] = "/tmp/blockdevice-test-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Base = Template;
  }
  void TearDown() override {
    // The disks go first, while the platform is still up and their image files still exist.
    BlockDevice::Reset();
    ResetPlatform();
    fs::remove_all(Base);
  }

  // An image of Blocks blocks of a known pattern, plus Tail bytes.
  std::string MakeImage(const std::string &Name, size_t Blocks, size_t Tail = 0) {
    fs::path Path = Base / Name;
    std::vector<UINT8> Bytes = Pattern(Blocks * 512 + Tail, 3);
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is returned.
    std::ofstream(Path, std::ios::binary).write((const char *)Bytes.data(), (std::streamsize)Bytes.size());
    return Path.string();
  }
  std::vector<UINT8> HostBytes(const std::string &Path, size_t Offset, size_t Size) {
    std::ifstream In(Path, std::ios::binary);
    In.seekg((std::streamoff)Offset);
    // The buffer starts as zeros, so bytes that a short file cannot supply show up as differences
    // in the comparison.
    std::vector<UINT8> Bytes(Size);
    In.read((char *)Bytes.data(), (std::streamsize)Size);
    return Bytes;
  }
  // ASSERT macros return without a value and so cannot be used in a helper that returns one; the
  // expectation records the failure and the caller gets whatever Protocol then holds.
  EFI_BLOCK_IO_PROTOCOL *BlockIo(EFI_HANDLE Handle) {
    EFI_BLOCK_IO_PROTOCOL *Protocol = nullptr;
    EXPECT_EQ(Bs::HandleProtocol(Handle, &gBlockIo, (VOID **)&Protocol), EFI_SUCCESS);
    return Protocol;
  }
  std::vector<UINT8> PathBytes(EFI_HANDLE Handle) {
    UINT8 *Path = nullptr;
    EXPECT_EQ(Bs::HandleProtocol(Handle, &gDevicePath, (VOID **)&Path), EFI_SUCCESS);
    if (Path == nullptr) {
      return {};
    }
    // Walk to the end node; every node here is produced by the platform.
    size_t Size = 0;
    while (Path[Size] != END_DEVICE_PATH_TYPE) {
      // The length is low byte first. For a SATA disk the nodes take 12 + 6 + 10 = 28 bytes, and
      // the 4 of the end node are added at the return.
      Size += Path[Size + 2] | (Path[Size + 3] << 8);
    }
    return std::vector<UINT8>(Path, Path + Size + 4);
  }

  fs::path Base;
};

TEST_F(BlockDeviceTest, DiskMediaAndDevicePaths) {
  std::string Problem;
  // The 100 extra bytes do not fill a block, so 2048 blocks remain, numbered 0 to 2047.
  EFI_HANDLE Disk = BlockDevice::AddDisk(MakeImage("disk.img", 2048, 100), Problem);
  ASSERT_NE(Disk, nullptr) << Problem;
  EFI_BLOCK_IO_PROTOCOL *Io = BlockIo(Disk);
  ASSERT_NE(Io, nullptr);
  EXPECT_EQ(Io->Revision, (UINT64)EFI_BLOCK_IO_PROTOCOL_REVISION3);
  const EFI_BLOCK_IO_MEDIA &Media = *Io->Media;
  EXPECT_FALSE(Media.RemovableMedia);
  EXPECT_TRUE(Media.MediaPresent);
  EXPECT_FALSE(Media.LogicalPartition);
  EXPECT_FALSE(Media.ReadOnly);
  EXPECT_FALSE(Media.WriteCaching);
  EXPECT_EQ(Media.BlockSize, 512u);
  // The partial block at the end is not part of the medium.
  EXPECT_EQ(Media.LastBlock, 2047u);
  EXPECT_EQ(Media.LogicalBlocksPerPhysicalBlock, 1u);

  // PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x8,0xFFFF,0x0)
  const std::vector<UINT8> Sata = {
      0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,  //
      0x01, 0x01, 0x06, 0x00, 0x02, 0x1F,                                      //
      0x03, 0x12, 0x0A, 0x00, 0x08, 0x00, 0xFF, 0xFF, 0x00, 0x00,              //
      0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(PathBytes(Disk), Sata);
  EFI_HANDLE Second = BlockDevice::AddDisk(MakeImage("second.img", 1), Problem);
  ASSERT_NE(Second, nullptr) << Problem;
  // Offset 22 is the low byte of the SATA port: 12 bytes of ACPI node, 6 of PCI node and 4 of SATA
  // header come before it. The first disk has port 8 and the second port 9.
  EXPECT_EQ(PathBytes(Second)[22], 0x09);

  // PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x1,0x0)
  BlockDevice::DiskOptions Usb;
  Usb.Removable = true;
  EFI_HANDLE Stick = BlockDevice::AddDisk(MakeImage("stick.img", 8), Problem, Usb);
  ASSERT_NE(Stick, nullptr) << Problem;
  const std::vector<UINT8> UsbPath = {
      0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,  //
      0x01, 0x01, 0x06, 0x00, 0x00, 0x1D,                                      //
      0x03, 0x05, 0x06, 0x00, 0x01, 0x00,                                      //
      0x7F, 0xFF, 0x04, 0x00};
  // The stick has port 1 although two SATA disks were added before it, so USB ports are counted
  // separately.
  EXPECT_EQ(PathBytes(Stick), UsbPath);
  EXPECT_TRUE(BlockIo(Stick)->Media->RemovableMedia);
}

TEST_F(BlockDeviceTest, ReadsAndWritesReachTheImageFile) {
  std::string Problem;
  std::string Image = MakeImage("disk.img", 64);
  EFI_HANDLE Disk = BlockDevice::AddDisk(Image, Problem);
  ASSERT_NE(Disk, nullptr) << Problem;
  EFI_BLOCK_IO_PROTOCOL *Io = BlockIo(Disk);
  UINT32 Id = Io->Media->MediaId;

  std::vector<UINT8> Read(3 * 512);
  // Blocks 61 to 63 are the last three of 64, so this read ends exactly at the end of the medium.
  ASSERT_EQ(Io->ReadBlocks(Io, Id, 61, Read.size(), Read.data()), EFI_SUCCESS);
  EXPECT_EQ(Read, HostBytes(Image, 61 * 512, Read.size()));

  // Seed 99 makes every written byte differ from what the image held, so a write that does nothing
  // cannot pass.
  std::vector<UINT8> Written = Pattern(2 * 512, 99);
  ASSERT_EQ(Io->WriteBlocks(Io, Id, 10, Written.size(), Written.data()), EFI_SUCCESS);
  // The flush comes before the file is inspected through a separate host stream.
  ASSERT_EQ(Io->FlushBlocks(Io), EFI_SUCCESS);
  EXPECT_EQ(HostBytes(Image, 10 * 512, Written.size()), Written);
  // The neighbours are untouched.
  std::vector<UINT8> Original = Pattern(64 * 512, 3);
  // The write covered blocks 10 and 11, so blocks 9 and 12 are the ones on either side.
  EXPECT_EQ(HostBytes(Image, 9 * 512, 512),
            std::vector<UINT8>(Original.begin() + 9 * 512, Original.begin() + 10 * 512));
  EXPECT_EQ(HostBytes(Image, 12 * 512, 512),
            std::vector<UINT8>(Original.begin() + 12 * 512, Original.begin() + 13 * 512));
  EXPECT_EQ(fs::file_size(Image), 64u * 512);

  // A change the host makes is seen by the next read.
  {
    // Opening for both input and output keeps the existing contents, where output alone would
    // truncate the file. The enclosing block closes the stream, so the text has reached the file
    // before the read below.
    std::fstream Out(Image, std::ios::binary | std::ios::in | std::ios::out);
    Out.seekp(512);
    Out.write("host", 4);
  }
  std::vector<UINT8> Block(512);
  ASSERT_EQ(Io->ReadBlocks(Io, Id, 1, Block.size(), Block.data()), EFI_SUCCESS);
  EXPECT_EQ(std::string((const char *)Block.data(), 4), "host");
  EXPECT_EQ(Io->Reset(Io, TRUE), EFI_SUCCESS);
}

TEST_F(BlockDeviceTest, TransferStatuses) {
  std::string Problem;
  BlockDevice::DiskOptions Aligned;
  Aligned.IoAlign = 16;
  EFI_HANDLE Disk = BlockDevice::AddDisk(MakeImage("disk.img", 16), Problem, Aligned);
  ASSERT_NE(Disk, nullptr) << Problem;
  EFI_BLOCK_IO_PROTOCOL *Io = BlockIo(Disk);
  UINT32 Id = Io->Media->MediaId;
  // The buffer itself is aligned to 16, which makes Buffer + 8 certain to break the alignment that
  // IoAlign asks for.
  alignas(16) static UINT8 Buffer[4 * 512 + 16];

  // A null Buffer has two meanings: with a wanted error it is passed on as null, and with
  // EFI_SUCCESS it is replaced by a buffer that holds the whole medium.
  struct Case {
    const char *Name;
    UINT32 MediaId;
    EFI_LBA Lba;
    UINTN Size;
    VOID *Buffer;
    EFI_STATUS Want;
  };
  // The medium has blocks 0 to 15. Three blocks from 14 would need block 16. The wrapping size is
  // the largest multiple of 512, so it passes as whole blocks; with a 64-bit UINTN it is 2^64 -
  // 512, and adding the 512 bytes before block 1 gives 0, which a plain sum would take for a valid
  // end.
  const Case Cases[] = {
      {"whole medium", Id, 0, 16 * 512, nullptr, EFI_SUCCESS},
      {"last block", Id, 15, 512, Buffer, EFI_SUCCESS},
      {"nothing", Id, 15, 0, Buffer, EFI_SUCCESS},
      {"no buffer", Id, 0, 512, nullptr, EFI_INVALID_PARAMETER},
      {"stale media id", Id + 1, 0, 512, Buffer, EFI_MEDIA_CHANGED},
      {"part of a block", Id, 0, 511, Buffer, EFI_BAD_BUFFER_SIZE},
      {"past the last block", Id, 16, 512, Buffer, EFI_INVALID_PARAMETER},
      {"running past the end", Id, 14, 3 * 512, Buffer, EFI_INVALID_PARAMETER},
      {"block number that wraps", Id, MAX_UINT64, 512, Buffer, EFI_INVALID_PARAMETER},
      {"size that wraps the end", Id, 1, (UINTN)(MAX_UINTN / 512 * 512), Buffer,
       EFI_INVALID_PARAMETER},
      {"misaligned buffer", Id, 0, 512, Buffer + 8, EFI_INVALID_PARAMETER},
  };
  std::vector<UINT8> Whole(16 * 512);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    VOID *Target = C.Buffer;
    if (Target == nullptr && C.Want == EFI_SUCCESS) {
      Target = Whole.data();
      // std::vector's storage is aligned well beyond 16.
    }
    // Reading first means that a successful write puts back the bytes just read, so the cases do
    // not alter the image for one another.
    EXPECT_EQ(Io->ReadBlocks(Io, C.MediaId, C.Lba, C.Size, Target), C.Want);
    EXPECT_EQ(Io->WriteBlocks(Io, C.MediaId, C.Lba, C.Size, Target), C.Want);
  }
}

TEST_F(BlockDeviceTest, ReadOnlyAndRemovableMedia) {
  std::string Problem;
  BlockDevice::DiskOptions Options;
  Options.ReadOnly = true;
  Options.Removable = true;
  std::string Image = MakeImage("stick.img", 4);
  EFI_HANDLE Stick = BlockDevice::AddDisk(Image, Problem, Options);
  ASSERT_NE(Stick, nullptr) << Problem;
  EFI_BLOCK_IO_PROTOCOL *Io = BlockIo(Stick);
  UINT32 Id = Io->Media->MediaId;
  std::vector<UINT8> Block(512);
  EXPECT_TRUE(Io->Media->ReadOnly);
  // Block is all zeros while the pattern starts with 3, so a write that got through would show in
  // the comparison below.
  EXPECT_EQ(Io->WriteBlocks(Io, Id, 0, 512, Block.data()), EFI_WRITE_PROTECTED);
  EXPECT_EQ(HostBytes(Image, 0, 512), Pattern(512, 3));
  EXPECT_EQ(Io->ReadBlocks(Io, Id, 0, 512, Block.data()), EFI_SUCCESS);

  ASSERT_TRUE(BlockDevice::SetMediaPresent(Stick, false));
  EXPECT_FALSE(Io->Media->MediaPresent);
  // Id was read before the medium was taken out; the missing medium is what gets reported.
  EXPECT_EQ(Io->ReadBlocks(Io, Id, 0, 512, Block.data()), EFI_NO_MEDIA);
  EXPECT_EQ(Io->FlushBlocks(Io), EFI_NO_MEDIA);
  ASSERT_TRUE(BlockDevice::SetMediaPresent(Stick, true));
  // Putting the medium back changes its id, so a caller that holds the old one is told of the
  // change until it reads MediaId again.
  EXPECT_NE(Io->Media->MediaId, Id);
  EXPECT_EQ(Io->ReadBlocks(Io, Id, 0, 512, Block.data()), EFI_MEDIA_CHANGED);
  EXPECT_EQ(Io->ReadBlocks(Io, Io->Media->MediaId, 0, 512, Block.data()), EFI_SUCCESS);

  // A fixed disk has no medium to take out.
  EFI_HANDLE Disk = BlockDevice::AddDisk(MakeImage("disk.img", 1), Problem);
  ASSERT_NE(Disk, nullptr) << Problem;
  // The refusal must also leave the state alone, which the next line checks.
  EXPECT_FALSE(BlockDevice::SetMediaPresent(Disk, false));
  EXPECT_TRUE(BlockIo(Disk)->Media->MediaPresent);
}

TEST_F(BlockDeviceTest, ImageTheHostWillNotLetUsWriteIsReadOnly) {
  // Root may write to a file whatever its mode, so the open for writing would succeed and the test
  // would prove nothing.
  if (geteuid() == 0) {
    GTEST_SKIP() << "file modes do not bind root";
  }
  std::string Image = MakeImage("locked.img", 2);
  // The mode is changed only after MakeImage has written the contents.
  chmod(Image.c_str(), 0444);
  std::string Problem;
  EFI_HANDLE Disk = BlockDevice::AddDisk(Image, Problem);
  // No option asks for a read-only disk here: the disk must still be added, with the file's mode
  // deciding how its medium is reported.
  ASSERT_NE(Disk, nullptr) << Problem;
  EXPECT_TRUE(BlockIo(Disk)->Media->ReadOnly);
}

TEST_F(BlockDeviceTest, RefusedDisksSayWhy) {
  fs::create_directory(Base / "folder");
  // Five bytes are less than one block of 512.
  std::ofstream(Base / "tiny.img") << "short";
  BlockDevice::DiskOptions Odd;
  // 12 is not a power of two. The image used with it has a whole block, so the alignment is the
  // only reason to refuse it.
  Odd.IoAlign = 12;
  struct Case {
    std::string Path;
    BlockDevice::DiskOptions Options;
    const char *Reason;
  };
  const Case Cases[] = {
      {(Base / "missing.img").string(), {}, "cannot open"},
      {(Base / "folder").string(), {}, "not a regular file"},
      {(Base / "tiny.img").string(), {}, "no whole block"},
      {MakeImage("odd.img", 1), Odd, "power of two"},
  };
  for (const Case &C : Cases) {
    // A fresh string for each case keeps an earlier message from satisfying the search below.
    std::string Problem;
    EXPECT_EQ(BlockDevice::AddDisk(C.Path, Problem, C.Options), nullptr) << C.Path;
    EXPECT_NE(Problem.find(C.Reason), std::string::npos) << Problem;
  }
}

TEST_F(BlockDeviceTest, DiskArgumentOfTheRunner) {
  std::string Image = MakeImage("disk.img", 2);
  std::string Problem;
  EFI_HANDLE Plain = BlockDevice::AddDiskArgument(Image, Problem);
  ASSERT_NE(Plain, nullptr) << Problem;
  EXPECT_FALSE(BlockIo(Plain)->Media->ReadOnly);
  // Options follow the file name, separated by commas, and can be combined. The same image is
  // attached a second time while the plain disk still exists.
  EFI_HANDLE Both = BlockDevice::AddDiskArgument(Image + ",ro,usb", Problem);
  ASSERT_NE(Both, nullptr) << Problem;
  EXPECT_TRUE(BlockIo(Both)->Media->ReadOnly);
  EXPECT_TRUE(BlockIo(Both)->Media->RemovableMedia);

  EXPECT_EQ(BlockDevice::AddDiskArgument(Image + ",fast", Problem), nullptr);
  EXPECT_NE(Problem.find("unknown disk option 'fast'"), std::string::npos) << Problem;
  // With nothing before the first comma there is no file to open, even though the option itself is
  // valid.
  EXPECT_EQ(BlockDevice::AddDiskArgument(",ro", Problem), nullptr);
  EXPECT_NE(Problem.find("needs a file name"), std::string::npos) << Problem;
}

TEST_F(BlockDeviceTest, ResetRemovesEveryDisk) {
  std::string Problem;
  ASSERT_NE(BlockDevice::AddDisk(MakeImage("a.img", 1), Problem), nullptr);
  ASSERT_NE(BlockDevice::AddDisk(MakeImage("b.img", 1), Problem), nullptr);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(Bs::LocateHandleBuffer(ByProtocol, &gBlockIo, nullptr, &Count, &Handles), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
  // The caller owns the handle array that LocateHandleBuffer returns. The second call finds
  // nothing, so it leaves no array to free.
  Bs::FreePool(Handles);
  BlockDevice::Reset();
  EXPECT_EQ(Bs::LocateHandleBuffer(ByProtocol, &gBlockIo, nullptr, &Count, &Handles),
            EFI_NOT_FOUND);
  // Ports are counted afresh.
  EFI_HANDLE Again = BlockDevice::AddDisk(MakeImage("c.img", 1), Problem);
  ASSERT_NE(Again, nullptr) << Problem;
  // Port 8 is the first SATA port again; had the count gone on after the two removed disks, this
  // would be 0x0A.
  EXPECT_EQ(PathBytes(Again)[22], 0x08);
}

}  // namespace
