// Installs the processor exception handlers in the live IDT once permanent
// memory exists (as the processor start-up module does), then raises the
// exception that the fw_cfg file opt/tessel/fault names: "ud" (invalid
// opcode), "gp" (a segment load beyond the GDT's limit) or "pf" (a write to
// an address no page maps). Before the faulting instruction every general
// register but the stack pointer holds a known value, so that a boot test
// can compare the report on COM1 with them and with the processor's state
// after the handler stopped it.
//
//   VmExceptionProbe: handlers installed: <status>
//   VmExceptionProbe: raising <kind> at 0x<address of the instruction>
#include <Library/CpuExceptionHandlerLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiMemoryAllocationLib.h>
#include <Library/QemuFwCfgLib.h>
#include <Pi/PiPeiCis.h>

extern "C" UINT8 VmRaiseUd[], VmRaiseGp[], VmRaisePf[];
extern "C" UINT8 VmFaultUdAt[], VmFaultGpAt[], VmFaultPfAt[];

#define PROBE_STR2(x) #x
#define PROBE_STR(x) PROBE_STR2(x)
#define SYM(name) PROBE_STR(__USER_LABEL_PREFIX__) #name

#if defined(__x86_64__)
// RDI is the address of the page-fault write (no page above 4 GB exists);
// AX is the selector of the segment load.
#define LOAD_REGISTERS                      \
  "  movabsq $0x111111111111FFF8, %rax\n"   \
  "  movabsq $0x2222222222222222, %rbx\n"   \
  "  movabsq $0x3333333333333333, %rcx\n"   \
  "  movabsq $0x4444444444444444, %rdx\n"   \
  "  movabsq $0x5555555555555555, %rsi\n"   \
  "  movabsq $0x0000001234567898, %rdi\n"   \
  "  movabsq $0x7777777777777777, %rbp\n"   \
  "  movabsq $0x8888888888888888, %r8\n"    \
  "  movabsq $0x9999999999999999, %r9\n"    \
  "  movabsq $0xAAAAAAAAAAAAAAAA, %r10\n"   \
  "  movabsq $0xBBBBBBBBBBBBBBBB, %r11\n"   \
  "  movabsq $0xCCCCCCCCCCCCCCCC, %r12\n"   \
  "  movabsq $0xDDDDDDDDDDDDDDDD, %r13\n"   \
  "  movabsq $0xEEEEEEEEEEEEEEEE, %r14\n"   \
  "  movabsq $0xF0F0F0F0F0F0F0F0, %r15\n"
#define WRITE_FAULT "  movq %rbx, (%rdi)\n"
#else
// EDI is the address of the page-fault write, in the one 4 MB page that
// the probe's page directory leaves out.
#define LOAD_REGISTERS                \
  "  movl $0x1111FFF8, %eax\n"        \
  "  movl $0x22222222, %ebx\n"        \
  "  movl $0x33333333, %ecx\n"        \
  "  movl $0x44444444, %edx\n"        \
  "  movl $0x55555555, %esi\n"        \
  "  movl $0x40001238, %edi\n"        \
  "  movl $0x77777777, %ebp\n"
#define WRITE_FAULT "  movl %ebx, (%edi)\n"
#endif

__asm__(
    ".text\n"
    ".globl " SYM(VmRaiseUd) "\n"
    SYM(VmRaiseUd) ":\n"
    LOAD_REGISTERS
    ".globl " SYM(VmFaultUdAt) "\n"
    SYM(VmFaultUdAt) ":\n"
    "  ud2\n"
    ".globl " SYM(VmRaiseGp) "\n"
    SYM(VmRaiseGp) ":\n"
    LOAD_REGISTERS
    ".globl " SYM(VmFaultGpAt) "\n"
    SYM(VmFaultGpAt) ":\n"
    "  movw %ax, %ds\n"
    "  ud2\n"
    ".globl " SYM(VmRaisePf) "\n"
    SYM(VmRaisePf) ":\n"
    LOAD_REGISTERS
    ".globl " SYM(VmFaultPfAt) "\n"
    SYM(VmFaultPfAt) ":\n"
    WRITE_FAULT
    "  ud2\n");

namespace {

#if !defined(__x86_64__)
// 32-bit firmware runs without paging: map everything 1:1 in 4 MB pages but
// the one at 0x40000000, so that a write there faults.
bool PagingWithHole() {
  EFI_PHYSICAL_ADDRESS Page = 0;
  if (EFI_ERROR(EarlyAllocatePages(EfiBootServicesData, 1, &Page))) {
    return false;
  }
  UINT32 *Directory = (UINT32 *)(UINTN)Page;
  for (UINT32 I = 0; I < 1024; I++) {
    Directory[I] = I == 0x100 ? 0 : (I << 22) | 0x83;  // present, writable, 4 MB
  }
  __asm__ __volatile__(
      "movl %%cr4, %%eax\n\t"
      "orl $0x10, %%eax\n\t"  // page size extension
      "movl %%eax, %%cr4\n\t"
      "movl %0, %%cr3\n\t"
      "movl %%cr0, %%eax\n\t"
      "orl $0x80000000, %%eax\n\t"
      "movl %%eax, %%cr0\n\t"
      :
      : "r"((UINT32)Page)
      : "eax", "memory");
  return true;
}
#endif

}  // namespace

EFI_IMAGE_ENTRY EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  EFI_STATUS Status = InstallExceptionStubs(ExceptionHandoffTable());
  DEBUG((DEBUG_INFO, "VmExceptionProbe: handlers installed: %r\n", Status));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR8 Kind[4] = {};
  UINT16 Item = 0;
  UINT64 Size = 0;
  if (!FwCfgProbe() || EFI_ERROR(FwCfgLookupFile("opt/tessel/fault", &Item, &Size)) || Size < 2 || Size > 3) {
    DEBUG((DEBUG_INFO, "VmExceptionProbe: no fault asked for\n"));
    return EFI_SUCCESS;
  }
  FwCfgSelect(Item);
  FwCfgReadData(2, Kind);
  void (*Raise)() = nullptr;
  const UINT8 *At = nullptr;
  if (Kind[0] == 'u' && Kind[1] == 'd') {
    Raise = (void (*)())VmRaiseUd;
    At = VmFaultUdAt;
  } else if (Kind[0] == 'g' && Kind[1] == 'p') {
    Raise = (void (*)())VmRaiseGp;
    At = VmFaultGpAt;
  } else if (Kind[0] == 'p' && Kind[1] == 'f') {
#if !defined(__x86_64__)
    if (!PagingWithHole()) {
      DEBUG((DEBUG_ERROR, "VmExceptionProbe: no page for the page directory\n"));
      return EFI_OUT_OF_RESOURCES;
    }
#endif
    Raise = (void (*)())VmRaisePf;
    At = VmFaultPfAt;
  } else {
    DEBUG((DEBUG_ERROR, "VmExceptionProbe: unknown fault '%a'\n", Kind));
    return EFI_INVALID_PARAMETER;
  }
  DEBUG((DEBUG_INFO, "VmExceptionProbe: raising %a at 0x%p\n", Kind, (const VOID *)At));
  Raise();
  return EFI_SUCCESS;
}
