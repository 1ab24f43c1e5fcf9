// A writer of compressed streams for the decoder's tests: it codes the
// tokens it is given (it finds no matches of its own) in blocks whose code
// lengths the test chooses, so a test can make valid streams of any shape
// and damage exactly one field of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace DecompressTest {

// Bits most significant first, as the format stores them.
class BitWriter {
 public:
  void Put(uint32_t Count, uint32_t Value) {
    for (uint32_t Bit = Count; Bit > 0; Bit--) {
      mByte = static_cast<uint8_t>((mByte << 1) | ((Value >> (Bit - 1)) & 1));
      if (++mHeld == 8) {
        mBytes.push_back(mByte);
        mByte = 0;
        mHeld = 0;
      }
    }
    mBits += Count;
  }
  uint64_t Bits() const { return mBits; }
  // The whole bytes so far, without padding or the final zero byte.
  const std::vector<uint8_t> &Whole() const { return mBytes; }
  // The stream as the firmware's compressor ends it: seven zero bits, the
  // whole bytes, and a zero byte.
  std::vector<uint8_t> Finish() {
    Put(7, 0);
    std::vector<uint8_t> Out = mBytes;
    Out.push_back(0);
    return Out;
  }

 private:
  std::vector<uint8_t> mBytes;
  uint8_t mByte = 0;
  uint32_t mHeld = 0;
  uint64_t mBits = 0;
};

struct Token {
  uint32_t Length;    // 0 for a literal, else 3-256
  uint32_t Value;     // the literal byte, or the distance (1-8192)
};
inline Token Literal(uint8_t Byte) { return {0, Byte}; }
inline Token Match(uint32_t Length, uint32_t Distance) { return {Length, Distance}; }

// Code lengths of one block's codes. An empty table is a code of one
// symbol, named by Single; the extra code is then one symbol too (0).
struct BlockCodes {
  std::vector<uint8_t> Char;      // 510 entries or empty
  uint32_t CharSingle = 0;
  std::vector<uint8_t> Position;  // 14 entries or empty
  uint32_t PositionSingle = 0;
};

// Literals only: every byte an 8-bit code of its own value.
inline BlockCodes LiteralCodes() {
  BlockCodes Codes;
  Codes.Char.assign(510, 0);
  for (int Symbol = 0; Symbol < 256; Symbol++) {
    Codes.Char[Symbol] = 8;
  }
  return Codes;
}

// Every symbol of both codes, with lengths of two kinds each.
inline BlockCodes FullCodes() {
  BlockCodes Codes;
  Codes.Char.assign(510, 9);
  Codes.Char[0] = Codes.Char[1] = 8;
  Codes.Position.assign(14, 4);
  Codes.Position[0] = Codes.Position[1] = 3;
  return Codes;
}

// Canonical codes: shorter first, then by symbol.
inline std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t> &Lengths) {
  uint32_t Count[18] = {};
  for (uint8_t Length : Lengths) {
    Count[Length]++;
  }
  uint32_t Next[18] = {};
  for (int Length = 1; Length < 17; Length++) {
    Next[Length + 1] = (Next[Length] + Count[Length]) << 1;
  }
  std::vector<uint32_t> Codes(Lengths.size(), 0);
  for (std::size_t Symbol = 0; Symbol < Lengths.size(); Symbol++) {
    if (Lengths[Symbol] != 0) {
      Codes[Symbol] = Next[Lengths[Symbol]]++;
    }
  }
  return Codes;
}

// The extra code the writer uses for the character lengths: all 19
// symbols, 4 or 5 bits.
inline std::vector<uint8_t> ExtraLengths() {
  std::vector<uint8_t> Lengths(19, 4);
  for (int Symbol = 13; Symbol < 19; Symbol++) {
    Lengths[Symbol] = 5;
  }
  return Lengths;
}

inline void PutSymbol(BitWriter &Out, const std::vector<uint8_t> &Lengths,
                      const std::vector<uint32_t> &Codes, uint32_t Symbol) {
  Out.Put(Lengths[Symbol], Codes[Symbol]);
}

// Lengths written directly: count, then 3 bits per length (7 and more as
// 7, a 1 bit per further step and a 0 bit); with a skip index, after that
// many entries 2 bits count the zero lengths that follow (at most 3).
inline void PutDirectLengths(BitWriter &Out, const std::vector<uint8_t> &Lengths,
                             uint32_t CountBits, uint32_t Skip) {
  uint32_t Used = static_cast<uint32_t>(Lengths.size());
  while (Used > 0 && Lengths[Used - 1] == 0) {
    Used--;
  }
  Out.Put(CountBits, Used);
  for (uint32_t Index = 0; Index < Used;) {
    uint32_t Length = Lengths[Index++];
    if (Length < 7) {
      Out.Put(3, Length);
    } else {
      Out.Put(Length - 3, (1U << (Length - 3)) - 2);
    }
    if (Index == Skip) {
      uint32_t Zeros = 0;
      while (Index < 6 && Index < Lengths.size() && Lengths[Index] == 0) {
        Index++;
        Zeros++;
      }
      Out.Put(2, Zeros);
    }
  }
}

inline void PutCharLengths(BitWriter &Out, const std::vector<uint8_t> &Lengths) {
  const std::vector<uint8_t> Extra = ExtraLengths();
  const std::vector<uint32_t> ExtraCodes = CanonicalCodes(Extra);
  uint32_t Used = static_cast<uint32_t>(Lengths.size());
  while (Used > 0 && Lengths[Used - 1] == 0) {
    Used--;
  }
  Out.Put(9, Used);
  for (uint32_t Index = 0; Index < Used;) {
    if (Lengths[Index] != 0) {
      PutSymbol(Out, Extra, ExtraCodes, Lengths[Index++] + 2);
      continue;
    }
    uint32_t Zeros = 0;
    while (Index < Used && Lengths[Index] == 0) {
      Index++;
      Zeros++;
    }
    if (Zeros <= 2) {
      for (uint32_t Each = 0; Each < Zeros; Each++) {
        PutSymbol(Out, Extra, ExtraCodes, 0);
      }
    } else if (Zeros <= 18) {
      PutSymbol(Out, Extra, ExtraCodes, 1);
      Out.Put(4, Zeros - 3);
    } else if (Zeros == 19) {
      PutSymbol(Out, Extra, ExtraCodes, 0);
      PutSymbol(Out, Extra, ExtraCodes, 1);
      Out.Put(4, 15);
    } else {
      PutSymbol(Out, Extra, ExtraCodes, 2);
      Out.Put(9, Zeros - 20);
    }
  }
}

inline uint32_t BitLength(uint32_t Value) {
  uint32_t Bits = 0;
  for (; Value != 0; Value >>= 1) {
    Bits++;
  }
  return Bits;
}

inline void PutBlock(BitWriter &Out, const std::vector<Token> &Tokens, const BlockCodes &Codes) {
  Out.Put(16, static_cast<uint32_t>(Tokens.size()));
  if (Codes.Char.empty()) {
    Out.Put(5, 0);
    Out.Put(5, 0);
    Out.Put(9, 0);
    Out.Put(9, Codes.CharSingle);
  } else {
    PutDirectLengths(Out, ExtraLengths(), 5, 3);
    PutCharLengths(Out, Codes.Char);
  }
  if (Codes.Position.empty()) {
    Out.Put(4, 0);
    Out.Put(4, Codes.PositionSingle);
  } else {
    PutDirectLengths(Out, Codes.Position, 4, ~0U);
  }
  const std::vector<uint32_t> CharCodes = CanonicalCodes(Codes.Char);
  const std::vector<uint32_t> PositionCodes = CanonicalCodes(Codes.Position);
  for (const Token &Each : Tokens) {
    uint32_t Symbol = Each.Length == 0 ? Each.Value : Each.Length + 253;
    if (!Codes.Char.empty()) {
      PutSymbol(Out, Codes.Char, CharCodes, Symbol);
    }
    if (Each.Length == 0) {
      continue;
    }
    uint32_t Value = Each.Value - 1;
    uint32_t Bits = BitLength(Value);
    if (!Codes.Position.empty()) {
      PutSymbol(Out, Codes.Position, PositionCodes, Bits);
    }
    if (Bits > 1) {
      Out.Put(Bits - 1, Value & ((1U << (Bits - 1)) - 1));
    }
  }
}

inline void PutLe32(std::vector<uint8_t> &Out, uint32_t Value) {
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Out.push_back(static_cast<uint8_t>(Value >> Shift));
  }
}

// The header and a finished bit stream.
inline std::vector<uint8_t> WithHeader(const std::vector<uint8_t> &Stream, uint32_t Original) {
  std::vector<uint8_t> Out;
  PutLe32(Out, static_cast<uint32_t>(Stream.size()));
  PutLe32(Out, Original);
  Out.insert(Out.end(), Stream.begin(), Stream.end());
  return Out;
}

// What the tokens stand for.
inline std::vector<uint8_t> Expand(const std::vector<Token> &Tokens) {
  std::vector<uint8_t> Out;
  for (const Token &Each : Tokens) {
    if (Each.Length == 0) {
      Out.push_back(static_cast<uint8_t>(Each.Value));
      continue;
    }
    for (uint32_t Step = 0; Step < Each.Length; Step++) {
      Out.push_back(Out[Out.size() - Each.Value]);
    }
  }
  return Out;
}

struct Block {
  std::vector<Token> Tokens;
  BlockCodes Codes;
};

// A whole compressed buffer of the blocks, with the original size they
// stand for (counted, not expanded: a test may give matches that reach
// before the start).
inline std::vector<uint8_t> Compose(const std::vector<Block> &Blocks) {
  BitWriter Out;
  uint32_t Original = 0;
  for (const Block &Each : Blocks) {
    PutBlock(Out, Each.Tokens, Each.Codes);
    for (const Token &Token : Each.Tokens) {
      Original += Token.Length == 0 ? 1 : Token.Length;
    }
  }
  return WithHeader(Out.Finish(), Original);
}

}  // namespace DecompressTest
