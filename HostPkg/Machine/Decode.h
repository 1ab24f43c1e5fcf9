// Decoding and carrying out the privileged instructions a PE image may
// execute, over a plain register set, so the trap's logic is testable
// without a fault:
//
//   in/out      E4 E5 E6 E7 (port imm8), EC ED EE EF (port in DX)
//   ins/outs    6C 6D 6E 6F, with REP (F3 or F2) and the direction flag
//   rdmsr/wrmsr 0F 32 / 0F 30
//   cli/sti/hlt FA / FB / F4
//   sidt/lidt   0F 01 /1 and 0F 01 /3 with a memory operand, against the
//               model processor's IDTR; and 0F FF /1, a SIDT whose opcode
//               was displaced to UD0 so that it traps (user-mode SIDT
//               does not fault on Linux: the kernel answers it itself)
//
// 0x66 selects 16-bit operands; 0x67 the narrower addresses of the string
// forms (32-bit in 64-bit mode; 16-bit addressing in 32-bit mode is not
// modelled). In 64-bit mode a REX prefix may come last and changes nothing
// here. CS/DS/ES/SS overrides are accepted (flat segments); FS, GS and LOCK
// are not.
#pragma once

#include <Uefi.h>

#include <cstddef>

namespace Host::Machine {

enum class CpuMode { Bits64, Bits32 };

enum class PrivilegedOp { In, Out, Ins, Outs, Rdmsr, Wrmsr, Cli, Sti, Hlt, Sidt, Lidt };

struct Instruction {
  PrivilegedOp Op = PrivilegedOp::Hlt;
  UINT8 Length = 0;       // bytes, prefixes included
  UINT8 Width = 1;        // operand bytes of port accesses
  bool PortInDx = false;  // else Port holds the immediate
  UINT8 Port = 0;
  bool Rep = false;
  UINT8 AddressBits = 64;  // of the string forms and memory operands
  // The memory operand of SIDT and LIDT: Base + Index * Scale + Disp, with
  // registers numbered as in the encoding (-1: none), or relative to the
  // next instruction.
  INT8 Base = -1;
  INT8 Index = -1;
  UINT8 Scale = 1;
  INT64 Disp = 0;
  bool RipRelative = false;
  bool Displaced = false;  // the UD0 form: it reaches the trap as SIGILL
};

// False when Bytes (Available of them) do not start with an instruction of
// the list above.
bool DecodePrivileged(const UINT8 *Bytes, size_t Available, CpuMode Mode, Instruction &Out);

// The registers the instructions read and write, held at 64 bits in both
// modes.
struct Registers {
  UINT64 Rax = 0, Rcx = 0, Rdx = 0, Rsi = 0, Rdi = 0, Rip = 0, Rflags = 0;
  // Read only, for memory operands.
  UINT64 Rbx = 0, Rsp = 0, Rbp = 0;
  UINT64 R8to15[8] = {};
};

// How the string forms reach the image's memory; false when the address
// cannot be read or written.
class GuestMemory {
 public:
  virtual ~GuestMemory() = default;
  virtual bool Read(UINTN Address, void *Buffer, size_t Size) = 0;
  virtual bool Write(UINTN Address, const void *Buffer, size_t Size) = 0;
};

// Carries out Insn against the machine model and moves Rip past it. False
// when a string form or a memory operand met memory it cannot reach; the registers then show
// the iterations done, with Rip still on the instruction, as after a fault.
bool ExecutePrivileged(const Instruction &Insn, CpuMode Mode, Registers &Regs, GuestMemory &Memory);

}  // namespace Host::Machine
