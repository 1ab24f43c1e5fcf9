// Device paths from outside (a variable, a file, a command line) named as
// the map command would: the hardware part, then the name against a table
// that holds it. Paths that are not whole are refused first, as every
// caller of the names must do.
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <LibraryPlatform.h>

#include "../ConsistMapInternal.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  StartLibraryPlatformOnce();
  static bool PathsReady = false;
  if (!PathsReady) {
    DevicePathLibConstructor(nullptr, gST);
    PathsReady = true;
  }
  // Nodes are read unaligned, but the copy keeps the sanitizers honest
  // about the bytes' extent.
  std::vector<UINT8> Bytes(Data, Data + Size);
  if (Bytes.empty() || !DevicePathIsValid(Bytes.data(), Bytes.size())) {
    return 0;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
  EFI_DEVICE_PATH_PROTOCOL *Table[2] = {ConsistMapHardwarePath(Path), nullptr};
  if (Table[0] == nullptr) {
    return 0;
  }
  CHAR16 *Name = ConsistMapMakeName(Path, Table);
  if (Name != nullptr) {
    PoolFree(Name);
  }
  PoolFree(Table[0]);
  return 0;
}
