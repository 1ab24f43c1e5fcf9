// The pieces of the stubs' assembly (ExceptionStubsX64.cpp and
// ExceptionStubsIa32.cpp) that C++ reaches, and how the assembly spells
// their names.
#pragma once

#include <Library/CpuExceptionHandlerLib.h>

#define EXC_STR2(x) #x
#define EXC_STR(x) EXC_STR2(x)
#define SYM(name) EXC_STR(__USER_LABEL_PREFIX__) #name

extern "C" UINT8 ExceptionStubsStart[];
extern "C" UINT8 ExceptionHookAfterStubTemplate[];
extern "C" UINT8 ExceptionCommonEntry[];
extern "C" UINT8 ExceptionHookAfterEntry[];
