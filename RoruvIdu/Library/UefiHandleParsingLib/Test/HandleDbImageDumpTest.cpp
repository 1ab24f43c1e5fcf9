// The loaded image dump: the debug-file name read from the image in memory
// (compared with what llvm-readobj reports for the same file), the name of
// a driver loaded from a firmware volume, and images whose headers lie.
#include "HandleDbNamesFixture.h"

#include "../Names/HandleDbNamesInternal.h"

#include <Host/Machine.h>
#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using namespace HandleDbNamesTest;

// Checks the verbose loaded image dump against images built in memory. MapImage turns a PE file
// into its loaded layout, DumpImage wraps the bytes in a loaded image protocol and takes the dump
// text, and PdbLine cuts the debug-file name out of it. The header tests patch or cut such an
// image with Get32 and Put32 and look at the name lookup directly, while the firmware volume test
// feeds names through ReadSection and two globals that must be set before each dump. The byte
// buffers are borrowed by the protocol, so they have to live until the dump is done.
UINT32 Get32(const std::vector<UINT8> &Bytes, size_t Offset) {
  UINT32 Value;
  std::memcpy(&Value, &Bytes.at(Offset + 3) - 3, 4);
  return Value;
}
// The at() call checks the field's last byte and then steps back to its first, so a field that
// runs past the end throws instead of being read. The memcpy allows unaligned offsets.
UINT16 Get16(const std::vector<UINT8> &Bytes, size_t Offset) {
  UINT16 Value;
  std::memcpy(&Value, &Bytes.at(Offset + 1) - 1, 2);
  return Value;
}
void Put32(std::vector<UINT8> &Bytes, size_t Offset, UINT32 Value) { std::memcpy(&Bytes.at(Offset + 3) - 3, &Value, 4); }

// The file laid out as a loader lays it out: headers, then each section at
// its virtual address.
std::vector<UINT8> MapImage(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  std::vector<UINT8> Raw((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  // 0x40 is the size of the DOS header, whose last field, at 0x3C, holds the offset of the PE
  // header. A file that could not be opened reads as empty and also ends here.
  if (Raw.size() < 0x40) {
    return {};
  }
  // The PE signature takes 4 bytes and the file header 20, so the section count is at Pe + 6, the
  // optional header's size at Pe + 20 and the optional header itself at Pe + 24. The image and
  // header sizes at 56 and 60 sit at the same place in PE32 and PE32+.
  const UINT32 Pe = Get32(Raw, 0x3C);
  const UINT16 Sections = Get16(Raw, Pe + 6);
  const UINT16 OptionalSize = Get16(Raw, Pe + 20);
  const size_t Optional = Pe + 24;
  const UINT32 SizeOfImage = Get32(Raw, Optional + 56);
  const UINT32 SizeOfHeaders = Get32(Raw, Optional + 60);
  std::vector<UINT8> Image(SizeOfImage, 0);
  std::memcpy(Image.data(), Raw.data(), std::min<size_t>(SizeOfHeaders, Raw.size()));
  for (UINT16 Index = 0; Index < Sections; Index++) {
    // The section table follows the optional header, whose length varies, in entries of 40 bytes.
    const size_t Header = Optional + OptionalSize + Index * 40;
    const UINT32 VirtualAddress = Get32(Raw, Header + 12);
    const UINT32 RawSize = Get32(Raw, Header + 16);
    const UINT32 RawOffset = Get32(Raw, Header + 20);
    const UINT32 VirtualSize = Get32(Raw, Header + 8);
    // Raw data is padded to the file alignment and may be longer than the section, while a section
    // may also be longer than its raw data. With RawSize 0x200 and VirtualSize 0x150, 0x150 bytes
    // are copied; the other way round, the tail stays zero.
    const size_t Count = std::min<size_t>(RawSize, VirtualSize);
    if (RawOffset + Count <= Raw.size() && VirtualAddress + Count <= Image.size()) {
      std::memcpy(Image.data() + VirtualAddress, Raw.data() + RawOffset, Count);
    }
  }
  return Image;
}

// What llvm-readobj reports as the image's debug-file name ("" for none).
std::string ReadobjPdbName(const std::string &Path) {
#ifdef HANDLE_DB_READOBJ
  std::string Command = std::string(HANDLE_DB_READOBJ) + " --coff-debug-directory '" + Path + "'";
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) {
    // The bracketed texts cannot equal a real name, so a missing tool makes the comparison fail
    // instead of passing unnoticed.
    return "<readobj failed>";
  }
  std::string Name;
  char Line[1024];
  while (std::fgets(Line, sizeof(Line), Pipe) != nullptr) {
    const char *Found = std::strstr(Line, "PDBFileName: ");
    // The first name reported is kept, even if more follow.
    if (Found != nullptr && Name.empty()) {
      Name = Found + std::strlen("PDBFileName: ");
      while (!Name.empty() && (Name.back() == '\n' || Name.back() == '\r')) {
        Name.pop_back();
      }
    }
  }
  pclose(Pipe);
  return Name;
#else
  return "<no readobj>";
#endif
}

std::vector<UINT8> FilePathOf(const std::u16string &Name) {
  // A 4-byte node header plus the UTF-16 name with its terminator: "\App.efi" has 8 characters, so
  // 4 + 9 * 2 = 22. The length is stored low byte first.
  const UINTN NodeLength = 4 + (Name.size() + 1) * 2;
  std::vector<UINT8> Path = {4, 4, (UINT8)NodeLength, (UINT8)(NodeLength >> 8)};
  for (char16_t C : Name) {
    Path.push_back((UINT8)C);
    Path.push_back((UINT8)(C >> 8));
  }
  // Two zero bytes end the name, and the other four are the end node that closes the device path.
  Path.insert(Path.end(), {0, 0, 0x7F, 0xFF, 4, 0});
  return Path;
}

class ImageDumps : public NamesTest {
 protected:
  // The verbose dump of a loaded image over Image.
  std::u16string DumpImage(std::vector<UINT8> &Image, EFI_MEMORY_TYPE CodeType = EfiLoaderCode,
                           EFI_DEVICE_PATH_PROTOCOL *Path = nullptr, EFI_HANDLE Device = nullptr) {
    // Tests call this repeatedly on one fixture object, so the earlier call's fields are cleared
    // first.
    Loaded = {};
    Loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    Loaded.ImageBase = Image.data();
    Loaded.ImageSize = Image.size();
    Loaded.ImageCodeType = CodeType;
    Loaded.ImageDataType = EfiLoaderData;
    Loaded.FilePath = Path != nullptr ? Path : (EFI_DEVICE_PATH_PROTOCOL *)DefaultPath.data();
    Loaded.DeviceHandle = Device;
    EFI_HANDLE Handle = Install(gEfiLoadedImageProtocolGuid, &Loaded);
    std::u16string Text = Take(HandleDbProtocolDump(Handle, &gEfiLoadedImageProtocolGuid, TRUE));
    // The brief dump is checked along the way: it should be just the file path as text.
    EXPECT_EQ(Take(HandleDbProtocolDump(Handle, &gEfiLoadedImageProtocolGuid, FALSE)),
              Path != nullptr ? Take(DevicePathAsText(Path, TRUE, TRUE)) : u"File(\\App.efi)");
    // Loaded is reused by the next call and Image belongs to the caller, so the handle must not
    // keep pointing at them.
    gBS->UninstallProtocolInterface(Handle, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid), &Loaded);
    return Text;
  }
  // Returns the text between the highlight marks. An empty name gives "", which is different from
  // "<no line>" for a dump that lacks the line altogether.
  static std::string PdbLine(const std::u16string &Dump) {
    const std::string Text = Narrow(Dump);
    const size_t Start = Text.find("  PdbFileName...: %H");
    if (Start == std::string::npos) {
      return "<no line>";
    }
    const size_t From = Start + std::strlen("  PdbFileName...: %H");
    return Text.substr(From, Text.find("%N\r\n", From) - From);
  }

  EFI_LOADED_IMAGE_PROTOCOL Loaded{};
  std::vector<UINT8> DefaultPath = FilePathOf(u"\\App.efi");
};

#ifdef HANDLE_DB_PDB_FIXTURE_X64
TEST_F(ImageDumps, PdbNameMatchesReadobj) {
  std::vector<std::string> Files = {HANDLE_DB_PDB_FIXTURE_X64, HANDLE_DB_PDB_FIXTURE_IA32};
  // An image of the build, when one has been built.
  const std::string Built = std::string(HANDLE_DB_IMAGES_DIR) + "/HelloApp.efi";
  if (std::ifstream(Built)) {
    Files.push_back(Built);
  }
  for (const std::string &File : Files) {
    SCOPED_TRACE(File);
    std::vector<UINT8> Image = MapImage(File);
    ASSERT_FALSE(Image.empty());
    const std::string Expected = ReadobjPdbName(File);
    EXPECT_EQ(PdbLine(DumpImage(Image)), Expected);
    // Both fixtures must really carry a name, or two empty strings would count as a match. The
    // built image may have any name or none.
    if (File != Built) {
      EXPECT_NE(Expected.find("PdbFixture-"), std::string::npos);
    }
  }
}

// Every header field the lookup follows, made to point outside the image
// or to say too much; the image sits in a buffer of exactly its size, so a
// read beyond it would stop the sanitizer.
TEST_F(ImageDumps, LyingHeadersGiveNoName) {
  const std::vector<UINT8> Good = MapImage(HANDLE_DB_PDB_FIXTURE_X64);
  ASSERT_FALSE(Good.empty());
  const UINT32 Pe = Get32(Good, 0x3C);
  const size_t Optional = Pe + 24;
  // In a PE32+ optional header the data directories start at 112 and take 8 bytes each; debug is
  // index 6, so its address is at Optional + 160 and its size 4 bytes later.
  const size_t DebugDataDir = Optional + 112 + 6 * 8;
  const UINT32 DebugRva = Get32(Good, DebugDataDir);
  size_t CodeView = 0;
  // Debug entries are 28 bytes long, with the type at 12, the data size at 16 and the data's RVA
  // at 20. Type 2 is CodeView, the record that holds the name. RVAs serve as plain indexes because
  // the image is already mapped.
  for (size_t Entry = DebugRva; Entry + 28 <= DebugRva + Get32(Good, DebugDataDir + 4); Entry += 28) {
    if (Get32(Good, Entry + 12) == 2) {
      CodeView = Entry;
    }
  }
  ASSERT_NE(CodeView, 0u);
  const UINT32 Record = Get32(Good, CodeView + 20);
  // The unchanged image must yield a name; otherwise the null results below would prove nothing.
  ASSERT_NE(PeCoffLoaderGetPdbPath(Good.data(), Good.size()), nullptr);

  // Each case changes one field or cuts the image, never both. The record's name starts at offset
  // 24, so a record size of 24 leaves no room for it and 27 leaves three characters without a
  // terminator; cutting at Record + 26 keeps two. A directory count of 6 covers indexes 0 to 5 and
  // so leaves out debug.
  struct Case {
    const char *What;
    size_t Offset;  // 0: no change
    UINT32 Value;
    size_t Size;    // 0: the whole image
  } Cases[] = {
      {"image cut before its debug directory", 0, 0, DebugRva},
      {"image cut inside the record's name", 0, 0, Record + 26},
      {"PE header offset past the end", 0x3C, 0xFFFFFFF0, 0},
      {"no debug data directory", Optional + 108, 6, 0},
      {"debug directory larger than the image", DebugDataDir + 4, 0xFFFFFFFF, 0},
      {"debug directory past the end", DebugDataDir, 0xFFFFFF00, 0},
      {"record past the end", CodeView + 20, 0xFFFFFFF0, 0},
      {"record larger than the image", CodeView + 16, 0xFFFFFFFF, 0},
      {"record too short for its name", CodeView + 16, 24, 0},
      {"name without a terminator in the record", CodeView + 16, 27, 0},
      {"unknown record signature", Record, 0x41414141, 0},
      {"unknown optional header", Optional, 0x0107, 0},
  };
  for (const Case &One : Cases) {
    SCOPED_TRACE(One.What);
    std::vector<UINT8> Copy = Good;
    if (One.Offset != 0) {
      Put32(Copy, One.Offset, One.Value);
    }
    if (One.Size != 0) {
      Copy.resize(One.Size);
      Copy.shrink_to_fit();
    }
    // Built from a range so that the allocation fits the contents; shrink_to_fit is merely a
    // request and may leave spare capacity that would hide an overrun.
    std::vector<UINT8> Exact(Copy.begin(), Copy.end());
    EXPECT_EQ(PeCoffLoaderGetPdbPath(Exact.data(), Exact.size()), nullptr);
  }
  EXPECT_EQ(PeCoffLoaderGetPdbPath(nullptr, 100), nullptr);
  EXPECT_EQ(PeCoffLoaderGetPdbPath(Good.data(), 1), nullptr);
}
#endif

// A TE image lost the stripped headers and gained its own, which moves
// every address it holds; the three record forms keep the name at their
// own offsets.
TEST_F(ImageDumps, TeImagesAndRecordForms) {
  struct Case {
    const char *Signature;
    size_t NameOffset;
  } Cases[] = {{"NB10", 16}, {"RSDS", 24}, {"MTOC", 20}};
  for (const Case &One : Cases) {
    SCOPED_TRACE(One.Signature);
    std::vector<UINT8> Te(0x100, 0);
    // The number of header bytes taken away, stored at offset 6 of the TE header. The 40-byte TE
    // header takes their place, so an RVA is found at RVA - 0x1C0 + 40.
    const UINT16 Stripped = 0x1C0;
    Te[0] = 'V';
    Te[1] = 'Z';
    std::memcpy(&Te[6], &Stripped, 2);
    // Debug directory at RVA 0x1E0, i.e. image offset 0x1E0 - 0x1C0 + 40.
    Put32(Te, 32, 0x1E0);
    Put32(Te, 36, 28);
    // Comes to 72, and Record below to 104, so the 28-byte entry ends at 100, just short of the
    // record.
    const size_t Entry = 0x1E0 - Stripped + 40;
    const UINT32 RecordRva = 0x200;
    const size_t Record = RecordRva - Stripped + 40;
    const char Name[] = "te-image.pdb";
    Put32(Te, Entry + 12, 2);
    // The size counts the terminator: for RSDS it is 24 + 13 = 37.
    Put32(Te, Entry + 16, (UINT32)(One.NameOffset + sizeof(Name)));
    Put32(Te, Entry + 20, RecordRva);
    std::memcpy(&Te[Record], One.Signature, 4);
    std::memcpy(&Te[Record + One.NameOffset], Name, sizeof(Name));
    // Ends the image right at the name's terminator, at 104 + 24 + 13 = 141 bytes for RSDS, so a
    // lookup that demands anything beyond it finds no name.
    Te.resize(Record + One.NameOffset + sizeof(Name));
    Te.shrink_to_fit();
    EXPECT_EQ(PdbLine(DumpImage(Te)), "te-image.pdb");
  }
}

// ---------------------------------------------------------------------------
// Firmware volume names and memory types
// ---------------------------------------------------------------------------
const EFI_GUID kDriverFile = {0x0a1b2c3d, 0x1111, 0x2222, {3, 3, 4, 4, 5, 5, 6, 6}};
// Globals, because ReadSection is a plain callback and takes nothing from the protocol pointer it
// is given.
std::u16string gUiSection;
// Decides whether the terminator is part of the section: "NetworkDriver" with it is 28 bytes,
// "Cut" without it is 6.
BOOLEAN gUiTerminated;

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *Name, EFI_SECTION_TYPE Type,
                              UINTN Instance, VOID **Buffer, UINTN *Size, UINT32 *Authentication) {
  // Answers just for the first user interface section of kDriverFile, and only when *Buffer comes
  // in null, which asks the callee to allocate. Anything else is not found, so a caller that
  // passes the wrong file, type or buffer gets no name.
  if (!CompareGuid(Name, &kDriverFile) || Type != EFI_SECTION_USER_INTERFACE || Instance != 0 || *Buffer != nullptr) {
    return EFI_NOT_FOUND;
  }
  *Size = (gUiSection.size() + (gUiTerminated ? 1 : 0)) * sizeof(CHAR16);
  *Buffer = PoolAllocCopy(*Size, gUiSection.c_str());
  *Authentication = 0;
  return EFI_SUCCESS;
}

TEST_F(ImageDumps, DriverFromAFirmwareVolumeShowsItsName) {
  // Volume node (type 4, subtype 7) then the file node (subtype 6).
  std::vector<UINT8> Path = {4, 7, 20, 0};
  // A filler volume name; ReadSection does not look at it. Both nodes are 20 bytes long, a 4-byte
  // header and a 16-byte GUID.
  Path.insert(Path.end(), 16, 0x11);
  Path.insert(Path.end(), {4, 6, 20, 0});
  const UINT8 *File = (const UINT8 *)&kDriverFile;
  Path.insert(Path.end(), File, File + 16);
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  EFI_FIRMWARE_VOLUME2_PROTOCOL Volume = {};
  Volume.ReadSection = ReadSection;
  // The dump gets to the volume through the image's DeviceHandle, so this handle is what DumpImage
  // receives as Device.
  EFI_HANDLE Device = Install(gEfiFirmwareVolume2ProtocolGuid, &Volume);
  // Zero bytes hold no valid header, so the debug-file line is expected to be there but empty.
  std::vector<UINT8> Image(64, 0);

  gUiSection = u"NetworkDriver";
  gUiTerminated = TRUE;
  std::string Text = Narrow(DumpImage(Image, EfiBootServicesCode, (EFI_DEVICE_PATH_PROTOCOL *)Path.data(), Device));
  // rfind with position 0 can match only at the start, so this checks that the name is the very
  // first line.
  EXPECT_EQ(Text.rfind("  Name..........: %HNetworkDriver%N\r\n  Revision......: %H0x00001000%N\r\n", 0), 0u)
      << Text;
  EXPECT_NE(Text.find("  CodeType......: %HEfiBootServicesCode%N\r\n"), std::string::npos);
  EXPECT_NE(Text.find("  PdbFileName...: %H%N\r\n"), std::string::npos);

  // A section whose name runs to its end without a terminator.
  gUiSection = u"Cut";
  gUiTerminated = FALSE;
  Text = Narrow(DumpImage(Image, EfiBootServicesCode, (EFI_DEVICE_PATH_PROTOCOL *)Path.data(), Device));
  EXPECT_EQ(Text.rfind("  Name..........: %HCut%N\r\n", 0), 0u) << Text;

  // Without the volume protocol there is no name line.
  Text = Narrow(DumpImage(Image, EfiBootServicesCode, (EFI_DEVICE_PATH_PROTOCOL *)Path.data(), nullptr));
  EXPECT_EQ(Text.rfind("  Revision", 0), 0u) << Text;
}

// 0x80000001 lies in the range UEFI leaves to OS loaders, far beyond the named enum values, so a
// plain table lookup would run off its end. The dump should show the range's name with the number.
TEST_F(ImageDumps, AnyMemoryTypeIsNamed) {
  std::vector<UINT8> Image(64, 0);
  const std::string Text = Narrow(DumpImage(Image, (EFI_MEMORY_TYPE)0x80000001));
  EXPECT_NE(Text.find("  CodeType......: %HOsReservedMemoryType(0x80000001)%N\r\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("  DataType......: %HEfiLoaderData%N\r\n"), std::string::npos);
  EXPECT_NE(Text.find("  ImageSize.....: %H0x40%N\r\n"), std::string::npos);
  // The odd type must not trip an ASSERT in the library either.
  EXPECT_EQ(Host::Machine::Assertions().size(), 0u);
}

}  // namespace
