// The variables file parser over one known-good file and its mutations.
#include "VariableFile.h"

#include <Guid/Guids.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

namespace {

using Host::Runtime::StoredVariable;
using Host::Runtime::VariableFileCrc32;
using Host::Runtime::VariableFileEncode;
using Host::Runtime::VariableFileParse;

// The fewest attributes a stored record may have. The damage cases below show that dropping either
// one gets the file refused.
constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
// The header is 8 bytes of signature, the version at offset 8 and the record count at offset 12.
constexpr size_t kFirstRecord = 16;
// 16 + 28 + 6 + 3 = 53. The 28 fixed bytes are the GUID (16), the attributes, the name size and
// the data size (4 each). Name and data follow with no padding, so the second record starts at an
// odd offset.
constexpr size_t kSecondRecord = kFirstRecord + 28 + 6 + 3;  // "AB" and "xyz"

// The damage cases write at fixed offsets into the first record, so a change to its name or data
// means changing kSecondRecord and those offsets too.
std::vector<StoredVariable> Fixture() {
  EFI_GUID A = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
  EFI_GUID B = {0xCCCCCCCC, 0xDDDD, 0xEEEE, {0xFF, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
  return {
      {u"AB", A, kNvBs, {'x', 'y', 'z'}},
      {u"Boot0001", B, kNvBs | EFI_VARIABLE_RUNTIME_ACCESS, {1}},
  };
}

// Overwrites four bytes in place, lowest byte first, and does not grow the vector, so Offset + 4
// must lie within it. 0x10000000 is written as 00 00 00 10.
void PutLe32(std::vector<UINT8> &Bytes, size_t Offset, UINT32 Value) {
  for (int I = 0; I < 4; I++) {
    Bytes[Offset + I] = (UINT8)(Value >> (8 * I));
  }
}

// Recomputes the trailing CRC, so a mutation is seen by the check it aims at.
void Reseal(std::vector<UINT8> &Bytes) {
  // The CRC covers everything before its own four bytes. Bytes must hold at least four, or the
  // unsigned subtraction wraps.
  PutLe32(Bytes, Bytes.size() - 4, VariableFileCrc32(Bytes.data(), Bytes.size() - 4));
}

// Turns a parse into one string, "accepted" or the parser's message, so a test can compare either
// outcome the same way.
std::string ParseProblem(const std::vector<UINT8> &Bytes) {
  std::vector<StoredVariable> Out;
  std::string Problem;
  if (VariableFileParse(Bytes.data(), Bytes.size(), Out, Problem)) {
    return "accepted";
  }
  // A refused file must hand out no records, not even the good ones read before the fault.
  EXPECT_TRUE(Out.empty());
  return Problem;
}

TEST(RuntimeVariableFile, EncodesTheDocumentedLayoutAndReadsItBack) {
  std::vector<UINT8> Bytes = VariableFileEncode(Fixture());
  // 53 + 28 + 18 + 1 + 4 = 104: "Boot0001" with its terminator is nine characters of two bytes,
  // then one byte of data and the CRC.
  ASSERT_EQ(Bytes.size(), kSecondRecord + 28 + 18 + 1 + 4);
  EXPECT_EQ(std::memcmp(Bytes.data(), Host::Runtime::kVariableFileMagic, 8), 0);
  EXPECT_EQ(Bytes[8], 1);     // version
  EXPECT_EQ(Bytes[12], 2);    // record count
  EXPECT_EQ(Bytes[kFirstRecord], 0x11);
  EXPECT_EQ(Bytes[kFirstRecord + 20], 6);  // name size of "AB" with its terminator
  EXPECT_EQ(Bytes[kFirstRecord + 28], 'A');

  std::vector<StoredVariable> Out;
  std::string Problem;
  ASSERT_TRUE(VariableFileParse(Bytes.data(), Bytes.size(), Out, Problem)) << Problem;
  ASSERT_EQ(Out.size(), 2u);
  EXPECT_EQ(Out[1].Name, u"Boot0001");
  EXPECT_EQ(Out[1].Guid, Fixture()[1].Guid);
  EXPECT_EQ(Out[1].Attributes, Fixture()[1].Attributes);
  EXPECT_EQ(Out[0].Data, Fixture()[0].Data);
  // Encoding what was read must give the same bytes, which also covers the fields not compared one
  // by one above.
  EXPECT_EQ(VariableFileEncode(Out), Bytes);

  // A store with no variables is still a whole file: the 16-byte header and the CRC.
  std::vector<UINT8> Empty = VariableFileEncode({});
  EXPECT_EQ(ParseProblem(Empty), "accepted");
}

// The committed seeds were written by a separate encoder; the good ones must
// read as the stores they were made from.
TEST(RuntimeVariableFile, ReadsFilesWrittenByAnotherEncoder) {
  // If the seed cannot be opened, Bytes stays empty and the parser refuses it, so a missing seed
  // fails the test.
  std::ifstream In(std::string(TESSEL_VARS_CORPUS) + "/two-records", std::ios::binary);
  std::vector<UINT8> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  std::vector<StoredVariable> Out;
  std::string Problem;
  ASSERT_TRUE(VariableFileParse(Bytes.data(), Bytes.size(), Out, Problem)) << Problem;
  ASSERT_EQ(Out.size(), 2u);
  EXPECT_EQ(Out[0].Name, u"BootOrder");
  EXPECT_EQ(Out[0].Guid, gEfiGlobalVariableGuid);
  EXPECT_EQ(Out[0].Attributes, kNvBs | EFI_VARIABLE_RUNTIME_ACCESS);
  EXPECT_EQ(Out[1].Data, (std::vector<UINT8>{'e', 'n', 'g'}));
}

TEST(RuntimeVariableFile, CrcIsTheIeeeOne) {
  const char *Check = "123456789";
  // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits, so files can be
  // checked with ordinary CRC tools.
  EXPECT_EQ(VariableFileCrc32((const UINT8 *)Check, 9), 0xCBF43926u);
}

TEST(RuntimeVariableFile, EveryTruncationIsRefused) {
  std::vector<UINT8> Bytes = VariableFileEncode(Fixture());
  // Runs from the empty file up to one byte short of the whole one.
  for (size_t Size = 0; Size < Bytes.size(); Size++) {
    std::vector<UINT8> Cut(Bytes.begin(), Bytes.begin() + Size);
    EXPECT_NE(ParseProblem(Cut), "accepted") << Size;
    // Resealed, the cut is still caught by the record checks.
    if (Size >= 20) {
      // 20 bytes are the header and a CRC, the least that leaves the header whole when the last
      // four bytes are overwritten. The count still says two records, which the cut cannot hold.
      Reseal(Cut);
      EXPECT_NE(ParseProblem(Cut), "accepted") << Size;
    }
  }
}

TEST(RuntimeVariableFile, EachDamageIsNamed) {
  struct Case {
    const char *Name;
    std::function<void(std::vector<UINT8> &)> Damage;
    bool Reseal;
    const char *Expected;
  };
  // Expected is a part of the message, so each row pins down which check refused the file. With a
  // count of 1 the second record is left over; with 3 just the CRC remains where a third should
  // start. A data size of 0xFFFFFFF0 added to offset 50 would wrap to 34 in 32 bits and seem to
  // fit.
  const Case Cases[] = {
      {"magic", [](auto &B) { B[1] = 'X'; }, true, "signature"},
      {"version", [](auto &B) { B[8] = 2; }, true, "version 2"},
      {"crc", [](auto &B) { B[kFirstRecord + 28 + 6] ^= 1; }, false, "CRC"},
      {"count too large for the size", [](auto &B) { PutLe32(B, 12, 0x10000000); }, true,
       "does not fit"},
      {"count one short: bytes left over", [](auto &B) { PutLe32(B, 12, 1); }, true, "follow"},
      {"count one more", [](auto &B) { PutLe32(B, 12, 3); }, true, "cut short"},
      {"volatile record", [](auto &B) { B[kFirstRecord + 16] = EFI_VARIABLE_BOOTSERVICE_ACCESS; },
       true, "attributes"},
      // A stored variable is one the boot services can see.
      {"non-volatile alone", [](auto &B) { B[kFirstRecord + 16] = EFI_VARIABLE_NON_VOLATILE; }, true,
       "attributes"},
      {"non-volatile runtime without boot-service access",
       [](auto &B) { B[kFirstRecord + 16] = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS; }, true,
       "attributes"},
      {"unknown attribute", [](auto &B) { B[kFirstRecord + 17] = 0x01; }, true, "attributes"},
      {"odd name size", [](auto &B) { PutLe32(B, kFirstRecord + 20, 5); }, true, "name size"},
      {"empty name", [](auto &B) { PutLe32(B, kFirstRecord + 20, 2); }, true, "name size"},
      {"no data", [](auto &B) { PutLe32(B, kFirstRecord + 24, 0); }, true, "no data"},
      {"data past the end", [](auto &B) { PutLe32(B, kFirstRecord + 24, 0xFFFFFFF0); }, true,
       "past the end"},
      {"unterminated name", [](auto &B) { B[kFirstRecord + 28 + 4] = 'C'; }, true, "terminated"},
      {"NUL inside the name", [](auto &B) { B[kFirstRecord + 28 + 2] = 0; }, true, "terminated"},
      {"repeated variable",
       [](auto &B) {
         // The second record takes the first one's GUID and name: same
         // length of name, so the layout stays the same.
         std::vector<UINT8> Again = VariableFileEncode({Fixture()[0], Fixture()[0]});
         // The encoder writes both copies without objecting, so it is the parser that has to catch
         // the repeat.
         B = Again;
       },
       true, "repeats"},
  };
  for (const Case &C : Cases) {
    // Encoded afresh for each row, so damages do not add up.
    std::vector<UINT8> Bytes = VariableFileEncode(Fixture());
    C.Damage(Bytes);
    // The CRC row stays unsealed, as a new CRC would turn its changed data byte into a valid file.
    if (C.Reseal) {
      Reseal(Bytes);
    }
    std::string Problem = ParseProblem(Bytes);
    // A file wrongly taken gives "accepted", which contains none of the expected words, so it
    // fails here as well.
    EXPECT_NE(Problem.find(C.Expected), std::string::npos) << C.Name << ": " << Problem;
  }
}

}  // namespace
