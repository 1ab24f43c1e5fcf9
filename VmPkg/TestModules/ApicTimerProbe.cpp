// Programs the boot processor's local APIC timer, masked, before
// ProcessorStartup runs: divide by 16, periodic, vector 0x40 and an initial
// count, which every AP must take over (and keep masked). In X64 it also
// turns on no-execute pages, which the APs' start code must turn on too.
//
//   VmApicTimer: BSP timer set
#include <Library/DebugLib.h>
#include <Pi/PiPeiCis.h>

namespace {
constexpr UINTN kApicBase = 0xFEE00000;
VOID Write(UINTN Offset, UINT32 Value) { *(volatile UINT32 *)(kApicBase + Offset) = Value; }
}  // namespace

EFI_IMAGE_ENTRY EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  Write(0x3E0, 0x3);         // divide by 16
  Write(0x320, 0x00030040);  // masked, periodic, vector 0x40
  Write(0x380, 0x12345);     // initial count
#if defined(MDE_CPU_X64)
  UINT32 Low, High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(0xC0000080u));
  Low |= 0x800;
  __asm__ __volatile__("wrmsr" ::"a"(Low), "d"(High), "c"(0xC0000080u));
#endif
  DEBUG((DEBUG_INFO, "VmApicTimer: BSP timer set\n"));
  return EFI_SUCCESS;
}
