// The BSP role exchange in the host model, where each emulated processor is
// a thread's binding rather than a stack: the two threads trade the
// processors they run as, and what travels with a context on hardware (the
// descriptor tables it loaded, its interrupt flag) travels with the thread.
// The caller cannot tell it from the exchange of stacks.
#include <Library/MpInitLib.h>

#include <HostMachine.h>

VOID EFIAPI SwapExecutionRole(ROLE_EXCHANGE_INFO *OwnInfo, ROLE_EXCHANGE_INFO *PeerInfo) {
  BOOLEAN WereEnabled = InterruptsAreEnabled();
  IA32_DESCRIPTOR OwnIdtr;
  AsmReadIdtr(&OwnIdtr);
  AsmReadIdtr(&OwnInfo->Idtr);
  OwnInfo->SavedStackPointer = (UINTN)HostMachineCurrentProcessor();
  __atomic_store_n(&OwnInfo->Phase, RolePhaseStored, __ATOMIC_RELEASE);
  while (__atomic_load_n(&PeerInfo->Phase, __ATOMIC_ACQUIRE) != RolePhaseStored) {
    CpuPause();
  }
  HostMachineBecomeProcessor((uintptr_t)PeerInfo->SavedStackPointer);
  __atomic_store_n(&PeerInfo->Phase, RolePhaseTaken, __ATOMIC_RELEASE);
  while (__atomic_load_n(&OwnInfo->Phase, __ATOMIC_ACQUIRE) != RolePhaseTaken) {
    CpuPause();
  }
  AsmWriteIdtr(&OwnIdtr);
  if (WereEnabled) {
    InterruptsEnable();
  } else {
    InterruptsDisable();
  }
}
