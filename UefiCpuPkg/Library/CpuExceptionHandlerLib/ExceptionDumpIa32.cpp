// The register report of a 32-bit processor.
#if !defined(__x86_64__)
#include <Library/CpuExceptionHandlerLib.h>

// EXCEPTION_CONTEXT is the IA32 layout in this build, so the reference binds without a cast.
VOID ExceptionDumpContext(UINTN Vector, const EXCEPTION_CONTEXT *Context, UINT32 ApicId) {
  const EXCEPTION_CONTEXT_IA32 &C = *Context;
  ExceptionPrint("!!!! IA32 Exception Type - %02x(%a)  CPU Apic ID - %08x !!!!\n", Vector, ExceptionName(Vector),
                 (UINTN)ApicId);
  // What the bits of an error code mean depends on the exception, hence the vector goes along with
  // it.
  ExceptionDumpErrorCode(Vector, C.ExceptionData);
  ExceptionPrint("EIP  - %08x, CS  - %08x, EFLAGS - %08x\n", C.Eip, C.Cs, C.Eflags);
  ExceptionPrint("EAX  - %08x, ECX - %08x, EDX - %08x, EBX - %08x\n", C.Eax, C.Ecx, C.Edx, C.Ebx);
  ExceptionPrint("ESP  - %08x, EBP - %08x, ESI - %08x, EDI - %08x\n", C.Esp, C.Ebp, C.Esi, C.Edi);
  ExceptionPrint("DS   - %08x, ES  - %08x, FS  - %08x, GS  - %08x, SS - %08x\n", C.Ds, C.Es, C.Fs, C.Gs, C.Ss);
  // CR2 holds the address of the last page fault, so for other exceptions it may be left from an
  // earlier one.
  ExceptionPrint("CR0  - %08x, CR2 - %08x, CR3 - %08x, CR4 - %08x\n", C.Cr0, C.Cr2, C.Cr3, C.Cr4);
  ExceptionPrint("DR0  - %08x, DR1 - %08x, DR2 - %08x, DR3 - %08x\n", C.Dr0, C.Dr1, C.Dr2, C.Dr3);
  ExceptionPrint("DR6  - %08x, DR7 - %08x\n", C.Dr6, C.Dr7);
  ExceptionPrint("GDTR - %08x %08x, IDTR - %08x %08x\n", C.Gdtr[0], C.Gdtr[1], C.Idtr[0], C.Idtr[1]);
  ExceptionPrint("LDTR - %08x, TR - %08x\n", C.Ldtr, C.Tr);
  // Only the address of the FXSAVE area is printed; its contents have to be read from memory
  // there.
  ExceptionPrint("FXSAVE_STATE - %08x\n", (UINT32)(UINTN)&C.FxSaveState);
}
#endif
