// Memory type range registers: the cache type of physical memory through
// the fixed and variable MTRRs.
//
// The work is split as plan and commit: MtrrPlanSetRange computes, as plain
// data, the whole register state that a request leads to (the smallest set
// of variable MTRRs that gives every address its type); MtrrSetRangeType
// captures the registers, plans, and writes only the registers that differ.
#pragma once

#include <Base.h>

#define MTRR_CACHE_UNCACHEABLE 0
#define MTRR_CACHE_WRITE_COMBINING 1
#define MTRR_CACHE_WRITE_THROUGH 4
#define MTRR_CACHE_WRITE_PROTECTED 5
#define MTRR_CACHE_WRITE_BACK 6

#define MTRR_MSR_CAP 0xFE
#define MTRR_MSR_DEF_TYPE 0x2FF
#define MTRR_MSR_PHYSBASE0 0x200
#define MTRR_DEF_TYPE_FE BIT10
#define MTRR_DEF_TYPE_E BIT11
#define MTRR_PHYSMASK_VALID BIT11

#define MTRR_FIXED_COUNT 11
#define MTRR_VARIABLE_MAX 32
// Variable MTRRs kept back for others; the firmware uses VCNT minus these.
#define MTRR_RESERVED_VARIABLE 2
// The fixed MTRRs cover [0, 1 MB).
#define MTRR_FIXED_END 0x100000
// Ranges a working list may hold.
#define MTRR_RANGE_CAPACITY 66

typedef struct {
  UINT64 Base;
  UINT64 Mask;
} MTRR_VARIABLE_SETTING;

typedef struct {
  MTRR_VARIABLE_SETTING Mtrr[MTRR_VARIABLE_MAX];
} MTRR_VARIABLE_SETTINGS;

typedef struct {
  UINT64 Fixed[MTRR_FIXED_COUNT];
  MTRR_VARIABLE_SETTINGS Variables;
  UINT64 MtrrDefType;
} MTRR_STATE;

typedef struct {
  UINT64 Base;
  UINT64 Length;
  UINT32 Type;
} CACHE_RANGE;

// One fixed MTRR: its MSR, the first address and the size of each of its
// eight byte-wide sub-ranges.
typedef struct {
  UINT32 Msr;
  UINT32 BaseAddress;
  UINT32 Length;
} MTRR_FIXED_ENTRY;
extern const MTRR_FIXED_ENTRY mMtrrLibFixedMtrrTable[MTRR_FIXED_COUNT];

typedef struct {
  BOOLEAN InterruptsWereEnabled;
  UINTN Cr4;
} MTRR_CONTEXT;

BOOLEAN MtrrPresent(VOID);
UINT32 MtrrVariableCount(VOID);
// The physical address width the masks use (CPUID 0x80000008, else 36).
UINT8 MtrrAddressWidth(VOID);
VOID MtrrCaptureAll(MTRR_STATE *State);
VOID MtrrWriteAll(const MTRR_STATE *State);
VOID MtrrChangeBegin(MTRR_CONTEXT *Context);
// Enabled: set the enable bits of MTRR_DEF_TYPE (after a range set); else
// leave the value MtrrWriteAll wrote.
VOID MtrrChangeEnd(MTRR_CONTEXT *Context, BOOLEAN Enable);

// Sets [Base, Base + Length) to Type. RETURN_UNSUPPORTED (no MTRRs, a range
// not on 4 KB within the address width, a fixed-MTRR part not on its
// sub-ranges), RETURN_INVALID_PARAMETER (Length 0, a type other than UC,
// WC, WT, WB), RETURN_OUT_OF_RESOURCES (more variable MTRRs needed than the
// firmware may use). A failed request changes no register.
RETURN_STATUS MtrrSetRangeType(VOID *Reserved, UINT64 Base, UINT64 Length, UINT32 Type);

// ---------------------------------------------------------------------------
// The plan, as data
// ---------------------------------------------------------------------------

// Sets [Base, Base + Length) to Type in a sorted, gap-free range list
// covering the address space, merging with equal neighbours.
// RETURN_ALREADY_STARTED when the list already says so; RETURN_OUT_OF_RESOURCES
// (list unchanged) when it would pass Capacity; RETURN_INVALID_PARAMETER
// when the range is not inside the list.
RETURN_STATUS MtrrRangeListSetType(CACHE_RANGE *List, UINTN Capacity, UINTN *Count, UINT64 Base, UINT64 Length,
                                   UINT32 Type);

// The list the valid variable MTRRs of State give over the default type,
// with the hardware's precedence (UC over all, WT over WB).
RETURN_STATUS MtrrRangeListFromVariables(const MTRR_STATE *State, UINT32 VariableCount, UINT8 Width,
                                         CACHE_RANGE *List, UINTN Capacity, UINTN *Count);

// The fewest variable MTRRs (Base, Length, Type) that give every address of
// the list at or above DontCareBelow its type over DefaultType. Returns
// RETURN_OUT_OF_RESOURCES when more than Capacity are needed (*Needed says
// how many), RETURN_INVALID_PARAMETER for a list that does not cover
// [0, 2^Width) or a width outside 13..52.
RETURN_STATUS MtrrPlanVariables(const CACHE_RANGE *List, UINTN Count, UINT8 Width, UINT32 DefaultType,
                                UINT64 DontCareBelow, CACHE_RANGE *Mtrrs, UINTN Capacity, UINTN *Needed);

// The register state after setting [Base, Base + Length) to Type, from
// Current with VariableCount variable MTRRs and the address width. Status
// as MtrrSetRangeType's; *Result is written only on success.
RETURN_STATUS MtrrPlanSetRange(const MTRR_STATE *Current, UINT32 VariableCount, UINT8 Width, UINT64 Base,
                               UINT64 Length, UINT32 Type, MTRR_STATE *Result);
