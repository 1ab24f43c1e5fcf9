// The entry stubs and the common entry of a 64-bit processor.
//
// The common entry's stack, once the error code is in place (the processor
// pushed one, or a 0 stands in for it), with RBP pointing at the saved RBP:
//
//   +64 SS   +56 RSP   +48 RFLAGS   +40 CS   +32 RIP
//   +24 error code   +16 vector   +8 RAX (the stub's)   +0 RBP
//   -8  previous handler to jump to (0: return from the interrupt)
//   -16 1 when the processor pushed the error code
//
// Below that, on a 16-byte boundary, the context record, pushed from its
// last field down to ExceptionData, so its layout is EXCEPTION_CONTEXT_X64.
#if defined(__x86_64__)
#include <Library/CpuExceptionHandlerLib.h>

#define EXC_STR2(x) #x
#define EXC_STR(x) EXC_STR2(x)
#define SYM(name) EXC_STR(__USER_LABEL_PREFIX__) #name

extern "C" UINT8 ExceptionStubsStart[];
extern "C" UINT8 ExceptionHookAfterStubTemplate[];
extern "C" UINT8 ExceptionCommonEntry[];
extern "C" UINT8 ExceptionHookAfterEntry[];

__asm__(
    ".text\n"
    ".p2align 4\n"
    ".globl " SYM(ExceptionStubsStart) "\n"
    SYM(ExceptionStubsStart) ":\n"
    ".irp v, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n"
    "  .byte 0x6A, \\v, 0x50, 0x48, 0xB8\n"
    "  .quad 0\n"
    "  .byte 0xFF, 0xE0\n"
    ".endr\n"
    ".globl " SYM(ExceptionHookAfterStubTemplate) "\n"
    SYM(ExceptionHookAfterStubTemplate) ":\n"
    "  .byte 0x6A, 0, 0x50, 0x48, 0xB8\n"
    "  .quad 0\n"
    "  .byte 0xFF, 0xE0\n"
    ".p2align 2\n"
    "ExceptionErrorCodeMask:\n"
    "  .long 0x227D00\n"
    // Back from a previous handler through a hook-after stub: the processor
    // pushed no error code this time.
    ".globl " SYM(ExceptionHookAfterEntry) "\n"
    SYM(ExceptionHookAfterEntry) ":\n"
    "  jmp 1f\n"
    ".globl " SYM(ExceptionCommonEntry) "\n"
    SYM(ExceptionCommonEntry) ":\n"
    "  movq 8(%rsp), %rax\n"
    "  cmpq $32, %rax\n"
    "  jae 1f\n"
    "  btl %eax, ExceptionErrorCodeMask(%rip)\n"
    "  jc 2f\n"
    "1:\n"
    "  subq $8, %rsp\n"
    "  movq 8(%rsp), %rax\n"
    "  movq %rax, (%rsp)\n"
    "  movq 16(%rsp), %rax\n"
    "  movq %rax, 8(%rsp)\n"
    "  movq $0, 16(%rsp)\n"
    "  pushq %rbp\n"
    "  movq %rsp, %rbp\n"
    "  pushq $0\n"
    "  pushq $0\n"
    "  jmp 3f\n"
    "2:\n"
    "  pushq %rbp\n"
    "  movq %rsp, %rbp\n"
    "  pushq $0\n"
    "  pushq $1\n"
    "3:\n"
    "  cli\n"
    "  andq $-16, %rsp\n"
    "  pushq %r15\n"
    "  pushq %r14\n"
    "  pushq %r13\n"
    "  pushq %r12\n"
    "  pushq %r11\n"
    "  pushq %r10\n"
    "  pushq %r9\n"
    "  pushq %r8\n"
    "  pushq 8(%rbp)\n"
    "  pushq %rcx\n"
    "  pushq %rdx\n"
    "  pushq %rbx\n"
    "  pushq 56(%rbp)\n"
    "  pushq (%rbp)\n"
    "  pushq %rsi\n"
    "  pushq %rdi\n"
    "  pushq 64(%rbp)\n"
    "  pushq 40(%rbp)\n"
    "  xorl %eax, %eax\n"
    "  movw %ds, %ax\n"
    "  pushq %rax\n"
    "  movw %es, %ax\n"
    "  pushq %rax\n"
    "  movw %fs, %ax\n"
    "  pushq %rax\n"
    "  movw %gs, %ax\n"
    "  pushq %rax\n"
    "  pushq 32(%rbp)\n"
    // IDTR and GDTR as base, then limit.
    "  subq $16, %rsp\n"
    "  sidt (%rsp)\n"
    "  movq 2(%rsp), %rax\n"
    "  movzwq (%rsp), %rcx\n"
    "  movq %rax, (%rsp)\n"
    "  movq %rcx, 8(%rsp)\n"
    "  subq $16, %rsp\n"
    "  sgdt (%rsp)\n"
    "  movq 2(%rsp), %rax\n"
    "  movzwq (%rsp), %rcx\n"
    "  movq %rax, (%rsp)\n"
    "  movq %rcx, 8(%rsp)\n"
    "  xorl %eax, %eax\n"
    "  str %ax\n"
    "  pushq %rax\n"
    "  sldt %ax\n"
    "  pushq %rax\n"
    "  pushq 48(%rbp)\n"
    "  movq %cr8, %rax\n"
    "  pushq %rax\n"
    // Debug extensions and FXSAVE/FXRSTOR with the SSE state.
    "  movq %cr4, %rax\n"
    "  orq $0x208, %rax\n"
    "  movq %rax, %cr4\n"
    "  pushq %rax\n"
    "  movq %cr3, %rax\n"
    "  pushq %rax\n"
    "  movq %cr2, %rax\n"
    "  pushq %rax\n"
    "  pushq $0\n"
    "  movq %cr0, %rax\n"
    "  pushq %rax\n"
    "  movq %dr7, %rax\n"
    "  pushq %rax\n"
    "  movq %dr6, %rax\n"
    "  pushq %rax\n"
    "  movq %dr3, %rax\n"
    "  pushq %rax\n"
    "  movq %dr2, %rax\n"
    "  pushq %rax\n"
    "  movq %dr1, %rax\n"
    "  pushq %rax\n"
    "  movq %dr0, %rax\n"
    "  pushq %rax\n"
    "  subq $512, %rsp\n"
    "  fxsave (%rsp)\n"
    "  pushq 24(%rbp)\n"
    "  movq 16(%rbp), %rcx\n"
    "  movq %rsp, %rdx\n"
    "  subq $40, %rsp\n"
    "  cld\n"
    "  call " SYM(ExceptionDispatch) "\n"
    "  addq $40, %rsp\n"
    "  movq %rax, -8(%rbp)\n"
    // Back into the processor's frame and registers, as the handler left
    // the record.
    "  popq 24(%rbp)\n"
    "  fxrstor (%rsp)\n"
    "  addq $512, %rsp\n"
    "  popq %rax\n"
    "  movq %rax, %dr0\n"
    "  popq %rax\n"
    "  movq %rax, %dr1\n"
    "  popq %rax\n"
    "  movq %rax, %dr2\n"
    "  popq %rax\n"
    "  movq %rax, %dr3\n"
    "  popq %rax\n"
    "  movq %rax, %dr6\n"
    "  popq %rax\n"
    "  movq %rax, %dr7\n"
    "  popq %rax\n"
    "  movq %rax, %cr0\n"
    "  addq $8, %rsp\n"
    "  popq %rax\n"
    "  movq %rax, %cr2\n"
    "  popq %rax\n"
    "  movq %rax, %cr3\n"
    "  popq %rax\n"
    "  movq %rax, %cr4\n"
    "  popq %rax\n"
    "  movq %rax, %cr8\n"
    "  popq 48(%rbp)\n"
    // LDTR, TR, GDTR and IDTR stay as they are.
    "  addq $48, %rsp\n"
    "  popq 32(%rbp)\n"
    // FS and GS keep their bases: a selector load would reset them.
    "  addq $16, %rsp\n"
    "  popq %rax\n"
    "  movw %ax, %es\n"
    "  popq %rax\n"
    "  movw %ax, %ds\n"
    "  popq 40(%rbp)\n"
    "  popq 64(%rbp)\n"
    "  popq %rdi\n"
    "  popq %rsi\n"
    "  popq (%rbp)\n"
    "  popq 56(%rbp)\n"
    "  popq %rbx\n"
    "  popq %rdx\n"
    "  popq %rcx\n"
    "  popq 8(%rbp)\n"
    "  popq %r8\n"
    "  popq %r9\n"
    "  popq %r10\n"
    "  popq %r11\n"
    "  popq %r12\n"
    "  popq %r13\n"
    "  popq %r14\n"
    "  popq %r15\n"
    "  cmpq $0, -8(%rbp)\n"
    "  je 4f\n"
    // Chained: the previous handler gets the frame as the processor made
    // it, with the error code only when the processor pushed one.
    "  movq -8(%rbp), %rax\n"
    "  cmpq $0, -16(%rbp)\n"
    "  je 5f\n"
    "  movq %rax, 16(%rbp)\n"
    "  movq %rbp, %rsp\n"
    "  popq %rbp\n"
    "  popq %rax\n"
    "  retq\n"
    "5:\n"
    "  movq %rax, 24(%rbp)\n"
    "  movq %rbp, %rsp\n"
    "  popq %rbp\n"
    "  popq %rax\n"
    "  addq $8, %rsp\n"
    "  retq\n"
    "4:\n"
    "  movq %rbp, %rsp\n"
    "  popq %rbp\n"
    "  popq %rax\n"
    "  addq $16, %rsp\n"
    "  iretq\n");

VOID ExceptionStubTemplates(EXCEPTION_STUB_TEMPLATE_MAP *Map) {
  Map->ExceptionStart = (UINTN)ExceptionStubsStart;
  Map->ExceptionStubHeaderSize = 15;
  Map->HookAfterStubHeaderStart = (UINTN)ExceptionHookAfterStubTemplate;
  Map->CommonEntry = (UINTN)ExceptionCommonEntry;
  Map->HookAfterEntry = (UINTN)ExceptionHookAfterEntry;
}

UINT16 ExceptionCurrentCs(VOID) {
  UINT16 Cs;
  __asm__ __volatile__("movw %%cs, %0" : "=r"(Cs));
  return Cs;
}
#endif
