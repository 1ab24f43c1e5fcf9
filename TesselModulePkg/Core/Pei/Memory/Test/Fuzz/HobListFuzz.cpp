// Fuzzes the core's HOB list with a list from outside: the HOBs the phase
// before hands over (appended behind the core's own), then the walks and
// the page services over them, whose allocation HOBs the input describes.
// Input: one byte of page counts (low and high nibble), then the list.
// Besides not crashing, the core's list must stay sound: its walk reaches
// the end HOB exactly at EfiEndOfHobList, and the free gap never turns
// negative.
#include <Host/Machine.h>
#include <Host/Platform.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../../Test/CoreRecord.h"
#include "../../../FvServices/FvServicesInternal.h"
#include "../../MemoryInternal.h"

namespace {

constexpr size_t kTempRamSize = 0x20000;
constexpr int kMostHobs = 4096;

struct Core {
  PEI_DISPATCHER_STATE State;
  EFI_SEC_PEI_HAND_OFF Sec;
  alignas(16) UINT8 Idt[sizeof(UINTN) + 256];
  UINT8 *TempRam;
};

Core &TheCore() {
  static Core *C = [] {
    auto *New = new Core();
    New->TempRam = static_cast<UINT8 *>(std::aligned_alloc(0x1000, kTempRamSize));
    return New;
  }();
  return *C;
}

void CheckList(const EFI_HOB_HANDOFF_INFO_TABLE *Phit) {
  const EFI_HOB_GENERIC_HEADER *Hob = &Phit->Header;
  for (int Count = 0; Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; Count++) {
    Hob = PeiNextHob(Phit, Hob);
    if (Hob == nullptr || Count > kMostHobs) {
      std::abort();
    }
  }
  if (reinterpret_cast<UINTN>(Hob) != Phit->EfiEndOfHobList || Phit->EfiFreeMemoryBottom > Phit->EfiFreeMemoryTop) {
    std::abort();
  }
}

BOOLEAN Any(const EFI_HOB_MEMORY_ALLOCATION *, const VOID *) { return TRUE; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1 + sizeof(EFI_HOB_GENERIC_HEADER)) {
    return 0;
  }
  Core &C = TheCore();
  Host::ResetPlatform();
  Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
  C.Sec = {};
  PeiCoreTest::StartCoreRecord(C.State, C.Sec, C.Idt, sizeof(C.Idt), C.TempRam, kTempRamSize);
  const EFI_PEI_SERVICES **Services = PeiServicesOf(&C.State);
  EFI_HOB_HANDOFF_INFO_TABLE *Phit = C.State.HobList;

  // The walk of an outside list reads until its end HOB, or as far as the
  // free gap would hold: the list's memory reaches that far, and what lies
  // behind the input reads as end HOBs. 8-aligned, as the phase before
  // builds its lists.
  const size_t ListSize = Size - 1;
  const size_t Room = ListSize + (Phit->EfiFreeMemoryTop - Phit->EfiFreeMemoryBottom) + 16;
  std::vector<UINT64> List((Room + 7) / 8, ~0ull);
  std::memcpy(List.data(), Data + 1, ListSize);
  PeiInstallSecHobData(&C.State, reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(List.data()));
  CheckList(Phit);

  // Pages from the gap and from the freed blocks the list describes; every
  // described block given back, merged and taken again.
  EFI_PHYSICAL_ADDRESS Memory = 0;
  PeiAllocatePages(Services, EfiBootServicesData, Data[0] & 0x0F, &Memory);
  std::vector<EFI_HOB_MEMORY_ALLOCATION_HEADER> Blocks;
  for (EFI_HOB_MEMORY_ALLOCATION *Hob = PeiFindAllocationHob(Phit, nullptr, Any, nullptr);
       Hob != nullptr && Blocks.size() < 64; Hob = PeiFindAllocationHob(Phit, PeiNextHob(Phit, &Hob->Header), Any, nullptr)) {
    Blocks.push_back(Hob->AllocDescriptor);
  }
  for (const EFI_HOB_MEMORY_ALLOCATION_HEADER &Block : Blocks) {
    PeiFreePages(Services, Block.MemoryBaseAddress, static_cast<UINTN>(Block.MemoryLength >> EFI_PAGE_SHIFT));
    CheckList(Phit);
  }
  PeiAllocatePages(Services, EfiBootServicesCode, Data[0] >> 4, &Memory);
  PeiAllocatePages(Services, EfiACPIMemoryNVS, 1, &Memory);
  VOID *Pool = nullptr;
  PeiAllocatePool(Services, 0x100, &Pool);
  CheckList(Phit);

  // The GUID HOBs the section search looks its extraction handlers up in.
  int Count = 0;
  for (const EFI_HOB_GENERIC_HEADER *Hob = FwVolNextHob(&C.State, EFI_HOB_TYPE_GUID_EXTENSION, nullptr);
       Hob != nullptr && Count < kMostHobs; Hob = FwVolNextHob(&C.State, EFI_HOB_TYPE_GUID_EXTENSION, Hob)) {
    Count++;
  }
  return 0;
}
