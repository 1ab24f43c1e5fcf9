// The processor registers the start-up code reads beyond the common
// intrinsics, per build.
#pragma once

#include <Base.h>
#include <Library/CpuLib.h>

UINTN MpReadCr0(VOID);
UINTN MpReadCr3(VOID);
UINTN MpReadCr4(VOID);
VOID MpWriteCr3(UINTN Value);
UINT16 MpReadCs(VOID);
UINT16 MpReadDs(VOID);
VOID MpReadGdtr(IA32_DESCRIPTOR *Gdtr);
