// The switch to a new stack. The caller's stack pointer is kept in the frame
// pointer register (preserved by the callee in both conventions), so a
// callee that returns comes back to StackSwitch on the old stack.
#include <Library/DebugLib.h>
#include <Library/PeiHobLib.h>

namespace {

// Calls EntryPoint (Context1, Context2) with the stack pointer at
// NewStack - 32.
#if defined(MDE_CPU_X64)
// Microsoft convention: EntryPoint in RCX, Context1 in RDX, Context2 in R8,
// NewStack in R9. The 32 bytes left above the new stack pointer are the
// callee's home area for its register arguments.
__attribute__((naked)) VOID EFIAPI StackSwitchCall(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1,
                                                   VOID *Context2, VOID *NewStack) {
  __asm__ __volatile__(
      "pushq %rbp\n\t"
      "movq %rsp, %rbp\n\t"
      "leaq -32(%r9), %rsp\n\t"
      "movq %rcx, %rax\n\t"
      "movq %rdx, %rcx\n\t"
      "movq %r8, %rdx\n\t"
      "callq *%rax\n\t"
      "movq %rbp, %rsp\n\t"
      "popq %rbp\n\t"
      "retq\n\t");
}
#else
// cdecl: the arguments on the caller's stack. The callee's two arguments go
// into the bottom of the 32 bytes, where it expects them just above its
// return address.
__attribute__((naked)) VOID EFIAPI StackSwitchCall(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1,
                                                   VOID *Context2, VOID *NewStack) {
  __asm__ __volatile__(
      "pushl %ebp\n\t"
      "movl %esp, %ebp\n\t"
      "movl 20(%ebp), %eax\n\t"
      "leal -32(%eax), %esp\n\t"
      "movl 12(%ebp), %eax\n\t"
      "movl %eax, (%esp)\n\t"
      "movl 16(%ebp), %eax\n\t"
      "movl %eax, 4(%esp)\n\t"
      "calll *8(%ebp)\n\t"
      "movl %ebp, %esp\n\t"
      "popl %ebp\n\t"
      "retl\n\t");
}
#endif

}  // namespace

VOID StackSwitch(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2, VOID *NewStack) {
  ASSERT_TEXT(EntryPoint != NULL, "EntryPoint != ((void *) 0)");
  ASSERT_TEXT(NewStack != NULL, "NewStack != ((void *) 0)");
#if defined(MDE_CPU_X64)
  ASSERT_TEXT(((UINTN)NewStack & (16 - 1)) == 0, "((UINTN)NewStack & (16 - 1)) == 0");
#else
  ASSERT_TEXT(((UINTN)NewStack & (4 - 1)) == 0, "((UINTN)NewStack & (4 - 1)) == 0");
#endif
  if (EntryPoint == NULL || NewStack == NULL || ((UINTN)NewStack & (STACK_SWITCH_ALIGNMENT - 1)) != 0) {
    return;
  }
  StackSwitchCall(EntryPoint, Context1, Context2, NewStack);
  // The entry point was to continue for good on the new stack.
  ASSERT(FALSE);
}
