// The power-management timer of the two chipsets the machine offers.
#pragma once

#include <Uefi.h>

// Enables the chipset's power-management I/O block at its fixed base when
// the phase before left it off, and gives the timer's port. An unknown host
// bridge is printed and asserted, and gives 0.
UINT16 AcpiTimerEnable(VOID);
