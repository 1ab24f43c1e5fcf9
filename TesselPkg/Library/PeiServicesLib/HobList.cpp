// The HOB list through the core's services.
#include <Library/DebugLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiServicesLib.h>

VOID *EarlyHobListHead(VOID) {
  const EFI_PEI_SERVICES **PeiServices = GetServicesPointer();
  if (PeiServices == NULL || *PeiServices == NULL) {
    return NULL;
  }
  VOID *HobList = NULL;
  EFI_STATUS Status = (*PeiServices)->GetHobList(PeiServices, &HobList);
  ASSERT_EFI_ERROR(Status);
  ASSERT_TEXT(HobList != NULL, "HobList != ((void *) 0)");
  return EFI_ERROR(Status) ? NULL : HobList;
}

VOID *NextHobOfType(UINT16 Type, const VOID *HobStart) {
  ASSERT_TEXT(HobStart != NULL, "HobStart != ((void *) 0)");
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = (UINT8 *)HobStart;
  if (Hob.Raw == NULL) {
    return NULL;
  }
  // A length below the header would never step past itself; such a list
  // ends there rather than looping.
  while (!END_OF_HOB_LIST(Hob) && GET_HOB_LENGTH(Hob) >= sizeof(EFI_HOB_GENERIC_HEADER)) {
    if (GET_HOB_TYPE(Hob) == Type) {
      return Hob.Raw;
    }
    Hob.Raw = (UINT8 *)GET_NEXT_HOB(Hob);
  }
  return NULL;
}

VOID *FirstHobOfType(UINT16 Type) {
  VOID *Head = EarlyHobListHead();
  return Head == NULL ? NULL : NextHobOfType(Type, Head);
}

VOID *EarlyCreateHob(UINT16 Type, UINT16 Length) {
  const EFI_PEI_SERVICES **PeiServices = GetServicesPointer();
  VOID *Hob = NULL;
  if (PeiServices != NULL && *PeiServices != NULL) {
    EFI_STATUS Status = (*PeiServices)->CreateHob(PeiServices, Type, Length, &Hob);
    if (EFI_ERROR(Status)) {
      Hob = NULL;
    }
  }
  ASSERT_TEXT(Hob != NULL, "Hob != ((void *) 0)");
  return Hob;
}

namespace {

// The first unused HOB of exactly a memory-allocation HOB's size, which can
// become one in place.
EFI_HOB_MEMORY_ALLOCATION *FindReusableAllocationHob(VOID) {
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = (UINT8 *)FirstHobOfType(EFI_HOB_TYPE_UNUSED);
  while (Hob.Raw != NULL) {
    if (GET_HOB_LENGTH(Hob) == sizeof(EFI_HOB_MEMORY_ALLOCATION)) {
      return Hob.MemoryAllocation;
    }
    Hob.Raw = (UINT8 *)NextHobOfType(EFI_HOB_TYPE_UNUSED, GET_NEXT_HOB(Hob));
  }
  return NULL;
}

}  // namespace

VOID AddMemoryAllocationHob(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, EFI_MEMORY_TYPE MemoryType) {
  EFI_HOB_MEMORY_ALLOCATION *Hob = FindReusableAllocationHob();
  if (Hob != NULL) {
    Hob->Header.HobType = EFI_HOB_TYPE_MEMORY_ALLOCATION;
  } else {
    BOOLEAN Aligned = (BaseAddress & (SIZE_4KB - 1)) == 0 && (Length & (SIZE_4KB - 1)) == 0;
    ASSERT_TEXT(Aligned, "((BaseAddress & (0x00001000 - 1)) == 0) && ((Length & (0x00001000 - 1)) == 0)");
    if (!Aligned) {
      // The next phase builds its memory map from these HOBs; a range that
      // is not whole pages is left out rather than passed on.
      return;
    }
    // Running out of HOB space here is not an assertion: the caller keeps
    // its memory, only its description is missing.
    const EFI_PEI_SERVICES **PeiServices = GetServicesPointer();
    if (PeiServices == NULL || *PeiServices == NULL) {
      return;
    }
    VOID *NewHob = NULL;
    EFI_STATUS Status = (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_MEMORY_ALLOCATION,
                                                  sizeof(EFI_HOB_MEMORY_ALLOCATION), &NewHob);
    if (EFI_ERROR(Status) || NewHob == NULL) {
      return;
    }
    Hob = (EFI_HOB_MEMORY_ALLOCATION *)NewHob;
  }
  Hob->AllocDescriptor.Name = EFI_GUID{};
  Hob->AllocDescriptor.MemoryBaseAddress = BaseAddress;
  Hob->AllocDescriptor.MemoryLength = Length;
  Hob->AllocDescriptor.MemoryType = MemoryType;
  for (UINT8 &Byte : Hob->AllocDescriptor.Reserved) {
    Byte = 0;
  }
}
