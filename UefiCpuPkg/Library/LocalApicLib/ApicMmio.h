// The memory-mapped registers of an xAPIC, per build.
#pragma once

#include <Base.h>

UINT32 ApicMmioRead32(UINTN Address);
VOID ApicMmioWrite32(UINTN Address, UINT32 Value);
