// Pages and permanent memory. Pages come from the top of the free gap, or,
// once permanent memory is installed but not yet moved into, from the top
// of permanent memory, so they are already where they will stay. A freed
// block stays a type-7 allocation HOB until it lies at the free top or a
// request fits into it.
#include "MemoryInternal.h"

namespace {

// The region pages are taken from: its free top (written back), the bottom
// the top cannot pass, and the ceiling a freed block cannot push it past.
struct PageRegion {
  EFI_PHYSICAL_ADDRESS *Top;
  EFI_PHYSICAL_ADDRESS Bottom;
  EFI_PHYSICAL_ADDRESS Ceiling;
};

PageRegion RegionOf(PEI_DISPATCHER_STATE *State) {
  if (State->MemoryInstallPending && !State->PeiMemoryInstalled) {
    return {&State->FreePhysicalMemoryTop, State->PhysicalMemoryBegin,
            State->PhysicalMemoryBegin + State->PhysicalMemorySize};
  }
  EFI_HOB_HANDOFF_INFO_TABLE *Phit = State->HobList;
  return {&Phit->EfiFreeMemoryTop, Phit->EfiFreeMemoryBottom, Phit->EfiMemoryTop};
}

BOOLEAN IsAllocatableType(UINT32 Type) {
  return Type <= EfiRuntimeServicesData || Type == EfiACPIReclaimMemory || Type == EfiACPIMemoryNVS;
}

BOOLEAN IsFreed(const EFI_HOB_MEMORY_ALLOCATION *Hob) {
  return Hob->AllocDescriptor.MemoryType == EfiConventionalMemory;
}

// Where a request of Bytes goes inside a freed block: at the highest 4 KB
// boundary that leaves room for it. FALSE when it does not fit.
BOOLEAN FitInFreedBlock(const EFI_HOB_MEMORY_ALLOCATION *Hob, UINT64 Bytes, EFI_PHYSICAL_ADDRESS *Start) {
  const UINT64 Base = Hob->AllocDescriptor.MemoryBaseAddress;
  const UINT64 Length = Hob->AllocDescriptor.MemoryLength;
  if (Length < Bytes || Length > MAX_UINT64 - Base) {
    return FALSE;
  }
  UINT64 Candidate = (Base + Length - Bytes) & ~(UINT64)EFI_PAGE_MASK;
  if (Candidate < Base) {
    return FALSE;
  }
  *Start = Candidate;
  return TRUE;
}

BOOLEAN FitsRequest(const EFI_HOB_MEMORY_ALLOCATION *Hob, const VOID *Context) {
  EFI_PHYSICAL_ADDRESS Start;
  return IsFreed(Hob) && FitInFreedBlock(Hob, *static_cast<const UINT64 *>(Context), &Start);
}

BOOLEAN IsFreedAny(const EFI_HOB_MEMORY_ALLOCATION *Hob, const VOID *) { return IsFreed(Hob); }

BOOLEAN IsFreedAt(const EFI_HOB_MEMORY_ALLOCATION *Hob, const VOID *Context) {
  return IsFreed(Hob) && Hob->AllocDescriptor.MemoryBaseAddress == *static_cast<const UINT64 *>(Context);
}

struct Range {
  EFI_PHYSICAL_ADDRESS Base;
  UINT64 Bytes;
};

BOOLEAN HoldsInUseRange(const EFI_HOB_MEMORY_ALLOCATION *Hob, const VOID *Context) {
  const Range *Wanted = static_cast<const Range *>(Context);
  const UINT64 Base = Hob->AllocDescriptor.MemoryBaseAddress;
  const UINT64 Length = Hob->AllocDescriptor.MemoryLength;
  return !IsFreed(Hob) && Wanted->Base >= Base && Wanted->Base - Base <= Length &&
         Wanted->Bytes <= Length - (Wanted->Base - Base);
}

// One end of A touches one end of B.
BOOLEAN Touch(const EFI_HOB_MEMORY_ALLOCATION_HEADER &A, const EFI_HOB_MEMORY_ALLOCATION_HEADER &B) {
  if (A.MemoryLength > MAX_UINT64 - A.MemoryBaseAddress || B.MemoryLength > MAX_UINT64 - B.MemoryBaseAddress ||
      A.MemoryLength > MAX_UINT64 - B.MemoryLength) {
    return FALSE;
  }
  return A.MemoryBaseAddress + A.MemoryLength == B.MemoryBaseAddress ||
         B.MemoryBaseAddress + B.MemoryLength == A.MemoryBaseAddress;
}

// Each freed block that touches a later one is folded into it. TRUE when
// anything was folded.
BOOLEAN MergeFreedBlocks(const EFI_HOB_HANDOFF_INFO_TABLE *Phit) {
  BOOLEAN Merged = FALSE;
  for (EFI_HOB_MEMORY_ALLOCATION *Early = PeiFindAllocationHob(Phit, NULL, IsFreedAny, NULL);
       Early != NULL; Early = PeiFindAllocationHob(Phit, PeiNextHob(Phit, &Early->Header), IsFreedAny, NULL)) {
    for (EFI_HOB_MEMORY_ALLOCATION *Later = PeiFindAllocationHob(Phit, PeiNextHob(Phit, &Early->Header), IsFreedAny,
                                                                 NULL);
         Later != NULL;
         Later = PeiFindAllocationHob(Phit, PeiNextHob(Phit, &Later->Header), IsFreedAny, NULL)) {
      EFI_HOB_MEMORY_ALLOCATION_HEADER &A = Early->AllocDescriptor;
      EFI_HOB_MEMORY_ALLOCATION_HEADER &B = Later->AllocDescriptor;
      if (Touch(A, B)) {
        B.MemoryBaseAddress = MIN(A.MemoryBaseAddress, B.MemoryBaseAddress);
        B.MemoryLength += A.MemoryLength;
        Early->Header.HobType = EFI_HOB_TYPE_UNUSED;
        Merged = TRUE;
        break;
      }
    }
  }
  return Merged;
}

EFI_STATUS AllocatePagesOnState(PEI_DISPATCHER_STATE *State, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS *Memory) {
  if (State == NULL || !IsAllocatableType(MemoryType) || Memory == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (State->HobList == NULL) {
    return EFI_NOT_AVAILABLE_YET;
  }
  PageRegion Region = RegionOf(State);
  EFI_PHYSICAL_ADDRESS Top = *Region.Top;
  UINT64 Gap = Top >= Region.Bottom ? Top - Region.Bottom : 0;
  UINT64 Padding = Top & EFI_PAGE_MASK;
  if (Gap < Padding) {
    DEBUG((DEBUG_ERROR, "AllocatePages failed: Out of space after padding.\n"));
    return EFI_OUT_OF_RESOURCES;
  }
  Top -= Padding;
  Gap -= Padding;
  *Region.Top = Top;

  if ((UINT64)Pages <= (Gap >> EFI_PAGE_SHIFT)) {
    UINT64 Bytes = (UINT64)Pages << EFI_PAGE_SHIFT;
    *Region.Top = Top - Bytes;
    // Pages that no HOB describes would be lost to the next phase: the
    // allocation is undone instead.
    if (PeiCoreAddAllocationHob(State, Top - Bytes, Bytes, MemoryType) == NULL) {
      *Region.Top = Top;
      return EFI_OUT_OF_RESOURCES;
    }
    *Memory = Top - Bytes;
    return EFI_SUCCESS;
  }

  if ((UINT64)Pages <= (MAX_UINT64 >> EFI_PAGE_SHIFT)) {
    UINT64 Bytes = (UINT64)Pages << EFI_PAGE_SHIFT;
    do {
      EFI_HOB_MEMORY_ALLOCATION *Freed = PeiFindAllocationHob(State->HobList, NULL, FitsRequest, &Bytes);
      if (Freed != NULL) {
        EFI_PHYSICAL_ADDRESS Start = 0;
        FitInFreedBlock(Freed, Bytes, &Start);
        if (!PeiSplitAllocationHob(State, Freed, Start, Bytes, MemoryType)) {
          return EFI_OUT_OF_RESOURCES;
        }
        *Memory = Start;
        return EFI_SUCCESS;
      }
    } while (MergeFreedBlocks(State->HobList));
  }

  DEBUG((DEBUG_ERROR, "AllocatePages failed: No 0x%lx Pages is available.\n", (UINT64)Pages));
  DEBUG((DEBUG_ERROR, "There is only left 0x%lx pages memory resource to be allocated.\n",
         (UINT64)(Gap >> EFI_PAGE_SHIFT)));
  return EFI_OUT_OF_RESOURCES;
}

} // namespace

EFI_STATUS PeiCoreAllocatePages(PEI_DISPATCHER_STATE *State, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS *Memory) {
  return AllocatePagesOnState(State, MemoryType, Pages, Memory);
}

EFI_STATUS EFIAPI PeiAllocatePages(const EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                   EFI_PHYSICAL_ADDRESS *Memory) {
  return AllocatePagesOnState(PeiStateFromServices(PeiServices), MemoryType, Pages, Memory);
}

EFI_STATUS EFIAPI PeiFreePages(const EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  if (Pages == 0 || (Memory & EFI_PAGE_MASK) != 0 || (UINT64)Pages > (MAX_UINT64 >> EFI_PAGE_SHIFT)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 Bytes = (UINT64)Pages << EFI_PAGE_SHIFT;
  if (Bytes - 1 > MAX_UINT64 - Memory) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_DISPATCHER_STATE *State = PeiStateFromServices(PeiServices);
  if (State == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (State->HobList == NULL) {
    return EFI_NOT_AVAILABLE_YET;
  }
  const Range Wanted = {Memory, Bytes};
  EFI_HOB_MEMORY_ALLOCATION *Owner = PeiFindAllocationHob(State->HobList, NULL, HoldsInUseRange, &Wanted);
  if (Owner == NULL) {
    return EFI_NOT_FOUND;
  }
  if (!PeiSplitAllocationHob(State, Owner, Memory, Bytes, EfiConventionalMemory)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Blocks at the free top go back to the gap, and with them every freed
  // block that the rising top reaches.
  PageRegion Region = RegionOf(State);
  EFI_HOB_MEMORY_ALLOCATION *Block = Owner;
  while (Block != NULL && Block->AllocDescriptor.MemoryBaseAddress == *Region.Top &&
         *Region.Top <= Region.Ceiling && Block->AllocDescriptor.MemoryLength <= Region.Ceiling - *Region.Top) {
    *Region.Top += Block->AllocDescriptor.MemoryLength;
    Block->Header.HobType = EFI_HOB_TYPE_UNUSED;
    EFI_PHYSICAL_ADDRESS NewTop = *Region.Top;
    Block = PeiFindAllocationHob(State->HobList, NULL, IsFreedAt, &NewTop);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiInstallPeiMemory(const EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS MemoryBegin,
                                      UINT64 MemoryLength) {
  DEBUG((DEBUG_INFO, "PeiInstallPeiMemory MemoryBegin 0x%LX, MemoryLength 0x%LX\n", MemoryBegin, MemoryLength));
  PEI_DISPATCHER_STATE *State = PeiStateFromServices(PeiServices);
  if (State == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (State->PeiMemoryInstalled) {
    DEBUG((DEBUG_ERROR, "ERROR: PeiInstallPeiMemory is called more than once!\n"));
    ASSERT(FALSE);
    // The move has happened: the range already in use must not change.
    return EFI_ALREADY_STARTED;
  }
  // Every address of the range must be one this build can reach, its top
  // included, or the move could not copy into it.
  if (MemoryLength == 0 || MemoryBegin > MAX_ADDRESS || MemoryLength > MAX_ADDRESS - MemoryBegin) {
    DEBUG((DEBUG_ERROR, "PeiInstallPeiMemory: the range is empty or passes the top of the address space\n"));
    return EFI_INVALID_PARAMETER;
  }
  State->PhysicalMemoryBegin = MemoryBegin;
  State->PhysicalMemorySize = MemoryLength;
  State->FreePhysicalMemoryTop = MemoryBegin + MemoryLength;
  State->MemoryInstallPending = TRUE;
  return EFI_SUCCESS;
}
