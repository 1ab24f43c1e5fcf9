// What the entry and the dispatch loop share.
#pragma once

#include "../Services/ServicesInternal.h"

// Orders the dispatchable files of volume record Index: the a-priori file's
// names first, then the rest in the order the volume returns them.
VOID DiscoverPeimsAndOrderWithApriori(PEI_DISPATCHER_STATE *State, UINTN Index);

// Passes over every known volume until one dispatches nothing new. Moves to
// permanent memory (and so does not return) when a module installs it.
VOID PeiDispatchLoop(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State);

// Hands the HOB list to the DXE loader PPI. Never returns.
[[noreturn]] VOID PeiEndOfDispatch(PEI_DISPATCHER_STATE *State);

inline EFI_BOOT_MODE PeiBootMode(const PEI_DISPATCHER_STATE *State) {
  return State->HobList != NULL ? State->HobList->BootMode : BOOT_WITH_FULL_CONFIGURATION;
}
