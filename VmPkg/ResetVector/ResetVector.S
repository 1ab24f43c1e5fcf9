// The first instructions after a reset: from real mode into flat protected
// mode (and, for X64, long mode on identity page tables), a fresh stack in
// temporary RAM filled with the pattern the early-phase core measures, then
// SecMain. Also the processor exception stubs, which hand the vector to C.
//
// Everything here runs from the flash image; the assembler sees the layout
// numbers of VmLayout.cmake as VM_* definitions.

#define STACK_BASE (VM_TEMP_RAM_BASE + VM_HEAP_SIZE)
#define STACK_TOP (VM_TEMP_RAM_BASE + VM_TEMP_RAM_SIZE)
#define STACK_FILL 0x5AA55AA5

#define SEL_DATA 0x08
#define SEL_CODE32 0x10
// Long mode runs on 0x38, the selector that is 64-bit code in the resume's
// table too: the exception gates keep the code selector they were set with,
// so they must stay deliverable once a resume loads its own table.
#define SEL_CODE64 0x38

// ---------------------------------------------------------------- 16-bit
  .section .reset16.text, "ax"
  .code16
Start16:
  cli
  cld
  // The built-in self-test result arrives in EAX; EBP keeps it for SecMain.
  movl %eax, %ebp
  // Real mode reaches the flash only through CS (base 0xFFFF0000), so the
  // descriptor table operand is an offset in that segment (the linker
  // script defines it).
  lgdtl %cs:GdtDescriptorOffset
  movl %cr0, %eax
  orl $0x00000001, %eax
  movl %eax, %cr0
  ljmpl $SEL_CODE32, $Start32

// ---------------------------------------------------------------- 32-bit
  .code32
Start32:
  movw $SEL_DATA, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movw %ax, %fs
  movw %ax, %gs

  // Address line 20 on (the fast gate in port 0x92, without its reset
  // bit): the driver-phase volume at 0x900000 has that bit set.
  inb $0x92, %al
  orb $0x02, %al
  andb $0xFE, %al
  outb %al, $0x92

  // Caches on; SSE state usable (the X64 calling convention passes
  // floating-point values in XMM registers, and compilers use them for
  // copies).
  movl %cr0, %eax
  andl $0x9FFFFFFB, %eax      // clear CD, NW, EM
  orl $0x00000002, %eax       // MP
  movl %eax, %cr0
  movl %cr4, %eax
  orl $0x00000600, %eax       // OSFXSR, OSXMMEXCPT
  movl %eax, %cr4

  // The core measures its stack by the words still holding the pattern.
  movl $STACK_BASE, %edi
  movl $((STACK_TOP - STACK_BASE) / 4), %ecx
  movl $STACK_FILL, %eax
  rep stosl
  movl $STACK_TOP, %esp

#if defined(__x86_64__)
  // Six pages: PML4, one PDPT, four directories of 2 MB pages: 4 GB 1:1.
  movl $VM_PAGE_TABLES, %edi
  movl $(6 * 4096 / 4), %ecx
  xorl %eax, %eax
  rep stosl
  movl $(VM_PAGE_TABLES + 0x1000 + 0x3), VM_PAGE_TABLES
  movl $(VM_PAGE_TABLES + 0x2000 + 0x3), VM_PAGE_TABLES + 0x1000
  movl $(VM_PAGE_TABLES + 0x3000 + 0x3), VM_PAGE_TABLES + 0x1008
  movl $(VM_PAGE_TABLES + 0x4000 + 0x3), VM_PAGE_TABLES + 0x1010
  movl $(VM_PAGE_TABLES + 0x5000 + 0x3), VM_PAGE_TABLES + 0x1018
  movl $(VM_PAGE_TABLES + 0x2000), %edi
  movl $2048, %ecx
  movl $0x83, %eax            // present, writable, 2 MB page
1:
  movl %eax, (%edi)
  addl $0x200000, %eax
  addl $8, %edi
  loop 1b

  movl %cr4, %eax
  orl $0x00000020, %eax       // PAE
  movl %eax, %cr4
  movl $VM_PAGE_TABLES, %eax
  movl %eax, %cr3
  movl $0xC0000080, %ecx      // EFER
  rdmsr
  orl $0x00000100, %eax       // LME
  wrmsr
  movl %cr0, %eax
  orl $0x80000000, %eax       // PG
  movl %eax, %cr0
  ljmpl $SEL_CODE64, $Start64

// ---------------------------------------------------------------- 64-bit
  .code64
Start64:
  movl $STACK_TOP, %esp
  movl %ebp, %edi             // SecMain (Bist), System V convention
  call SecMain
2:
  hlt
  jmp 2b
#else
  pushl %ebp                  // SecMain (Bist)
  call SecMain
2:
  hlt
  jmp 2b
#endif

// ---------------------------------------------------------------- exceptions
// One stub per vector: vectors 8, 10-14, 17, 21, 29 and 30 push an error
// code, the others a zero in its place, so SecException always sees
// (vector, error code, return address).
  .text
  .globl SecExceptionStubs
  .p2align 4
SecExceptionStubs:
  .set vector, 0
  .rept 32
  .p2align 4
  .if (vector == 8) || ((vector >= 10) && (vector <= 14)) || (vector == 17) || (vector == 21) || (vector == 29) || (vector == 30)
  nop
  nop
  .else
  push $0
  .endif
  push $vector
  jmp ExceptionCommon
  .set vector, vector + 1
  .endr

ExceptionCommon:
#if defined(__x86_64__)
  movq (%rsp), %rdi           // vector
  movq 8(%rsp), %rsi          // error code
  movq 16(%rsp), %rdx         // return address
  andq $-16, %rsp
  call SecException
#else
  movl (%esp), %eax
  movl 4(%esp), %ecx
  movl 8(%esp), %edx
  pushl %edx
  pushl %ecx
  pushl %eax
  call SecException
#endif
3:
  hlt
  jmp 3b

// ---------------------------------------------------------------- migration
// The temporary-RAM support PPI's one member (SEC.cpp lists it when built
// with VM_TEMP_RAM_SUPPORT): copies the stack to PermanentMemoryBase and the
// heap right above it, where the core expects them, then returns on the
// copied stack. A frame pointer that points into the old stack moves with
// it; other registers are the caller's own affair.
//   (PeiServices, TemporaryMemoryBase: UINT64, PermanentMemoryBase: UINT64,
//    CopySize: UINTN) -> EFI_STATUS
#define STACK_SIZE (STACK_TOP - STACK_BASE)
  .text
  .globl SecTemporaryRamMigration
SecTemporaryRamMigration:
#if defined(__x86_64__)
  // Microsoft convention: RCX, RDX, R8, R9.
  cmpq $VM_TEMP_RAM_BASE, %rdx
  jne 9f
  cmpq $VM_TEMP_RAM_SIZE, %r9
  jne 9f
  pushq %rsi
  pushq %rdi
  movq $VM_TEMP_RAM_BASE, %rsi
  leaq STACK_SIZE(%r8), %rdi
  movq $VM_HEAP_SIZE, %rcx
  rep movsb
  movq $STACK_BASE, %rsi
  movq %r8, %rdi
  movq $STACK_SIZE, %rcx
  rep movsb
  popq %rdi
  popq %rsi
  movq %r8, %rax
  subq $STACK_BASE, %rax
  cmpq $STACK_BASE, %rbp
  jb 1f
  cmpq $STACK_TOP, %rbp
  jae 1f
  addq %rax, %rbp
1:
  addq %rax, %rsp
  xorl %eax, %eax
  ret
9:
  movabsq $0x8000000000000002, %rax   // EFI_INVALID_PARAMETER
  ret
#else
  // cdecl: PeiServices at 4, TemporaryMemoryBase at 8, PermanentMemoryBase
  // at 16, CopySize at 24 (the 64-bit addresses must lie below 4 GB).
  cmpl $VM_TEMP_RAM_BASE, 8(%esp)
  jne 9f
  cmpl $0, 12(%esp)
  jne 9f
  cmpl $0, 20(%esp)
  jne 9f
  cmpl $VM_TEMP_RAM_SIZE, 24(%esp)
  jne 9f
  movl 16(%esp), %edx
  pushl %esi
  pushl %edi
  movl $VM_TEMP_RAM_BASE, %esi
  leal STACK_SIZE(%edx), %edi
  movl $VM_HEAP_SIZE, %ecx
  rep movsb
  movl $STACK_BASE, %esi
  movl %edx, %edi
  movl $STACK_SIZE, %ecx
  rep movsb
  popl %edi
  popl %esi
  movl %edx, %eax
  subl $STACK_BASE, %eax
  cmpl $STACK_BASE, %ebp
  jb 1f
  cmpl $STACK_TOP, %ebp
  jae 1f
  addl %eax, %ebp
1:
  addl %eax, %esp
  xorl %eax, %eax
  ret
9:
  movl $0x80000002, %eax              // EFI_INVALID_PARAMETER
  ret
#endif

// ---------------------------------------------------------------- tables
  .section .reset16.gdt, "a"
  .globl GdtDescriptor
  .p2align 3
// Accessed bits preset: the processor would otherwise try to set them in
// the read-only flash.
Gdt:
  .quad 0
  .quad 0x00CF93000000FFFF    // 0x08 data, flat 4 GB
  .quad 0x00CF9B000000FFFF    // 0x10 code, 32-bit, flat 4 GB
  .quad 0x00CF93000000FFFF    // 0x18 data, flat 4 GB
  .quad 0
  .quad 0
  .quad 0
  .quad 0x00AF9B000000FFFF    // 0x38 code, 64-bit
GdtEnd:
  .p2align 2
GdtDescriptor:
  .word GdtEnd - Gdt - 1
  .long Gdt

// ---------------------------------------------------------------- reset
// The processor starts at 0xFFFFFFF0, 16 bytes below the top of the space.
  .section .resetvector, "ax"
  .code16
  .globl ResetVector
ResetVector:
  jmp Start16
  .p2align 4, 0xF4
