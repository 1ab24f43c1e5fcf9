// Fuzz target: the check of HII package-list files (drvcfg -i), and the
// walk of the device paths of a file that passed it. Each visited path is
// read to its end, so a walk that left the file's bytes shows under ASan.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <Library/DevicePathLib.h>

#include "PackageFile.h"

namespace {

BOOLEAN TouchPath(UINTN, UINT32 ListLength, const EFI_DEVICE_PATH_PROTOCOL *Path, VOID *Context) {
  const UINT8 *Node = (const UINT8 *)Path;
  UINTN Total = 0;
  while (!(Node[0] == 0x7F && Node[1] == 0xFF)) {
    UINTN Length = (UINTN)Node[2] | ((UINTN)Node[3] << 8);
    Total += Length;
    Node += Length;
  }
  *(UINTN *)Context += Total + ListLength;
  return TRUE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // A copy of exactly Size bytes, so that any read past them is caught.
  std::vector<UINT8> Copy(Data, Data + Size);
  if (PackageFileCheck(Copy.data(), Copy.size()) == PackageFileProblem::None) {
    UINTN Sum = 0;
    PackageFileDevicePaths(Copy.data(), Copy.size(), TouchPath, &Sum);
  }
  return 0;
}
