// What this library's common files need from its per-build ones (the
// instructions on firmware, the machine model's hooks on the host).
#pragma once

#include <Base.h>

// The four registers CPUID leaves for Index and SubIndex: EAX, EBX, ECX, EDX.
VOID CpuidReadRegisters(UINT32 Index, UINT32 SubIndex, UINT32 Registers[4]);

// Count items of Size bytes (1, 2 or 4) between Port and an unaligned Buffer,
// as "rep ins/outs" does.
VOID IoFifoReadString(UINTN Port, UINTN Count, UINT8 *Buffer, UINTN Size);
VOID IoFifoWriteString(UINTN Port, UINTN Count, const UINT8 *Buffer, UINTN Size);
