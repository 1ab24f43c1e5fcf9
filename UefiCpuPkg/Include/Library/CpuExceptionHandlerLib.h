// Processor exceptions: the saved context of a faulting processor and its
// report on the serial port (COM1, I/O port 0x3F8).
#pragma once

#include <Base.h>

// The context the common entry saves, 64-bit processors.
typedef struct {
  UINT64 ExceptionData;
  UINT8 FxSaveState[512];
  UINT64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  UINT64 Cr0, Cr1, Cr2, Cr3, Cr4, Cr8;
  UINT64 Rflags;
  UINT64 Ldtr, Tr;
  UINT64 Gdtr[2], Idtr[2];
  UINT64 Rip;
  UINT64 Gs, Fs, Es, Ds, Cs, Ss;
  UINT64 Rdi, Rsi, Rbp, Rsp, Rbx, Rdx, Rcx, Rax;
  UINT64 R8, R9, R10, R11, R12, R13, R14, R15;
} EXCEPTION_CONTEXT_X64;
static_assert(offsetof(EXCEPTION_CONTEXT_X64, FxSaveState) == 8);
static_assert(offsetof(EXCEPTION_CONTEXT_X64, Dr0) == 520);
static_assert(offsetof(EXCEPTION_CONTEXT_X64, Rip) == 520 + 8 * 19);
static_assert(sizeof(EXCEPTION_CONTEXT_X64) == 520 + 8 * 42);

// The same for 32-bit processors.
typedef struct {
  UINT32 ExceptionData;
  UINT8 FxSaveState[512];
  UINT32 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  UINT32 Cr0, Cr1, Cr2, Cr3, Cr4;
  UINT32 Eflags;
  UINT32 Ldtr, Tr;
  UINT32 Gdtr[2], Idtr[2];
  UINT32 Eip;
  UINT32 Gs, Fs, Es, Ds, Cs, Ss;
  UINT32 Edi, Esi, Ebp, Esp, Ebx, Edx, Ecx, Eax;
} EXCEPTION_CONTEXT_IA32;
static_assert(offsetof(EXCEPTION_CONTEXT_IA32, Dr0) == 516);
static_assert(sizeof(EXCEPTION_CONTEXT_IA32) == 516 + 4 * 33);

#if defined(__x86_64__)
typedef EXCEPTION_CONTEXT_X64 EXCEPTION_CONTEXT;
#else
typedef EXCEPTION_CONTEXT_IA32 EXCEPTION_CONTEXT;
#endif

// Vectors whose exceptions push an error code: 8, 10-14, 17, 21.
#define EXCEPTION_ERROR_CODE_MASK 0x227D00u

// The name of Vector as the report prints it ("Reserved" past 21).
const CHAR8 *ExceptionName(UINTN Vector);

// Formats into a 256-byte buffer and writes it to COM1, waiting before each
// byte for the transmitter (line-status bit 5); there is no time-out.
VOID EFIAPI ExceptionPrint(const CHAR8 *Format, ...);

// COM1 at 115200 baud, 8 data bits, no parity, one stop bit.
VOID ExceptionSerialInit(VOID);

// The register report of an exception (the lines from the exception type
// through FXSAVE_STATE), for this build's processor width.
VOID ExceptionDumpContext(UINTN Vector, const EXCEPTION_CONTEXT *Context, UINT32 ApicId);

// The image that holds Rip: looked for from Rip down, 4 bytes at a time,
// but never below Rip - EXCEPTION_IMAGE_SCAN_LIMIT nor below Floor. A
// fault handler that walked to address 0 would touch unmapped memory (and
// fault again) and take time in proportion to the address; no early-phase
// image is larger than the limit.
#define EXCEPTION_IMAGE_SCAN_LIMIT 0x1000000u
VOID DumpImageOfIp(UINTN Rip);
VOID DumpImageOfIpAbove(UINTN Rip, UINTN Floor);
