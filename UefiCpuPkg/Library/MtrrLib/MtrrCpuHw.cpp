// Control registers and the cache flush, as instructions.
#include "MtrrCpu.h"

namespace {
constexpr UINTN kCr0Cd = (UINTN)1 << 30;
constexpr UINTN kCr0Nw = (UINTN)1 << 29;

UINTN ReadCr0() {
  UINTN Value;
  __asm__ __volatile__("mov %%cr0, %0" : "=r"(Value));
  return Value;
}
void WriteCr0(UINTN Value) { __asm__ __volatile__("mov %0, %%cr0" : : "r"(Value) : "memory"); }
void Wbinvd() { __asm__ __volatile__("wbinvd" ::: "memory"); }
}  // namespace

UINTN MtrrCpuReadCr4(VOID) {
  UINTN Value;
  __asm__ __volatile__("mov %%cr4, %0" : "=r"(Value));
  return Value;
}

VOID MtrrCpuWriteCr4(UINTN Value) { __asm__ __volatile__("mov %0, %%cr4" : : "r"(Value) : "memory"); }

VOID MtrrCpuCachesOff(VOID) {
  // CD is set and NW cleared in one write, because CR0 with NW set and CD clear raises a
  // general-protection fault.
  WriteCr0((ReadCr0() | kCr0Cd) & ~kCr0Nw);
  // Flushing only after CD is set keeps lines from being filled again behind the flush.
  Wbinvd();
}

VOID MtrrCpuCachesOn(VOID) {
  Wbinvd();
  WriteCr0(ReadCr0() & ~(kCr0Cd | kCr0Nw));
}

VOID MtrrCpuReloadCr3(VOID) {
  UINTN Value;
  // Rewriting CR3 drops non-global translations only; global ones go too if CR4.PGE is already
  // clear.
  __asm__ __volatile__("mov %%cr3, %0\n\tmov %0, %%cr3" : "=r"(Value) : : "memory");
}
