// The whole report of one exception, one processor at a time.
#include <Library/CpuExceptionHandlerLib.h>
#include <Library/MpInitLib.h>

namespace {
// Prints one exception's report while holding DisplayLock, so reports of several processors do not
// mix. The serial set-up comes before the dumps that use it; the ContextIp overloads serve either
// context width.
[[maybe_unused]] UINTN ContextIp(const EXCEPTION_CONTEXT_X64 &C) { return (UINTN)C.Rip; }
[[maybe_unused]] UINTN ContextIp(const EXCEPTION_CONTEXT_IA32 &C) { return (UINTN)C.Eip; }
}  // namespace

BOOLEAN ExceptionReport(UINTN Vector, const EXCEPTION_CONTEXT *Context, UINT32 ApicId, volatile UINTN *DisplayLock) {
  // Refused before the lock is taken and before the port is touched.
  if (Vector >= EXCEPTION_VECTOR_COUNT) {
    return FALSE;
  }
  LockTake(DisplayLock);
  ExceptionSerialInit();
  ExceptionDumpContext(Vector, Context, ApicId);
  DumpImageOfIp(ContextIp(*Context));
  LockGive(DisplayLock);
  return TRUE;
}
