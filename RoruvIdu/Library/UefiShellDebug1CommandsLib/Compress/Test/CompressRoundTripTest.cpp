// The encoder against an independent decoder: the host platform's
// decompress protocol, written from the format's public description by
// someone who had not seen this encoder. Every source of the corpus must
// come back byte for byte, and the same source must give the same bytes on
// every run.
#include <Compress.h>
#include <Protocol/Decompress.h>

#include <LibraryTest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

class CompressRoundTripTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    EFI_GUID Guid = gEfiDecompressProtocolGuid;
    ASSERT_EQ(gBS->LocateProtocol(&Guid, nullptr, (VOID **)&Decompress), EFI_SUCCESS);
  }

  std::vector<uint8_t> Compressed(const std::vector<uint8_t> &Source) {
    UINT64 Size = 0;
    EXPECT_EQ(CompressBuffer(Source.data(), Source.size(), nullptr, &Size), EFI_BUFFER_TOO_SMALL);
    std::vector<uint8_t> Out(Size);
    EXPECT_EQ(CompressBuffer(Source.data(), Source.size(), Out.data(), &Size), EFI_SUCCESS);
    return Out;
  }

  // Decodes Data through the protocol; the sizes GetInfo gives must be the
  // original size.
  std::vector<uint8_t> Expanded(std::vector<uint8_t> Data, size_t OriginalSize) {
    UINT32 DestinationSize = 0;
    UINT32 ScratchSize = 0;
    EXPECT_EQ(Decompress->GetInfo(Decompress, Data.data(), (UINT32)Data.size(), &DestinationSize, &ScratchSize),
              EFI_SUCCESS);
    EXPECT_EQ(DestinationSize, OriginalSize);
    std::vector<uint8_t> Out(DestinationSize);
    std::vector<uint8_t> Scratch(ScratchSize);
    EXPECT_EQ(Decompress->Decompress(Decompress, Data.data(), (UINT32)Data.size(), Out.data(), DestinationSize,
                                     Scratch.data(), ScratchSize),
              EFI_SUCCESS);
    return Out;
  }

  void RoundTrip(const std::string &Name, const std::vector<uint8_t> &Source) {
    SCOPED_TRACE(Name + " (" + std::to_string(Source.size()) + " bytes)");
    std::vector<uint8_t> Packed = Compressed(Source);
    EXPECT_EQ(Compressed(Source), Packed) << "a second run gave other bytes";
    std::vector<uint8_t> Back = Expanded(Packed, Source.size());
    ASSERT_EQ(Back.size(), Source.size());
    size_t First = 0;
    while (First < Back.size() && Back[First] == Source[First]) {
      First++;
    }
    EXPECT_EQ(First, Source.size()) << "first difference at byte " << First;
  }

  EFI_DECOMPRESS_PROTOCOL *Decompress = nullptr;
};

std::vector<uint8_t> Random(size_t Size, uint32_t Seed) {
  std::mt19937 Rng(Seed);
  std::vector<uint8_t> Out(Size);
  for (auto &B : Out) {
    B = static_cast<uint8_t>(Rng());
  }
  return Out;
}

// Words and numbers with repeats at every distance up to beyond the window.
std::vector<uint8_t> Text(size_t Size, uint32_t Seed) {
  static const char *const kWords[] = {"driver ", "binding ", "protocol ", "handle ", "image ", "window ",
                                       "block ",  "\r\n",      "0x",        "= ",      "{",      "};\n"};
  std::mt19937 Rng(Seed);
  std::vector<uint8_t> Out;
  while (Out.size() < Size) {
    if (Rng() % 7 == 0 && Out.size() > 9000) {
      // A copy from far back, beyond the window now and then.
      size_t From = Out.size() - 1 - Rng() % 9000, Length = 3 + Rng() % 300;
      for (size_t I = 0; I < Length && Out.size() < Size; I++) {
        Out.push_back(Out[From + I]);
      }
    } else {
      const char *W = kWords[Rng() % 12];
      while (*W != 0 && Out.size() < Size) {
        Out.push_back(static_cast<uint8_t>(*W++));
      }
      if (Rng() % 3 == 0 && Out.size() < Size) {
        Out.push_back(static_cast<uint8_t>('0' + Rng() % 10));
      }
    }
  }
  return Out;
}

TEST_F(CompressRoundTripTest, TinySources) {
  RoundTrip("empty", {});
  for (size_t Size = 1; Size <= 20; Size++) {
    RoundTrip("one value", std::vector<uint8_t>(Size, 0x41));
    RoundTrip("random", Random(Size, static_cast<uint32_t>(Size)));
  }
}

TEST_F(CompressRoundTripTest, EmptySourceVectorDecodesToNothing) {
  const std::vector<uint8_t> Vector = {0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Compressed({}), Vector);
  EXPECT_TRUE(Expanded(Vector, 0).empty());
}

TEST_F(CompressRoundTripTest, WindowTurnBoundaries) {
  // The window turns at every 8192 positions; 8192 + 256 bytes are read
  // first, 8192 at each turn after.
  for (size_t Size : {8191u, 8192u, 8193u, 8447u, 8448u, 8449u, 16383u, 16384u, 16385u, 16639u, 16640u, 16641u,
                      24575u, 24576u, 24577u, 24832u, 32768u + 255u}) {
    RoundTrip("text", Text(Size, static_cast<uint32_t>(Size)));
    RoundTrip("random", Random(Size, static_cast<uint32_t>(Size)));
    RoundTrip("run", std::vector<uint8_t>(Size, 0));
  }
}

TEST_F(CompressRoundTripTest, BlockFlushBoundaries) {
  // Literals take one byte and a flag byte per eight: the token buffer of
  // 16384 bytes flushes at 16360, after 14542 to 14545 literals of noise.
  for (size_t Size = 14536; Size <= 14552; Size++) {
    RoundTrip("random", Random(Size, static_cast<uint32_t>(Size)));
  }
  // Many blocks in a row, of literals, of matches and of both.
  RoundTrip("random, many blocks", Random(200000, 3));
  RoundTrip("short matches, many blocks", Text(300000, 4));
}

TEST_F(CompressRoundTripTest, LongRunsAndPeriodicData) {
  RoundTrip("one byte", std::vector<uint8_t>(1 << 20, 0xEE));
  std::vector<uint8_t> Periodic(300000);
  for (size_t Period : {2u, 3u, 255u, 256u, 257u, 4095u, 8191u, 8192u, 8193u}) {
    std::vector<uint8_t> Cycle = Random(Period, static_cast<uint32_t>(Period));
    for (size_t I = 0; I < Periodic.size(); I++) {
      Periodic[I] = Cycle[I % Period];
    }
    RoundTrip("period " + std::to_string(Period), Periodic);
  }
}

TEST_F(CompressRoundTripTest, IncompressibleData) { RoundTrip("random", Random(1 << 20, 9)); }

TEST_F(CompressRoundTripTest, SmallerTokenBufferOutputDecodes) {
  std::vector<uint8_t> Source = Text(100000, 11);
  UINT64 Size = 200000;
  std::vector<uint8_t> Out(Size);
  Host::Memory::FailAllocation(8);  // the token buffer at its full size
  ASSERT_EQ(CompressBuffer(Source.data(), Source.size(), Out.data(), &Size), EFI_SUCCESS);
  Host::Memory::FailAllocation(0);
  Out.resize(Size);
  EXPECT_EQ(Expanded(Out, Source.size()), Source);
}

TEST_F(CompressRoundTripTest, TensOfMebibytes) {
  // Text, noise and runs in turn, 20 MiB in all.
  std::vector<uint8_t> Source;
  for (uint32_t Part = 0; Source.size() < (20u << 20); Part++) {
    std::vector<uint8_t> Piece = Part % 3 == 0 ? Text(3 << 20, Part) : Part % 3 == 1 ? Random(1 << 20, Part)
                                                                                       : std::vector<uint8_t>(1 << 20, Part);
    Source.insert(Source.end(), Piece.begin(), Piece.end());
  }
  RoundTrip("mixed", Source);
}

}  // namespace
