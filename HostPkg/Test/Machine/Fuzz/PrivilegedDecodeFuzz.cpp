// Fuzzes the decoder of the privileged instructions that a PE image's fault
// hands the runner, and the executor over a small window of guest memory.
// The input: a mode byte (bit 0: 32-bit mode, bit 1: direction flag), the
// REP count, the offsets of RSI, RDI and the memory operand's base register
// from the window, then the instruction bytes. Besides not crashing, a
// decoded instruction must lie inside the bytes it came from, and carrying
// it out must move RIP past exactly those bytes, or not at all when it fails.
#include "Decode.h"

#include <Host/Machine.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace Host::Machine;

constexpr UINTN kWindowBase = 0x10000;
constexpr size_t kWindowSize = 64;

class Window : public GuestMemory {
 public:
  bool Read(UINTN Address, void *Buffer, size_t Size) override {
    if (!Inside(Address, Size)) {
      return false;
    }
    std::memcpy(Buffer, Bytes + (Address - kWindowBase), Size);
    return true;
  }
  bool Write(UINTN Address, const void *Buffer, size_t Size) override {
    if (!Inside(Address, Size)) {
      return false;
    }
    std::memcpy(Bytes + (Address - kWindowBase), Buffer, Size);
    return true;
  }
  UINT8 Bytes[kWindowSize] = {};

 private:
  static bool Inside(UINTN Address, size_t Size) {
    return Address >= kWindowBase && Size <= kWindowSize && Address - kWindowBase <= kWindowSize - Size;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  constexpr size_t kHeader = 5;
  if (Size < kHeader) {
    return 0;
  }
  Host::Machine::Reset();
  const CpuMode Mode = (Data[0] & 1) != 0 ? CpuMode::Bits32 : CpuMode::Bits64;
  // The instruction bytes in a block of their own, so a read past them is
  // caught.
  std::vector<UINT8> Code(Data + kHeader, Data + Size);
  Instruction Insn;
  if (!DecodePrivileged(Code.data(), Code.size(), Mode, Insn)) {
    return 0;
  }
  if (Insn.Length == 0 || Insn.Length > Code.size() || Insn.Length > 15 ||
      (Insn.Width != 1 && Insn.Width != 2 && Insn.Width != 4) ||
      (Mode == CpuMode::Bits32 && Insn.AddressBits != 32)) {
    std::abort();
  }
  Registers Regs;
  Regs.Rip = Mode == CpuMode::Bits32 ? 0xFFFFFFF0u : 0x7FFFFFFFFFF0ull;
  Regs.Rflags = (Data[0] & 2) != 0 ? 1u << 10 : 0;
  Regs.Rcx = Data[1];
  // Offsets a little past the window too, so the string forms run off it.
  Regs.Rsi = kWindowBase + Data[2] % (2 * kWindowSize) - kWindowSize / 2;
  Regs.Rdi = kWindowBase + Data[3] % (2 * kWindowSize) - kWindowSize / 2;
  Regs.Rbx = Regs.Rbp = Regs.Rax = kWindowBase + Data[4] % kWindowSize;
  for (UINT64 &R : Regs.R8to15) {
    R = Regs.Rbx;
  }
  Regs.Rdx = 0x80;  // a port nothing answers
  const UINT64 Rip = Regs.Rip;
  Window Memory;
  UINT64 Want = Rip + Insn.Length;
  if (Mode == CpuMode::Bits32) {
    Want &= 0xFFFFFFFFu;
  }
  if (ExecutePrivileged(Insn, Mode, Regs, Memory) ? Regs.Rip != Want : Regs.Rip != Rip) {
    std::abort();
  }
  return 0;
}
