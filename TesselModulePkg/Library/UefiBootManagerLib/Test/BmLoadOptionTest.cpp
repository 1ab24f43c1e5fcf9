// Load options over the host variable store: names, the checker on
// hostile variables, the exact bytes written, free numbers, and what a
// failed write leaves behind.
#include <Guid/Guids.h>
#include <Host/Platform.h>
#include <Host/Runtime.h>
#include <Host/Services.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <gtest/gtest.h>

#include <LibraryTest.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<UINT8>;
// Non-volatile (1), boot-service access (2) and runtime access (4), the usual attributes of a
// stored boot variable.
constexpr UINT32 kNvBsRt = 7;

// Low byte first whatever the host's own order, as variables store it: 0x1234 becomes 34 12.
void Le16(Bytes &B, UINT16 V) {
  B.push_back((UINT8)V);
  B.push_back((UINT8)(V >> 8));
}
void Le32(Bytes &B, UINT32 V) {
  for (int I = 0; I < 4; I++) B.push_back((UINT8)(V >> (8 * I)));
}

// A media file-path node naming File, then the end of the path.
Bytes FilePath(const std::u16string &File) {
  // Type and subtype bytes, then a 16-bit length that counts the four header bytes and the name
  // with its NUL. For "\a.efi" that is 4 + (6 + 1) * 2 = 18, and the end node brings the whole
  // path to 22 bytes.
  Bytes P{4, 4};
  Le16(P, (UINT16)(4 + (File.size() + 1) * 2));
  for (char16_t C : File) Le16(P, C);
  Le16(P, 0);
  P.insert(P.end(), {0x7F, 0xFF, 4, 0});
  return P;
}

// Builds the variable's image by hand, independently of the library, so it can serve both as input
// and as the expected result of a write. The layout is attributes (4 bytes), path list length (2),
// description with its NUL, path, optional data. ListLength replaces the stated length without
// changing the path bytes that follow, which is how the tests make the two disagree.
Bytes Option(UINT32 Attributes, const std::u16string &Description, const Bytes &Path, const Bytes &Optional = {},
             std::optional<UINT16> ListLength = std::nullopt) {
  Bytes B;
  Le32(B, Attributes);
  Le16(B, ListLength ? *ListLength : (UINT16)Path.size());
  for (char16_t C : Description) Le16(B, C);
  Le16(B, 0);
  B.insert(B.end(), Path.begin(), Path.end());
  B.insert(B.end(), Optional.begin(), Optional.end());
  return B;
}

// The names whose writes fail, for the store under test.
std::set<std::u16string> gFailingNames;
// Stands in for the table's SetVariable. A listed name fails on deletes as well as writes, and
// nothing reaches the store; the match is on the name alone, not the GUID.
EFI_STATUS EFIAPI FailingSetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN Size, VOID *Data) {
  if (gFailingNames.count(std::u16string((const char16_t *)Name)) != 0) {
    return EFI_DEVICE_ERROR;
  }
  return Host::Rt::SetVariable(Name, Guid, Attributes, Size, Data);
}

class BmLoadOptionTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    DevicePathLibConstructor(nullptr, gST);
    // The table is copied and one entry replaced, so the other services still work as before. gRT
    // then points into this fixture object and must not be used through this pointer once the
    // fixture is gone.
    Runtime = *gRT;
    Runtime.SetVariable = FailingSetVariable;
    gRT = &Runtime;
    gFailingNames.clear();
  }
  void TearDown() override {
    gFailingNames.clear();
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    LibraryTest::TearDown();
  }
  // Goes straight to the host store, not through gRT, so gFailingNames has no effect on a test's
  // own preparations.
  void Put(const std::u16string &Name, const Bytes &Data) {
    EFI_GUID Guid = gEfiGlobalVariableGuid;
    ASSERT_EQ(Host::Rt::SetVariable((CHAR16 *)Name.c_str(), &Guid, kNvBsRt, Data.size(), (VOID *)Data.data()),
              EFI_SUCCESS);
  }
  std::optional<Bytes> Get(const std::u16string &Name) {
    EFI_GUID Guid = gEfiGlobalVariableGuid;
    UINT32 Attributes = 0;
    UINTN Size = 0;
    // A call with size 0 and no buffer asks for the length. EFI_BUFFER_TOO_SMALL means the
    // variable exists and Size now holds its length; any other status is reported as absent, which
    // is what the tests for deletion rely on.
    if (Host::Rt::GetVariable((CHAR16 *)Name.c_str(), &Guid, &Attributes, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return std::nullopt;
    }
    Bytes Data(Size);
    Host::Rt::GetVariable((CHAR16 *)Name.c_str(), &Guid, &Attributes, &Size, Data.data());
    return Data;
  }
  void PutOrder(const std::u16string &Name, const std::vector<UINT16> &Order) {
    Bytes B;
    for (UINT16 N : Order) Le16(B, N);
    Put(Name, B);
  }
  // A missing order variable and an empty one both come back as an empty vector, so a test that
  // must tell them apart uses Get instead. The loop condition leaves out a trailing odd byte.
  std::vector<UINT16> Order(const std::u16string &Name) {
    std::vector<UINT16> Numbers;
    if (auto B = Get(Name)) {
      for (size_t I = 0; I + 1 < B->size(); I += 2) Numbers.push_back((UINT16)((*B)[I] | ((*B)[I + 1] << 8)));
    }
    return Numbers;
  }
  // A record for Path, built as a caller would.
  void Make(BM_LOAD_OPTION &Record, UINTN Number, LOAD_OPTION_TYPE Type, const char16_t *Description, const Bytes &Path,
            const Bytes &Optional = {}) {
    // Attributes are fixed at 1, so images compared with a record made here are built with
    // Option(1, ...). On success the record owns its copies and the test has to release it.
    ASSERT_EQ(BmLoadOptionInit(&Record, Number, Type, 1, (const CHAR16 *)Description,
                               (const EFI_DEVICE_PATH_PROTOCOL *)Path.data(),
                               Optional.empty() ? nullptr : Optional.data(), (UINT32)Optional.size()),
              EFI_SUCCESS);
  }

  // Has to live as long as gRT points at it, hence a member and not a local of SetUp.
  EFI_RUNTIME_SERVICES Runtime;
};

TEST_F(BmLoadOptionTest, NamesParseOnlyTheFourPrefixesWithUpperCaseDigits) {
  struct {
    const char16_t *Name;
    bool Valid;
    LOAD_OPTION_TYPE Type;
    UINTN Number;
  } Cases[] = {
      {u"Boot0001", true, LoadOptionTypeBoot, 1},
      {u"Driver00FF", true, LoadOptionTypeDriver, 0xFF},
      {u"SysPrep1234", true, LoadOptionTypeSysPrep, 0x1234},
      {u"PlatformRecovery0000", true, LoadOptionTypePlatformRecovery, 0},
      {u"BootFFFF", true, LoadOptionTypeBoot, 0xFFFF},
      {u"boot0001", false},
      {u"Boot001a", false},
      {u"Boot01", false},
      {u"Boot00001", false},
      {u"Boot", false},
      {u"BootOrder", false},
      {u"Key0001", false},
      {u"Boot 001", false},
  };
  for (const auto &C : Cases) {
    // Neither start value occurs among the valid cases, so a parser that returned TRUE without
    // filling both outputs would fail the comparisons. For refused names the outputs are not
    // checked.
    LOAD_OPTION_TYPE Type = LoadOptionTypeMax;
    UINTN Number = 99;
    EXPECT_EQ(BmLoadOptionNameParse((const CHAR16 *)C.Name, &Type, &Number), C.Valid);
    if (C.Valid) {
      EXPECT_EQ(Type, C.Type);
      EXPECT_EQ(Number, C.Number);
    }
  }
  CHAR16 Name[LOAD_OPTION_NAME_LENGTH];
  ASSERT_TRUE(BmLoadOptionName(LoadOptionTypeBoot, 10, Name));
  EXPECT_EQ(std::u16string((const char16_t *)Name), u"Boot000A");
  // The longest name of the four types: 16 letters and 4 digits, so the buffer must hold 21
  // characters with the NUL.
  ASSERT_TRUE(BmLoadOptionName(LoadOptionTypePlatformRecovery, 0xFFFF, Name));
  EXPECT_EQ(std::u16string((const char16_t *)Name), u"PlatformRecoveryFFFF");
  // 0x10000 would need a fifth digit, so it is refused rather than cut down to 0000.
  EXPECT_FALSE(BmLoadOptionName(LoadOptionTypeBoot, 0x10000, Name));
}

// Mutations of one good option, as an operating system could write them.
TEST_F(BmLoadOptionTest, HostileOptionsAreRefusedAndNeverReadPast) {
  const Bytes Path = FilePath(u"\\a.efi");
  const Bytes Good = Option(1, u"Disk", Path);
  Bytes NoNul = Good;
  NoNul.resize(6 + 4);  // "Di" and no terminator
  // Attributes, length and an empty description take 8 bytes; cutting to 7 leaves one byte of the
  // NUL. A checker that reads whole characters without comparing the remaining size would step one
  // byte past the data.
  Bytes OddDescription = Option(1, u"", {}, {}, 0);
  OddDescription.resize(7);
  // A walk that advanced by this length of 0 would stay on the same node forever.
  Bytes ZeroNode = Option(1, u"D", Bytes{1, 1, 0, 0, 0x7F, 0xFF, 4, 0});
  Bytes ShortNode = Option(1, u"D", Bytes{1, 1, 2, 0, 0x7F, 0xFF, 4, 0});
  // The list is said to be 20 bytes while the path has 22. The file node takes 18, so the 4-byte
  // end node crosses the list's end although its bytes are present in the data.
  Bytes NodePastList = Option(1, u"D", Path, {}, (UINT16)(Path.size() - 2));
  // The first node takes 8 of the 9 bytes, leaving a single 0x7F. The type byte looks like an end
  // node, but the length field lies outside the list and must not be read.
  Bytes HeaderPastList = Option(1, u"D", Bytes{4, 4, 8, 0, 0, 0, 0, 0, 0x7F}, {}, 9);
  // The one node fills the list exactly, so the walk runs out of bytes without having met an end
  // node.
  Bytes NoEnd = Option(1, u"D", Bytes{4, 4, 8, 0, 0, 0, 0, 0});
  Bytes ListPastData = Option(1, u"D", Path, {}, (UINT16)(Path.size() + 1));
  struct {
    const char *What;
    Bytes Data;
  } Bad[] = {
      {"six bytes", Bytes(Good.begin(), Good.begin() + 6)},
      {"description without NUL", NoNul},
      {"half a character of description", OddDescription},
      {"FilePathListLength 0", Option(1, u"D", Path, {}, 0)},
      {"zero-length node", ZeroNode},
      {"node shorter than its header", ShortNode},
      {"node past the list", NodePastList},
      {"node header past the list", HeaderPastList},
      {"no end node", NoEnd},
      {"end node longer than its header", Option(1, u"D", Bytes{0x7F, 0xFF, 6, 0, 0, 0})},
      {"list past the data", ListPastData},
  };
  for (const auto &C : Bad) {
    // Data is passed at its exact size and without a layout, so the checker has to accept NULL
    // there. The same bytes then go through the store, which shows that the reader refuses what
    // the checker refuses.
    EXPECT_FALSE(BmLoadOptionValidate(C.Data.data(), C.Data.size(), nullptr)) << C.What;
    Put(u"Boot0003", C.Data);
    BM_LOAD_OPTION Record;
    EXPECT_EQ(BmLoadOptionRead(u"Boot0003", &gEfiGlobalVariableGuid, &Record), EFI_INVALID_PARAMETER) << C.What;
  }
  BM_LOAD_OPTION Record;
  // A well-formed name with no variable behind it is EFI_NOT_FOUND; a malformed name is
  // EFI_INVALID_PARAMETER, the same status as for corrupt data.
  EXPECT_EQ(BmLoadOptionRead(u"Boot0004", &gEfiGlobalVariableGuid, &Record), EFI_NOT_FOUND);
  EXPECT_EQ(BmLoadOptionRead(u"boot0004", &gEfiGlobalVariableGuid, &Record), EFI_INVALID_PARAMETER);
}

TEST_F(BmLoadOptionTest, ReadGivesTheFieldsAndOptionalDataAfterTheList) {
  const Bytes Path = FilePath(u"\\a.efi");
  // Two instances, and slack between the end node and the list's length.
  Bytes TwoInstances = FilePath(u"\\x");
  // Third byte from the end is the end node's subtype. Changing 0xFF to 0x01 makes it end one
  // instance instead of the whole path, so the walk must go on into the second one: 14 + 14 = 28
  // bytes in all.
  TwoInstances[TwoInstances.size() - 3] = 0x01;
  const Bytes Second = FilePath(u"\\y");
  TwoInstances.insert(TwoInstances.end(), Second.begin(), Second.end());
  // The list length becomes 24 while the path ends at 22. The record's path must stop at 22, yet
  // optional data is found by the list length, so the two 0xEE bytes belong to neither.
  Bytes Slack = Path;
  Slack.insert(Slack.end(), {0xEE, 0xEE});
  struct {
    const char *What;
    Bytes Data;
    size_t PathSize;
    Bytes Optional;
  } Cases[] = {
      {"ends after the path", Option(9, u"Disk", Path), Path.size(), {}},
      {"one byte of optional data", Option(9, u"Disk", Path, {0x42}), Path.size(), {0x42}},
      {"end-of-instance walked over", Option(9, u"Disk", TwoInstances), TwoInstances.size(), {}},
      {"slack after the end node", Option(9, u"Disk", Slack, {1, 2}), Path.size(), {1, 2}},
  };
  for (const auto &C : Cases) {
    Put(u"Boot0002", C.Data);
    BM_LOAD_OPTION Record;
    ASSERT_EQ(BmLoadOptionRead(u"Boot0002", &gEfiGlobalVariableGuid, &Record), EFI_SUCCESS) << C.What;
    EXPECT_EQ(Record.OptionNumber, 2u);
    EXPECT_EQ(Record.OptionType, LoadOptionTypeBoot);
    EXPECT_EQ(Record.Attributes, 9u);
    EXPECT_EQ(std::u16string((const char16_t *)Record.Description), u"Disk");
    EXPECT_EQ(DevicePathTotalSize(Record.FilePath), C.PathSize) << C.What;
    EXPECT_EQ(Bytes(Record.OptionalData, Record.OptionalData + Record.OptionalDataSize), C.Optional) << C.What;
    // No optional data means a NULL pointer, not a zero-length allocation.
    EXPECT_EQ(Record.OptionalData == nullptr, C.Optional.empty());
    EXPECT_EQ(std::memcmp(&Record.VendorGuid, &gEfiGlobalVariableGuid, sizeof(EFI_GUID)), 0);
    BmLoadOptionRelease(&Record);
  }
}

// Compares the stored variable with an image built by Option, then reuses the same record under
// another type and number to check the edge cases.
TEST_F(BmLoadOptionTest, WriteGivesTheExactImage) {
  const Bytes Path = FilePath(u"\\b.efi");
  BM_LOAD_OPTION Record;
  Make(Record, 0x1A, LoadOptionTypeDriver, u"Net", Path, {1, 2, 3});
  ASSERT_EQ(BmLoadOptionWrite(&Record), EFI_SUCCESS);
  EXPECT_EQ(Get(u"Driver001A"), Option(1, u"Net", Path, {1, 2, 3}));
  // A NULL description is written as the empty string.
  PoolFree(Record.Description);
  // The description is a pool block owned by the record, so it is freed before the pointer is
  // cleared; otherwise the block would be lost, as the later release can no longer see it.
  Record.Description = nullptr;
  Record.OptionType = LoadOptionTypeBoot;
  ASSERT_EQ(BmLoadOptionWrite(&Record), EFI_SUCCESS);
  // Header 6, a lone NUL 2, path 22 and optional data 3 make 33 bytes.
  EXPECT_EQ(Get(u"Boot001A")->size(), 6 + 2 + Path.size() + 3);
  Record.OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
  // Without a number there is no variable name to write to.
  EXPECT_EQ(BmLoadOptionWrite(&Record), EFI_INVALID_PARAMETER);
  BmLoadOptionRelease(&Record);
}

TEST_F(BmLoadOptionTest, InitThatCannotCopyFailsAndKeepsNothing) {
  const Bytes Path = FilePath(u"\\b.efi");
  const Bytes Data = {1, 2};
  // There are three things to copy: description, path and optional data. Failing the first, second
  // and third allocation in turn covers a failure with zero, one or two earlier copies to give
  // back.
  for (UINT64 Nth = 1; Nth <= 3; Nth++) {
    BM_LOAD_OPTION Record;
    Host::Memory::FailAllocation(Nth);
    EFI_STATUS Status = BmLoadOptionInit(&Record, 1, LoadOptionTypeBoot, 1, u"D",
                                         (const EFI_DEVICE_PATH_PROTOCOL *)Path.data(), Data.data(), 2);
    Host::Memory::FailAllocation(0);
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES) << Nth;
    // A record whose init failed is not released; the caller owns nothing in that case.
    if (!EFI_ERROR(Status)) BmLoadOptionRelease(&Record);
  }
  BM_LOAD_OPTION Record;
  // A size of 2 with no data to copy is a contradiction and is refused, while NULL with size 0 is
  // how callers say there is none.
  EXPECT_EQ(BmLoadOptionInit(&Record, 1, LoadOptionTypeBoot, 1, u"D", (const EFI_DEVICE_PATH_PROTOCOL *)Path.data(),
                             nullptr, 2),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BmLoadOptionInit(&Record, 1, LoadOptionTypeMax, 1, u"D", (const EFI_DEVICE_PATH_PROTOCOL *)Path.data(),
                             nullptr, 0),
            EFI_INVALID_PARAMETER);
}

TEST_F(BmLoadOptionTest, FreeNumberSkipsTheOrderBootNextAndUnlistedOptions) {
  const Bytes Any = Option(1, u"x", FilePath(u"\\x"));
  struct {
    const char *What;
    LOAD_OPTION_TYPE Type;
    std::vector<UINT16> Order;
    std::optional<Bytes> BootNext;
    std::vector<std::u16string> Unlisted;
    UINT16 Expected;
  } Cases[] = {
      {"order and BootNext", LoadOptionTypeBoot, {0, 1, 3}, Bytes{2, 0}, {}, 4},
      {"a gap at 0", LoadOptionTypeBoot, {1, 2}, std::nullopt, {}, 0},
      {"BootNext is not a driver's", LoadOptionTypeDriver, {0, 1, 3}, Bytes{2, 0}, {}, 2},
      {"an unlisted Boot0000 is kept", LoadOptionTypeBoot, {1}, std::nullopt, {u"Boot0000"}, 2},
      {"a BootNext of the wrong size counts for nothing", LoadOptionTypeBoot, {0}, Bytes{1, 0, 0, 0}, {}, 1},
  };
  for (const auto &C : Cases) {
    // Each case is bracketed by its own SetUp and TearDown so that cases do not share fixture
    // state. The SetUp after the loop opens the state that the framework's own TearDown closes.
    SetUp();
    // In the first case the order holds 0, 1 and 3 and BootNext holds 2, so the lowest number left
    // is 4. For drivers the same values give 2, because BootNext names boot options.
    PutOrder(C.Type == LoadOptionTypeBoot ? u"BootOrder" : u"DriverOrder", C.Order);
    if (C.BootNext) Put(u"BootNext", *C.BootNext);
    for (const auto &Name : C.Unlisted) Put(Name, Any);
    // No case expects 0xAAAA, so an output left unwritten shows up.
    UINT16 Number = 0xAAAA;
    EXPECT_EQ(BmFreeOptionNumberFind(C.Type, &Number), EFI_SUCCESS) << C.What;
    EXPECT_EQ(Number, C.Expected) << C.What;
    TearDown();
  }
  SetUp();
  UINT16 Number = 0;
  EXPECT_EQ(BmFreeOptionNumberFind(LoadOptionTypePlatformRecovery, &Number), EFI_INVALID_PARAMETER);
  std::vector<UINT16> All(0x10000);
  // The index is wider than the entries: a 16-bit counter would wrap to 0 before reaching 0x10000
  // and the loop would not end.
  for (UINTN I = 0; I < All.size(); I++) All[I] = (UINT16)I;
  Host::Runtime::VariableLimits Limits;
  // 65536 entries of 2 bytes need 0x20000 bytes, so the limit is raised above that before the
  // order is stored.
  Limits.MaxVariableSize = 0x30000;
  Host::Runtime::SetVariableLimits(Limits);
  PutOrder(u"DriverOrder", All);
  EXPECT_EQ(BmFreeOptionNumberFind(LoadOptionTypeDriver, &Number), EFI_OUT_OF_RESOURCES);
}

// Add writes the option first and the order second. A failure between the two can then be undone
// by removing the option, and the order never names one that was not written.
TEST_F(BmLoadOptionTest, AddAppendsAndAFailedWriteLeavesOrderAndOptionsAsTheyWere) {
  const Bytes Path = FilePath(u"\\a.efi");
  PutOrder(u"BootOrder", {0, 1});
  Put(u"Boot0000", Option(1, u"zero", Path));
  Put(u"Boot0001", Option(1, u"one", Path));
  BM_LOAD_OPTION Record;
  Make(Record, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, u"two", Path);
  ASSERT_EQ(BmLoadOptionAdd(&Record), EFI_SUCCESS);
  // The number chosen is stored back into the caller's record, which is why the later steps reset
  // it before adding again.
  EXPECT_EQ(Record.OptionNumber, 2u);
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<UINT16>{0, 1, 2}));
  EXPECT_EQ(Get(u"Boot0002"), Option(1, u"two", Path));

  // Already listed: nothing written.
  gFailingNames = {};
  // Makes the record differ from the stored option, so a rewrite of Boot0002 would be visible in
  // the comparison below.
  Record.Attributes = 5;
  EXPECT_EQ(BmLoadOptionAdd(&Record), EFI_ALREADY_STARTED);
  EXPECT_EQ(Get(u"Boot0002"), Option(1, u"two", Path));

  // The order cannot be written: the option written for it is taken back.
  Record.OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
  // Boot0003 itself is not listed, so both writing it and taking it back can succeed; only the
  // order's write fails.
  gFailingNames = {u"BootOrder"};
  EXPECT_EQ(BmLoadOptionAdd(&Record), EFI_DEVICE_ERROR);
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<UINT16>{0, 1, 2}));
  EXPECT_FALSE(Get(u"Boot0003"));

  // The option cannot be written: the order is not touched.
  Record.OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
  gFailingNames = {u"Boot0003"};
  EXPECT_EQ(BmLoadOptionAdd(&Record), EFI_DEVICE_ERROR);
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<UINT16>{0, 1, 2}));
  EXPECT_FALSE(Get(u"Boot0003"));
  BmLoadOptionRelease(&Record);
}

// Delete works in the opposite sequence to Add: were the option removed first and the order's
// write then refused, the order would be left naming an option that no longer exists.
TEST_F(BmLoadOptionTest, DeleteTakesTheOrderFirstAndKeepsTheOptionWhenItCannot) {
  const Bytes Path = FilePath(u"\\a.efi");
  PutOrder(u"DriverOrder", {5, 6});
  Put(u"Driver0005", Option(1, u"five", Path));
  Put(u"Driver0006", Option(1, u"six", Path));
  gFailingNames = {u"DriverOrder"};
  EXPECT_EQ(BmLoadOptionDelete(5, LoadOptionTypeDriver), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Get(u"Driver0005"));
  EXPECT_EQ(Order(u"DriverOrder"), (std::vector<UINT16>{5, 6}));
  gFailingNames = {};
  EXPECT_EQ(BmLoadOptionDelete(5, LoadOptionTypeDriver), EFI_SUCCESS);
  EXPECT_FALSE(Get(u"Driver0005"));
  EXPECT_EQ(Order(u"DriverOrder"), (std::vector<UINT16>{6}));
  // The last entry gone deletes the order; a missing option is reported.
  EXPECT_EQ(BmLoadOptionDelete(6, LoadOptionTypeDriver), EFI_SUCCESS);
  EXPECT_FALSE(Get(u"DriverOrder"));
  // Both the option and its order are gone by now, so a repeated delete has nothing to find.
  EXPECT_EQ(BmLoadOptionDelete(6, LoadOptionTypeDriver), EFI_NOT_FOUND);
  // Platform recovery has no order to change.
  PutOrder(u"BootOrder", {0});
  Put(u"PlatformRecovery0000", Option(1, u"r", Path));
  EXPECT_EQ(BmLoadOptionDelete(0, LoadOptionTypePlatformRecovery), EFI_SUCCESS);
  EXPECT_FALSE(Get(u"PlatformRecovery0000"));
  // BootOrder lists the same number, 0, so a delete that matched on the number without regard to
  // type would have emptied it.
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<UINT16>{0}));
}

// Collecting also repairs the store. Of the entries 1, 7 and 2, the second has no variable and the
// third fails the checker, so the order is rewritten as {1} and the corrupt variable is deleted. A
// caller must expect writes from what looks like a read.
TEST_F(BmLoadOptionTest, CollectDropsEntriesWithoutAReadableOption) {
  const Bytes Path = FilePath(u"\\a.efi");
  PutOrder(u"BootOrder", {1, 7, 2});
  Put(u"Boot0001", Option(1, u"one", Path));
  Put(u"Boot0002", Option(1, u"two", Path, {}, 0));  // corrupt
  UINTN Count = 0;
  BM_LOAD_OPTION *Options = BmBootOptionsCollect(&Count);
  // Stops the test here on failure, since the lines below index the array.
  ASSERT_NE(Options, nullptr);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(Options[0].OptionNumber, 1u);
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<UINT16>{1}));
  EXPECT_FALSE(Get(u"Boot0002"));

  // Equality ignores the number and the vendor GUID, not the attributes.
  BM_LOAD_OPTION Key;
  // Number 9 against the stored 1, and a changed GUID below, must not prevent a match. The result
  // is an index into the array, so 0 is a hit and -1 a miss.
  Make(Key, 9, LoadOptionTypeBoot, u"one", Path);
  Key.VendorGuid.Data1 = 1;
  EXPECT_EQ(BmLoadOptionFind(&Key, Options, Count), 0);
  Key.Attributes = 0;
  EXPECT_EQ(BmLoadOptionFind(&Key, Options, Count), -1);
  // The key and the array own separate copies, so each is released; a successful find transfers
  // nothing.
  BmLoadOptionRelease(&Key);
  BmLoadOptionArrayRelease(Options, Count);
}

}  // namespace
