// The decoder of the UEFI compressed format.
//
//   +--------------------+------------------+----------------------------+
//   | compressed size 32 | original size 32 | bit stream (msb first) ... |
//   +--------------------+------------------+----------------------------+
//
// The bit stream is a run of blocks, each with its own three codes:
//
//   token count       16 bits
//   extra code        lengths of a code over 19 symbols (5-bit counts),
//                     in which the character/length code lengths are coded
//   character code    lengths of the code over 510 symbols (9-bit counts):
//                     0-255 literal bytes, 256-509 match lengths 3-256
//   position code     lengths of the code over 14 symbols (4-bit counts):
//                     the bit length of distance - 1
//   tokens            a literal, or a length symbol, a position symbol and
//                     that symbol's low bits of distance - 1
//
// Blocks follow each other until the original size has been produced. A
// stream is held to exactly what it says: a code must be complete, a count
// must fit its alphabet, a zero run its table, a match the output so far and
// the output left, and no bit may come from past the compressed size. Every
// loop reads bits or writes output, both bounded, so no stream can make the
// decoder run for ever.
#include <Host/ByteReader.h>
#include <Host/Decompress.h>

namespace Host::Decompress {
namespace {

constexpr UINT32 kCharSymbols = 510;
constexpr UINT32 kCharCountBits = 9;
constexpr UINT32 kPositionSymbols = 14;
constexpr UINT32 kPositionCountBits = 4;
constexpr UINT32 kExtraSymbols = 19;
constexpr UINT32 kExtraCountBits = 5;
// After the third extra length, a 2-bit count of zero lengths that follow.
constexpr UINT32 kExtraSkipIndex = 3;
constexpr UINT32 kNoSkip = ~0U;
constexpr UINT32 kLongestCode = 16;
constexpr UINT32 kShortestMatch = 3;
constexpr UINT32 kFirstLengthSymbol = 256;

// Bits taken most significant first from the bytes of the stream. Peek
// looks ahead past the end as zero bits, so a table lookup near the end
// works; Take refuses bits that are not there.
class BitReader {
 public:
  explicit BitReader(ByteReader Bytes) : mBytes(Bytes) {}

  // The next Count (at most 16) bits, without taking them.
  UINT32 Peek(UINT32 Count) {
    Fill();
    return static_cast<UINT32>(mBits >> (mHeld - Count)) & ((1U << Count) - 1);
  }

  // Takes Count (at most 16) bits; FALSE when the stream holds fewer.
  BOOLEAN Take(UINT32 Count, UINT32 &Value) {
    Fill();
    if (Count > mHeld - mPadding) {
      return FALSE;
    }
    Value = Peek(Count);
    mHeld -= Count;
    return TRUE;
  }

 private:
  // Keeps at least 16 bits in hand, counting the zero bits past the end.
  void Fill() {
    while (mHeld < kLongestCode) {
      UINT8 Byte = 0;
      if (!mBytes.Read8(Byte)) {
        mPadding += 8;
      }
      mBits = (mBits << 8) | Byte;
      mHeld += 8;
    }
  }

  ByteReader mBytes;
  UINT64 mBits = 0;
  UINT32 mHeld = 0;     // bits in hand, the padding among them
  UINT32 mPadding = 0;  // of those, the zero bits past the end
};

// A canonical prefix code: shorter codes first, and within one length the
// symbols in increasing order. A code of one symbol takes no bits.
template <UINT32 Symbols>
struct Code {
  UINT16 Count[kLongestCode + 1];  // symbols of each length
  UINT16 Sorted[Symbols];          // symbols ordered by length, then value
  UINT16 Single;
  BOOLEAN IsSingle;
};

template <UINT32 Symbols>
void CodeSetSingle(Code<Symbols> &Out, UINT32 Symbol) {
  Out.IsSingle = TRUE;
  Out.Single = static_cast<UINT16>(Symbol);
}

// Builds Out from the lengths of every symbol (0: not in the code). FALSE
// unless the lengths make a complete code: an incomplete one leaves bit
// patterns that name nothing, an over-full one is not a prefix code.
template <UINT32 Symbols>
BOOLEAN CodeBuild(Code<Symbols> &Out, const UINT8 (&Lengths)[Symbols]) {
  Out.IsSingle = FALSE;
  for (UINT32 Length = 0; Length <= kLongestCode; Length++) {
    Out.Count[Length] = 0;
  }
  for (UINT32 Symbol = 0; Symbol < Symbols; Symbol++) {
    Out.Count[Lengths[Symbol]]++;
  }
  UINT32 Space = 0;
  for (UINT32 Length = 1; Length <= kLongestCode; Length++) {
    Space += static_cast<UINT32>(Out.Count[Length]) << (kLongestCode - Length);
  }
  if (Space != 1U << kLongestCode) {
    return FALSE;
  }
  UINT16 Next[kLongestCode + 1];
  Next[1] = 0;
  for (UINT32 Length = 1; Length < kLongestCode; Length++) {
    Next[Length + 1] = static_cast<UINT16>(Next[Length] + Out.Count[Length]);
  }
  for (UINT32 Symbol = 0; Symbol < Symbols; Symbol++) {
    if (Lengths[Symbol] != 0) {
      Out.Sorted[Next[Lengths[Symbol]]++] = static_cast<UINT16>(Symbol);
    }
  }
  return TRUE;
}

// One symbol of Code from Bits. A complete code matches every 16-bit
// pattern; FALSE only when the stream ends inside the code.
template <UINT32 Symbols>
BOOLEAN CodeRead(const Code<Symbols> &In, BitReader &Bits, UINT32 &Symbol) {
  if (In.IsSingle) {
    Symbol = In.Single;
    return TRUE;
  }
  UINT32 Pattern = Bits.Peek(kLongestCode);
  UINT32 First = 0;  // the first code of this length
  UINT32 Index = 0;  // where this length's symbols start in Sorted
  for (UINT32 Length = 1; Length <= kLongestCode; Length++) {
    UINT32 Value = Pattern >> (kLongestCode - Length);
    UINT32 Count = In.Count[Length];
    if (Value - First < Count) {
      UINT32 Ignored = 0;
      if (!Bits.Take(Length, Ignored)) {
        return FALSE;
      }
      Symbol = In.Sorted[Index + Value - First];
      return TRUE;
    }
    Index += Count;
    First = (First + Count) << 1;
  }
  return FALSE;
}

struct Tables {
  UINT8 ExtraLengths[kExtraSymbols];
  UINT8 CharLengths[kCharSymbols];
  UINT8 PositionLengths[kPositionSymbols];
  Code<kExtraSymbols> Extra;
  Code<kCharSymbols> Char;
  Code<kPositionSymbols> Position;
};

// The scratch buffer holds the tables at its first suitably aligned byte.
constexpr UINT32 kScratchSize = sizeof(Tables) + alignof(Tables) - 1;

// Lengths written directly: a count in CountBits (0: one symbol, named in
// CountBits more), then per symbol 3 bits, where 7 goes on as one more for
// each 1 bit up to a 0 bit. After the entry before SkipIndex, 2 bits count
// zero lengths that follow; they may reach past the count.
template <UINT32 Symbols>
BOOLEAN ReadDirectLengths(BitReader &Bits, UINT32 CountBits, UINT32 SkipIndex,
                          UINT8 (&Lengths)[Symbols], Code<Symbols> &Out) {
  UINT32 Used = 0;
  if (!Bits.Take(CountBits, Used)) {
    return FALSE;
  }
  if (Used == 0) {
    UINT32 Symbol = 0;
    if (!Bits.Take(CountBits, Symbol) || Symbol >= Symbols) {
      return FALSE;
    }
    CodeSetSingle(Out, Symbol);
    return TRUE;
  }
  if (Used > Symbols) {
    return FALSE;
  }
  for (UINT32 Index = 0; Index < Symbols; Index++) {
    Lengths[Index] = 0;
  }
  UINT32 Index = 0;
  while (Index < Used) {
    UINT32 Length = 0;
    if (!Bits.Take(3, Length)) {
      return FALSE;
    }
    if (Length == 7) {
      UINT32 More = 1;
      while (More == 1) {
        if (!Bits.Take(1, More)) {
          return FALSE;
        }
        Length += More;
        if (Length > kLongestCode) {
          return FALSE;
        }
      }
    }
    Lengths[Index++] = static_cast<UINT8>(Length);
    if (Index == SkipIndex) {
      UINT32 Zeros = 0;
      if (!Bits.Take(2, Zeros) || Index + Zeros > Symbols) {
        return FALSE;
      }
      Index += Zeros;  // already zero
    }
  }
  return CodeBuild(Out, Lengths);
}

// The character/length code lengths, each a symbol of the extra code: 0 one
// zero length, 1 a run of 3-18 (4 more bits), 2 a run of 20-531 (9 more
// bits), and s >= 3 the length s - 2.
BOOLEAN ReadCharLengths(BitReader &Bits, Tables &T) {
  UINT32 Used = 0;
  if (!Bits.Take(kCharCountBits, Used)) {
    return FALSE;
  }
  if (Used == 0) {
    UINT32 Symbol = 0;
    if (!Bits.Take(kCharCountBits, Symbol) || Symbol >= kCharSymbols) {
      return FALSE;
    }
    CodeSetSingle(T.Char, Symbol);
    return TRUE;
  }
  if (Used > kCharSymbols) {
    return FALSE;
  }
  for (UINT32 Index = 0; Index < kCharSymbols; Index++) {
    T.CharLengths[Index] = 0;
  }
  UINT32 Index = 0;
  while (Index < Used) {
    UINT32 Symbol = 0;
    if (!CodeRead(T.Extra, Bits, Symbol)) {
      return FALSE;
    }
    if (Symbol >= 3) {
      T.CharLengths[Index++] = static_cast<UINT8>(Symbol - 2);
      continue;
    }
    UINT32 Zeros = 1;
    if (Symbol == 1) {
      if (!Bits.Take(4, Zeros)) {
        return FALSE;
      }
      Zeros += 3;
    } else if (Symbol == 2) {
      if (!Bits.Take(kCharCountBits, Zeros)) {
        return FALSE;
      }
      Zeros += 20;
    }
    if (Zeros > Used - Index) {
      return FALSE;
    }
    Index += Zeros;  // already zero
  }
  return CodeBuild(T.Char, T.CharLengths);
}

BOOLEAN ReadBlockCodes(BitReader &Bits, Tables &T) {
  return ReadDirectLengths(Bits, kExtraCountBits, kExtraSkipIndex, T.ExtraLengths, T.Extra) &&
         ReadCharLengths(Bits, T) &&
         ReadDirectLengths(Bits, kPositionCountBits, kNoSkip, T.PositionLengths, T.Position);
}

// Distance - 1 of a match: 0 for position symbol 0, else the symbol's top
// bit and Symbol - 1 bits from the stream below it.
BOOLEAN ReadDistance(BitReader &Bits, const Tables &T, UINT32 &Distance) {
  UINT32 Symbol = 0;
  if (!CodeRead(T.Position, Bits, Symbol)) {
    return FALSE;
  }
  UINT32 Low = 0;
  if (Symbol > 1 && !Bits.Take(Symbol - 1, Low)) {
    return FALSE;
  }
  Distance = (Symbol == 0 ? 0 : (1U << (Symbol - 1)) + Low) + 1;
  return TRUE;
}

BOOLEAN DecodeBlocks(BitReader &Bits, Tables &T, UINT8 *Out, UINT32 Size) {
  UINT32 Done = 0;
  while (Done < Size) {
    UINT32 Tokens = 0;
    if (!Bits.Take(16, Tokens) || !ReadBlockCodes(Bits, T)) {
      return FALSE;
    }
    for (; Tokens > 0; Tokens--) {
      UINT32 Symbol = 0;
      if (!CodeRead(T.Char, Bits, Symbol)) {
        return FALSE;
      }
      if (Symbol < kFirstLengthSymbol) {
        if (Done == Size) {
          return FALSE;
        }
        Out[Done++] = static_cast<UINT8>(Symbol);
        continue;
      }
      UINT32 Length = Symbol - kFirstLengthSymbol + kShortestMatch;
      UINT32 Distance = 0;
      if (!ReadDistance(Bits, T, Distance) || Distance > Done || Length > Size - Done) {
        return FALSE;
      }
      // Byte by byte: a match may overlap the bytes it makes.
      for (; Length > 0; Length--, Done++) {
        Out[Done] = Out[Done - Distance];
      }
    }
  }
  return TRUE;
}

}  // namespace

EFI_STATUS GetInfo(const VOID *Source, UINT32 SourceSize, UINT32 &DestinationSize,
                   UINT32 &ScratchSize) {
  ByteReader Header(Source, SourceSize);
  UINT32 Compressed = Header.Le32(0);
  UINT32 Original = Header.Le32(4);
  if (Header.Failed() || !Header.Contains(kHeaderSize, Compressed)) {
    return EFI_INVALID_PARAMETER;
  }
  DestinationSize = Original;
  ScratchSize = kScratchSize;
  return EFI_SUCCESS;
}

EFI_STATUS Decode(const VOID *Source, UINT32 SourceSize, VOID *Destination,
                  UINT32 DestinationSize, VOID *Scratch, UINT32 ScratchSize) {
  UINT32 Original = 0;
  UINT32 Needed = 0;
  EFI_STATUS Status = GetInfo(Source, SourceSize, Original, Needed);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (DestinationSize < Original || (Destination == nullptr && Original != 0) ||
      Scratch == nullptr || ScratchSize < Needed) {
    return EFI_INVALID_PARAMETER;
  }
  ByteReader Whole(Source, SourceSize);
  BitReader Bits(Whole.Sub(kHeaderSize, Whole.Le32(0)));
  UINTN Place = reinterpret_cast<UINTN>(Scratch);
  UINTN Aligned = (Place + alignof(Tables) - 1) & ~static_cast<UINTN>(alignof(Tables) - 1);
  Tables &T = *reinterpret_cast<Tables *>(Aligned);
  if (!DecodeBlocks(Bits, T, static_cast<UINT8 *>(Destination), Original)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

}  // namespace Host::Decompress
