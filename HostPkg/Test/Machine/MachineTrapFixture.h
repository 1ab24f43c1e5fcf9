// The record the trap tests share with their PE32+ fixture.
#pragma once

#include <Uefi.h>

enum class TrapOp : UINT32 {
  Everything,       // every trapped instruction once, ending in an assertion
  AssertAndSpin,    // an assertion line, then a spin no breakpoint ends
  AssertAndReturn,  // an assertion line, then back to the caller
  Breakpoint,       // int3 alone
  ControlRegister,  // mov from CR0: privileged, but not carried out
  NullWrite,        // a store to BadAddress
  BadString,        // rep outsb from BadAddress
};

struct TrapResults {
  TrapOp Op;
  UINT8 DebugAnswer;
  UINT8 AfterBreakpoint;
  UINT16 Words[3];
  UINT64 SourceAdvance;
  UINT64 CountAfter;
  UINT64 ApicBase;
  UINT64 Imm32Rax;
  UINT64 Byte8Rax;
  UINT64 DestinationAfter;
  UINT64 BadAddress;
};

constexpr UINTN kTrapDone = 0x600D;
