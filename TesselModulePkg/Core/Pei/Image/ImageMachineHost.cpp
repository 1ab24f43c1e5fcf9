// The machines a host build's early phase runs: both PE formats, which the
// host tests feed it.
#include "ImageInternal.h"

BOOLEAN PeiImageMachineRuns(UINT16 Machine) {
  return Machine == IMAGE_FILE_MACHINE_X64 || Machine == IMAGE_FILE_MACHINE_I386;
}
