// The block coder: Huffman codes limited to 16 bits, the coding of their
// lengths, and the bit writer. Every tie-break here fixes the output bits,
// so a change of order (heap sifts, leaf order, the length limit) is a
// change of the format's bytes, not only of their size.
#include "CompressInternal.h"

namespace Compress {

namespace {

// Working storage of one BuildHuffmanCode call.
struct HuffmanWork {
  UINTN Count;
  UINT16 *Freq;
  UINTN HeapSize;
  UINT16 Heap[kNc + 1];  // 1-based
  UINT16 Left[2 * kNc - 1];
  UINT16 Right[2 * kNc - 1];
  UINT16 LeafOrder[kNc];
  UINTN LeafCount;
  UINT16 LengthCount[kMaxCodeLength + 1];
};

HuffmanWork gWork;

// The smaller child moves up; the right one only when strictly smaller.
VOID SiftDown(UINTN Place) {
  HuffmanWork &W = gWork;
  UINT16 Moving = W.Heap[Place];
  for (UINTN Child = 2 * Place; Child <= W.HeapSize; Child = 2 * Place) {
    if (Child < W.HeapSize && W.Freq[W.Heap[Child]] > W.Freq[W.Heap[Child + 1]]) {
      Child++;
    }
    if (W.Freq[Moving] <= W.Freq[W.Heap[Child]]) {
      break;
    }
    W.Heap[Place] = W.Heap[Child];
    Place = Child;
  }
  W.Heap[Place] = Moving;
}

// Leaf depths, counted per length with everything deeper than 16 in 16.
// The walk keeps its own stack: a tree of 510 leaves can be 509 deep.
VOID CountLengths(UINTN Root) {
  HuffmanWork &W = gWork;
  struct Entry {
    UINT16 Node;
    UINT16 Depth;
  };
  Entry Stack[2 * kNc];
  UINTN Top = 0;
  Stack[Top++] = {static_cast<UINT16>(Root), 0};
  while (Top > 0) {
    Entry E = Stack[--Top];
    if (E.Node < W.Count) {
      W.LengthCount[E.Depth < kMaxCodeLength ? E.Depth : kMaxCodeLength]++;
      continue;
    }
    // Right first, so the left subtree is walked first; the counts do not
    // depend on the order, only on the depths.
    Stack[Top++] = {W.Right[E.Node], static_cast<UINT16>(E.Depth + 1)};
    Stack[Top++] = {W.Left[E.Node], static_cast<UINT16>(E.Depth + 1)};
  }
}

VOID AssignLengths(UINTN Root, UINT8 *Lengths) {
  HuffmanWork &W = gWork;
  for (UINTN L = 0; L <= kMaxCodeLength; L++) {
    W.LengthCount[L] = 0;
  }
  CountLengths(Root);
  // The lengths must fill the code space exactly (Kraft sum 2^16); every
  // step moves one leaf from the deepest length up and drops the sum by one.
  UINT32 Sum = 0;
  for (UINTN L = kMaxCodeLength; L > 0; L--) {
    Sum += static_cast<UINT32>(W.LengthCount[L]) << (kMaxCodeLength - L);
  }
  while (Sum != (1u << kMaxCodeLength)) {
    W.LengthCount[kMaxCodeLength]--;
    for (UINTN L = kMaxCodeLength - 1; L > 0; L--) {
      if (W.LengthCount[L] != 0) {
        W.LengthCount[L]--;
        W.LengthCount[L + 1] += 2;
        break;
      }
    }
    Sum--;
  }
  // The least frequent leaves, taken from the heap first, get the longest
  // codes.
  UINTN Leaf = 0;
  for (UINTN L = kMaxCodeLength; L > 0; L--) {
    for (UINTN K = W.LengthCount[L]; K > 0; K--) {
      Lengths[W.LeafOrder[Leaf++]] = static_cast<UINT8>(L);
    }
  }
}

VOID AssignCodes(UINTN Count, const UINT8 *Lengths, UINT16 *Codes) {
  UINT16 Start[kMaxCodeLength + 2];
  Start[1] = 0;
  for (UINTN L = 1; L <= kMaxCodeLength; L++) {
    Start[L + 1] = static_cast<UINT16>((Start[L] + gWork.LengthCount[L]) << 1);
  }
  for (UINTN S = 0; S < Count; S++) {
    Codes[S] = Lengths[S] != 0 ? Start[Lengths[S]]++ : 0;
  }
}

VOID EmitChar(UINTN Symbol) { EmitBits(gState.CharLength[Symbol], gState.CharCode[Symbol]); }

VOID EmitPositionValue(UINT32 Value) {
  UINTN Bits = 0;
  for (UINT32 V = Value; V != 0; V >>= 1) {
    Bits++;
  }
  EmitBits(gState.PtLength[Bits], gState.PtCode[Bits]);
  if (Bits > 1) {
    EmitBits(Bits - 1, Value & (0xFFFFu >> (17 - Bits)));
  }
}

// The frequencies of the extra code: how the character/length code lengths
// will be written (zero runs as symbols 0 to 2, a length l as l + 2).
VOID CountExtraFrequencies(VOID) {
  State &S = gState;
  for (UINTN I = 0; I < kNt; I++) {
    S.ExtraFreq[I] = 0;
  }
  UINTN N = kNc;
  while (N > 0 && S.CharLength[N - 1] == 0) {
    N--;
  }
  for (UINTN I = 0; I < N;) {
    UINTN L = S.CharLength[I++];
    if (L != 0) {
      S.ExtraFreq[L + 2]++;
      continue;
    }
    UINTN Run = 1;
    while (I < N && S.CharLength[I] == 0) {
      I++;
      Run++;
    }
    if (Run <= 2) {
      S.ExtraFreq[0] = static_cast<UINT16>(S.ExtraFreq[0] + Run);
    } else if (Run <= 18) {
      S.ExtraFreq[1]++;
    } else if (Run == 19) {
      S.ExtraFreq[0]++;
      S.ExtraFreq[1]++;
    } else {
      S.ExtraFreq[2]++;
    }
  }
}

// The lengths of the position or extra code (in the shared table). After
// the entry before Special, a 2-bit count skips the zero lengths up to
// index 5.
VOID WriteTreeLengths(UINTN Count, UINTN CountBits, UINTN Special) {
  const UINT8 *Lengths = gState.PtLength;
  while (Count > 0 && Lengths[Count - 1] == 0) {
    Count--;
  }
  EmitBits(CountBits, static_cast<UINT32>(Count));
  for (UINTN I = 0; I < Count;) {
    UINTN L = Lengths[I++];
    if (L <= 6) {
      EmitBits(3, static_cast<UINT32>(L));
    } else {
      EmitBits(L - 3, (1u << (L - 3)) - 2);
    }
    if (I == Special) {
      while (I < 6 && Lengths[I] == 0) {
        I++;
      }
      EmitBits(2, static_cast<UINT32>((I - 3) & 3));
    }
  }
}

VOID WriteCharLengths(VOID) {
  State &S = gState;
  UINTN N = kNc;
  while (N > 0 && S.CharLength[N - 1] == 0) {
    N--;
  }
  EmitBits(kCBits, static_cast<UINT32>(N));
  for (UINTN I = 0; I < N;) {
    UINTN L = S.CharLength[I++];
    if (L != 0) {
      EmitBits(S.PtLength[L + 2], S.PtCode[L + 2]);
      continue;
    }
    UINTN Run = 1;
    while (I < N && S.CharLength[I] == 0) {
      I++;
      Run++;
    }
    if (Run <= 2) {
      for (UINTN K = 0; K < Run; K++) {
        EmitBits(S.PtLength[0], S.PtCode[0]);
      }
    } else if (Run <= 18) {
      EmitBits(S.PtLength[1], S.PtCode[1]);
      EmitBits(4, static_cast<UINT32>(Run - 3));
    } else if (Run == 19) {
      EmitBits(S.PtLength[0], S.PtCode[0]);
      EmitBits(S.PtLength[1], S.PtCode[1]);
      EmitBits(4, 15);
    } else {
      EmitBits(S.PtLength[2], S.PtCode[2]);
      EmitBits(kCBits, static_cast<UINT32>(Run - 20));
    }
  }
}

}  // namespace

VOID EmitBits(UINTN Count, UINT32 Value) {
  State &S = gState;
  while (Count > 0) {
    UINTN Take = Count < S.FreeBits ? Count : S.FreeBits;
    Count -= Take;
    UINT32 Part = (Value >> Count) & ((1u << Take) - 1);
    S.FreeBits -= Take;
    S.PendingBits |= Part << S.FreeBits;
    if (S.FreeBits == 0) {
      if (S.Destination < S.DestinationLimit) {
        *S.Destination++ = static_cast<UINT8>(S.PendingBits);
      }
      S.CompressedSize++;
      S.PendingBits = 0;
      S.FreeBits = 8;
    }
  }
}

UINTN BuildHuffmanCode(UINTN Count, UINT16 *Freq, UINT8 *Lengths, UINT16 *Codes) {
  HuffmanWork &W = gWork;
  W.Count = Count;
  W.Freq = Freq;
  W.HeapSize = 0;
  W.LeafCount = 0;
  W.Heap[1] = 0;
  for (UINTN S = 0; S < Count; S++) {
    Lengths[S] = 0;
    if (Freq[S] != 0) {
      W.Heap[++W.HeapSize] = static_cast<UINT16>(S);
    }
  }
  if (W.HeapSize < 2) {
    Codes[W.Heap[1]] = 0;
    return W.Heap[1];
  }
  for (UINTN I = W.HeapSize / 2; I >= 1; I--) {
    SiftDown(I);
  }
  UINTN Inner = Count;
  UINTN Made = 0;
  do {
    UINT16 I = W.Heap[1];
    if (I < Count) {
      W.LeafOrder[W.LeafCount++] = I;
    }
    W.Heap[1] = W.Heap[W.HeapSize--];
    SiftDown(1);
    UINT16 J = W.Heap[1];
    if (J < Count) {
      W.LeafOrder[W.LeafCount++] = J;
    }
    Made = Inner++;
    Freq[Made] = static_cast<UINT16>(Freq[I] + Freq[J]);
    W.Heap[1] = static_cast<UINT16>(Made);
    SiftDown(1);
    W.Left[Made] = I;
    W.Right[Made] = J;
  } while (W.HeapSize > 1);
  AssignLengths(Made, Lengths);
  AssignCodes(Count, Lengths, Codes);
  return Made;
}

VOID FlushBlock(VOID) {
  State &S = gState;
  UINTN Root = BuildHuffmanCode(kNc, S.CharFreq, S.CharLength, S.CharCode);
  UINTN Tokens = S.CharFreq[Root];
  EmitBits(16, static_cast<UINT32>(Tokens));
  if (Root >= kNc) {
    CountExtraFrequencies();
    UINTN ExtraRoot = BuildHuffmanCode(kNt, S.ExtraFreq, S.PtLength, S.PtCode);
    if (ExtraRoot >= kNt) {
      WriteTreeLengths(kNt, kTBits, 3);
    } else {
      EmitBits(kTBits, 0);
      EmitBits(kTBits, static_cast<UINT32>(ExtraRoot));
    }
    WriteCharLengths();
  } else {
    EmitBits(kTBits, 0);
    EmitBits(kTBits, 0);
    EmitBits(kCBits, 0);
    EmitBits(kCBits, static_cast<UINT32>(Root));
  }
  UINTN PosRoot = BuildHuffmanCode(kNp, S.PosFreq, S.PtLength, S.PtCode);
  if (PosRoot >= kNp) {
    WriteTreeLengths(kNp, kPBits, kNpt + 1);  // no special index
  } else {
    EmitBits(kPBits, 0);
    EmitBits(kPBits, static_cast<UINT32>(PosRoot));
  }

  UINTN Place = 0;
  UINT8 Flags = 0;
  for (UINTN I = 0; I < Tokens; I++) {
    if (I % 8 == 0) {
      Flags = S.Tokens[Place++];
    } else {
      Flags = static_cast<UINT8>(Flags << 1);
    }
    if ((Flags & 0x80) != 0) {
      EmitChar(S.Tokens[Place++] + 256u);
      UINT32 Value = static_cast<UINT32>(S.Tokens[Place] << 8) | S.Tokens[Place + 1];
      Place += 2;
      EmitPositionValue(Value);
    } else {
      EmitChar(S.Tokens[Place++]);
    }
  }
  for (UINTN I = 0; I < kNc; I++) {
    S.CharFreq[I] = 0;
  }
  for (UINTN I = 0; I < kNp; I++) {
    S.PosFreq[I] = 0;
  }
}

}  // namespace Compress
