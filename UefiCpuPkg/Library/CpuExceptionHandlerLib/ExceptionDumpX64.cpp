// The register report of a 64-bit processor.
#if defined(__x86_64__)
#include <Library/CpuExceptionHandlerLib.h>

// Has the same name and signature as the 32-bit report. The architecture guards let only one of
// the two into a build, so callers need no distinction.
VOID ExceptionDumpContext(UINTN Vector, const EXCEPTION_CONTEXT *Context, UINT32 ApicId) {
  const EXCEPTION_CONTEXT_X64 &C = *Context;
  ExceptionPrint("!!!! X64 Exception Type - %02x(%a)  CPU Apic ID - %08x !!!!\n", Vector, ExceptionName(Vector),
                 (UINTN)ApicId);
  ExceptionDumpErrorCode(Vector, C.ExceptionData);
  // The 016 width keeps leading zeros, so 0x1000 prints as 0000000000001000 and the columns line
  // up whatever the values are.
  ExceptionPrint("RIP  - %016lx, CS  - %016lx, RFLAGS - %016lx\n", C.Rip, C.Cs, C.Rflags);
  ExceptionPrint("RAX  - %016lx, RCX - %016lx, RDX - %016lx\n", C.Rax, C.Rcx, C.Rdx);
  ExceptionPrint("RBX  - %016lx, RSP - %016lx, RBP - %016lx\n", C.Rbx, C.Rsp, C.Rbp);
  ExceptionPrint("RSI  - %016lx, RDI - %016lx\n", C.Rsi, C.Rdi);
  ExceptionPrint("R8   - %016lx, R9  - %016lx, R10 - %016lx\n", C.R8, C.R9, C.R10);
  ExceptionPrint("R11  - %016lx, R12 - %016lx, R13 - %016lx\n", C.R11, C.R12, C.R13);
  ExceptionPrint("R14  - %016lx, R15 - %016lx\n", C.R14, C.R15);
  ExceptionPrint("DS   - %016lx, ES  - %016lx, FS  - %016lx\n", C.Ds, C.Es, C.Fs);
  ExceptionPrint("GS   - %016lx, SS  - %016lx\n", C.Gs, C.Ss);
  ExceptionPrint("CR0  - %016lx, CR2 - %016lx, CR3 - %016lx\n", C.Cr0, C.Cr2, C.Cr3);
  // CR8, the task priority, exists only in 64-bit mode, as do R8 to R15 above.
  ExceptionPrint("CR4  - %016lx, CR8 - %016lx\n", C.Cr4, C.Cr8);
  ExceptionPrint("DR0  - %016lx, DR1 - %016lx, DR2 - %016lx\n", C.Dr0, C.Dr1, C.Dr2);
  ExceptionPrint("DR3  - %016lx, DR6 - %016lx, DR7 - %016lx\n", C.Dr3, C.Dr6, C.Dr7);
  // GDTR and IDTR take two values each, printed in the order they are stored, while LDTR and TR
  // are one value each.
  ExceptionPrint("GDTR - %016lx %016lx, LDTR - %016lx\n", C.Gdtr[0], C.Gdtr[1], C.Ldtr);
  ExceptionPrint("IDTR - %016lx %016lx,   TR - %016lx\n", C.Idtr[0], C.Idtr[1], C.Tr);
  // The member's address is taken inside the saved context, so it is only useful while that
  // context is still in memory.
  ExceptionPrint("FXSAVE_STATE - %016lx\n", (UINT64)(UINTN)&C.FxSaveState);
}
#endif
