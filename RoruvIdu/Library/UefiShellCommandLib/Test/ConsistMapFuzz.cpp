// Device paths from outside (a variable, a file, a command line) named as
// the map command would: the hardware part, then the name against a table
// that holds it. The bytes are read within their size, and bytes that are
// not a whole path as the device-path library judges it get neither.
#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <LibraryPlatform.h>

#include "../ConsistMapInternal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  StartLibraryPlatformWithDevicePathsOnce();
  // Nodes are read unaligned, but the copy keeps the sanitizers honest
  // about the bytes' extent.
  std::vector<UINT8> Bytes(Data, Data + Size);
  EFI_DEVICE_PATH_PROTOCOL *Table[2] = {ConsistMapHardwarePath(Bytes.data(), Bytes.size()), nullptr};
  if (Table[0] == nullptr) {
    return 0;
  }
  // A hardware part comes only from a whole path.
  if (!DevicePathIsValid(Bytes.data(), Bytes.size())) {
    std::abort();
  }
  // A whole path is named the same when its size is known and when it is
  // found by the walk.
  CHAR16 *Name = ConsistMapNameWithin(Bytes.data(), Bytes.size(), Table);
  CHAR16 *Found = ConsistMapMakeName(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data()), Table);
  if ((Name == nullptr) != (Found == nullptr) || (Name != nullptr && StrCompare(Name, Found) != 0)) {
    std::abort();
  }
  if (Name != nullptr) {
    PoolFree(Name);
    PoolFree(Found);
  }
  PoolFree(Table[0]);
  return 0;
}
