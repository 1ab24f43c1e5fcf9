// Reading, writing, listing, information records and deletion through the
// file protocol.
#include "StorageFixture.h"

#include <ctime>
#include <fcntl.h>

namespace {

using namespace StorageTesting;

// The file holds the 11 bytes "hello world". Size goes in as the room available and comes back as
// the bytes read, so it is set again before each read.
TEST_F(StorageTest, ReadsInPiecesAndRefusesAPositionPastTheEnd) {
  EFI_FILE_PROTOCOL *File = Must(u"Readme.TXT");
  char Buffer[8];
  UINTN Size = 5;
  ASSERT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(Buffer, Size), "hello");
  UINT64 Position = 0;
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 5u);
  // Eight bytes are asked for and six are left, so Size comes back as 6.
  Size = sizeof(Buffer);
  ASSERT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(Buffer, Size), " world");
  Size = sizeof(Buffer);
  EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);  // at the end: nothing
  EXPECT_EQ(Size, 0u);

  ASSERT_EQ(File->SetPosition(File, 12), EFI_SUCCESS);  // allowed, but not readable
  Size = sizeof(Buffer);
  EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_DEVICE_ERROR);
  // The all-ones position means the end of the file, so GetPosition reports 11 and not the value
  // passed in.
  ASSERT_EQ(File->SetPosition(File, 0xFFFFFFFFFFFFFFFFULL), EFI_SUCCESS);
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 11u);

  Size = 4;
  // The position is at the end, where a read with a buffer succeeds with no bytes; a null buffer
  // is refused even so.
  EXPECT_EQ(File->Read(File, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(File->Read(File, nullptr, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(File->GetPosition(File, nullptr), EFI_INVALID_PARAMETER);
  File->Close(File);
}

TEST_F(StorageTest, WritesExtendTheFileAndNeedAWritableHandle) {
  EFI_FILE_PROTOCOL *File = Must(u"Readme.TXT", kReadWrite);
  // Seeking to the end makes the next write an append: the "!" goes to offset 11 and the file
  // grows to 12 bytes.
  ASSERT_EQ(File->SetPosition(File, 0xFFFFFFFFFFFFFFFFULL), EFI_SUCCESS);
  UINTN Size = 1;
  ASSERT_EQ(File->Write(File, &Size, (VOID *)"!"), EFI_SUCCESS);
  // Offsets 12 and 13 are never written. The two bytes that follow end at 16, the position
  // expected below.
  ASSERT_EQ(File->SetPosition(File, 14), EFI_SUCCESS);  // a gap reads back as zeroes
  Size = 2;
  ASSERT_EQ(File->Write(File, &Size, (VOID *)"ok"), EFI_SUCCESS);
  UINT64 Position = 0;
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 16u);
  EXPECT_EQ(File->Flush(File), EFI_SUCCESS);
  File->Close(File);
  // The length is given because the expected text contains zero bytes; without it the string would
  // stop after the "!".
  EXPECT_EQ(ReadHostFile(Vol / "Readme.TXT"), std::string("hello world!\0\0ok", 16));

  File = Must(u"Readme.TXT");
  Size = 1;
  EXPECT_EQ(File->Write(File, &Size, (VOID *)"x"), EFI_ACCESS_DENIED);
  EXPECT_EQ(File->Flush(File), EFI_ACCESS_DENIED);
  File->Close(File);

  EFI_FILE_PROTOCOL *Docs = Must(u"Docs", kReadWrite);
  Size = 1;
  // A folder refuses writes as unsupported even through a writable handle, which sets it apart
  // from the access error of a read-only handle.
  EXPECT_EQ(Docs->Write(Docs, &Size, (VOID *)"x"), EFI_UNSUPPORTED);
  Docs->Close(Docs);
}

TEST_F(StorageTest, ReadOnlyFilesOpenOnlyForReadingUntilTheAttributeIsCleared) {
  EFI_FILE_PROTOCOL *File = nullptr;
  EXPECT_EQ(Open(Root, u"ro.txt", kReadWrite, &File), EFI_ACCESS_DENIED);
  File = Must(u"ro.txt");
  EFI_FILE_INFO Info = Header(GetInfo(File, &gFileInfo));
  EXPECT_EQ(Info.Attribute, EFI_FILE_ARCHIVE | EFI_FILE_READ_ONLY);

  // A read-only handle may change the attributes, and nothing else.
  std::vector<UINT8> Renamed = InfoNamed(File, u"other.txt");
  EXPECT_EQ(SetInfo(File, Renamed), EFI_ACCESS_DENIED);
  // The record keeps the present name, so the attribute is the one thing that it asks to change.
  std::vector<UINT8> Cleared = InfoNamed(File, u"ro.txt");
  UINT64 Attribute = EFI_FILE_ARCHIVE;
  std::memcpy(Cleared.data() + offsetof(EFI_FILE_INFO, Attribute), &Attribute, 8);
  EXPECT_EQ(SetInfo(File, Cleared), EFI_SUCCESS);
  File->Close(File);

  // The same open was refused at the start of the test, so its success shows that the cleared
  // attribute reached the file.
  File = Must(u"ro.txt", kReadWrite);
  EXPECT_EQ(Header(GetInfo(File, &gFileInfo)).Attribute, EFI_FILE_ARCHIVE);
  File->Close(File);
}

TEST_F(StorageTest, DirectoriesListDotEntriesFirstExceptAtTheRoot) {
  EFI_FILE_PROTOCOL *Docs = Must(u"Docs");
  EXPECT_EQ(List(Docs), (std::vector<std::u16string>{u".", u"..", u"Guide.md", u"Sub"}));
  EXPECT_EQ(List(Docs), std::vector<std::u16string>{});  // stays at the end
  ASSERT_EQ(Docs->SetPosition(Docs, 0), EFI_SUCCESS);
  EXPECT_EQ(List(Docs).size(), 4u);
  // Zero is the one position that a folder takes here, and it restarts the listing.
  EXPECT_EQ(Docs->SetPosition(Docs, 1), EFI_UNSUPPORTED);
  UINT64 Position = 0;
  EXPECT_EQ(Docs->GetPosition(Docs, &Position), EFI_UNSUPPORTED);
  Docs->Close(Docs);
}

TEST_F(StorageTest, DirectoryReadsProbeTheSizeWithoutMovingOn) {
  // A known modification time, shown as local time.
  timespec Stamp[2] = {{1000000000, 0}, {1000000000, 250}};
  // The first stamp is the access time and the second the modification time. They differ only in
  // the 250 nanoseconds, so reporting the wrong one would show up in the Nanosecond check.
  ASSERT_EQ(utimensat(AT_FDCWD, (Vol / "Docs" / "Guide.md").c_str(), Stamp, 0), 0);
  time_t Seconds = 1000000000;
  tm Local{};
  // The expected fields are worked out in the host's own time zone, so the test does not depend on
  // where it runs.
  localtime_r(&Seconds, &Local);

  EFI_FILE_PROTOCOL *Docs = Must(u"Docs");
  ASSERT_EQ(Docs->SetPosition(Docs, 0), EFI_SUCCESS);
  UINT8 Buffer[512];
  UINTN Size = 0;
  // With Size at zero a null buffer is a plain size probe. The answer counts the name as two
  // UTF-16 units, the dot and its terminator, 4 bytes.
  ASSERT_EQ(Docs->Read(Docs, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, SIZE_OF_EFI_FILE_INFO + sizeof(u"."));
  // One byte less than needed. The failed read puts the full size in Size, so the next call can
  // use it as it stands. That call still returns ".", which shows that neither failed read moved
  // the listing on.
  Size = SIZE_OF_EFI_FILE_INFO + 3;
  ASSERT_EQ(Docs->Read(Docs, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(Docs->Read(Docs, &Size, Buffer), EFI_SUCCESS);
  std::vector<UINT8> Dot(Buffer, Buffer + Size);
  EXPECT_EQ(NameIn(Dot, SIZE_OF_EFI_FILE_INFO), u".");
  EXPECT_EQ(Header(Dot).Attribute & EFI_FILE_DIRECTORY, EFI_FILE_DIRECTORY);
  EXPECT_EQ(Header(Dot).Size, Size);

  Size = sizeof(Buffer);
  // This entry is read only to step past it, so that the next read gives Guide.md.
  ASSERT_EQ(Docs->Read(Docs, &Size, Buffer), EFI_SUCCESS);  // ".."
  Size = sizeof(Buffer);
  ASSERT_EQ(Docs->Read(Docs, &Size, Buffer), EFI_SUCCESS);
  EFI_FILE_INFO Guide = Header(std::vector<UINT8>(Buffer, Buffer + Size));
  EXPECT_EQ(Guide.FileSize, 5u);
  // The 5 bytes of content are rounded up to one 512-byte block.
  EXPECT_EQ(Guide.PhysicalSize, 512u);
  EXPECT_EQ(Guide.Attribute, EFI_FILE_ARCHIVE);
  EXPECT_EQ(Guide.ModificationTime.TimeZone, EFI_UNSPECIFIED_TIMEZONE);
  // tm counts years from 1900 and months from 0, while EFI_TIME holds the calendar year and months
  // from 1.
  EXPECT_EQ(Guide.ModificationTime.Year, Local.tm_year + 1900);
  EXPECT_EQ(Guide.ModificationTime.Month, Local.tm_mon + 1);
  EXPECT_EQ(Guide.ModificationTime.Day, Local.tm_mday);
  EXPECT_EQ(Guide.ModificationTime.Hour, Local.tm_hour);
  EXPECT_EQ(Guide.ModificationTime.Minute, Local.tm_min);
  EXPECT_EQ(Guide.ModificationTime.Second, Local.tm_sec);
  EXPECT_EQ(Guide.ModificationTime.Nanosecond, 250u);
  Docs->Close(Docs);
}

TEST_F(StorageTest, InformationRecordsAndTheirSizeProbes) {
  std::vector<UINT8> RootInfo = GetInfo(Root, &gFileInfo);
  EXPECT_EQ(NameIn(RootInfo, SIZE_OF_EFI_FILE_INFO), u"");
  EXPECT_EQ(Header(RootInfo).Attribute, EFI_FILE_DIRECTORY);

  std::vector<UINT8> System = GetInfo(Root, &gSystemInfo);
  EFI_FILE_SYSTEM_INFO Fs;
  std::memcpy(&Fs, System.data(), SIZE_OF_EFI_FILE_SYSTEM_INFO);
  EXPECT_EQ(Fs.Size, System.size());
  EXPECT_EQ(Fs.ReadOnly, FALSE);
  EXPECT_EQ(Fs.BlockSize, 512u);
  EXPECT_GT(Fs.VolumeSize, 0u);
  EXPECT_LE(Fs.FreeSpace, Fs.VolumeSize);
  EXPECT_EQ(NameIn(System, SIZE_OF_EFI_FILE_SYSTEM_INFO), u"vol");  // the folder's name
  EXPECT_EQ(NameIn(GetInfo(Root, &gLabelInfo), 0), u"vol");

  // A buffer one byte short, and one that would do but is not given.
  EFI_FILE_PROTOCOL *File = Must(u"Readme.TXT");
  std::vector<UINT8> Info = GetInfo(File, &gFileInfo);
  UINTN Size = Info.size() - 1;
  EXPECT_EQ(File->GetInfo(File, &gFileInfo, &Size, Info.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, Info.size());
  // The failed call above raised Size to the full length, so the missing buffer is now the only
  // fault and the error changes.
  EXPECT_EQ(File->GetInfo(File, &gFileInfo, &Size, nullptr), EFI_INVALID_PARAMETER);
  EFI_GUID Unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(File->GetInfo(File, &Unknown, &Size, Info.data()), EFI_UNSUPPORTED);
  EXPECT_EQ(File->SetInfo(File, &Unknown, Info.size(), Info.data()), EFI_UNSUPPORTED);
  EXPECT_EQ(Header(Info).FileSize, 11u);
  File->Close(File);

  std::u16string Label = u"WORK";
  // Ten bytes are the four letters and the terminator, at two bytes each. The 4 bytes passed
  // further down cover just "WO" with no terminator, and are refused.
  ASSERT_EQ(Root->SetInfo(Root, &gLabelInfo, 10, (VOID *)Label.c_str()), EFI_SUCCESS);
  EXPECT_EQ(NameIn(GetInfo(Root, &gSystemInfo), SIZE_OF_EFI_FILE_SYSTEM_INFO), u"WORK");
  EXPECT_EQ(Root->SetInfo(Root, &gLabelInfo, 4, (VOID *)Label.c_str()), EFI_BAD_BUFFER_SIZE);
}

// Each bad record is a copy of Good with one field spoiled, so each refusal can be traced to that
// field.
TEST_F(StorageTest, SetInfoRefusesMalformedRecords) {
  EFI_FILE_PROTOCOL *File = Must(u"Readme.TXT", kReadWrite);
  std::vector<UINT8> Good = InfoNamed(File, u"Readme.TXT");
  // The length covers the fixed fields only and leaves no room for a name, not even its
  // terminator.
  EXPECT_EQ(File->SetInfo(File, &gFileInfo, SIZE_OF_EFI_FILE_INFO, Good.data()),
            EFI_BAD_BUFFER_SIZE);
  std::vector<UINT8> Oversized = Good;
  UINT64 Size = Good.size() + 2;
  // Size is the first field of the record. It now claims two bytes more than the record has.
  std::memcpy(Oversized.data(), &Size, 8);
  EXPECT_EQ(SetInfo(File, Oversized), EFI_BAD_BUFFER_SIZE);
  std::vector<UINT8> Unterminated = Good;
  // The second byte from the end is the low half of the final UTF-16 unit, so the name loses its
  // terminator.
  Unterminated[Unterminated.size() - 2] = 'x';
  EXPECT_EQ(SetInfo(File, Unterminated), EFI_BAD_BUFFER_SIZE);
  std::vector<UINT8> BadAttribute = Good;
  // 0x40 lies outside the attribute bits that UEFI defines.
  BadAttribute[offsetof(EFI_FILE_INFO, Attribute)] |= 0x40;
  EXPECT_EQ(SetInfo(File, BadAttribute), EFI_INVALID_PARAMETER);
  std::vector<UINT8> BadTime = Good;
  // Month follows the 16-bit Year, hence the offset of 2.
  BadTime[offsetof(EFI_FILE_INFO, ModificationTime) + 2] = 13;  // month
  EXPECT_EQ(SetInfo(File, BadTime), EFI_INVALID_PARAMETER);
  std::vector<UINT8> MadeDirectory = Good;
  // The directory bit is a valid attribute, but a file cannot be turned into a folder, so the
  // answer is access denied and not an invalid parameter.
  MadeDirectory[offsetof(EFI_FILE_INFO, Attribute)] |= EFI_FILE_DIRECTORY;
  EXPECT_EQ(SetInfo(File, MadeDirectory), EFI_ACCESS_DENIED);
  EXPECT_EQ(SetInfo(File, Good), EFI_SUCCESS);  // no change at all
  File->Close(File);
  EXPECT_EQ(ReadHostFile(Vol / "Readme.TXT"), "hello world");

  EFI_FILE_PROTOCOL *Docs = Must(u"Docs", kReadWrite);
  std::vector<UINT8> Sized = InfoNamed(Docs, u"Docs");
  Sized[offsetof(EFI_FILE_INFO, FileSize)] = 1;
  EXPECT_EQ(SetInfo(Docs, Sized), EFI_ACCESS_DENIED);
  Docs->Close(Docs);
  // The root refuses to be given a name.
  EXPECT_EQ(SetInfo(Root, InfoNamed(Root, u"Name")), EFI_ACCESS_DENIED);
}

TEST_F(StorageTest, SetInfoChangesSizeAndTimes) {
  EFI_FILE_PROTOCOL *File = Must(u"Readme.TXT", kReadWrite);
  std::vector<UINT8> Info = InfoNamed(File, u"Readme.TXT");
  UINT64 Five = 5;
  // Cuts the file from 11 bytes to 5. The new time travels in the same record, so one call makes
  // both changes.
  std::memcpy(Info.data() + offsetof(EFI_FILE_INFO, FileSize), &Five, 8);
  EFI_TIME When{};
  When.Year = 2001;
  When.Month = 2;
  When.Day = 3;
  When.Hour = 4;
  When.Minute = 5;
  When.Second = 6;
  When.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  std::memcpy(Info.data() + offsetof(EFI_FILE_INFO, ModificationTime), &When, sizeof(When));
  ASSERT_EQ(SetInfo(File, Info), EFI_SUCCESS);
  EXPECT_EQ(ReadHostFile(Vol / "Readme.TXT"), "hello");
  EFI_FILE_INFO After = Header(GetInfo(File, &gFileInfo));
  EXPECT_EQ(After.FileSize, 5u);
  // Cutting a file makes the host stamp it with the current time. The year 2001 can only show here
  // if the requested time is applied after the size.
  EXPECT_EQ(After.ModificationTime.Year, 2001);
  EXPECT_EQ(After.ModificationTime.Day, 3);
  EXPECT_EQ(After.ModificationTime.Second, 6);

  UINT64 Longer = 8;
  // Growing from 5 to 8 bytes adds zeroes; the text cut off earlier does not come back.
  std::memcpy(Info.data() + offsetof(EFI_FILE_INFO, FileSize), &Longer, 8);
  ASSERT_EQ(SetInfo(File, Info), EFI_SUCCESS);
  EXPECT_EQ(ReadHostFile(Vol / "Readme.TXT"), std::string("hello\0\0\0", 8));
  File->Close(File);
}

TEST_F(StorageTest, RenamesInTheFolderOrToAFullPath) {
  EFI_FILE_PROTOCOL *File = Must(u"Readme.TXT", kReadWrite);
  // A name without a backslash keeps the file in its folder. The handle follows each rename, so
  // every later step starts from where the previous one left the file.
  ASSERT_EQ(SetInfo(File, InfoNamed(File, u"Notes.txt")), EFI_SUCCESS);
  EXPECT_TRUE(fs::exists(Vol / "Notes.txt"));
  EXPECT_FALSE(fs::exists(Vol / "Readme.TXT"));
  EXPECT_EQ(NameOf(File), u"Notes.txt");
  // Only the case changes: the same entry.
  ASSERT_EQ(SetInfo(File, InfoNamed(File, u"NOTES.TXT")), EFI_SUCCESS);
  // Names match without regard to case, so the new name finds the file itself. That must not count
  // as a name already taken.
  EXPECT_TRUE(fs::exists(Vol / "NOTES.TXT"));
  // To a path from the root, and relative to its folder.
  ASSERT_EQ(SetInfo(File, InfoNamed(File, u"\\Docs\\Sub\\moved.txt")), EFI_SUCCESS);
  EXPECT_EQ(ReadHostFile(Vol / "Docs" / "Sub" / "moved.txt"), "hello world");
  // The file is now in Docs\Sub, so ".." leads to Docs.
  ASSERT_EQ(SetInfo(File, InfoNamed(File, u"..\\back.txt")), EFI_SUCCESS);
  EXPECT_TRUE(fs::exists(Vol / "Docs" / "back.txt"));

  // The file now sits in Docs beside Guide.md, which this name matches when case is ignored.
  EXPECT_EQ(SetInfo(File, InfoNamed(File, u"guide.MD")), EFI_ACCESS_DENIED);  // taken
  EXPECT_EQ(SetInfo(File, InfoNamed(File, u"a:b")), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetInfo(File, InfoNamed(File, u"\\NoSuch\\x.txt")), EFI_NOT_FOUND);
  // From Docs the first ".." reaches the root, and the next would climb above it.
  EXPECT_EQ(SetInfo(File, InfoNamed(File, u"..\\..\\..\\x.txt")), EFI_NOT_FOUND);
  EXPECT_EQ(SetInfo(File, InfoNamed(File, u"\\escape\\x.txt")), EFI_NOT_FOUND);
  EXPECT_EQ(SetInfo(File, InfoNamed(File, u"\\secret")), EFI_ACCESS_DENIED);  // hidden, there
  // The file outside the volume still has its content, so none of the refused renames replaced it.
  EXPECT_EQ(ReadHostFile(Outside / "secret.txt"), "secret");
  File->Close(File);
}

TEST_F(StorageTest, RenamingAFolderCarriesTheHandlesBelowIt) {
  EFI_FILE_PROTOCOL *Docs = Must(u"Docs", kReadWrite);
  // Opened before the folder is renamed, so that this handle's path has to change while it is
  // open.
  EFI_FILE_PROTOCOL *Guide = Must(u"Docs\\Guide.md", kReadWrite);
  // A folder cannot move into itself.
  EXPECT_EQ(SetInfo(Docs, InfoNamed(Docs, u"\\Docs\\Sub\\Docs")), EFI_ACCESS_DENIED);
  ASSERT_EQ(SetInfo(Docs, InfoNamed(Docs, u"Papers")), EFI_SUCCESS);
  EXPECT_TRUE(fs::is_directory(Vol / "Papers"));

  EFI_FILE_PROTOCOL *Again = Must(u"Guide.md", kRead, Docs);  // relative to the moved folder
  Again->Close(Again);
  // A plain name stays in the handle's own folder. Ending up under Papers shows that the handle
  // took on the folder's new name.
  ASSERT_EQ(SetInfo(Guide, InfoNamed(Guide, u"Renamed.md")), EFI_SUCCESS);
  EXPECT_TRUE(fs::exists(Vol / "Papers" / "Renamed.md"));
  // Delete closes the handle as well, which is why Guide has no Close call while Docs does.
  EXPECT_EQ(Guide->Delete(Guide), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Vol / "Papers" / "Renamed.md"));
  Docs->Close(Docs);
}

TEST_F(StorageTest, DeleteRemovesFilesAndEmptyFoldersAndAlwaysCloses) {
  EFI_FILE_PROTOCOL *File = Must(u"Readme.TXT", kReadWrite);
  // Once Delete has closed the handle, File must not be dereferenced. The function pointer is
  // copied out first so that the closed handle can still be passed to Read and be refused.
  EFI_FILE_READ Read = File->Read;  // the table goes with the handle
  EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Vol / "Readme.TXT"));
  UINTN Size = 0;
  EXPECT_EQ(Read(File, &Size, nullptr), EFI_INVALID_PARAMETER);  // closed

  EFI_FILE_PROTOCOL *Docs = Must(u"Docs", kReadWrite);
  // The warning means that the folder stayed but the handle is closed all the same. Docs is
  // therefore not used again, and later steps open what they need afresh.
  EXPECT_EQ(Docs->Delete(Docs), EFI_WARN_DELETE_FAILURE);  // not empty
  EXPECT_TRUE(fs::exists(Vol / "Docs" / "Guide.md"));
  EFI_FILE_PROTOCOL *Sub = Must(u"Docs\\Sub", kReadWrite);
  // Sub holds nothing, so here the folder itself goes.
  EXPECT_EQ(Sub->Delete(Sub), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Vol / "Docs" / "Sub"));

  File = Must(u"Docs\\Guide.md");  // opened for reading
  EXPECT_EQ(File->Delete(File), EFI_WARN_DELETE_FAILURE);
  EXPECT_TRUE(fs::exists(Vol / "Docs" / "Guide.md"));

  // A file whose name was taken by another since it was opened stays.
  File = Must(u"Docs\\Guide.md", kReadWrite);
  // The file is swapped on the host while the handle is open. The path still exists, so a delete
  // that went by name alone would remove the new file.
  fs::remove(Vol / "Docs" / "Guide.md");
  WriteHostFile(Vol / "Docs" / "Guide.md", "someone else's");
  EXPECT_EQ(File->Delete(File), EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(ReadHostFile(Vol / "Docs" / "Guide.md"), "someone else's");

  // This comes last because Delete closes the root handle too, even though the folder stays.
  EXPECT_EQ(Root->Delete(Root), EFI_WARN_DELETE_FAILURE);
  EXPECT_TRUE(fs::exists(Vol));
}

}  // namespace
