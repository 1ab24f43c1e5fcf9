// Names the virtual machine's test modules share: the PPIs whose presence
// decides their dispatch order, and the range the early-phase volume runs in.
#pragma once

#include <Base.h>

// Installed by VmOrderA.
#define VM_TEST_PPI_A_GUID {0x6D1C3E52, 0x2B7A, 0x4F0E, {0x9A, 0x41, 0x58, 0x0C, 0x7E, 0x33, 0xA1, 0x0A}}
// Never installed: VmOrderB waits for its absence.
#define VM_TEST_PPI_C_GUID {0x6D1C3E52, 0x2B7A, 0x4F0E, {0x9A, 0x41, 0x58, 0x0C, 0x7E, 0x33, 0xA1, 0x0C}}
// Installed by VmOrderE, which lies in a volume behind VmOrderD's file.
#define VM_TEST_PPI_E_GUID {0x6D1C3E52, 0x2B7A, 0x4F0E, {0x9A, 0x41, 0x58, 0x0C, 0x7E, 0x33, 0xA1, 0x0E}}

// Code in the early-phase volume's range runs in place from its copy;
// anywhere else it was loaded into permanent memory. The modules get the
// layout of VmLayout.cmake as definitions.
inline BOOLEAN VmRunsInPlace(UINTN Address) {
  return Address >= VM_EARLY_FV_BASE && Address - VM_EARLY_FV_BASE < VM_EARLY_FV_SIZE ? TRUE : FALSE;
}
