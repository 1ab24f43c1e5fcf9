// Decoding and carrying out privileged instructions (see Decode.h).
#include "Decode.h"

#include <Host/Machine.h>
#include <HostMachine.h>

namespace Host::Machine {
namespace {

constexpr UINT64 kDirectionFlag = 1u << 10;
// The architecture refuses an instruction longer than 15 bytes, so a longer run of prefixes is not
// one either.
constexpr size_t kMaxInstruction = 15;

// A shift by 64 is undefined in C++, hence the separate case: 32 gives 0xFFFFFFFF and 64 gives all
// ones.
UINT64 Mask(UINT8 Bits) { return Bits >= 64 ? ~0ULL : ((1ULL << Bits) - 1); }

// Writes a result of Width bytes into the accumulator as the processor
// does: 8 and 16-bit results keep the bits above them; a 32-bit result
// clears them.
void SetAccumulator(Registers &Regs, UINT8 Width, UINT32 Value) {
  if (Width == 1) {
    Regs.Rax = (Regs.Rax & ~0xFFULL) | (Value & 0xFF);
  } else if (Width == 2) {
    Regs.Rax = (Regs.Rax & ~0xFFFFULL) | (Value & 0xFFFF);
  } else {
    Regs.Rax = Value;
  }
}

// An address-size register after a string step: the part above the
// address size is cleared for 32-bit addresses, as any 32-bit write does.
void StepRegister(UINT64 &Register, UINT8 AddressBits, INT64 Step) {
  // The step is added as unsigned, so a negative one wraps before the mask: 0 stepped by -4 at 32
  // bits becomes 0xFFFFFFFC.
  Register = (Register + (UINT64)Step) & Mask(AddressBits);
}

// General register N as the encoding numbers it.
UINT64 RegisterValue(const Registers &Regs, INT8 N) {
  switch (N) {
    case 0: return Regs.Rax;
    case 1: return Regs.Rcx;
    case 2: return Regs.Rdx;
    case 3: return Regs.Rbx;
    case 4: return Regs.Rsp;
    case 5: return Regs.Rbp;
    case 6: return Regs.Rsi;
    case 7: return Regs.Rdi;
  }
  return N >= 8 && N < 16 ? Regs.R8to15[N - 8] : 0;
}

// The memory operand behind a ModRM byte at Bytes[I] (32 or 64-bit
// addressing); I moves past it. False for a register operand or bytes that
// end too early.
bool DecodeMemoryOperand(const UINT8 *Bytes, size_t Limit, size_t &I, CpuMode Mode, UINT8 RexByte,
                         Instruction &Insn) {
  if (I >= Limit) {
    return false;
  }
  UINT8 ModRm = Bytes[I++];
  UINT8 Mod = ModRm >> 6, Rm = ModRm & 7;
  INT8 RexB = (RexByte & 1) != 0 ? 8 : 0, RexX = (RexByte & 2) != 0 ? 8 : 0;
  // Mod 3 names a register, and a descriptor table operand has to be in memory.
  if (Mod == 3) {
    return false;
  }
  size_t DispSize = Mod == 1 ? 1 : (Mod == 2 ? 4 : 0);
  // Rm is tested without REX.B, because the encoding of R12 (Rm 4 with REX.B set) also needs a SIB
  // byte.
  if (Rm == 4) {
    if (I >= Limit) {
      return false;
    }
    UINT8 Sib = Bytes[I++];
    INT8 Index = (INT8)(((Sib >> 3) & 7) | RexX);
    // Index 4 means no index, as RSP cannot be one. With REX.X the same bits give 12, which is R12
    // and valid, so the test comes after RexX is merged in.
    Insn.Index = Index == 4 ? -1 : Index;
    Insn.Scale = (UINT8)(1u << (Sib >> 6));
    // Base 5 with Mod 0 stands for no base register but a 32-bit displacement; Insn.Base keeps its
    // -1.
    if ((Sib & 7) == 5 && Mod == 0) {
      DispSize = 4;
    } else {
      Insn.Base = (INT8)((Sib & 7) | RexB);
    }
  } else if (Rm == 5 && Mod == 0) {
    // The same ModRM form means an address relative to the next instruction in 64-bit mode and a
    // plain absolute address in 32-bit mode.
    Insn.RipRelative = Mode == CpuMode::Bits64;
    DispSize = 4;
  } else {
    Insn.Base = (INT8)(Rm | RexB);
  }
  if (DispSize > Limit - I) {
    return false;
  }
  // Both sizes are sign-extended: a single byte 0xF8 gives -8.
  if (DispSize == 1) {
    Insn.Disp = (INT8)Bytes[I];
  } else if (DispSize == 4) {
    Insn.Disp = (INT32)((UINT32)Bytes[I] | (UINT32)Bytes[I + 1] << 8 | (UINT32)Bytes[I + 2] << 16 |
                        (UINT32)Bytes[I + 3] << 24);
  }
  I += DispSize;
  return true;
}

// Needs Insn.Length filled in, since RIP-relative operands count from the next instruction: Rip
// 0x1000, Length 7 and Disp 0x10 give 0x1017. The sum may wrap and is then cut to the address
// size.
UINT64 OperandAddress(const Instruction &Insn, const Registers &Regs) {
  UINT64 Address = (UINT64)Insn.Disp;
  if (Insn.RipRelative) {
    Address += Regs.Rip + Insn.Length;
  }
  if (Insn.Base >= 0) {
    Address += RegisterValue(Regs, Insn.Base);
  }
  if (Insn.Index >= 0) {
    Address += RegisterValue(Regs, Insn.Index) * Insn.Scale;
  }
  return Address & Mask(Insn.AddressBits);
}

}  // namespace

bool DecodePrivileged(const UINT8 *Bytes, size_t Available, CpuMode Mode, Instruction &Out) {
  if (Bytes == nullptr) {
    return false;
  }
  size_t Limit = Available < kMaxInstruction ? Available : kMaxInstruction;
  bool Operand16 = false;
  bool Address = false;
  bool Rep = false;
  bool Rex = false;
  UINT8 RexByte = 0;
  size_t I = 0;
  for (; I < Limit; I++) {
    UINT8 B = Bytes[I];
    if (Rex) {
      break;  // a REX prefix must come right before the opcode
    }
    if (B == 0x66) {
      Operand16 = true;
    } else if (B == 0x67) {
      Address = true;
    } else if (B == 0xF3 || B == 0xF2) {
      Rep = true;
    } else if (B == 0x2E || B == 0x36 || B == 0x3E || B == 0x26) {
      // flat segments
    } else if (Mode == CpuMode::Bits64 && (B & 0xF0) == 0x40) {
      Rex = true;
      RexByte = B;
    } else {
      break;
    }
  }
  if (I >= Limit) {
    return false;
  }
  UINT8 Opcode = Bytes[I++];
  Instruction Insn;
  Insn.Rep = Rep;
  // The opcode's low bit tells byte forms from wider ones: EC reads 1 byte, ED reads 4, or 2 after
  // 0x66. REX.W has no effect, as port accesses stop at 32 bits.
  Insn.Width = (Opcode & 1) == 0 ? 1 : (Operand16 ? 2 : 4);
  if (Mode == CpuMode::Bits64) {
    Insn.AddressBits = Address ? 32 : 64;
  } else {
    if (Address && (Opcode >= 0x6C && Opcode <= 0x6F)) {
      return false;
    }
    Insn.AddressBits = 32;
  }
  switch (Opcode) {
    case 0xE4:
    case 0xE5:
    case 0xE6:
    case 0xE7:
      if (I >= Limit) {
        return false;
      }
      Insn.Op = Opcode <= 0xE5 ? PrivilegedOp::In : PrivilegedOp::Out;
      // An immediate reaches ports 0 to 0xFF; a port such as 0x402 has to come through DX.
      Insn.Port = Bytes[I++];
      break;
    case 0xEC:
    case 0xED:
      Insn.Op = PrivilegedOp::In;
      Insn.PortInDx = true;
      break;
    case 0xEE:
    case 0xEF:
      Insn.Op = PrivilegedOp::Out;
      Insn.PortInDx = true;
      break;
    case 0x6C:
    case 0x6D:
      Insn.Op = PrivilegedOp::Ins;
      Insn.PortInDx = true;
      break;
    case 0x6E:
    case 0x6F:
      Insn.Op = PrivilegedOp::Outs;
      Insn.PortInDx = true;
      break;
    case 0xFA: Insn.Op = PrivilegedOp::Cli; break;
    case 0xFB: Insn.Op = PrivilegedOp::Sti; break;
    case 0xF4: Insn.Op = PrivilegedOp::Hlt; break;
    case 0x0F:
      if (I >= Limit) {
        return false;
      }
      if (Bytes[I] == 0x32) {
        Insn.Op = PrivilegedOp::Rdmsr;
      } else if (Bytes[I] == 0x30) {
        Insn.Op = PrivilegedOp::Wrmsr;
      } else if (Bytes[I] == 0x01 || Bytes[I] == 0xFF) {
        if (I + 1 >= Limit || Rep || (Mode == CpuMode::Bits32 && Address)) {
          return false;
        }
        // The middle three bits of the ModRM byte select the instruction within the group: 0F 01
        // 1D has Reg 3, so it is LIDT, with a 32-bit displacement following.
        UINT8 Reg = (Bytes[I + 1] >> 3) & 7;
        Insn.Displaced = Bytes[I] == 0xFF;
        if (Reg == 1) {
          Insn.Op = PrivilegedOp::Sidt;
        } else if (Reg == 3 && !Insn.Displaced) {
          Insn.Op = PrivilegedOp::Lidt;
        } else {
          return false;
        }
        I++;
        if (!DecodeMemoryOperand(Bytes, Limit, I, Mode, RexByte, Insn)) {
          return false;
        }
        break;
      } else {
        return false;
      }
      I++;
      break;
    default: return false;
  }
  Insn.Length = (UINT8)I;
  Out = Insn;
  return true;
}

bool ExecutePrivileged(const Instruction &Insn, CpuMode Mode, Registers &Regs,
                       GuestMemory &Memory) {
  // Port numbers are 16 bits wide, so the upper part of RDX is ignored.
  UINT16 Port = Insn.PortInDx ? (UINT16)Regs.Rdx : Insn.Port;
  UINT8 Width = Insn.Width;
  switch (Insn.Op) {
    case PrivilegedOp::In: SetAccumulator(Regs, Width, IoRead(Port, Width)); break;
    case PrivilegedOp::Out: IoWrite(Port, Width, (UINT32)Regs.Rax); break;
    case PrivilegedOp::Ins:
    case PrivilegedOp::Outs: {
      UINT8 Bits = Insn.AddressBits;
      INT64 Step = (Regs.Rflags & kDirectionFlag) != 0 ? -(INT64)Width : (INT64)Width;
      bool Out = Insn.Op == PrivilegedOp::Outs;
      // A reference, so the caller's register advances with each finished iteration and shows the
      // progress made if a later one fails.
      UINT64 &Pointer = Out ? Regs.Rsi : Regs.Rdi;
      // One iteration without REP; with it, until the count runs out.
      while (!Insn.Rep || (Regs.Rcx & Mask(Bits)) != 0) {
        UINTN Address = (UINTN)(Pointer & Mask(Bits));
        UINT32 Value = 0;
        if (Out) {
          // Memory is read before the port is touched, so an unreadable address sends nothing to
          // the device for that iteration.
          if (!Memory.Read(Address, &Value, Width)) {
            return false;
          }
          IoWrite(Port, Width, Value);
        } else {
          Value = IoRead(Port, Width);
          if (!Memory.Write(Address, &Value, Width)) {
            return false;
          }
        }
        StepRegister(Pointer, Bits, Step);
        if (!Insn.Rep) {
          break;
        }
        StepRegister(Regs.Rcx, Bits, -1);
      }
      break;
    }
    case PrivilegedOp::Rdmsr: {
      UINT64 Value = ReadMsr((UINT32)Regs.Rcx);
      // The value is split over two registers with their upper halves cleared: 0x500000007 leaves
      // 7 in RAX and 5 in RDX.
      Regs.Rax = Value & 0xFFFFFFFFu;
      Regs.Rdx = Value >> 32;
      break;
    }
    case PrivilegedOp::Wrmsr:
      WriteMsr((UINT32)Regs.Rcx, ((Regs.Rdx & 0xFFFFFFFFu) << 32) | (Regs.Rax & 0xFFFFFFFFu));
      break;
    case PrivilegedOp::Cli: SetInterrupts(false); break;
    case PrivilegedOp::Sti: SetInterrupts(true); break;
    case PrivilegedOp::Hlt: Halt(); break;
    case PrivilegedOp::Sidt:
    case PrivilegedOp::Lidt: {
      // Limit, then the base: 8 bytes in 64-bit mode, 4 in 32-bit mode.
      UINTN Address = (UINTN)OperandAddress(Insn, Regs);
      size_t BaseSize = Mode == CpuMode::Bits64 ? 8 : 4;
      UINT8 Table[10] = {};
      if (Insn.Op == PrivilegedOp::Sidt) {
        uint16_t Limit = 0;
        uintptr_t Base = 0;
        HostMachineReadIdtr(&Limit, &Base);
        UINT64 Wide = Base;
        for (size_t B = 0; B < 2; B++) {
          Table[B] = (UINT8)(Limit >> (8 * B));
        }
        for (size_t B = 0; B < BaseSize; B++) {
          Table[2 + B] = (UINT8)(Wide >> (8 * B));
        }
        if (!Memory.Write(Address, Table, 2 + BaseSize)) {
          return false;
        }
      } else {
        // The whole operand is read before the register changes, so a failed read leaves the old
        // IDTR in place.
        if (!Memory.Read(Address, Table, 2 + BaseSize)) {
          return false;
        }
        UINT64 Wide = 0;
        for (size_t B = 0; B < BaseSize; B++) {
          Wide |= (UINT64)Table[2 + B] << (8 * B);
        }
        HostMachineWriteIdtr((uint16_t)(Table[0] | Table[1] << 8), (uintptr_t)Wide);
      }
      break;
    }
  }
  // Reached only when the instruction completed; the failing paths return earlier, with Rip
  // unmoved.
  Regs.Rip += Insn.Length;
  if (Mode == CpuMode::Bits32) {
    Regs.Rip &= 0xFFFFFFFFu;
  }
  return true;
}

}  // namespace Host::Machine
