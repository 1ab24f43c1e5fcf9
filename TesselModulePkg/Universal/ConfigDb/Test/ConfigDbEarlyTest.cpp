// ConfigDbEarly over a stand-in services table, with the fixture registry's
// generated early image in its file's raw section and a stand-in read-only
// variable PPI: its HOBs, its PPIs, values by number and by GUID, the size
// and storage refusals (checked before any callback runs), callbacks, SKUs,
// enumeration, the default store, and the end of the phase.
#include <Host/Machine.h>
#include <Library/PeiHobLib.h>
#include <Ppi/ReadOnlyVariable2.h>

#include <gmock/gmock.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConfigDbEarly.h"
#include "FakePeiServices.h"

namespace {

using Bytes = std::vector<UINT8>;

// The GUID macros expand to brace initializers, so each needs a named object before its address
// can go to a service or to memcmp.
const EFI_GUID kSpaceA = TESSEL_MODULE_PKG_TOKEN_SPACE_GUID;
// Callers pass the address of this copy, and the callback test compares that address itself, so a
// callback by GUID has to receive the caller's own pointer and not one into the database.
const EFI_GUID kSpaceB = {0x5E2C7C4B, 0x1F0A, 0x4B7E, {0x9D, 0x35, 0x0C, 0x6A, 0x81, 0xF2, 0xD4, 0x10}};
const EFI_GUID kSetup = {0x0E1D2C3B, 0x4A59, 0x6877, {0x86, 0x95, 0xA4, 0xB3, 0xC2, 0xD1, 0xE0, 0xF1}};
const EFI_GUID kDbHob = PCD_DATABASE_HOB_GUID;
const EFI_GUID kOwnFile = CONFIG_DB_EARLY_FILE_GUID;
const EFI_GUID kFullGuid = PCD_FULL_PPI_GUID;
const EFI_GUID kPiGuid = EFI_PEI_PCD_PPI_GUID;
const EFI_GUID kInfoFullGuid = GET_PCD_INFO_FULL_PPI_GUID;
const EFI_GUID kInfoPiGuid = EFI_GET_PCD_INFO_PPI_GUID;
const EFI_GUID kVariablePpiGuid = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID;

// Token numbers of the fixture's early database.
enum : UINTN { kByte = 1, kBlob, kFlag, kWord, kText, kHiiText, kVpd, kHiiWide, kZero, kStoreId, kStoreBuffer, kExB };

// A file that cannot be opened gives an empty vector, not an error, so a wrong CONFIGDB_DIR shows
// up later, when the tests use the image.
Bytes LoadImage() {
  std::ifstream In(std::string(CONFIGDB_DIR) + "/Fixture-early.bin", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

// One callback as it was heard. Guid stays a pointer so that a test can tell null (set by number)
// from the caller's own GUID object.
struct Call {
  const EFI_GUID *Guid;
  UINTN Token;
  UINTN Size;
  UINT64 Value;
};
// Global because a callback is a plain function without a context argument. SetUp empties it, so
// that counts start from zero in each test.
std::vector<Call> gCalls;
// Each N makes a separate function with its own address, which is what registering and cancelling
// go by. The body does not depend on N.
template <int N>
VOID EFIAPI Callback(const EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size) {
  // Cleared first, as a value narrower than 8 bytes fills only the low ones: the four bytes 77 00
  // 00 00 give 0x77. A longer value is cut to its first 8 bytes.
  UINT64 Value = 0;
  std::memcpy(&Value, Data, Size < 8 ? Size : 8);
  gCalls.push_back({Guid, Token, Size, Value});
}

// Plays the early core for one module. The static services below reach the running test through
// Self, and a test changes what they answer by changing Section, BootMode or Variables.
class ConfigDbEarlyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::Machine::Reset();
    // With this policy an assertion is recorded and the code runs on, so a test can check both the
    // status returned and the number of assertions.
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    gCalls.clear();
    // Set before any service can run, since the static services dereference it.
    Self = this;
    Fake = std::make_unique<FakePeiServices>(65536);
    // These five slots are replaced because their answers depend on the fixture. The others stay
    // as FakePeiServices set them up.
    Fake->Table.FfsFindSectionData = FindSection;
    Fake->Table.NotifyPpi = NotifyPpi;
    Fake->Table.GetBootMode = GetBootMode;
    Fake->Table.FfsFindNextVolume = FindNextVolume;
    Fake->Table.FfsFindFileByName = FindFileByName;
    VariablePpi = {GetVariable, nullptr};
    VariableDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                          const_cast<EFI_GUID *>(&kVariablePpiGuid), &VariablePpi};
    // Pushed before the entry runs, so it holds index 0 and the module's own PPIs begin at index
    // 1. Start and the info tests rely on those positions.
    Fake->Ppis.push_back(&VariableDescriptor);
    SetImage(LoadImage());
  }
  void TearDown() override {
    Fake.reset();
    Self = nullptr;
    Host::Machine::Reset();
  }

  // The file's raw section: a 4-byte header, then the image.
  void SetImage(const Bytes &Image) {
    // May be called again before Start to swap the image. The file handle is the address of the
    // vector, not of its bytes, so it stays good when the bytes move.
    Section.assign(4, 0);
    // The section length counts its own header and is stored in 24 bits, low byte first: an image
    // of 1000 bytes gives 1004, stored as EC 03 00. The fourth byte is the type, 0x19 for a raw
    // section.
    UINT32 Size = static_cast<UINT32>(Image.size() + 4);
    std::memcpy(Section.data(), &Size, 3);
    Section[3] = 0x19;
    Section.insert(Section.end(), Image.begin(), Image.end());
  }
  // The image lies 4-byte aligned, as in a volume: its header is copied.
  const PCD_DATABASE_HEADER *Image() {
    // Copied anew from the current Section at each call, so the result follows SetImage. The
    // pointer returned is to the one member below.
    std::memcpy(&ImageHeader, Section.data() + 4, sizeof(ImageHeader));
    return &ImageHeader;
  }
  PCD_DATABASE_HEADER ImageHeader;

  // A failed ASSERT here leaves only this helper, not the test that called it, and Full then stays
  // null.
  void Start() {
    ASSERT_EQ(ConfigDbEarlyEntry(reinterpret_cast<EFI_PEI_FILE_HANDLE>(&Section), Fake->Services()), EFI_SUCCESS);
    ASSERT_TRUE(Host::Machine::Assertions().empty());
    // Index 1 is the module's first PPI, the full one; the variable PPI of SetUp is before it.
    Full = static_cast<PCD_FULL_PPI *>(Fake->Ppis[1]->Ppi);
  }

  // Returns the data address and data length of each GUID HOB with this name, in list order. The
  // addresses point into the live HOB list. The length includes the padding to 8 bytes, so it can
  // exceed what was asked for.
  std::vector<std::pair<UINT8 *, UINTN>> GuidHobs(const EFI_GUID &Name) {
    std::vector<std::pair<UINT8 *, UINTN>> Found;
    for (auto *Hob = static_cast<UINT8 *>(FirstHobOfType(EFI_HOB_TYPE_GUID_EXTENSION)); Hob != nullptr;) {
      // A GUID HOB has its length at byte 2, its name at bytes 8 to 23 and its data from byte 24.
      // The length covers the header, hence the 24 taken off below.
      UINT16 Length;
      std::memcpy(&Length, Hob + 2, 2);
      if (std::memcmp(Hob + 8, &Name, 16) == 0) {
        Found.push_back({Hob + 24, Length - 24u});
      }
      // The search resumes past this HOB. Starting at Hob itself would meet the same one again.
      Hob = static_cast<UINT8 *>(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, Hob + Length));
    }
    return Found;
  }

  static EFI_STATUS EFIAPI FindSection(const EFI_PEI_SERVICES **, EFI_SECTION_TYPE Type, EFI_PEI_FILE_HANDLE File,
                                       VOID **Data) {
    // Only a raw section of this very file is found, so a module asking for another type or
    // passing on a wrong handle fails in its entry.
    if (Type != 0x19 || File != reinterpret_cast<EFI_PEI_FILE_HANDLE>(&Self->Section)) {
      return EFI_NOT_FOUND;
    }
    *Data = Self->Section.data() + 4;
    return EFI_SUCCESS;
  }
  // Records the descriptor and never fires it. The tests call OnEndOfPei themselves when the phase
  // is to end.
  static EFI_STATUS EFIAPI NotifyPpi(const EFI_PEI_SERVICES **, const EFI_PEI_NOTIFY_DESCRIPTOR *List) {
    Self->Notifies.push_back(List);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetBootMode(const EFI_PEI_SERVICES **, EFI_BOOT_MODE *Mode) {
    *Mode = Self->BootMode;
    return EFI_SUCCESS;
  }
  // Instances 0 and 1 give the handles 1 and 2, shifted by one so that the first volume's handle
  // is not null.
  static EFI_STATUS EFIAPI FindNextVolume(const EFI_PEI_SERVICES **, UINTN Instance, EFI_PEI_FV_HANDLE *Volume) {
    if (Instance > 1) {
      return EFI_NOT_FOUND;
    }
    *Volume = reinterpret_cast<EFI_PEI_FV_HANDLE>(Instance + 1);
    return EFI_SUCCESS;
  }
  // The module's file lies in the second volume.
  static EFI_STATUS EFIAPI FindFileByName(const EFI_GUID *Name, EFI_PEI_FV_HANDLE Volume, EFI_PEI_FILE_HANDLE *File) {
    // The first volume lacks the file, so a search that stops there finds nothing.
    if (std::memcmp(Name, &kOwnFile, 16) != 0 || Volume != reinterpret_cast<EFI_PEI_FV_HANDLE>(2)) {
      return EFI_NOT_FOUND;
    }
    *File = reinterpret_cast<EFI_PEI_FILE_HANDLE>(&Self->Section);
    return EFI_SUCCESS;
  }
  // Answers for the Setup GUID alone, which is why Variables is keyed by name only. Attributes are
  // not reported.
  static EFI_STATUS EFIAPI GetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *, const CHAR16 *Name,
                                       const EFI_GUID *Guid, UINT32 *, UINTN *Size, VOID *Data) {
    if (std::memcmp(Guid, &kSetup, 16) != 0) {
      return EFI_NOT_FOUND;
    }
    auto It = Self->Variables.find(reinterpret_cast<const char16_t *>(Name));
    if (It == Self->Variables.end()) {
      return EFI_NOT_FOUND;
    }
    // The usual size exchange: a buffer too small gets the needed size and no data, and a
    // successful read gets the actual size.
    if (*Size < It->second.size()) {
      *Size = It->second.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    *Size = It->second.size();
    std::memcpy(Data, It->second.data(), It->second.size());
    return EFI_SUCCESS;
  }

  static inline ConfigDbEarlyTest *Self = nullptr;
  std::unique_ptr<FakePeiServices> Fake;
  Bytes Section;
  std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR *> Notifies;
  EFI_BOOT_MODE BootMode = 0;
  std::map<std::u16string, Bytes> Variables;
  // The PPI and its descriptor are members because the list of PPIs keeps pointers to them for the
  // whole test.
  EFI_PEI_READ_ONLY_VARIABLE2_PPI VariablePpi;
  EFI_PEI_PPI_DESCRIPTOR VariableDescriptor;
  // Null until Start has succeeded.
  PCD_FULL_PPI *Full = nullptr;
};

TEST_F(ConfigDbEarlyTest, EntryLeavesTheDatabaseAndCallbackHobsAndItsPpis) {
  Start();
  auto Db = GuidHobs(kDbHob);
  ASSERT_EQ(Db.size(), 1u);
  // The HOB holds the part in use, the stored bytes plus the zero-filled tail, and not the SKU
  // data after it. Its size is rounded up to 8, so 101 bytes would take 104.
  const UINTN Live = Image()->Length + Image()->ZeroFillSize;
  EXPECT_EQ(Db[0].second, (Live + 7) & ~UINTN{7});
  EXPECT_EQ(std::memcmp(Db[0].first, Section.data() + 4, Image()->Length), 0);
  EXPECT_TRUE(std::all_of(Db[0].first + Image()->Length, Db[0].first + Live, [](UINT8 B) { return B == 0; }));
  auto Slots = GuidHobs(kOwnFile);
  ASSERT_EQ(Slots.size(), 1u);
  // Twelve tokens with eight slots each make 96 pointers, or 768 bytes where a pointer has 8.
  EXPECT_EQ(Slots[0].second, 12u * 8 * sizeof(VOID *));
  // The default-store id's callback holds the first slot of token 10.
  auto *Callbacks = reinterpret_cast<PCD_PPI_CALLBACK *>(Slots[0].first);
  // Slots are grouped by token number minus one, so token 10 begins at index 72.
  EXPECT_EQ(Callbacks[(kStoreId - 1) * 8], &OnDefaultStoreIdSet);

  const EFI_GUID *Order[] = {&kVariablePpiGuid, &kFullGuid, &kPiGuid, &kInfoFullGuid, &kInfoPiGuid};
  ASSERT_EQ(Fake->Ppis.size(), 5u);
  for (size_t I = 1; I < 5; I++) {
    EXPECT_EQ(std::memcmp(Fake->Ppis[I]->Guid, Order[I], 16), 0) << I;
    // The PPIs come as two lists of two: the odd entries carry the PPI flag alone, and the even
    // ones add the terminate bit 0x80000000.
    EXPECT_EQ(Fake->Ppis[I]->Flags, I % 2 == 1 ? 0x10u : 0x80000010u) << I;
  }
  ASSERT_EQ(Notifies.size(), 1u);
  // The notify-callback flag 0x20 with the terminate bit: a list of one.
  EXPECT_EQ(Notifies[0]->Flags, 0x80000020u);
  EXPECT_EQ(Notifies[0]->Notify, &OnEndOfPei);
}

TEST_F(ConfigDbEarlyTest, ValuesOfEveryKindByNumberAndByGuid) {
  Start();
  EXPECT_EQ(Full->Get8(kByte), 7);
  EXPECT_EQ(Full->GetBool(kFlag), TRUE);
  EXPECT_EQ(Full->Get16(kWord), 0x1234);
  EXPECT_EQ(Full->Get32(kZero), 0u);
  // The pair of kSpaceB and 0x100 names the same token as number 12, which the set by GUID and the
  // read of kExB below confirm.
  EXPECT_EQ(Full->Get32Ex(&kSpaceB, 0x100), 0xDEADBEEFu);
  EXPECT_EQ(std::u16string(static_cast<const char16_t *>(Full->GetPtr(kText))), u"one");
  EXPECT_EQ(Full->GetSize(kBlob), 3u);

  EXPECT_EQ(Full->Set32(kZero, 0x11223344), EFI_SUCCESS);
  EXPECT_EQ(Full->Get32(kZero), 0x11223344u);
  EXPECT_EQ(Full->SetBool(kFlag, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Full->GetBool(kFlag), FALSE);
  EXPECT_EQ(Full->Set32Ex(&kSpaceB, 0x100, 5), EFI_SUCCESS);
  EXPECT_EQ(Full->Get32(kExB), 5u);
  char16_t Two[] = u"two!";
  // Four characters and the terminator take 10 bytes. The token's current size must follow from 8,
  // the size of "one", to 10.
  UINTN Size = sizeof(Two);
  EXPECT_EQ(Full->SetPtr(kText, &Size, Two), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(static_cast<const char16_t *>(Full->GetPtr(kText))), u"two!");
  EXPECT_EQ(Full->GetSize(kText), sizeof(Two));

  // Sizes: the wrong width, a buffer past MaxSize (clamped), a smaller one.
  EXPECT_EQ(Full->Set64(kZero, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Full->Get32(kZero), 0x11223344u);
  // The blob holds at most 8 bytes. Nine are refused, Size comes back as 8 to tell the caller the
  // limit, and the current size of 3 is untouched.
  UINT8 Nine[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
  Size = 9;
  EXPECT_EQ(Full->SetPtr(kBlob, &Size, Nine), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Size, 8u);
  EXPECT_EQ(Full->GetSize(kBlob), 3u);
  // A shorter value is accepted and becomes the current size.
  Size = 2;
  EXPECT_EQ(Full->SetPtr(kBlob, &Size, Nine), EFI_SUCCESS);
  EXPECT_EQ(Full->GetSize(kBlob), 2u);
  EXPECT_EQ(Full->GetSizeEx(&kSpaceA, PCD_EX_DEFAULT_STORE_BUFFER), 1u);
  // Checked here because a wrong size is refused without an assertion, while the next two sets
  // raise one each.
  EXPECT_TRUE(Host::Machine::Assertions().empty());

  // HII and VPD tokens cannot be set here; an unknown pair is not found.
  EXPECT_EQ(Full->Set64(kHiiWide, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Full->Set32(kVpd, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host::Machine::Assertions().size(), 2u);
  EXPECT_EQ(Full->Set32Ex(&kSpaceB, 0x999, 1), EFI_NOT_FOUND);
}

TEST_F(ConfigDbEarlyTest, HiiValuesComeFromTheVariableWhenItHoldsThem) {
  Start();
  EXPECT_EQ(Full->Get64(kHiiWide), 0x0123456789ABCDEFull);  // no variable: the default
  // One variable serves two tokens: the wide value takes bytes 0 to 7, and the text starts at byte
  // 8, where "yo" with its terminator takes 6 bytes.
  Bytes Setup(16, 0);
  UINT64 Wide = 0x5555AAAA5555AAAAull;
  std::memcpy(Setup.data(), &Wide, 8);
  std::memcpy(Setup.data() + 8, u"yo", 6);
  Variables[u"Setup"] = Setup;
  EXPECT_EQ(Full->Get64(kHiiWide), Wide);
  EXPECT_EQ(std::u16string(static_cast<const char16_t *>(Full->GetPtr(kHiiText))), u"yo");
  // Shorter than its value offset plus size: the value kept stays.
  Variables[u"Setup"] = Bytes(7, 0xEE);
  // Seven bytes cannot hold the 8 from offset 0, so the value of the last good read is returned,
  // not the built-in default.
  EXPECT_EQ(Full->Get64(kHiiWide), Wide);
}

TEST_F(ConfigDbEarlyTest, CallbacksHearOnlyOfValuesThatAreStored) {
  Start();
  // A null GUID means that the number is a plain token number; with a GUID it is the number within
  // that token space.
  EXPECT_EQ(Full->CallbackOnSet(nullptr, kZero, Callback<0>), EFI_SUCCESS);
  EXPECT_EQ(Full->CallbackOnSet(&kSpaceB, 0x100, Callback<1>), EFI_SUCCESS);
  EXPECT_EQ(Full->Set32(kZero, 9), EFI_SUCCESS);
  EXPECT_EQ(Full->Set16(kZero, 9), EFI_INVALID_PARAMETER);
  // Wrong sizes by GUID are refused before the callbacks, not after.
  EXPECT_EQ(Full->Set64Ex(&kSpaceB, 0x100, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Full->Set32Ex(&kSpaceB, 0x100, 0x77), EFI_SUCCESS);
  // Four sets were tried and two were refused, so two calls are expected.
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[0].Guid, nullptr);
  EXPECT_EQ(gCalls[0].Token, kZero);
  EXPECT_EQ(gCalls[0].Value, 9u);
  EXPECT_EQ(gCalls[1].Guid, &kSpaceB);
  // A set by GUID reports the number its caller used, 0x100, and not the database's own number 12.
  EXPECT_EQ(gCalls[1].Token, 0x100u);
  EXPECT_EQ(gCalls[1].Size, 4u);
  EXPECT_EQ(gCalls[1].Value, 0x77u);

  // Eight slots; the same function may take several; a ninth is refused.
  for (int I = 0; I < 7; I++) {
    EXPECT_EQ(Full->CallbackOnSet(nullptr, kZero, Callback<2>), EFI_SUCCESS);
  }
  EXPECT_EQ(Full->CallbackOnSet(nullptr, kZero, Callback<3>), EFI_OUT_OF_RESOURCES);
  // Callback<0> held one slot, so the first cancel succeeds and the second finds nothing to
  // remove.
  EXPECT_EQ(Full->CancelCallback(nullptr, kZero, Callback<0>), EFI_SUCCESS);
  EXPECT_EQ(Full->CancelCallback(nullptr, kZero, Callback<0>), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Full->CallbackOnSet(nullptr, kZero, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Host::Machine::Assertions().empty());

  // Numbers that name no plain token are refused, not used as an index.
  EXPECT_EQ(Full->CallbackOnSet(nullptr, 0, Callback<0>), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Full->CallbackOnSet(nullptr, kStoreId, Callback<0>), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Full->CancelCallback(nullptr, 5000, Callback<0>), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Full->CallbackOnSet(nullptr, kHiiWide, Callback<0>), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Full->CallbackOnSet(&kSpaceB, 0x999, Callback<0>), EFI_NOT_FOUND);
  // The five refusals above leave three assertions in all, so not every refusal counts as a
  // programming error.
  EXPECT_EQ(Host::Machine::Assertions().size(), 3u);
}

TEST_F(ConfigDbEarlyTest, TokenNumberZeroAndNumbersPastTheEndReadNothing) {
  Start();
  EXPECT_EQ(Full->Get32(0), 0u);
  // The fixture has twelve early tokens, which makes 13 the first number past the end.
  EXPECT_EQ(Full->Get8(13), 0);
  EXPECT_EQ(Full->GetPtr(13), nullptr);
  EXPECT_EQ(Full->Set8(0, 1), EFI_NOT_FOUND);
  // One assertion for each of the four calls above. It is counted before the VPD read, whose own
  // assertions this test leaves open.
  EXPECT_EQ(Host::Machine::Assertions().size(), 4u);
  // A VPD token without a VPD base.
  EXPECT_EQ(Full->Get32(kVpd), 0u);
}

TEST_F(ConfigDbEarlyTest, EnumerationOfTokensAndTokenSpaces) {
  Start();
  std::vector<UINTN> Plain;
  UINTN Token = 0;
  EFI_STATUS Status;
  while ((Status = Full->GetNextToken(nullptr, &Token)) == EFI_SUCCESS) {
    Plain.push_back(Token);
  }
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  // Running off the end resets the token to 0, so the same variable can start another walk. A
  // start number that is not a plain token, as 10 below, is left as it was.
  EXPECT_EQ(Token, 0u);
  EXPECT_EQ(Plain, (std::vector<UINTN>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  Token = 10;
  EXPECT_EQ(Full->GetNextToken(nullptr, &Token), EFI_NOT_FOUND);
  EXPECT_EQ(Token, 10u);

  std::vector<UINTN> Ex;
  Token = 0;
  while (Full->GetNextToken(&kSpaceA, &Token) == EFI_SUCCESS) {
    Ex.push_back(Token);
  }
  // Within a token space the walk yields the numbers of that space, not the database's.
  EXPECT_EQ(Ex, (std::vector<UINTN>{0x30004, 0x30005}));
  EXPECT_EQ(Token, 0u);
  Token = 0x12345;
  EXPECT_EQ(Full->GetNextToken(&kSpaceA, &Token), EFI_NOT_FOUND);

  const EFI_GUID *Space = nullptr;
  ASSERT_EQ(Full->GetNextTokenSpace(&Space), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Space, &kSpaceA, 16), 0);
  ASSERT_EQ(Full->GetNextTokenSpace(&Space), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Space, &kSpaceB, 16), 0);
  EXPECT_EQ(Full->GetNextTokenSpace(&Space), EFI_NOT_FOUND);
  // As with tokens, the end of the walk resets the cursor, here to null.
  EXPECT_EQ(Space, nullptr);

  // Index 3 is the full info PPI, after the variable PPI and the two value PPIs.
  auto *Info = static_cast<GET_PCD_INFO_FULL_PPI *>(Fake->Ppis[3]->Ppi);
  EFI_PCD_INFO Pcd = {};
  ASSERT_EQ(Info->GetInfo(kWord, &Pcd), EFI_SUCCESS);
  EXPECT_EQ(Pcd.PcdType, EFI_PCD_TYPE_16);
  EXPECT_EQ(Pcd.PcdSize, 2u);
  EXPECT_STREQ(Pcd.PcdName, "gSpaceA.Word");
  ASSERT_EQ(Info->GetInfoEx(&kSpaceB, 0x100, &Pcd), EFI_SUCCESS);
  EXPECT_STREQ(Pcd.PcdName, "gSpaceB.ExB");
  // Number 0 within a known space asks about the space itself and gives its name alone.
  ASSERT_EQ(Info->GetInfoEx(&kSpaceB, 0, &Pcd), EFI_SUCCESS);
  EXPECT_STREQ(Pcd.PcdName, "gSpaceB");
  EXPECT_EQ(Info->GetInfo(kStoreId, &Pcd), EFI_NOT_FOUND);
}

TEST_F(ConfigDbEarlyTest, ASkuIsChosenOnceAndThenNoFullImageIsLeft) {
  Start();
  auto *Info = static_cast<GET_PCD_INFO_FULL_PPI *>(Fake->Ppis[3]->Ppi);
  Full->SetSku(3);  // not in the table
  EXPECT_EQ(Info->GetSku(), 0u);
  Full->SetSku(0);  // the current one
  EXPECT_EQ(Info->GetSku(), 0u);
  Full->SetSku(1);
  EXPECT_EQ(Info->GetSku(), 1u);
  // The value for SKU 1; the default SKU has 7.
  EXPECT_EQ(Full->Get8(kByte), 17);
  EXPECT_TRUE(Host::Machine::Assertions().empty());
  Full->SetSku(2);
  // A second choice raises an assertion and changes nothing, as the value below shows.
  EXPECT_EQ(Host::Machine::Assertions().size(), 1u);
  EXPECT_EQ(Full->Get16(kWord), 0x1234);  // SKU 2's value never came
  EXPECT_EQ(OnEndOfPei(nullptr, nullptr, nullptr), EFI_SUCCESS);
  // Still one HOB: once a SKU is chosen, the end of the phase adds no whole image.
  EXPECT_EQ(GuidHobs(kDbHob).size(), 1u);
}

TEST_F(ConfigDbEarlyTest, WithoutASkuTheEndOfThePhaseLeavesTheWholeImage) {
  Start();
  // On a resume from S3 the handler leaves no second HOB, so the same call must be repeated with
  // another boot mode to see one.
  BootMode = BOOT_ON_S3_RESUME;
  EXPECT_EQ(OnEndOfPei(nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(GuidHobs(kDbHob).size(), 1u);
  BootMode = 0;
  EXPECT_EQ(OnEndOfPei(nullptr, nullptr, nullptr), EFI_SUCCESS);
  auto Hobs = GuidHobs(kDbHob);
  ASSERT_EQ(Hobs.size(), 2u);
  // At least, not exactly, because HOB data is padded to 8 bytes.
  EXPECT_GE(Hobs[1].second, Image()->ImageLength);
  EXPECT_EQ(std::memcmp(Hobs[1].first, Section.data() + 4, Image()->ImageLength), 0);
}

// A default-store buffer: one store of 32 bytes named Signature, the first
// block listing (SKU 0, store 0), one delta block listing (SKU 0, store 1)
// with two deltas, and the end marker.
Bytes DefaultStoreBuffer(UINT32 DeltaOffset = 5) {
  // Layout in bytes: the used length at 4, the first block from 16 to 71 with its store at 40, the
  // delta block from 72 to 99, and the end marker at 104.
  Bytes B(112, 0);
  auto Put32 = [&](size_t At, UINT32 V) { std::memcpy(B.data() + At, &V, 4); };
  // First block at 16: BlockLength, InfoSize (one entry), entry, store.
  Put32(16, 4 + 4 + 16 + 32);
  Put32(20, 4 + 16);
  // entry {SkuId 0, StoreId 0}
  size_t Store = 20 + 4 + 16;
  for (int I = 0; I < 16; I++) {
    // Sixteen different bytes name the store, so a patched byte can be told from its neighbours.
    B[Store + I] = static_cast<UINT8>(0xA0 + I);
  }
  Put32(Store + 16, 32);
  // Blocks begin on 8-byte boundaries. The first ends at 16 + 56 = 72, which needs no padding; the
  // second ends at 100, so the marker goes to 104.
  size_t Delta = (16 + 56 + 7) & ~size_t{7};
  Put32(Delta, 8 + 16 + 4);
  Put32(Delta + 4, 4 + 16);
  B[Delta + 8 + 8] = 1;  // {SkuId 0, StoreId 1}
  // A delta packs the offset in its low 24 bits and the new byte in the top 8: 0x5A000005 writes
  // 0x5A at offset 5.
  Put32(Delta + 24, DeltaOffset | (0x5Au << 24));
  Put32((Delta + 28 + 7) & ~size_t{7}, 0xFFFFFFFF);
  Put32(4, 112);
  return B;
}

TEST_F(ConfigDbEarlyTest, SettingTheDefaultStoreIdCopiesAndPatchesTheStoreOnce) {
  Start();
  Bytes Buffer = DefaultStoreBuffer();
  UINTN Size = Buffer.size();
  // The buffer has to be stored before the id, since setting the id is what runs the callback that
  // reads it.
  ASSERT_EQ(Full->SetPtrEx(&kSpaceA, PCD_EX_DEFAULT_STORE_BUFFER, &Size, Buffer.data()), EFI_SUCCESS);
  ASSERT_EQ(Full->Set16Ex(&kSpaceA, PCD_EX_DEFAULT_STORE_ID, 1), EFI_SUCCESS);
  EFI_GUID Signature;
  // The store begins at byte 40 with its signature, and that signature becomes the name of the
  // HOB.
  std::memcpy(&Signature, Buffer.data() + 40, 16);
  auto Hobs = GuidHobs(Signature);
  ASSERT_EQ(Hobs.size(), 1u);
  EXPECT_EQ(Hobs[0].second, 32u);
  // Byte 5 was 0xA5 before the delta. Byte 4 keeps 0xA4, so only the named byte changed.
  EXPECT_EQ(Hobs[0].first[5], 0x5A);
  EXPECT_EQ(Hobs[0].first[4], 0xA4);
  // The callback ran once and is gone.
  ASSERT_EQ(Full->Set16Ex(&kSpaceA, PCD_EX_DEFAULT_STORE_ID, 1), EFI_SUCCESS);
  EXPECT_EQ(GuidHobs(Signature).size(), 1u);
  EXPECT_TRUE(Host::Machine::Assertions().empty());
}

TEST_F(ConfigDbEarlyTest, MalformedDefaultStoreBlocksNeitherLoopNorWritePastTheStore) {
  struct Case {
    const char *What;
    void (*Break)(Bytes &);
    bool Located;
  };
  // Each case breaks one bound of the 112-byte buffer. Offset 32 is the first past a 32-byte
  // store, and 0xF0 is 240, more than the block or the buffer has left. A used length of 60 or a
  // buffer of 70 bytes ends before the store does, at 72, so the store is not located at all.
  const Case Cases[] = {
      {"a delta past the store", [](Bytes &B) { B = DefaultStoreBuffer(32); }, true},
      {"a block of length 0", [](Bytes &B) { std::memset(B.data() + 72, 0, 4); }, true},
      {"a block past the used length", [](Bytes &B) { B[72] = 0xF0; }, true},
      {"an info size past the block", [](Bytes &B) { B[76] = 0xF0; }, true},
      {"a store past the used length", [](Bytes &B) { B[4] = 60; }, false},
      {"a store past the buffer", [](Bytes &B) { B.resize(70); }, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Bytes B = DefaultStoreBuffer();
    C.Break(B);
    UINTN Offset = 0, Size = 0;
    ASSERT_EQ(DefaultStoreLocate(B.data(), B.size(), &Offset, &Size), C.Located);
    if (!C.Located) {
      continue;
    }
    // The patch works on a copy, as the driver's would in a HOB, so any write can be seen by
    // comparing with Before.
    std::vector<UINT8> Store(B.begin() + Offset, B.begin() + Offset + Size);
    Bytes Before = Store;
    // Store 1 of SKU 0 is asked for, the pair that the delta block lists, so the broken block
    // cannot be passed over as another store's.
    EXPECT_FALSE(DefaultStorePatch(B.data(), B.size(), 1, 0, Store.data(), Store.size()));
    EXPECT_EQ(Store, Before);
  }
}

TEST_F(ConfigDbEarlyTest, ABadImageIsRefusedBeforeAnyHobIsMade) {
  Bytes Bad = LoadImage();
  // SetUp has already loaded the same image, so Image() gives the table's place in Bad as well.
  Bad[Image()->TokenTableStart] = 0xFF;  // the first token's offset points far away
  Bad[Image()->TokenTableStart + 1] = 0xFF;
  SetImage(Bad);
  EXPECT_EQ(ConfigDbEarlyEntry(reinterpret_cast<EFI_PEI_FILE_HANDLE>(&Section), Fake->Services()),
            EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Host::Machine::Assertions().size(), 1u);
  EXPECT_TRUE(GuidHobs(kDbHob).empty());
  // Just the variable PPI of SetUp: the module installed none of its own.
  EXPECT_EQ(Fake->Ppis.size(), 1u);
}

}  // namespace
