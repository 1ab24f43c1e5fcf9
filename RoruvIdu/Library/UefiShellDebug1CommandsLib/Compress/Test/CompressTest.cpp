// The encoder on its own: outputs worked out by hand from the format for a
// few tiny sources, the size protocol, and the failure paths. Round trips
// through an independent decoder live with the host decompress protocol's
// tests (CompressRoundTripTest.cpp).
#include <Compress.h>

#include <LibraryTest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

class CompressTest : public LibraryTest {};

std::vector<uint8_t> Compressed(const std::vector<uint8_t> &Source) {
  UINT64 Size = 0;
  EFI_STATUS Status = CompressBuffer(Source.data(), Source.size(), nullptr, &Size);
  EXPECT_EQ(Status, EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> Out(Size);
  UINT64 Given = Size;
  EXPECT_EQ(CompressBuffer(Source.data(), Source.size(), Out.data(), &Given), EFI_SUCCESS);
  EXPECT_EQ(Given, Size);
  return Out;
}

// Each vector was worked out bit by bit from the block layout: the token
// count, the code-length codes, the character/length lengths with their
// zero runs, the position code, the tokens, seven padding bits, and the
// final zero byte.
struct Vector {
  const char *Name;
  std::vector<uint8_t> Source;
  std::vector<uint8_t> Expected;
};

TEST_F(CompressTest, TinySourcesGiveTheBitsTheFormatDefines) {
  const Vector Vectors[] = {
      // No tokens: one-symbol codes whose fields are all 0.
      {"empty", {}, {0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // Three literals of a one-symbol code (length 0: no token bits).
      {"three equal bytes",
       {0x41, 0x41, 0x41},
       {0x08, 0, 0, 0, 0x03, 0, 0, 0, 0x00, 0x03, 0x00, 0x00, 0x04, 0x10, 0x00, 0x00}},
      // A literal, then a match of 3 at distance 1 (symbol 256, position
      // value 0 of a one-symbol position code, no extra bits).
      {"four equal bytes",
       {0x41, 0x41, 0x41, 0x41},
       {0x0B, 0, 0, 0, 0x04, 0, 0, 0, 0x00, 0x02, 0x20, 0x04, 0x30, 0x10, 0xB6, 0x55, 0x40, 0x10, 0x00}},
  };
  for (const Vector &V : Vectors) {
    SCOPED_TRACE(V.Name);
    EXPECT_EQ(Compressed(V.Source), V.Expected);
  }
}

TEST_F(CompressTest, HeaderCountsTheStreamAndTheSource) {
  // Runs, text and noise across a window turn (8192) and past the token
  // buffer's first block.
  std::vector<uint8_t> Source(70000);
  uint32_t Seed = 1;
  for (size_t I = 0; I < Source.size(); I++) {
    Seed = Seed * 1103515245u + 12345u;
    Source[I] = I < 20000 ? 'x' : I < 40000 ? static_cast<uint8_t>("the quick brown fox "[I % 20]) : Seed >> 24;
  }
  std::vector<uint8_t> Out = Compressed(Source);
  ASSERT_GE(Out.size(), 9u);
  uint32_t CompSize = Out[0] | Out[1] << 8 | Out[2] << 16 | uint32_t(Out[3]) << 24;
  uint32_t OrigSize = Out[4] | Out[5] << 8 | Out[6] << 16 | uint32_t(Out[7]) << 24;
  EXPECT_EQ(CompSize, Out.size() - 8);
  EXPECT_EQ(OrigSize, Source.size());
  EXPECT_EQ(Out.back(), 0);
  // The same source gives the same bytes on every run.
  EXPECT_EQ(Compressed(Source), Out);
}

TEST_F(CompressTest, ShortDestinationGetsThePrefixAndTheWholeSize) {
  std::vector<uint8_t> Source(5000);
  for (size_t I = 0; I < Source.size(); I++) {
    Source[I] = static_cast<uint8_t>(I * 7 % 251);
  }
  std::vector<uint8_t> Whole = Compressed(Source);
  for (size_t Room : {Whole.size() - 1, size_t(9), size_t(5), size_t(1)}) {
    SCOPED_TRACE(Room);
    std::vector<uint8_t> Out(Whole.size() + 4, 0xEE);
    UINT64 Size = Room;
    EXPECT_EQ(CompressBuffer(Source.data(), Source.size(), Out.data(), &Size), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Size, Whole.size());
    EXPECT_TRUE(std::equal(Out.begin(), Out.begin() + Room, Whole.begin()));
    // Nothing beyond the room given is touched.
    for (size_t I = Room; I < Out.size(); I++) {
      ASSERT_EQ(Out[I], 0xEE) << I;
    }
  }
}

TEST_F(CompressTest, SourcesTooLargeForTheHeaderAreRefusedUnread) {
  // Never read: the size alone decides.
  const uint8_t *Far = reinterpret_cast<const uint8_t *>(uintptr_t(0x1000));
  uint8_t Out[16] = {};
  UINT64 Size = sizeof(Out);
  EXPECT_EQ(CompressBuffer(Far, 0x100000000ULL, Out, &Size), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Size, sizeof(Out));
  EXPECT_EQ(Out[0], 0);
}

TEST_F(CompressTest, MissingBuffersAreInvalid) {
  uint8_t Byte = 0;
  UINT64 Size = 4;
  EXPECT_EQ(CompressBuffer(&Byte, 1, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CompressBuffer(nullptr, 1, &Byte, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CompressBuffer(&Byte, 1, nullptr, &Size), EFI_INVALID_PARAMETER);
}

TEST_F(CompressTest, WorkBufferFailureStoresNothingAndLeaksNothing) {
  std::vector<uint8_t> Source(3000, 'a');
  // The text, the four node tables, the three link tables, the token
  // buffer's first size: each one failing in turn.
  for (UINT64 Nth = 1; Nth <= 7; Nth++) {
    SCOPED_TRACE(Nth);
    std::vector<uint8_t> Out(64, 0xEE);
    UINT64 Size = Out.size();
    Host::Memory::FailAllocation(Nth);
    EXPECT_EQ(CompressBuffer(Source.data(), Source.size(), Out.data(), &Size), EFI_OUT_OF_RESOURCES);
    Host::Memory::FailAllocation(0);
    EXPECT_EQ(Size, Out.size());
    EXPECT_EQ(Out, std::vector<uint8_t>(64, 0xEE));
  }
}

TEST_F(CompressTest, SmallerTokenBufferStillCodesTheWholeSource) {
  // Enough tokens to fill more than one block of the smaller buffer.
  std::vector<uint8_t> Source(60000);
  uint32_t Seed = 7;
  for (auto &B : Source) {
    Seed = Seed * 1664525u + 1013904223u;
    B = static_cast<uint8_t>('a' + (Seed >> 28));
  }
  std::vector<uint8_t> Normal = Compressed(Source);
  UINT64 Size = Normal.size() * 2;
  std::vector<uint8_t> Out(Size);
  // The eighth allocation is the token buffer at its full size.
  Host::Memory::FailAllocation(8);
  EXPECT_EQ(CompressBuffer(Source.data(), Source.size(), Out.data(), &Size), EFI_SUCCESS);
  Host::Memory::FailAllocation(0);
  Out.resize(Size);
  // Shorter blocks each carry their own codes: a different stream of the
  // same source.
  EXPECT_NE(Out, Normal);
  EXPECT_EQ(Out[4] | Out[5] << 8 | Out[6] << 16, 60000);
}

}  // namespace
