// InstallConfigurationTable: the system table's array of vendor tables.
#include "CoreInternal.h"

#include <vector>

namespace Host {
namespace Core {
namespace {

// The array the system table points at. It is replaced on every change,
// which the system table's users expect: only the current pointer is valid.
std::vector<EFI_CONFIGURATION_TABLE> gTables;

void ConfigTablesPublish() {
  EFI_SYSTEM_TABLE *System = SystemTable();
  System->ConfigurationTable = gTables.empty() ? nullptr : gTables.data();
  System->NumberOfTableEntries = static_cast<UINTN>(gTables.size());
  UpdateTableCrc(System->Hdr);
}

}  // namespace

void ConfigTablesReset() {
  gTables = {};
  EFI_SYSTEM_TABLE *System = SystemTable();
  System->ConfigurationTable = nullptr;
  System->NumberOfTableEntries = 0;
}

}  // namespace Core

namespace Bs {

EFI_STATUS EFIAPI InstallConfigurationTable(EFI_GUID *Guid, VOID *Table) {
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_GUID Key = *Guid;
  size_t Index = 0;
  while (Index < Core::gTables.size() && !Core::GuidEqual(Core::gTables[Index].VendorGuid, Key)) {
    Index++;
  }
  bool Present = Index < Core::gTables.size();
  if (Table == nullptr) {
    if (!Present) {
      return EFI_NOT_FOUND;
    }
    std::vector<EFI_CONFIGURATION_TABLE> Next;
    Next.reserve(Core::gTables.size() - 1);
    for (size_t I = 0; I < Core::gTables.size(); I++) {
      if (I != Index) {
        Next.push_back(Core::gTables[I]);
      }
    }
    Core::gTables = std::move(Next);
  } else if (Present) {
    Core::gTables[Index].VendorTable = Table;
  } else {
    std::vector<EFI_CONFIGURATION_TABLE> Next(Core::gTables);
    Next.push_back({Key, Table});
    Core::gTables = std::move(Next);
  }
  Core::ConfigTablesPublish();
  // Whoever waits for this table hears of it through the event group of the
  // same GUID.
  Core::SignalEventGroup(Key);
  return EFI_SUCCESS;
}

}  // namespace Bs
}  // namespace Host
