// The early-phase library calls the memory part makes: the services pointer
// below the IDT, the IDT register and the stack switch.
#pragma once

#include <Library/CpuLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiServicesLib.h>
