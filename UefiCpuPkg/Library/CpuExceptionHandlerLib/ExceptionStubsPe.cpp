// Where either width's stubs and entries lie (their assembly is in
// ExceptionStubsX64.cpp and ExceptionStubsIa32.cpp), and the CS they run with.
#include "ExceptionStubs.h"

VOID ExceptionStubTemplates(EXCEPTION_STUB_TEMPLATE_MAP *Map) {
  Map->ExceptionStart = (UINTN)ExceptionStubsStart;
  Map->ExceptionStubHeaderSize = EXCEPTION_STUB_SIZE;
  Map->HookAfterStubHeaderStart = (UINTN)ExceptionHookAfterStubTemplate;
  Map->CommonEntry = (UINTN)ExceptionCommonEntry;
  Map->HookAfterEntry = (UINTN)ExceptionHookAfterEntry;
}

UINT16 ExceptionCurrentCs(VOID) {
  UINT16 Cs;
  __asm__ __volatile__("movw %%cs, %0" : "=r"(Cs));
  return Cs;
}
