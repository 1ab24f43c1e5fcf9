// The move from temporary RAM into permanent memory: the layout is computed
// and checked first, then the pages, the IDT, the heap, the parts of
// temporary RAM that are neither stack nor heap and the stack are copied,
// and the core goes on from the new stack. With the temporary-RAM support
// PPI the phase before does the copy and the stack switch itself.
#include "MemoryInternal.h"

#include <Library/ByteReader.h>
#include <Ppi/TemporaryRamSupport.h>

namespace {

const EFI_GUID kTemporaryRamSupportPpiGuid = EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID;
const EFI_GUID kStackHobGuid = PEI_STACK_HOB_GUID;

struct Region {
  UINTN Base;
  UINTN Size;
};

// Both regions are known not to wrap.
BOOLEAN Inside(Region Inner, Region Outer) {
  return Inner.Base >= Outer.Base && RangeInside(Inner.Base - Outer.Base, Inner.Size, Outer.Size);
}

BOOLEAN Apart(Region A, Region B) { return A.Base + A.Size <= B.Base || B.Base + B.Size <= A.Base; }

BOOLEAN Holds(UINTN Base, UINTN Size, UINTN Value) { return Value >= Base && Value - Base < Size; }

// The stack is read and copied with plain loads and stores: in the host
// build the live frames on it carry the address sanitizer's guard bytes,
// which are not faults of this code. The volatile accesses keep the loops
// from being turned into library calls that the sanitizer would check.
__attribute__((no_sanitize("address"))) UINTN MeasureStackUse(UINTN StackBase, UINTN StackSize) {
  const volatile UINT32 *Words = reinterpret_cast<const volatile UINT32 *>(StackBase);
  UINTN Count = StackSize / sizeof(UINT32);
  UINTN Untouched = 0;
  while (Untouched < Count && Words[Untouched] == PEI_STACK_FILL_PATTERN) {
    Untouched++;
  }
  return StackSize - Untouched * sizeof(UINT32);
}

__attribute__((no_sanitize("address"))) VOID CopyStack(UINTN Destination, UINTN Source, UINTN Size) {
  volatile UINT8 *To = reinterpret_cast<volatile UINT8 *>(Destination);
  const volatile UINT8 *From = reinterpret_cast<const volatile UINT8 *>(Source);
  for (UINTN Index = 0; Index < Size; Index++) {
    To[Index] = From[Index];
  }
}

VOID RefuseMove(PEI_DISPATCHER_STATE *State) {
  DEBUG((DEBUG_ERROR, "The move to permanent memory is refused: the core goes on in temporary RAM\n"));
  State->MemoryInstallPending = FALSE;
}

VOID ReportTemporaryMemory(const EFI_SEC_PEI_HAND_OFF *SecCoreData, const PEI_DISPATCHER_STATE *State,
                           const PEI_MOVE_PLAN &Plan) {
  const EFI_HOB_HANDOFF_INFO_TABLE *Phit = State->HobList;
  DEBUG((DEBUG_INFO, "Temp Stack : BaseAddress=0x%p Length=0x%X\n", SecCoreData->StackBase, SecCoreData->StackSize));
  DEBUG((DEBUG_INFO, "Temp Heap  : BaseAddress=0x%p Length=0x%X\n", SecCoreData->PeiTemporaryRamBase,
         SecCoreData->PeiTemporaryRamSize));
  DEBUG((DEBUG_INFO, "Total temporary memory:    %d bytes.\n", SecCoreData->TemporaryRamSize));
  DEBUG((DEBUG_INFO, "  temporary memory stack ever used:       %d bytes.\n", Plan.StackUsed));
  DEBUG((DEBUG_INFO, "  temporary memory heap used for HobList: %d bytes.\n",
         (UINTN)(Phit->EfiFreeMemoryBottom - (UINTN)Phit)));
  DEBUG((DEBUG_INFO, "  temporary memory heap occupied by memory pages: %d bytes.\n",
         (UINTN)(Phit->EfiMemoryTop - Phit->EfiFreeMemoryTop)));
  for (const EFI_HOB_GENERIC_HEADER *Hob = &Phit->Header;
       Hob != NULL && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; Hob = PeiNextHob(Phit, Hob)) {
    if (Hob->HobType != EFI_HOB_TYPE_MEMORY_ALLOCATION || Hob->HobLength < sizeof(EFI_HOB_MEMORY_ALLOCATION)) {
      continue;
    }
    const auto &Block = reinterpret_cast<const EFI_HOB_MEMORY_ALLOCATION *>(Hob)->AllocDescriptor;
    DEBUG((DEBUG_INFO, "Memory Allocation 0x%08x 0x%0lx - 0x%0lx\n", (UINTN)Block.MemoryType,
           Block.MemoryBaseAddress, Block.MemoryBaseAddress + Block.MemoryLength - 1));
  }
}

// The plan, the messages, the stack delta and the stack HOB: what both ways
// of moving share. FALSE (after an assertion) refuses the move.
BOOLEAN BeginMove(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State, BOOLEAN UseSupport,
                  PEI_MOVE_PLAN *Plan) {
  IA32_DESCRIPTOR Idtr = {};
  if (!UseSupport) {
    AsmReadIdtr(&Idtr);
  }
  if (!PeiPlanMove(SecCoreData, State, UseSupport, Idtr.Limit, Plan)) {
    RefuseMove(State);
    return FALSE;
  }
  ReportTemporaryMemory(SecCoreData, State, *Plan);
  DEBUG((DEBUG_INFO, "Old Stack size %d, New stack size %d\n", SecCoreData->StackSize, Plan->NewStackSize));
  State->StackDelta =
      PeiDeltaBetween((UINTN)SecCoreData->StackBase + SecCoreData->StackSize, Plan->NewStackTop);
  DEBUG((DEBUG_INFO, "Stack Hob: BaseAddress=0x%lX Length=0x%lX\n", State->PhysicalMemoryBegin,
         (UINT64)Plan->NewStackSize));
  // The plan checked that base and size are 4 KB multiples and that the
  // heap has room for this HOB.
  EFI_HOB_MEMORY_ALLOCATION *StackHob =
      PeiCoreAddAllocationHob(State, State->PhysicalMemoryBegin, Plan->NewStackSize, EfiBootServicesData);
  if (StackHob != NULL) {
    GuidCopy(&StackHob->AllocDescriptor.Name, &kStackHobGuid);
  }
  return TRUE;
}

BOOLEAN RelocatePages(PEI_DISPATCHER_STATE *State, BOOLEAN AlreadyMoved) {
  State->MemoryPages.Size = 0;
  UINTN PhitAddress = reinterpret_cast<UINTN>(State->HobList);
  if (AlreadyMoved) {
    PhitAddress = PeiApplyDelta(PhitAddress, State->HeapDelta.Delta, State->HeapDelta.Upward);
  }
  const auto *Phit = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(PhitAddress);
  if (Phit->EfiFreeMemoryTop >= Phit->EfiMemoryTop) {
    return TRUE;
  }
  const UINTN OldBase = (UINTN)Phit->EfiFreeMemoryTop;
  const UINTN Size = (UINTN)(Phit->EfiMemoryTop - Phit->EfiFreeMemoryTop);
  const UINTN FreeTop = (UINTN)State->FreePhysicalMemoryTop;
  ASSERT_TEXT(Size <= FreeTop, "PrivateData->FreePhysicalMemoryTop >= MemoryPages size");
  if (Size > FreeTop) {
    return FALSE;
  }
  const UINTN NewBase = (FreeTop - Size) & ~(UINTN)EFI_PAGE_MASK;
  ASSERT_TEXT(NewBase >= State->PhysicalMemoryBegin, "NewBase >= PrivateData->PhysicalMemoryBegin");
  if (NewBase < State->PhysicalMemoryBegin) {
    return FALSE;
  }
  UINTN Source = AlreadyMoved ? PeiApplyDelta(OldBase, State->HeapDelta.Delta, State->HeapDelta.Upward) : OldBase;
  MemCopy(reinterpret_cast<VOID *>(NewBase), reinterpret_cast<const VOID *>(Source), Size);
  MOVE_DELTA Delta = PeiDeltaBetween(OldBase, NewBase);
  State->MemoryPages.Base = OldBase;
  State->MemoryPages.Size = Size;
  State->MemoryPages.Delta = Delta.Delta;
  State->MemoryPages.Upward = Delta.Upward;
  DEBUG((DEBUG_INFO, "Pages Offset = 0x%lX\n", (UINT64)Delta.Delta));
  State->FreePhysicalMemoryTop = NewBase;
  return TRUE;
}

// The stack pointer to go on with: below the frames copied from the old
// stack, so that the frames of the callers (and of the phase before, whose
// hand-off data pointers may now reach at its new place) are not
// overwritten by the new ones. The top of the new stack when this frame is
// not on the old stack.
UINTN NewStackPointer(const EFI_SEC_PEI_HAND_OFF *SecCoreData, const PEI_DISPATCHER_STATE *State,
                      const PEI_MOVE_PLAN &Plan, UINTN Frame) {
  if (!Holds((UINTN)SecCoreData->StackBase, SecCoreData->StackSize, Frame)) {
    return Plan.NewStackTop;
  }
  return PeiApplyDelta(Frame, State->StackDelta.Delta, State->StackDelta.Upward) & ~(UINTN)0xF;
}

VOID MoveWithSupport(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State,
                     const EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI *Support) {
  PEI_MOVE_PLAN Plan;
  if (!BeginMove(SecCoreData, State, TRUE, &Plan)) {
    return;
  }
  State->HeapDelta = PeiDeltaBetween((UINTN)SecCoreData->PeiTemporaryRamBase, Plan.NewStackTop);
  MemZero(State->Holes, sizeof(State->Holes));
  State->MemoryPages.Size = 0;
  DEBUG((DEBUG_INFO, "Heap Offset = 0x%lX Stack Offset = 0x%lX\n", (UINT64)State->HeapDelta.Delta,
         (UINT64)State->StackDelta.Delta));
  EFI_STATUS Status = Support->TemporaryRamMigration(
      PeiServicesOf(State), (EFI_PHYSICAL_ADDRESS)(UINTN)SecCoreData->TemporaryRamBase,
      (EFI_PHYSICAL_ADDRESS)(Plan.NewStackTop - SecCoreData->StackSize), SecCoreData->TemporaryRamSize);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    RefuseMove(State);
    return;
  }
  // Running on the moved stack now; the record and the hand-off record are
  // reached at their new places.
  UINTN Record = reinterpret_cast<UINTN>(State);
  UINTN Hand = reinterpret_cast<UINTN>(SecCoreData);
  PeiConvertMovedAddress(SecCoreData, State, &Hand);
  PeiConvertMovedAddress(SecCoreData, State, &Record);
  auto *Moved = reinterpret_cast<PEI_DISPATCHER_STATE *>(Record);
  RelocateHeapPages(Moved, TRUE);
  PhaseOneCoreMain(reinterpret_cast<const EFI_SEC_PEI_HAND_OFF *>(Hand), NULL, Moved);
  ASSERT_TEXT(FALSE, "PhaseOneCoreMain returned after the migration");
}

} // namespace

UINTN PeiNewStackSize(UINT64 PhysicalMemorySize) {
  UINT64 Half = PhysicalMemorySize >> 1;
  UINT64 Rounded = (Half + EFI_PAGE_MASK) & ~(UINT64)EFI_PAGE_MASK;
  return (UINTN)MIN(Rounded, (UINT64)PEI_MAX_NEW_STACK_SIZE);
}

BOOLEAN PeiPlanMove(const EFI_SEC_PEI_HAND_OFF *SecCoreData, const PEI_DISPATCHER_STATE *State,
                    BOOLEAN UseTemporaryRamSupport, UINTN IdtLimit, PEI_MOVE_PLAN *Plan) {
  MemZero(Plan, sizeof(*Plan));
  const EFI_HOB_HANDOFF_INFO_TABLE *Phit = State->HobList;
  const Region Temp = {(UINTN)SecCoreData->TemporaryRamBase, SecCoreData->TemporaryRamSize};
  const Region Heap = {(UINTN)SecCoreData->PeiTemporaryRamBase, SecCoreData->PeiTemporaryRamSize};
  const Region Stack = {(UINTN)SecCoreData->StackBase, SecCoreData->StackSize};

  BOOLEAN LayoutSound = Phit != NULL && Temp.Size <= MAX_ADDRESS - Temp.Base && Inside(Heap, Temp) &&
                        Inside(Stack, Temp) && Apart(Heap, Stack) && (Stack.Base & 3) == 0 &&
                        reinterpret_cast<UINTN>(Phit) == Heap.Base;
  ASSERT_TEXT(LayoutSound, "stack and heap lie apart inside temporary RAM, the PHIT at the heap's base");
  if (!LayoutSound) {
    return FALSE;
  }
  const UINT64 MemoryBottom = Phit->EfiMemoryBottom;
  const UINT64 FreeBottom = Phit->EfiFreeMemoryBottom;
  const UINT64 FreeTop = Phit->EfiFreeMemoryTop;
  const UINT64 MemoryTop = Phit->EfiMemoryTop;
  BOOLEAN HeapSound = MemoryBottom == Heap.Base && MemoryBottom <= FreeBottom && FreeBottom <= FreeTop &&
                      FreeTop <= MemoryTop && MemoryTop - Heap.Base <= Heap.Size;
  ASSERT_TEXT(HeapSound, "the PHIT describes the temporary heap");
  if (!HeapSound) {
    return FALSE;
  }

  Plan->StackUsed = MeasureStackUse(Stack.Base, Stack.Size);
  Plan->NewStackSize = PeiNewStackSize(State->PhysicalMemorySize);
  ASSERT_TEXT(Plan->NewStackSize >= Stack.Size, "NewStackSize >= SecCoreData->StackSize");
  if (Plan->NewStackSize < Stack.Size) {
    return FALSE;
  }

  const UINT64 Begin = State->PhysicalMemoryBegin;
  const UINT64 Size = State->PhysicalMemorySize;
  const UINT64 FreePhysicalTop = State->FreePhysicalMemoryTop;
  BOOLEAN MemorySound = (Begin & EFI_PAGE_MASK) == 0 && Begin <= MAX_ADDRESS && Size <= MAX_ADDRESS - Begin &&
                        Plan->NewStackSize <= Size && FreePhysicalTop >= Begin + Plan->NewStackSize &&
                        FreePhysicalTop <= Begin + Size && Apart({(UINTN)Begin, (UINTN)Size}, Temp);
  ASSERT_TEXT(MemorySound, "the new stack fits permanent memory, which lies apart from temporary RAM");
  if (!MemorySound) {
    return FALSE;
  }
  Plan->NewStackTop = (UINTN)(Begin + Plan->NewStackSize);
  UINTN Top = (UINTN)FreePhysicalTop;

  Plan->PagesSize = (UINTN)(MemoryTop - FreeTop);
  if (Plan->PagesSize != 0) {
    BOOLEAN PagesFit = Plan->PagesSize <= Top - Plan->NewStackTop &&
                       ((Top - Plan->PagesSize) & ~(UINTN)EFI_PAGE_MASK) >= Plan->NewStackTop;
    ASSERT_TEXT(PagesFit, "the pages fit permanent memory above the new stack");
    if (!PagesFit) {
      return FALSE;
    }
    Plan->PagesBase = (Top - Plan->PagesSize) & ~(UINTN)EFI_PAGE_MASK;
    Top = Plan->PagesBase;
  }

  // The stack HOB, and for the self move the IDT's allocation HOB, are
  // still created in the temporary heap.
  const UINTN HobRoom = (UseTemporaryRamSupport ? 1 : 2) * sizeof(EFI_HOB_MEMORY_ALLOCATION);
  BOOLEAN HobsFit = FreeTop - FreeBottom >= HobRoom;
  ASSERT_TEXT(HobsFit, "the temporary heap has room for the HOBs of the move");
  if (!HobsFit) {
    return FALSE;
  }
  Plan->HeapUsed = (UINTN)(FreeBottom - MemoryBottom);

  if (UseTemporaryRamSupport) {
    // The phase before copies all of temporary RAM from the new stack's
    // bottom upward.
    BOOLEAN CopyFits = Temp.Size <= Top - (Plan->NewStackTop - Stack.Size);
    ASSERT_TEXT(CopyFits, "temporary RAM fits permanent memory below its pages");
    if (!CopyFits) {
      return FALSE;
    }
    Plan->NewHeapBase = Plan->NewStackTop;
    return TRUE;
  }

  Plan->IdtCopySize = IdtLimit + 1 + PEI_IDT_SERVICES_SLOT;
  const UINTN IdtBytes = EFI_PAGES_TO_SIZE(EFI_SIZE_TO_PAGES(Plan->IdtCopySize));
  Top &= ~(UINTN)EFI_PAGE_MASK;
  BOOLEAN IdtFits = Top >= Plan->NewStackTop && IdtBytes <= Top - Plan->NewStackTop;
  ASSERT_TEXT(IdtFits, "the IDT fits permanent memory");
  if (!IdtFits) {
    return FALSE;
  }
  Plan->IdtBase = Top - IdtBytes;
  Top = Plan->IdtBase;

  // Holes, one after another from the new stack's top.
  const Region Lower = Stack.Base < Heap.Base ? Stack : Heap;
  const Region Upper = Stack.Base < Heap.Base ? Heap : Stack;
  const Region Parts[3] = {{Temp.Base, Lower.Base - Temp.Base},
                           {Lower.Base + Lower.Size, Upper.Base - (Lower.Base + Lower.Size)},
                           {Upper.Base + Upper.Size, Temp.Base + Temp.Size - (Upper.Base + Upper.Size)}};
  UINTN Destination = Plan->NewStackTop;
  for (UINTN Index = 0; Index < 3; Index++) {
    MOVED_RANGE &Hole = Plan->Holes[Index];
    Hole.Base = Parts[Index].Base;
    Hole.Size = Parts[Index].Size;
    if (Hole.Size == 0) {
      continue;
    }
    MOVE_DELTA Delta = PeiDeltaBetween(Hole.Base, Destination);
    Hole.Delta = Delta.Delta;
    Hole.Upward = Delta.Upward;
    Destination += Hole.Size;
    Plan->HolesSize += Hole.Size;
  }
  Plan->NewHeapBase =
      Plan->HolesSize == 0 ? Plan->NewStackTop : Plan->NewStackTop + ALIGN_VALUE(Plan->HolesSize, (UINTN)8);
  BOOLEAN HeapFits = Plan->NewHeapBase >= Plan->NewStackTop && Plan->NewHeapBase <= Top &&
                     Plan->HeapUsed + HobRoom <= Top - Plan->NewHeapBase;
  ASSERT_TEXT(HeapFits, "BaseOfNewHeap + HeapTemporaryRamSize <= PrivateData->FreePhysicalMemoryTop");
  return HeapFits;
}

VOID RelocateHeapPages(PEI_DISPATCHER_STATE *State, BOOLEAN AlreadyMoved) { RelocatePages(State, AlreadyMoved); }

UINTN PeiMoveBySelf(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State) {
  PEI_MOVE_PLAN Plan;
  if (!BeginMove(SecCoreData, State, FALSE, &Plan)) {
    return 0;
  }
  if (!RelocatePages(State, FALSE)) {
    RefuseMove(State);
    return 0;
  }

  // The IDT, with the services pointer in the 8 bytes below it.
  IA32_DESCRIPTOR Idtr;
  AsmReadIdtr(&Idtr);
  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  EFI_PHYSICAL_ADDRESS IdtCopy = 0;
  EFI_STATUS Status = PeiCoreAllocatePages(State, EfiBootServicesCode, EFI_SIZE_TO_PAGES(Plan.IdtCopySize), &IdtCopy);
  ASSERT_EFI_ERROR(Status);
  if (Services == NULL || EFI_ERROR(Status)) {
    RefuseMove(State);
    return 0;
  }
  MemCopy(reinterpret_cast<VOID *>((UINTN)IdtCopy), reinterpret_cast<const VOID *>(Idtr.Base - PEI_IDT_SERVICES_SLOT),
          Plan.IdtCopySize);
  Idtr.Base = (UINTN)IdtCopy + PEI_IDT_SERVICES_SLOT;
  AsmWriteIdtr(&Idtr);

  State->HeapDelta = PeiDeltaBetween((UINTN)SecCoreData->PeiTemporaryRamBase, Plan.NewHeapBase);
  DEBUG((DEBUG_INFO, "Heap Offset = 0x%lX Stack Offset = 0x%lX\n", (UINT64)State->HeapDelta.Delta,
         (UINT64)State->StackDelta.Delta));

  // The heap has grown by the IDT's HOB since the plan, within the room the
  // plan kept for it.
  const EFI_HOB_HANDOFF_INFO_TABLE *Phit = State->HobList;
  const UINTN HeapUsed = (UINTN)(Phit->EfiFreeMemoryBottom - Phit->EfiMemoryBottom);
  BOOLEAN HeapFits = HeapUsed <= State->FreePhysicalMemoryTop - Plan.NewHeapBase;
  ASSERT_TEXT(HeapFits, "BaseOfNewHeap + HeapTemporaryRamSize <= PrivateData->FreePhysicalMemoryTop");
  if (!HeapFits) {
    RefuseMove(State);
    return 0;
  }
  // Recorded before the stack copy, so both copies of the record agree.
  MemCopy(State->Holes, Plan.Holes, sizeof(State->Holes));
  MemCopy(reinterpret_cast<VOID *>(Plan.NewHeapBase), SecCoreData->PeiTemporaryRamBase, HeapUsed);
  for (const MOVED_RANGE &Hole : Plan.Holes) {
    if (Hole.Size != 0) {
      MemCopy(reinterpret_cast<VOID *>(PeiApplyDelta(Hole.Base, Hole.Delta, Hole.Upward)),
              reinterpret_cast<const VOID *>(Hole.Base), Hole.Size);
    }
  }
  CopyStack(Plan.NewStackTop - SecCoreData->StackSize, (UINTN)SecCoreData->StackBase, SecCoreData->StackSize);
  return NewStackPointer(SecCoreData, State, Plan, reinterpret_cast<UINTN>(__builtin_frame_address(0)));
}

VOID SwitchToPermanentMemory(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State) {
  EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI *Support = NULL;
  if (!EFI_ERROR(PeiLocatePpi(PeiServicesOf(State), &kTemporaryRamSupportPpiGuid, 0, NULL,
                              reinterpret_cast<VOID **>(&Support))) &&
      Support != NULL) {
    MoveWithSupport(SecCoreData, State, Support);
    return;
  }
  UINTN NewStack = PeiMoveBySelf(SecCoreData, State);
  if (NewStack == 0) {
    return;
  }
  StackSwitch(PhaseOneCoreResume, const_cast<EFI_SEC_PEI_HAND_OFF *>(SecCoreData), State,
              reinterpret_cast<VOID *>(NewStack));
  ASSERT_TEXT(FALSE, "StackSwitch returned");
}

BOOLEAN PeiConvertMovedAddress(const EFI_SEC_PEI_HAND_OFF *SecCoreData, const PEI_DISPATCHER_STATE *State,
                               UINTN *Value) {
  const UINTN Address = *Value;
  const MOVED_RANGE &Pages = State->MemoryPages;
  if (Pages.Size != 0 && Holds(Pages.Base, Pages.Size, Address)) {
    *Value = PeiApplyDelta(Address, Pages.Delta, Pages.Upward);
    return TRUE;
  }
  if (Holds((UINTN)SecCoreData->PeiTemporaryRamBase, SecCoreData->PeiTemporaryRamSize, Address)) {
    *Value = PeiApplyDelta(Address, State->HeapDelta.Delta, State->HeapDelta.Upward);
    return TRUE;
  }
  if (Holds((UINTN)SecCoreData->StackBase, SecCoreData->StackSize, Address)) {
    *Value = PeiApplyDelta(Address, State->StackDelta.Delta, State->StackDelta.Upward);
    return TRUE;
  }
  for (const MOVED_RANGE &Hole : State->Holes) {
    if (Hole.Size != 0 && Holds(Hole.Base, Hole.Size, Address)) {
      *Value = PeiApplyDelta(Address, Hole.Delta, Hole.Upward);
      return TRUE;
    }
  }
  return FALSE;
}

VOID ConvertMovedPointer(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State, VOID **Slot) {
  UINTN Value = reinterpret_cast<UINTN>(*Slot);
  // Slots outside temporary RAM may be read-only (descriptors in flash):
  // they are written only when their value moves.
  if (PeiConvertMovedAddress(SecCoreData, State, &Value)) {
    *Slot = reinterpret_cast<VOID *>(Value);
  }
}

VOID ConvertDescriptorPointers(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State,
                               EFI_PEI_PPI_DESCRIPTOR *Descriptor) {
  ConvertMovedPointer(SecCoreData, State, reinterpret_cast<VOID **>(&Descriptor->Guid));
  ConvertMovedPointer(SecCoreData, State, &Descriptor->Ppi);
}
