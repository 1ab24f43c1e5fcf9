// Dependency expressions: every opcode, lazy operands, malformed expressions.
#include <gtest/gtest.h>

#include <set>

#include "../../FvLib/Test/FvBuilder.h"
#include "PeiDepex.h"

using namespace FvTest;

namespace {

// Stands in for the PPI database: DepexSatisfied hands the struct back as Context with each GUID
// it needs, and Lookups counts those questions, so a test can see which operands were resolved.
struct Ppis {
  std::set<uint8_t> Installed; // by the last byte of MakeGuid
  int Lookups = 0;
  static BOOLEAN Present(VOID *Context, const EFI_GUID *Guid) {
    auto *Self = static_cast<Ppis *>(Context);
    Self->Lookups++;
    EFI_GUID G;
    // Push places the GUID right behind a one-byte opcode, so it may be unaligned; it is copied
    // out as bytes before a field is read.
    std::memcpy(&G, static_cast<const void *>(Guid), sizeof(G));
    // Rebuilding the whole GUID from its tag catches a pointer that is off by some bytes: a
    // matching last byte alone does not count as present.
    EFI_GUID Probe = MakeGuid(G.Data4[7]);
    return std::memcmp(&G, &Probe, 16) == 0 && Self->Installed.count(G.Data4[7]) != 0;
  }
};

Bytes Push(uint8_t Tag) {
  Bytes B = {EFI_DEP_PUSH};
  EFI_GUID G = MakeGuid(Tag);
  Append(B, &G, sizeof(G));
  return B;
}

Bytes Expr(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &P : Parts) {
    Append(Out, P.data(), P.size());
  }
  return Out;
}

const Bytes T = {EFI_DEP_TRUE}, F = {EFI_DEP_FALSE}, And = {EFI_DEP_AND}, Or = {EFI_DEP_OR}, Not = {EFI_DEP_NOT},
            End = {EFI_DEP_END};

BOOLEAN Eval(const Bytes &E, Ppis &P) { return DepexSatisfied(E.data(), E.size(), &Ppis::Present, &P); }

TEST(DepexSatisfied, TruthTable) {
  struct Case {
    const char *What;
    Bytes Expression;
    std::set<uint8_t> Installed;
    BOOLEAN Expected;
  } Cases[] = {
      {"push installed", Expr({Push(1), End}), {1}, TRUE},
      {"push missing", Expr({Push(1), End}), {}, FALSE},
      {"true", Expr({T, End}), {}, TRUE},
      {"false", Expr({F, End}), {}, FALSE},
      {"not true", Expr({T, Not, End}), {}, FALSE},
      {"not missing", Expr({Push(2), Not, End}), {}, TRUE},
      {"and tt", Expr({T, T, And, End}), {}, TRUE},
      {"and tf", Expr({T, F, And, End}), {}, FALSE},
      {"and ft", Expr({F, T, And, End}), {}, FALSE},
      {"or ff", Expr({F, F, Or, End}), {}, FALSE},
      {"or ft", Expr({F, T, Or, End}), {}, TRUE},
      {"or tf", Expr({T, F, Or, End}), {}, TRUE},
      {"and of two pushes, only b", Expr({Push(1), Push(2), And, End}), {2}, FALSE},
      {"and of two pushes, both", Expr({Push(1), Push(2), And, End}), {1, 2}, TRUE},
      {"or of two pushes, only a", Expr({Push(1), Push(2), Or, End}), {1}, TRUE},
      {"nested", Expr({Push(1), Push(2), Not, Or, Push(3), And, End}), {3}, TRUE},
      {"end alone", Expr({End}), {}, FALSE},
      {"two left at end", Expr({T, T, End}), {}, FALSE},
      {"and short", Expr({T, And, End}), {}, FALSE},
      {"or short", Expr({T, Or, End}), {}, FALSE},
      {"not empty", Expr({Not, T, End}), {}, FALSE},
      {"before", Expr({Bytes{EFI_DEP_BEFORE}, Push(1), End}), {1}, FALSE},
      {"after", Expr({Bytes{EFI_DEP_AFTER}, Push(1), End}), {1}, FALSE},
      {"sor", Expr({Bytes{EFI_DEP_SOR}, T, End}), {}, FALSE},
      {"unknown opcode", Expr({T, Bytes{0x42}, End}), {}, FALSE},
      {"no end", Expr({T}), {}, FALSE},
      {"empty", Bytes{}, {}, FALSE},
      {"truncated push", [] { Bytes B = Push(1); B.resize(9); return B; }(), {1}, FALSE},
  };
  // "nested" with only 3 installed: NOT turns missing 2 into TRUE, OR takes that without looking
  // up 1, AND finds 3 present and keeps the TRUE below it, which END returns.
  for (const Case &C : Cases) {
    // A fresh record for each case, so no installed tags carry over.
    Ppis P{C.Installed};
    EXPECT_EQ(Eval(C.Expression, P), C.Expected) << C.What;
  }
}

TEST(DepexSatisfied, OperandsAreLookedUpOnlyWhenNeeded) {
  Ppis P{{1}};
  // The AND needs only the top (b) to decide FALSE: a is never looked up.
  EXPECT_FALSE(Eval(Expr({Push(1), Push(2), And, End}), P));
  // AND looks up 2, finds it missing and overwrites the entry of 1 with a fixed FALSE, which END
  // reads without another lookup. Resolving at PUSH would count 2.
  EXPECT_EQ(P.Lookups, 1);
}

TEST(DepexSatisfied, StackHoldsSixtyFour) {
  Ppis P;
  Bytes Full;
  for (int I = 0; I < PEI_DEPEX_STACK_SIZE; I++) {
    Full.push_back(EFI_DEP_TRUE);
  }
  Bytes Folded = Full;
  // Starts at 1 because each AND removes one entry: 63 of them fold 64 values into the single one
  // END requires.
  for (int I = 1; I < PEI_DEPEX_STACK_SIZE; I++) {
    Folded.push_back(EFI_DEP_AND);
  }
  Folded.push_back(EFI_DEP_END);
  EXPECT_TRUE(Eval(Folded, P));
  Bytes Over = Full;
  // The 65th value meets a full stack and ends the evaluation before anything is stored.
  Over.push_back(EFI_DEP_TRUE);
  Over.push_back(EFI_DEP_END);
  EXPECT_FALSE(Eval(Over, P));
  Bytes OverPush = Full;
  // 17 is the opcode plus the 16-byte GUID. Both temporaries live until the call ends.
  Append(OverPush, Push(1).data(), 17);
  OverPush.push_back(EFI_DEP_END);
  EXPECT_FALSE(Eval(OverPush, P));
}

TEST(DepexSatisfied, ExpressionWithoutEndStopsAtItsSection) {
  // Bytes after the section would make the expression TRUE if read.
  Bytes Buffer = {EFI_DEP_TRUE, EFI_DEP_TRUE, EFI_DEP_AND, EFI_DEP_END};
  Ppis P;
  EXPECT_FALSE(DepexSatisfied(Buffer.data(), 3, &Ppis::Present, &P));
  EXPECT_TRUE(DepexSatisfied(Buffer.data(), 4, &Ppis::Present, &P));
  // A long run of NOTs never ends in END: the walk ends with the bytes.
  Bytes Loop(4096, EFI_DEP_NOT);
  // Gives the first NOT an operand; on an empty stack it would fail at once and the long walk
  // would not happen.
  Loop[0] = EFI_DEP_TRUE;
  EXPECT_FALSE(Eval(Loop, P));
  // A null expression is refused before its size matters.
  EXPECT_FALSE(DepexSatisfied(nullptr, 4, &Ppis::Present, &P));
}

} // namespace
