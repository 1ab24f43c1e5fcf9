// Debug messages and assertions on the debug console port.
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PrintLib.h>

#include "DebugLibInternal.h"

// The probe runs once per image; firmware code runs on one processor, so
// the flags need no lock.
DEBUG_PORT_PROBE gDebugPortProbe = {FALSE, FALSE};

BOOLEAN DebugPortDetect(VOID) {
  if (!gDebugPortProbe.Probed) {
    gDebugPortProbe.Present =
        IoRead8(DEBUG_PORT_ADDRESS) == DEBUG_PORT_PRESENT_ANSWER ? TRUE : FALSE;
    gDebugPortProbe.Probed = TRUE;
  }
  return gDebugPortProbe.Present;
}

VOID EFIAPI DebugPortVPrint(const CHAR8 *Format, VA_LIST Marker) {
  CHAR8 Buffer[DEBUG_MESSAGE_BUFFER_SIZE];
  UINTN Length = PrintFormatCore(Buffer, sizeof(Buffer), 0, Format, Marker);
  PortWriteFifo8(DEBUG_PORT_ADDRESS, Length, Buffer);
}

VOID EFIAPI DebugPortPrint(UINTN ErrorLevel, const CHAR8 *Format, ...) {
  if ((ErrorLevel & DEBUG_PRINT_MASK) == 0 || !DebugPortDetect()) {
    return;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  DebugPortVPrint(Format, Marker);
  VA_END(Marker);
}

VOID DebugAssertFail(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  CHAR8 Buffer[DEBUG_MESSAGE_BUFFER_SIZE];
  UINTN Length = AsciiBufPrint(Buffer, sizeof(Buffer), "ASSERT %a(%Lu): %a\n", FileName,
                               (UINT64)LineNumber, Description);
  if (DebugPortDetect()) {
    PortWriteFifo8(DEBUG_PORT_ADDRESS, Length, Buffer);
  }
  DebugAssertStop();
}

BOOLEAN DebugPrintIsOn(VOID) { return TRUE; }

BOOLEAN DebugCodeIsOn(VOID) { return TRUE; }
