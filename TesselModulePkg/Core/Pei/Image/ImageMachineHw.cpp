// The machine a firmware build's early phase runs: its own.
#include "ImageInternal.h"

BOOLEAN PeiImageMachineRuns(UINT16 Machine) {
  constexpr UINT16 kOwnMachine = sizeof(UINTN) == 8 ? IMAGE_FILE_MACHINE_X64 : IMAGE_FILE_MACHINE_I386;
  return Machine == kOwnMachine;
}
