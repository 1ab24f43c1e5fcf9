// The decoder and executor of privileged instructions, without a fault:
// byte sequences against their decoding, and their effects on registers,
// memory and the port bus.
#include "Decode.h"

#include <HostMachine.h>

#include <Host/Machine.h>
#include <Host/Platform.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace Host::Machine;

// One row of the decoder table. Rows that must be refused stop after Decodes; the remaining fields
// are then zero-initialised and not compared, because the test moves on to the next row first.
struct DecodeCase {
  const char *Name;
  std::vector<UINT8> Bytes;
  CpuMode Mode;
  bool Decodes;
  PrivilegedOp Op;
  // Length counts prefixes, opcode, operand bytes and immediates together. Width is the size in
  // bytes of one port access and is compared just for the four port operations, so the 1 in the
  // other rows has no effect.
  UINT8 Length, Width;
  bool PortInDx, Rep;
  // Compared for Ins and Outs alone, the two operations whose rows address memory through RSI or
  // RDI.
  UINT8 AddressBits;
};

constexpr CpuMode k64 = CpuMode::Bits64;
constexpr CpuMode k32 = CpuMode::Bits32;
using Op = PrivilegedOp;

const DecodeCase kDecodeCases[] = {
    {"in al, imm8", {0xE4, 0x71}, k64, true, Op::In, 2, 1, false, false, 64},
    {"in eax, imm8", {0xE5, 0x84}, k64, true, Op::In, 2, 4, false, false, 64},
    {"out imm8, al", {0xE6, 0x80}, k64, true, Op::Out, 2, 1, false, false, 64},
    {"out imm8, ax", {0x66, 0xE7, 0x80}, k64, true, Op::Out, 3, 2, false, false, 64},
    {"in al, dx", {0xEC}, k64, true, Op::In, 1, 1, true, false, 64},
    {"in ax, dx", {0x66, 0xED}, k64, true, Op::In, 2, 2, true, false, 64},
    {"out dx, eax", {0xEF}, k32, true, Op::Out, 1, 4, true, false, 32},
    {"rep outsb", {0xF3, 0x6E}, k64, true, Op::Outs, 2, 1, true, true, 64},
    {"rep insw, 32-bit addresses",
     {0x67, 0x66, 0xF3, 0x6D},
     k64,
     true,
     Op::Ins,
     4,
     2,
     true,
     true,
     32},
    {"outsd with REX", {0x48, 0x6F}, k64, true, Op::Outs, 2, 4, true, false, 64},
    {"ds: rep outsb", {0x3E, 0xF3, 0x6E}, k32, true, Op::Outs, 3, 1, true, true, 32},
    {"rdmsr", {0x0F, 0x32}, k64, true, Op::Rdmsr, 2, 1, false, false, 64},
    {"wrmsr", {0x0F, 0x30}, k32, true, Op::Wrmsr, 2, 1, false, false, 32},
    {"cli", {0xFA}, k64, true, Op::Cli, 1, 1, false, false, 64},
    {"sti", {0xFB}, k64, true, Op::Sti, 1, 1, false, false, 64},
    {"hlt", {0xF4}, k32, true, Op::Hlt, 1, 1, false, false, 32},
    {"sidt [rax]", {0x0F, 0x01, 0x08}, k64, true, Op::Sidt, 3, 1, false, false, 64},
    {"sidt [rsp+6]", {0x0F, 0x01, 0x4C, 0x24, 0x06}, k64, true, Op::Sidt, 5, 1, false, false, 64},
    {"sidt [rip+disp32]", {0x0F, 0x01, 0x0D, 1, 2, 3, 4}, k64, true, Op::Sidt, 7, 1, false, false, 64},
    {"sidt displaced to UD0", {0x0F, 0xFF, 0x08}, k64, true, Op::Sidt, 3, 1, false, false, 64},
    {"lidt [eax]", {0x0F, 0x01, 0x18}, k32, true, Op::Lidt, 3, 1, false, false, 32},
    // Not carried out.
    {"mov from cr0", {0x0F, 0x20, 0xC0}, k64, false},
    {"lock prefix", {0xF0, 0xEE}, k64, false},
    {"fs override", {0x64, 0xF3, 0x6E}, k64, false},
    {"REX not last", {0x48, 0x66, 0xEF}, k64, false},
    {"0x48 is dec eax in 32-bit mode", {0x48, 0xEF}, k32, false},
    {"16-bit addresses in 32-bit mode", {0x67, 0xF3, 0x6E}, k32, false},
    {"immediate cut off", {0xE6}, k64, false},
    {"two-byte opcode cut off", {0x0F}, k64, false},
    {"prefixes only", {0x66, 0x66, 0xF3}, k64, false},
    {"fifteen prefixes", std::vector<UINT8>(15, 0x66), k64, false},
    {"nothing", {}, k64, false},
    {"sgdt", {0x0F, 0x01, 0x00}, k64, false},
    {"lidt displaced to UD0", {0x0F, 0xFF, 0x18}, k64, false},
    {"0F 01 with a register operand (monitor)", {0x0F, 0x01, 0xC8}, k64, false},
    {"sidt displacement cut off", {0x0F, 0x01, 0x48}, k64, false},
    {"sidt with 16-bit addresses in 32-bit mode", {0x67, 0x0F, 0x01, 0x08}, k32, false},
};

TEST(MachineDecodeTest, DecodesThePrivilegedInstructions) {
  for (const DecodeCase &C : kDecodeCases) {
    SCOPED_TRACE(C.Name);
    Instruction Insn;
    bool Decoded = DecodePrivileged(C.Bytes.data(), C.Bytes.size(), C.Mode, Insn);
    // A wrong verdict ends the whole test here, so later rows are not tried; the field checks
    // below carry on after a mismatch. The trace names the row in either case.
    ASSERT_EQ(Decoded, C.Decodes);
    if (!Decoded) {
      continue;
    }
    EXPECT_EQ(Insn.Op, C.Op);
    EXPECT_EQ(Insn.Length, C.Length);
    EXPECT_EQ(Insn.PortInDx, C.PortInDx);
    EXPECT_EQ(Insn.Rep, C.Rep);
    if (C.Op == Op::In || C.Op == Op::Out || C.Op == Op::Ins || C.Op == Op::Outs) {
      EXPECT_EQ(Insn.Width, C.Width);
    }
    if (C.Op == Op::Ins || C.Op == Op::Outs) {
      EXPECT_EQ(Insn.AddressBits, C.AddressBits);
    }
  }
}

// Memory of the image as a map from address to byte; addresses outside
// [Base, Base + Size) fail.
class FakeMemory final : public GuestMemory {
 public:
  // The bytes start at zero, so a test that expects zeros in a stored value cannot tell them from
  // bytes left unwritten.
  FakeMemory(UINTN Base, size_t Size) : mBase(Base), mBytes(Size, 0) {}
  bool Read(UINTN Address, void *Buffer, size_t Size) override {
    if (!Inside(Address, Size)) {
      return false;
    }
    std::memcpy(Buffer, &mBytes[Address - mBase], Size);
    return true;
  }
  bool Write(UINTN Address, const void *Buffer, size_t Size) override {
    if (!Inside(Address, Size)) {
      return false;
    }
    std::memcpy(&mBytes[Address - mBase], Buffer, Size);
    return true;
  }
  // Direct access for setting up and inspecting memory. Unlike Read and Write it has no range
  // check, so the address must lie inside the block.
  UINT8 &At(UINTN Address) { return mBytes[Address - mBase]; }

 private:
  bool Inside(UINTN Address, size_t Size) const {
    // The offset is compared before it is subtracted from the size, so neither subtraction can
    // wrap. With base 0x10000 and size 0x100, two bytes at 0x100FE fit the 2 that remain, while
    // two bytes at 0x10100 find 0 left and fail.
    return Address >= mBase && Address - mBase <= mBytes.size() &&
           Size <= mBytes.size() - (Address - mBase);
  }
  UINTN mBase;
  std::vector<UINT8> mBytes;
};

class FifoDevice final : public PortDevice {
 public:
  // The counter advances by one per access whatever the width, so each value shows which access it
  // came from: a byte read yields 0x00 from 0x4100, and a word read after it yields 0x4101.
  UINT32 Read(UINT16, UINT8 Width) override { return Next++ & (Width == 1 ? 0xFF : 0xFFFF); }
  // The value is kept as it arrives, unmasked, so a test sees whether the executor cut it to the
  // access width itself.
  void Write(UINT16, UINT8 Width, UINT32 Value) override { Written.push_back(Value); }
  UINT32 Next = 0x4100;
  std::vector<UINT32> Written;
};

class MachineExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine state is global to the process, so it is cleared before the device is attached
    // and again in TearDown, keeping one test's ports and registers out of the next.
    Reset();
    ASSERT_TRUE(AttachPortDevice(0x510, 2, Device));
  }
  void TearDown() override { Reset(); }

  // Decodes and then executes one instruction. Regs is a copy: the caller's registers stay as they
  // were, so a test can start several runs from the same state and must use the returned value to
  // see the changes. Expect covers the execution only; decoding has to succeed in either case.
  Registers Run(std::vector<UINT8> Bytes, Registers Regs, CpuMode Mode = k64, bool Expect = true) {
    Instruction Insn;
    EXPECT_TRUE(DecodePrivileged(Bytes.data(), Bytes.size(), Mode, Insn));
    EXPECT_EQ(ExecutePrivileged(Insn, Mode, Regs, Memory), Expect);
    return Regs;
  }

  std::shared_ptr<FifoDevice> Device = std::make_shared<FifoDevice>();
  FakeMemory Memory{0x10000, 0x100};
};

TEST_F(MachineExecuteTest, InMergesIntoTheAccumulatorByWidth) {
  Registers Regs;
  Regs.Rax = 0x1122334455667788ULL;
  Regs.Rdx = 0xFFFF0510;  // only DX names the port
  Regs.Rip = 0x1000;
  Registers After = Run({0xEC}, Regs);
  EXPECT_EQ(After.Rax, 0x1122334455667700ULL);
  EXPECT_EQ(After.Rip, 0x1001u);
  // RAX starts from the original value again, but the device has moved on, so this word is 0x4101
  // and replaces just the low 16 bits.
  After = Run({0x66, 0xED}, Regs);
  EXPECT_EQ(After.Rax, 0x1122334455664101ULL);
  After = Run({0xED}, Regs);
  EXPECT_EQ(After.Rax, 0x4102u) << "a 32-bit result clears the upper half";
}

TEST_F(MachineExecuteTest, OutWritesTheAccumulatorsLowBytes) {
  Registers Regs;
  Regs.Rax = 0xAABBCCDD;
  Regs.Rdx = 0x510;
  Run({0xEE}, Regs);
  Run({0x66, 0xEF}, Regs);
  Run({0xEF}, Regs);
  // The three widths run against the same RAX, so each entry is its lowest 1, 2 or 4 bytes.
  EXPECT_EQ(Device->Written, (std::vector<UINT32>{0xDD, 0xCCDD, 0xAABBCCDD}));
}

TEST_F(MachineExecuteTest, RepOutsWalksForwardOrBackward) {
  for (int I = 0; I < 4; I++) {
    Memory.At(0x10010 + I) = (UINT8)('a' + I);
  }
  Registers Regs;
  Regs.Rdx = 0x510;
  Regs.Rsi = 0x10010;
  Regs.Rcx = 4;
  Registers After = Run({0xF3, 0x6E}, Regs);
  EXPECT_EQ(Device->Written, (std::vector<UINT32>{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(After.Rsi, 0x10014u);
  EXPECT_EQ(After.Rcx, 0u);

  Device->Written.clear();
  // Starts on the last byte, with the direction flag (bit 10) set below. Four steps down from
  // 0x10013 end at 0x1000F, one before the first byte.
  Regs.Rsi = 0x10013;
  Regs.Rflags = 1u << 10;
  After = Run({0xF3, 0x6E}, Regs);
  EXPECT_EQ(Device->Written, (std::vector<UINT32>{'d', 'c', 'b', 'a'}));
  EXPECT_EQ(After.Rsi, 0x1000Fu);

  // Without REP: one element, the count untouched.
  Device->Written.clear();
  Regs.Rflags = 0;
  Regs.Rsi = 0x10010;
  // The count is still 4 here because the earlier runs changed only their own copies.
  After = Run({0x6E}, Regs);
  EXPECT_EQ(Device->Written.size(), 1u);
  EXPECT_EQ(After.Rcx, 4u);
  // REP with a zero count does nothing but move on.
  Regs.Rcx = 0;
  After = Run({0xF3, 0x6E}, Regs);
  EXPECT_EQ(Device->Written.size(), 1u);
  EXPECT_EQ(After.Rip, 2u);
}

TEST_F(MachineExecuteTest, RepInsFillsMemoryAndStopsAtABadAddress) {
  Registers Regs;
  Regs.Rdx = 0x510;
  Regs.Rdi = 0x100FC;
  Regs.Rcx = 4;
  Regs.Rip = 0x2000;
  // Two words fit before the end of the memory; the third fails.
  Registers After = Run({0x66, 0xF3, 0x6D}, Regs, k64, false);
  // The words 0x4100 and 0x4101 land low byte first, as 00 41 01 41 from 0x100FC on.
  EXPECT_EQ(Memory.At(0x100FC), 0x00);
  EXPECT_EQ(Memory.At(0x100FD), 0x41);
  EXPECT_EQ(Memory.At(0x100FE), 0x01);
  EXPECT_EQ(After.Rdi, 0x10100u);
  EXPECT_EQ(After.Rcx, 2u) << "the count shows the iterations done";
  EXPECT_EQ(After.Rip, 0x2000u) << "still on the instruction, as after a fault";
}

TEST_F(MachineExecuteTest, NarrowAddressesWrapWithinTheirWidth) {
  // 0x67 in 64-bit mode: ESI counts, and its top half is cleared.
  Registers Regs;
  Regs.Rdx = 0x510;
  Regs.Rsi = 0xFFFFFFFF00010010ULL;
  // ECX is 1, so exactly one byte goes out; taking all of RCX as the count would run far past the
  // memory and fail.
  Regs.Rcx = 0xFFFFFFFF00000001ULL;
  Registers After = Run({0x67, 0xF3, 0x6E}, Regs);
  EXPECT_EQ(After.Rsi, 0x10011u);
  EXPECT_EQ(After.Rcx, 0u);
}

TEST_F(MachineExecuteTest, MsrsAndTheInterruptFlag) {
  Registers Regs;
  Regs.Rcx = 0x8B;
  Regs.Rax = 0xFFFFFFFF11223344ULL;  // only EAX and EDX count
  Regs.Rdx = 0xFFFFFFFF55667788ULL;
  Run({0x0F, 0x30}, Regs);
  // EDX supplies the high half and EAX the low half; the ones in the upper halves of RAX and RDX
  // must not leak in.
  EXPECT_EQ(ReadMsr(0x8B), 0x5566778811223344ULL);
  Registers After = Run({0x0F, 0x32}, Regs);
  // Reading back zero-extends both halves, so the ones in the upper 32 bits are gone.
  EXPECT_EQ(After.Rax, 0x11223344u);
  EXPECT_EQ(After.Rdx, 0x55667788u);

  Run({0xFA}, Regs);
  EXPECT_FALSE(InterruptsEnabled());
  Run({0xFB}, Regs);
  EXPECT_TRUE(InterruptsEnabled());
  Run({0xF4}, Regs);
  EXPECT_EQ(HaltCount(), 1u);
}

// SIDT stores the model's IDTR at the operand's address: the limit, then a
// base of 8 bytes in 64-bit mode and 4 in 32-bit mode; LIDT loads it.
TEST_F(MachineExecuteTest, DescriptorTableRegisterThroughEachOperandForm) {
  HostMachineWriteIdtr(0x1FF, 0x89ABCDEF);
  const UINT8 Stored64[] = {0xFF, 0x01, 0xEF, 0xCD, 0xAB, 0x89, 0, 0, 0, 0};
  Registers Regs;
  Regs.Rip = 0x2000;
  // [r11 + r9*4 + 0x10], through REX.X and REX.B.
  Regs.R8to15[3] = 0x10000;
  // R8to15[3] is R11 and R8to15[1] is R9, so the operand is 0x10000 + 8 * 4 + 0x10 = 0x10030.
  Regs.R8to15[1] = 0x8;
  Registers After = Run({0x43, 0x0F, 0x01, 0x4C, 0x8B, 0x10}, Regs);
  EXPECT_EQ(After.Rip, 0x2006u);
  EXPECT_EQ(std::memcmp(&Memory.At(0x10030), Stored64, sizeof(Stored64)), 0);
  // [rip + 0x20] counts from the next instruction; the UD0 form is the same.
  Regs.Rip = 0x10000 - 0x27;
  // The instruction is 7 bytes long, so the next one is at 0xFFD9 + 7 = 0xFFE0, and adding 0x20
  // gives 0x10000.
  Run({0x0F, 0xFF, 0x0D, 0x20, 0x00, 0x00, 0x00}, Regs);
  EXPECT_EQ(std::memcmp(&Memory.At(0x10000), Stored64, sizeof(Stored64)), 0);

  // 32-bit mode: six bytes, through [ebp - 8].
  Memory.At(0x10046) = 0x5A;
  Regs.Rbp = 0x10048;
  // The displacement byte F8 is sign-extended to -8, which puts the operand at 0x10040.
  Run({0x0F, 0x01, 0x4D, 0xF8}, Regs, k32);
  // The seventh byte is the marker placed at 0x10046; it survives only if the store ends after the
  // limit and a 4-byte base.
  const UINT8 Stored32[] = {0xFF, 0x01, 0xEF, 0xCD, 0xAB, 0x89, 0x5A};
  EXPECT_EQ(std::memcmp(&Memory.At(0x10040), Stored32, sizeof(Stored32)), 0);

  const UINT8 Table[] = {0x7F, 0x00, 0x78, 0x56, 0x34, 0x00, 0xEE, 0xEE};
  std::memcpy(&Memory.At(0x10080), Table, sizeof(Table));
  Regs.Rax = 0x10080;
  Run({0x0F, 0x01, 0x18}, Regs, k32);
  uint16_t Limit = 0;
  uintptr_t Base = 0;
  HostMachineReadIdtr(&Limit, &Base);
  EXPECT_EQ(Limit, 0x7Fu);
  EXPECT_EQ(Base, 0x345678u) << "the bytes past a 32-bit base are not read";

  // Memory out of reach: nothing done, the instruction pointer stays.
  Regs.Rax = 0x10FF8;
  Regs.Rip = 0x3000;
  // 0x10FF8 lies beyond the last byte at 0x100FF, so the store is refused.
  After = Run({0x0F, 0x01, 0x08}, Regs, k64, false);
  EXPECT_EQ(After.Rip, 0x3000u);
}

TEST_F(MachineExecuteTest, ThirtyTwoBitModeKeepsTheInstructionPointerInRange) {
  Registers Regs;
  Regs.Rip = 0xFFFFFFFF;
  Registers After = Run({0xFA}, Regs, k32);
  // One byte past 0xFFFFFFFF wraps to 0 instead of carrying into bit 32.
  EXPECT_EQ(After.Rip, 0u);
}

}  // namespace
