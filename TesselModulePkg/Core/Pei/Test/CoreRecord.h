// A core record on a test's own temporary heap, for the tests of one part of
// the core: an emulated IDT with the services pointer below it, the services
// table, and the PHIT at the bottom of the heap.
#pragma once

#include <Library/CpuLib.h>
#include <Library/PeiServicesLib.h>

#include <cstring>

#include "../PeiCore.h"

namespace PeiCoreTest {

// Idt holds the pointer slot in its first UINTN and the table behind it.
inline void StartCoreRecord(PEI_DISPATCHER_STATE &State, EFI_SEC_PEI_HAND_OFF &Sec, UINT8 *Idt, UINTN IdtBytes,
                            VOID *TempRam, UINTN TempRamSize) {
  IA32_DESCRIPTOR Idtr = {};
  Idtr.Limit = static_cast<UINT16>(IdtBytes - sizeof(UINTN) - 1);
  Idtr.Base = reinterpret_cast<UINTN>(Idt) + sizeof(UINTN);
  AsmWriteIdtr(&Idtr);
  std::memset(&State, 0, sizeof(State));
  State.Signature = PEI_CORE_SIGNATURE;
  PeiInitServiceTable(&State, FALSE);
  State.ServicesPointer = &State.ServiceTable;
  SetServicesPointer(PeiServicesOf(&State));
  Sec.DataSize = sizeof(Sec);
  Sec.PeiTemporaryRamBase = TempRam;
  Sec.PeiTemporaryRamSize = TempRamSize;
  PeiBuildPhit(&State, &Sec);
}

} // namespace PeiCoreTest
