// The volume PPIs and the file services over them: file walk through the
// services, section instances across decoded sections with the record's
// cache, GUID-defined extraction through HOB and PPI, file information and
// volume lookup, and the shadowed copy taking over the PPIs.
#include "FvServicesFixture.h"

#include <memory>

using namespace FwVolTest;

namespace {

// Builds firmware volumes as byte images in memory, hands them to the core and checks what its
// services report and what they leave in the fixture's State. A volume normally enters through
// Boot, which makes it record 0 and registers the notifications, or through Announce, which needs
// those notifications and adds later records. Where a test uses both, Boot therefore comes first.
// Test PPIs stand in for decompression, extraction and foreign volume formats, and their call
// counters show when the core decoded something again. PPIs that live on a test's stack must
// outlast the calls that reach them, since the database and the records hold their addresses.
const EFI_GUID PeimA = MakeGuid(0x0A);
const EFI_GUID PeimB = MakeGuid(0x0B);
const EFI_GUID Signed = MakeGuid(0x5C);

class FvPpiTest : public CoreFixture {};

// Of the five files, the walk returns PeimA, passes over the deleted file and the driver, and ends
// at HeaderOnly. PeimB behind it is never reached, although it is a complete PEIM.
TEST_F(FvPpiTest, NextFileFindsTheSameFilesUnderErasePolarityAndStopsAtAHeaderValidFile) {
  FileLayout HeaderOnly = {MakeGuid(0x0C), EFI_FV_FILETYPE_PEIM, {1, 2}};
  // The state stops at a valid header and lacks the data-valid bit, as if writing the file had
  // been interrupted.
  HeaderOnly.State = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID;
  FileLayout Deleted = {MakeGuid(0x0D), EFI_FV_FILETYPE_PEIM, {3}};
  // The deleted bit is added to the layout's default state, so deletion is what sets this file
  // apart from a normal PEIM.
  Deleted.State |= EFI_FILE_DELETED;
  const std::vector<FileLayout> Files = {{PeimA, EFI_FV_FILETYPE_PEIM, {4}}, Deleted,
                                       {MakeGuid(0x0E), EFI_FV_FILETYPE_DRIVER, {5}}, HeaderOnly,
                                       {PeimB, EFI_FV_FILETYPE_PEIM, {6}}};
  Boot(Volume({}, Files));
  ASSERT_EQ(Announce(Ffs2, Place(Volume({.ErasePolarity = true}, Files), 8), 0x1000), EFI_SUCCESS);
  // Must stop the test on failure, because the loop below indexes record 1.
  ASSERT_EQ(State.FvCount, 2u);
  for (UINTN Index = 0; Index < 2; Index++) {
    SCOPED_TRACE(Index == 0 ? "no erase polarity" : "erase polarity");
    std::vector<EFI_GUID> Found;
    EFI_PEI_FILE_HANDLE File = nullptr;
    // A null handle starts the walk at the first file, and each success leaves in File the
    // position from which the next call continues.
    while (PeiFfsFindNextFile(Services(), EFI_FV_FILETYPE_PEIM, State.Fv[Index].VolumeHandle, &File) ==
           EFI_SUCCESS) {
      Found.push_back(static_cast<EFI_FFS_FILE_HEADER *>(File)->Name);
    }
    ASSERT_EQ(Found.size(), 1u) << "the deleted file is skipped and the header-valid one ends the walk";
    EXPECT_TRUE(PeiFvGuidEqual(&Found[0], &PeimA));
    // The call that ends the walk also clears the handle, so passing it in again would start from
    // the first file.
    EXPECT_EQ(File, nullptr);
  }
}

// Instances are numbered in depth-first order: the PE32 inside the compression section (0xA1)
// comes before the one that follows it (0xB2), but it counts only once it can be decoded.
TEST_F(FvPpiTest, SectionInstancesCountAcrossACompressionSectionThatIsDecodedOnce) {
  Boot(Volume({}, {{PeimA, EFI_FV_FILETYPE_PEIM,
                    Sections({Compressed(Sections({Section(EFI_SECTION_PE32, {0xA1}), Section(EFI_SECTION_RAW, {0})})),
                              Section(EFI_SECTION_PE32, {0xB2})})}}));
  EFI_PEI_FILE_HANDLE File = FindFile(0, PeimA);
  // Returns the first data byte of the given PE32 instance, or -1 when the search fails. The int
  // result keeps -1 apart from every byte value.
  auto FirstByte = [&](UINTN Instance) -> int {
    VOID *Data = nullptr;
    UINT32 Auth = 0;
    EFI_STATUS Status = PeiFfsFindSectionData3(Services(), EFI_SECTION_PE32, Instance, File, &Data, &Auth);
    return Status == EFI_SUCCESS ? *static_cast<uint8_t *>(Data) : -1;
  };
  // Without a decompressor the compressed copy is invisible.
  EXPECT_EQ(FirstByte(0), 0xB2);
  // With the compression section passed over, 0xB2 is instance 0 and there is no instance 1.
  EXPECT_EQ(FirstByte(1), -1);

  TestDecompress Decompress;
  // The same file is searched again after this, so a failed decode must not have been remembered
  // as final. 0xB2 now moves from instance 0 to 1.
  ASSERT_EQ(Install(DecompressGuid, &Decompress.Ppi), EFI_SUCCESS);
  EXPECT_EQ(FirstByte(0), 0xA1);
  EXPECT_EQ(FirstByte(1), 0xB2);
  EXPECT_EQ(FirstByte(2), -1);
  VOID *Data = nullptr;
  // The variant without an instance argument returns the first match, the same as instance 0.
  EXPECT_EQ(PeiFfsFindSectionData(Services(), EFI_SECTION_PE32, File, &Data), EFI_SUCCESS);
  EXPECT_EQ(*static_cast<uint8_t *>(Data), 0xA1);
  // Four searches ran since the PPI was installed, and even the one for the absent instance 2 did
  // not decode again.
  EXPECT_EQ(Decompress.Calls, 1) << "later searches use the record's cache";
}

TEST_F(FvPpiTest, GuidDefinedSectionsUseTheHandlerNamedByAGuidHobAndItsStatus) {
  // The processing-required attribute means the inner RAW section may not be read in place, so a
  // search without a usable handler has to fail.
  Bytes Guided = GuidedSection(Signed, EFI_GUIDED_SECTION_PROCESSING_REQUIRED, Section(EFI_SECTION_RAW, {0x77}));
  Boot(Volume({}, {{PeimA, EFI_FV_FILETYPE_PEIM, Guided}}));
  State.Fv[0].AuthenticationStatus = 0x10;
  EFI_PEI_FILE_HANDLE File = FindFile(0, PeimA);
  auto Search = [&](UINT32 *Auth) {
    VOID *Data = nullptr;
    return PeiFfsFindSectionData3(Services(), EFI_SECTION_RAW, 0, File, &Data, Auth);
  };
  UINT32 Auth = 0;
  TestGuidedExtraction Handler;
  Handler.Status = 0x01;
  ASSERT_EQ(Install(Signed, &Handler.Ppi), EFI_SUCCESS);
  EXPECT_EQ(Search(&Auth), EFI_NOT_FOUND) << "a PPI without the GUID HOB is no handler";

  // Only the first HOB of the name counts, and its data must repeat the name.
  AddGuidHob(Signed, MakeGuid(0x01));
  // This HOB would be valid by itself, but it is second in the list, behind one whose data is a
  // different GUID.
  AddGuidHob(Signed, Signed);
  EXPECT_EQ(Search(&Auth), EFI_NOT_FOUND);
  // Shows that the searches failed before the handler was called, not because of its output.
  EXPECT_EQ(Handler.Calls, 0);
}

// Both statuses let the search succeed. They differ in bit 0x04: without it the second search is
// served from the cache, with it the handler runs again.
TEST_F(FvPpiTest, AGuidedHandlerDecodesAndItsUntestedOutputsAreNotCached) {
  Bytes Guided = GuidedSection(Signed, EFI_GUIDED_SECTION_PROCESSING_REQUIRED, Section(EFI_SECTION_RAW, {0x77}));
  Boot(Volume({}, {{PeimA, EFI_FV_FILETYPE_PEIM, Guided}}));
  State.Fv[0].AuthenticationStatus = 0x10;
  AddGuidHob(Signed, Signed);
  TestGuidedExtraction Handler;
  ASSERT_EQ(Install(Signed, &Handler.Ppi), EFI_SUCCESS);
  EFI_PEI_FILE_HANDLE File = FindFile(0, PeimA);

  struct Case {
    UINT32 HandlerStatus;
    int CallsForTwoSearches;
  } Cases[] = {{0x02, 1}, {0x06, 2}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.HandlerStatus);
    // Drops the output decoded for the previous case. Otherwise the 0x06 case could be answered
    // from the cache filled under 0x02, with no handler call at all.
    State.SectionCache = {};
    Handler.Calls = 0;
    Handler.Status = C.HandlerStatus;
    for (int Search = 0; Search < 2; Search++) {
      VOID *Data = nullptr;
      UINT32 Auth = 0;
      ASSERT_EQ(PeiFfsFindSectionData3(Services(), EFI_SECTION_RAW, 0, File, &Data, &Auth), EFI_SUCCESS);
      EXPECT_EQ(*static_cast<uint8_t *>(Data), 0x77);
      // Gives 0x12 for the first case and 0x16 for the second. Auth is zeroed before each search,
      // so the cached answer must supply the status too.
      EXPECT_EQ(Auth, 0x10 | C.HandlerStatus) << "the volume's status ORed with the handler's";
    }
    EXPECT_EQ(Handler.Calls, C.CallsForTwoSearches);
  }
}

TEST_F(FvPpiTest, FindNextVolumeCountsFromTheBootVolume) {
  uint8_t *BootVolume = Boot(Volume({}, {}));
  EFI_PEI_FV_HANDLE Handle = nullptr;
  EXPECT_EQ(PeiFfsFindNextVolume(Services(), 0, &Handle), EFI_SUCCESS);
  EXPECT_EQ(Handle, BootVolume);
  // Preset to a real handle so that the null check below proves the failing call cleared it.
  Handle = BootVolume;
  // Instances start at 0, so FvCount is the first index past the end.
  EXPECT_EQ(PeiFfsFindNextVolume(Services(), State.FvCount, &Handle), EFI_NOT_FOUND);
  EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(PeiFfsFindNextVolume(Services(), 0, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FvPpiTest, FileInfoMapsTheAlignmentBitsAndCarriesTheVolumeStatus) {
  struct Case {
    uint8_t Attributes;
    // The alignment is given as a power of two: field value 5 yields 12 (4 KiB), and the same
    // field with the second alignment bit yields 22 (4 MiB).
    UINT32 Expected;
  } Cases[] = {
      {uint8_t(5 << 3), 12},
      {uint8_t((5 << 3) | FFS_ATTRIB_DATA_ALIGNMENT_2), 22},
      {uint8_t((7 << 3) | FFS_ATTRIB_FIXED), 16 | EFI_FV_FILE_ATTRIB_FIXED},
      {uint8_t(1 << 3), 4},
  };
  std::vector<FileLayout> Files;
  for (size_t I = 0; I < std::size(Cases); I++) {
    // The name carries the case index, so the second loop can find the file that belongs to each
    // case.
    Files.push_back({MakeGuid(uint8_t(0x20 + I)), EFI_FV_FILETYPE_PEIM, {1}, Cases[I].Attributes});
  }
  Boot(Volume({}, Files));
  State.Fv[0].AuthenticationStatus = 0x2;
  for (size_t I = 0; I < std::size(Cases); I++) {
    SCOPED_TRACE(I);
    EFI_FV_FILE_INFO2 Info;
    ASSERT_EQ(PeiFfsGetFileInfo2(FindFile(0, MakeGuid(uint8_t(0x20 + I))), &Info), EFI_SUCCESS);
    EXPECT_EQ(Info.FileAttributes, Cases[I].Expected | EFI_FV_FILE_ATTRIB_MEMORY_MAPPED);
    // Counts the single data byte, without the file header or padding.
    EXPECT_EQ(Info.BufferSize, 1u);
    EXPECT_EQ(Info.AuthenticationStatus, 0x2u);
  }

  // Files are matched to volumes by address, and this stack buffer lies in no recorded volume.
  // File information and section search report that with different codes.
  uint8_t Elsewhere[64] = {};
  EFI_FV_FILE_INFO Info;
  EXPECT_EQ(PeiFfsGetFileInfo(Elsewhere, &Info), EFI_INVALID_PARAMETER) << "not in a known volume";
  VOID *Data = nullptr;
  UINT32 Auth = 0;
  EXPECT_EQ(PeiFfsFindSectionData3(Services(), EFI_SECTION_RAW, 0, Elsewhere, &Data, &Auth), EFI_NOT_FOUND);
  EXPECT_EQ(PeiFfsGetVolumeInfo(Elsewhere, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FvPpiTest, ALargeFileIsRefusedByTheOlderFormatsPpi) {
  FileLayout Large = {PeimA, EFI_FV_FILETYPE_PEIM, Section(EFI_SECTION_RAW, {9})};
  Large.Large = true;
  // The refusal comes before the size, so a small large file shows it.
  EFI_PEI_FILE_HANDLE File = Boot(Volume({.Ffs3 = true}, {Large})) + 72;
  // Fetches the FFS2 PPI by hand and calls it directly, to present it with a file from an FFS3
  // volume.
  VOID *Ppi = nullptr;
  ASSERT_EQ(PeiLocatePpi(Services(), &Ffs2, 0, nullptr, &Ppi), EFI_SUCCESS);
  auto *Older = static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(Ppi);
  EFI_FV_FILE_INFO Info;
  EXPECT_EQ(Older->GetFileInfo(Older, File, &Info), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Contains(Host::Machine::DebugText(),
                       CoreText("It is a FFS3 formatted file: %g in a non-FFS3 formatted FV.", &PeimA)));
  // Without this, the message from GetFileInfo would satisfy the check made after
  // FindSectionByType.
  Host::Machine::ClearDebugText();
  VOID *Data = nullptr;
  EXPECT_EQ(Older->FindSectionByType(Older, EFI_SECTION_RAW, File, &Data), EFI_NOT_FOUND);
  EXPECT_TRUE(Contains(Host::Machine::DebugText(), "It is a FFS3 formatted file"));
}

TEST_F(FvPpiTest, FindFileByNameSearchesEveryVolumeWhenNoneIsGiven) {
  Boot(Volume({}, {{PeimA, EFI_FV_FILETYPE_PEIM, {1}}}));
  uint8_t *Second = Place(Volume({}, {{PeimB, EFI_FV_FILETYPE_PEIM, {2}}}), 8);
  ASSERT_EQ(Announce(Ffs2, Second, 0x1000), EFI_SUCCESS);
  ASSERT_EQ(State.FvCount, 2u);

  EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi = State.Fv[0].VolumePpi;
  EFI_PEI_FV_HANDLE Volume = nullptr;
  EFI_PEI_FILE_HANDLE File = nullptr;
  // Volume is input and output: null on entry means search all records, and on success it names
  // the volume that held the file. The call goes through record 0's PPI, yet finds a file in
  // record 1.
  ASSERT_EQ(Ppi->FindFileByName(Ppi, &PeimB, &Volume, &File), EFI_SUCCESS);
  EXPECT_EQ(Volume, Second);
  // The first file starts right behind the 72-byte volume header.
  EXPECT_EQ(static_cast<uint8_t *>(File), Second + 72);

  // A handle on entry confines the search to that volume, which holds PeimA but not PeimB.
  Volume = State.Fv[0].VolumeHandle;
  EXPECT_EQ(Ppi->FindFileByName(Ppi, &PeimB, &Volume, &File), EFI_NOT_FOUND) << "limited to the volume given";
  EXPECT_EQ(File, nullptr);
  EXPECT_EQ(PeiFfsFindFileByName(&PeimB, Second, &File), EFI_SUCCESS);
  // Unlike the PPI call, this service does not take a null volume to mean all volumes.
  EXPECT_EQ(PeiFfsFindFileByName(&PeimB, nullptr, &File), EFI_INVALID_PARAMETER);
}

TEST_F(FvPpiTest, ProcessVolumeRefusesHeadersTheWalkerCouldNotTrust) {
  Bytes Good = Volume({}, {});
  uint8_t *At = Place(Good, 8);
  EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi = nullptr;
  ASSERT_EQ(PeiLocatePpi(Services(), &Ffs2, 0, nullptr, reinterpret_cast<VOID **>(&Ppi)), EFI_SUCCESS);
  EFI_PEI_FV_HANDLE Handle = nullptr;
  EXPECT_EQ(Ppi->ProcessVolume(Ppi, At, Good.size(), &Handle), EFI_SUCCESS);
  EXPECT_EQ(Handle, At);
  EXPECT_EQ(Ppi->ProcessVolume(Ppi, nullptr, 0, &Handle), EFI_VOLUME_CORRUPTED);
  // The buffer is declared 8 bytes shorter than the length in the volume's own header.
  EXPECT_EQ(Ppi->ProcessVolume(Ppi, At, Good.size() - 8, &Handle), EFI_VOLUME_CORRUPTED) << "FvLength beyond";
  // Four bytes in, the address is off the 8-byte alignment and the header fields no longer line
  // up.
  EXPECT_EQ(Ppi->ProcessVolume(Ppi, At + 4, Good.size() - 4, &Handle), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Ppi->ProcessVolume(Ppi, At, Good.size(), nullptr), EFI_INVALID_PARAMETER);
  // Exactly one of the calls above asserts. The fixture's assert policy records it and returns,
  // which lets the call deliver its status.
  EXPECT_EQ(Host::Machine::Assertions().size(), 1u);
}

TEST_F(FvPpiTest, APpiOfAnotherKindOnlyAnswersWhatItsRevisionOffers) {
  Boot(Volume({}, {}));
  // The core's walker under an older revision, installed for a format of its own.
  VOID *Core = nullptr;
  ASSERT_EQ(PeiLocatePpi(Services(), &Ffs2, 0, nullptr, &Core), EFI_SUCCESS);
  // Works on a copy, so lowering the revision leaves the core's installed instance untouched.
  PEI_FV_PPI_INSTANCE Foreign = *FwVolInstanceOf(static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(Core));
  Foreign.Ppi.Revision = 0x00010000;
  // Install stores the address of the GUID it is given, so this must be a named object that
  // outlives the lookups, not a temporary.
  const EFI_GUID Format = MakeGuid(0x98);
  ASSERT_EQ(Install(Format, &Foreign.Ppi), EFI_SUCCESS);
  Bytes Inner1 = Volume({.Length = 0x200}, {{MakeGuid(0x71), EFI_FV_FILETYPE_PEIM, {1}}});
  Bytes Inner2 = Volume({.Length = 0x200}, {{MakeGuid(0x72), EFI_FV_FILETYPE_PEIM, {2}}});
  uint8_t *Outer = Place(Volume({}, {{PeimA, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                                      Sections({Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Inner1),
                                                Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Inner2)})}}),
                         8);
  ASSERT_EQ(Announce(Format, Outer, 0x1000), EFI_SUCCESS);
  // The records are boot, Outer and Inner1. FindSectionByType takes no instance number, so Inner2
  // cannot be asked for.
  ASSERT_EQ(State.FvCount, 3u) << "only the first volume-image section, through FindSectionByType";
  EXPECT_EQ(State.Fv[1].VolumePpi, &Foreign.Ppi);
  EXPECT_NE(FindFile(2, MakeGuid(0x71)), nullptr);

  EFI_PEI_FILE_HANDLE File = FindFile(1, PeimA);
  EFI_FV_FILE_INFO Info;
  EFI_FV_FILE_INFO2 Info2;
  VOID *Data = nullptr;
  UINT32 Auth = 0;
  EXPECT_EQ(PeiFfsGetFileInfo(File, &Info), EFI_SUCCESS);
  // The newer calls are refused on the strength of the revision, even though the copied structure
  // still holds the core's functions.
  EXPECT_EQ(PeiFfsGetFileInfo2(File, &Info2), EFI_UNSUPPORTED);
  EXPECT_EQ(PeiFfsFindSectionData3(Services(), EFI_SECTION_FIRMWARE_VOLUME_IMAGE, 0, File, &Data, &Auth),
            EFI_UNSUPPORTED);
}

// A volume PPI of another kind whose file data and found section the test
// chooses: the core takes the section's size from the header in front of
// the data, and only from bytes of the file that PPI described.
struct ForeignVolume {
  // Must stay the first member, because Of turns a pointer to it back into the whole object.
  EFI_PEI_FIRMWARE_VOLUME_PPI Ppi = {};
  const uint8_t *FileData = nullptr;
  UINT32 FileSize = 0;
  const uint8_t *Found = nullptr;

  ForeignVolume() {
    Ppi.GetFileInfo = &ForeignVolume::GetFileInfo;
    Ppi.FindSectionByType = &ForeignVolume::FindSectionByType;
  }
  static ForeignVolume *Of(const EFI_PEI_FIRMWARE_VOLUME_PPI *This) {
    return reinterpret_cast<ForeignVolume *>(const_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(This));
  }
  // Ignores the file handle and describes the same test-chosen data for whichever file is asked
  // about.
  static EFI_STATUS EFIAPI GetFileInfo(const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FILE_HANDLE,
                                       EFI_FV_FILE_INFO *Info) {
    *Info = {};
    Info->Buffer = const_cast<uint8_t *>(Of(This)->FileData);
    Info->BufferSize = Of(This)->FileSize;
    return EFI_SUCCESS;
  }
  // Ignores the requested type and reports success with any pointer, which leaves it to the core
  // to check the header before the data.
  static EFI_STATUS EFIAPI FindSectionByType(const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_SECTION_TYPE,
                                             EFI_PEI_FILE_HANDLE, VOID **Data) {
    *Data = const_cast<uint8_t *>(Of(This)->Found);
    return EFI_SUCCESS;
  }
};

TEST_F(FvPpiTest, ASectionFoundByAnotherKindOfPpiIsSizedOnlyFromItsFile) {
  Boot(Volume({}, {}));
  struct Case {
    const char *What;
    Bytes File;     // the file's data, in a buffer of exactly its size
    // Offset into File. For a short header it is 4, for a long one 8.
    size_t DataAt;  // where the other PPI says the section's data starts
    // The size expected from the core, where 0 means no believable header was found. A short
    // header claiming 7 bytes gives 7 - 4 = 3, while one claiming 12 bytes in a 7-byte file gives
    // 0.
    UINTN Size;
  };
  Bytes Large = Section(EFI_SECTION_RAW, {1, 2, 3}, /*Large*/ true);
  const Case Cases[] = {
      {"data at the start of the file, no header before it", {1, 2, 3, 4}, 0, 0},
      {"three bytes before the data", {5, 0, 0, EFI_SECTION_RAW, 9}, 1, 0},
      {"a short header", Section(EFI_SECTION_RAW, {1, 2, 3}), 4, 3},
      {"a long header", Large, 8, 3},
      {"a header that claims more than the file", {12, 0, 0, EFI_SECTION_RAW, 1, 2, 3}, 4, 0},
      {"a header of another type", Section(EFI_SECTION_PE32, {1, 2, 3}), 4, 0},
  };
  ForeignVolume Foreign;
  EFI_PEI_FIRMWARE_VOLUME_PPI *Core = State.Fv[0].VolumePpi;
  State.Fv[0].VolumePpi = &Foreign.Ppi;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // A heap block of exactly the file's size, so a header read before its start or past its end
    // leaves the allocation, where a memory checker can notice it.
    auto Exact = std::make_unique<uint8_t[]>(C.File.size());
    std::memcpy(Exact.get(), C.File.data(), C.File.size());
    Foreign.FileData = Exact.get();
    Foreign.FileSize = static_cast<UINT32>(C.File.size());
    Foreign.Found = Exact.get() + C.DataAt;
    VOID *Data = nullptr;
    // A value no case expects, so a size of 0 has to be written by the call.
    UINTN Size = 77;
    UINT32 Auth = 0;
    ASSERT_EQ(FwVolFindSectionOfRecord(&State, 0, EFI_SECTION_RAW, 0, Exact.get(), &Data, &Size, &Auth),
              EFI_SUCCESS);
    // The pointer is passed on unchanged even when its size cannot be established.
    EXPECT_EQ(Data, Foreign.Found);
    EXPECT_EQ(Size, C.Size);
  }
  // Foreign ends with this test body, so the record gets the core's PPI back first.
  State.Fv[0].VolumePpi = Core;
}

class ShadowedCopyTest : public CoreFixture {
 protected:
  void SetUp() override {
    // Must precede the base SetUp, which reads the flag. The database then starts without volume
    // PPIs and the test can install its own old ones.
    InstallVolumePpis = false;
    CoreFixture::SetUp();
  }
};

TEST_F(ShadowedCopyTest, TheCopyReplacesBothPpisAndTheRecordsFollow) {
  // What the copy before the move left in the database and the records.
  EFI_PEI_FIRMWARE_VOLUME_PPI Old2 = {}, Old3 = {};
  ASSERT_EQ(Install(Ffs2, &Old2), EFI_SUCCESS);
  ASSERT_EQ(Install(Ffs3, &Old3), EFI_SUCCESS);
  uint8_t *A = Place(Volume({}, {}), 8);
  uint8_t *B = Place(Volume({.Ffs3 = true}, {}), 8);
  // Records are appended directly, without Boot, so these two volumes are records 0 and 1, each
  // bound to an old PPI.
  FwVolAppendRecord(&State, reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(A), &Old2, A, 0, FALSE);
  FwVolAppendRecord(&State, reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(B), &Old3, B, 0, FALSE);

  PeiReinstallVolumePpis(&State);
  VOID *New2 = nullptr, *New3 = nullptr;
  ASSERT_EQ(PeiLocatePpi(Services(), &Ffs2, 0, nullptr, &New2), EFI_SUCCESS);
  ASSERT_EQ(PeiLocatePpi(Services(), &Ffs3, 0, nullptr, &New3), EFI_SUCCESS);
  EXPECT_TRUE(PeiIsCoreVolumePpi(static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(New2)));
  // Checks that the two instances were not swapped: the one found under the FFS2 GUID must not be
  // the FFS3 walker.
  EXPECT_FALSE(FwVolInstanceOf(static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(New2))->IsFfs3);
  EXPECT_TRUE(FwVolInstanceOf(static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(New3))->IsFfs3);
  // A record still holding the old address would keep calling into the copy from before the move.
  EXPECT_EQ(State.Fv[0].VolumePpi, New2);
  EXPECT_EQ(State.Fv[1].VolumePpi, New3);
  EXPECT_EQ(PeiLocatePpi(Services(), &Ffs2, 1, nullptr, &New2), EFI_NOT_FOUND) << "replaced, not added";
}

} // namespace
