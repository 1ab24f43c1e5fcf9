// The processor registers an AP saves across a halt, per build.
#pragma once

#include <Library/CpuLib.h>

UINT64 MpReadCr0(VOID);
UINT64 MpReadCr3(VOID);
UINT64 MpReadCr4(VOID);
VOID MpWriteCr0(UINT64 Value);
VOID MpWriteCr3(UINT64 Value);
VOID MpWriteCr4(UINT64 Value);
// Dr0-Dr3, Dr6 and Dr7 in that order.
VOID MpReadDebugRegisters(UINT64 Values[6]);
VOID MpWriteDebugRegisters(const UINT64 Values[6]);
VOID MpReadGdtr(IA32_DESCRIPTOR *Gdtr);
VOID MpWriteGdtr(const IA32_DESCRIPTOR *Gdtr);
UINT16 MpReadTr(VOID);
VOID MpWriteTr(UINT16 Selector);
