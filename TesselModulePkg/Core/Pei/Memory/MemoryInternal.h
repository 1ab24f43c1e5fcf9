// What the memory part of the early-phase core shares between its files and
// with its tests: the HOB walk, allocation HOBs, the layout of the move to
// permanent memory and the conversions after it.
#pragma once

#include "PeiCore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "PeiLibImports.h"

// The fill pattern the phase before writes over the temporary stack.
#define PEI_STACK_FILL_PATTERN 0x5AA55AA5u
// The stack in permanent memory never exceeds this.
#define PEI_MAX_NEW_STACK_SIZE 0x20000u
// The 8 bytes below the interrupt descriptor table hold the services pointer.
#define PEI_IDT_SERVICES_SLOT 8u

// ---------------------------------------------------------------------------
// HOB list
// ---------------------------------------------------------------------------
// The HOB after Hob, or NULL at the end HOB or where the list is not sound
// (a length that is 0, not a multiple of 8, or runs past EfiEndOfHobList).
// Every walk of the core goes through this, so a HOB written badly by a
// module ends the walk instead of sending it outside the list.
EFI_HOB_GENERIC_HEADER *PeiNextHob(const EFI_HOB_HANDOFF_INFO_TABLE *Phit, const EFI_HOB_GENERIC_HEADER *Hob);

// The first memory-allocation HOB at or after From (NULL: the list head) for
// which Match holds, or NULL.
EFI_HOB_MEMORY_ALLOCATION *PeiFindAllocationHob(const EFI_HOB_HANDOFF_INFO_TABLE *Phit,
                                                const EFI_HOB_GENERIC_HEADER *From,
                                                BOOLEAN (*Match)(const EFI_HOB_MEMORY_ALLOCATION *Hob,
                                                                 const VOID *Context),
                                                const VOID *Context);

// CreateHob on the record: Length above 0xFFF8 is EFI_INVALID_PARAMETER, no
// list EFI_NOT_AVAILABLE_YET, no room EFI_OUT_OF_RESOURCES with its message.
EFI_STATUS PeiCoreCreateHob(PEI_DISPATCHER_STATE *State, UINT16 Type, UINT16 Length, VOID **Hob);

// Describes [Base, Base + Length) as allocated with MemoryType: reuses the
// first given-up HOB of exactly 48 bytes, or creates one. NULL when no HOB
// could be had; Name is zeroed.
EFI_HOB_MEMORY_ALLOCATION *PeiCoreAddAllocationHob(PEI_DISPATCHER_STATE *State, EFI_PHYSICAL_ADDRESS Base,
                                                   UINT64 Length, EFI_MEMORY_TYPE MemoryType);

// Narrows Hob to [Memory, Memory + Bytes) with NewType; the head and tail it
// no longer covers keep the old type in HOBs of their own. Nothing changes
// when one of those HOBs cannot be had (FALSE).
BOOLEAN PeiSplitAllocationHob(PEI_DISPATCHER_STATE *State, EFI_HOB_MEMORY_ALLOCATION *Hob,
                              EFI_PHYSICAL_ADDRESS Memory, UINT64 Bytes, EFI_MEMORY_TYPE NewType);

// AllocatePages on the record (the service without its services pointer).
EFI_STATUS PeiCoreAllocatePages(PEI_DISPATCHER_STATE *State, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS *Memory);

// ---------------------------------------------------------------------------
// The move to permanent memory
// ---------------------------------------------------------------------------
// Half of the installed memory rounded up to 4 KB, at most 128 KB.
UINTN PeiNewStackSize(UINT64 PhysicalMemorySize);

// Where everything goes, computed and checked before anything is copied.
//
//   permanent memory, self move:
//   Begin                NewStackTop        NewHeapBase              PagesBase   Begin + Size
//   | new stack (old one  | holes, one after  | heap (used part) ...  | IDT | pages |
//   |  copied to its top) | another           |                       |     |       |
//
// With the temporary-RAM support PPI the phase before copies temporary RAM
// to [NewStackTop - StackSize, + TemporaryRamSize) and the heap lands at
// NewStackTop.
typedef struct {
  UINTN StackUsed;        // bytes of the temporary stack ever written
  UINTN NewStackSize;
  UINTN NewStackTop;
  UINTN PagesSize;        // [EfiFreeMemoryTop, EfiMemoryTop) of the temporary heap
  UINTN PagesBase;        // their place in permanent memory (0 when there are none)
  UINTN IdtCopySize;      // IDT and the slot below it (self move only)
  UINTN IdtBase;          // where they go (self move only)
  UINTN HolesSize;
  UINTN NewHeapBase;
  UINTN HeapUsed;         // PHIT free bottom - PHIT memory bottom
  MOVED_RANGE Holes[3];   // old base and size of each part of temporary RAM that is neither stack nor heap
} PEI_MOVE_PLAN;

// Checks the hand-off record, the PHIT and the installed memory against each
// other and fills Plan. A layout that cannot work (regions outside
// temporary RAM or overlapping, a stack that does not fit, pages or heap that
// would run past permanent memory) is an assertion and FALSE.
BOOLEAN PeiPlanMove(const EFI_SEC_PEI_HAND_OFF *SecCoreData, const PEI_DISPATCHER_STATE *State,
                    BOOLEAN UseTemporaryRamSupport, UINTN IdtLimit, PEI_MOVE_PLAN *Plan);

// The self move without the final stack switch: pages, IDT, heap, holes and
// stack copied, deltas recorded. Returns the stack pointer to switch to, or 0
// when the move was refused (nothing in temporary RAM has changed then).
UINTN PeiMoveBySelf(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State);

// The address Value moved by the first moved range that holds it; FALSE (and
// Value unchanged) when it lay in none.
BOOLEAN PeiConvertMovedAddress(const EFI_SEC_PEI_HAND_OFF *SecCoreData, const PEI_DISPATCHER_STATE *State,
                               UINTN *Value);

// Steps 1 to 6 of the re-entry: the record's pointers, the services pointer
// below the IDT, the PHIT, the allocation HOBs of moved pages, the
// descriptors, the flags.
VOID PeiConvertRecordAfterMove(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State);

// The core's file (type 0x04) from the volume the core-location PPI names
// (volume 0 without one), loaded into memory; the entry of that copy's
// PhaseOneCoreMain. NULL (after an assertion) when it cannot be had: the
// core then goes on where it runs.
PEI_CORE_MAIN PeiLoadShadowedCore(PEI_DISPATCHER_STATE *State);

// Moves a value by a delta in its direction.
inline UINTN PeiApplyDelta(UINTN Value, UINTN Delta, BOOLEAN Upward) {
  return Upward ? Value + Delta : Value - Delta;
}

// The delta that takes From to To.
inline MOVE_DELTA PeiDeltaBetween(UINTN From, UINTN To) {
  MOVE_DELTA Delta;
  Delta.Upward = To >= From;
  Delta.Delta = Delta.Upward ? To - From : From - To;
  return Delta;
}
