// The MTRR plan as plain data: range lists, the smallest variable-MTRR
// cover of a list, and the register state a request leads to.
//
// Every variable MTRR covers a naturally aligned power-of-two block, so any
// set of them is a family of blocks of the binary tree over [0, 2^width)
// where two blocks either nest or do not touch. The cover is therefore a
// walk down that tree: at each block the firmware either places one more
// MTRR over the whole block (adding its type to what covers every address
// below) or leaves the block to its two halves. Only blocks that hold more
// than one type need the walk; a block of one type is settled at once. The
// cost of a block depends only on the set of types already over it, so
// each block gets one cost per such set (5 types: 32 sets), computed from
// the largest sets down.
#include <Library/BaseMemoryLib.h>
#include <Library/MtrrLib.h>

namespace {

constexpr UINT64 kPage = 0x1000;
constexpr UINT16 kInfinite = 0xFFFF;
constexpr UINT32 kDontCare = 0x100;
constexpr UINT32 kMixed = 0x200;
constexpr UINT32 kInvalid = 0x300;
constexpr UINT32 kTypeCount = 5;
constexpr UINT32 kSetCount = 1u << kTypeCount;
constexpr UINT32 kTypes[kTypeCount] = {MTRR_CACHE_UNCACHEABLE, MTRR_CACHE_WRITE_COMBINING,
                                       MTRR_CACHE_WRITE_THROUGH, MTRR_CACHE_WRITE_PROTECTED,
                                       MTRR_CACHE_WRITE_BACK};
constexpr UINT32 kUcBit = 1u << 0;
constexpr UINT32 kWtBit = 1u << 2;
constexpr UINT32 kWbBit = 1u << 4;

// The type an address gets under the MTRRs of Set: the default when none,
// UC over anything, WT over WB, else one type alone; other overlaps are
// undefined.
UINT32 EffectiveType(UINT32 Set, UINT32 Default) {
  if (Set == 0) {
    return Default;
  }
  if ((Set & kUcBit) != 0) {
    return MTRR_CACHE_UNCACHEABLE;
  }
  if (Set == (kWtBit | kWbBit)) {
    return MTRR_CACHE_WRITE_THROUGH;
  }
  if ((Set & (Set - 1)) == 0) {
    return kTypes[__builtin_ctz(Set)];
  }
  return kInvalid;
}

UINT16 Add(UINT16 A, UINT16 B) { return (UINT32)A + B >= kInfinite ? kInfinite : (UINT16)(A + B); }

struct PlanContext {
  const CACHE_RANGE *List;
  UINTN Count;
  UINT32 Default;
  UINT64 DontCareBelow;
  CACHE_RANGE *Out;
  UINTN Capacity;
  UINTN Emitted;
};

// The one type of the block's addresses that matter, kDontCare when none
// matters, kMixed when they differ.
UINT32 BlockType(const PlanContext &C, UINT64 Base, UINT64 Size) {
  UINT64 End = Base + Size;
  UINT32 Type = kDontCare;
  for (UINTN I = 0; I < C.Count; I++) {
    UINT64 RangeEnd = C.List[I].Base + C.List[I].Length;
    if (RangeEnd <= Base || C.List[I].Base >= End) {
      continue;
    }
    if (RangeEnd <= C.DontCareBelow) {
      continue;
    }
    if (Type == kDontCare) {
      Type = C.List[I].Type;
    } else if (Type != C.List[I].Type) {
      return kMixed;
    }
  }
  return Type;
}

// Costs of a block of one type: nothing when the types over it already give
// that type, else the fewest MTRRs over the whole block that make it so.
void UniformCosts(UINT32 Type, UINT32 Default, UINT16 Cost[kSetCount]) {
  for (UINT32 Set = kSetCount; Set-- > 0;) {
    if (Type == kDontCare || EffectiveType(Set, Default) == Type) {
      Cost[Set] = 0;
      continue;
    }
    UINT16 Best = kInfinite;
    for (UINT32 T = 0; T < kTypeCount; T++) {
      if ((Set & (1u << T)) == 0) {
        UINT16 With = Add(1, Cost[Set | (1u << T)]);
        Best = With < Best ? With : Best;
      }
    }
    Cost[Set] = Best;
  }
}

void CombineCosts(const UINT16 Left[kSetCount], const UINT16 Right[kSetCount], UINT16 Cost[kSetCount]) {
  for (UINT32 Set = kSetCount; Set-- > 0;) {
    UINT16 Best = Add(Left[Set], Right[Set]);
    for (UINT32 T = 0; T < kTypeCount; T++) {
      if ((Set & (1u << T)) == 0) {
        UINT16 With = Add(1, Cost[Set | (1u << T)]);
        Best = With < Best ? With : Best;
      }
    }
    Cost[Set] = Best;
  }
}

void BlockCosts(const PlanContext &C, UINT64 Base, UINT64 Size, UINT16 Cost[kSetCount]) {
  UINT32 Type = BlockType(C, Base, Size);
  if (Type != kMixed) {
    UniformCosts(Type, C.Default, Cost);
    return;
  }
  if (Size <= kPage) {
    // Ranges lie on pages, so a page holds one type; never reached.
    for (UINT32 Set = 0; Set < kSetCount; Set++) {
      Cost[Set] = kInfinite;
    }
    return;
  }
  UINT16 Left[kSetCount];
  UINT16 Right[kSetCount];
  BlockCosts(C, Base, Size / 2, Left);
  BlockCosts(C, Base + Size / 2, Size / 2, Right);
  CombineCosts(Left, Right, Cost);
}

void Emit(PlanContext &C, UINT64 Base, UINT64 Size, UINT32 Type) {
  if (C.Emitted < C.Capacity) {
    C.Out[C.Emitted] = CACHE_RANGE{Base, Size, Type};
  }
  C.Emitted++;
}

// Places the MTRRs of the cheapest cover of the block under the types Set:
// an MTRR over the whole block when that is as cheap as the halves, which
// keeps covers made of few large blocks.
void EmitBlock(PlanContext &C, UINT64 Base, UINT64 Size, UINT32 Set) {
  UINT16 Cost[kSetCount];
  UINT16 Left[kSetCount];
  UINT16 Right[kSetCount];
  UINT32 Type = BlockType(C, Base, Size);
  if (Type == kMixed && Size > kPage) {
    BlockCosts(C, Base, Size / 2, Left);
    BlockCosts(C, Base + Size / 2, Size / 2, Right);
    CombineCosts(Left, Right, Cost);
  } else {
    UniformCosts(Type, C.Default, Cost);
  }
  for (;;) {
    if (Cost[Set] == 0 || Cost[Set] == kInfinite) {
      return;
    }
    UINT32 Chosen = kTypeCount;
    for (UINT32 T = 0; T < kTypeCount && Chosen == kTypeCount; T++) {
      if ((Set & (1u << T)) == 0 && Add(1, Cost[Set | (1u << T)]) == Cost[Set]) {
        Chosen = T;
      }
    }
    if (Chosen == kTypeCount) {
      // Only the halves reach the cost.
      EmitBlock(C, Base, Size / 2, Set);
      EmitBlock(C, Base + Size / 2, Size / 2, Set);
      return;
    }
    Emit(C, Base, Size, kTypes[Chosen]);
    Set |= 1u << Chosen;
  }
}

BOOLEAN ValidRequestType(UINT32 Type) {
  return Type == MTRR_CACHE_UNCACHEABLE || Type == MTRR_CACHE_WRITE_COMBINING ||
         Type == MTRR_CACHE_WRITE_THROUGH || Type == MTRR_CACHE_WRITE_BACK;
}

UINT64 FrameMask(UINT8 Width) { return ((1ULL << Width) - 1) & ~(kPage - 1); }

}  // namespace

const MTRR_FIXED_ENTRY mMtrrLibFixedMtrrTable[MTRR_FIXED_COUNT] = {
    {0x250, 0x00000, 0x10000}, {0x258, 0x80000, 0x4000}, {0x259, 0xA0000, 0x4000}, {0x268, 0xC0000, 0x1000},
    {0x269, 0xC8000, 0x1000},  {0x26A, 0xD0000, 0x1000}, {0x26B, 0xD8000, 0x1000}, {0x26C, 0xE0000, 0x1000},
    {0x26D, 0xE8000, 0x1000},  {0x26E, 0xF0000, 0x1000}, {0x26F, 0xF8000, 0x1000},
};

RETURN_STATUS MtrrRangeListSetType(CACHE_RANGE *List, UINTN Capacity, UINTN *Count, UINT64 Base, UINT64 Length,
                                   UINT32 Type) {
  UINT64 End = Base + Length;
  if (Length == 0 || End < Base) {
    return RETURN_INVALID_PARAMETER;
  }
  UINTN Start = *Count;
  UINTN Last = *Count;
  for (UINTN I = 0; I < *Count; I++) {
    UINT64 RangeEnd = List[I].Base + List[I].Length;
    if (List[I].Base <= Base && Base < RangeEnd) {
      Start = I;
    }
    if (List[I].Base < End && End <= RangeEnd) {
      Last = I;
    }
  }
  if (Start == *Count || Last == *Count) {
    return RETURN_INVALID_PARAMETER;
  }
  if (Start == Last && List[Start].Type == Type) {
    return RETURN_ALREADY_STARTED;
  }
  // Replace entries [First, Final] by an optional head, the new range and
  // an optional tail; equal neighbours merge into the new range.
  UINTN First = Start;
  UINTN Final = Last;
  UINT64 NewBase = Base;
  UINT64 NewEnd = End;
  CACHE_RANGE Pieces[3];
  UINTN PieceCount = 0;
  if (Base > List[Start].Base) {
    if (List[Start].Type == Type) {
      NewBase = List[Start].Base;
    } else {
      Pieces[PieceCount++] = CACHE_RANGE{List[Start].Base, Base - List[Start].Base, List[Start].Type};
    }
  } else if (Start > 0 && List[Start - 1].Type == Type) {
    First = Start - 1;
    NewBase = List[First].Base;
  }
  UINT64 LastEnd = List[Last].Base + List[Last].Length;
  CACHE_RANGE Tail = {};
  BOOLEAN HasTail = FALSE;
  if (End < LastEnd) {
    if (List[Last].Type == Type) {
      NewEnd = LastEnd;
    } else {
      Tail = CACHE_RANGE{End, LastEnd - End, List[Last].Type};
      HasTail = TRUE;
    }
  } else if (Last + 1 < *Count && List[Last + 1].Type == Type) {
    Final = Last + 1;
    NewEnd = List[Final].Base + List[Final].Length;
  }
  Pieces[PieceCount++] = CACHE_RANGE{NewBase, NewEnd - NewBase, Type};
  if (HasTail) {
    Pieces[PieceCount++] = Tail;
  }
  UINTN Removed = Final - First + 1;
  UINTN NewCount = *Count - Removed + PieceCount;
  if (NewCount > Capacity) {
    return RETURN_OUT_OF_RESOURCES;
  }
  MemCopy(&List[First + PieceCount], &List[Final + 1], (*Count - Final - 1) * sizeof(CACHE_RANGE));
  MemCopy(&List[First], Pieces, PieceCount * sizeof(CACHE_RANGE));
  *Count = NewCount;
  return RETURN_SUCCESS;
}

RETURN_STATUS MtrrRangeListFromVariables(const MTRR_STATE *State, UINT32 VariableCount, UINT8 Width,
                                         CACHE_RANGE *List, UINTN Capacity, UINTN *Count) {
  if (Capacity == 0 || Width < 13 || Width > 52 || VariableCount > MTRR_VARIABLE_MAX) {
    return RETURN_INVALID_PARAMETER;
  }
  UINT64 Top = 1ULL << Width;
  UINT64 Frame = FrameMask(Width);
  List[0] = CACHE_RANGE{0, Top, (UINT32)(State->MtrrDefType & 0xFF)};
  *Count = 1;
  // WB first, then the other types, UC last: a later range wins, which is
  // the hardware's precedence where MTRRs overlap.
  for (UINT32 Pass = 0; Pass < 3; Pass++) {
    for (UINT32 I = 0; I < VariableCount; I++) {
      const MTRR_VARIABLE_SETTING &V = State->Variables.Mtrr[I];
      if ((V.Mask & MTRR_PHYSMASK_VALID) == 0) {
        continue;
      }
      UINT32 Type = (UINT32)(V.Base & 0xFF);
      UINT32 Group = Type == MTRR_CACHE_WRITE_BACK ? 0 : Type == MTRR_CACHE_UNCACHEABLE ? 2 : 1;
      if (Group != Pass) {
        continue;
      }
      UINT64 Base = V.Base & Frame;
      UINT64 Length = (~(V.Mask & Frame) & (Top - 1)) + 1;
      if (Length > Top - Base) {
        Length = Top - Base;
      }
      RETURN_STATUS Status = MtrrRangeListSetType(List, Capacity, Count, Base, Length, Type);
      if (Status == RETURN_OUT_OF_RESOURCES) {
        return Status;
      }
    }
  }
  return RETURN_SUCCESS;
}

RETURN_STATUS MtrrPlanVariables(const CACHE_RANGE *List, UINTN Count, UINT8 Width, UINT32 DefaultType,
                                UINT64 DontCareBelow, CACHE_RANGE *Mtrrs, UINTN Capacity, UINTN *Needed) {
  *Needed = 0;
  if (Width < 13 || Width > 52 || Count == 0 || List[0].Base != 0) {
    return RETURN_INVALID_PARAMETER;
  }
  UINT64 Top = 1ULL << Width;
  for (UINTN I = 0; I < Count; I++) {
    UINT64 Next = I + 1 < Count ? List[I + 1].Base : Top;
    if (List[I].Length == 0 || List[I].Length > Top - List[I].Base || List[I].Base + List[I].Length != Next ||
        ((List[I].Base | List[I].Length) & (kPage - 1)) != 0) {
      return RETURN_INVALID_PARAMETER;
    }
  }
  PlanContext C = {List, Count, DefaultType, DontCareBelow, Mtrrs, Capacity, 0};
  UINT16 Cost[kSetCount];
  BlockCosts(C, 0, Top, Cost);
  if (Cost[0] == kInfinite) {
    return RETURN_UNSUPPORTED;
  }
  *Needed = Cost[0];
  if (Cost[0] > Capacity) {
    return RETURN_OUT_OF_RESOURCES;
  }
  EmitBlock(C, 0, Top, 0);
  return RETURN_SUCCESS;
}

RETURN_STATUS MtrrPlanSetRange(const MTRR_STATE *Current, UINT32 VariableCount, UINT8 Width, UINT64 Base,
                               UINT64 Length, UINT32 Type, MTRR_STATE *Result) {
  if (Length == 0) {
    return RETURN_INVALID_PARAMETER;
  }
  if (Width < 13 || Width > 52) {
    return RETURN_UNSUPPORTED;
  }
  UINT64 Top = 1ULL << Width;
  if ((Base & (kPage - 1)) != 0 || Base >= Top || Length > Top - Base || ((Base + Length) & (kPage - 1)) != 0) {
    return RETURN_UNSUPPORTED;
  }
  if (!ValidRequestType(Type)) {
    return RETURN_INVALID_PARAMETER;
  }
  if (VariableCount > MTRR_VARIABLE_MAX) {
    VariableCount = MTRR_VARIABLE_MAX;
  }
  UINT64 End = Base + Length;
  UINT64 Frame = FrameMask(Width);
  MTRR_STATE Work = *Current;

  if (End > MTRR_FIXED_END) {
    if (VariableCount < MTRR_RESERVED_VARIABLE) {
      return RETURN_OUT_OF_RESOURCES;
    }
    CACHE_RANGE List[MTRR_RANGE_CAPACITY];
    UINTN Count = 0;
    RETURN_STATUS Status = MtrrRangeListFromVariables(Current, VariableCount, Width, List, MTRR_RANGE_CAPACITY, &Count);
    if (RETURN_ERROR(Status)) {
      return Status;
    }
    UINT64 From = Base > MTRR_FIXED_END ? Base : MTRR_FIXED_END;
    Status = MtrrRangeListSetType(List, MTRR_RANGE_CAPACITY, &Count, From, End - From, Type);
    if (Status == RETURN_OUT_OF_RESOURCES) {
      return Status;
    }
    if (Status != RETURN_ALREADY_STARTED) {
      CACHE_RANGE Plan[MTRR_VARIABLE_MAX];
      UINTN Needed = 0;
      Status = MtrrPlanVariables(List, Count, Width, (UINT32)(Current->MtrrDefType & 0xFF), MTRR_FIXED_END, Plan,
                                 VariableCount - MTRR_RESERVED_VARIABLE, &Needed);
      if (RETURN_ERROR(Status)) {
        return Status;
      }
      // MTRRs that stay as they are keep their slots; the others are
      // cleared and the new ones take the first free slots.
      BOOLEAN Placed[MTRR_VARIABLE_MAX] = {};
      for (UINT32 I = 0; I < VariableCount; I++) {
        MTRR_VARIABLE_SETTING &V = Work.Variables.Mtrr[I];
        if ((V.Mask & MTRR_PHYSMASK_VALID) == 0) {
          V = MTRR_VARIABLE_SETTING{0, 0};
          continue;
        }
        UINT64 VBase = V.Base & Frame;
        UINT64 VLength = (~(V.Mask & Frame) & (Top - 1)) + 1;
        UINT32 VType = (UINT32)(V.Base & 0xFF);
        BOOLEAN Kept = FALSE;
        for (UINTN P = 0; P < Needed && !Kept; P++) {
          if (!Placed[P] && Plan[P].Base == VBase && Plan[P].Length == VLength && Plan[P].Type == VType) {
            Placed[P] = TRUE;
            Kept = TRUE;
          }
        }
        if (!Kept) {
          V = MTRR_VARIABLE_SETTING{0, 0};
        }
      }
      UINT32 Slot = 0;
      for (UINTN P = 0; P < Needed; P++) {
        if (Placed[P]) {
          continue;
        }
        while (Slot < VariableCount && (Work.Variables.Mtrr[Slot].Mask & MTRR_PHYSMASK_VALID) != 0) {
          Slot++;
        }
        if (Slot == VariableCount) {
          return RETURN_OUT_OF_RESOURCES;
        }
        Work.Variables.Mtrr[Slot].Base = (Plan[P].Base & Frame) | Plan[P].Type;
        Work.Variables.Mtrr[Slot].Mask = (~(Plan[P].Length - 1) & Frame) | MTRR_PHYSMASK_VALID;
      }
    }
  }

  if (Base < MTRR_FIXED_END) {
    UINT64 Cursor = Base;
    UINT64 Stop = End < MTRR_FIXED_END ? End : MTRR_FIXED_END;
    while (Cursor < Stop) {
      UINT32 Index = 0;
      while (Index < MTRR_FIXED_COUNT &&
             !(Cursor >= mMtrrLibFixedMtrrTable[Index].BaseAddress &&
               Cursor < mMtrrLibFixedMtrrTable[Index].BaseAddress + 8ULL * mMtrrLibFixedMtrrTable[Index].Length)) {
        Index++;
      }
      if (Index == MTRR_FIXED_COUNT) {
        return RETURN_UNSUPPORTED;
      }
      const MTRR_FIXED_ENTRY &E = mMtrrLibFixedMtrrTable[Index];
      UINT64 Offset = Cursor - E.BaseAddress;
      if (Offset % E.Length != 0) {
        return RETURN_UNSUPPORTED;
      }
      UINT32 FirstByte = (UINT32)(Offset / E.Length);
      UINT64 Left = E.BaseAddress + 8ULL * E.Length - Cursor;
      UINT64 Remaining = Stop - Cursor;
      UINT32 Bytes = 8 - FirstByte;
      if (Remaining < Left) {
        if (Remaining % E.Length != 0) {
          return RETURN_UNSUPPORTED;
        }
        Bytes = (UINT32)(Remaining / E.Length);
      }
      for (UINT32 B = FirstByte; B < FirstByte + Bytes; B++) {
        Work.Fixed[Index] = (Work.Fixed[Index] & ~(0xFFULL << (8 * B))) | ((UINT64)Type << (8 * B));
      }
      Cursor += (UINT64)Bytes * E.Length;
    }
  }
  *Result = Work;
  return RETURN_SUCCESS;
}
