// The MTRR library against an oracle: a decoder of the registers that gives
// the effective type of every page by the processor's rules, and, for small
// address widths, an exhaustive search for the fewest variable MTRRs.
#include <Base.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Library/MtrrLib.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <vector>

namespace {

using namespace Host::Machine;

constexpr UINT64 kPage = 0x1000;
constexpr int kUndefined = -1;
const UINT32 kRequestTypes[] = {MTRR_CACHE_UNCACHEABLE, MTRR_CACHE_WRITE_COMBINING, MTRR_CACHE_WRITE_THROUGH,
                                MTRR_CACHE_WRITE_BACK};

// The processor's view of one address.
int EffectiveType(const MTRR_STATE &S, UINT32 Count, UINT8 Width, UINT64 Address) {
  if ((S.MtrrDefType & MTRR_DEF_TYPE_E) == 0) {
    return MTRR_CACHE_UNCACHEABLE;
  }
  if ((S.MtrrDefType & MTRR_DEF_TYPE_FE) != 0 && Address < MTRR_FIXED_END) {
    for (UINT32 I = 0; I < MTRR_FIXED_COUNT; I++) {
      const MTRR_FIXED_ENTRY &E = mMtrrLibFixedMtrrTable[I];
      if (Address >= E.BaseAddress && Address < E.BaseAddress + 8ULL * E.Length) {
        return (int)((S.Fixed[I] >> (8 * ((Address - E.BaseAddress) / E.Length))) & 0xFF);
      }
    }
  }
  UINT64 Frame = ((1ULL << Width) - 1) & ~(kPage - 1);
  std::vector<int> Types;
  for (UINT32 I = 0; I < Count; I++) {
    const MTRR_VARIABLE_SETTING &V = S.Variables.Mtrr[I];
    if ((V.Mask & MTRR_PHYSMASK_VALID) != 0 && (Address & V.Mask & Frame) == (V.Base & V.Mask & Frame)) {
      Types.push_back((int)(V.Base & 0xFF));
    }
  }
  if (Types.empty()) {
    return (int)(S.MtrrDefType & 0xFF);
  }
  bool Uc = false, Wt = false, Wb = false, Other = false;
  int First = Types[0];
  bool Same = true;
  for (int T : Types) {
    Uc |= T == 0;
    Wt |= T == 4;
    Wb |= T == 6;
    Other |= T != 0 && T != 4 && T != 6;
    Same &= T == First;
  }
  if (Uc) return 0;
  if (Same) return First;
  if (Wt && Wb && !Other) return 4;
  return kUndefined;
}

// ---------------------------------------------------------------- planner

// Target: one type per page of [0, 2^Width).
std::vector<CACHE_RANGE> ToList(const std::vector<UINT32> &Pages) {
  std::vector<CACHE_RANGE> L;
  for (size_t P = 0; P < Pages.size(); P++) {
    if (!L.empty() && L.back().Type == Pages[P]) {
      L.back().Length += kPage;
    } else {
      L.push_back({P * kPage, kPage, Pages[P]});
    }
  }
  return L;
}

bool CoverGives(const std::vector<CACHE_RANGE> &Mtrrs, UINT32 Default, const std::vector<UINT32> &Pages,
                UINT8 Width) {
  MTRR_STATE S = {};
  S.MtrrDefType = MTRR_DEF_TYPE_E | Default;
  UINT64 Frame = ((1ULL << Width) - 1) & ~(kPage - 1);
  if (Mtrrs.size() > MTRR_VARIABLE_MAX) return false;
  for (size_t I = 0; I < Mtrrs.size(); I++) {
    S.Variables.Mtrr[I].Base = Mtrrs[I].Base | Mtrrs[I].Type;
    S.Variables.Mtrr[I].Mask = (~(Mtrrs[I].Length - 1) & Frame) | MTRR_PHYSMASK_VALID;
  }
  for (size_t P = 0; P < Pages.size(); P++) {
    if (EffectiveType(S, (UINT32)Mtrrs.size(), Width, P * kPage) != (int)Pages[P]) return false;
  }
  return true;
}

// The type a page gets under MTRRs of the types in Set (bit t for type t),
// by the same rules as EffectiveType above.
int TypeOfSet(UINT32 Set, UINT32 Default) {
  if (Set == 0) return (int)Default;
  if (Set & 1) return 0;
  if ((Set & (Set - 1)) == 0) return __builtin_ctz(Set);
  if (Set == ((1u << 4) | (1u << 6))) return 4;
  return kUndefined;
}

// The fewest MTRRs (aligned blocks with a request type) that give Pages,
// by trying every set of size 0, 1, 2, ... up to Limit; Limit + 1 when
// none is that small.
size_t BruteForceMinimum(const std::vector<UINT32> &Pages, UINT32 Default, UINT8 Width, size_t Limit) {
  struct Candidate {
    UINT32 PageMask;
    UINT32 TypeBit;
  };
  const size_t PageCount = Pages.size();
  std::vector<Candidate> Candidates;
  for (size_t Size = 1; Size <= PageCount; Size *= 2) {
    for (size_t First = 0; First < PageCount; First += Size) {
      for (UINT32 T : kRequestTypes) {
        Candidates.push_back({(UINT32)(((1ULL << Size) - 1) << First), 1u << T});
      }
    }
  }
  std::vector<UINT32> Sets(PageCount, 0);
  std::function<bool(size_t, size_t)> Search = [&](size_t From, size_t Left) {
    if (Left == 0) {
      for (size_t P = 0; P < PageCount; P++) {
        if (TypeOfSet(Sets[P], Default) != (int)Pages[P]) return false;
      }
      return true;
    }
    for (size_t I = From; I < Candidates.size(); I++) {
      std::vector<UINT32> Saved = Sets;
      for (size_t P = 0; P < PageCount; P++) {
        if (Candidates[I].PageMask & (1u << P)) Sets[P] |= Candidates[I].TypeBit;
      }
      bool Found = Search(I + 1, Left - 1);
      Sets = Saved;
      if (Found) return true;
    }
    return false;
  };
  for (size_t K = 0; K <= Limit; K++) {
    if (Search(0, K)) return K;
  }
  return Limit + 1;
}

void ExpectPlanMinimal(const std::vector<UINT32> &Pages, UINT32 Default, UINT8 Width) {
  std::vector<CACHE_RANGE> List = ToList(Pages);
  CACHE_RANGE Out[MTRR_VARIABLE_MAX];
  UINTN Needed = 0;
  ASSERT_EQ(MtrrPlanVariables(List.data(), List.size(), Width, Default, 0, Out, MTRR_VARIABLE_MAX, &Needed),
            RETURN_SUCCESS);
  std::vector<CACHE_RANGE> Plan(Out, Out + Needed);
  std::string What = "default " + std::to_string(Default) + " pages";
  for (UINT32 T : Pages) What += " " + std::to_string(T);
  EXPECT_TRUE(CoverGives(Plan, Default, Pages, Width)) << What;
  // Not one fewer is possible (searched where the search stays small).
  if (Needed > 0 && (Pages.size() <= 4 || Needed <= 4)) {
    EXPECT_EQ(BruteForceMinimum(Pages, Default, Width, Needed - 1), Needed) << What;
  }
}

TEST(MtrrPlan, EveryMapOfFourPagesGetsTheFewestMtrrs) {
  constexpr UINT8 kWidth = 14;
  for (UINT32 Default : kRequestTypes) {
    for (UINT32 Code = 0; Code < 256; Code++) {
      std::vector<UINT32> Pages(4);
      for (int P = 0; P < 4; P++) Pages[P] = kRequestTypes[(Code >> (2 * P)) & 3];
      ExpectPlanMinimal(Pages, Default, kWidth);
    }
  }
}

// Sixteen pages, maps of a few ranges: deeper subtractive covers (a large
// WB block with UC and WT cut out of it) show up here.
TEST(MtrrPlan, RandomMapsOfSixteenPagesGetTheFewestMtrrs) {
  constexpr UINT8 kWidth = 16;
  std::mt19937 Random(28);
  for (int Round = 0; Round < 60; Round++) {
    UINT32 Default = kRequestTypes[Random() % 4];
    std::vector<UINT32> Pages(16, kRequestTypes[Random() % 4]);
    int Ranges = 1 + Random() % 3;
    for (int R = 0; R < Ranges; R++) {
      size_t A = Random() % 16, B = Random() % 16;
      if (A > B) std::swap(A, B);
      UINT32 T = kRequestTypes[Random() % 4];
      for (size_t P = A; P <= B; P++) Pages[P] = T;
    }
    ExpectPlanMinimal(Pages, Default, kWidth);
  }
}

TEST(MtrrPlan, RefusesBadListsAndCountsWhatItWouldNeed) {
  CACHE_RANGE Gap[] = {{0, 0x2000, 6}, {0x3000, 0x1000, 0}};
  CACHE_RANGE Out[4];
  UINTN Needed;
  EXPECT_EQ(MtrrPlanVariables(Gap, 2, 14, 6, 0, Out, 4, &Needed), RETURN_INVALID_PARAMETER);
  // Four UC pages spread over a WB space: each needs its own MTRR.
  std::vector<UINT32> Pages(16, 6);
  for (int P : {1, 5, 9, 13}) Pages[P] = 0;
  std::vector<CACHE_RANGE> List = ToList(Pages);
  EXPECT_EQ(MtrrPlanVariables(List.data(), List.size(), 16, 6, 0, Out, 3, &Needed), RETURN_OUT_OF_RESOURCES);
  EXPECT_EQ(Needed, 4u);
}

TEST(MtrrRangeList, SetTypeSplitsMergesAndRefusesOverflow) {
  CACHE_RANGE L[4] = {{0, 0x10000, 6}};
  UINTN Count = 1;
  EXPECT_EQ(MtrrRangeListSetType(L, 4, &Count, 0x4000, 0x4000, 0), RETURN_SUCCESS);
  ASSERT_EQ(Count, 3u);
  EXPECT_EQ(L[1].Base, 0x4000u);
  EXPECT_EQ(L[2].Length, 0x8000u);
  EXPECT_EQ(MtrrRangeListSetType(L, 4, &Count, 0x5000, 0x1000, 0), RETURN_ALREADY_STARTED);
  // Back to WB: the three ranges merge into one.
  EXPECT_EQ(MtrrRangeListSetType(L, 4, &Count, 0x4000, 0x4000, 6), RETURN_SUCCESS);
  EXPECT_EQ(Count, 1u);
  EXPECT_EQ(L[0].Length, 0x10000u);
  EXPECT_EQ(MtrrRangeListSetType(L, 2, &Count, 0x4000, 0x1000, 0), RETURN_OUT_OF_RESOURCES);
  EXPECT_EQ(Count, 1u);
  EXPECT_EQ(L[0].Type, 6u);
}

// ---------------------------------------------------------------- registers

std::vector<UINT32> AllMtrrMsrs(UINT32 Count) {
  std::vector<UINT32> M = {MTRR_MSR_DEF_TYPE};
  for (const auto &E : mMtrrLibFixedMtrrTable) M.push_back(E.Msr);
  for (UINT32 I = 0; I < 2 * Count; I++) M.push_back(MTRR_MSR_PHYSBASE0 + I);
  return M;
}

std::map<UINT32, UINT64> Snapshot(UINT32 Count) {
  std::map<UINT32, UINT64> S;
  for (UINT32 M : AllMtrrMsrs(Count)) S[M] = ReadMsr(M);
  return S;
}

class Mtrr : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    SetAssertPolicy(AssertPolicy::Return);
    SetWidth(24);
    SetCpuid(1, kAnySubleaf, {0, 0, 0, BIT12});
    WriteMsr(MTRR_MSR_CAP, 0x508);  // 8 variable MTRRs, fixed ones, WC
  }
  void TearDown() override { Host::ResetPlatform(); }
  void SetWidth(UINT8 W) {
    Width = W;
    SetCpuid(0x80000000, kAnySubleaf, {0x80000008, 0, 0, 0});
    SetCpuid(0x80000008, kAnySubleaf, {W, 0, 0, 0});
  }
  // The machine start-up module's first step: fixed all WB, no variable
  // MTRRs, default WB, enabled.
  void StartWriteBack() {
    MTRR_STATE S = {};
    for (auto &F : S.Fixed) F = 0x0606060606060606ULL;
    S.MtrrDefType = 0xC06;
    MtrrWriteAll(&S);
  }
  MTRR_STATE Capture() {
    MTRR_STATE S;
    MtrrCaptureAll(&S);
    return S;
  }
  UINT8 Width = 24;
};

TEST_F(Mtrr, WriteAllAndCaptureAllRoundTrip) {
  MTRR_STATE S = {};
  for (UINT32 I = 0; I < MTRR_FIXED_COUNT; I++) S.Fixed[I] = 0x0101010101010101ULL * (I % 2 ? 6 : 0);
  S.Variables.Mtrr[3] = {0x80000006, 0xFFF800800};
  S.MtrrDefType = 0xC00;
  MtrrWriteAll(&S);
  MTRR_STATE Got = Capture();
  EXPECT_EQ(memcmp(&Got, &S, sizeof(S)), 0);
  EXPECT_TRUE(InterruptsEnabled());
}

// Random requests in sequence; after each the registers, decoded by the
// processor's rules, give every page exactly the map the requests built,
// and a refused request changes no register.
TEST_F(Mtrr, RandomRequestsGiveEveryPageItsType) {
  StartWriteBack();
  const size_t Pages = (1u << Width) / kPage;
  std::vector<int> Expected(Pages, MTRR_CACHE_WRITE_BACK);
  std::mt19937 Random(2028);
  int Refused = 0;
  for (int Round = 0; Round < 80; Round++) {
    // Mostly above the fixed range, with lengths of every shape.
    UINT64 First = 256 + Random() % (Pages - 256);
    UINT64 Count = 1 + Random() % (Random() % 2 ? 8 : (Pages - First));
    if (First + Count > Pages) Count = Pages - First;
    UINT32 Type = kRequestTypes[Random() % 4];
    auto Before = Snapshot(8);
    RETURN_STATUS Status = MtrrSetRangeType(NULL, First * kPage, Count * kPage, Type);
    if (Status == RETURN_OUT_OF_RESOURCES) {
      EXPECT_EQ(Snapshot(8), Before);
      Refused++;
      continue;
    }
    ASSERT_EQ(Status, RETURN_SUCCESS) << Round;
    for (UINT64 P = First; P < First + Count; P++) Expected[P] = (int)Type;
    MTRR_STATE S = Capture();
    for (size_t P = 256; P < Pages; P++) {
      ASSERT_EQ(EffectiveType(S, 8, Width, P * kPage), Expected[P]) << "round " << Round << " page " << P;
    }
    // The two kept back stay free.
    int Used = 0;
    for (int I = 0; I < 8; I++) Used += (S.Variables.Mtrr[I].Mask & MTRR_PHYSMASK_VALID) != 0;
    EXPECT_LE(Used, 6);
  }
  EXPECT_GT(Refused, 0);
  EXPECT_TRUE(Assertions().empty());
}

// The machine start-up module's requests at its real address width: all
// RAM WB by default, the legacy area and the 32-bit PCI hole UC.
TEST_F(Mtrr, StartUpRequestsAtFullWidth) {
  SetWidth(40);
  StartWriteBack();
  auto Before = Snapshot(8);
  ASSERT_EQ(MtrrSetRangeType(NULL, 0xA0000, 0x60000, MTRR_CACHE_UNCACHEABLE), RETURN_SUCCESS);
  auto After = Snapshot(8);
  for (const auto &[Msr, Value] : After) {
    bool Touched = Msr == 0x259 || (Msr >= 0x268 && Msr <= 0x26F);
    if (Touched) {
      EXPECT_EQ(Value, 0u) << std::hex << Msr;
    } else {
      EXPECT_EQ(Value, Before[Msr]) << std::hex << Msr;
    }
  }
  // Q35's hole from 0xB0000000: two MTRRs, 256 MB and 1 GB.
  ASSERT_EQ(MtrrSetRangeType(NULL, 0xB0000000, 0x50000000, MTRR_CACHE_UNCACHEABLE), RETURN_SUCCESS);
  MTRR_STATE S = Capture();
  std::vector<std::pair<UINT64, UINT64>> Valid;
  for (auto &V : S.Variables.Mtrr) {
    if (V.Mask & MTRR_PHYSMASK_VALID) Valid.push_back({V.Base, V.Mask});
  }
  std::vector<std::pair<UINT64, UINT64>> Want = {{0xB0000000, 0xFFF0000800}, {0xC0000000, 0xFFC0000800}};
  EXPECT_EQ(Valid, Want);
  for (UINT64 A : {0x9FFFF000ULL, 0xAFFFF000ULL, 0xB0000000ULL, 0xFFFFF000ULL, 0x100000000ULL, 0xFFFFFFF000ULL}) {
    EXPECT_EQ(EffectiveType(S, 8, 40, A), A >= 0xB0000000 && A < 0x100000000 ? 0 : 6) << std::hex << A;
  }
  EXPECT_EQ(EffectiveType(S, 8, 40, 0xA0000), 0);
  EXPECT_EQ(EffectiveType(S, 8, 40, 0x9F000), 6);
}

TEST_F(Mtrr, RefusedRequestsChangeNothing) {
  StartWriteBack();
  auto Before = Snapshot(8);
  const struct {
    UINT64 Base, Length;
    UINT32 Type;
    RETURN_STATUS Status;
  } Cases[] = {
      {0xA0800, 0x800, 0, RETURN_UNSUPPORTED},        // not on a page
      {0xA1000, 0x1000, 0, RETURN_UNSUPPORTED},       // not on a 16 KB sub-range
      {0x80000, 0x1000, 0, RETURN_UNSUPPORTED},       // remainder of a 16 KB sub-range
      {0x200000, 0x1000, 5, RETURN_INVALID_PARAMETER},  // WP is not requestable
      {0x200000, 0x1000, 2, RETURN_INVALID_PARAMETER},
      {0x200000, 0, 0, RETURN_INVALID_PARAMETER},
      {0xFFF000, 0x2000, 0, RETURN_UNSUPPORTED},      // past the address width
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(MtrrSetRangeType(NULL, C.Base, C.Length, C.Type), C.Status) << std::hex << C.Base;
    EXPECT_EQ(Snapshot(8), Before) << std::hex << C.Base;
  }
  // Seven UC pages apart need seven MTRRs; six may be used.
  for (int I = 0; I < 6; I++) {
    ASSERT_EQ(MtrrSetRangeType(NULL, 0x200000 + I * 0x2000, 0x1000, 0), RETURN_SUCCESS) << I;
  }
  auto Six = Snapshot(8);
  EXPECT_EQ(MtrrSetRangeType(NULL, 0x200000 + 6 * 0x2000, 0x1000, 0), RETURN_OUT_OF_RESOURCES);
  EXPECT_EQ(Snapshot(8), Six);
}

// A request the registers already satisfy writes nothing: the change
// protocol would turn the enable bits on, and they stay off.
TEST_F(Mtrr, SatisfiedRequestWritesNothing) {
  MTRR_STATE S = {};
  for (auto &F : S.Fixed) F = 0x0606060606060606ULL;
  S.MtrrDefType = 0x06;
  S.Variables.Mtrr[2] = {0x800000 | 0, 0xFF8000 | 0x800};
  MtrrWriteAll(&S);
  EXPECT_EQ(MtrrSetRangeType(NULL, 0x800000, 0x1000, MTRR_CACHE_UNCACHEABLE), RETURN_SUCCESS);
  EXPECT_EQ(MtrrSetRangeType(NULL, 0xC0000, 0x1000, MTRR_CACHE_WRITE_BACK), RETURN_SUCCESS);
  EXPECT_EQ(ReadMsr(MTRR_MSR_DEF_TYPE), 0x06u);
  // A real change turns them on.
  EXPECT_EQ(MtrrSetRangeType(NULL, 0x400000, 0x400000, MTRR_CACHE_WRITE_THROUGH), RETURN_SUCCESS);
  EXPECT_EQ(ReadMsr(MTRR_MSR_DEF_TYPE), 0xC06u);
}

TEST_F(Mtrr, AbsentMtrrsAreUnsupported) {
  SetCpuid(1, kAnySubleaf, {0, 0, 0, 0});
  EXPECT_FALSE(MtrrPresent());
  EXPECT_EQ(MtrrSetRangeType(NULL, 0x200000, 0x1000, 0), RETURN_UNSUPPORTED);
  SetCpuid(1, kAnySubleaf, {0, 0, 0, BIT12});
  WriteMsr(MTRR_MSR_CAP, 0x008);  // no fixed MTRRs
  EXPECT_FALSE(MtrrPresent());
}

}  // namespace
