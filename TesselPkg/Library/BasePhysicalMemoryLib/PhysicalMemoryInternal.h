// The one piece of the physical memory access that differs per build.
#pragma once

#include <Uefi.h>

// Copies between a physical range already known to be addressable and
// Buffer; FALSE when the build's memory refuses the access.
BOOLEAN PhysicalMemoryCopyIn(UINT64 Address, VOID *Buffer, UINTN Length);
BOOLEAN PhysicalMemoryCopyOut(UINT64 Address, const VOID *Buffer, UINTN Length);
