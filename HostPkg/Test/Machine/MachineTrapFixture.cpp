// A PE32+ image that executes the privileged instructions the trap carries
// out, for the machine tests. They call its entry directly with a results
// record in place of the image handle; Op selects the scenario.
#include <Uefi.h>

#include "MachineTrapFixture.h"

namespace {

const char kHello[] = "ello\n";
const char kAssert[] = "ASSERT Fixture.c(7): Trap\n";

void OutString(const char *Text, UINTN Length, UINT16 Port) {
  asm volatile("rep outsb" : "+S"(Text), "+c"(Length) : "d"(Port) : "memory");
}

void Everything(TrapResults *R) {
  // out dx, al and in al, dx on the debug port
  asm volatile("outb %%al, %%dx" : : "a"((UINT8)'H'), "d"((UINT16)0x402));
  UINT8 Answer;
  asm volatile("inb %%dx, %%al" : "=a"(Answer) : "d"((UINT16)0x402));
  R->DebugAnswer = Answer;

  // rep outsb: the registers must move past the string
  const char *Source = kHello;
  UINTN Count = sizeof(kHello) - 1;
  asm volatile("rep outsb" : "+S"(Source), "+c"(Count) : "d"((UINT16)0x402) : "memory");
  R->SourceAdvance = (UINTN)(Source - kHello);
  R->CountAfter = Count;

  // rdmsr and wrmsr
  UINT32 Low, High;
  asm volatile("rdmsr" : "=a"(Low), "=d"(High) : "c"(0x1B));
  R->ApicBase = ((UINT64)High << 32) | Low;
  asm volatile("wrmsr" : : "c"(0x8B), "a"(0x11223344), "d"(0x55667788));

  // The immediate forms; a 32-bit in clears the top of RAX.
  asm volatile("outb %%al, $0x80" : : "a"((UINT8)0x5A));
  UINT64 Wide = ~0ULL;
  asm volatile("inl $0x84, %%eax" : "+a"(Wide));
  R->Imm32Rax = Wide;

  // 16-bit forms through DX, and an 8-bit in that keeps the rest of RAX.
  asm volatile("outw %%ax, %%dx" : : "a"((UINT16)0xBEEF), "d"((UINT16)0x510));
  UINT64 Narrow = 0x1122334455667788ULL;
  asm volatile("inb %%dx, %%al" : "+a"(Narrow) : "d"((UINT16)0x510));
  R->Byte8Rax = Narrow;

  // rep insw backwards: the direction flag makes DI count down.
  UINT16 *Last = &R->Words[2];
  UINTN Words = 3;
  asm volatile("std\n\trep insw\n\tcld" : "+D"(Last), "+c"(Words) : "d"((UINT16)0x510) : "memory");
  R->DestinationAfter = (UINTN)Last;

  asm volatile("cli");
  asm volatile("hlt");

  // An assertion as the base library makes one: the line, then int3.
  OutString(kAssert, sizeof(kAssert) - 1, 0x402);
  asm volatile("int3");
  R->AfterBreakpoint = 1;
}

}  // namespace

extern "C" UINTN EFIAPI _ModuleEntryPoint(TrapResults *R, VOID *) {
  switch (R->Op) {
    case TrapOp::Everything: Everything(R); return kTrapDone;
    case TrapOp::AssertAndSpin:
      OutString(kAssert, sizeof(kAssert) - 1, 0x402);
      for (;;) {
        asm volatile("pause");
      }
    case TrapOp::AssertAndReturn: OutString(kAssert, sizeof(kAssert) - 1, 0x402); return kTrapDone;
    case TrapOp::Breakpoint: asm volatile("int3"); return kTrapDone;
    case TrapOp::ControlRegister: {
      UINT64 Cr0;
      asm volatile("mov %%cr0, %0" : "=r"(Cr0));
      return (UINTN)Cr0;
    }
    case TrapOp::NullWrite: *(volatile UINT32 *)R->BadAddress = 1; return kTrapDone;
    case TrapOp::BadString: OutString((const char *)R->BadAddress, 4, 0x402); return kTrapDone;
  }
  return 0;
}
