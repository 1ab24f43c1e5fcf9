// The encoder's module-wide state, shared by the dictionary and match
// finder (CompressBuffer.cpp) and the block coder (CompressHuffman.cpp).
#pragma once

#include <Uefi.h>

namespace Compress {

// Window and match limits.
constexpr UINTN kWindowBits = 13;
constexpr UINTN kWindowSize = 1u << kWindowBits;  // 8192
constexpr UINTN kMaxMatch = 256;
constexpr UINTN kThreshold = 3;  // the shortest match coded as a pointer

// Alphabets: character/length, position, and the code of the
// character/length code lengths; and the widths of their counts.
constexpr UINTN kNc = 256 + kMaxMatch + 2 - kThreshold;  // 510
constexpr UINTN kNp = kWindowBits + 1;                   // 14
constexpr UINTN kNt = 16 + 3;                            // 19
constexpr UINTN kNpt = kNt;  // the position and extra codes share one table
constexpr UINTN kCBits = 9;
constexpr UINTN kPBits = 4;
constexpr UINTN kTBits = 5;
constexpr UINTN kMaxCodeLength = 16;

// Work buffer sizes (in entries).
constexpr UINTN kTextSize = 2 * kWindowSize + kMaxMatch;  // 16640
constexpr UINTN kNodeTableSize = kWindowSize + 256;       // 8448: inner nodes and roots
constexpr UINTN kParentSize = 2 * kWindowSize;            // 16384: inner nodes, roots and leaves
constexpr UINTN kNextSize = kParentSize + kNodeTableSize + 16 * 255;  // 28912, with the chain heads
constexpr UINTN kTokenBufferSize = 16384;
constexpr UINTN kTokenBufferMinimum = 4096;

// A node of the dictionary tree: 0 none, 1-8191 inner nodes, 8192-8447
// roots, 8192-16383 leaves (a leaf is the text position of its string),
// 16384-28911 the heads of the child chains.
using Node = UINT16;
constexpr Node kNil = 0;
// Bit 15 of a node's position: the position is to be passed up the tree
// on the next visit (the pending flag).
constexpr UINT16 kPending = 0x8000;

struct State {
  // Source and destination cursors; bytes are stored only while the
  // destination cursor is below its limit, but always counted.
  const UINT8 *Source;
  const UINT8 *SourceLimit;
  UINT8 *Destination;
  UINT8 *DestinationLimit;
  UINT64 OriginalSize;
  UINT64 CompressedSize;

  // Bit accumulator: the pending byte and how many of its bits are free.
  UINT32 PendingBits;
  UINTN FreeBits;

  // Sliding window and the match found for the current position.
  UINT8 *Text;
  Node Position;
  UINTN Remainder;
  UINTN MatchLength;
  Node MatchPosition;

  // Dictionary tree.
  UINT8 *Level;
  UINT8 *ChildCount;
  UINT16 *NodePosition;
  Node *Parent;
  Node *Previous;
  Node *Next;
  Node FreeList;

  // Token buffer: groups of up to eight tokens behind a flag byte.
  UINT8 *Tokens;
  UINTN TokensSize;
  UINTN TokensFill;
  UINTN FlagPlace;
  UINT8 FlagMask;

  // Frequencies (with room for the inner nodes of the Huffman trees), and
  // the codes: character/length, and the table the position and extra
  // codes share.
  UINT16 CharFreq[2 * kNc - 1];
  UINT16 PosFreq[2 * kNp - 1];
  UINT16 ExtraFreq[2 * kNt - 1];
  UINT8 CharLength[kNc];
  UINT16 CharCode[kNc];
  UINT8 PtLength[kNpt];
  UINT16 PtCode[kNpt];
};

extern State gState;

// Bits out, most significant first (Count at most 16).
VOID EmitBits(UINTN Count, UINT32 Value);

// Codes the tokens queued so far as one block and clears the
// character/length and position frequencies.
VOID FlushBlock(VOID);

// Builds the Huffman code of Count symbols over Freq (2 * Count - 1
// entries; the inner nodes' sums land behind the symbols), limited to 16
// bits, into Lengths and Codes; returns the root: a symbol when fewer than
// two symbols occur, else an inner node (Count or above).
UINTN BuildHuffmanCode(UINTN Count, UINT16 *Freq, UINT8 *Lengths, UINT16 *Codes);

}  // namespace Compress
