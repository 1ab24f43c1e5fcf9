// The power-management timer, which every wait of the MP machinery reads.
#include <Library/AcpiTimerLib.h>

#include "ProcessorStartup.h"

BOOLEAN ProcessorStartupTimerSetup(VOID) {
  UINT16 Port = AcpiTimerEnable();
  if (Port == 0) {
    return FALSE;
  }
  PmTimerSetPort(Port);
  return TRUE;
}
