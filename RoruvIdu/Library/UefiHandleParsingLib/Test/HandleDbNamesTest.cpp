// The name table both ways, names registered at run time, the shell
// protocol's naming members and memory type names.
#include "HandleDbNamesFixture.h"

#include "../Names/HandleDbNamesInternal.h"

#include <Host/Platform.h>
#include <Library/BaseLib.h>
#include <Protocol/LoadedImage.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace {

using namespace HandleDbNamesTest;

constexpr UINTN kMainRows = 278;

std::string GuidText(const EFI_GUID &Guid) {
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4],
                Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

EFI_GUID ParseGuid(const char *Text) {
  EFI_GUID Guid{};
  unsigned Data[11];
  EXPECT_EQ(std::sscanf(Text, "%8X-%4X-%4X-%2X%2X-%2X%2X%2X%2X%2X%2X", &Data[0], &Data[1], &Data[2], &Data[3],
                        &Data[4], &Data[5], &Data[6], &Data[7], &Data[8], &Data[9], &Data[10]),
            11)
      << Text;
  Guid.Data1 = Data[0];
  Guid.Data2 = (UINT16)Data[1];
  Guid.Data3 = (UINT16)Data[2];
  for (int Index = 0; Index < 8; Index++) {
    Guid.Data4[Index] = (UINT8)Data[3 + Index];
  }
  return Guid;
}

const EFI_GUID kUnknown = {0x0badf00d, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

class GuidNames : public NamesTest {
 protected:
  // Every GUID of the table, in order, with its name.
  std::vector<std::pair<std::string, EFI_GUID>> Rows() {
    UINTN Count = 0;
    EXPECT_EQ(HandleDbAllGuids(nullptr, &Count), EFI_BUFFER_TOO_SMALL);
    std::vector<EFI_GUID> Guids(Count);
    EXPECT_EQ(HandleDbAllGuids(Guids.data(), &Count), EFI_SUCCESS);
    std::vector<std::pair<std::string, EFI_GUID>> Result;
    for (const EFI_GUID &Guid : Guids) {
      Result.emplace_back(Narrow(Take(HandleDbGuidName(&Guid, nullptr))), Guid);
    }
    return Result;
  }
};

// The compiled table as "Name GUID" lines, one per row in table order: the
// form an independent transcription is checked against. The committed
// transcript must equal it; with HANDLE_DB_WRITE_GUID_TABLE set the test
// rewrites the file instead.
TEST_F(GuidNames, TableMatchesItsTextTranscript) {
  ASSERT_EQ(HandleDbHiiInit(), EFI_SUCCESS);
  ASSERT_EQ(HandleDb::kMainTableCount, kMainRows);
  std::ostringstream Text;
  int Dumps = 0;
  for (UINTN Index = 0; Index < HandleDb::kMainTableCount; Index++) {
    const GUID_NAME_ENTRY &Row = HandleDb::kMainTable[Index];
    std::string Name = Narrow(Take(HiiFetchString(mHandleParsingHiiHandle, Row.StringId, nullptr)));
    EXPECT_FALSE(Name.empty() || Name == "<null>") << "row " << Index;
    Text << Name << ' ' << GuidText(*Row.Guid) << '\n';
    Dumps += Row.DumpFunction != nullptr;
  }
  EXPECT_EQ(HandleDb::kMainTable[kMainRows].Guid, nullptr);
  EXPECT_EQ(Dumps, 17);
  if (std::getenv("HANDLE_DB_WRITE_GUID_TABLE") != nullptr) {
    std::ofstream(HANDLE_DB_GUID_TABLE_TXT) << Text.str();
    return;
  }
  std::ifstream File(HANDLE_DB_GUID_TABLE_TXT);
  ASSERT_TRUE(File) << HANDLE_DB_GUID_TABLE_TXT;
  std::ostringstream Committed;
  Committed << File.rdbuf();
  EXPECT_EQ(Committed.str(), Text.str());
}

// Rows whose display text is part of the contract, including the spellings
// that look wrong and the names and GUIDs that appear twice.
TEST_F(GuidNames, LookupsBothWays) {
  struct Case {
    const char16_t *Name;
    const char *Guid;
    const char16_t *NameOfGuid;  // what the lookup by GUID gives
  } Cases[] = {
      {u"LoadedImage", "5B1B31A1-9562-11D2-8E3F-00A0C969723B", u"LoadedImage"},
      {u"loadedimage", "5B1B31A1-9562-11D2-8E3F-00A0C969723B", u"LoadedImage"},
      {u"LOADEDIMAGE", "5B1B31A1-9562-11D2-8E3F-00A0C969723B", u"LoadedImage"},
      {u"DevicePathVT100+", "7BAEC70B-57E0-4C76-8E87-2F9E28088343", u"DevicePathVT100+"},
      {u"USBHostControler", "F5089266-1AA0-4953-97D8-562F8A73B519", u"USBHostControler"},
      {u"BlockIO", "964E5B21-6459-11D2-8E39-00A0C969723B", u"BlockIO"},
      {u"EFISystemPartition", "C12A7328-F81F-11D2-BA4B-00A0C93EC93B", u"EFISystemPartition"},
      {u"FileInfo", "09576E92-6D3F-11D2-8E39-00A0C969723B", u"FileInfo"},
      {u"Shell", "6302D008-7F9B-4F30-87AC-60C9FEF5DA4E", u"Shell"},
      // Older and newer names of one GUID: the older row comes first.
      {u"MmSwDispatch", "18A3C6DC-5EEA-48C8-A1C1-B53389F98999", u"SmmSwDispatch2"},
      {u"ShellEnvironment", "47C7B221-C42A-11D2-8E57-00A0C969723B", u"ShellEnvironment2"},
      {u"FirmwareVolumeBlock2", "8F644FA9-E850-4DB1-9CE2-0B44698E8DA4", u"FirmwareVolumeBlock"},
      // One name, two GUIDs: the name finds the first.
      {u"Pcd", "11B34006-D85B-4D0A-A290-D5A571310EF7", u"Pcd"},
      {u"GetPcdInfo", "FD0F4478-0EFD-461D-BA2D-E58C45FD5F5E", u"GetPcdInfo"},
      {u"GetPcdInfoProtocol", "5BE40F57-FA68-4610-BBBF-E9C5FCDAD365", u"GetPcdInfoProtocol"},
  };
  for (const Case &One : Cases) {
    SCOPED_TRACE(Narrow(One.Name));
    EFI_GUID Expected = ParseGuid(One.Guid);
    EFI_GUID *Found = nullptr;
    ASSERT_EQ(HandleDbGuidFromName(One.Name, nullptr, &Found), EFI_SUCCESS);
    EXPECT_EQ(GuidText(*Found), One.Guid);
    EXPECT_EQ(Take(HandleDbGuidName(&Expected, nullptr)), One.NameOfGuid);
  }
  // The second "Pcd" row still names its own GUID.
  EFI_GUID PiPcd = ParseGuid("13A3F0F6-264A-3EF0-F2E0-DEC512342F34");
  EXPECT_EQ(Take(HandleDbGuidName(&PiPcd, nullptr)), u"Pcd");

  EXPECT_EQ(Take(HandleDbGuidName(&kUnknown, nullptr)), u"<null>");
  EXPECT_EQ(HandleDbGuidEntry(&kUnknown), nullptr);
  EFI_GUID *Found = nullptr;
  EXPECT_EQ(HandleDbGuidFromName(u"NoSuchProtocol", nullptr, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(HandleDbGuidFromName(nullptr, nullptr, &Found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HandleDbGuidFromName(u"Shell", nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(GuidNames, TwentyThreeGuidsHaveTwoRowsAndTheFirstWins) {
  std::vector<std::pair<std::string, EFI_GUID>> Table = Rows();
  ASSERT_EQ(Table.size(), kMainRows);
  std::map<std::string, int> Seen;
  for (const auto &Row : Table) {
    Seen[GuidText(Row.second)]++;
  }
  int Twice = 0;
  for (const auto &[Guid, Times] : Seen) {
    EXPECT_LE(Times, 2) << Guid;
    Twice += Times == 2;
  }
  EXPECT_EQ(Twice, 23);
  EXPECT_EQ(Seen.size(), kMainRows - 23);
}

// The count is the rows that exist: the host-emulation list is empty here,
// so asking for three more rows would copy rows that are not there.
TEST_F(GuidNames, AllGuidsCountsTheRealRows) {
  UINTN Count = 0;
  EXPECT_EQ(HandleDbAllGuids(nullptr, &Count), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Count, kMainRows);
  std::vector<EFI_GUID> Guids(Count + 1, kUnknown);
  Count = Guids.size();
  ASSERT_EQ(HandleDbAllGuids(Guids.data(), &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, kMainRows);
  EXPECT_TRUE(CompareGuid(&Guids[0], &gEfiLoadedImageProtocolGuid));
  EXPECT_EQ(GuidText(Guids[kMainRows - 1]), "5BE40F57-FA68-4610-BBBF-E9C5FCDAD365");
  EXPECT_TRUE(CompareGuid(&Guids[kMainRows], &kUnknown));  // untouched
  Count = kMainRows;
  EXPECT_EQ(HandleDbAllGuids(nullptr, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HandleDbAllGuids(Guids.data(), nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(GuidNames, RegisteredNamesAreFoundBothWaysAndNeverReplaced) {
  EXPECT_EQ(ShellProtoRegisterGuidName(&kUnknown, u"MyWidget"), EFI_SUCCESS);
  EXPECT_EQ(Take(HandleDbGuidName(&kUnknown, nullptr)), u"MyWidget");
  EFI_GUID *Found = nullptr;
  ASSERT_EQ(HandleDbGuidFromName(u"mywidget", nullptr, &Found), EFI_SUCCESS);
  EXPECT_TRUE(CompareGuid(Found, &kUnknown));
  const GUID_NAME_ENTRY *Row = HandleDbGuidEntry(&kUnknown);
  ASSERT_NE(Row, nullptr);
  EXPECT_EQ(Row->DumpFunction, nullptr);

  EXPECT_EQ(ShellProtoRegisterGuidName(&kUnknown, u"Other"), EFI_ACCESS_DENIED);
  EXPECT_EQ(ShellProtoRegisterGuidName(&gEfiLoadedImageProtocolGuid, u"Other"), EFI_ACCESS_DENIED);
  EXPECT_EQ(Take(HandleDbGuidName(&kUnknown, nullptr)), u"MyWidget");
  EXPECT_EQ(ShellProtoRegisterGuidName(nullptr, u"X"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellProtoRegisterGuidName(&kUnknown, nullptr), EFI_INVALID_PARAMETER);

  // A name that a table row already has still finds the table's GUID first.
  EFI_GUID Second = kUnknown;
  Second.Data1++;
  EXPECT_EQ(ShellProtoRegisterGuidName(&Second, u"LoadedImage"), EFI_SUCCESS);
  ASSERT_EQ(HandleDbGuidFromName(u"LoadedImage", nullptr, &Found), EFI_SUCCESS);
  EXPECT_TRUE(CompareGuid(Found, &gEfiLoadedImageProtocolGuid));

  // Registered rows come last in the full list.
  UINTN Count = 0;
  EXPECT_EQ(HandleDbAllGuids(nullptr, &Count), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(Count, kMainRows + 2);
  std::vector<EFI_GUID> Guids(Count);
  ASSERT_EQ(HandleDbAllGuids(Guids.data(), &Count), EFI_SUCCESS);
  EXPECT_TRUE(CompareGuid(&Guids[kMainRows], &kUnknown));
  EXPECT_TRUE(CompareGuid(&Guids[kMainRows + 1], &Second));
}

TEST_F(GuidNames, FailedRegistrationKeepsEarlierNames) {
  ASSERT_EQ(ShellProtoRegisterGuidName(&kUnknown, u"First"), EFI_SUCCESS);
  EFI_GUID Second = kUnknown;
  Second.Data1++;
  for (UINT64 Nth = 1; Nth <= 2; Nth++) {
    Host::Memory::FailAllocation(Nth);
    EXPECT_EQ(ShellProtoRegisterGuidName(&Second, u"Second"), EFI_OUT_OF_RESOURCES) << Nth;
    Host::Memory::FailAllocation(0);
    EXPECT_EQ(HandleDbGuidEntry(&Second), nullptr);
    EXPECT_EQ(Take(HandleDbGuidName(&kUnknown, nullptr)), u"First");
  }
  EXPECT_EQ(ShellProtoRegisterGuidName(&Second, u"Second"), EFI_SUCCESS);
}

TEST_F(GuidNames, ShellMembers) {
  const CHAR16 *Name = nullptr;
  ASSERT_EQ(EfiShellGetGuidName(&gEfiLoadedImageProtocolGuid, &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"LoadedImage");
  // The caller does not free the name; asking again hands out the same one.
  const CHAR16 *Again = nullptr;
  ASSERT_EQ(EfiShellGetGuidName(&gEfiLoadedImageProtocolGuid, &Again), EFI_SUCCESS);
  EXPECT_EQ(Again, Name);
  EXPECT_EQ(EfiShellGetGuidName(&kUnknown, &Name), EFI_NOT_FOUND);
  EXPECT_EQ(EfiShellGetGuidName(nullptr, &Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellGetGuidName(&kUnknown, nullptr), EFI_INVALID_PARAMETER);

  EFI_GUID Guid{};
  ASSERT_EQ(EfiShellGetGuidFromName(u"simpletextout", &Guid), EFI_SUCCESS);
  EXPECT_EQ(GuidText(Guid), "387477C2-69C7-11D2-8E39-00A0C969723B");
  EXPECT_EQ(EfiShellGetGuidFromName(u"Nothing", &Guid), EFI_NOT_FOUND);
  EXPECT_EQ(EfiShellGetGuidFromName(nullptr, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellGetGuidFromName(u"Shell", nullptr), EFI_INVALID_PARAMETER);

  ASSERT_EQ(EfiShellRegisterGuidName(&kUnknown, u"Gadget"), EFI_SUCCESS);
  ASSERT_EQ(EfiShellGetGuidName(&kUnknown, &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"Gadget");
  EXPECT_EQ(EfiShellRegisterGuidName(&kUnknown, u"Gadget"), EFI_ACCESS_DENIED);
}

// Types found in real images beyond the named ones get a name, not an
// assertion that would stop the shell.
TEST_F(GuidNames, MemoryTypeNames) {
  struct Case {
    UINT32 Type;
    const char16_t *Name;
  } Cases[] = {
      {0, u"EfiReservedMemoryType"},
      {1, u"EfiLoaderCode"},
      {4, u"EfiBootServicesData"},
      {13, u"EfiPalCode"},
      {14, u"EfiPersistentMemory"},
      {15, u"EfiMaxMemoryType"},
      {16, u"UnknownMemoryType(0x00000010)"},
      {0x6FFFFFFF, u"UnknownMemoryType(0x6FFFFFFF)"},
      {0x70000000, u"OemReservedMemoryType(0x70000000)"},
      {0x7FFFFFFF, u"OemReservedMemoryType(0x7FFFFFFF)"},
      {0x80000000, u"OsReservedMemoryType(0x80000000)"},
      {0xFFFFFFFF, u"OsReservedMemoryType(0xFFFFFFFF)"},
  };
  for (const Case &One : Cases) {
    EXPECT_EQ(Take(HandleDbMemoryTypeName((EFI_MEMORY_TYPE)One.Type)), One.Name) << One.Type;
  }
  EXPECT_EQ(Host::Machine::Assertions().size(), 0u);
}

}  // namespace
