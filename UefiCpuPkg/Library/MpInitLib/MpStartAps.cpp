// Forcing an AP back to idle: a wake-up that runs nothing, by INIT-SIPI-SIPI,
// which abandons whatever it was doing.
#include <Library/MpInitLib.h>

VOID ReturnApToIdle(MP_INIT_DATA *CpuMpData, UINTN ProcessorNumber) {
  CpuMpData->InitFlag = ApInitRestart;
  StartAps(CpuMpData, FALSE, ProcessorNumber, nullptr, nullptr, /* IncludeDisabled */ TRUE);
  while (__atomic_load_n(&CpuMpData->DoneCount, __ATOMIC_ACQUIRE) == 0) {
    CpuPause();
  }
  CpuMpData->InitFlag = ApInitComplete;
  SetRunState(&CpuMpData->RunStates[ProcessorNumber], CpuStateIdle);
}
