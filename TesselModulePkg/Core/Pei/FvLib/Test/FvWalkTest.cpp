// Volume headers, the file walk of both formats, erase polarity, pads and
// file information.
#include <gtest/gtest.h>

#include <memory>

#include "FvBuilder.h"

using namespace FvTest;

namespace {

// Holds the volume check, the file walk and the file and volume information against volumes built
// in memory. A test builds a volume, may patch bytes in it, and compares the library's answers
// with types and offsets worked out separately. File handles are plain pointers into the volume's
// bytes, so the vector must stay alive and unmoved during a walk. One in-out handle drives the
// walk: null starts at the first file, and a returned handle is passed back to reach the next.
// Patched offsets count from 72, where the first file lies when there is no extended header.
const auto *Header(const Bytes &Fv) { return reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(Fv.data()); }

std::vector<uint8_t> TypesFound(const Bytes &Fv, uint8_t SearchType) {
  std::vector<uint8_t> Types;
  EFI_PEI_FILE_HANDLE File = nullptr;
  // Each hit is also where the next call resumes. The loop ends on an error just as on a plain
  // miss, so a short list can mean either; the check below shows only that the handle was cleared.
  while (WalkFfsFiles(Header(Fv), nullptr, SearchType, &File) == EFI_SUCCESS) {
    Types.push_back(static_cast<const EFI_FFS_FILE_HEADER *>(File)->Type);
  }
  EXPECT_EQ(File, nullptr);
  return Types;
}

std::vector<FileLayout> MixedFiles() {
  return {{MakeGuid(1), EFI_FV_FILETYPE_PEI_CORE, {1, 2, 3}},
          {MakeGuid(2), EFI_FV_FILETYPE_FFS_PAD, Bytes(13, 0)},
          {MakeGuid(3), EFI_FV_FILETYPE_PEIM, {4, 5, 6, 7, 8}, FFS_ATTRIB_CHECKSUM},
          {MakeGuid(4), EFI_FV_FILETYPE_DRIVER, {9}},
          {MakeGuid(5), EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, {}},
          {MakeGuid(6), EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER, {1}}};
}

TEST(PeiFvCheckVolume, AcceptsBuiltVolumesAndRefusesEachBrokenField) {
  Bytes Good = Volume({.ExtHeader = true}, {});
  ASSERT_EQ(PeiFvCheckVolume(Good.data(), Good.size()), EFI_SUCCESS);
  EXPECT_EQ(PeiFvCheckVolume(nullptr, 0), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(PeiFvCheckVolume(Good.data(), Good.size() - 1), EFI_VOLUME_CORRUPTED) << "FvLength beyond the buffer";
  EXPECT_EQ(PeiFvCheckVolume(Good.data(), 63), EFI_VOLUME_CORRUPTED);

  // Offsets are raw positions in the volume. 8 at 52 puts the extended header inside the 72-byte
  // header, and 0x20 at 53 moves it to 0x2048, past the 0x1000 volume. Its size starts at 88, so
  // 0xF0 at 89 makes it 0xF014. 1 at 64 turns the closing block-map entry into a nonzero one.
  struct Case {
    const char *What;
    size_t Offset;
    uint8_t Value;
  } Cases[] = {
      {"signature", 40, 'X'},       {"checksum", 50, 0x5A},         {"header length", 48, 40},
      {"odd header length", 48, 73}, {"ext offset inside", 52, 8},   {"ext size beyond", 89, 0xF0},
      {"no block map end", 64, 1},  {"ext offset beyond the volume", 53, 0x20},
  };
  for (const Case &C : Cases) {
    Bytes Bad = Good;
    Bad[C.Offset] = C.Value;
    // Repairing the sum for offset 50 would undo the very case that breaks the checksum.
    if (C.Offset != 50) {
      // Keep the header sum right so only the field under test is wrong.
      auto *H = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Bad.data());
      H->Checksum = 0;
      uint16_t Sum = 0;
      for (size_t I = 0; I + 1 < 72; I += 2) {
        Sum = uint16_t(Sum + (Bad[I] | (Bad[I + 1] << 8)));
      }
      H->Checksum = uint16_t(-Sum);
    }
    EXPECT_EQ(PeiFvCheckVolume(Bad.data(), Bad.size()), EFI_VOLUME_CORRUPTED) << C.What;
  }
}

TEST(WalkFfsFiles, SearchTypesInBothPolaritiesAndFormats) {
  for (bool Polarity : {false, true}) {
    for (bool Ffs3 : {false, true}) {
      // ExtHeader follows the polarity, so the runs also cover a first file at 72 and one at 96.
      Bytes Fv = Volume({.Ffs3 = Ffs3, .ErasePolarity = Polarity, .ExtHeader = Polarity}, MixedFiles());
      ASSERT_EQ(PeiFvCheckVolume(Fv.data(), Fv.size()), EFI_SUCCESS);
      SCOPED_TRACE(testing::Message() << "polarity " << Polarity << " ffs3 " << Ffs3);
      EXPECT_EQ(TypesFound(Fv, EFI_FV_FILETYPE_ALL), (std::vector<uint8_t>{0x04, 0x06, 0x07, 0x0B, 0x08}));
      EXPECT_EQ(TypesFound(Fv, EFI_FV_FILETYPE_DISPATCHABLE_EARLY), (std::vector<uint8_t>{0x06, 0x0B, 0x08}));
      EXPECT_EQ(TypesFound(Fv, EFI_FV_FILETYPE_DRIVER), (std::vector<uint8_t>{0x07}));
      EXPECT_EQ(TypesFound(Fv, EFI_FV_FILETYPE_FFS_PAD), (std::vector<uint8_t>{})) << "pads are never found";
    }
  }
}

TEST(WalkFfsFiles, FindsByNameFromTheFirstFile) {
  Bytes Fv = Volume({}, MixedFiles());
  EFI_PEI_FILE_HANDLE File = Fv.data() + 4000; // ignored when a name is given
  EFI_GUID Name = MakeGuid(4);
  // The handle lies in the erased space behind the last file, so a search resumed from there would
  // not reach the named file.
  ASSERT_EQ(WalkFfsFiles(Header(Fv), &Name, 0, &File), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(File, &Name, 16), 0);
  EFI_GUID Missing = MakeGuid(9);
  EXPECT_EQ(WalkFfsFiles(Header(Fv), &Missing, 0, &File), EFI_NOT_FOUND);
  EXPECT_EQ(File, nullptr);
}

TEST(WalkFfsFiles, StatesDecideByTheHighestBit) {
  struct Case {
    uint8_t State;
    std::vector<uint8_t> Found; // types found by a search for all
  } Cases[] = {
      {0x07, {0x06, 0x07}},       // data valid: the PEIM is found
      {0x0F, {0x06, 0x07}},       // marked for update counts as valid
      {0x1F, {0x07}},             // deleted: skipped whole
      {0x03, {}},                 // header valid ends the volume
      {0x01, {}},                 // under construction: only its header skipped, then garbage
      {0x47, {}},                 // a bit above 0x20 ends the volume
  };
  for (bool Polarity : {false, true}) {
    // The first file spans 72 to 112. With state 0x01 the walk skips 24 bytes to 96 and takes the
    // next state from byte 119, which is byte 7 of the second file's GUID, 0x77. That has a bit
    // above 0x20 set, and so has its inverse 0x88, so the walk ends in both polarities.
    for (const Case &C : Cases) {
      Bytes Fv = Volume({.ErasePolarity = Polarity}, {{MakeGuid(1), EFI_FV_FILETYPE_PEIM, Bytes(16, 0x5A), 0, C.State},
                                                      {MakeGuid(2), EFI_FV_FILETYPE_DRIVER, {}}});
      EXPECT_EQ(TypesFound(Fv, 0), C.Found) << "state " << int(C.State) << " polarity " << Polarity;
    }
  }
}

// State 0x27 keeps the three bits of a valid file and adds 0x20, so the highest bit overrules the
// data-valid bit below it.
TEST(WalkFfsFiles, HeaderInvalidSkipsOnlyTheHeader) {
  // A file whose header went bad, followed by a file placed where its header
  // ends: the walker resumes 24 bytes on.
  Bytes Fv = Volume({}, {{MakeGuid(1), EFI_FV_FILETYPE_PEIM, {}, 0, 0x27}, {MakeGuid(2), EFI_FV_FILETYPE_DRIVER, {}}});
  EXPECT_EQ(TypesFound(Fv, 0), (std::vector<uint8_t>{0x07}));
}

TEST(WalkFfsFiles, CorruptFilesEndTheWalkWithAnError) {
  struct Case {
    const char *What;
    size_t Offset;
    uint8_t Value;
  } Cases[] = {{"header checksum", 72 + 16, 0x11}, {"fixed file checksum", 72 + 17, 0x00},
               {"data under checksum", 72 + 24, 0x99}, {"size beyond volume", 72 + 22, 0x10},
               {"size below header", 72 + 20, 8}};
  for (const Case &C : Cases) {
    Bytes Fv = Volume({}, {{MakeGuid(1), EFI_FV_FILETYPE_PEIM, {1, 2, 3}, 0},
                           {MakeGuid(2), EFI_FV_FILETYPE_PEIM, {4, 5}, FFS_ATTRIB_CHECKSUM}});
    size_t At = C.Offset;
    // The first file carries no data checksum, so the damage has to go into the second. The first
    // takes 27 bytes from 72 and ends at 99; the second starts on the next boundary, 104, and its
    // data 24 bytes later at 128.
    if (std::string(C.What) == "data under checksum") {
      At = 72 + 32 + 24; // the second file's data
    }
    Fv[At] = C.Value;
    // A changed size also upsets the header checksum, so that is recomputed with the state and
    // file checksum left out, as File does. Only the size is then wrong: 0x10001B overruns the
    // 0x1000 volume, and 8 is less than the 24-byte header.
    if (C.Offset == 72 + 22 || C.Offset == 72 + 20) {
      Fv[72 + 16] = 0;
      uint8_t Sum = 0;
      for (int I = 0; I < 24; I++) {
        Sum = uint8_t(Sum + Fv[72 + I]);
      }
      Fv[72 + 16] = uint8_t(-(Sum - Fv[72 + 23] - Fv[72 + 17]));
    }
    EFI_PEI_FILE_HANDLE File = nullptr;
    EFI_STATUS Status = WalkFfsFiles(Header(Fv), nullptr, 0, &File);
    // The intact first file is returned before the walk meets the damaged second one, so the error
    // is due on the second call.
    if (At != C.Offset) {
      ASSERT_EQ(Status, EFI_SUCCESS) << C.What;
      Status = WalkFfsFiles(Header(Fv), nullptr, 0, &File);
    }
    EXPECT_EQ(Status, EFI_VOLUME_CORRUPTED) << C.What;
    EXPECT_EQ(File, nullptr) << C.What;
  }
}

TEST(WalkFfsFiles, LargeFilesOnlyInTheNewerFormat) {
  // 0x1000000 data bytes do not fit the 24-bit size field, so this file needs the 32-byte header.
  // It ends at 0x1000068, where the second file starts, and Length leaves room for that one.
  std::vector<FileLayout> Files = {{MakeGuid(1), EFI_FV_FILETYPE_PEIM, Bytes(0x1000000, 0x33), 0, 0x07, true},
                                 {MakeGuid(2), EFI_FV_FILETYPE_DRIVER, {}}};
  for (bool Ffs3 : {false, true}) {
    Bytes Fv = Volume({.Ffs3 = Ffs3, .Length = 0x1001000}, Files);
    ASSERT_EQ(PeiFvCheckVolume(Fv.data(), Fv.size()), EFI_SUCCESS);
    EXPECT_EQ(TypesFound(Fv, 0), Ffs3 ? (std::vector<uint8_t>{0x06, 0x07}) : (std::vector<uint8_t>{0x07}));
    EFI_FV_FILE_INFO Info;
    void *First = Fv.data() + 72;
    EXPECT_EQ(PeiFvGetFileInfo(Header(Fv), Ffs3, First, &Info), Ffs3 ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
    if (Ffs3) {
      EXPECT_EQ(Info.BufferSize, 0x1000000u);
      EXPECT_EQ(Info.Buffer, Fv.data() + 72 + 32);
    } else {
      // The older format passes the large file over whole, so a data
      // checksum that no longer holds does not stop the walk.
      Fv[72 + 17] ^= 0xFF;
      EXPECT_EQ(TypesFound(Fv, 0), std::vector<uint8_t>{0x07});
    }
  }
}

// Files lie on 8-byte boundaries whatever their sizes: each step from a
// handle, and each file passed over inside one search, lands on the next
// boundary, never on the pad before it.
TEST(WalkFfsFiles, StepsFromAHandleToTheNextEightByteBoundary) {
  std::vector<FileLayout> Files;
  for (uint8_t I = 0; I < 8; I++) {
    // Sizes 24 + 0..7: every remainder modulo 8 once.
    Files.push_back({MakeGuid(I), uint8_t(I % 2 ? EFI_FV_FILETYPE_PEIM : EFI_FV_FILETYPE_DRIVER), Bytes(I, 0x5A)});
  }
  for (bool Polarity : {false, true}) {
    SCOPED_TRACE(testing::Message() << "polarity " << Polarity);
    Bytes Fv = Volume({.ErasePolarity = Polarity}, Files);
    std::vector<size_t> Offsets;
    // Expected offsets are computed apart from the builder. The 25-byte file at 96 ends at 121, so
    // the next starts at 128; the whole run is 72, 96, 128 and on in steps of 32 up to 288.
    for (size_t At = 72, I = 0; I < Files.size(); I++) {
      Offsets.push_back(At);
      At = (At + 24 + I + 7) & ~size_t(7);
    }
    for (uint8_t Type : {EFI_FV_FILETYPE_ALL, EFI_FV_FILETYPE_PEIM}) {
      std::vector<size_t> Found;
      EFI_PEI_FILE_HANDLE File = nullptr;
      while (WalkFfsFiles(Header(Fv), nullptr, Type, &File) == EFI_SUCCESS) {
        Found.push_back(static_cast<const uint8_t *>(File) - Fv.data());
        // A walk that kept returning the same file would loop forever; this stops it at one hit
        // too many.
        ASSERT_LE(Found.size(), Files.size());
      }
      std::vector<size_t> Expected;
      for (size_t I = 0; I < Files.size(); I++) {
        if (Type == EFI_FV_FILETYPE_ALL || Files[I].Type == Type) {
          Expected.push_back(Offsets[I]);
        }
      }
      EXPECT_EQ(Found, Expected) << "type " << int(Type);
    }
    // A handle off the boundaries cannot be a file the walk returned.
    for (size_t Off : {1, 4, 7}) {
      EFI_PEI_FILE_HANDLE File = Fv.data() + Offsets[1] + Off;
      EXPECT_EQ(WalkFfsFiles(Header(Fv), nullptr, EFI_FV_FILETYPE_ALL, &File), EFI_INVALID_PARAMETER) << Off;
    }
  }
}

TEST(WalkFfsFiles, HandleOutsideTheVolumeIsRefused) {
  Bytes Fv = Volume({}, MixedFiles());
  // This handle is a multiple of 8 from the volume's start, so it is the place that is refused:
  // the 8 bytes left cannot hold a 24-byte header.
  EFI_PEI_FILE_HANDLE File = Fv.data() + Fv.size() - 8;
  EXPECT_EQ(WalkFfsFiles(Header(Fv), nullptr, 0, &File), EFI_INVALID_PARAMETER);
  Bytes Other(64);
  File = Other.data();
  EXPECT_EQ(WalkFfsFiles(Header(Fv), nullptr, 0, &File), EFI_INVALID_PARAMETER);
}

TEST(PeiFvGetFileInfo, AlignmentFixedAndMemoryMapped) {
  // Expected gives the alignment as a power of two: field value 5 means 12, or 4 KiB.
  // FFS_ATTRIB_DATA_ALIGNMENT_2 switches to a larger scale, where 0 means 17 and 7 means 24. A
  // fixed file adds 0x100 and a memory-mapped volume 0x200, so the last case comes to 0x304 when
  // mapped.
  struct Case {
    uint8_t Attributes;
    uint32_t Expected;
  } Cases[] = {{0x00, 0}, {5 << 3, 12}, {7 << 3, 16}, {FFS_ATTRIB_DATA_ALIGNMENT_2, 17},
               {FFS_ATTRIB_DATA_ALIGNMENT_2 | (7 << 3), 24}, {FFS_ATTRIB_FIXED | (1 << 3), 0x100 | 4}};
  for (const Case &C : Cases) {
    for (bool Mapped : {false, true}) {
      Bytes Fv = Volume({.Attributes = Mapped ? EFI_FVB2_MEMORY_MAPPED : 0u},
                        {{MakeGuid(1), EFI_FV_FILETYPE_PEIM, {1, 2, 3}, C.Attributes}});
      EFI_FV_FILE_INFO Info;
      ASSERT_EQ(PeiFvGetFileInfo(Header(Fv), FALSE, Fv.data() + 72, &Info), EFI_SUCCESS);
      EXPECT_EQ(Info.FileAttributes, C.Expected | (Mapped ? 0x200u : 0u)) << int(C.Attributes);
      EXPECT_EQ(Info.FileType, EFI_FV_FILETYPE_PEIM);
      EXPECT_EQ(Info.BufferSize, 3u);
    }
  }
}

TEST(PeiFvGetFileInfo, OnlyValidFilesInsideTheVolume) {
  Bytes Fv = Volume({}, {{MakeGuid(1), EFI_FV_FILETYPE_PEIM, {1}, 0, 0x1F}});
  EFI_FV_FILE_INFO Info;
  EXPECT_EQ(PeiFvGetFileInfo(Header(Fv), FALSE, Fv.data() + 72, &Info), EFI_INVALID_PARAMETER) << "deleted";
  EXPECT_EQ(PeiFvGetFileInfo(Header(Fv), FALSE, Fv.data() + Fv.size() - 4, &Info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PeiFvGetFileInfo(Header(Fv), FALSE, nullptr, &Info), EFI_INVALID_PARAMETER);
}

TEST(PeiFvGetVolumeInfo, NameFromTheExtendedHeader) {
  for (bool Ext : {false, true}) {
    Bytes Fv = Volume({.Ffs3 = true, .ExtHeader = Ext}, {});
    EFI_FV_INFO Info;
    ASSERT_EQ(PeiFvGetVolumeInfo(Fv.data(), &Info), EFI_SUCCESS);
    EFI_GUID Fs3 = EFI_FIRMWARE_FILE_SYSTEM3_GUID, Name = MakeGuid(0xF0), Zero = {};
    EXPECT_EQ(std::memcmp(&Info.FvFormat, &Fs3, 16), 0);
    // Info is uninitialised before the call, so the zero name expected without an extended header
    // has to be written by the library.
    EXPECT_EQ(std::memcmp(&Info.FvName, Ext ? &Name : &Zero, 16), 0);
    EXPECT_EQ(Info.FvStart, Fv.data());
    EXPECT_EQ(Info.FvSize, Fv.size());
    EXPECT_EQ(PeiFvFirstFileOffset(Header(Fv)), Ext ? 96u : 72u);
  }
  Bytes NotFv(64, 0);
  EFI_FV_INFO Info;
  EXPECT_EQ(PeiFvGetVolumeInfo(NotFv.data(), &Info), EFI_INVALID_PARAMETER);
}

// Only the signature is checked before the volume information is taken, so
// an extended header that runs past FvLength must not be read. The volume
// sits in a buffer of exactly its length: a read past it stops the sanitizer.
TEST(PeiFvGetVolumeInfo, ExtendedHeaderPastTheVolumeIsNotRead) {
  const Bytes Built = Volume({.Ffs3 = true, .ExtHeader = true}, {});
  // The extended header's offset is a 16-bit field, so the volume's end must be expressible in it.
  ASSERT_LT(Built.size(), 0xFFFFu);
  // With 4096 bytes and a 20-byte extended header the offsets are 4077, 4092 and 4096: one byte
  // too far, only the first 4 bytes inside, and nothing inside.
  for (size_t ExtOffset : {Built.size() - sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) + 1, Built.size() - 4,
                           Built.size()}) {
    SCOPED_TRACE(ExtOffset);
    auto Exact = std::make_unique<uint8_t[]>(Built.size());
    std::memcpy(Exact.get(), Built.data(), Built.size());
    const uint16_t Offset16 = static_cast<uint16_t>(ExtOffset);
    // The header checksum is left stale by this patch; the call under test does not depend on it.
    std::memcpy(Exact.get() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset), &Offset16, 2);
    EFI_FV_INFO Info;
    ASSERT_EQ(PeiFvGetVolumeInfo(Exact.get(), &Info), EFI_SUCCESS);
    EFI_GUID Zero = {};
    EXPECT_EQ(std::memcmp(&Info.FvName, &Zero, 16), 0);
    EXPECT_EQ(Info.FvSize, Built.size());
  }
}

} // namespace
