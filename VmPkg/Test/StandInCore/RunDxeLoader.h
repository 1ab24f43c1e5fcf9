// The stand-in core's run of the DXE-loader stand-in (RunDxeLoader.cpp).
#pragma once

#include <Base.h>

// Runs the DXE-loader stand-in if the volume holds it; returns only when it
// is absent or failed (it ends the machine otherwise).
VOID RunDxeLoaderIfPresent(UINTN Volume, UINTN Length);
