// Valid streams of every shape: the input chooses blocks, their tokens and
// complete codes of random shape over the symbols the tokens use (plus
// others), the test writer codes them, and the decoder must give back
// exactly the bytes the tokens stand for.
#include "../StreamWriter.h"

#include <Host/Decompress.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace DecompressTest;

namespace {

class Choices {
 public:
  Choices(const uint8_t *Data, size_t Size) : mData(Data), mSize(Size) {}
  // The next input byte, or 0 once they are used up.
  uint32_t Byte() { return mOffset < mSize ? mData[mOffset++] : 0; }
  uint32_t Word() { return Byte() << 8 | Byte(); }
  bool Left() const { return mOffset < mSize; }

 private:
  const uint8_t *mData;
  size_t mSize;
  size_t mOffset = 0;
};

// Lengths of a complete code over the symbols marked in Used (at least
// two), found by splitting leaves of a one-level tree until there are as
// many as symbols; no leaf goes below 16 levels.
std::vector<uint8_t> RandomCode(const std::vector<bool> &Used, Choices &In) {
  size_t Wanted = std::count(Used.begin(), Used.end(), true);
  std::vector<uint8_t> Depths = {1, 1};
  while (Depths.size() < Wanted) {
    size_t Pick = In.Byte() % Depths.size();
    while (Depths[Pick] == 16) {
      Pick = (Pick + 1) % Depths.size();
    }
    Depths[Pick]++;
    Depths.insert(Depths.begin() + static_cast<long>(Pick), Depths[Pick]);
  }
  std::vector<uint8_t> Lengths(Used.size(), 0);
  size_t Next = 0;
  for (size_t Symbol = 0; Symbol < Used.size(); Symbol++) {
    if (Used[Symbol]) {
      Lengths[Symbol] = Depths[Next++];
    }
  }
  return Lengths;
}

// A code over the used symbols, with some unused ones added: a code of one
// symbol when only one is used and the input says so.
void ChooseCode(std::vector<bool> Used, Choices &In, std::vector<uint8_t> &Lengths,
                uint32_t &Single) {
  size_t Count = std::count(Used.begin(), Used.end(), true);
  uint32_t Extra = In.Byte();
  if (Count <= 1 && (Extra & 1) != 0) {
    Single = static_cast<uint32_t>(std::find(Used.begin(), Used.end(), true) - Used.begin());
    if (Count == 0) {
      Single = In.Byte() % Used.size();
    }
    Lengths.clear();
    return;
  }
  // The step keeps the additions going once the input is used up.
  uint32_t Step = 0;
  for (uint32_t Add = Extra >> 1; Add > 0 || std::count(Used.begin(), Used.end(), true) < 2;
       Add = Add > 0 ? Add - 1 : 0) {
    Used[(In.Word() + Step++) % Used.size()] = true;
  }
  Lengths = RandomCode(Used, In);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Choices In(Data, Size);
  std::vector<Block> Blocks;
  std::vector<Token> All;
  uint32_t Made = 0;
  for (uint32_t Round = 0; Round < 8 && (Round == 0 || In.Left()); Round++) {
    Block Each;
    uint32_t Tokens = In.Byte() * 8;
    std::vector<bool> Chars(510, false);
    std::vector<bool> Positions(14, false);
    for (uint32_t Index = 0; Index < Tokens && In.Left(); Index++) {
      uint32_t Kind = In.Byte();
      if (Kind < 0xA0 || Made == 0) {
        Each.Tokens.push_back(Literal(static_cast<uint8_t>(In.Byte())));
        Chars[Each.Tokens.back().Value] = true;
        Made++;
        continue;
      }
      uint32_t Length = 3 + In.Byte() % 254;
      uint32_t Distance = 1 + In.Word() % std::min<uint32_t>(Made, 8192);
      Each.Tokens.push_back(Match(Length, Distance));
      Chars[Length + 253] = true;
      Positions[BitLength(Distance - 1)] = true;
      Made += Length;
    }
    ChooseCode(Chars, In, Each.Codes.Char, Each.Codes.CharSingle);
    ChooseCode(Positions, In, Each.Codes.Position, Each.Codes.PositionSingle);
    All.insert(All.end(), Each.Tokens.begin(), Each.Tokens.end());
    Blocks.push_back(std::move(Each));
  }

  std::vector<uint8_t> Source = Compose(Blocks);
  std::vector<uint8_t> Expected = Expand(All);
  UINT32 Original = 0;
  UINT32 Scratch = 0;
  if (Host::Decompress::GetInfo(Source.data(), static_cast<UINT32>(Source.size()), Original,
                                Scratch) != EFI_SUCCESS ||
      Original != Expected.size()) {
    std::abort();
  }
  std::vector<uint8_t> Out(Original + 1);
  std::vector<uint8_t> Work(Scratch);
  if (Host::Decompress::Decode(Source.data(), static_cast<UINT32>(Source.size()), Out.data(), Original,
                               Work.data(), Scratch) != EFI_SUCCESS) {
    std::abort();
  }
  Out.pop_back();
  if (Out != Expected) {
    std::abort();
  }
  return 0;
}
