// Stack probes. For frames larger than a page the compiler calls the probe,
// which touches every page of the new frame in order so that a guard page is
// never jumped over.
#include <Base.h>

extern "C" {

#if defined(MDE_CPU_X64)
// In: RAX = frame size. Touches the pages below RSP; the caller then moves
// RSP itself. Preserves every register.
__attribute__((naked)) void __chkstk() {
  __asm__ volatile(
      "pushq %rcx\n\t"
      "pushq %rax\n\t"
      "cmpq $0x1000, %rax\n\t"
      "leaq 24(%rsp), %rcx\n\t"
      "jb 1f\n"
      "2:\n\t"
      "subq $0x1000, %rcx\n\t"
      "testq %rcx, (%rcx)\n\t"
      "subq $0x1000, %rax\n\t"
      "cmpq $0x1000, %rax\n\t"
      "ja 2b\n"
      "1:\n\t"
      "subq %rax, %rcx\n\t"
      "testq %rcx, (%rcx)\n\t"
      "popq %rax\n\t"
      "popq %rcx\n\t"
      "retq\n\t");
}
#else
// In: EAX = frame size. Touches the pages of the new frame and allocates it:
// on return ESP is lower by EAX. Preserves every other register.
__attribute__((naked)) void _chkstk() {
  __asm__ volatile(
      "pushl %ecx\n\t"
      "leal 8(%esp), %ecx\n\t"
      "cmpl $0x1000, %eax\n\t"
      "jb 1f\n"
      "2:\n\t"
      "subl $0x1000, %ecx\n\t"
      "orl $0, (%ecx)\n\t"
      "subl $0x1000, %eax\n\t"
      "cmpl $0x1000, %eax\n\t"
      "ja 2b\n"
      "1:\n\t"
      "subl %eax, %ecx\n\t"
      "orl $0, (%ecx)\n\t"
      "movl %esp, %eax\n\t"
      "movl %ecx, %esp\n\t"
      "movl (%eax), %ecx\n\t"
      "pushl 4(%eax)\n\t"
      "retl\n\t");
}
#endif

}  // extern "C"
