// The HOB list as an early-phase module sees it, and the stack switch the
// core uses to continue in permanent memory.
#pragma once

#include <Uefi.h>
#include <Pi/PiHob.h>
#include <Pi/PiPeiCis.h>

// The first HOB of the list (the GetHobList service). A failure or a NULL
// list is an assertion, and NULL is then returned.
VOID *EarlyHobListHead(VOID);

// The first HOB of Type from the head of the list; NULL when there is none.
VOID *FirstHobOfType(UINT16 Type);
// The first HOB of Type at or after HobStart, stopping at the end HOB (and at
// a HOB whose length is too short to step over). A NULL HobStart is an
// assertion. NULL when there is none.
VOID *NextHobOfType(UINT16 Type, const VOID *HobStart);

// A new HOB of Type and Length bytes (the CreateHob service, which rounds the
// length up to 8). Failure is an assertion, and NULL is then returned.
VOID *EarlyCreateHob(UINT16 Type, UINT16 Length);

// Describes [BaseAddress, BaseAddress + Length) of MemoryType in a
// memory-allocation HOB: a 48-byte unused HOB is taken over when the list
// has one, else a new HOB is created (base and length must then be 4 KB
// multiples). Nothing is recorded when no HOB can be had.
VOID AddMemoryAllocationHob(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, EFI_MEMORY_TYPE MemoryType);

// Where StackSwitch continues: called with the EFIAPI convention of the
// build, it must not return.
typedef VOID(EFIAPI *SWITCH_STACK_ENTRY_POINT)(VOID *Context1, VOID *Context2);

// The alignment NewStack must have.
#if defined(MDE_CPU_X64)
#define STACK_SWITCH_ALIGNMENT 16
#else
#define STACK_SWITCH_ALIGNMENT 4
#endif

// Moves the stack pointer 32 bytes below NewStack and calls
// EntryPoint (Context1, Context2) there. NewStack must be non-NULL and
// aligned to STACK_SWITCH_ALIGNMENT (an assertion, after which nothing is
// switched). A return of EntryPoint is an assertion; the caller's stack is
// restored first, so StackSwitch then returns to its caller.
VOID StackSwitch(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2, VOID *NewStack);
