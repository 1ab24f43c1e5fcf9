// The code the stand-in copies to low memory for an S3 cycle (see
// S3Code.h): assembled for the fixed addresses it runs at, so that every
// address in it is a constant and the copies need no relocation.
#include "S3Code.h"

// What the pieces below share. S3_DEBUG_PRINT writes the text ending in 0
// at ESI (RSI) to the debug port, with AL and DX. S3_LEAVE_LONG_MODE, run
// in a 32-bit code segment, turns paging off, then long mode, then PAE,
// with EAX, ECX and EDX.
__asm__(R"(
  .macro S3_DEBUG_PRINT
  movw $0x402, %dx
1001:
  lodsb
  testb %al, %al
  jz 1002f
  outb %al, %dx
  jmp 1001b
1002:
  .endm

  .macro S3_LEAVE_LONG_MODE
  movl %cr0, %eax
  andl $0x7FFFFFFF, %eax
  movl %eax, %cr0
  movl $0xC0000080, %ecx
  rdmsr
  andl $0xFFFFFEFF, %eax
  wrmsr
  movl %cr4, %eax
  andl $0xFFFFFFDF, %eax
  movl %eax, %cr4
  .endm
)");

// The waking stub. Either entry notes CR0 as it found it, then the stub
// switches to flat 32-bit protected mode with its own descriptors and says
// on the debug port which vector it was entered at, in which mode, what
// CMOS 0x0F holds, and whether each in-place lock box holds its reference
// copy. Then it spoils those homes again (and, when asked, a lock-box
// entry) and sleeps once more, or ends the
// machine through the exit device when the last resume asked for is done.
__asm__(R"(
  .text
  .set WB, 0x9000
  .set WD, 0x9800
  .set WSTACK, 0x9F00
  .globl VmS3WakeStart
  .globl VmS3WakeEnd
  .globl VmS3Wake32

  .code16
VmS3WakeStart:
  cli
  smsw %bx
  xorw %ax, %ax
  movw %ax, %ds
  movzwl %bx, %ebx
  movl %ebx, WD + 0x50
  movl $16, WD + 0x54
  lgdtl WB + (WakeGdtr - VmS3WakeStart)
  movl %cr0, %eax
  orl $1, %eax
  movl %eax, %cr0
  ljmpl $0x08, $(WB + (WakeCommon - VmS3WakeStart))

  .code32
VmS3Wake32:
  cli
  movl %cr0, %ebx
  movl %ebx, WD + 0x50
  movl $32, WD + 0x54
  lgdt WB + (WakeGdtr - VmS3WakeStart)
  ljmp $0x08, $(WB + (WakeCommon - VmS3WakeStart))

WakeCommon:
  movw $0x10, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %fs
  movw %ax, %gs
  movw %ax, %ss
  movl $WSTACK, %esp
  cld

  movl $(WB + (WakeText16 - VmS3WakeStart)), %esi
  cmpl $16, WD + 0x54
  je 1f
  movl $(WB + (WakeText32 - VmS3WakeStart)), %esi
1:
  call WakePrint
  movl WD + 0x50, %eax
  movl $(WB + (WakeTextReal - VmS3WakeStart)), %esi
  testl $1, %eax
  jz 2f
  movl $(WB + (WakeTextPaged - VmS3WakeStart)), %esi
  testl $0x80000000, %eax
  jnz 2f
  movl $(WB + (WakeTextProtected - VmS3WakeStart)), %esi
2:
  call WakePrint
  movl $(WB + (WakeTextCr0 - VmS3WakeStart)), %esi
  call WakePrint
  movl $8, %ecx
  call WakeHex
  movl $(WB + (WakeTextClose - VmS3WakeStart)), %esi
  call WakePrint

  movl $(WB + (WakeTextCmos - VmS3WakeStart)), %esi
  call WakePrint
  movb $0x0F, %al
  outb %al, $0x70
  inb $0x71, %al
  movzbl %al, %eax
  movl $2, %ecx
  call WakeHex
  movl $(WB + (WakeTextNewline - VmS3WakeStart)), %esi
  call WakePrint

  xorl %ebp, %ebp
3:
  cmpl WD + 0x0C, %ebp
  jae 5f
  movl %ebp, %ebx
  shll $4, %ebx
  addl $(WD + 0x10), %ebx
  movl $(WB + (WakeTextBox - VmS3WakeStart)), %esi
  call WakePrint
  movl %ebp, %eax
  movl $1, %ecx
  call WakeHex
  movl 0(%ebx), %esi
  movl 4(%ebx), %edi
  movl 8(%ebx), %ecx
  repe cmpsb
  movl $(WB + (WakeTextRestored - VmS3WakeStart)), %esi
  je 4f
  movl $(WB + (WakeTextDiffers - VmS3WakeStart)), %esi
4:
  call WakePrint
  incl %ebp
  jmp 3b
5:

  incl WD + 0x08
  movl $(WB + (WakeTextResume - VmS3WakeStart)), %esi
  call WakePrint
  movl WD + 0x08, %eax
  movl $2, %ecx
  call WakeHex
  movl $(WB + (WakeTextOf - VmS3WakeStart)), %esi
  call WakePrint
  movl WD + 0x04, %eax
  movl $2, %ecx
  call WakeHex
  movl $(WB + (WakeTextNewline - VmS3WakeStart)), %esi
  call WakePrint
  movl WD + 0x08, %eax
  cmpl WD + 0x04, %eax
  jae 8f

  xorl %ebp, %ebp
6:
  cmpl WD + 0x0C, %ebp
  jae 7f
  movl %ebp, %ebx
  shll $4, %ebx
  movl (WD + 0x10)(%ebx), %edi
  movl (WD + 0x18)(%ebx), %ecx
  movb $0xCC, %al
  rep stosb
  incl %ebp
  jmp 6b
7:
  movl WD + 0x58, %edi
  testl %edi, %edi
  jz 1f
  movl WD + 0x5C, %eax
  movl %eax, 0(%edi)
  movl WD + 0x60, %eax
  movl %eax, 4(%edi)
  movl $(WB + (WakeTextSpoil - VmS3WakeStart)), %esi
  call WakePrint
1:
  movl $(WB + (WakeTextAgain - VmS3WakeStart)), %esi
  call WakePrint
  wbinvd
  movl WD + 0x00, %edx
  movw $0x2400, %ax
  outw %ax, %dx
9:
  hlt
  jmp 9b

8:
  movl $(WB + (WakeTextDone - VmS3WakeStart)), %esi
  call WakePrint
  movb $0x10, %al
  outb %al, $0xF4
  jmp 9b

# esi: a text ending in 0, written to the debug port.
WakePrint:
  pushal
  S3_DEBUG_PRINT
  popal
  ret

# eax: a value, ecx: how many of its low hex digits to write.
WakeHex:
  pushal
  movl %ecx, %ebx
  movl $8, %ecx
  subl %ebx, %ecx
  shll $2, %ecx
  roll %cl, %eax
  movw $0x402, %dx
1:
  roll $4, %eax
  movl %eax, %ecx
  andl $0xF, %ecx
  pushl %eax
  movb (WB + WakeDigits - VmS3WakeStart)(%ecx), %al
  outb %al, %dx
  popl %eax
  decl %ebx
  jnz 1b
  popal
  ret

  .p2align 3
WakeGdt:
  .quad 0
  .quad 0x00CF9A000000FFFF
  .quad 0x00CF92000000FFFF
WakeGdtr:
  .word 23
  .long WB + (WakeGdt - VmS3WakeStart)

WakeDigits:
  .ascii "0123456789abcdef"
WakeText16:
  .asciz "S3-WAKE: the 16-bit waking vector was reached in "
WakeText32:
  .asciz "S3-WAKE: the 32-bit waking vector was reached in "
WakeTextReal:
  .asciz "real mode"
WakeTextProtected:
  .asciz "32-bit protected mode, paging off"
WakeTextPaged:
  .asciz "a paged mode"
WakeTextCr0:
  .asciz " (CR0=0x"
WakeTextClose:
  .asciz ")\n"
WakeTextCmos:
  .asciz "S3-WAKE: CMOS 0x0F=0x"
WakeTextBox:
  .asciz "S3-WAKE: lock box "
WakeTextRestored:
  .asciz " restored\n"
WakeTextDiffers:
  .asciz " differs\n"
WakeTextResume:
  .asciz "S3-WAKE: resume 0x"
WakeTextOf:
  .asciz " of 0x"
WakeTextAgain:
  .asciz "S3-WAKE: suspending again\n"
WakeTextSpoil:
  .asciz "S3-WAKE: a lock-box entry spoiled, as the operating system may\n"
WakeTextDone:
  .asciz "S3-WAKE: done\n"
WakeTextNewline:
  .asciz "\n"
VmS3WakeEnd:
)");

// The boot-script executor: there is no boot script in this machine, so it
// says that it ran, reports success, offers its real-mode jump and returns
// to SleepWake's come-back address on the come-back stack, with CS reloaded
// from the resume state. The real-mode jump leaves the caller's mode
// (long mode in X64, flat 32-bit in IA32) for real mode through the
// resume's 16-bit descriptors 0x28 and 0x30 and enters the 16-bit vector at
// CS = vector >> 4, IP = vector & 0xF.
__asm__(R"(
  .text
  .set EB, 0xA000
  .globl VmS3ExecStart
  .globl VmS3ExecEnd
)"
#if defined(MDE_CPU_X64)
        R"(
  .code64
VmS3ExecStart:
  movq %rcx, %r12
  movq %rdx, %r13
  movl $(EB + (ExecText - VmS3ExecStart)), %esi
  S3_DEBUG_PRINT
  movq $0, 0x02(%r13)
  movq $(EB + (ExecRealModeJump - VmS3ExecStart)), %rax
  movq %rax, 0x1A(%r13)
  movq 0x12(%r13), %rsp
  andq $-16, %rsp
  subq $0x28, %rsp
  movq %r12, %rcx
  movq %r13, %rdx
  movzwq 0x00(%r13), %rax
  pushq %rax
  pushq 0x0A(%r13)
  lretq

# rcx: the 16-bit vector.
ExecRealModeJump:
  cli
  movl %ecx, %esi
  pushq $0x10
  pushq $(EB + (ExecCompat - VmS3ExecStart))
  lretq
  .code32
ExecCompat:
  S3_LEAVE_LONG_MODE
  jmp ExecProtected
)"
#else
        R"(
  .code32
VmS3ExecStart:
  movl 4(%esp), %ebx
  movl 8(%esp), %edi
  movl $(EB + (ExecText - VmS3ExecStart)), %esi
  S3_DEBUG_PRINT
  movl $0, 0x02(%edi)
  movl $0, 0x06(%edi)
  movl $(EB + (ExecRealModeJump - VmS3ExecStart)), 0x1A(%edi)
  movl $0, 0x1E(%edi)
  movl 0x12(%edi), %esp
  andl $-16, %esp
  pushl %edi
  pushl %ebx
  pushl $0
  movzwl 0x00(%edi), %eax
  pushl %eax
  pushl 0x0A(%edi)
  lret

# [esp + 4]: the 16-bit vector.
ExecRealModeJump:
  cli
  movl 4(%esp), %esi
  movl %cr0, %eax
  andl $0x7FFFFFFF, %eax
  movl %eax, %cr0
)"
#endif
        R"(
# esi: the vector; flat 32-bit protected mode, paging off.
ExecProtected:
  lidt EB + (ExecRealIdtr - VmS3ExecStart)
  movw $0x30, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %fs
  movw %ax, %gs
  movw %ax, %ss
  ljmp $0x28, $(EB + (ExecProtected16 - VmS3ExecStart))
  .code16
ExecProtected16:
  movl %cr0, %eax
  andl $0xFFFFFFFE, %eax
  movl %eax, %cr0
  ljmp $0, $(EB + (ExecReal - VmS3ExecStart))
ExecReal:
  xorw %ax, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %fs
  movw %ax, %gs
  movw %ax, %ss
  movw $(EB + 0xFF0), %sp
  movl %esi, %eax
  shrl $4, %eax
  pushw %ax
  movl %esi, %eax
  andw $0xF, %ax
  pushw %ax
  lretw

  .p2align 3
ExecRealIdtr:
  .word 0x3FF
  .long 0
ExecText:
  .asciz "S3-EXECUTOR: no boot script to replay in this machine; returning to the resume\n"
VmS3ExecEnd:
)"
#if defined(MDE_CPU_X64)
        R"(
  .code64
)"
#else
        R"(
  .code32
)"
#endif
);

// SMM's resume code, as the resume of a machine with SMM would enter it:
// it says in which mode it was entered and comes back to the return entry
// point of its state (0xB800) with the two return contexts, on the return
// stack and with the return CS. From long mode it first leaves for flat
// 32-bit protected mode through the resume's selectors 0x10 and 0x18.
__asm__(R"(
  .text
  .set SB, 0xB000
  .set SS3, 0xB800
  .globl VmS3SmmStart
  .globl VmS3SmmEnd
  .globl VmS3Smm64

  .code32
VmS3SmmStart:
  movl $(SB + (SmmText32 - VmS3SmmStart)), %esi
  S3_DEBUG_PRINT
  jmp SmmBack

  .code64
VmS3Smm64:
  movl $(SB + (SmmText64 - VmS3SmmStart)), %esi
  S3_DEBUG_PRINT
  pushq $0x10
  pushq $(SB + (SmmCompat - VmS3SmmStart))
  lretq
  .code32
SmmCompat:
  S3_LEAVE_LONG_MODE
  movw $0x18, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss

SmmBack:
  movl $SS3, %ebx
  movl 0x52(%ebx), %esp
  andl $-16, %esp
  pushl 0x4A(%ebx)
  pushl 0x42(%ebx)
  pushl $0
  movzwl 0x38(%ebx), %eax
  pushl %eax
  pushl 0x3A(%ebx)
  lret

SmmText32:
  .asciz "S3-SMM: SMM's resume code entered in 32-bit protected mode; back to the boot script\n"
SmmText64:
  .asciz "S3-SMM: SMM's resume code entered in long mode; back to the boot script\n"
VmS3SmmEnd:
)"
#if defined(MDE_CPU_X64)
        R"(
  .code64
)"
#endif
);
