// What the common entry does with an exception: the hook sequences asked
// for by the phase before, a registered handler, or the fatal report.
#include <Library/CpuExceptionHandlerLib.h>
#include <Library/LocalApicLib.h>

namespace {

constexpr UINTN kInterruptFlag = 0x200;

#if defined(__x86_64__)
// These accessors return references into the saved frame at the build's native width, so the
// dispatch code is written once for both processors and a store through them changes the saved
// register itself.
UINTN &Ip(EXCEPTION_CONTEXT &C) { return *(UINTN *)&C.Rip; }
UINTN &Flags(EXCEPTION_CONTEXT &C) { return *(UINTN *)&C.Rflags; }
UINTN &Sp(EXCEPTION_CONTEXT &C) { return *(UINTN *)&C.Rsp; }
#else
UINTN &Ip(EXCEPTION_CONTEXT &C) { return *(UINTN *)&C.Eip; }
UINTN &Flags(EXCEPTION_CONTEXT &C) { return *(UINTN *)&C.Eflags; }
UINTN &Sp(EXCEPTION_CONTEXT &C) { return *(UINTN *)&C.Esp; }
#endif
UINTN &Ss(EXCEPTION_CONTEXT &C) { return *(UINTN *)&C.Ss; }
UINTN &Cs(EXCEPTION_CONTEXT &C) { return *(UINTN *)&C.Cs; }
UINTN &ErrorCode(EXCEPTION_CONTEXT &C) { return *(UINTN *)&C.ExceptionData; }

// A halted processor can still be woken, by an NMI for example, so it masks interrupts and halts
// again each time.
[[noreturn]] void StopForGood() {
  for (;;) {
    InterruptsDisable();
    CpuHalt();
  }
}

}  // namespace

// Returns the address of an earlier handler to go on to, or 0 for none. A HOOK_AFTER vector passes
// through here twice for one exception: the first pass sends the processor to the earlier handler,
// the second does this library's own part.
UINTN ExceptionDispatchWith(UINTN ExceptionType, EXCEPTION_CONTEXT *SystemContext, EXCEPTION_HANDLER_DATA *Data,
                            UINT32 ApicId) {
  EXCEPTION_CONTEXT &C = *SystemContext;
  UINTN Chain = 0;
  UINT32 Attribute = EXCEPTION_HANDOFF_NONE;
  if (ExceptionType < EXCEPTION_VECTOR_COUNT) {
    RESERVED_VECTOR_DATA &R = Data->ReservedVectors[ExceptionType];
    Attribute = R.Attribute;
    if (Attribute == EXCEPTION_HANDOFF_HOOK_AFTER) {
      for (;;) {
        // Getting the lock marks the first pass. It stays held until the second pass, because the
        // record has room for only one saved frame; other processors with the same exception spin
        // here meanwhile.
        if (LockTryTake(&R.Lock)) {
          // The previous handler runs first; it returns through the
          // record's stub, which brings this processor back here.
          R.ApicId = ApicId;
          R.OldSs = Ss(C);
          R.OldSp = Sp(C);
          R.OldFlags = Flags(C);
          R.OldCs = Cs(C);
          R.OldIp = Ip(C);
          R.ExceptionData = ErrorCode(C);
          Ip(C) = (UINTN)R.HookAfterStub;
          // The earlier handler's return loads these flags, so interrupts stay off on the way
          // through the stub; the interrupted code's own flags come back from OldFlags.
          Flags(C) &= ~kInterruptFlag;
          return R.OldHandler;
        }
        // The lock is taken and the owner is this processor, so this is the second pass. The
        // original frame is put back before a handler or the report looks at it.
        if (__atomic_load_n(&R.ApicId, __ATOMIC_ACQUIRE) == ApicId) {
          Ss(C) = R.OldSs;
          Sp(C) = R.OldSp;
          Flags(C) = R.OldFlags;
          Cs(C) = R.OldCs;
          Ip(C) = R.OldIp;
          ErrorCode(C) = R.ExceptionData;
          // The owner must be cleared before the lock is given up. Cleared afterwards, it could
          // wipe the ID of the next owner, which would then never recognise its second pass.
          R.ApicId = ~(UINT32)0;
          LockGive(&R.Lock);
          break;
        }
        CpuPause();
      }
    } else if (Attribute == EXCEPTION_HANDOFF_HOOK_BEFORE) {
      Chain = R.OldHandler;
    }
    if (Data->ExternalHandlers != nullptr && Data->ExternalHandlers[ExceptionType] != nullptr) {
      Data->ExternalHandlers[ExceptionType](ExceptionType, SystemContext);
      return Chain;
    }
  }
  // The report is called first in the condition, so a HOOK_BEFORE vector is reported as well but
  // then goes on to its earlier handler instead of stopping.
  if (ExceptionReport(ExceptionType, SystemContext, ApicId, &Data->DisplayLock) &&
      Attribute != EXCEPTION_HANDOFF_HOOK_BEFORE) {
    StopForGood();
  }
  return Chain;
}

// The handler data is found through gate 0 of the IDT in use, so the entry needs no global
// variable.
extern "C" UINTN EFIAPI ExceptionDispatch(UINTN ExceptionType, EXCEPTION_CONTEXT *SystemContext) {
  return ExceptionDispatchWith(ExceptionType, SystemContext, ExceptionHandlerDataOfIdt(), ApicIdRead());
}
