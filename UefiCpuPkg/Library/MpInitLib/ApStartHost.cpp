// The host model has no real-mode start: the start code is a small blob
// of halts that nothing runs (the tests drive the start code's contract
// directly), and the registers read as a flat protected-mode machine
// without paging.
#include <Library/MpInitLib.h>

#include "MpCpu.h"

namespace {
const UINT8 kHostStartCode[64] = {0xF4};
}  // namespace

VOID ApCodeMapGet(AP_CODE_MAP *Map) {
  Map->CodeAddress = (UINTN)kHostStartCode;
  Map->CodeSize = sizeof(kHostStartCode);
  Map->ProtectedEntryOffset = 0x10;
  Map->LongModeEntryOffset = 0x20;
  Map->RelocatableLoopAddress = 0;
  Map->RelocatableLoopSize = 0;
}

extern "C" VOID EFIAPI ApFpuSetup(VOID) {}

UINTN ApParkEntry(VOID) { return (UINTN)kHostStartCode; }

UINT16 MpReadCs(VOID) { return 0x10; }
UINT16 MpReadDs(VOID) { return 0x08; }
