// "Physical" memory for the host build's lowest layer. A Linux process has
// no physical address space, so an address is good only where the platform
// knows something lives: its own tables, the allocations it handed out, and
// regions tests hold. Anything else fails the access instead of faulting
// the runner, whatever address a user types.
#include "MachineInternal.h"

#include <Host/Platform.h>
#include <HostMachine.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Host::Machine {
namespace {

struct Region {
  UINT64 Start;
  UINT64 Bytes;
  bool Writable;
};

std::vector<Region> gHeld;

UINT64 AddressOf(const void *Pointer) { return static_cast<UINT64>(reinterpret_cast<uintptr_t>(Pointer)); }

// Every region an access may touch now. The tables are looked up afresh,
// since the configuration table array moves on every change.
std::vector<Region> RegionsNow() {
  std::vector<Region> Regions = gHeld;
  if (EFI_SYSTEM_TABLE *System = SystemTable()) {
    Regions.push_back({AddressOf(System), sizeof(*System), false});
    if (System->BootServices != nullptr) {
      Regions.push_back({AddressOf(System->BootServices), sizeof(EFI_BOOT_SERVICES), false});
    }
    if (System->RuntimeServices != nullptr) {
      Regions.push_back({AddressOf(System->RuntimeServices), sizeof(EFI_RUNTIME_SERVICES), false});
    }
    if (System->ConfigurationTable != nullptr) {
      Regions.push_back({AddressOf(System->ConfigurationTable),
                         static_cast<UINT64>(System->NumberOfTableEntries) * sizeof(EFI_CONFIGURATION_TABLE), false});
    }
  }
  for (const Memory::Allocation &Block : Memory::Outstanding()) {
    Regions.push_back({AddressOf(Block.Address), Block.Size, true});
  }
  return Regions;
}

}  // namespace

namespace Internal {
void PhysicalMemoryReset() { gHeld.clear(); }
}  // namespace Internal

void HoldMemory(const void *Start, UINT64 Bytes, bool Writable) {
  ReleaseMemory(Start);
  gHeld.push_back({AddressOf(Start), Bytes, Writable});
}

void ReleaseMemory(const void *Start) {
  const UINT64 Key = AddressOf(Start);
  gHeld.erase(std::remove_if(gHeld.begin(), gHeld.end(), [Key](const Region &R) { return R.Start == Key; }),
              gHeld.end());
}

bool MemoryHeld(UINT64 Address, UINT64 Length, bool ForWrite) {
  if (Length == 0) {
    return true;
  }
  if (Address > UINT64_MAX - (Length - 1) || Address + (Length - 1) > UINTPTR_MAX) {
    return false;
  }
  const UINT64 Last = Address + (Length - 1);
  const std::vector<Region> Regions = RegionsNow();
  // The range may run over adjacent regions: cover it piece by piece.
  UINT64 Cursor = Address;
  for (;;) {
    const Region *Covering = nullptr;
    for (const Region &R : Regions) {
      if (R.Bytes != 0 && Cursor >= R.Start && Cursor - R.Start < R.Bytes && (R.Writable || !ForWrite)) {
        Covering = &R;
        break;
      }
    }
    if (Covering == nullptr) {
      return false;
    }
    const UINT64 RegionLast = Covering->Start + (Covering->Bytes - 1);
    if (RegionLast >= Last) {
      return true;
    }
    Cursor = RegionLast + 1;
  }
}

}  // namespace Host::Machine

extern "C" int HostMachineMemoryRead(uint64_t Address, void *Buffer, uint64_t Length) {
  if ((Buffer == nullptr && Length != 0) || !Host::Machine::MemoryHeld(Address, Length, false)) {
    return -1;
  }
  if (Length != 0) {
    std::memcpy(Buffer, reinterpret_cast<const void *>(static_cast<uintptr_t>(Address)), static_cast<size_t>(Length));
  }
  return 0;
}

extern "C" int HostMachineMemoryWrite(uint64_t Address, const void *Buffer, uint64_t Length) {
  if ((Buffer == nullptr && Length != 0) || !Host::Machine::MemoryHeld(Address, Length, true)) {
    return -1;
  }
  if (Length != 0) {
    std::memmove(reinterpret_cast<void *>(static_cast<uintptr_t>(Address)), Buffer, static_cast<size_t>(Length));
  }
  return 0;
}
