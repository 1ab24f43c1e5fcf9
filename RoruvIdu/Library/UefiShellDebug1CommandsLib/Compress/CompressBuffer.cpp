// The encoder's entry and its match finder: LZ77 over an 8 KiB sliding
// window with one step of lazy evaluation. Matches come from a tree of the
// window's strings (a suffix-tree-like dictionary with 16-bit nodes), so a
// position costs a walk down the tree, never a scan of the window.
//
//   text buffer:  [0 ........ 8192) [8192 ....... 16384) [16384 .. 16640)
//                  previous window   current positions    look-ahead
//
// A stored position p at or above the current position stands for p - 8192:
// it was written before the last window turn.
#include "Compress.h"
#include "CompressInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

namespace Compress {

State gState;

namespace {

// The chain that holds the children of Parent whose edge begins with Byte.
constexpr UINTN ChainHead(Node Parent, UINT8 Byte) { return kParentSize + Parent + 16u * Byte; }

// A stored position read relative to the current one.
Node Relative(UINT16 Stored) {
  Node P = static_cast<Node>(Stored & ~kPending);
  return P >= gState.Position ? static_cast<Node>(P - kWindowSize) : P;
}

Node Child(Node Parent, UINT8 Byte) {
  State &S = gState;
  Node R = S.Next[ChainHead(Parent, Byte)];
  // The search stops at the sentinel: node 0's parent is the one sought.
  S.Parent[kNil] = Parent;
  while (S.Parent[R] != Parent) {
    R = S.Next[R];
  }
  return R;
}

VOID AddChild(Node Parent, UINT8 Byte, Node C) {
  State &S = gState;
  UINTN Head = ChainHead(Parent, Byte);
  Node T = S.Next[Head];
  S.Next[Head] = C;
  S.Next[C] = T;
  S.Previous[T] = C;
  S.Previous[C] = static_cast<Node>(Head);
  S.Parent[C] = Parent;
  S.ChildCount[Parent]++;
}

// Replaces Old in its chain by a new inner node at the current match
// length, with Old and the current position as its two children.
VOID Split(Node Old) {
  State &S = gState;
  Node New = S.FreeList;
  S.FreeList = S.Next[New];
  S.ChildCount[New] = 0;
  Node T = S.Previous[Old];
  S.Previous[New] = T;
  S.Next[T] = New;
  T = S.Next[Old];
  S.Next[New] = T;
  S.Previous[T] = New;
  S.Parent[New] = S.Parent[Old];
  S.Level[New] = static_cast<UINT8>(S.MatchLength);
  S.NodePosition[New] = S.Position;
  AddChild(New, S.Text[S.MatchPosition + S.MatchLength], Old);
  AddChild(New, S.Text[S.Position + S.MatchLength], S.Position);
}

VOID InitDictionary(VOID) {
  State &S = gState;
  for (UINTN I = kWindowSize; I <= kWindowSize + 255; I++) {
    S.Level[I] = 1;
    S.NodePosition[I] = kNil;
  }
  for (UINTN I = kWindowSize; I < kParentSize; I++) {
    S.Parent[I] = kNil;
  }
  S.FreeList = 1;
  for (UINTN I = 1; I < kWindowSize - 1; I++) {
    S.Next[I] = static_cast<Node>(I + 1);
  }
  S.Next[kWindowSize - 1] = kNil;
  for (UINTN I = kParentSize; I < kNextSize; I++) {
    S.Next[I] = kNil;
  }
}

// Inserts the current position and leaves its longest match in
// MatchLength and MatchPosition.
VOID InsertPosition(VOID) {
  State &S = gState;
  const Node C = S.Position;
  Node Q;
  Node R;
  if (S.MatchLength >= 4) {
    // The string at C - 1 matched long: C's match lies one byte further
    // along the same branch, found from that match's leaf upwards.
    S.MatchLength--;
    R = static_cast<Node>((S.MatchPosition + 1) | kWindowSize);
    while ((Q = S.Parent[R]) == kNil) {
      R = S.Next[R];
    }
    while (S.Level[Q] >= S.MatchLength) {
      R = Q;
      Q = S.Parent[Q];
    }
    Node T = Q;
    while ((S.NodePosition[T] & kPending) != 0) {
      S.NodePosition[T] = C;
      T = S.Parent[T];
    }
    if (T < kWindowSize) {
      S.NodePosition[T] = static_cast<UINT16>(C | kPending);
    }
  } else {
    Q = static_cast<Node>(S.Text[C] + kWindowSize);
    UINT8 Byte = S.Text[C + 1];
    R = Child(Q, Byte);
    if (R == kNil) {
      AddChild(Q, Byte, C);
      S.MatchLength = 1;
      return;
    }
    S.MatchLength = 2;
  }

  for (;;) {
    UINTN Limit;
    if (R >= kWindowSize) {
      Limit = kMaxMatch;
      S.MatchPosition = R;
    } else {
      Limit = S.Level[R];
      S.MatchPosition = static_cast<Node>(S.NodePosition[R] & ~kPending);
    }
    if (S.MatchPosition >= C) {
      S.MatchPosition = static_cast<Node>(S.MatchPosition - kWindowSize);
    }
    const UINT8 *A = &S.Text[C + S.MatchLength];
    const UINT8 *B = &S.Text[S.MatchPosition + S.MatchLength];
    while (S.MatchLength < Limit) {
      if (*A != *B) {
        Split(R);
        return;
      }
      S.MatchLength++;
      A++;
      B++;
    }
    if (S.MatchLength >= kMaxMatch) {
      break;
    }
    S.NodePosition[R] = C;
    Q = R;
    R = Child(Q, *A);
    if (R == kNil) {
      AddChild(Q, *A, C);
      return;
    }
    S.MatchLength++;
  }

  // 256 bytes matched: C takes the old leaf's place, and the old leaf
  // points at C, its newer copy.
  Node T = S.Previous[R];
  S.Previous[C] = T;
  S.Next[T] = C;
  T = S.Next[R];
  S.Next[C] = T;
  S.Previous[T] = C;
  S.Parent[C] = Q;
  S.Parent[R] = kNil;
  S.Next[R] = C;
}

// Removes the leaf of the current position's number: the string of one
// window ago. An inner node left with one child goes back to the free
// list, its child taking its place.
VOID DeletePosition(VOID) {
  State &S = gState;
  const Node D = S.Position;
  if (S.Parent[D] == kNil) {
    return;
  }
  Node R = S.Previous[D];
  Node Sx = S.Next[D];
  S.Next[R] = Sx;
  S.Previous[Sx] = R;
  R = S.Parent[D];
  S.Parent[D] = kNil;
  if (R >= kWindowSize) {
    return;
  }
  S.ChildCount[R]--;
  if (S.ChildCount[R] > 1) {
    return;
  }
  Node T = Relative(S.NodePosition[R]);
  Node Newest = T;
  Node Q = S.Parent[R];
  UINT16 U = S.NodePosition[Q];
  while ((U & kPending) != 0) {
    Node Ur = Relative(U);
    if (Ur > Newest) {
      Newest = Ur;
    }
    S.NodePosition[Q] = static_cast<UINT16>(Newest | kWindowSize);
    Q = S.Parent[Q];
    U = S.NodePosition[Q];
  }
  if (Q < kWindowSize) {
    Node Ur = Relative(U);
    if (Ur > Newest) {
      Newest = Ur;
    }
    S.NodePosition[Q] = static_cast<UINT16>(Newest | kWindowSize | kPending);
  }
  Node Last = Child(R, S.Text[T + S.Level[R]]);
  Node A = S.Previous[Last];
  Node B = S.Next[Last];
  S.Next[A] = B;
  S.Previous[B] = A;
  A = S.Previous[R];
  S.Next[A] = Last;
  S.Previous[Last] = A;
  A = S.Next[R];
  S.Previous[A] = Last;
  S.Next[Last] = A;
  S.Parent[Last] = S.Parent[R];
  S.Parent[R] = kNil;
  S.Next[R] = S.FreeList;
  S.FreeList = R;
}

UINTN ReadSource(UINT8 *To, UINTN Count) {
  State &S = gState;
  UINTN Left = static_cast<UINTN>(S.SourceLimit - S.Source);
  UINTN Take = Count < Left ? Count : Left;
  if (Take != 0) {
    MemCopy(To, S.Source, Take);
  }
  S.Source += Take;
  S.OriginalSize += Take;
  return Take;
}

VOID AdvancePosition(VOID) {
  State &S = gState;
  S.Remainder--;
  S.Position++;
  if (S.Position == 2 * kWindowSize) {
    // The window turns: the kept 8448 bytes move down over their own
    // first 256 (an overlapping copy, so no second buffer is needed) and
    // new bytes come in behind them.
    MemCopy(S.Text, &S.Text[kWindowSize], kWindowSize + kMaxMatch);
    S.Remainder += ReadSource(&S.Text[kWindowSize + kMaxMatch], kWindowSize);
    S.Position = kWindowSize;
  }
  DeletePosition();
  InsertPosition();
}

VOID QueueToken(UINTN Symbol, UINT32 Value) {
  State &S = gState;
  S.FlagMask = static_cast<UINT8>(S.FlagMask >> 1);
  if (S.FlagMask == 0) {
    S.FlagMask = 0x80;
    // A group takes at most 25 bytes: one flag and eight matches.
    if (S.TokensFill >= S.TokensSize - 3 * 8) {
      FlushBlock();
      S.TokensFill = 0;
    }
    S.FlagPlace = S.TokensFill++;
    S.Tokens[S.FlagPlace] = 0;
  }
  S.Tokens[S.TokensFill++] = static_cast<UINT8>(Symbol);
  S.CharFreq[Symbol]++;
  if (Symbol >= 256) {
    S.Tokens[S.FlagPlace] |= S.FlagMask;
    S.Tokens[S.TokensFill++] = static_cast<UINT8>(Value >> 8);
    S.Tokens[S.TokensFill++] = static_cast<UINT8>(Value);
    UINTN Bits = 0;
    for (UINT32 V = Value; V != 0; V >>= 1) {
      Bits++;
    }
    S.PosFreq[Bits]++;
  }
}

VOID ClampMatch(VOID) {
  if (gState.MatchLength > gState.Remainder) {
    gState.MatchLength = gState.Remainder;
  }
}

// Stores a header word byte by byte, as far as the destination reaches.
VOID StoreWord(UINT32 Value) {
  State &S = gState;
  for (UINTN I = 0; I < 4; I++) {
    if (S.Destination < S.DestinationLimit) {
      *S.Destination++ = static_cast<UINT8>(Value >> (8 * I));
    }
  }
}

VOID FreeIfHeld(VOID *Buffer) {
  if (Buffer != NULL) {
    PoolFree(Buffer);
  }
}

VOID FreeWorkBuffers(VOID) {
  State &S = gState;
  FreeIfHeld(S.Text);
  FreeIfHeld(S.Level);
  FreeIfHeld(S.ChildCount);
  FreeIfHeld(S.NodePosition);
  FreeIfHeld(S.Parent);
  FreeIfHeld(S.Previous);
  FreeIfHeld(S.Next);
  FreeIfHeld(S.Tokens);
  S.Text = S.Level = S.ChildCount = S.Tokens = NULL;
  S.NodePosition = S.Parent = S.Previous = S.Next = NULL;
}

EFI_STATUS AllocWorkBuffers(VOID) {
  State &S = gState;
  // Zeroed, so the bytes the tree compares beyond the end of the source
  // are the same on every run, and with them the matches it picks.
  S.Text = static_cast<UINT8 *>(PoolAllocZero(kTextSize));
  S.Level = static_cast<UINT8 *>(PoolAllocZero(kNodeTableSize));
  S.ChildCount = static_cast<UINT8 *>(PoolAllocZero(kNodeTableSize));
  S.NodePosition = static_cast<UINT16 *>(PoolAllocZero(kNodeTableSize * sizeof(UINT16)));
  S.Parent = static_cast<Node *>(PoolAllocZero(kParentSize * sizeof(Node)));
  S.Previous = static_cast<Node *>(PoolAllocZero(kParentSize * sizeof(Node)));
  S.Next = static_cast<Node *>(PoolAllocZero(kNextSize * sizeof(Node)));
  // A smaller token buffer only makes blocks shorter; below 4 KiB the
  // code tables would outweigh them.
  for (S.TokensSize = kTokenBufferSize; S.TokensSize >= kTokenBufferMinimum; S.TokensSize = S.TokensSize / 10 * 9) {
    S.Tokens = static_cast<UINT8 *>(PoolAllocZero(S.TokensSize));
    if (S.Tokens != NULL) {
      break;
    }
  }
  if (S.Text == NULL || S.Level == NULL || S.ChildCount == NULL || S.NodePosition == NULL || S.Parent == NULL ||
      S.Previous == NULL || S.Next == NULL || S.Tokens == NULL) {
    FreeWorkBuffers();
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

VOID ResetCoder(VOID) {
  State &S = gState;
  for (UINTN I = 0; I < ARRAY_SIZE(S.CharFreq); I++) {
    S.CharFreq[I] = 0;
  }
  for (UINTN I = 0; I < ARRAY_SIZE(S.PosFreq); I++) {
    S.PosFreq[I] = 0;
  }
  for (UINTN I = 0; I < ARRAY_SIZE(S.ExtraFreq); I++) {
    S.ExtraFreq[I] = 0;
  }
  S.Tokens[0] = 0;
  S.TokensFill = 0;
  S.FlagPlace = 0;
  S.FlagMask = 0;
  S.PendingBits = 0;
  S.FreeBits = 8;
}

}  // namespace
}  // namespace Compress

EFI_STATUS CompressBuffer(const VOID *Source, UINT64 SourceSize, VOID *Destination, UINT64 *DestinationSize) {
  using namespace Compress;
  if (DestinationSize == NULL || (Source == NULL && SourceSize != 0) ||
      (Destination == NULL && *DestinationSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // The header holds 32-bit sizes: a larger source would be described
  // wrongly, and so could not be decoded.
  if (SourceSize > COMPRESS_MAX_SOURCE_SIZE) {
    return EFI_BAD_BUFFER_SIZE;
  }
  State &S = gState;
  EFI_STATUS Status = AllocWorkBuffers();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  S.Source = From;
  S.SourceLimit = From + static_cast<UINTN>(SourceSize);
  UINT8 *Start = static_cast<UINT8 *>(Destination);
  // What fits of the output: an address range, never beyond the buffer.
  UINTN Room = *DestinationSize > MAX_UINTN ? MAX_UINTN : static_cast<UINTN>(*DestinationSize);
  if (Room > MAX_UINTN - reinterpret_cast<UINTN>(Start)) {
    Room = MAX_UINTN - reinterpret_cast<UINTN>(Start);
  }
  S.Destination = Start;
  S.DestinationLimit = Start + Room;
  S.OriginalSize = 0;
  S.CompressedSize = 0;
  // The header's place, filled in at the end.
  StoreWord(0);
  StoreWord(0);

  InitDictionary();
  ResetCoder();
  S.Remainder = ReadSource(&S.Text[kWindowSize], kWindowSize + kMaxMatch);
  S.MatchLength = 0;
  S.Position = kWindowSize;
  InsertPosition();
  ClampMatch();
  while (S.Remainder > 0) {
    UINTN LastLength = S.MatchLength;
    Node LastPosition = S.MatchPosition;
    AdvancePosition();
    ClampMatch();
    if (S.MatchLength > LastLength || LastLength < kThreshold) {
      QueueToken(S.Text[S.Position - 1], 0);
    } else {
      QueueToken(LastLength + (256 - kThreshold),
                 static_cast<UINT32>((S.Position - LastPosition - 2) & (kWindowSize - 1)));
      while (--LastLength > 0) {
        AdvancePosition();
      }
      ClampMatch();
    }
  }
  FlushBlock();
  EmitBits(7, 0);
  FreeWorkBuffers();

  if (S.Destination < S.DestinationLimit) {
    *S.Destination++ = 0;
  }
  UINT64 Whole = S.CompressedSize + 9;
  if (S.CompressedSize + 1 > MAX_UINT32) {
    return EFI_BAD_BUFFER_SIZE;
  }
  S.Destination = Start;
  StoreWord(static_cast<UINT32>(S.CompressedSize + 1));
  StoreWord(static_cast<UINT32>(S.OriginalSize));
  UINT64 Given = *DestinationSize;
  *DestinationSize = Whole;
  return Whole > Given ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}
