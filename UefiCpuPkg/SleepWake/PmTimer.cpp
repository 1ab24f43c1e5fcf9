// The power-management timer's I/O block: enabled at the chipset's fixed
// base when the phase before left it off, and its timer port noted.
#include <Library/AcpiTimerLib.h>

#include "SleepWake.h"

namespace {

UINT16 mPmTimerPort = 0;

}  // namespace

EFI_STATUS AcpiTimerLibConstructor(VOID) {
  UINT16 Port = AcpiTimerEnable();
  if (Port == 0) {
    return EFI_UNSUPPORTED;
  }
  mPmTimerPort = Port;
  return EFI_SUCCESS;
}

UINT16 AcpiTimerPort(VOID) { return mPmTimerPort; }
