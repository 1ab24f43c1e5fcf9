// The decompress protocol: streams made by the test writer expand to their
// tokens, across block boundaries and at the limits of every field, and each
// kind of damage to a good stream is refused without touching memory past
// the buffers (the sanitizers watch every read and write).
#include "StreamWriter.h"

#include <Host/Decompress.h>
#include <Host/Platform.h>
#include <Host/Services.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace DecompressTest;
namespace Decompress = Host::Decompress;

// Expands Source through the decoder into a buffer of exactly the size that
// GetInfo gives, with a scratch buffer of exactly its size.
EFI_STATUS Expand(const std::vector<uint8_t> &Source, std::vector<uint8_t> &Out) {
  UINT32 Size = 0;
  UINT32 Scratch = 0;
  EFI_STATUS Status =
      Decompress::GetInfo(Source.data(), static_cast<UINT32>(Source.size()), Size, Scratch);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Out.assign(Size, 0);
  std::vector<uint8_t> Work(Scratch, 0);
  return Decompress::Decode(Source.data(), static_cast<UINT32>(Source.size()),
                            Size == 0 ? nullptr : Out.data(), Size, Work.data(), Scratch);
}

std::vector<uint8_t> Bytes(const std::vector<Token> &Tokens) { return DecompressTest::Expand(Tokens); }

std::vector<Token> Literals(const std::string &Text) {
  std::vector<Token> Tokens;
  for (char Each : Text) {
    Tokens.push_back(Literal(static_cast<uint8_t>(Each)));
  }
  return Tokens;
}

// Literals of a pseudo-random byte sequence, so no two streams agree by luck.
std::vector<Token> NoiseLiterals(size_t Count, uint32_t Seed) {
  std::vector<Token> Tokens;
  for (size_t Index = 0; Index < Count; Index++) {
    Seed = Seed * 1103515245 + 12345;
    Tokens.push_back(Literal(static_cast<uint8_t>(Seed >> 16)));
  }
  return Tokens;
}

TEST(DecompressStreams, EmptySourceIsSixteenBytes) {
  // What the firmware's compressor makes of nothing: a block with no tokens
  // and one-symbol codes, its padding and the final zero byte.
  const std::vector<uint8_t> Empty = {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Compose({{{}, BlockCodes{}}}), Empty) << "the writer ends streams as the compressor does";
  UINT32 Size = 1;
  UINT32 Scratch = 0;
  ASSERT_EQ(Decompress::GetInfo(Empty.data(), 16, Size, Scratch), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u);
  EXPECT_GT(Scratch, 0u);
  std::vector<uint8_t> Work(Scratch);
  EXPECT_EQ(Decompress::Decode(Empty.data(), 16, nullptr, 0, Work.data(), Scratch), EFI_SUCCESS);
}

TEST(DecompressStreams, FourEqualBytesAsTheCompressorCodesThem) {
  // Worked out by hand from the format, not by the test writer: a literal
  // and a match of 3 at distance 1, with one-bit codes for both symbols, an
  // extra code of two one-bit symbols that gives the lengths (zero runs of
  // 97 and 158 among them), and a one-symbol position code.
  const std::vector<uint8_t> Source = {0x0B, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x02,
                                       0x20, 0x04, 0x30, 0x11, 0x36, 0x45, 0x40, 0x10, 0x00};
  std::vector<uint8_t> Out;
  ASSERT_EQ(Expand(Source, Out), EFI_SUCCESS);
  EXPECT_EQ(std::string(Out.begin(), Out.end()), "aaaa");
}

TEST(DecompressStreams, RoundTrips) {
  std::vector<Token> Runs = {Literal('a'), Match(3, 1), Literal('b'), Match(256, 2), Match(3, 259)};
  // Every position symbol: distances 1, 2, 3-4, ..., 4097-8192.
  std::vector<Token> Far = NoiseLiterals(8192, 7);
  for (uint32_t Distance : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 16u, 17u, 255u, 256u, 257u, 4096u, 4097u,
                            6000u, 8191u, 8192u}) {
    Far.push_back(Match(4, Distance));
  }
  BlockCodes OneMatchLength;  // one-symbol codes that take no bits per token
  OneMatchLength.CharSingle = 256 + 253;
  OneMatchLength.PositionSingle = 1;  // distance 2
  // Lengths 1 to 16 in the character code, and 1 to 13 in the position
  // code, where lengths of 7 and more are written in unary.
  BlockCodes LongCodes;
  LongCodes.Char.assign(510, 0);
  for (int Symbol = 0; Symbol < 15; Symbol++) {
    LongCodes.Char[Symbol] = static_cast<uint8_t>(Symbol + 1);
  }
  LongCodes.Char[15] = LongCodes.Char[256] = 16;
  LongCodes.Position.assign(14, 13);
  for (int Symbol = 0; Symbol < 13; Symbol++) {
    LongCodes.Position[Symbol] = static_cast<uint8_t>(Symbol + 1);
  }
  std::vector<Token> Deep;
  for (int Index = 0; Index < 5000; Index++) {
    Deep.push_back(Literal(static_cast<uint8_t>(Index * 7 % 16)));
  }
  for (uint32_t Distance : {1u, 2u, 3u, 5u, 9u, 17u, 33u, 65u, 129u, 257u, 513u, 1025u, 2049u, 4097u}) {
    Deep.push_back(Match(3, Distance));
  }
  // Zero runs of every coded size between the lengths: 1, 2, 3, 18, 19, 20.
  BlockCodes Gappy = LiteralCodes();
  Gappy.Position = FullCodes().Position;
  for (int Symbol : {1, 3, 4, 6, 7, 8}) {
    Gappy.Char[Symbol] = 0;
  }
  for (int Symbol = 30; Symbol < 30 + 18; Symbol++) {
    Gappy.Char[Symbol] = 0;
  }
  for (int Symbol = 70; Symbol < 70 + 19; Symbol++) {
    Gappy.Char[Symbol] = 0;
  }
  for (int Symbol = 120; Symbol < 120 + 20; Symbol++) {
    Gappy.Char[Symbol] = 0;
  }
  for (int Symbol = 256; Symbol < 256 + 126; Symbol++) {
    Gappy.Char[Symbol] = 9;  // the 63 bytes' room, taken by match lengths 3-128
  }
  uint32_t Space = 0;
  for (uint8_t Length : Gappy.Char) {
    Space += Length == 0 ? 0 : 1u << (16 - Length);
  }
  ASSERT_EQ(Space, 65536u) << "the gappy fixture must be a complete code";

  struct Case {
    const char *Name;
    std::vector<Block> Blocks;
  };
  const std::vector<Case> Cases = {
      {"literals only", {{Literals("Hello, world"), LiteralCodes()}}},
      {"overlapping matches", {{Runs, FullCodes()}}},
      {"every position symbol", {{Far, FullCodes()}}},
      {"one-symbol codes",
       {{{Literal('x'), Literal('y')}, FullCodes()}, {{Match(256, 2), Match(256, 2)}, OneMatchLength}}},
      {"codes 1 to 16 bits long", {{Deep, LongCodes}}},
      {"zero runs between lengths",
       {{{Literal(0), Literal(2), Literal(5), Literal(29), Literal(255), Match(3, 1), Match(128, 4)},
         Gappy}}},
      {"a match reaching into the block before",
       {{Literals("abcdef"), LiteralCodes()}, {{Match(6, 6), Literal('g')}, FullCodes()}}},
      {"empty blocks between others",
       {{Literals("ab"), LiteralCodes()}, {{}, FullCodes()}, {{}, BlockCodes{}}, {Literals("c"), FullCodes()}}},
  };
  for (const Case &C : Cases) {
    std::vector<Token> All;
    for (const Block &Each : C.Blocks) {
      All.insert(All.end(), Each.Tokens.begin(), Each.Tokens.end());
    }
    std::vector<uint8_t> Out;
    EXPECT_EQ(Expand(Compose(C.Blocks), Out), EFI_SUCCESS) << C.Name;
    EXPECT_EQ(Out, Bytes(All)) << C.Name;
  }
}

TEST(DecompressStreams, LargeOutputOverManyFullBlocks) {
  // Blocks of the most tokens a count can say, literals and long matches
  // mixed: 40 MB from a few hundred kilobytes.
  std::vector<Block> Blocks;
  std::vector<Token> All;
  for (uint32_t Round = 0; Round < 3; Round++) {
    std::vector<Token> Tokens = NoiseLiterals(300, Round);
    while (Tokens.size() < 65535) {
      Tokens.push_back(Match(256, 1 + (Tokens.size() * 37) % 300));
    }
    All.insert(All.end(), Tokens.begin(), Tokens.end());
    Blocks.push_back({Tokens, FullCodes()});
  }
  std::vector<uint8_t> Out;
  ASSERT_EQ(Expand(Compose(Blocks), Out), EFI_SUCCESS);
  EXPECT_EQ(Out.size(), Bytes(All).size());
  EXPECT_TRUE(Out == Bytes(All));
}

// One good stream to damage: two blocks, matches and literals, codes
// written in every way the format has.
struct Fixture {
  std::vector<Block> Blocks = {
      {{Literal('a'), Literal('b'), Match(5, 2), Literal('c')}, FullCodes()},
      {{Match(3, 8), Literal('d')}, LiteralCodesWithMatch()},
  };
  static BlockCodes LiteralCodesWithMatch() {
    BlockCodes Codes = LiteralCodes();
    Codes.Char[255] = 9;
    Codes.Char[256] = 9;  // length 3
    Codes.PositionSingle = 3;  // distances 5-8
    return Codes;
  }
};

std::vector<uint8_t> Header(uint32_t Compressed, uint32_t Original) {
  std::vector<uint8_t> Out;
  PutLe32(Out, Compressed);
  PutLe32(Out, Original);
  return Out;
}

TEST(DecompressStreams, EveryStreamEndBeforeTheLastBitIsRefused) {
  Fixture F;
  BitWriter Bits;
  for (const Block &Each : F.Blocks) {
    PutBlock(Bits, Each.Tokens, Each.Codes);
  }
  const uint64_t Needed = (Bits.Bits() + 7) / 8;
  const std::vector<uint8_t> Good = Compose(F.Blocks);
  const uint32_t Original = static_cast<uint32_t>(Good[4]);
  for (uint64_t Cut = 0; Cut + 8 <= Good.size(); Cut++) {
    std::vector<uint8_t> Short = WithHeader(
        std::vector<uint8_t>(Good.begin() + 8, Good.begin() + 8 + static_cast<long>(Cut)), Original);
    std::vector<uint8_t> Out;
    EXPECT_EQ(Expand(Short, Out), Cut < Needed ? EFI_INVALID_PARAMETER : EFI_SUCCESS)
        << Cut << " of " << Needed << " bytes";
  }
}

TEST(DecompressStreams, DamageIsInvalidParameter) {
  Fixture F;
  const std::vector<uint8_t> Good = Compose(F.Blocks);
  std::vector<uint8_t> Out;
  ASSERT_EQ(Expand(Good, Out), EFI_SUCCESS);
  ASSERT_EQ(Out, Bytes({Literal('a'), Literal('b'), Match(5, 2), Literal('c'), Match(3, 8), Literal('d')}));

  auto Sized = [](std::vector<uint8_t> Source, uint32_t Original) {
    Source[4] = static_cast<uint8_t>(Original);
    return Source;
  };
  // A block's codes written from raw fields, then one token.
  auto RawBlock = [](auto Fields) {
    BitWriter Bits;
    Bits.Put(16, 1);
    Fields(Bits);
    return WithHeader(Bits.Finish(), 1);
  };
  auto SingleCodes = [RawBlock](uint32_t Extra, uint32_t Char, uint32_t Position) {
    return RawBlock([=](BitWriter &Bits) {
      Bits.Put(5, 0);
      Bits.Put(5, Extra);
      Bits.Put(9, 0);
      Bits.Put(9, Char);
      Bits.Put(4, 0);
      Bits.Put(4, Position);
    });
  };
  BlockCodes Incomplete = FullCodes();
  Incomplete.Char[509] = 0;
  BlockCodes OverFull = FullCodes();
  OverFull.Char[509] = 8;
  BlockCodes IncompletePosition = FullCodes();
  IncompletePosition.Position[13] = 0;

  struct Case {
    const char *Name;
    std::vector<uint8_t> Source;
  };
  const std::vector<Case> Cases = {
      {"no header", {}},
      {"half a header", {8, 0, 0, 0}},
      {"compressed size past the source", Header(1, 0)},
      {"compressed size of 4 GiB - 1", Header(0xFFFFFFFF, 0)},
      {"original size beyond the tokens", Sized(Good, 13)},
      {"original size short of the tokens", Sized(Good, 11)},
      {"a match past the original size", Sized(Good, 10)},
      {"a match before the first byte", Compose({{{Literal('a'), Match(3, 2)}, FullCodes()}})},
      {"a match from the very start", Compose({{{Match(3, 1)}, FullCodes()}})},
      {"one-symbol extra code 19", SingleCodes(19, 0, 0)},
      {"one-symbol character code 510", SingleCodes(0, 510, 0)},
      {"one-symbol character code 511", SingleCodes(0, 511, 0)},
      {"one-symbol position code 14", SingleCodes(0, 300, 14)},
      {"one-symbol position code 15", SingleCodes(0, 300, 15)},
      {"extra code of 20 lengths", RawBlock([](BitWriter &Bits) { Bits.Put(5, 20); })},
      {"position code of 15 lengths",
       RawBlock([](BitWriter &Bits) {
         Bits.Put(10, 0);
         Bits.Put(18, 0);
         Bits.Put(4, 15);
         for (int Each = 0; Each < 15; Each++) {
           Bits.Put(3, 4);
         }
       })},
      {"character code of 511 lengths",
       RawBlock([](BitWriter &Bits) {
         PutDirectLengths(Bits, ExtraLengths(), 5, 3);
         Bits.Put(9, 511);
       })},
      {"a 17-bit code length",
       RawBlock([](BitWriter &Bits) {
         Bits.Put(10, 0);
         Bits.Put(18, 0);
         Bits.Put(4, 3);
         Bits.Put(14, 0x3FFE);  // 7 and ten more ones
         Bits.Put(3, 1);        // two of length 1: complete but for the 17
         Bits.Put(3, 1);
       })},
      {"a code length running on past the stream", [] {
         BitWriter Bits;
         Bits.Put(16, 1);
         Bits.Put(10, 0);
         Bits.Put(18, 0);
         Bits.Put(4, 1);
         Bits.Put(8, 0xFF);  // 7 and five more ones, to the end of a byte
         return WithHeader(Bits.Whole(), 1);
       }()},
      {"a zero run past the character lengths",
       RawBlock([](BitWriter &Bits) {
         const std::vector<uint8_t> Extra = ExtraLengths();
         const std::vector<uint32_t> Codes = CanonicalCodes(Extra);
         PutDirectLengths(Bits, Extra, 5, 3);
         Bits.Put(9, 3);  // lengths 1, 1: complete without what follows
         PutSymbol(Bits, Extra, Codes, 3);
         PutSymbol(Bits, Extra, Codes, 3);
         PutSymbol(Bits, Extra, Codes, 1);  // 3 zeros where 1 is left
         Bits.Put(4, 0);
       })},
      {"an incomplete character code", Compose({{{Literal('a')}, Incomplete}})},
      {"an over-full character code", Compose({{{Literal('a')}, OverFull}})},
      {"an incomplete position code", Compose({{{Literal('a')}, IncompletePosition}})},
      {"a position code of one length",
       RawBlock([](BitWriter &Bits) {
         Bits.Put(10, 0);
         Bits.Put(18, 0);
         Bits.Put(4, 1);
         Bits.Put(3, 1);
       })},
      {"an extra code of zero lengths",
       RawBlock([](BitWriter &Bits) {
         Bits.Put(5, 4);
         Bits.Put(12, 0);
         Bits.Put(2, 0);
       })},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Expand(C.Source, Out), EFI_INVALID_PARAMETER) << C.Name;
  }
}

TEST(DecompressStreams, BuffersAreCheckedBeforeUse) {
  const std::vector<Token> Tokens = Literals("buffers");
  const std::vector<uint8_t> Source = Compose({{Tokens, LiteralCodes()}});
  const auto Size = static_cast<UINT32>(Source.size());
  UINT32 Original = 0;
  UINT32 Scratch = 0;
  ASSERT_EQ(Decompress::GetInfo(Source.data(), Size, Original, Scratch), EFI_SUCCESS);
  ASSERT_EQ(Original, 7u);
  std::vector<uint8_t> Work(Scratch + 1);
  std::vector<uint8_t> Out(Original + 2, 0xEE);

  EXPECT_EQ(Decompress::Decode(Source.data(), Size, Out.data(), Original - 1, Work.data(), Scratch),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Decompress::Decode(Source.data(), Size, Out.data(), Original, Work.data(), Scratch - 1),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Decompress::Decode(Source.data(), Size, nullptr, Original, Work.data(), Scratch),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Decompress::Decode(Source.data(), Size, Out.data(), Original, nullptr, Scratch),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Out, std::vector<uint8_t>(Original + 2, 0xEE)) << "a refused call writes nothing";

  // Scratch at an odd address, and a destination larger than needed: its
  // bytes past the original size stay.
  EXPECT_EQ(Decompress::Decode(Source.data(), Size, Out.data(), Original + 2, Work.data() + 1, Scratch),
            EFI_SUCCESS);
  std::vector<uint8_t> Expected = Bytes(Tokens);
  Expected.push_back(0xEE);
  Expected.push_back(0xEE);
  EXPECT_EQ(Out, Expected);
}

class DecompressProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    Host::StartPlatform();
  }
  void TearDown() override { Host::ResetPlatform(); }
  static EFI_DECOMPRESS_PROTOCOL *Locate() {
    EFI_GUID Guid = gEfiDecompressProtocolGuid;
    EFI_DECOMPRESS_PROTOCOL *Protocol = nullptr;
    EXPECT_EQ(Host::Bs::LocateProtocol(&Guid, nullptr, (VOID **)&Protocol), EFI_SUCCESS);
    return Protocol;
  }
};

TEST_F(DecompressProtocol, ThePlatformOffersItToEveryImage) {
  EFI_DECOMPRESS_PROTOCOL *Protocol = Locate();
  ASSERT_NE(Protocol, nullptr);
  std::vector<uint8_t> Source = Compose({{Literals("protocol"), FullCodes()}});
  auto Size = static_cast<UINT32>(Source.size());
  UINT32 Original = 0;
  UINT32 Scratch = 0;
  ASSERT_EQ(Protocol->GetInfo(Protocol, Source.data(), Size, &Original, &Scratch), EFI_SUCCESS);
  ASSERT_EQ(Original, 8u);
  std::vector<uint8_t> Out(Original);
  std::vector<uint8_t> Work(Scratch);
  ASSERT_EQ(Protocol->Decompress(Protocol, Source.data(), Size, Out.data(), Original, Work.data(),
                                 Scratch),
            EFI_SUCCESS);
  EXPECT_EQ(std::string(Out.begin(), Out.end()), "protocol");

  // Missing pointers, then data that is not compressed at all.
  EXPECT_EQ(Protocol->GetInfo(Protocol, nullptr, Size, &Original, &Scratch), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->GetInfo(Protocol, Source.data(), Size, nullptr, &Scratch), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->GetInfo(Protocol, Source.data(), Size, &Original, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->GetInfo(nullptr, Source.data(), Size, &Original, &Scratch), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->Decompress(Protocol, nullptr, Size, Out.data(), Original, Work.data(), Scratch),
            EFI_INVALID_PARAMETER);
  char Text[] = "plain text, not compressed";
  EXPECT_EQ(Protocol->GetInfo(Protocol, Text, sizeof(Text), &Original, &Scratch), EFI_INVALID_PARAMETER);

  // One instance, and a fresh one after the platform starts again.
  EFI_GUID Guid = gEfiDecompressProtocolGuid;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(Host::Bs::LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Handles), EFI_SUCCESS);
  EXPECT_EQ(Count, 1u);
  Host::Bs::FreePool(Handles);
  Host::ResetPlatform();
  Host::StartPlatform();
  EXPECT_NE(Locate(), nullptr);
}

}  // namespace
