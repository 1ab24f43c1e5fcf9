// ConfigDbService on the host platform, over the HOB list that ConfigDbEarly
// really built (run on a stand-in services table from the same registry's
// early image) and its own image read through a firmware-volume protocol:
// values set early are read unchanged, HII tokens live in variables, both
// databases join in numbering, enumeration and SKUs, and a missing or
// foreign early database is fatal.
#include <Guid/Guids.h>
#include <Host/Machine.h>
#include <Library/DxeHobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/VariableLock.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ConfigDbEarly.h"
#include "ConfigDbService.h"
#include "FakePeiServices.h"
#include "LibraryTest.h"
#include "PlatformTokens.h"

namespace {

using Bytes = std::vector<UINT8>;

const EFI_GUID kSpaceA = TESSEL_MODULE_PKG_TOKEN_SPACE_GUID;
const EFI_GUID kSpaceB = {0x5E2C7C4B, 0x1F0A, 0x4B7E, {0x9D, 0x35, 0x0C, 0x6A, 0x81, 0xF2, 0xD4, 0x10}};
const EFI_GUID kSetup = {0x0E1D2C3B, 0x4A59, 0x6877, {0x86, 0x95, 0xA4, 0xB3, 0xC2, 0xD1, 0xE0, 0xF1}};
const EFI_GUID kFullGuid = PCD_FULL_PROTOCOL_GUID;
const EFI_GUID kInfoGuid = GET_PCD_INFO_PROTOCOL_GUID;
const EFI_GUID kLockGuid = VARIABLE_LOCK_PROTOCOL_GUID;
const EFI_GUID kOwnFile = CONFIG_DB_SERVICE_FILE_GUID;

// Numbers 1 to 12 belong to the early database, and the driver's go on from 13. The last is 15, so
// 16 is the first that names nothing.
enum : UINTN { kByte = 1, kBlob, kFlag, kWord, kText, kHiiText, kVpd, kHiiWide, kZero, kStoreId, kStoreBuffer, kExB };
enum : UINTN { kLong = 13, kExB2, kVpdBase };

// An unreadable file gives an empty vector and no error of its own.
Bytes Load(const std::string &Name) {
  std::ifstream In(std::string(CONFIGDB_DIR) + "/" + Name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

// The token number and value of each callback, in order. Global because callbacks get no context.
std::vector<std::pair<UINTN, UINT64>> gCalls;
VOID EFIAPI Record(const EFI_GUID *, UINTN Token, VOID *Data, UINTN Size) {
  // Cleared first so that a value narrower than 8 bytes leaves the upper ones zero.
  UINT64 V = 0;
  std::memcpy(&V, Data, Size < 8 ? Size : 8);
  gCalls.push_back({Token, V});
}
// Never registered. Its separate address lets the callback test cancel a function that was not
// there.
VOID EFIAPI Other(const EFI_GUID *, UINTN, VOID *, UINTN) {}

std::vector<std::u16string> gLocked;
EFI_STATUS EFIAPI RequestToLock(const VARIABLE_LOCK_PROTOCOL *, const CHAR16 *Name, const EFI_GUID *) {
  // The name is copied into a string, so the record does not depend on how long the caller keeps
  // its own.
  gLocked.push_back(reinterpret_cast<const char16_t *>(Name));
  return EFI_SUCCESS;
}

// The early module's file. Its address serves as the file handle, and the static services reach it
// without a fixture.
Bytes gSection;
// Unlike the one in the early test, it does not check type or handle: here the early module is a
// means to get a real HOB list.
EFI_STATUS EFIAPI FindSection(const EFI_PEI_SERVICES **, EFI_SECTION_TYPE, EFI_PEI_FILE_HANDLE, VOID **Data) {
  *Data = gSection.data() + 4;
  return EFI_SUCCESS;
}
// The notification is dropped, as RunEarlyPhase calls its handler directly.
EFI_STATUS EFIAPI NotifyPpi(const EFI_PEI_SERVICES **, const EFI_PEI_NOTIFY_DESCRIPTOR *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI GetBootMode(const EFI_PEI_SERVICES **, EFI_BOOT_MODE *Mode) {
  *Mode = 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FindNextVolume(const EFI_PEI_SERVICES **, UINTN Instance, EFI_PEI_FV_HANDLE *V) {
  *V = reinterpret_cast<EFI_PEI_FV_HANDLE>(1);
  return Instance == 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI FindFileByName(const EFI_GUID *, EFI_PEI_FV_HANDLE, EFI_PEI_FILE_HANDLE *F) {
  *F = reinterpret_cast<EFI_PEI_FILE_HANDLE>(&gSection);
  return EFI_SUCCESS;
}

// The early phase, run on a stand-in core: ConfigDbEarly's entry over
// Image, the sets of Early, the end of the phase; the HOB list it leaves.
Bytes RunEarlyPhase(const Bytes &Image, void (*Early)(PCD_FULL_PPI *) = nullptr, bool EndOfPhase = true) {
  // Builds a raw section with a 24-bit length that counts the 4-byte header, as a volume would
  // hold it.
  Bytes &Section = gSection;
  Section.assign(4, 0);
  UINT32 Size = static_cast<UINT32>(Image.size() + 4);
  std::memcpy(Section.data(), &Size, 3);
  Section[3] = 0x19;
  Section.insert(Section.end(), Image.begin(), Image.end());
  auto Fake = std::make_unique<FakePeiServices>(65536);
  Fake->Table.FfsFindSectionData = FindSection;
  Fake->Table.NotifyPpi = NotifyPpi;
  Fake->Table.GetBootMode = GetBootMode;
  Fake->Table.FfsFindNextVolume = FindNextVolume;
  Fake->Table.FfsFindFileByName = FindFileByName;
  EXPECT_EQ(ConfigDbEarlyEntry(reinterpret_cast<EFI_PEI_FILE_HANDLE>(&Section), Fake->Services()), EFI_SUCCESS);
  if (Early != nullptr) {
    // No variable PPI was installed beforehand, so the module's full PPI is at index 0.
    Early(static_cast<PCD_FULL_PPI *>(Fake->Ppis[0]->Ppi));
  }
  // Runs after the early sets, as in a real phase. Boot mode 0 and no chosen SKU make it add the
  // whole image as a second database HOB; passing false leaves just the live one.
  if (EndOfPhase) {
    OnEndOfPei(nullptr, nullptr, nullptr);
  }
  // Copied, since the list dies with Fake at the return. The 8 bytes added are the end-of-list
  // HOB, without which a walk over the copy would run past it.
  return Bytes(Fake->HobList(), Fake->HobList() + Fake->EndOffset() + 8);
}

// Gives the driver what it looks for: an image handle whose loaded image names a volume, the
// volume that returns OwnImage, and, through Start, the HOB list in the configuration table.
class ConfigDbServiceTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    gCalls.clear();
    gLocked.clear();
    Self = this;
    Fv.ReadSection = ReadSection;
    ASSERT_EQ(gBS->InstallProtocolInterface(&VolumeHandle, const_cast<EFI_GUID *>(&gEfiFirmwareVolume2ProtocolGuid),
                                            EFI_NATIVE_INTERFACE, &Fv),
              EFI_SUCCESS);
    // This link leads from the image handle to the volume, so the volume has to be installed first
    // for its handle to exist.
    Loaded.DeviceHandle = VolumeHandle;
    ASSERT_EQ(gBS->InstallProtocolInterface(&ImageHandle, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid),
                                            EFI_NATIVE_INTERFACE, &Loaded),
              EFI_SUCCESS);
    // Used when ReadSection is called, so a test can put another image here before Start.
    OwnImage = Load("Fixture-driver.bin");
  }
  void TearDown() override {
    // The driver is stopped while the host's boot services still stand; LibraryTest takes those
    // down last.
    ConfigDbServiceStop();
    DxeHobLibReset();
    LibraryTest::TearDown();
  }

  // Hands the early phase's list to the driver phase and starts the driver.
  EFI_STATUS Start(Bytes List, UINTN EarlyCount = 12) {
    // Kept in a member because the configuration table stores only a pointer to it.
    HobList = std::move(List);
    gBS->InstallConfigurationTable(const_cast<EFI_GUID *>(&gEfiHobListGuid), HobList.data());
    // Reset after the table changes, so the HOB library takes up this list and not one from an
    // earlier start.
    DxeHobLibReset();
    return ConfigDbServiceStart(ImageHandle, gST, EarlyCount);
  }
  // Null when the protocol is not installed, which the failed starts rely on.
  PCD_FULL_PROTOCOL *Full() {
    VOID *P = nullptr;
    return gBS->LocateProtocol(const_cast<EFI_GUID *>(&kFullGuid), nullptr, &P) == EFI_SUCCESS
               ? static_cast<PCD_FULL_PROTOCOL *>(P)
               : nullptr;
  }
  Bytes Variable(const char16_t *Name, UINT32 *Attributes) {
    // The first call, with size 0, only asks for the length. Any answer but a too-small buffer
    // counts as no variable: the result is empty and Attributes is left alone.
    UINTN Size = 0;
    if (gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&kSetup), nullptr, &Size, nullptr) !=
        EFI_BUFFER_TOO_SMALL) {
      return {};
    }
    Bytes Value(Size);
    gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&kSetup), Attributes, &Size, Value.data());
    return Value;
  }

  static EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *Name,
                                       EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer, UINTN *Size,
                                       UINT32 *Authentication) {
    // A null *Buffer is the caller's request that the volume allocate, the only form answered
    // here.
    if (std::memcmp(Name, &kOwnFile, 16) != 0 || Type != 0x19 || Instance != 0 || *Buffer != nullptr) {
      return EFI_NOT_FOUND;
    }
    *Buffer = PoolAllocCopy(Self->OwnImage.size(), Self->OwnImage.data());
    *Size = Self->OwnImage.size();
    *Authentication = 0;
    return EFI_SUCCESS;
  }

  static inline ConfigDbServiceTest *Self = nullptr;
  // The two protocols are members because the handle database keeps their addresses and not
  // copies.
  EFI_FIRMWARE_VOLUME2_PROTOCOL Fv = {};
  EFI_LOADED_IMAGE_PROTOCOL Loaded = {};
  EFI_HANDLE VolumeHandle = nullptr;
  EFI_HANDLE ImageHandle = nullptr;
  Bytes OwnImage;
  Bytes HobList;
};

TEST_F(ConfigDbServiceTest, ValuesSetInTheEarlyPhaseReadUnchangedByTheSameNumbers) {
  // Each value set here differs from the fixture's default, so reading it back proves that it came
  // through the HOB. Byte and Text are left alone to show that defaults come through too.
  ASSERT_EQ(Start(RunEarlyPhase(Load("Fixture-early.bin"),
                                [](PCD_FULL_PPI *Pcd) {
                                  Pcd->Set32(kZero, 0xC0FFEE);
                                  Pcd->Set16(kWord, 0x4321);
                                  Pcd->Set32Ex(&kSpaceB, 0x100, 0xABCD);
                                })),
            EFI_SUCCESS);
  PCD_FULL_PROTOCOL *Pcd = Full();
  ASSERT_NE(Pcd, nullptr);
  VOID *Info = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(const_cast<EFI_GUID *>(&kInfoGuid), nullptr, &Info), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get32(kZero), 0xC0FFEEu);
  EXPECT_EQ(Pcd->Get16(kWord), 0x4321);
  EXPECT_EQ(Pcd->Get32Ex(&kSpaceB, 0x100), 0xABCDu);
  EXPECT_EQ(Pcd->Get8(kByte), 7);
  EXPECT_EQ(std::u16string(static_cast<const char16_t *>(Pcd->GetPtr(kText))), u"one");
  // The driver database's tokens follow the early ones.
  EXPECT_EQ(Pcd->Get32(kLong), 0x12345678u);
  // The pair of kSpaceB and 0x200 is in the driver's own database, while 0x100 of the same space
  // is in the early one.
  EXPECT_EQ(Pcd->Get8Ex(&kSpaceB, 0x200), 5);
  EXPECT_EQ(Pcd->GetSize(kBlob), 3u);
  EXPECT_EQ(Pcd->Set32(kLong, 9), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get32(kLong), 9u);
  // A UINT32 token refuses an 8-byte value without an assertion, as the check that follows shows.
  EXPECT_EQ(Pcd->Set64(kLong, 9), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Host::Machine::Assertions().empty());
  // Numbers outside both databases read nothing.
  EXPECT_EQ(Pcd->Get32(0), 0u);
  EXPECT_EQ(Pcd->Get32(16), 0u);
  EXPECT_FALSE(Host::Machine::Assertions().empty());
}

TEST_F(ConfigDbServiceTest, AMissingOrForeignEarlyDatabaseIsFatal) {
  struct Case {
    const char *What;
    Bytes (*List)();
    // The number of early tokens that the driver is told to expect. The fixture has 12, so 19
    // stands for a driver built from another registry.
    UINTN EarlyCount;
  };
  // The first list is a bare end marker, type 0xFFFF and length 8. The corrupt one skips the end
  // of the phase, so the live database is its only one, and overwrites the third byte of the first
  // token's entry.
  const Case Cases[] = {
      {"no database HOB", [] { return Bytes{0xFF, 0xFF, 8, 0, 0, 0, 0, 0}; }, 12},
      {"another registry's count", [] { return RunEarlyPhase(Load("Fixture-early.bin")); }, 19},
      {"a corrupt database",
       [] {
         Bytes L = RunEarlyPhase(Load("Fixture-early.bin"), nullptr, false);
         // The database HOB follows the PHIT: break its first token's offset.
         const size_t Db = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_GUID_TYPE);
         UINT32 Table;
         std::memcpy(&Table, L.data() + Db + 40, 4);
         L[Db + Table + 2] = 0xEF;
         return L;
       },
       12},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Clears the assertions of the case before, so that each has to raise its own. The policy is
    // set again after the reset.
    Host::Machine::Reset();
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    EXPECT_TRUE(EFI_ERROR(Start(C.List(), C.EarlyCount)));
    EXPECT_FALSE(Host::Machine::Assertions().empty());
    EXPECT_EQ(Full(), nullptr);
    // Called after a failed start as well, so each case begins with the driver stopped.
    ConfigDbServiceStop();
  }
}

TEST_F(ConfigDbServiceTest, ASecondStartLeavesTheRunningDatabaseAlone) {
  ASSERT_EQ(Start(RunEarlyPhase(Load("Fixture-early.bin"))), EFI_SUCCESS);
  EXPECT_EQ(ConfigDbServiceStart(ImageHandle, gST, 12), EFI_ALREADY_STARTED);
  EXPECT_EQ(Host::Machine::Assertions().size(), 1u);
  // The first database still answers, and the set that follows shows that it can still be written.
  EXPECT_EQ(Full()->Get32(kLong), 0x12345678u);
  EXPECT_EQ(Full()->Set32(kLong, 9), EFI_SUCCESS);
}

TEST_F(ConfigDbServiceTest, HiiTokensCreateTheirVariableFromEveryDefaultThenKeepIt) {
  ASSERT_EQ(Start(RunEarlyPhase(Load("Fixture-early.bin"))), EFI_SUCCESS);
  PCD_FULL_PROTOCOL *Pcd = Full();
  EXPECT_EQ(Pcd->Get64(kHiiWide), 0x0123456789ABCDEFull);
  // The variable does not exist: it is made of both tokens' defaults, with
  // the new value at its offset, attributes 7 as the token names none.
  char16_t Yo[] = u"yo";
  UINTN Size = sizeof(Yo);
  ASSERT_EQ(Pcd->SetPtr(kHiiText, &Size, Yo), EFI_SUCCESS);
  UINT32 Attributes = 0;
  Bytes V = Variable(u"Setup", &Attributes);
  // The variable is as long as its furthest token reaches: 8 bytes for the wide value, then 6 for
  // "yo" and its terminator.
  ASSERT_EQ(V.size(), 14u);
  // 7 is non-volatile with boot and runtime access; 3, seen further down, lacks runtime access.
  EXPECT_EQ(Attributes, 7u);
  UINT64 Wide;
  std::memcpy(&Wide, V.data(), 8);
  EXPECT_EQ(Wide, 0x0123456789ABCDEFull);
  EXPECT_EQ(std::memcmp(V.data() + 8, u"yo", 6), 0);
  // Made again by the other token: with that token's own attributes.
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"Setup"), const_cast<EFI_GUID *>(&kSetup), 7, 0, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(Pcd->Set64(kHiiWide, 0x1111222233334444ull), EFI_SUCCESS);
  V = Variable(u"Setup", &Attributes);
  ASSERT_EQ(V.size(), 14u);
  EXPECT_EQ(Attributes, 3u);
  std::memcpy(&Wide, V.data(), 8);
  EXPECT_EQ(Wide, 0x1111222233334444ull);
  // The text is back to its default "hi", not the "yo" set before: a new variable is built from
  // defaults and not from values once read.
  EXPECT_EQ(std::memcmp(V.data() + 8, u"hi", 6), 0);
  // It exists: a token without attributes keeps the variable's.
  ASSERT_EQ(Pcd->SetPtr(kHiiText, &Size, Yo), EFI_SUCCESS);
  V = Variable(u"Setup", &Attributes);
  EXPECT_EQ(Attributes, 3u);
  EXPECT_EQ(Pcd->Get64(kHiiWide), 0x1111222233334444ull);
  EXPECT_EQ(std::u16string(static_cast<const char16_t *>(Pcd->GetPtr(kHiiText))), u"yo");
  EXPECT_TRUE(Host::Machine::Assertions().empty());
  // VPD tokens are never set.
  EXPECT_EQ(Pcd->Set32(kVpd, 1), EFI_INVALID_PARAMETER);
}

TEST_F(ConfigDbServiceTest, AVariableShorterThanAPointerTokensSizeGivesWhatItHolds) {
  ASSERT_EQ(Start(RunEarlyPhase(Load("Fixture-early.bin"))), EFI_SUCCESS);
  PCD_FULL_PROTOCOL *Pcd = Full();
  // HiiText (current size 6, at offset 8): the variable holds 2 bytes of it.
  UINT8 Setup[10] = {};
  Setup[8] = 'y';
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"Setup"), const_cast<EFI_GUID *>(&kSetup), 7, sizeof(Setup), Setup),
            EFI_SUCCESS);
  // The variable gives the first character, and the default "hi" fills in the rest, its second
  // character and terminator: hence "yi".
  EXPECT_EQ(std::u16string(static_cast<const char16_t *>(Pcd->GetPtr(kHiiText))), u"yi");
  // Shorter than a whole UINT64 at offset 0: the default stays.
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"Setup"), const_cast<EFI_GUID *>(&kSetup), 7, 7, Setup),
            EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get64(kHiiWide), 0x0123456789ABCDEFull);
  EXPECT_TRUE(Host::Machine::Assertions().empty());
}

EFI_GET_VARIABLE gRealGetVariable = nullptr;
// Queries for the size pass a null buffer and go through; reads of the data fail. The driver thus
// learns that the variable exists but cannot get its contents.
EFI_STATUS EFIAPI ReadFails(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size, VOID *Data) {
  return Data == nullptr ? gRealGetVariable(Name, Guid, Attributes, Size, Data) : EFI_DEVICE_ERROR;
}

TEST_F(ConfigDbServiceTest, AVariableThatCannotBeReadIsNeverWrittenOver) {
  ASSERT_EQ(Start(RunEarlyPhase(Load("Fixture-early.bin"))), EFI_SUCCESS);
  UINT8 Setup[14] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"Setup"), const_cast<EFI_GUID *>(&kSetup), 3, sizeof(Setup), Setup),
            EFI_SUCCESS);
  gRealGetVariable = gRT->GetVariable;
  gRT->GetVariable = ReadFails;
  char16_t Yo[] = u"yo";
  UINTN Size = sizeof(Yo);
  EXPECT_EQ(Full()->SetPtr(kHiiText, &Size, Yo), EFI_DEVICE_ERROR);
  // Restored before Variable below, which reads through the same table entry.
  gRT->GetVariable = gRealGetVariable;
  EXPECT_EQ(Host::Machine::Assertions().size(), 1u);
  UINT32 Attributes = 0;
  Bytes V = Variable(u"Setup", &Attributes);
  // Neither the bytes nor the attributes changed. Rebuilding the variable from defaults would have
  // lost the wide value stored in its first 8 bytes.
  EXPECT_EQ(V, Bytes(Setup, Setup + sizeof(Setup)));
  EXPECT_EQ(Attributes, 3u);
}

TEST_F(ConfigDbServiceTest, CallbacksAreKeptOnceAndHearOnlyOfStoredValues) {
  ASSERT_EQ(Start(RunEarlyPhase(Load("Fixture-early.bin"))), EFI_SUCCESS);
  PCD_FULL_PROTOCOL *Pcd = Full();
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, kLong, Record), EFI_SUCCESS);
  // The early phase gives a repeated function another slot; here it succeeds without a second
  // entry, so one set makes one call and one cancel removes it.
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, kLong, Record), EFI_SUCCESS);  // kept once
  EXPECT_EQ(Pcd->CallbackOnSet(&kSpaceB, 0x200, Record), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Set32(kLong, 4), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Set16Ex(&kSpaceB, 0x200, 4), EFI_INVALID_PARAMETER);  // a UINT8: refused before the callback
  EXPECT_EQ(Pcd->Set8Ex(&kSpaceB, 0x200, 6), EFI_SUCCESS);
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[0], (std::pair<UINTN, UINT64>{kLong, 4}));
  // The callback hears the number its setter used, 0x200, and not the joined number 14.
  EXPECT_EQ(gCalls[1], (std::pair<UINTN, UINT64>{0x200, 6}));
  EXPECT_EQ(Pcd->CancelCallback(nullptr, kLong, Record), EFI_SUCCESS);
  EXPECT_EQ(Pcd->CancelCallback(nullptr, kLong, Record), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->CancelCallback(nullptr, kLong, Other), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, kLong, nullptr), EFI_INVALID_PARAMETER);
  // Numbers that name no token are refused, not used as an index.
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, 0, Record), EFI_INVALID_PARAMETER);
  // 16 is one past the last token, 15. Unlike in the early phase, none of these refusals raises an
  // assertion.
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, 16, Record), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->CancelCallback(nullptr, 100000, Record), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Host::Machine::Assertions().empty());
  // The default-store id is the early phase's alone.
  EXPECT_EQ(Pcd->Set16Ex(&kSpaceA, PCD_EX_DEFAULT_STORE_ID, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host::Machine::Assertions().size(), 1u);
}

TEST_F(ConfigDbServiceTest, EnumerationJoinsBothDatabases) {
  ASSERT_EQ(Start(RunEarlyPhase(Load("Fixture-early.bin"))), EFI_SUCCESS);
  PCD_FULL_PROTOCOL *Pcd = Full();
  std::vector<UINTN> Plain;
  UINTN Token = 0;
  while (Pcd->GetNextToken(nullptr, &Token) == EFI_SUCCESS) {
    Plain.push_back(Token);
  }
  EXPECT_EQ(Token, 0u);
  // The walk passes from 9 to 13: numbers 10 to 12 and 14 to 15 belong to token spaces and are
  // left out.
  EXPECT_EQ(Plain, (std::vector<UINTN>{1, 2, 3, 4, 5, 6, 7, 8, 9, 13}));
  Token = kStoreId;  // an early ex token
  EXPECT_EQ(Pcd->GetNextToken(nullptr, &Token), EFI_NOT_FOUND);
  // A start number that is refused stays as it was, while the end of a walk sets it to 0.
  EXPECT_EQ(Token, kStoreId);

  std::vector<UINTN> Ex;
  Token = 0;
  while (Pcd->GetNextToken(&kSpaceB, &Token) == EFI_SUCCESS) {
    Ex.push_back(Token);
  }
  EXPECT_EQ(Ex, (std::vector<UINTN>{0x100, 0x200}));  // the early part first

  std::vector<EFI_GUID> Spaces;
  const EFI_GUID *Space = nullptr;
  while (Pcd->GetNextTokenSpace(&Space) == EFI_SUCCESS) {
    // Stores the GUID itself, since Space is overwritten by the next call.
    Spaces.push_back(*Space);
  }
  EXPECT_EQ(Space, nullptr);
  ASSERT_EQ(Spaces.size(), 2u);  // each once, though both databases hold both
  EXPECT_EQ(std::memcmp(&Spaces[0], &kSpaceA, 16), 0);
  EXPECT_EQ(std::memcmp(&Spaces[1], &kSpaceB, 16), 0);

  VOID *P = nullptr;
  gBS->LocateProtocol(const_cast<EFI_GUID *>(&kInfoGuid), nullptr, &P);
  auto *Info = static_cast<GET_PCD_INFO_PROTOCOL *>(P);
  EFI_PCD_INFO Pcdi = {};
  ASSERT_EQ(Info->GetInfo(kLong, &Pcdi), EFI_SUCCESS);
  EXPECT_EQ(Pcdi.PcdType, EFI_PCD_TYPE_32);
  EXPECT_STREQ(Pcdi.PcdName, "gSpaceA.Long");
  // The name is a pool copy that belongs to the caller, so it is freed before Pcdi is used again.
  PoolFree(Pcdi.PcdName);
  ASSERT_EQ(Info->GetInfoEx(&kSpaceB, 0x200, &Pcdi), EFI_SUCCESS);
  EXPECT_STREQ(Pcdi.PcdName, "gSpaceB.ExB2");
  PoolFree(Pcdi.PcdName);
  // The last number belongs to a token space, so asking for it as a plain token finds nothing.
  EXPECT_EQ(Info->GetInfo(kVpdBase, &Pcdi), EFI_NOT_FOUND);
}

TEST_F(ConfigDbServiceTest, ASkuChosenLateReachesBothDatabases) {
  ASSERT_EQ(Start(RunEarlyPhase(Load("Fixture-early.bin"))), EFI_SUCCESS);
  PCD_FULL_PROTOCOL *Pcd = Full();
  VOID *P = nullptr;
  gBS->LocateProtocol(const_cast<EFI_GUID *>(&kInfoGuid), nullptr, &P);
  auto *Info = static_cast<GET_PCD_INFO_PROTOCOL *>(P);
  Pcd->SetSku(5);  // not listed
  EXPECT_EQ(Info->GetSku(), 0u);
  // Both databases must change together or not at all, or their values would be for different
  // SKUs.
  Pcd->SetSku(1);  // a record in the early image, none in the driver's: neither database takes it
  EXPECT_EQ(Info->GetSku(), 0u);
  EXPECT_EQ(Pcd->Get8(kByte), 7);
  Pcd->SetSku(2);
  EXPECT_EQ(Info->GetSku(), 2u);
  // 22136 is 0x5678. The live early database has no such value; it comes from the second HOB that
  // the end of the phase left.
  EXPECT_EQ(Pcd->Get16(kWord), 22136);  // from the whole early image
  EXPECT_EQ(std::u16string(static_cast<const char16_t *>(Pcd->GetPtr(kText))), u"three");
  EXPECT_EQ(Pcd->Get32(kLong), 7u);
  // Choosing the current SKU again is no error, while another one below raises an assertion and is
  // ignored.
  Pcd->SetSku(2);
  EXPECT_TRUE(Host::Machine::Assertions().empty());
  Pcd->SetSku(1);
  EXPECT_EQ(Host::Machine::Assertions().size(), 1u);
  EXPECT_EQ(Info->GetSku(), 2u);
}

TEST_F(ConfigDbServiceTest, AWholeEarlyImageOfAnotherLayoutNeverBreaksTheEarlyDatabase) {
  Bytes L = RunEarlyPhase(Load("Fixture-early.bin"));
  // The second database HOB: the whole image. Without its name table it
  // is sound on its own, and its SKU 2 record's first delta may then land
  // where the early database keeps its first token's name offset.
  const EFI_GUID DbGuid = PCD_DATABASE_HOB_GUID;
  size_t Whole = 0;
  // Walks the list by HOB length. Seen counts only database HOBs, so the one taken is the second.
  // The check for the end marker stops a list that lacks it.
  for (size_t At = 0, Seen = 0; Whole == 0;) {
    EFI_HOB_GUID_TYPE Hob;
    std::memcpy(&Hob, L.data() + At, sizeof(Hob));
    ASSERT_NE(Hob.Header.HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
    if (Hob.Header.HobType == EFI_HOB_TYPE_GUID_EXTENSION && std::memcmp(&Hob.Name, &DbGuid, 16) == 0 && Seen++ == 1) {
      Whole = At + sizeof(Hob);
    }
    At += Hob.Header.HobLength;
  }
  PCD_DATABASE_HEADER H;
  std::memcpy(&H, L.data() + Whole, sizeof(H));
  // Saved before the header field at byte 64 is zeroed, because the delta is aimed at the place
  // where the live database still has its names.
  const UINT32 Names = H.NameTableStart;
  std::memset(L.data() + Whole + 64, 0, 4);
  // Offset Names + 3 is the top byte of the first name offset in little-endian order. Writing 0x7F
  // there would send the name lookup far outside the database.
  const UINT32 Delta = (Names + 3) | (0x7Fu << 24);
  // SKU records follow the stored part, aligned to 8. The first takes 24 bytes, a 20-byte head and
  // one 4-byte delta, so the first delta of SKU 2 lies 20 bytes into its own record.
  const size_t Sku2 = ((H.Length + 7) & ~7u) + 24;  // after SKU 1's one-delta record
  // Confirms that the computed place really is the record of SKU 2 before it is changed.
  ASSERT_EQ(L[Whole + Sku2], 2);
  std::memcpy(L.data() + Whole + Sku2 + 20, &Delta, 4);
  ASSERT_EQ(Start(std::move(L)), EFI_SUCCESS);
  PCD_FULL_PROTOCOL *Pcd = Full();
  VOID *P = nullptr;
  gBS->LocateProtocol(const_cast<EFI_GUID *>(&kInfoGuid), nullptr, &P);
  auto *Info = static_cast<GET_PCD_INFO_PROTOCOL *>(P);
  Pcd->SetSku(2);
  EXPECT_EQ(Info->GetSku(), 0u);
  // 4660 is 0x1234 and 305419896 is 0x12345678, the defaults of the two databases.
  EXPECT_EQ(Pcd->Get16(kWord), 4660);  // neither database took the SKU
  EXPECT_EQ(Pcd->Get32(kLong), 305419896u);
  EFI_PCD_INFO Pcdi = {};
  ASSERT_EQ(Info->GetInfo(kByte, &Pcdi), EFI_SUCCESS);
  // The name lookup goes through the very bytes the delta aimed at, so the right name proves that
  // they were not written.
  EXPECT_STREQ(Pcdi.PcdName, "gSpaceA.Byte");
  PoolFree(Pcdi.PcdName);
}

TEST_F(ConfigDbServiceTest, VariablesOfLockedTokensAreLockedOnceTheLockProtocolComes) {
  ASSERT_EQ(Start(RunEarlyPhase(Load("Fixture-early.bin"))), EFI_SUCCESS);
  // Nothing can be locked yet. The installation below has to set off the driver's request by
  // itself, as no other call is made.
  EXPECT_TRUE(gLocked.empty());
  static VARIABLE_LOCK_PROTOCOL Lock = {RequestToLock};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&kLockGuid), EFI_NATIVE_INTERFACE, &Lock),
            EFI_SUCCESS);
  // Only the token that asks: HiiWide, not HiiText of the same variable.
  EXPECT_EQ(gLocked, (std::vector<std::u16string>{u"Setup"}));
}

TEST_F(ConfigDbServiceTest, ThePlatformRegistrysFixedNumbersNameTheirTokensInBothPhases) {
  // Replaced before Start, which is when the driver reads its own image.
  OwnImage = Load("Platform-driver.bin");
  ASSERT_EQ(Start(RunEarlyPhase(Load("Platform-early.bin"),
                                [](PCD_FULL_PPI *Pcd) {
                                  Pcd->Set16(10, 0x29C0);
                                  Pcd->Set32(9, 8);
                                }),
                  CONFIG_DB_EARLY_TOKEN_COUNT),
            EFI_SUCCESS);
  PCD_FULL_PROTOCOL *Pcd = Full();
  // The numbers are written out on purpose: other modules use them as they are, so a registry that
  // renumbers its tokens fails here.
  EXPECT_EQ(Pcd->Get16(10), 0x29C0);
  EXPECT_EQ(Pcd->Get32(9), 8u);
  EXPECT_EQ(Pcd->Get32(26), 800u);
  EXPECT_EQ(Pcd->Get32(27), 600u);
  EXPECT_EQ(Pcd->GetBool(30), FALSE);
  EXPECT_EQ(Pcd->Get16(33), 3);  // no "Timeout" variable yet: the default
  EXPECT_EQ(Pcd->Set32(31, 1024), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Set32(32, 768), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get32(31), 1024u);
  EXPECT_EQ(Pcd->Get32(32), 768u);
  EXPECT_EQ(Pcd->GetSizeEx(&kSpaceA, PCD_EX_VPD_BASE_ADDRESS), 8u);
  EXPECT_TRUE(Host::Machine::Assertions().empty());
}

}  // namespace
