// The HOB list of the early phase: the PHIT at the bottom of the heap, HOBs
// appended in place of the end HOB, pool as memory-pool HOBs, the HOBs the
// phase before hands over, and the memory-allocation HOBs that describe
// pages.
//
//   EfiMemoryBottom                EfiFreeMemoryBottom     EfiFreeMemoryTop    EfiMemoryTop
//   | PHIT | HOB | HOB | ... | end |  free gap              | pages (grow down) |
//                            EfiEndOfHobList
#include "MemoryInternal.h"

namespace {

// Gives 0 when the two bounds have crossed, where a plain subtraction would wrap to a huge gap and
// let every request through.
UINT64 FreeGap(const EFI_HOB_HANDOFF_INFO_TABLE *Phit) {
  return Phit->EfiFreeMemoryTop >= Phit->EfiFreeMemoryBottom ? Phit->EfiFreeMemoryTop - Phit->EfiFreeMemoryBottom
                                                             : 0;
}

// Does no bounds check: the caller must have made sure that 8 bytes at Address are free.
VOID WriteEndHob(UINTN Address) {
  auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Address);
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  End->Reserved = 0;
}

// The length must match exactly, since a HOB's length is also the step to the next one and cannot
// change on reuse.
BOOLEAN IsReusableAllocationHob(const EFI_HOB_GENERIC_HEADER *Hob) {
  return Hob->HobType == EFI_HOB_TYPE_UNUSED && Hob->HobLength == sizeof(EFI_HOB_MEMORY_ALLOCATION);
}

} // namespace

// Steps to the following HOB, or gives NULL at the end HOB and at a HOB whose length cannot be
// right. Loops over the list therefore stop at damage instead of running off.
EFI_HOB_GENERIC_HEADER *PeiNextHob(const EFI_HOB_HANDOFF_INFO_TABLE *Phit, const EFI_HOB_GENERIC_HEADER *Hob) {
  if (Hob == NULL || Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
    return NULL;
  }
  UINTN Length = Hob->HobLength;
  // A length of 0 would keep a walk on the same HOB forever, and one that is not a multiple of 8
  // would misalign every HOB after it.
  if (Length < sizeof(EFI_HOB_GENERIC_HEADER) || (Length & 7) != 0) {
    return NULL;
  }
  UINTN Here = reinterpret_cast<UINTN>(Hob);
  UINTN End = (UINTN)Phit->EfiEndOfHobList;
  // Compared by subtraction, so a large length cannot wrap the address. A length of exactly End -
  // Here is allowed and lands on the end HOB.
  if (Here > End || Length > End - Here) {
    return NULL;
  }
  return reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Here + Length);
}

// From itself is tested too, so to go on after a match the caller passes the HOB that follows it.
// The result is writable although the list is taken as const.
EFI_HOB_MEMORY_ALLOCATION *PeiFindAllocationHob(const EFI_HOB_HANDOFF_INFO_TABLE *Phit,
                                                const EFI_HOB_GENERIC_HEADER *From,
                                                BOOLEAN (*Match)(const EFI_HOB_MEMORY_ALLOCATION *Hob,
                                                                 const VOID *Context),
                                                const VOID *Context) {
  if (Phit == NULL) {
    return NULL;
  }
  const EFI_HOB_GENERIC_HEADER *Hob = From != NULL ? From : &Phit->Header;
  for (; Hob != NULL && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; Hob = PeiNextHob(Phit, Hob)) {
    // A shorter HOB of this type is skipped, because Match may read every field of the full
    // structure.
    if (Hob->HobType != EFI_HOB_TYPE_MEMORY_ALLOCATION || Hob->HobLength < sizeof(EFI_HOB_MEMORY_ALLOCATION)) {
      continue;
    }
    auto *Allocation = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION *>(const_cast<EFI_HOB_GENERIC_HEADER *>(Hob));
    if (Match(Allocation, Context)) {
      return Allocation;
    }
  }
  return NULL;
}

VOID PeiBuildPhit(PEI_DISPATCHER_STATE *State, const EFI_SEC_PEI_HAND_OFF *SecCoreData) {
  UINTN Base = reinterpret_cast<UINTN>(SecCoreData->PeiTemporaryRamBase);
  UINTN Size = SecCoreData->PeiTemporaryRamSize;
  // The PHIT and the end HOB must fit, aligned, without the top wrapping.
  BOOLEAN Fits = Base != 0 && (Base & 7) == 0 && Size >= sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + 8 &&
                 Size <= MAX_ADDRESS - Base;
  ASSERT_TEXT(Fits, "the temporary heap holds the PHIT and the end HOB");
  if (!Fits) {
    // A null list marks the heap as absent. PeiCoreCreateHob then answers EFI_NOT_AVAILABLE_YET
    // instead of writing to memory.
    State->HobList = NULL;
    return;
  }
  auto *Phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Base);
  Phit->Header.HobType = EFI_HOB_TYPE_HANDOFF;
  Phit->Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  Phit->Header.Reserved = 0;
  Phit->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Phit->BootMode = BOOT_WITH_FULL_CONFIGURATION;
  Phit->EfiMemoryTop = Base + Size;
  Phit->EfiMemoryBottom = Base;
  Phit->EfiFreeMemoryTop = Base + Size;
  // The PHIT is 56 bytes long, so with Base 0x1000 the end HOB lies at 0x1038 and the free gap
  // starts at 0x1040.
  Phit->EfiEndOfHobList = Base + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  Phit->EfiFreeMemoryBottom = Phit->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  WriteEndHob((UINTN)Phit->EfiEndOfHobList);
  State->HobList = Phit;
}

EFI_STATUS PeiCoreCreateHob(PEI_DISPATCHER_STATE *State, UINT16 Type, UINT16 Length, VOID **Hob) {
  // A greater length would round up to 0x10000, which is 0 in the 16-bit length field.
  if (State == NULL || Hob == NULL || Length > 0xFFF8) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HOB_HANDOFF_INFO_TABLE *Phit = State->HobList;
  if (Phit == NULL) {
    return EFI_NOT_AVAILABLE_YET;
  }
  UINT16 Rounded = (UINT16)((Length + 7) & ~7u);
  // The end HOB is already outside the gap, so moving it up costs only the new HOB's rounded
  // length. A length of 0x19 takes 0x20 bytes.
  if (FreeGap(Phit) < Rounded) {
    DEBUG((DEBUG_ERROR, "PeiCreateHob fail: Length - 0x%08x\n", (UINTN)Rounded));
    DEBUG((DEBUG_ERROR, "  FreeMemoryTop    - 0x%08x\n", (UINTN)Phit->EfiFreeMemoryTop));
    DEBUG((DEBUG_ERROR, "  FreeMemoryBottom - 0x%08x\n", (UINTN)Phit->EfiFreeMemoryBottom));
    return EFI_OUT_OF_RESOURCES;
  }
  // The new HOB overwrites the old end HOB. Only its header is filled in; the bytes behind it keep
  // their old content for the caller to set.
  UINTN Address = (UINTN)Phit->EfiEndOfHobList;
  auto *Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Address);
  Header->HobType = Type;
  Header->HobLength = Rounded;
  Header->Reserved = 0;
  Phit->EfiEndOfHobList = Address + Rounded;
  WriteEndHob((UINTN)Phit->EfiEndOfHobList);
  Phit->EfiFreeMemoryBottom = Phit->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  *Hob = Header;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiCreateHob(const EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length, VOID **Hob) {
  return PeiCoreCreateHob(PeiStateFromServices(PeiServices), Type, Length, Hob);
}

// Checks the whole foreign list before writing anything, so a refused list leaves the core's own
// list as it was.
EFI_STATUS PeiInstallSecHobData(PEI_DISPATCHER_STATE *State, const EFI_HOB_GENERIC_HEADER *SecHobList) {
  if (State == NULL || State->HobList == NULL || SecHobList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HOB_HANDOFF_INFO_TABLE *Phit = State->HobList;
  ASSERT_TEXT(SecHobList->HobType != EFI_HOB_TYPE_HANDOFF, "HobStart.Header->HobType != 0x0001");
  if (SecHobList->HobType == EFI_HOB_TYPE_HANDOFF) {
    return EFI_INVALID_PARAMETER;
  }
  // The list comes from outside: the walk ends at its end HOB, at a length
  // that cannot be a HOB, or as soon as the HOBs no longer fit the gap.
  const UINT64 Gap = FreeGap(Phit);
  const UINTN Start = reinterpret_cast<UINTN>(SecHobList);
  UINTN Length = 0;
  BOOLEAN Fits = TRUE;
  for (;;) {
    const auto *Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Start + Length);
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      break;
    }
    // Checked before it is added to the offset, so a bad length never decides where the next
    // header is read.
    UINTN HobLength = Hob->HobLength;
    BOOLEAN Sound = HobLength >= sizeof(EFI_HOB_GENERIC_HEADER) && (HobLength & 7) == 0;
    ASSERT_TEXT(Sound, "(SecHobListLength & 0x7) == 0");
    if (!Sound) {
      return EFI_INVALID_PARAMETER;
    }
    Length += HobLength;
    // HOBs that no longer fit the gap end the walk, so it stays bounded.
    if (Length > Gap || Length > MAX_ADDRESS - Start - sizeof(EFI_HOB_GENERIC_HEADER)) {
      Fits = FALSE;
      break;
    }
  }
  if (!Fits) {
    DEBUG((DEBUG_ERROR, "PeiInstallSecHobData fail: SecHobListLength - 0x%08x\n", (UINTN)Length));
    DEBUG((DEBUG_ERROR, "  FreeMemoryTop    - 0x%08x\n", (UINTN)Phit->EfiFreeMemoryTop));
    DEBUG((DEBUG_ERROR, "  FreeMemoryBottom - 0x%08x\n", (UINTN)Phit->EfiFreeMemoryBottom));
    EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
    ASSERT_EFI_ERROR(Status);
    return Status;
  }
  UINTN End = (UINTN)Phit->EfiEndOfHobList;
  // Length leaves out the source's end HOB. The copy starts on top of the core's end HOB, and a
  // new one is written behind the copied HOBs.
  MemCopy(reinterpret_cast<VOID *>(End), SecHobList, Length);
  Phit->EfiEndOfHobList = End + Length;
  WriteEndHob((UINTN)Phit->EfiEndOfHobList);
  Phit->EfiFreeMemoryBottom = Phit->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiAllocatePool(const EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer) {
  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A HOB's length is 16 bits: the pool HOB's header and 0xFFF0 bytes fill it.
  if (Size > 0xFFF0) {
    return EFI_OUT_OF_RESOURCES;
  }
  PEI_DISPATCHER_STATE *State = PeiStateFromServices(PeiServices);
  if (State == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Hob = NULL;
  // The cast cannot cut the length: the largest size, 0xFFF0, plus the 8-byte header is 0xFFF8,
  // the most PeiCoreCreateHob accepts.
  EFI_STATUS Status = PeiCoreCreateHob(State, EFI_HOB_TYPE_MEMORY_POOL,
                                       (UINT16)(Size + sizeof(EFI_HOB_MEMORY_POOL)), &Hob);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    *Buffer = NULL;
    return Status;
  }
  *Buffer = static_cast<EFI_HOB_MEMORY_POOL *>(Hob) + 1;
  return EFI_SUCCESS;
}

VOID *PeiCoreAllocateZeroPool(PEI_DISPATCHER_STATE *State, UINTN Size) {
  VOID *Buffer = NULL;
  // A failure is the assertion of AllocatePool.
  if (EFI_ERROR(PeiAllocatePool(PeiServicesOf(State), Size, &Buffer))) {
    return NULL;
  }
  // Pool memory is whatever the heap held before, so it is cleared here for the requested size.
  MemZero(Buffer, Size);
  return Buffer;
}

// Takes over the first retired HOB of the right length and appends a new one only if there is
// none. Returns NULL when there is no list or the gap is too small.
EFI_HOB_MEMORY_ALLOCATION *PeiCoreAddAllocationHob(PEI_DISPATCHER_STATE *State, EFI_PHYSICAL_ADDRESS Base,
                                                   UINT64 Length, EFI_MEMORY_TYPE MemoryType) {
  EFI_HOB_HANDOFF_INFO_TABLE *Phit = State->HobList;
  if (Phit == NULL) {
    return NULL;
  }
  EFI_HOB_MEMORY_ALLOCATION *Hob = NULL;
  for (EFI_HOB_GENERIC_HEADER *Scan = &Phit->Header; Scan != NULL && Scan->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Scan = PeiNextHob(Phit, Scan)) {
    if (IsReusableAllocationHob(Scan)) {
      Hob = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION *>(Scan);
      Hob->Header.HobType = EFI_HOB_TYPE_MEMORY_ALLOCATION;
      break;
    }
  }
  if (Hob == NULL) {
    VOID *Created = NULL;
    if (EFI_ERROR(PeiCoreCreateHob(State, EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(EFI_HOB_MEMORY_ALLOCATION),
                                   &Created))) {
      return NULL;
    }
    Hob = static_cast<EFI_HOB_MEMORY_ALLOCATION *>(Created);
  }
  // Every field is written again, because a reused HOB still holds the name and range of its
  // earlier allocation.
  MemZero(&Hob->AllocDescriptor.Name, sizeof(Hob->AllocDescriptor.Name));
  Hob->AllocDescriptor.MemoryBaseAddress = Base;
  Hob->AllocDescriptor.MemoryLength = Length;
  Hob->AllocDescriptor.MemoryType = MemoryType;
  MemZero(Hob->AllocDescriptor.Reserved, sizeof(Hob->AllocDescriptor.Reserved));
  return Hob;
}

// Cuts a range out of Hob and gives it the new type, with new HOBs of the old type for what lies
// before and after it. Cutting 0x2000 bytes at 0x104000 from 0x10000 bytes at 0x100000 leaves a
// head of 0x4000 and a tail of 0xA000 at 0x106000.
BOOLEAN PeiSplitAllocationHob(PEI_DISPATCHER_STATE *State, EFI_HOB_MEMORY_ALLOCATION *Hob,
                              EFI_PHYSICAL_ADDRESS Memory, UINT64 Bytes, EFI_MEMORY_TYPE NewType) {
  EFI_HOB_MEMORY_ALLOCATION_HEADER &Block = Hob->AllocDescriptor;
  const EFI_PHYSICAL_ADDRESS Base = Block.MemoryBaseAddress;
  const UINT64 Length = Block.MemoryLength;
  const EFI_MEMORY_TYPE OldType = Block.MemoryType;
  // Callers pass a sub-range; anything else changes nothing.
  if (Memory < Base || Memory - Base > Length || Bytes > Length - (Memory - Base)) {
    return FALSE;
  }
  const UINT64 HeadSize = Memory - Base;
  const UINT64 TailSize = Length - HeadSize - Bytes;
  EFI_HOB_MEMORY_ALLOCATION *Tail = NULL;
  // A range that reaches the block's end has no tail, and one that starts at its base has no head,
  // so an exact match needs no new HOB.
  if (TailSize != 0) {
    Tail = PeiCoreAddAllocationHob(State, Memory + Bytes, TailSize, OldType);
    if (Tail == NULL) {
      return FALSE;
    }
  }
  if (HeadSize != 0 && PeiCoreAddAllocationHob(State, Base, HeadSize, OldType) == NULL) {
    if (Tail != NULL) {
      // Undoes the tail when the head cannot be added; otherwise two HOBs would describe the same
      // pages. The unused HOB can be taken by a later allocation.
      Tail->Header.HobType = EFI_HOB_TYPE_UNUSED;
    }
    return FALSE;
  }
  // Hob is changed only after both neighbours exist, so a failure above leaves it describing the
  // whole block.
  Block.MemoryBaseAddress = Memory;
  Block.MemoryLength = Bytes;
  Block.MemoryType = NewType;
  return TRUE;
}
