// Generator, image and reader together: the images the build generated from
// the fixture registries are read back through the check and the shared
// lookups, and mutations of the good image are refused one fault at a time.
#include <Host/Machine.h>
#include <Library/ConfigDbImageLib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PlatformTokens.h"

namespace {

using Bytes = std::vector<UINT8>;

// Returns the whole file as bytes. A file that cannot be opened yields an empty vector rather than
// an error, so a caller has to check the size or run ConfigDbCheck before it casts the data to a
// header.
Bytes Load(const std::string &Name) {
  std::ifstream In(std::string(CONFIGDB_DIR) + "/" + Name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

// Copies the value out with memcpy, so Offset may have any alignment. The range is not checked:
// Offset + sizeof(T) must lie within B.
template <typename T>
T Get(const Bytes &B, size_t Offset) {
  T V;
  std::memcpy(&V, B.data() + Offset, sizeof(T));
  return V;
}
// The explicit T decides how many bytes change, whatever the literal looks like: Put<UINT16>(B,
// 70, 13) writes two bytes and leaves byte 72 alone. As with Get, the caller keeps the range
// inside B.
template <typename T>
void Put(Bytes &B, size_t Offset, T V) {
  std::memcpy(B.data() + Offset, &V, sizeof(T));
}

// The reference points into B's own storage, so it dies when B is resized or inserted into. Tests
// that grow an image copy the header by value first.
const PCD_DATABASE_HEADER &Header(const Bytes &B) { return *reinterpret_cast<const PCD_DATABASE_HEADER *>(B.data()); }

// The live database of an image: Length bytes, then the zero fill.
Bytes Live(const Bytes &Image) {
  const auto &H = Header(Image);
  // What follows Length in an image is its SKU records. They are not part of the live database, so
  // the copy stops there.
  Bytes Db(Image.begin(), Image.begin() + H.Length);
  Db.resize(H.Length + H.ZeroFillSize, 0);
  return Db;
}

// Allocator handed to TokenNameOf. The names it returns are then released with std::free, so the
// two must stay a matching pair.
VOID *Calloc(UINTN Size) { return std::calloc(1, Size); }

// Token spaces and variable GUID that the fixtures are expected to hold. A change in the fixture
// registries has to be repeated here, or the lookups by GUID below return 0.
const EFI_GUID kSpaceA = TESSEL_MODULE_PKG_TOKEN_SPACE_GUID;
const EFI_GUID kSpaceB = {0x5E2C7C4B, 0x1F0A, 0x4B7E, {0x9D, 0x35, 0x0C, 0x6A, 0x81, 0xF2, 0xD4, 0x10}};
const EFI_GUID kSetup = {0x0E1D2C3B, 0x4A59, 0x6877, {0x86, 0x95, 0xA4, 0xB3, 0xC2, 0xD1, 0xE0, 0xF1}};

// Where a token's value lives in the live database, by its storage.
const UINT8 *ValueOf(const Bytes &Db, UINTN Index) {
  // Index is zero-based, one below the local token number. Nothing is bounds-checked here, so Db
  // should be a live database whose offsets ConfigDbCheck accepts.
  const auto *H = reinterpret_cast<const PCD_DATABASE_HEADER *>(Db.data());
  UINT32 Token = ConfigDbLocalToken(H, Index);
  UINT32 Offset = ConfigDbOffset(Token);
  // A string token's slot holds an offset from the string table. An HII token leads to a record
  // whose DefaultOffset finds the value, and an HII string needs both hops. Plain tokens hold the
  // value in place, and a VPD token yields its slot, not the VPD data.
  switch (ConfigDbStorage(Token)) {
    case PCD_STORAGE_STRING:
      return Db.data() + H->StringTableStart + Get<UINT32>(Db, Offset);
    case PCD_STORAGE_HII:
      return Db.data() + ConfigDbHiiRef(H, Token).DefaultOffset;
    case PCD_STORAGE_HII_STRING:
      return Db.data() + H->StringTableStart + Get<UINT32>(Db, ConfigDbHiiRef(H, Token).DefaultOffset);
    default:
      return Db.data() + Offset;
  }
}

// Gives each test fresh copies of the two fixture images and a reset host machine, so a test may
// alter its images or provoke assertions without affecting the next.
class ConfigDbImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::Machine::Reset();
    // With this policy a failed ASSERT in the library is recorded and the call returns. Tests can
    // then count the assertions, or require that there were none.
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    Early = Load("Fixture-early.bin");
    Driver = Load("Fixture-driver.bin");
    // Load returns an empty vector for a missing file. Stopping here keeps the tests from casting
    // too few bytes to a header.
    ASSERT_GE(Early.size(), sizeof(PCD_DATABASE_HEADER));
    ASSERT_GE(Driver.size(), sizeof(PCD_DATABASE_HEADER));
  }
  void TearDown() override { Host::Machine::Reset(); }

  Bytes Early, Driver;
};

// Walks the early fixture's tokens in local order and compares storage, type, size and value with
// what was registered, then reads the HII records, the ex map and the SKU table through the same
// lookups.
TEST_F(ConfigDbImageTest, EveryTokenKindReadsBackAsRegistered) {
  const CHAR8 *Problem = nullptr;
  // The fourth argument is the count of tokens numbered before this database. The early one comes
  // first, so it is 0.
  ASSERT_EQ(ConfigDbCheck(Early.data(), Early.size(), ConfigDbForm::Image, 0, &Problem), EFI_SUCCESS) << Problem;
  Bytes Db = Live(Early);
  const auto *H = reinterpret_cast<const PCD_DATABASE_HEADER *>(Db.data());
  // The same rules are checked again on the live form, where the buffer has to include the zero
  // fill.
  ASSERT_EQ(ConfigDbCheck(Db.data(), Db.size(), ConfigDbForm::Database, 0, &Problem), EFI_SUCCESS) << Problem;
  EXPECT_EQ(H->LocalTokenCount, 12);
  // The three ex tokens come last, at indexes 9 to 11, which is why the lookups below expect
  // numbers 10, 11 and 12.
  EXPECT_EQ(H->ExMapCount, 3);
  EXPECT_EQ(H->ActiveSkuId, 0u);
  EXPECT_GT(H->ZeroFillSize, 0u);  // the zero-valued UINT32 lives there

  // Expected properties of one token. Value may be shorter than the room the token has, as only
  // its own bytes are compared.
  struct Case {
    UINT32 Storage;
    UINT32 PiType;
    Bytes Value;  // its first bytes (pointer tokens: the current size's worth)
    UINTN Size;   // datum size, or the current size of a pointer token
  };
  // The position in this array is the local index, so the rows must keep the order of the token
  // table and match its count of 12.
  const Case Cases[] = {
      {PCD_STORAGE_PLAIN, EFI_PCD_TYPE_8, {7}, 1},
      {PCD_STORAGE_PLAIN, EFI_PCD_TYPE_PTR, {1, 2, 3}, 3},
      {PCD_STORAGE_PLAIN, EFI_PCD_TYPE_BOOL, {1}, 1},
      {PCD_STORAGE_PLAIN, EFI_PCD_TYPE_16, {0x34, 0x12}, 2},
      {PCD_STORAGE_STRING, EFI_PCD_TYPE_PTR, {'o', 0, 'n', 0, 'e', 0, 0, 0}, 8},
      {PCD_STORAGE_HII_STRING, EFI_PCD_TYPE_PTR, {'h', 0, 'i', 0, 0, 0}, 6},
      {PCD_STORAGE_VPD, EFI_PCD_TYPE_32, {48, 0, 0, 0}, 4},  // the slot holds the VPD offset
      {PCD_STORAGE_HII, EFI_PCD_TYPE_64, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}, 8},
      {PCD_STORAGE_PLAIN, EFI_PCD_TYPE_32, {0, 0, 0, 0}, 4},
      {PCD_STORAGE_PLAIN, EFI_PCD_TYPE_16, {0, 0}, 2},
      {PCD_STORAGE_PLAIN, EFI_PCD_TYPE_PTR, {0}, 1},
      {PCD_STORAGE_PLAIN, EFI_PCD_TYPE_32, {0xEF, 0xBE, 0xAD, 0xDE}, 4},
  };
  for (UINTN I = 0; I < std::size(Cases); I++) {
    SCOPED_TRACE("local index " + std::to_string(I));
    UINT32 Token = ConfigDbLocalToken(H, I);
    const Case &C = Cases[I];
    EXPECT_EQ(ConfigDbStorage(Token), C.Storage);
    EXPECT_EQ(PiTypeOf(Token), C.PiType);
    UINTN Size = ConfigDbDatumSize(Token);
    // A pointer token has no fixed datum size. Its current size comes from the size table: the
    // second row holds 3 bytes now, with room for up to 8.
    if (ConfigDbIsPointer(Token)) {
      UINTN Max = 0;
      Size = GetPointerSize(I, &Max, H);
      EXPECT_GE(Max, Size);
    }
    EXPECT_EQ(Size, C.Size);
    const UINT8 *V = ValueOf(Db, I);
    // Multi-byte values are listed low byte first, so the UINT16 0x1234 appears as {0x34, 0x12}.
    EXPECT_EQ(Bytes(V, V + C.Value.size()), C.Value);
  }
  // The zero-valued token lies in the zero fill, beyond the stored bytes.
  EXPECT_GE(ConfigDbOffset(ConfigDbLocalToken(H, 8)), H->Length);

  // HII records: name, GUID, offset, attributes, lock flag.
  HII_VARIABLE_REF Wide = ConfigDbHiiRef(H, ConfigDbLocalToken(H, 7));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(ConfigDbVariableName(H, Wide))), u"Setup");
  EXPECT_EQ(std::memcmp(ConfigDbGuidAt(H, Wide.GuidIndex), &kSetup, 16), 0);
  EXPECT_EQ(Wide.ValueOffset, 0);
  EXPECT_EQ(Wide.WriteAttributes, 3u);
  EXPECT_EQ(Wide.VariableFlags, HII_VARIABLE_FLAG_LOCK);
  HII_VARIABLE_REF Text = ConfigDbHiiRef(H, ConfigDbLocalToken(H, 5));
  // The UINT64 at offset 0 of the same variable takes bytes 0 to 7, so the text begins at 8.
  EXPECT_EQ(Text.ValueOffset, 8);
  EXPECT_EQ(Text.NameOffset, Wide.NameOffset);  // one name for one variable
  EXPECT_EQ(Text.VariableFlags, 0);

  // Ex tokens by (GUID, number); the pairs are the system-wide numbers.
  BOOLEAN Known = FALSE;
  // The result is a token number counted from 1, not an index: local index 9 gives 10. Zero means
  // that no such token exists.
  EXPECT_EQ(ExTokenToNumber(H, &kSpaceA, PCD_EX_DEFAULT_STORE_ID, &Known), 10u);
  EXPECT_TRUE(Known);
  EXPECT_EQ(ExTokenToNumber(H, &kSpaceA, PCD_EX_DEFAULT_STORE_BUFFER, &Known), 11u);
  EXPECT_EQ(ExTokenToNumber(H, &kSpaceB, 0x100, &Known), 12u);
  // Known reports whether the GUID is in the table, separately from whether the pair was found.
  // Here the space is known but has no such number, so the result is 0 with Known TRUE.
  EXPECT_EQ(ExTokenToNumber(H, &kSpaceB, PCD_EX_DEFAULT_STORE_ID, &Known), 0u);
  EXPECT_TRUE(Known);
  EXPECT_EQ(ExTokenToNumber(H, &kSetup, 0x100, &Known), 0u);
  EXPECT_TRUE(Known);  // the variable's GUID is in the table too
  const EFI_GUID Unknown = {1, 2, 3, {4}};
  EXPECT_EQ(ExTokenToNumber(H, &Unknown, 0x100, &Known), 0u);
  EXPECT_FALSE(Known);

  // The table lists the default SKU 0 as well as SKU 2, which has its own record. An unlisted SKU
  // such as 3 is refused.
  EXPECT_TRUE(ConfigDbSkuListed(H, 0));
  EXPECT_TRUE(ConfigDbSkuListed(H, 2));
  EXPECT_FALSE(ConfigDbSkuListed(H, 3));
  // None of the valid lookups above may have tripped an assertion, not even those that found
  // nothing.
  EXPECT_TRUE(Host::Machine::Assertions().empty());
}

// Shows that the base passed to ConfigDbCheck matters: the driver image is accepted after 12 early
// tokens and refused after 0, since its ex map holds system-wide numbers.
TEST_F(ConfigDbImageTest, TheDriverDatabaseNumbersItsTokensAfterTheEarlyOnes) {
  const CHAR8 *Problem = nullptr;
  ASSERT_EQ(ConfigDbCheck(Driver.data(), Driver.size(), ConfigDbForm::Image, 12, &Problem), EFI_SUCCESS) << Problem;
  // Numbered from 1 it would name the early database's tokens.
  EXPECT_EQ(ConfigDbCheck(Driver.data(), Driver.size(), ConfigDbForm::Image, 0, &Problem), EFI_VOLUME_CORRUPTED);
  // The status is shared by other faults, so the message is what proves that the numbering was the
  // cause.
  EXPECT_STREQ(Problem, "an ex-map entry names no ex token of this database");
  const auto *H = reinterpret_cast<const PCD_DATABASE_HEADER *>(Driver.data());
  BOOLEAN Known = FALSE;
  // With 12 tokens before it, number 14 is the driver's local index 1 (14 - 12 - 1), and 15 is
  // index 2.
  EXPECT_EQ(ExTokenToNumber(H, &kSpaceB, 0x200, &Known), 14u);
  EXPECT_EQ(ExTokenToNumber(H, &kSpaceA, PCD_EX_VPD_BASE_ADDRESS, &Known), 15u);
}

// The size table holds a pair of UINT16, maximum then current size, for each pointer token. A
// token's place in it therefore depends on how many pointer tokens precede it, not on its own
// index.
TEST_F(ConfigDbImageTest, SizeTablePairsCountOnlyThePointerTokensBefore) {
  Bytes Db = Live(Early);
  auto *H = reinterpret_cast<PCD_DATABASE_HEADER *>(Db.data());
  // Pointer tokens are local tokens 2, 5, 6 and 11 (indexes 1, 4, 5, 10).
  EXPECT_EQ(SizeTableIndexOf(H, 0), 0u);
  EXPECT_EQ(SizeTableIndexOf(H, 1), 0u);
  // One pointer token, index 1, comes before index 4, so its pair starts at entry 2. Index 10 has
  // three before it and starts at entry 6.
  EXPECT_EQ(SizeTableIndexOf(H, 4), 2u);
  EXPECT_EQ(SizeTableIndexOf(H, 5), 4u);
  EXPECT_EQ(SizeTableIndexOf(H, 10), 6u);

  UINTN Max = 0;
  UINTN Size = 9;
  // A request of 9 against a maximum of 8 fails, reports the maximum through Size and leaves the
  // stored current size at 3.
  EXPECT_FALSE(SetPointerSize(1, &Size, H));
  EXPECT_EQ(Size, 8u);  // clamped to the maximum
  EXPECT_EQ(GetPointerSize(1, &Max, H), 3u);
  Size = 5;
  // A size within the maximum is stored. It changes the current half of the pair, while the
  // maximum stays 8.
  EXPECT_TRUE(SetPointerSize(1, &Size, H));
  EXPECT_EQ(GetPointerSize(1, &Max, H), 5u);
  EXPECT_EQ(Max, 8u);
  // Its neighbour's pair is untouched.
  EXPECT_EQ(GetPointerSize(4, &Max, H), 8u);
  EXPECT_TRUE(Host::Machine::Assertions().empty());

  // Sizes of tokens that are no pointers, or VPD, are refused.
  Size = 1;
  EXPECT_FALSE(SetPointerSize(0, &Size, H));
  EXPECT_EQ(GetPointerSize(0, &Max, H), 0u);
  // Both calls assert, one for the set and one for the get. The count also shows that they
  // returned instead of stopping.
  EXPECT_EQ(Host::Machine::Assertions().size(), 2u);
}

// Applies each SKU to a fresh database and looks at the values a record may change and at two that
// must stay. SKU 1 alters the byte, SKU 2 the word and the string, and SKUs 3 and 0 have no record
// and leave the defaults.
TEST_F(ConfigDbImageTest, SkuDeltasChangeOnlyTheirSkusBytes) {
  struct Case {
    UINT64 Sku;
    EFI_STATUS Status;
    UINT8 Byte;
    UINT16 Word;
    std::u16string Text;
  };
  // 22136 is 0x5678. The two rows with EFI_NOT_FOUND expect exactly the default values, so a
  // failed call must not leave a partial change.
  const Case Cases[] = {
      {1, EFI_SUCCESS, 17, 0x1234, u"one"},
      {2, EFI_SUCCESS, 7, 22136, u"three"},
      {3, EFI_NOT_FOUND, 7, 0x1234, u"one"},
      {0, EFI_NOT_FOUND, 7, 0x1234, u"one"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE("SKU " + std::to_string(C.Sku));
    // A new live copy for each case, since deltas are written in place and would otherwise pile up
    // from one SKU to the next.
    Bytes Db = Live(Early);
    auto *H = reinterpret_cast<PCD_DATABASE_HEADER *>(Db.data());
    // The deltas are read from the image, not from the live database, whose copy was cut before
    // the SKU records.
    EXPECT_EQ(ApplySkuDeltas(H, Db.size(), Early.data(), Early.size(), C.Sku), C.Status);
    EXPECT_EQ(*ValueOf(Db, 0), C.Byte);
    EXPECT_EQ(Get<UINT16>(Db, ValueOf(Db, 3) - Db.data()), C.Word);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(ValueOf(Db, 4))), C.Text);
    UINTN Max = 0;
    // The current size has to follow the text, terminator included: "one" takes 2 * 3 + 2 = 8
    // bytes and "three" takes 12.
    EXPECT_EQ(GetPointerSize(4, &Max, H), 2 * C.Text.size() + 2);
    // Nothing else moved.
    EXPECT_EQ(*ValueOf(Db, 2), 1);
    EXPECT_EQ(Get<UINT32>(Db, ValueOf(Db, 11) - Db.data()), 0xDEADBEEFu);
  }
}

// Builds an image whose only SKU record applies on top of SKU 1 rather than the default, and
// expects it to be skipped. The image is cut at Length first, as the generated record for SKU 2
// would otherwise be found and applied.
TEST_F(ConfigDbImageTest, ARecordAgainstAnotherBaseSkuIsNeverApplied) {
  // A record of SKU 2 with base 1, in front of the generated records.
  Bytes Image(Early.begin(), Early.begin() + Header(Early).Length);
  // SKU records start on 8-byte boundaries, so the stored database is padded: a length of 1001
  // would put the record at 1008.
  Image.resize((Image.size() + 7) & ~size_t{7}, 0);
  size_t At = Image.size();
  // One record with a single delta: SKU at 0, base SKU at 8, record length at 16 and the delta
  // word at 20, 24 bytes in all.
  Image.resize(At + 24, 0);
  Put<UINT64>(Image, At, 2);
  Put<UINT64>(Image, At + 8, 1);
  Put<UINT32>(Image, At + 16, 24);
  // A delta word keeps the database offset in its low 24 bits and the new byte in the top 8. This
  // one would turn the first token's value from 7 into 0x99.
  Put<UINT32>(Image, At + 20, (ConfigDbOffset(Get<UINT32>(Early, Header(Early).TokenTableStart))) | (0x99u << 24));
  // Offset 32 holds the size of the whole image, records included. It has to follow the change, or
  // the record would not be counted in.
  Put<UINT32>(Image, 32, static_cast<UINT32>(Image.size()));
  // The image has to pass the check, so that the refusal below comes from ApplySkuDeltas and not
  // from a malformed record.
  ASSERT_EQ(ConfigDbCheck(Image.data(), Image.size(), ConfigDbForm::Image, 0, nullptr), EFI_SUCCESS);
  Bytes Db = Live(Image);
  auto *H = reinterpret_cast<PCD_DATABASE_HEADER *>(Db.data());
  EXPECT_EQ(ApplySkuDeltas(H, Db.size(), Image.data(), Image.size(), 2), EFI_NOT_FOUND);
  EXPECT_EQ(*ValueOf(Db, 0), 7);
}

TEST_F(ConfigDbImageTest, ADeltaNeverRaisesACurrentSizePastItsMaximum) {
  // SKU 2's record with one more delta: the current size of the first
  // pointer token (maximum 8) to 0xFF.
  Bytes Image = Early;
  // A copy, because the insert below may move the vector's storage and leave a reference dangling.
  const PCD_DATABASE_HEADER H = Header(Image);
  size_t At = (H.Length + 7) & ~size_t{7};
  // Records are walked by their own length, rounded up to 8. The loop has no other end, so it
  // relies on the fixture having a record for SKU 2.
  while (Get<UINT64>(Image, At) != 2) {
    At += (Get<UINT32>(Image, At + 16) + 7) & ~size_t{7};
  }
  UINT32 Length = Get<UINT32>(Image, At + 16);
  // Room for one more delta word directly after the last one of this record. Both the record
  // length and the image size must then grow by the same 4 bytes.
  Image.insert(Image.begin() + At + Length, 4, 0);
  // The first pair's maximum is at SizeTableStart and its current size at +2. Writing 0xFF into
  // the low byte asks for 255 where 8 is allowed.
  Put<UINT32>(Image, At + Length, (H.SizeTableStart + 2) | (0xFFu << 24));
  Put<UINT32>(Image, At + 16, Length + 4);
  Put<UINT32>(Image, 32, static_cast<UINT32>(Image.size()));
  ASSERT_EQ(ConfigDbCheck(Image.data(), Image.size(), ConfigDbForm::Image, 0, nullptr), EFI_SUCCESS);
  Bytes Db = Live(Image);
  auto *D = reinterpret_cast<PCD_DATABASE_HEADER *>(Db.data());
  // The call still succeeds. The excess size is brought down to the maximum instead of failing the
  // whole record.
  ASSERT_EQ(ApplySkuDeltas(D, Db.size(), Image.data(), Image.size(), 2), EFI_SUCCESS);
  UINTN Max = 0;
  EXPECT_EQ(GetPointerSize(1, &Max, D), 8u);
  EXPECT_EQ(Max, 8u);
}

// Covers both forms of TokenNameOf: FALSE gives the full dotted name, TRUE the token space alone.
// Each returned string belongs to the caller and is freed here.
TEST_F(ConfigDbImageTest, NamesComeFromTheNameTableOrNotAtAll) {
  const auto *H = reinterpret_cast<const PCD_DATABASE_HEADER *>(Early.data());
  CHAR8 *Full = TokenNameOf(FALSE, H, 11, Calloc);
  ASSERT_NE(Full, nullptr);
  EXPECT_STREQ(Full, "gSpaceB.ExB");
  std::free(Full);
  CHAR8 *Space = TokenNameOf(TRUE, H, 0, Calloc);
  ASSERT_NE(Space, nullptr);
  EXPECT_STREQ(Space, "gSpaceA");
  std::free(Space);

  Bytes Bare = Load("NoNames-early.bin");
  ASSERT_EQ(ConfigDbCheck(Bare.data(), Bare.size(), ConfigDbForm::Image, 0, nullptr), EFI_SUCCESS);
  const auto *B = reinterpret_cast<const PCD_DATABASE_HEADER *>(Bare.data());
  // A NameTableStart of 0 marks an image built without names. It is still a valid image, and name
  // lookups return NULL for it.
  EXPECT_EQ(B->NameTableStart, 0u);
  EXPECT_EQ(TokenNameOf(FALSE, B, 0, Calloc), nullptr);
  EXPECT_EQ(TokenNameOf(TRUE, B, 0, Calloc), nullptr);
}

// Token words taken apart by hand. Bits 24 to 27 give the datum size, with 0 for a pointer, one
// further bit marks a BOOLEAN, and the top four bits select the storage.
TEST_F(ConfigDbImageTest, PiTypesOfEveryDatumType) {
  EXPECT_EQ(PiTypeOf(0x01000000), EFI_PCD_TYPE_8);
  EXPECT_EQ(PiTypeOf(0x01100010), EFI_PCD_TYPE_BOOL);
  EXPECT_EQ(PiTypeOf(0x02000000), EFI_PCD_TYPE_16);
  EXPECT_EQ(PiTypeOf(0x04000000), EFI_PCD_TYPE_32);
  EXPECT_EQ(PiTypeOf(0x08000000), EFI_PCD_TYPE_64);
  EXPECT_EQ(PiTypeOf(0x10000020), EFI_PCD_TYPE_PTR);
  EXPECT_TRUE(Host::Machine::Assertions().empty());
  // A datum size of 3 is no known type. The call asserts once and returns, which the count on the
  // next line relies on.
  PiTypeOf(0x03000000);
  EXPECT_EQ(Host::Machine::Assertions().size(), 1u);
  // A BOOLEAN at 0x10 and a string token whose slot is at 0x20.
  EXPECT_EQ(ConfigDbOffset(0x01100010), 0x10u);
  EXPECT_EQ(ConfigDbDatumSize(0x01100010), 1u);
  EXPECT_EQ(ConfigDbOffset(0x10000020), 0x20u);
  EXPECT_EQ(ConfigDbStorage(0x10000020), PCD_STORAGE_STRING);
}

// Each mutation of the good early image, and the fault the check names.
TEST_F(ConfigDbImageTest, EveryFaultOfAnImageIsRefusedByTheCheck) {
  // Copied from the good image, so that the mutations compute their offsets from intact values
  // even after they have damaged the header in B.
  const PCD_DATABASE_HEADER H = Header(Early);
  // Offset of the I-th 4-byte token word, so I = 3 gives TokenTableStart + 12.
  auto TokenAt = [&](UINTN I) { return H.TokenTableStart + 4 * I; };
  UINT32 Record = ConfigDbOffset(Get<UINT32>(Early, TokenAt(7)));  // the UINT64 HII token's record
  size_t FirstRecord = (H.Length + 7) & ~size_t{7};
  // One fault: the message ConfigDbCheck must give and the change that causes it. Apply gets the
  // image, the good header, the offset of token Arg's word and a second offset that the loop below
  // chooses. It is a plain function pointer, so the lambdas cannot capture. Arg is 0 where a row
  // leaves it out.
  struct Mutation {
    const char *Expected;
    void (*Apply)(Bytes &, const PCD_DATABASE_HEADER &, size_t, size_t);
    size_t Arg;
  };
  // The numbers passed to Put are byte offsets in the header, so a change of its layout has to be
  // carried into these rows. Limits are hit by one: a zero fill of 0x1000000 - Length + 1 makes
  // the live size 0x1000001.
  const Mutation Cases[] = {
      {"the image is shorter than its header", [](Bytes &B, auto &, size_t, size_t) { B.resize(79); }},
      {"the image has no database signature", [](Bytes &B, auto &, size_t, size_t) { B[3] ^= 1; }},
      {"the image has another format version", [](Bytes &B, auto &, size_t, size_t) { Put<UINT32>(B, 16, 6); }},
      {"the database has a bad length", [](Bytes &B, auto &, size_t, size_t) { Put<UINT32>(B, 20, 79); }},
      {"the database has a bad length",
       [](Bytes &B, auto &, size_t, size_t) { Put<UINT32>(B, 36, 0xFFFFFFF0u); }},
      // One byte more than a 24-bit delta offset reaches.
      {"the database has a bad length",
       [](Bytes &B, auto &H, size_t, size_t) { Put<UINT32>(B, 36, 0x1000000u - H.Length + 1); }},
      {"the image is shorter than it says", [](Bytes &B, auto &, size_t, size_t) { B.resize(B.size() - 1); }},
      {"the image is shorter than it says",
       [](Bytes &B, auto &H, size_t, size_t) { Put<UINT32>(B, 32, H.Length - 1); }},
      {"the token table lies outside the database",
       [](Bytes &B, auto &H, size_t, size_t) { Put<UINT32>(B, 40, H.Length - 4); }},
      {"the ex map lies outside the database", [](Bytes &B, auto &, size_t, size_t) { Put<UINT32>(B, 44, 8); }},
      {"the GUID table lies outside the database",
       [](Bytes &B, auto &H, size_t, size_t) { Put<UINT32>(B, 48, H.Length - 16); }},
      {"the GUID table is not 4-byte aligned",
       [](Bytes &B, auto &H, size_t, size_t) { Put<UINT32>(B, 48, H.GuidTableStart + 2); }},
      {"the string table lies outside the database",
       [](Bytes &B, auto &H, size_t, size_t) { Put<UINT32>(B, 52, H.Length + 1); }},
      {"the size table lies outside the database",
       [](Bytes &B, auto &H, size_t, size_t) { Put<UINT32>(B, 56, H.Length - 8); }},
      {"the SKU table lies outside the database",
       [](Bytes &B, auto &H, size_t, size_t) { Put<UINT64>(B, H.SkuTableStart, 0x2000000000000000ULL); }},
      {"the name table lies outside the database",
       [](Bytes &B, auto &H, size_t, size_t) { Put<UINT32>(B, 64, H.Length - 8); }},
      {"a token's name is not terminated",
       [](Bytes &B, auto &H, size_t, size_t) { Put<UINT32>(B, H.NameTableStart + 4, H.Length - H.StringTableStart); }},
      {"the ex map has more entries than the database has tokens",
       [](Bytes &B, auto &, size_t, size_t) { Put<UINT16>(B, 70, 13); }},
      {"a token has an unknown datum type",
       [](Bytes &B, auto &, size_t T, size_t) { Put<UINT32>(B, T, (Get<UINT32>(B, T) & ~0x0F000000u) | 0x03000000u); },
       0},
      {"a token has an unknown storage kind",
       [](Bytes &B, auto &, size_t T, size_t) { Put<UINT32>(B, T, Get<UINT32>(B, T) | 0x50000000u); }, 0},
      {"a token's offset lies outside the data",
       [](Bytes &B, auto &, size_t T, size_t) { Put<UINT32>(B, T, Get<UINT32>(B, T) | 0x20000000u); }, 0},
      {"a token's offset lies outside the data",
       [](Bytes &B, auto &, size_t T, size_t) { Put<UINT32>(B, T, (Get<UINT32>(B, T) & ~PCD_TOKEN_OFFSET_MASK) | 8); },
       0},
      {"a BOOLEAN token is not one byte",
       [](Bytes &B, auto &, size_t T, size_t) { Put<UINT32>(B, T, Get<UINT32>(B, T) | PCD_DATUM_TYPE_BOOLEAN_BIT); },
       3},
      {"a token's datum lies outside the database",
       [](Bytes &B, auto &H, size_t T, size_t) {
         // Token 3 is a UINT16. Placed on the last live byte, its first byte fits and its second
         // does not.
         Put<UINT32>(B, T, (Get<UINT32>(B, T) & ~PCD_TOKEN_OFFSET_MASK) | (H.Length + H.ZeroFillSize - 1));
       },
       3},
      {"a pointer token's size is above its maximum",
       [](Bytes &B, auto &H, size_t, size_t) { Put<UINT16>(B, H.SizeTableStart + 2, 9); }},
      {"a token's datum lies outside the database",
       [](Bytes &B, auto &H, size_t, size_t) { Put<UINT16>(B, H.SizeTableStart, 0xFFFF); Put<UINT16>(B, H.SizeTableStart + 2, 0); }},
      {"a string token's value lies outside the database",
       [](Bytes &B, auto &, size_t T, size_t) { Put<UINT32>(B, ConfigDbOffset(Get<UINT32>(B, T)), 0x7FFFFFF0u); }, 4},
      {"an HII token's variable name is not terminated",
       [](Bytes &B, auto &H, size_t, size_t R) { Put<UINT32>(B, R, H.Length - H.StringTableStart); }},
      {"an HII token names a GUID the table lacks",
       [](Bytes &B, auto &, size_t, size_t R) { Put<UINT16>(B, R + 8, 9); }},
      {"an HII token's default lies outside the database",
       [](Bytes &B, auto &H, size_t, size_t R) { Put<UINT32>(B, R + 4, H.Length + H.ZeroFillSize - 4); }},
      {"an ex-map entry names no ex token of this database",
       [](Bytes &B, auto &H, size_t, size_t) { Put<UINT16>(B, H.ExMapStart + 4, 9); }},
      {"an ex-map entry names no ex token of this database",
       [](Bytes &B, auto &H, size_t, size_t) { Put<UINT16>(B, H.ExMapStart + 4, 13); }},
      {"an ex-map entry names a GUID the table lacks",
       [](Bytes &B, auto &H, size_t, size_t) { Put<UINT16>(B, H.ExMapStart + 6, H.GuidCount); }},
      {"a SKU record has a bad length", [](Bytes &B, auto &, size_t, size_t At) { Put<UINT32>(B, At + 16, 0); }},
      {"a SKU record has a bad length", [](Bytes &B, auto &, size_t, size_t At) { Put<UINT32>(B, At + 16, 19); }},
      {"a SKU record has a bad length", [](Bytes &B, auto &, size_t, size_t At) { Put<UINT32>(B, At + 16, 26); }},
      {"a SKU record has a bad length",
       [](Bytes &B, auto &, size_t, size_t At) { Put<UINT32>(B, At + 16, 0xFFFFFFF0u); }},
      {"a SKU record is cut short",
       [](Bytes &B, auto &, size_t, size_t) { B.resize(B.size() + 8, 0); Put<UINT32>(B, 32, B.size()); }},
      {"a SKU delta lies outside the database",
       [](Bytes &B, auto &H, size_t, size_t At) { Put<UINT32>(B, At + 20, H.Length + H.ZeroFillSize); }},
      // Writes that would undo the check: a datum or a delta on the tables.
      {"a token's value lies on the database's own tables",
       [](Bytes &B, auto &H, size_t T, size_t) {
         // Puts the first token's value on the second token's word, where setting the value would
         // rewrite that token's description.
         Put<UINT32>(B, T, (Get<UINT32>(B, T) & ~PCD_TOKEN_OFFSET_MASK) | (H.TokenTableStart + 4));
       },
       0},
      {"a token's value lies on the database's own tables",
       [](Bytes &B, auto &H, size_t, size_t R) { Put<UINT32>(B, R + 4, H.ExMapStart); }},
      // A set of Byte would raise Blob's current size past its maximum.
      {"a token's value lies on the database's own tables",
       [](Bytes &B, auto &H, size_t T, size_t) {
         Put<UINT32>(B, T, (Get<UINT32>(B, T) & ~PCD_TOKEN_OFFSET_MASK) | (H.SizeTableStart + 2));
       },
       0},
      {"a SKU delta lies on the database's own tables",
       [](Bytes &B, auto &H, size_t, size_t At) { Put<UINT32>(B, At + 20, H.TokenTableStart | (0xFFu << 24)); }},
      {"a SKU delta lies on the database's own tables",
       [](Bytes &B, auto &H, size_t, size_t At) { Put<UINT32>(B, At + 20, H.SizeTableStart + 1); }},
  };
  for (const Mutation &M : Cases) {
    SCOPED_TRACE(M.Expected);
    // Each fault is planted in a fresh copy, so a case cannot be refused for the damage of an
    // earlier one.
    Bytes B = Early;
    size_t Arg = M.Arg;
    // The second offset is picked from the words of the message: the HII record for HII faults and
    // for "value lies on" rows with Arg 0, the first SKU record for SKU faults. Rewording a
    // message can therefore send a mutation to the wrong place.
    if (std::string(M.Expected).find("HII") != std::string::npos || (M.Arg == 0 && std::string(M.Expected).find("value lies on") != std::string::npos)) {
      Arg = Record;
    } else if (std::string(M.Expected).find("SKU record") != std::string::npos ||
               std::string(M.Expected).find("SKU delta") != std::string::npos) {
      Arg = FirstRecord;
    }
    // The token offset comes from M.Arg, not from the Arg changed above, so a row can use either
    // its token or the record.
    M.Apply(B, H, TokenAt(M.Arg), Arg);
    const CHAR8 *Problem = nullptr;
    EXPECT_EQ(ConfigDbCheck(B.data(), B.size(), ConfigDbForm::Image, 0, &Problem), EFI_VOLUME_CORRUPTED);
    // Every row gives the same status. Only the exact message shows that the intended rule refused
    // the image and not an earlier one.
    EXPECT_STREQ(Problem, M.Expected);
  }
  // A live database without its zero fill is short.
  Bytes Db = Live(Early);
  EXPECT_EQ(ConfigDbCheck(Db.data(), Db.size() - 1, ConfigDbForm::Database, 0, nullptr), EFI_VOLUME_CORRUPTED);
}

// Pins the token numbers and types of the real platform registry. Adding or reordering tokens can
// shift numbers, and readers that use a bare number would then get another token's value.
TEST_F(ConfigDbImageTest, PlatformRegistryGivesTheNumbersOthersRelyOn) {
  Bytes E = Load("Platform-early.bin");
  Bytes D = Load("Platform-driver.bin");
  ASSERT_EQ(ConfigDbCheck(E.data(), E.size(), ConfigDbForm::Image, 0, nullptr), EFI_SUCCESS);
  // The driver's numbers continue after the early tokens, so the generated early count is the base
  // here.
  ASSERT_EQ(ConfigDbCheck(D.data(), D.size(), ConfigDbForm::Image, CONFIG_DB_EARLY_TOKEN_COUNT, nullptr),
            EFI_SUCCESS);
  const auto *EH = reinterpret_cast<const PCD_DATABASE_HEADER *>(E.data());
  const auto *DH = reinterpret_cast<const PCD_DATABASE_HEADER *>(D.data());
  EXPECT_EQ(EH->LocalTokenCount, CONFIG_DB_EARLY_TOKEN_COUNT);
  EXPECT_EQ(DH->LocalTokenCount, CONFIG_DB_DRIVER_TOKEN_COUNT);
  // The numbers of tokens that other modules read by number alone.
  struct Case {
    UINTN Number;
    const char *Name;
    UINT32 PiType;
  };
  // Most rows spell out the number instead of using the generated constant, which would move along
  // with a shift and hide it.
  const Case Cases[] = {
      {PCD_TOKEN_PcdBootCpuCount, "PcdBootCpuCount", EFI_PCD_TYPE_32},
      {PCD_TOKEN_PcdMaxCpuCount, "PcdMaxCpuCount", EFI_PCD_TYPE_32},
      {10, "PcdHostBridgeDevId", EFI_PCD_TYPE_16},
      {16, "PcdPci64Size", EFI_PCD_TYPE_64},
      {26, "PcdSetupModeHorizontalPixelsCount", EFI_PCD_TYPE_32},
      {27, "PcdSetupModeVerticalPixelsCount", EFI_PCD_TYPE_32},
      {30, "PcdTestKeyWarn", EFI_PCD_TYPE_BOOL},
      {31, "PcdModeInUseHorizontalPixels", EFI_PCD_TYPE_32},
      {32, "PcdModeInUseVerticalPixels", EFI_PCD_TYPE_32},
      {33, "PcdBootMenuWaitSeconds", EFI_PCD_TYPE_16},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Token numbers run through both databases from 1. Up to the early count they belong to the
    // early one, and the rest to the driver's.
    const bool InEarly = C.Number <= EH->LocalTokenCount;
    const auto *H = InEarly ? EH : DH;
    // Turns the number into a zero-based index. The first number past the early count becomes
    // driver index 0.
    UINTN Local = InEarly ? C.Number - 1 : C.Number - EH->LocalTokenCount - 1;
    // Plain: reachable by number alone.
    ASSERT_LT(Local, static_cast<UINTN>(H->LocalTokenCount - H->ExMapCount));
    CHAR8 *Name = TokenNameOf(FALSE, H, Local, Calloc);
    ASSERT_NE(Name, nullptr);
    EXPECT_EQ(std::string(Name), std::string("gEfiTesselModulePkgTokenSpaceGuid.") + C.Name);
    std::free(Name);
    EXPECT_EQ(PiTypeOf(ConfigDbLocalToken(H, Local)), C.PiType);
  }
  EXPECT_EQ(PCD_TOKEN_PcdHostBridgeDevId, 10u);
  EXPECT_EQ(PCD_TOKEN_PcdBootMenuWaitSeconds, 33u);
  // The ex tokens the services read themselves.
  BOOLEAN Known = FALSE;
  // Only presence matters for these. They are looked up by GUID and ex number, so their token
  // numbers may move.
  EXPECT_NE(ExTokenToNumber(EH, &kSpaceA, PCD_EX_DEFAULT_STORE_ID, &Known), 0u);
  EXPECT_NE(ExTokenToNumber(EH, &kSpaceA, PCD_EX_DEFAULT_STORE_BUFFER, &Known), 0u);
  EXPECT_NE(ExTokenToNumber(EH, &kSpaceA, PCD_EX_VPD_BASE_ADDRESS, &Known), 0u);
  // The early database fits its HOB.
  EXPECT_LE(ConfigDbSize(EH), 0xFFE0u);
  // At 64 bytes per token, this bound admits at most 1023 early tokens.
  EXPECT_LE(EH->LocalTokenCount * 64u, 0xFFE0u);
}

}  // namespace
